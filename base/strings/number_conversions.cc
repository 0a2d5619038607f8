#include "base/strings/number_conversions.h"

#include <math.h>

#include <algorithm>
#include <limits>
#include <type_traits>

#include <double-conversion/double-conversion.h>

#include "base/check.h"
#include "base/strings/string_util.h"

namespace base {

namespace {

using internal::CheckViewContract;

// The members of kWhitespaceAscii, tested without a search.
constexpr bool IsAsciiWhitespace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
static_assert(std::string_view(kWhitespaceAscii).size() == 6 && IsAsciiWhitespace('\t') &&
              IsAsciiWhitespace('\n') && IsAsciiWhitespace('\v') && IsAsciiWhitespace('\f') &&
              IsAsciiWhitespace('\r') && IsAsciiWhitespace(' '));

// The value of `c` as a digit of `base` (10 or 16), or -1.
template <int kBase>
int DigitValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if constexpr (kBase == 16) {
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
  }
  return -1;
}

// "00" "01" ... "99": the decimal digits of every value below 100.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The digits are written from the lowest upward into a buffer large enough for
// any value of T, then copied once into a string of the exact length.
template <typename Char, typename T>
std::basic_string<Char> FormatIntegerT(T value) {
  using Unsigned = std::make_unsigned_t<T>;
  Char buffer[std::numeric_limits<Unsigned>::digits10 + 2];
  Char* const end = buffer + std::size(buffer);
  Char* begin = end;
  bool negative = false;
  Unsigned magnitude = static_cast<Unsigned>(value);
  if constexpr (std::is_signed_v<T>) {
    if (value < 0) {
      negative = true;
      // Negated as unsigned so that the lowest value keeps its full magnitude.
      magnitude = Unsigned(0) - magnitude;
    }
  }
  // Two digits per division: the division is the cost, not the stores.
  while (magnitude >= 100) {
    const char* pair = kDigitPairs + 2 * static_cast<size_t>(magnitude % 100);
    magnitude /= 100;
    *--begin = static_cast<Char>(pair[1]);
    *--begin = static_cast<Char>(pair[0]);
  }
  if (magnitude >= 10) {
    const char* pair = kDigitPairs + 2 * static_cast<size_t>(magnitude);
    *--begin = static_cast<Char>(pair[1]);
    *--begin = static_cast<Char>(pair[0]);
  } else {
    *--begin = static_cast<Char>('0' + magnitude);
  }
  if (negative)
    *--begin = '-';
  return std::basic_string<Char>(begin, static_cast<size_t>(end - begin));
}

// Reads the digits of [p, end) into `*output`, which receives the limit on
// overflow and the value so far at a bad character. Negative numbers are built
// downward so that the lowest value is reachable. Returns `valid` when every
// character was a digit and the value is in range.
template <typename T, int kBase, bool kNegative>
bool AccumulateDigits(const char* p, const char* end, bool valid, T* output) {
  constexpr T kLimit = kNegative ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  // The largest magnitude before the last step, and the last digit it allows.
  constexpr T kHead = kLimit / kBase;
  constexpr T kLastDigit = kNegative ? static_cast<T>(-(kLimit % kBase)) : kLimit % kBase;
  // No number of this many digits can overflow, so they skip the bound test.
  constexpr size_t kSafeDigits =
      kBase == 10 ? std::numeric_limits<T>::digits10 : std::numeric_limits<T>::digits / 4;
  T value = 0;
  for (const char* safe_end = p + std::min<size_t>(end - p, kSafeDigits); p != safe_end; ++p) {
    const int digit_value = DigitValue<kBase>(*p);
    if (digit_value < 0) {
      *output = value;
      return false;
    }
    value = static_cast<T>(kNegative ? value * kBase - digit_value : value * kBase + digit_value);
  }
  for (; p != end; ++p) {
    const int digit_value = DigitValue<kBase>(*p);
    if (digit_value < 0) {
      *output = value;
      return false;
    }
    const T digit = static_cast<T>(digit_value);
    if constexpr (kNegative) {
      if (value < kHead || (value == kHead && digit > kLastDigit)) {
        *output = kLimit;
        return false;
      }
      value = static_cast<T>(value * kBase - digit);
    } else {
      if (value > kHead || (value == kHead && digit > kLastDigit)) {
        *output = kLimit;
        return false;
      }
      value = static_cast<T>(value * kBase + digit);
    }
  }
  *output = value;
  return valid;
}

// The shared parser of DecimalToInt, DecimalToUint, DecimalToInt64 and
// HexToInt. Always stores a value; true only for a whole, well-formed,
// in-range number.
template <typename T, int kBase>
bool ParseIntegerT(std::string_view input, T* output) {
  CheckViewContract(input);
  size_t i = 0;
  while (i < input.size() && IsAsciiWhitespace(input[i]))
    ++i;
  // Leading whitespace fails the parse, but a value is still read after it.
  const bool valid = i == 0;
  if (i == input.size()) {
    *output = 0;
    return false;
  }

  bool negative = false;
  if (input[i] == '-') {
    if constexpr (!std::is_signed_v<T>) {
      *output = 0;
      return false;
    }
    negative = true;
    ++i;
  } else if (input[i] == '+') {
    ++i;
  }

  if constexpr (kBase == 16) {
    // "0x" alone is not a prefix: it reads as 0 followed by a bad 'x'.
    if (input.size() - i >= 3 && input[i] == '0' && (input[i + 1] == 'x' || input[i + 1] == 'X'))
      i += 2;
  }

  if (i == input.size() || DigitValue<kBase>(input[i]) < 0) {
    *output = 0;
    return false;
  }

  const char* const begin = input.data() + i;
  const char* const end = input.data() + input.size();
  if constexpr (std::is_signed_v<T>) {
    if (negative)
      return AccumulateDigits<T, kBase, true>(begin, end, valid, output);
  }
  return AccumulateDigits<T, kBase, false>(begin, end, valid, output);
}

const double_conversion::DoubleToStringConverter& DoubleFormatter() {
  using double_conversion::DoubleToStringConverter;
  // Never destroyed: formatting may run during process exit.
  static const DoubleToStringConverter* const converter = new DoubleToStringConverter(
      DoubleToStringConverter::EMIT_POSITIVE_EXPONENT_SIGN, /*infinity_symbol=*/nullptr,
      /*nan_symbol=*/nullptr, 'e', /*decimal_in_shortest_low=*/-6,
      /*decimal_in_shortest_high=*/12, /*max_leading_padding_zeroes_in_precision_mode=*/0,
      /*max_trailing_padding_zeroes_in_precision_mode=*/0, /*min_exponent_width=*/0);
  return *converter;
}

const double_conversion::StringToDoubleConverter& DoubleParser() {
  using double_conversion::StringToDoubleConverter;
  static const StringToDoubleConverter* const converter = new StringToDoubleConverter(
      StringToDoubleConverter::ALLOW_LEADING_SPACES | StringToDoubleConverter::ALLOW_TRAILING_JUNK,
      /*empty_string_value=*/0.0, /*junk_string_value=*/0.0, /*infinity_symbol=*/nullptr,
      /*nan_symbol=*/nullptr);
  return *converter;
}

}  // namespace

std::string FormatDecimal(int32_t value) {
  return FormatIntegerT<char>(value);
}

std::string FormatDecimal(uint32_t value) {
  return FormatIntegerT<char>(value);
}

std::string FormatDecimal(int64_t value) {
  return FormatIntegerT<char>(value);
}

std::string FormatDecimal(uint64_t value) {
  return FormatIntegerT<char>(value);
}

std::string FormatDecimal(long long value) {
  return FormatIntegerT<char>(value);
}

std::string FormatDecimal(unsigned long long value) {
  return FormatIntegerT<char>(value);
}

void AppendDecimal(double value, std::string* output) {
  // Room for the longest shortest form, "-0.0000012345678901234567" and the like.
  char buffer[64];
  double_conversion::StringBuilder builder(buffer, sizeof(buffer));
  // Infinities and NaN have no text and leave the builder empty.
  DoubleFormatter().ToShortest(value, &builder);
  const int length = builder.position();
  builder.Finalize();
  output->append(buffer, static_cast<size_t>(length));
}

std::string FormatDecimal(double value) {
  std::string text;
  AppendDecimal(value, &text);
  return text;
}

std::u16string FormatDecimalWide(int32_t value) {
  return FormatIntegerT<char16_t>(value);
}

std::u16string FormatDecimalWide(uint32_t value) {
  return FormatIntegerT<char16_t>(value);
}

bool DecimalToInt(std::string_view input, int32_t* output) {
  return ParseIntegerT<int32_t, 10>(input, output);
}

bool DecimalToUint(std::string_view input, uint32_t* output) {
  return ParseIntegerT<uint32_t, 10>(input, output);
}

bool DecimalToInt64(std::string_view input, int64_t* output) {
  return ParseIntegerT<int64_t, 10>(input, output);
}

bool HexToInt(std::string_view input, int32_t* output) {
  return ParseIntegerT<int32_t, 16>(input, output);
}

bool TextToDouble(std::string_view input, double* output) {
  CheckViewContract(input);
  // The converter counts in int.
  CHECK(input.size() < (size_t{1} << 31));
  int processed = 0;
  *output = DoubleParser().StringToDouble(input.data(), static_cast<int>(input.size()), &processed);
  return !input.empty() && isfinite(*output) && static_cast<size_t>(processed) == input.size() &&
         !IsAsciiWhitespace(input[0]);
}

bool HexDecode(std::string_view input, std::vector<uint8_t>* output) {
  CheckViewContract(input);
  if (input.empty() || input.size() % 2 != 0)
    return false;
  output->reserve(output->size() + input.size() / 2);
  for (size_t i = 0; i < input.size(); i += 2) {
    const int high = DigitValue<16>(input[i]);
    const int low = DigitValue<16>(input[i + 1]);
    if (high < 0 || low < 0)
      return false;
    output->push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return true;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

int HexDigitToInt(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return c - 87;
}

}  // namespace base
