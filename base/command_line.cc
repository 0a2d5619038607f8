/*
 * Turns Windows command-line text or an argument list into a program, a map of switch values and
 * an argument vector, and writes it back as text. ParseText splits the trimmed text with the
 * platform splitter and passes the items through InitFromArgumentList to AppendParsedItems, which
 * sorts each into a switch or a plain argument. raw_text_ views the text only during that call, so
 * "--single-argument" can take the rest verbatim via FindItemSpan. argv_ keeps the program at
 * index 0, then switches, then plain arguments from first_argument_index_ on. BuildArgumentsText
 * quotes items so the splitter reads them back unchanged.
 */
#include "base/command_line.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/check.h"
#include "base/logging/check_error.h"
#include "base/strings/string_util.h"
#include "base/strings/utf_string_conversions.h"
#include "winsys/base/command_line_text.h"

namespace base {
namespace {

// Tried in this order, so "--x" is read with the two-dash prefix.
constexpr std::u16string_view kSwitchPrefixes[] = {u"--", u"-", u"/"};
constexpr char16_t kSwitchValueSeparator = u'=';
constexpr std::u16string_view kSwitchTerminator = u"--";
constexpr std::u16string_view kSingleArgument = u"single-argument";

// Created by InitForCurrentProcess and freed only by ResetForCurrentProcessForTesting.
CommandLine* g_current_process = nullptr;

// Length of the first matching prefix, 0 when none: "--x" gives 2, "-x" and "/x" give 1.
size_t SwitchPrefixLength(std::u16string_view text) {
  for (std::u16string_view prefix : kSwitchPrefixes) {
    if (StartsWith(text, prefix))
      return prefix.size();
  }
  return 0;
}

// Splits "--name=value" into "--name" and "value". False for an item without
// prefix or made of the prefix alone.
bool SplitSwitch(std::u16string_view item, std::u16string* switch_text, std::u16string* value) {
  switch_text->clear();
  value->clear();
  const size_t prefix_length = SwitchPrefixLength(item);
  // A bare "-", "--" or "/" is not a switch, so the caller keeps it as a plain argument.
  if (prefix_length == 0 || prefix_length == item.size())
    return false;
  // Only the first "=" splits: "--a=b=c" gives "--a" and "b=c"; with no "=", npos makes substr
  // take the whole item and the value stays empty.
  const size_t separator = item.find(kSwitchValueSeparator);
  switch_text->assign(item.substr(0, separator));
  if (separator != std::u16string_view::npos)
    value->assign(item.substr(separator + 1));
  return true;
}

// Whether the switch text (prefix, name, maybe "=value") names exactly |key|.
bool SwitchHasKey(std::u16string_view switch_text, std::u16string_view key) {
  const size_t prefix_length = SwitchPrefixLength(switch_text);
  if (prefix_length == 0 || prefix_length == switch_text.size())
    return false;
  const std::u16string_view name = switch_text.substr(prefix_length);
  // Exact and case-sensitive: "--foo=x" and "/foo" name foo, "--foobar" does not.
  return name.substr(0, name.find(kSwitchValueSeparator)) == key;
}

std::u16string QuoteForArgvParser(std::u16string_view text) {
  if (text.find_first_of(u" \t\"\\") == std::u16string_view::npos)
    return std::u16string(text);
  std::u16string quoted(1, u'"');
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\\') {
      size_t run_end = text.find_first_not_of(u'\\', i);
      if (run_end == std::u16string_view::npos)
        run_end = text.size();
      const size_t run = run_end - i;
      // Backslashes escape a quote, so those before one (or before the
      // closing quote) are doubled to stay literal.
      const bool doubled = run_end == text.size() || text[run_end] == u'"';
      quoted.append(doubled ? 2 * run : run, u'\\');
      // Jumps to the last backslash of the run; the loop's ++i then lands on the character after
      // it.
      i = run_end - 1;
    } else if (text[i] == u'"') {
      quoted.append(u"\\\"");
    } else {
      quoted.push_back(text[i]);
    }
  }
  quoted.push_back(u'"');
  return quoted;
}

bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t';
}

// Where item |index| of |text| lies, by the same rules that split the text
// into items (winsys/base/command_line_text.h). [size, size) when the text
// has fewer items.
std::pair<size_t, size_t> FindItemSpan(std::u16string_view text, size_t index) {
  size_t pos = 0;
  bool in_quotes = false;
  // The program item: quotes only toggle.
  while (pos < text.size() && (in_quotes || !IsBlank(text[pos]))) {
    if (text[pos] == u'"')
      in_quotes = !in_quotes;
    ++pos;
  }
  size_t start = 0;
  // With index 0 this loop does not run and the span is [0, end of the program item); otherwise
  // start and pos end around item |index|.
  for (size_t item = 1; item <= index; ++item) {
    while (pos < text.size() && IsBlank(text[pos]))
      ++pos;
    start = pos;
    in_quotes = false;
    while (pos < text.size() && (in_quotes || !IsBlank(text[pos]))) {
      if (text[pos] == u'\\') {
        size_t run_end = text.find_first_not_of(u'\\', pos);
        if (run_end == std::u16string_view::npos)
          run_end = text.size();
        // An odd run of backslashes escapes the quote after it, which is skipped as text; an even
        // run leaves the quote to toggle quoting on the next pass.
        const bool escapes_quote =
            run_end < text.size() && text[run_end] == u'"' && (run_end - pos) % 2 == 1;
        pos = escapes_quote ? run_end + 1 : run_end;
      } else if (text[pos] == u'"') {
        // Inside quotes, "" is a literal quote and quoting goes on.
        if (in_quotes && pos + 1 < text.size() && text[pos + 1] == u'"')
          ++pos;
        else
          in_quotes = !in_quotes;
        ++pos;
      } else {
        ++pos;
      }
    }
  }
  // For p a "b c" and index 2: the program ends at 1, item 1 spans [2, 3), item 2 spans [4, 9)
  // with its quotes.
  return {start, pos};
}

}  // namespace

// One empty program item, so argv_[0] always exists and index 1 points just past it.
CommandLine::CommandLine() : argv_(1) {}

CommandLine::CommandLine(const FilePath& program) : CommandLine() {
  SetProgram(program);
}

// static
CommandLine CommandLine::FromText(std::u16string_view text) {
  CommandLine command_line;
  command_line.ParseText(text);
  return command_line;
}

CommandLine::CommandLine(const CommandLine& other) = default;
CommandLine& CommandLine::operator=(const CommandLine& other) = default;

CommandLine::CommandLine(CommandLine&& other) noexcept
    : raw_text_(std::exchange(other.raw_text_, {})),
      single_argument_(other.single_argument_),
      argv_(std::move(other.argv_)),
      switches_(std::move(other.switches_)),
      first_argument_index_(other.first_argument_index_) {
  // The source keeps its program slot at index 0 and first argument index 1, so it stays usable.
  other.ResetToFresh();
}

CommandLine& CommandLine::operator=(CommandLine&& other) noexcept {
  // Without this, ResetToFresh would wipe the object's own moved state.
  if (this == &other)
    return *this;
  raw_text_ = std::exchange(other.raw_text_, {});
  single_argument_ = other.single_argument_;
  argv_ = std::move(other.argv_);
  switches_ = std::move(other.switches_);
  first_argument_index_ = other.first_argument_index_;
  other.ResetToFresh();
  return *this;
}

CommandLine::~CommandLine() = default;

// static
bool CommandLine::InitForCurrentProcess() {
  // A second call keeps the first instance and its parse.
  if (g_current_process)
    return false;
  g_current_process = new CommandLine();
  const char16_t* text = winsys::GetCommandLineW();
  CHECK(text != nullptr);
  g_current_process->ParseText(text);
  return true;
}

// static
CommandLine* CommandLine::ForCurrentProcess() {
  return g_current_process;
}

// static
bool CommandLine::IsInitializedForCurrentProcess() {
  return g_current_process != nullptr;
}

// static
void CommandLine::ResetForCurrentProcessForTesting() {
  delete std::exchange(g_current_process, nullptr);
}

void CommandLine::ResetToFresh() {
  argv_.assign(1, std::u16string());
  switches_.clear();
  first_argument_index_ = 1;
  single_argument_ = false;
}

void CommandLine::ParseText(std::u16string_view text) {
  // The splitter reads the text as a C string.
  text = text.substr(0, text.find(u'\0'));
  const std::u16string_view trimmed = TrimWhitespace(text);
  // Blank text leaves the object as it was; FromText and InitForCurrentProcess pass a fresh one.
  if (trimmed.empty())
    return;
  // raw_text_ views the caller's text and is cleared right after, so it never outlives this call;
  // AppendParsedItems reads a non-empty view as the sign that items came from text.
  raw_text_ = trimmed;
  InitFromArgumentList(winsys::CommandLineToArgvW(trimmed));
  raw_text_ = {};
}

void CommandLine::InitFromArgumentList(const StringVector& items) {
  ResetToFresh();
  argv_[0] = TrimWhitespace(items.empty() ? std::u16string_view() : std::u16string_view(items[0]));
  if (items.size() > 1)
    AppendParsedItems(items, 1);
}

void CommandLine::AppendParsedItems(const StringVector& items, size_t begin) {
  bool parse_switches = true;
  std::u16string switch_text;
  std::u16string value;
  for (size_t i = begin; i < items.size(); ++i) {
    const std::u16string_view item = TrimWhitespace(items[i]);
    // After "--", every item, "--" included, is a plain argument even if it looks like a switch.
    // Before it, prefixless items are arguments, but later items are still read as switches and
    // inserted ahead of them.
    if (!parse_switches || item == kSwitchTerminator) {
      parse_switches = false;
      AppendArgWide(item);
    } else if (SplitSwitch(item, &switch_text, &value)) {
      // Only when parsing text; in an argument list the switch is stored like any other.
      if (!raw_text_.empty() && SwitchHasKey(switch_text, kSingleArgument)) {
        TakeRestAsSingleArgument(switch_text, i);
        return;
      }
      // The switch text still has its prefix; AppendSwitchWithValue lower-cases it and strips the
      // prefix for the map key.
      AppendSwitchWithValue(WideToUtf8(switch_text), value);
    } else {
      AppendArgWide(item);
    }
  }
}

void CommandLine::TakeRestAsSingleArgument(std::u16string_view switch_text, size_t item_index) {
  // Drops plain arguments already parsed; the program and earlier switches stay.
  argv_.resize(static_cast<size_t>(first_argument_index_));
  // Look for the switch only inside its own item, so that the same text in an
  // earlier argument (say, inside quotes) is not taken for it.
  const auto [item_start, item_end] = FindItemSpan(raw_text_, item_index);
  const size_t found = raw_text_.substr(item_start, item_end - item_start).find(switch_text);
  // One separator follows the switch: a blank, or "=" as in
  // "--single-argument=C:\a b". When quotes split the switch text, the rest
  // starts after the item.
  const size_t start = found != std::u16string_view::npos
                           ? item_start + found + switch_text.size() + 1
                           : item_end + 1;
  // For prog --single-argument C:\a b\c.txt the item spans [5, 22), the switch is found at 0 and
  // start is 5 + 17 + 1 = 23, giving C:\a b\c.txt. When nothing follows, no argument is added, the
  // switch is not recorded and single_argument_ stays false.
  if (start >= raw_text_.size())
    return;
  single_argument_ = true;
  AppendArgWide(raw_text_.substr(start));
}

void CommandLine::SetProgram(const FilePath& program) {
  argv_[0] = TrimWhitespace(program.value());
}

FilePath CommandLine::GetProgram() const {
  return FilePath(argv_[0]);
}

bool CommandLine::HasSwitch(std::string_view name) const {
  return switches_.find(name) != switches_.end();
}

std::string CommandLine::GetSwitchValue(std::string_view name) const {
  const auto it = switches_.find(name);
  // A value with any non-ASCII character reads as empty, as if absent.
  if (it == switches_.end() || !IsAscii(it->second))
    return std::string();
  return WideToAscii(it->second);
}

std::u16string CommandLine::GetSwitchValueNative(std::string_view name) const {
  const auto it = switches_.find(name);
  return it == switches_.end() ? std::u16string() : it->second;
}

void CommandLine::AppendSwitchWithValue(std::string_view switch_text, std::u16string_view value) {
  // For "/Foo" with value x, the map gets foo -> x and argv_ gets /foo=x; "Bar" with no value
  // gives key bar and item --bar.
  const std::string name = ToLowerAscii(switch_text);
  std::u16string item = Utf8ToWide(name);
  // Prefixes are ASCII, so their length is the same in bytes.
  const size_t prefix_length = SwitchPrefixLength(item);
  // The last value wins in the map while argv_ keeps every occurrence.
  switches_.insert_or_assign(name.substr(prefix_length), std::u16string(value));
  if (prefix_length == 0)
    item.insert(0, kSwitchPrefixes[0]);
  if (!value.empty()) {
    item.push_back(kSwitchValueSeparator);
    item.append(value);
  }
  // Guards the increment below against overflow.
  CHECK(first_argument_index_ != std::numeric_limits<int64_t>::max());
  // Inserting at first_argument_index_ keeps switches ahead of plain arguments: {prog, a} becomes
  // {prog, --foo, a} and the index goes from 1 to 2.
  argv_.insert(argv_.begin() + first_argument_index_, std::move(item));
  ++first_argument_index_;
}

void CommandLine::AppendSwitch(std::string_view name) {
  AppendSwitchWithValue(name, std::u16string_view());
}

void CommandLine::AppendSwitchPath(std::string_view name, const FilePath& path) {
  AppendSwitchWithValue(name, path.value());
}

void CommandLine::AppendSwitchUtf8(std::string_view name, std::string_view value) {
  AppendSwitchWithValue(name, Utf8ToWide(value));
}

void CommandLine::RemoveSwitch(std::string_view name) {
  const auto it = switches_.find(name);
  if (it == switches_.end())
    return;
  switches_.erase(it);
  // argv_ switch items are lower-cased when appended, so the lower-case name matches them.
  const std::u16string key = Utf8ToWide(name);
  const auto switches_begin = argv_.begin() + 1;
  const auto switches_end = argv_.begin() + first_argument_index_;
  // Searches only the switch block [1, first_argument_index_) and keeps the survivors in order, so
  // a plain argument that looks like the switch stays.
  const auto kept_end = std::remove_if(
      switches_begin, switches_end, [&key](const auto& item) { return SwitchHasKey(item, key); });
  const auto removed = switches_end - kept_end;
  argv_.erase(kept_end, switches_end);
  first_argument_index_ -= removed;
  // Reached when the map held the name but no item in the switch block carried it.
  if (removed == 0)
    TriggerNotReached();
}

void CommandLine::AppendArgWide(std::u16string_view arg) {
  argv_.emplace_back(arg);
}

void CommandLine::AppendArg(std::string_view arg) {
  AppendArgWide(Utf8ToWide(arg));
}

CommandLine::StringVector CommandLine::GetArgs() const {
  StringVector args(argv_.begin() + first_argument_index_, argv_.end());
  // Only the first "--" is dropped; a later one stays a plain argument.
  const auto terminator = std::find(args.begin(), args.end(), kSwitchTerminator);
  if (terminator != args.end())
    args.erase(terminator);
  return args;
}

std::u16string CommandLine::GetCommandLineString() const {
  std::u16string text = QuoteForArgvParser(argv_[0]);
  const std::u16string arguments = BuildArgumentsText();
  if (!arguments.empty()) {
    text.push_back(u' ');
    text.append(arguments);
  }
  return text;
}

std::u16string CommandLine::GetArgumentsString() const {
  return BuildArgumentsText();
}

// static
std::u16string CommandLine::QuoteArgument(std::u16string_view text) {
  return QuoteForArgvParser(text);
}

std::u16string CommandLine::BuildArgumentsText() const {
  std::u16string text;
  bool parse_switches = true;
  std::u16string switch_text;
  std::u16string value;
  for (size_t i = 1; i < argv_.size(); ++i) {
    const std::u16string& item = argv_[i];
    if (i > 1)
      text.push_back(u' ');
    // A switch-like item before "--" is written as its switch text unquoted, with only the value
    // quoted; "--" and every item after it go to the argument branches.
    if (parse_switches && item != kSwitchTerminator && SplitSwitch(item, &switch_text, &value)) {
      text.append(switch_text);
      if (!value.empty()) {
        text.push_back(kSwitchValueSeparator);
        text.append(QuoteForArgvParser(value));
      }
    } else if (single_argument_) {
      // The argument was taken from the text unchanged; write it so again.
      text.append(kSwitchPrefixes[0]);
      text.append(kSingleArgument);
      text.push_back(u' ');
      // Left unquoted, so parsing the output again takes the same characters back through
      // TakeRestAsSingleArgument.
      text.append(item);
    } else {
      text.append(QuoteForArgvParser(item));
    }
    // The flag changes after "--" is written, so "--" itself goes through the argument branch,
    // where quoting leaves it unchanged.
    if (item == kSwitchTerminator)
      parse_switches = false;
  }
  return text;
}

}  // namespace base
