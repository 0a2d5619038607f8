// Numbers to decimal text, and decimal, hexadecimal and floating-point text
// back to numbers.
//
// The writers never fail. The parsers share one contract: the output always
// receives a defined value (the number, the part read before a bad character,
// the saturated limit, or 0), and the result is true only when the whole text,
// with nothing before or after it, is one well-formed number in range. Leading
// or trailing whitespace is never accepted, leading zeros are, and no base
// prefix is recognised except "0x" by HexToInt.

#ifndef BASE_STRINGS_NUMBER_CONVERSIONS_H_
#define BASE_STRINGS_NUMBER_CONVERSIONS_H_

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

namespace base {

// Plain decimal: an optional '-', the digits, no grouping, padding or '+'.
// The lowest values print in full ("-9223372036854775808").
std::string FormatDecimal(int32_t value);
std::string FormatDecimal(uint32_t value);
std::string FormatDecimal(int64_t value);
std::string FormatDecimal(uint64_t value);
// `long long` is a type of its own beside int64_t here; these keep calls with
// it unambiguous.
std::string FormatDecimal(long long value);
std::string FormatDecimal(unsigned long long value);

// The shortest text that reads back to the same double: decimal notation when
// the first digit's exponent lies in -6..11 ("0.000001", "123456789012",
// "1.5", "100"), else exponential ("1e-7", "1e+12", "1.25e+21"). Negative zero
// gives "-0"; infinities and NaN give an empty string.
std::string FormatDecimal(double value);

// Appends the text of FormatDecimal(value) to `output` without building a
// temporary string (the JSON writer's hot path).
void AppendDecimal(double value, std::string* output);

// FormatDecimal as 16-bit units.
std::u16string FormatDecimalWide(int32_t value);
std::u16string FormatDecimalWide(uint32_t value);

// Decimal text to an integer: an optional '+' or '-', then digits. On overflow
// the type's limit is stored; on a bad character the value read so far; on an
// empty text or a sign without a digit, 0. DecimalToUint rejects any '-'
// (storing 0), "-0" included.
bool DecimalToInt(std::string_view input, int32_t* output);
bool DecimalToUint(std::string_view input, uint32_t* output);
bool DecimalToInt64(std::string_view input, int64_t* output);

// Hexadecimal text to int32: an optional sign, an optional "0x"/"0X" (only
// when a digit may follow it, so "0x" alone reads 0 and fails), digits of
// either case. Reads "7fffffff" and "-80000000" exactly; "80000000" and
// "ffffffff" saturate to 2147483647 and fail.
bool HexToInt(std::string_view input, int32_t* output);

// Decimal floating-point text to a double. The value read is always stored
// (0.0 for an empty text or junk, an infinity for a magnitude too large);
// the result is false for an empty text, a non-finite value, any leading
// whitespace or trailing text, "inf", "nan" and hexadecimal notation. A
// magnitude too small reads as the rounded value, down to 0.0, and succeeds.
// A text of 2^31 characters or more stops the process.
bool TextToDouble(std::string_view input, double* output);

// Appends one byte per two hexadecimal digits (either case, high first).
// False for an empty or odd-length text (nothing appended) and at the first
// non-digit (bytes appended before it stay).
bool HexDecode(std::string_view input, std::vector<uint8_t>* output);

// The value 0-15 of a hexadecimal digit; meant only for hexadecimal digits.
int HexDigitToInt(char c);

// The value 0 to 15 of a hexadecimal digit of either case, or -1 for any other
// character.
int HexDigitValue(char c);

}  // namespace base

#endif  // BASE_STRINGS_NUMBER_CONVERSIONS_H_
