/*
 * Parses JSON text into Values with a recursive-descent reader over a string_view. Optional
 * extensions (comments, trailing commas, \v and \x escapes, raw control characters, replacement of
 * invalid characters) are switched on by option bits and counted in a histogram whether or not
 * they are allowed. ReadDocument resets the shared state, then ParseToken dispatches by each
 * token's first byte, found through a compile-time table, to the readers of dictionaries, lists,
 * strings, numbers and literals, which advance position_ and recurse. Every failure goes through
 * ReportError, which stores a code with a line and column derived from position_; GetErrorMessage
 * turns them into text. Strings stay views of the input until an escape or replacement forces a
 * copy, and dictionary members gather on one shared stack, sorted once per dictionary.
 */
#include "base/json/json_parser.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <utility>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/features.h"
#include "base/logging/check_error.h"
#include "base/metrics/histogram.h"
#include "base/metrics/statistics_recorder.h"
#include "base/strings/number_conversions.h"
#include "base/strings/stringprintf.h"
#include "base/strings/utf_string_conversion_utils.h"

namespace base {

namespace {

// Becomes the exact linear histogram "Security.JSONParser.CorvaneExtensionUsage"
// (exclusive maximum 5) once histograms exist.
constexpr char kExtensionUsageHistogram[] = "Security.JSONParser.CorvaneExtensionUsage";

// Classifies a token by its first byte alone and the readers check the rest, so 't' starts a
// literal even when "rue" does not follow, and '.' or '+' can never start a number.
constexpr JsonToken ClassifyByte(unsigned char c) {
  switch (c) {
    case '{':
      return JsonToken::kObjectBegin;
    case '}':
      return JsonToken::kObjectEnd;
    case '[':
      return JsonToken::kArrayBegin;
    case ']':
      return JsonToken::kArrayEnd;
    case '"':
      return JsonToken::kString;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return JsonToken::kNumber;
    case 't':
      return JsonToken::kTrue;
    case 'f':
      return JsonToken::kFalse;
    case 'n':
      return JsonToken::kNull;
    case ',':
      return JsonToken::kListSeparator;
    case ':':
      return JsonToken::kPairSeparator;
    default:
      return JsonToken::kInvalidToken;
  }
}

struct TokenTable {
  // Built at compile time with one entry per byte value, so GetNextToken classifies with a single
  // indexed load.
  constexpr TokenTable() {
    for (int i = 0; i < 256; ++i)
      tokens[i] = ClassifyByte(static_cast<unsigned char>(i));
  }
  JsonToken tokens[256] = {};
};
constexpr TokenTable kTokenTable;

// Bytes that a string copies as they stand: printable ASCII other than the
// quote and the backslash.
struct PlainStringByteTable {
  constexpr PlainStringByteTable() {
    // Only 0x20 to 0x7F can be plain; control bytes and every byte from 0x80 up take ReadString's
    // slower checks.
    for (int i = 0x20; i < 0x80; ++i)
      plain[i] = i != '"' && i != '\\';
  }
  bool plain[256] = {};
};
constexpr PlainStringByteTable kPlainStringBytes;

// True when any of the eight bytes is below 0x20, a quote, a backslash or
// 0x80 and above; exact, so a false answer lets all eight be taken at once.
inline bool HasSpecialStringByte(uint64_t v) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  // Per byte, (b - 0x20) & ~b sets the high bit when b is below 0x20, and a byte of 0x80 or more
  // sets it through the final OR with v. A borrow starts only at a byte below 0x20, which is
  // special already, so a spilled bit never makes the answer true alone.
  const uint64_t below_space = (v - kOnes * 0x20) & ~v;
  const uint64_t quote = v ^ (kOnes * '"');
  const uint64_t backslash = v ^ (kOnes * '\\');
  // XOR turns each quote or backslash byte to zero, and (x - 1) & ~x sets the high bit of a zero
  // byte; borrows again start only at such a byte.
  const uint64_t is_quote = (quote - kOnes) & ~quote;
  const uint64_t is_backslash = (backslash - kOnes) & ~backslash;
  return ((below_space | is_quote | is_backslash | v) & kHighBits) != 0;
}

// Reads four hexadecimal digits at `text`; false when one is not a digit.
inline bool ReadHexQuad(const char* text, uint32_t* value) {
  // Accumulates the most significant digit first, so "0110" gives 0x110, which is 272.
  uint32_t result = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = HexDigitValue(text[i]);
    if (digit < 0)
      return false;
    result = result * 16 + static_cast<uint32_t>(digit);
  }
  *value = result;
  return true;
}

inline bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

constexpr int32_t kReplacementCharacter = 0xFFFD;

}  // namespace

void RecordJsonExtensionUsage(int sample) {
  // An out-of-range sample stops the process instead of being recorded.
  CHECK(sample >= 0 && sample < kJsonExtensionUsageCount);
  RecordHistogramExactLinear(kExtensionUsageHistogram, sample, kJsonExtensionUsageCount);
}

int64_t GetJsonExtensionUsage(int sample) {
  // Unlike recording, an out-of-range sample or a histogram not yet created reads as 0.
  if (sample < 0 || sample >= kJsonExtensionUsageCount)
    return 0;
  HistogramBase* histogram = StatisticsRecorder::FindHistogram(kExtensionUsageHistogram);
  return histogram ? histogram->SnapshotSamples()->GetCount(sample) : 0;
}

std::string FormatJsonErrorMessage(int32_t line, int32_t column, std::string_view description) {
  // Line and column are both 0 only when no error was reported, which yields the description
  // alone.
  if (line == 0 && column == 0)
    return std::string(description);
  return FormatString("Line: %i, column: %i, %.*s", line, column,
                      static_cast<int>(description.size()), description.data());
}

// Builds one string's value as a view of the input from start_ with a growing length_, and only
// after Own() as a copy in text_, so a string without escapes or replacements never allocates.
class JSONParser::StringBuilder {
 public:
  explicit StringBuilder(const char* start) : start_(start) {}

  // Takes `length` input bytes at `bytes`, which follow what was taken so far
  // while the builder is still a view.
  void AppendInput(const char* bytes, size_t length) {
    // View mode only extends the length, which holds because ReadString passes runs that directly
    // follow the ones before.
    if (owned_)
      text_.append(bytes, length);
    else
      length_ += length;
  }

  void AppendCodePoint(int32_t code_point) {
    // A decoded character may differ from its input bytes, so the view must become a copy first.
    Own();
    if (code_point < 0x80)
      text_.push_back(static_cast<char>(code_point));
    else
      WriteUnicodeCharacter(code_point, &text_);
  }

  // Switches to an owned copy of what was viewed so far.
  void Own() {
    if (!owned_) {
      text_.assign(start_, length_);
      owned_ = true;
    }
  }

  bool owned() const { return owned_; }
  std::string_view view() const {
    return owned_ ? std::string_view(text_) : std::string_view(start_, length_);
  }
  // Meaningful only when owned(); a builder still in view mode gives its text through view().
  std::string TakeOwned() { return std::move(text_); }

 private:
  const char* start_;
  size_t length_ = 0;
  bool owned_ = false;
  std::string text_;
};

// A parsed member held on the shared stack until its dictionary's '}'. key_view points into the
// input when the key needed no copy; owned_key holds the key otherwise.
struct JSONParser::Member {
  Member(std::string_view key_view, std::string owned_key, bool key_owned, Value value)
      : key_view(key_view),
        owned_key(std::move(owned_key)),
        key_owned(key_owned),
        value(std::move(value)) {}

  std::string_view key() const { return key_owned ? std::string_view(owned_key) : key_view; }

  std::string_view key_view;
  std::string owned_key;
  bool key_owned = false;
  Value value;
};

JSONParser::JSONParser(int options, size_t max_depth) : options_(options), max_depth_(max_depth) {
  // A max_depth above kJsonMaxReadDepth stops the process.
  CHECK_LE(max_depth, kJsonMaxReadDepth);
}

JSONParser::~JSONParser() = default;

std::optional<Value> JSONParser::ReadDocument(std::string_view input) {
  // Every field is reset here, so one parser can read many documents in turn; last_line_break_ of
  // -1 makes the first byte column 1.
  input_ = input;
  position_ = 0;
  depth_ = 0;
  line_ = 1;
  last_line_break_ = -1;
  error_code_ = JsonReadErrorCode::kNoError;
  error_line_ = 0;
  error_column_ = 0;
  members_.clear();

  if (input_.size() >= 3 && memcmp(input_.data(), "\xEF\xBB\xBF", 3) == 0)
    position_ = 3;

  std::optional<Value> root = ParseToken(GetNextToken());
  if (!root)
    return std::nullopt;
  if (GetNextToken() != JsonToken::kEndOfInput) {
    ReportError(JsonReadErrorCode::kUnexpectedDataAfterRoot, 0);
    return std::nullopt;
  }
  return root;
}

std::string JSONParser::GetErrorMessage() const {
  std::string_view description;
  switch (error_code_) {
    case JsonReadErrorCode::kNoError:
      break;
    case JsonReadErrorCode::kSyntaxError:
      description = "Syntax error.";
      break;
    case JsonReadErrorCode::kInvalidEscape:
      description = "Invalid escape sequence.";
      break;
    case JsonReadErrorCode::kUnexpectedToken:
      description = "Unexpected token.";
      break;
    case JsonReadErrorCode::kTrailingComma:
      description = "Trailing comma not allowed.";
      break;
    case JsonReadErrorCode::kTooMuchNesting:
      description = "Too much nesting.";
      break;
    case JsonReadErrorCode::kUnexpectedDataAfterRoot:
      description = "Unexpected data after root element.";
      break;
    case JsonReadErrorCode::kUnsupportedEncoding:
      description = "Unsupported encoding. JSON must be UTF-8.";
      break;
    case JsonReadErrorCode::kUnquotedDictionaryKey:
      description = "Dictionary keys must be quoted.";
      break;
    case JsonReadErrorCode::kNumberCannotBeRepresented:
      description = "Number cannot be represented.";
      break;
    default:
      TriggerNotReached();
      break;
  }
  return FormatJsonErrorMessage(error_line_, error_column_, description);
}

JsonToken JSONParser::GetNextToken() {
  // Leaves position_ on the token's first byte; each reader consumes its own token.
  SkipWhitespaceAndComments();
  if (position_ >= input_.size())
    return JsonToken::kEndOfInput;
  return kTokenTable.tokens[static_cast<unsigned char>(input_[position_])];
}

void JSONParser::SkipWhitespaceAndComments() {
  // A local position: the input's bytes may alias the members, which would
  // otherwise be reloaded for every byte.
  const char* const data = input_.data();
  const size_t size = input_.size();
  size_t position = position_;
  while (position < size) {
    const char c = data[position];
    if (c == ' ' || c == '\t') {
      ++position;
      // Indentation comes in long runs of spaces.
      while (size - position >= 8) {
        uint64_t word;
        memcpy(&word, data + position, 8);
        if (word != 0x2020202020202020ull)
          break;
        position += 8;
      }
    } else if (c == '\n' || c == '\r') {
      // Counted before the increment, so last_line_break_ holds the break's own index.
      CountLineBreak(position);
      ++position;
    } else if (c == '/') {
      // SkipComment works on position_, so the local position is stored before the call and
      // reloaded after it. A '/' that starts no comment, or a rejected comment, returns with
      // position_ on the '/', which GetNextToken then classifies as an invalid token.
      position_ = position;
      if (!SkipComment())
        return;
      position = position_;
    } else {
      break;
    }
  }
  position_ = position;
}

bool JSONParser::SkipComment() {
  // A lone '/' at the end of input is not a comment, and no error is reported here.
  if (position_ + 1 >= input_.size())
    return false;
  const char kind = input_[position_ + 1];
  if (kind != '/' && kind != '*')
    return false;
  // Usage is recorded before the option check, so rejected comments are counted too.
  RecordJsonExtensionUsage(kind == '/' ? kJsonLineComment : kJsonBlockComment);
  if (!(options_ & kAllowComments)) {
    ReportError(JsonReadErrorCode::kUnexpectedToken, 0);
    return false;
  }
  if (kind == '/') {
    // The line break stays for the blank scan, which counts it.
    size_t index = position_ + 2;
    while (index < input_.size() && input_[index] != '\r' && input_[index] != '\n')
      ++index;
    position_ = index;
  } else {
    // The search starts after "/*" so that "/*/" does not close.
    const size_t end = input_.find("*/", position_ + 2);
    // An unclosed block comment runs to the end of input without an error.
    position_ = end == std::string_view::npos ? input_.size() : end + 2;
  }
  return true;
}

// Takes the index of a '\r' or '\n'. The increment goes through uint32_t, so the count wraps
// instead of overflowing a signed int.
void JSONParser::CountLineBreak(size_t index) {
  // CR LF is one line break.
  if (!(input_[index] == '\n' && index > 0 && input_[index - 1] == '\r'))
    line_ = static_cast<int32_t>(static_cast<uint32_t>(line_) + 1);
  // Updated even for the LF of CR LF, so columns on the next line count from after the LF.
  last_line_break_ = static_cast<int64_t>(index);
}

std::optional<Value> JSONParser::ParseToken(JsonToken token) {
  switch (token) {
    case JsonToken::kObjectBegin:
      return ReadDictionary();
    case JsonToken::kArrayBegin:
      return ReadList();
    case JsonToken::kString:
      return ReadStringValue();
    case JsonToken::kNumber:
      return ReadNumber();
    case JsonToken::kTrue:
    case JsonToken::kFalse:
    case JsonToken::kNull:
      return ReadLiteral();
    default:
      ReportError(JsonReadErrorCode::kUnexpectedToken, 0);
      return std::nullopt;
  }
}

std::optional<Value> JSONParser::ReadLiteral() {
  // A literal followed directly by other bytes, as in "truex", passes here; the caller's
  // next-token check rejects it. "tru" fails here with kSyntaxError.
  const std::string_view rest = input_.substr(position_);
  if (rest.starts_with("true")) {
    position_ += 4;
    return Value(true);
  }
  if (rest.starts_with("false")) {
    position_ += 5;
    return Value(false);
  }
  if (rest.starts_with("null")) {
    position_ += 4;
    return Value();
  }
  ReportError(JsonReadErrorCode::kSyntaxError, 0);
  return std::nullopt;
}

bool JSONParser::EnterContainer() {
  // Depth counts open containers, this one included, so a max_depth of 2 takes "[]" but refuses
  // "[[]]". The -1 adjustment points the column at the bracket already consumed.
  ++depth_;
  if (depth_ >= max_depth_) {
    ReportError(JsonReadErrorCode::kTooMuchNesting, -1);
    --depth_;
    return false;
  }
  return true;
}

std::optional<Value> JSONParser::ReadDictionary() {
  ++position_;  // '{'
  if (!EnterContainer())
    return std::nullopt;

  // Members are collected on the shared stack and sorted once at '}'.
  const size_t first = members_.size();
  // Each failure path drops this dictionary's members and undoes the depth; nested readers have
  // already removed theirs.
  auto fail = [this, first]() -> std::optional<Value> {
    members_.erase(members_.begin() + static_cast<ptrdiff_t>(first), members_.end());
    --depth_;
    return std::nullopt;
  };

  JsonToken token = GetNextToken();
  while (token != JsonToken::kObjectEnd) {
    if (token != JsonToken::kString) {
      ReportError(JsonReadErrorCode::kUnquotedDictionaryKey, 0);
      return fail();
    }
    // The builder starts after the opening quote; ReadString consumes the quote itself.
    StringBuilder key(input_.data() + position_ + 1);
    if (!ReadString(&key))
      return fail();
    if (GetNextToken() != JsonToken::kPairSeparator) {
      ReportError(JsonReadErrorCode::kSyntaxError, 0);
      return fail();
    }
    ++position_;  // ':'
    std::optional<Value> value = ParseToken(GetNextToken());
    if (!value)
      return fail();

    // A viewed key stays a pointer into input_, valid while this parse runs.
    if (key.owned())
      members_.emplace_back(std::string_view(), key.TakeOwned(), true, std::move(*value));
    else
      members_.emplace_back(key.view(), std::string(), false, std::move(*value));

    token = GetNextToken();
    if (token == JsonToken::kListSeparator) {
      ++position_;
      token = GetNextToken();
      // Without kAllowTrailingCommas, {"a": 1,} reports at the '}', column 9.
      if (token == JsonToken::kObjectEnd && !(options_ & kAllowTrailingCommas)) {
        ReportError(JsonReadErrorCode::kTrailingComma, 0);
        return fail();
      }
    } else if (token != JsonToken::kObjectEnd) {
      ReportError(JsonReadErrorCode::kSyntaxError, 0);
      return fail();
    }
  }
  ++position_;  // '}'
  --depth_;

  // Nested dictionaries have already removed their members, so everything from first on belongs to
  // this one.
  const size_t count = members_.size() - first;
  Member* const members = members_.data() + first;
  // member_order_ is shared, but any nested dictionary is done with it before this one fills it.
  member_order_.resize(count);
  for (size_t i = 0; i < count; ++i)
    member_order_[i] = static_cast<uint32_t>(i);
  bool sorted = true;
  // Strictly increasing keys are already ordered and distinct, so the sort is skipped.
  for (size_t i = 1; i < count && sorted; ++i)
    sorted = members[i - 1].key() < members[i].key();
  if (!sorted) {
    // By key, then by text order, so the last of equal keys ends each run.
    std::sort(member_order_.begin(), member_order_.end(), [members](uint32_t a, uint32_t b) {
      const int order = members[a].key().compare(members[b].key());
      return order < 0 || (order == 0 && a < b);
    });
  }

  ValueDictionary dictionary;
  dictionary.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    Member& member = members[member_order_[i]];
    // For {"b":1,"a":2,"b":3} the order is a(1), b(0), b(2); b(0) is skipped because b(2) follows
    // it, which leaves a:2 and b:3.
    if (i + 1 < count && members[member_order_[i + 1]].key() == member.key())
      continue;  // a later duplicate wins
    dictionary.Set(member.key(), std::move(member.value));
  }
  // Trims the stack back to where it stood when this dictionary opened.
  members_.erase(members_.begin() + static_cast<ptrdiff_t>(first), members_.end());
  return Value(std::move(dictionary));
}

std::optional<Value> JSONParser::ReadList() {
  ++position_;  // '['
  if (!EnterContainer())
    return std::nullopt;

  ValueList list;
  JsonToken token = GetNextToken();
  while (token != JsonToken::kArrayEnd) {
    std::optional<Value> element = ParseToken(token);
    // The failing element has already reported its error, so only the depth is undone.
    if (!element) {
      --depth_;
      return std::nullopt;
    }
    list.Append(std::move(*element));

    token = GetNextToken();
    if (token == JsonToken::kListSeparator) {
      ++position_;
      token = GetNextToken();
      if (token == JsonToken::kArrayEnd && !(options_ & kAllowTrailingCommas)) {
        ReportError(JsonReadErrorCode::kTrailingComma, 0);
        --depth_;
        return std::nullopt;
      }
    } else if (token != JsonToken::kArrayEnd) {
      // Elements without a comma between them, as in "[true false]", end here.
      ReportError(JsonReadErrorCode::kSyntaxError, 0);
      --depth_;
      return std::nullopt;
    }
  }
  ++position_;  // ']'
  --depth_;
  return Value(std::move(list));
}

std::optional<Value> JSONParser::ReadStringValue() {
  StringBuilder builder(input_.data() + position_ + 1);
  if (!ReadString(&builder))
    return std::nullopt;
  if (builder.owned())
    return Value(builder.TakeOwned());
  // With no escapes or replacements, the value is made from a view of the input.
  return Value(builder.view());
}

// Reads from the opening quote to just past the closing one, feeding the builder. When it returns
// false, the error has already been reported.
bool JSONParser::ReadString(StringBuilder* builder) {
  ++position_;  // '"'
  const char* const data = input_.data();
  const size_t size = input_.size();
  while (true) {
    // Take the longest run of bytes that stand for themselves.
    const size_t run_start = position_;
    size_t run_end = run_start;
    // Takes eight bytes at a time while none is special, then single bytes up to the first one
    // that needs a check.
    while (size - run_end >= 8) {
      uint64_t word;
      memcpy(&word, data + run_end, 8);
      if (HasSpecialStringByte(word))
        break;
      run_end += 8;
    }
    while (run_end < size && kPlainStringBytes.plain[static_cast<unsigned char>(data[run_end])])
      ++run_end;
    position_ = run_end;
    if (run_end > run_start)
      builder->AppendInput(data + run_start, run_end - run_start);

    // An unclosed string reports at the last byte of input.
    if (position_ >= size) {
      ReportError(JsonReadErrorCode::kSyntaxError, -1);
      return false;
    }
    const unsigned char c = static_cast<unsigned char>(data[position_]);

    if (c == '"') {
      ++position_;
      return true;
    }

    if (c == '\\') {
      // Any escape ends view mode, because the decoded text no longer matches the input bytes.
      builder->Own();
      if (size - position_ < 2) {
        ReportError(JsonReadErrorCode::kInvalidEscape, -1);
        return false;
      }
      const char letter = data[position_ + 1];
      // The -1 adjustment in the errors below points the column at the escape letter.
      position_ += 2;
      switch (letter) {
        case '"':
        case '\\':
        case '/':
          builder->AppendCodePoint(letter);
          break;
        case 'b':
          builder->AppendCodePoint('\b');
          break;
        case 'f':
          builder->AppendCodePoint('\f');
          break;
        case 'n':
          builder->AppendCodePoint('\n');
          break;
        case 'r':
          builder->AppendCodePoint('\r');
          break;
        case 't':
          builder->AppendCodePoint('\t');
          break;
        case 'u':
          if (!DecodeUtf16Escape(builder)) {
            ReportError(JsonReadErrorCode::kInvalidEscape, -1);
            return false;
          }
          break;
        case 'v':
          RecordJsonExtensionUsage(kJsonVerticalTabEscape);
          if (!(options_ & kAllowVerticalTabEscape)) {
            ReportError(JsonReadErrorCode::kInvalidEscape, -1);
            return false;
          }
          builder->AppendCodePoint('\v');
          break;
        case 'x': {
          RecordJsonExtensionUsage(kJsonHexEscape);
          if (!(options_ & kAllowHexEscapes)) {
            ReportError(JsonReadErrorCode::kInvalidEscape, -1);
            return false;
          }
          if (size - position_ < 2) {
            // Too short to take two more bytes: point at the 'x' all the same.
            ReportError(JsonReadErrorCode::kInvalidEscape, -1);
            return false;
          }
          const int high = HexDigitValue(data[position_]);
          const int low = HexDigitValue(data[position_ + 1]);
          position_ += 2;
          if (high < 0 || low < 0) {
            // -3 steps back over both consumed digits to the 'x'.
            ReportError(JsonReadErrorCode::kInvalidEscape, -3);
            return false;
          }
          // Two digits give 0 to 255, appended as that code point; "\x4a" yields 74.
          builder->AppendCodePoint(high * 16 + low);
          break;
        }
        default:
          ReportError(JsonReadErrorCode::kInvalidEscape, -1);
          return false;
      }
      continue;
    }

    if (c < 0x20) {
      // Recorded before the option check, so rejected control characters are counted too.
      RecordJsonExtensionUsage(kJsonControlCharacter);
      ++position_;
      if (!(options_ & kAllowControlCharacters)) {
        ReportError(JsonReadErrorCode::kUnsupportedEncoding, -1);
        return false;
      }
      // A raw line break inside the string still advances the line count, so later columns stay
      // right.
      if (c == '\r' || c == '\n')
        CountLineBreak(position_ - 1);
      // The byte directly follows the run before it, so a builder still in view mode stays valid.
      builder->AppendInput(data + position_ - 1, 1);
      continue;
    }

    // A byte of 0x80 or more starts a UTF-8 sequence. A well-formed one is
    // kept byte for byte, which is its UTF-8 form.
    size_t last = position_;
    int32_t code_point = -1;
    // last comes back as the index of the sequence's final byte, so last + 1 - position_ is its
    // length.
    if (ReadUnicodeCharacter(data, size, &last, &code_point) && IsValidCodepoint(code_point)) {
      builder->AppendInput(data + position_, last + 1 - position_);
      position_ = last + 1;
      continue;
    }
    // With replacement, the bytes examined are skipped and one replacement character stands for
    // them.
    if (options_ & kReplaceInvalidCharacters) {
      position_ = last + 1;
      builder->AppendCodePoint(kReplacementCharacter);
      continue;
    }
    // Without replacement, the column points at the byte where decoding stopped.
    position_ = last;
    ReportError(JsonReadErrorCode::kUnsupportedEncoding, 0);
    return false;
  }
}

// Starts with position_ just past the 'u'. On bad digits, or on an unpaired surrogate when
// replacement is off, it returns false without reporting, and the caller reports.
bool JSONParser::DecodeUtf16Escape(StringBuilder* builder) {
  const char* const data = input_.data();
  const size_t size = input_.size();
  uint32_t unit = 0;
  if (size - position_ < 4 || !ReadHexQuad(data + position_, &unit))
    return false;
  position_ += 4;

  if (unit < 0xD800 || unit > 0xDFFF) {
    // A unit outside the surrogate range is one code point as it stands.
    builder->AppendCodePoint(static_cast<int32_t>(unit));
    return true;
  }
  if (unit <= 0xDBFF && size - position_ >= 2 && data[position_] == '\\' &&
      data[position_ + 1] == 'u') {
    uint32_t trail = 0;
    if (size - position_ < 6 || !ReadHexQuad(data + position_ + 2, &trail))
      return false;
    // A second escape that is not a trail surrogate is taken with the lead
    // as one unpaired surrogate.
    position_ += 6;
    if (trail >= 0xDC00 && trail <= 0xDFFF) {
      builder->AppendCodePoint(
          static_cast<int32_t>(0x10000 + (unit - 0xD800) * 0x400 + (trail - 0xDC00)));
      return true;
    }
  }
  if (options_ & kReplaceInvalidCharacters) {
    builder->AppendCodePoint(kReplacementCharacter);
    return true;
  }
  return false;
}

// Leaves position_ after the digits. Fails when there are no digits, or when leading zeros are
// barred and a longer run starts with '0', as in "01".
bool JSONParser::ReadDigits(bool allow_leading_zeros) {
  const char* const data = input_.data();
  const size_t size = input_.size();
  const size_t begin = position_;
  size_t position = begin;
  while (position < size && IsDigit(data[position]))
    ++position;
  position_ = position;
  const size_t count = position - begin;
  if (count == 0)
    return false;
  return allow_leading_zeros || count == 1 || data[begin] != '0';
}

std::optional<Value> JSONParser::ReadNumber() {
  const size_t start = position_;
  if (input_[position_] == '-')
    ++position_;
  // Only the integer part bars leading zeros; fraction and exponent digits allow them.
  if (!ReadDigits(false)) {
    ReportError(JsonReadErrorCode::kSyntaxError, 0);
    return std::nullopt;
  }
  // integer_end marks where the integer part stops; a number with a fraction or exponent leaves it
  // short of end.
  const size_t integer_end = position_;
  if (position_ < input_.size() && input_[position_] == '.') {
    ++position_;
    if (!ReadDigits(true)) {
      ReportError(JsonReadErrorCode::kSyntaxError, 0);
      return std::nullopt;
    }
  }
  if (position_ < input_.size() && (input_[position_] == 'e' || input_[position_] == 'E')) {
    ++position_;
    if (position_ < input_.size() && (input_[position_] == '+' || input_[position_] == '-'))
      ++position_;
    if (!ReadDigits(true)) {
      ReportError(JsonReadErrorCode::kSyntaxError, 0);
      return std::nullopt;
    }
  }
  const size_t end = position_;
  const int32_t end_line = line_;
  const int64_t end_line_break = last_line_break_;

  // The blank after the number is skipped once here and not read again, so
  // a comment in it is counted once.
  const JsonToken next = GetNextToken();
  // Rejects text glued to the number, as in "1x" or "1 2", where what follows is not a closer, a
  // comma or the end.
  if (next != JsonToken::kObjectEnd && next != JsonToken::kArrayEnd &&
      next != JsonToken::kListSeparator && next != JsonToken::kEndOfInput) {
    ReportError(JsonReadErrorCode::kSyntaxError, 0);
    return std::nullopt;
  }

  const std::string_view text = input_.substr(start, end - start);
  int32_t integer = 0;
  bool is_integer;
  // Integer-only text of at most nine digits fits in int32_t without overflow checks; "-123456789"
  // is ten bytes and nine digits.
  if (integer_end == end && end - start <= 10 && text.size() - (text[0] == '-') <= 9) {
    // Up to nine digits always fit; skip the general parser.
    int32_t magnitude = 0;
    for (size_t i = text[0] == '-' ? 1 : 0; i < text.size(); ++i)
      magnitude = magnitude * 10 + (text[i] - '0');
    integer = text[0] == '-' ? -magnitude : magnitude;
    is_integer = true;
  } else {
    // When DecimalToInt refuses an integer-only text, the number is read as a double instead.
    is_integer = integer_end == end && DecimalToInt(text, &integer);
  }
  if (is_integer) {
    // A signed zero such as "-0" becomes -0.0 only when the feature is on, and the int 0
    // otherwise.
    if (integer == 0 && text[0] == '-' && FeatureList::IsEnabled(features::kJsonNegativeZero))
      return Value(-0.0);
    return Value(static_cast<int>(integer));
  }

  double number = 0.0;
  // from_chars rounds exactly as TextToDouble does and is much faster; the
  // magnitudes it refuses (too large or too small) go to TextToDouble, which
  // reads too small ones as 0.0. TextToDouble stops the process on a text of
  // 2^31 bytes or more: such a number is not representable here.
  const std::from_chars_result fast =
      std::from_chars(text.data(), text.data() + text.size(), number);
  const bool converted = (fast.ec == std::errc() && fast.ptr == text.data() + text.size()) ||
                         (text.size() < (size_t{1} << 31) && TextToDouble(text, &number));
  if (!converted || !std::isfinite(number)) {
    // Restores the position and line of the number's end, so the column points there and not past
    // the blank read after it; {"a": 1e999} reports column 12.
    position_ = end;
    line_ = end_line;
    last_line_break_ = end_line_break;
    ReportError(JsonReadErrorCode::kNumberCannotBeRepresented, 0);
    return std::nullopt;
  }
  return Value(number);
}

void JSONParser::ReportError(JsonReadErrorCode code, int adjustment) {
  // Only the last report counts: a later call overwrites code, line and column. The column is
  // position_ - last_line_break_ + adjustment, naming the byte at position_ + adjustment, and is
  // at least 1.
  error_code_ = code;
  error_line_ = line_;
  // Unsigned arithmetic wraps like the 32-bit column it is cut down to.
  const uint64_t column = static_cast<uint64_t>(position_) -
                          static_cast<uint64_t>(last_line_break_) +
                          static_cast<uint64_t>(static_cast<int64_t>(adjustment));
  error_column_ = std::max<int32_t>(1, static_cast<int32_t>(static_cast<uint32_t>(column)));
}

}  // namespace base
