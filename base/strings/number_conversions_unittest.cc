/*
 * Tests the number writers and parsers against fixed tables and against seeded random inputs.
 * Integer formatting is compared with std::to_string at and around powers of ten. Each double's
 * text must read back bit for bit through TextToDouble and have as many significant digits as
 * std::to_chars gives. The parser tables check both the result and the stored value, starting from
 * a sentinel. A death test checks the length limit of TextToDouble.
 */
#include "base/strings/number_conversions.h"

#include <math.h>
#include <string.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(NumberConversionsTest, FormatIntegers) {
  EXPECT_EQ("0", FormatDecimal(0));
  EXPECT_EQ("-1", FormatDecimal(-1));
  EXPECT_EQ("2147483647", FormatDecimal(std::numeric_limits<int32_t>::max()));
  EXPECT_EQ("-2147483648", FormatDecimal(std::numeric_limits<int32_t>::min()));
  EXPECT_EQ("4294967295", FormatDecimal(std::numeric_limits<uint32_t>::max()));
  EXPECT_EQ("-9223372036854775808", FormatDecimal(std::numeric_limits<int64_t>::min()));
  EXPECT_EQ("9223372036854775807", FormatDecimal(std::numeric_limits<int64_t>::max()));
  EXPECT_EQ("18446744073709551615", FormatDecimal(std::numeric_limits<uint64_t>::max()));
  EXPECT_EQ("-9223372036854775808", FormatDecimal(std::numeric_limits<long long>::min()));
  EXPECT_EQ("18446744073709551615", FormatDecimal(std::numeric_limits<unsigned long long>::max()));
  EXPECT_EQ("1000", FormatDecimal(uint64_t{1000}));
  EXPECT_EQ(u"-2147483648", FormatDecimalWide(std::numeric_limits<int32_t>::min()));
  EXPECT_EQ(u"4294967295", FormatDecimalWide(std::numeric_limits<uint32_t>::max()));
  EXPECT_EQ(u"0", FormatDecimalWide(0u));
  // Every digit count, at and around each power of ten.
  int64_t power = 1;
  for (int digits = 1; digits <= 19; ++digits, power = digits <= 18 ? power * 10 : power) {
    // Six values per power, e.g. for power 10: 9, 10, 11, -9, -10, -11.
    for (int64_t value : {power - 1, power, power + 1, -power + 1, -power, -power - 1}) {
      EXPECT_EQ(std::to_string(value), FormatDecimal(value)) << value;
      // The cast to int32_t wraps the larger values, so the same loop also checks int32 formatting
      // of both signs against std::to_string.
      EXPECT_EQ(std::to_string(static_cast<int32_t>(value)),
                FormatDecimal(static_cast<int32_t>(value)))
          << value;
    }
  }
}

TEST(NumberConversionsTest, FormatDouble) {
  struct Case {
    double value;
    const char* expected;
  };
  const Case kCases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {-1.5, "-1.5"},
      {100.0, "100"},
      {0.000001, "0.000001"},
      {0.0000012345, "0.0000012345"},
      {1e-7, "1e-7"},
      {123456789012.0, "123456789012"},
      {123456789012.5, "123456789012.5"},
      {1e12, "1e+12"},
      {1e21, "1e+21"},
      {1.25e21, "1.25e+21"},
      {-1.25e-21, "-1.25e-21"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {0.30000000000000004, "0.30000000000000004"},
      {std::numeric_limits<double>::infinity(), ""},
      {-std::numeric_limits<double>::infinity(), ""},
      {std::numeric_limits<double>::quiet_NaN(), ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.expected, FormatDecimal(c.value)) << c.expected;
    // The appending form writes the same text after what is there.
    std::string appended = "x";
    AppendDecimal(c.value, &appended);
    EXPECT_EQ(std::string("x") + c.expected, appended) << c.expected;
  }
}

// Number of significant digits in a shortest form (either notation).
size_t SignificantDigits(std::string_view text) {
  // Only the digits before 'e' count; the filter below drops the sign and the point, so "1.25e+21"
  // becomes "125".
  text = text.substr(0, text.find('e'));
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9')
      digits.push_back(c);
  }
  // Leading and trailing zeros are not significant: "0.000001" gives "0000001" and counts 1, "100"
  // counts 1. An all-zero text such as "-0" counts as one digit.
  const size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos)
    return 1;
  const size_t last = digits.find_last_not_of('0');
  return last - first + 1;
}

TEST(NumberConversionsTest, FormatDoubleIsShortestAndReadsBack) {
  // A fixed seed makes every run test the same values.
  std::mt19937_64 random(20240601);
  for (int i = 0; i < 20000; ++i) {
    double value;
    const uint64_t bits = random();
    // Random bit patterns reach every exponent, subnormals included; infinities and NaN are
    // skipped because they format to an empty string.
    memcpy(&value, &bits, sizeof(value));
    if (!isfinite(value))
      continue;
    const std::string text = FormatDecimal(value);
    double read = 0;
    ASSERT_TRUE(TextToDouble(text, &read)) << text;
    // Compares bits rather than values, so that -0 read back as 0 would fail.
    ASSERT_EQ(0, memcmp(&value, &read, sizeof(value))) << text;

    char peer[64];
    // With no precision given, std::to_chars writes the shortest text that reads back to the same
    // double. Equal digit counts therefore mean FormatDecimal's text is shortest too.
    const auto peer_end =
        std::to_chars(peer, peer + sizeof(peer), value, std::chars_format::scientific).ptr;
    ASSERT_EQ(SignificantDigits(std::string_view(peer, peer_end - peer)), SignificantDigits(text))
        << text << " vs " << std::string_view(peer, peer_end - peer);
  }
}

template <typename T>
struct ParseCase {
  std::string_view input;
  bool ok;
  T value;
};

template <typename T>
void ExpectParses(bool (*parse)(std::string_view, T*), const std::vector<ParseCase<T>>& cases) {
  for (const ParseCase<T>& c : cases) {
    // A sentinel proves the output is written on every path.
    T value = static_cast<T>(0x5A5A5A5A);
    EXPECT_EQ(c.ok, parse(c.input, &value)) << "'" << c.input << "'";
    EXPECT_EQ(c.value, value) << "'" << c.input << "'";
  }
}

TEST(NumberConversionsTest, DecimalToInt) {
  // A failed parse still stores what was read: " 42" stores 42 after the whitespace, and "4x2"
  // stops at 'x' with 4. "0x10" stores 0 because decimal has no prefix and stops at 'x'. Overflow
  // in either direction stores the matching limit.
  ExpectParses<int32_t>(DecimalToInt, {
                                          {"42", true, 42},
                                          {" 42", false, 42},
                                          {"\t\n42", false, 42},
                                          {"42 ", false, 42},
                                          {"4x2", false, 4},
                                          {"", false, 0},
                                          {"   ", false, 0},
                                          {"-", false, 0},
                                          {"+", false, 0},
                                          {"- 1", false, 0},
                                          {"+-1", false, 0},
                                          {"x1", false, 0},
                                          {"+7", true, 7},
                                          {"-0", true, 0},
                                          {"007", true, 7},
                                          {"0x10", false, 0},
                                          {"-12a", false, -12},
                                          {"2147483647", true, 2147483647},
                                          {"2147483648", false, 2147483647},
                                          {"99999999999", false, 2147483647},
                                          {"2147483647x", false, 2147483647},
                                          {"-2147483648", true, -2147483647 - 1},
                                          {"-2147483649", false, -2147483647 - 1},
                                          {"-3000000000", false, -2147483647 - 1},
                                          {std::string_view("1\0"
                                                            "2",
                                                            3),
                                           false, 1},
                                      });
}

TEST(NumberConversionsTest, DecimalToUint) {
  // Unlike DecimalToInt, the unsigned parser refuses "-0", storing 0; overflow saturates at
  // 4294967295.
  ExpectParses<uint32_t>(DecimalToUint, {
                                            {"0", true, 0},
                                            {"+5", true, 5},
                                            {"4294967295", true, 4294967295u},
                                            {"4294967296", false, 4294967295u},
                                            {"42949672950", false, 4294967295u},
                                            {"-0", false, 0},
                                            {"-5", false, 0},
                                            {" 5", false, 5},
                                            {"5 ", false, 5},
                                            {"", false, 0},
                                        });
}

TEST(NumberConversionsTest, DecimalToInt64) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // "12e3" stores 12: there is no exponent form, so 'e' is a bad character. The 20-digit negative
  // text overflows at its last digit and stores kMin.
  ExpectParses<int64_t>(DecimalToInt64, {
                                            {"9223372036854775807", true, kMax},
                                            {"9223372036854775808", false, kMax},
                                            {"-9223372036854775808", true, kMin},
                                            {"-9223372036854775809", false, kMin},
                                            {"-92233720368547758070", false, kMin},
                                            {"4294967296", true, 4294967296},
                                            {"-1", true, -1},
                                            {"12e3", false, 12},
                                            {"", false, 0},
                                        });
}

TEST(NumberConversionsTest, HexToInt) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  // The prefix is skipped only when a character follows it: "0x" reads '0' then a bad 'x' and
  // stores 0. "0xg" skips the prefix, then fails on 'g' with 0. "0x0x1" stops at the second 'x'
  // with 0.
  ExpectParses<int32_t>(HexToInt, {
                                      {"0x1F", true, 31},
                                      {"0X1f", true, 31},
                                      {"1f", true, 31},
                                      {"1F", true, 31},
                                      {"-0x10", true, -16},
                                      {"+0x10", true, 16},
                                      {"0x1", true, 1},
                                      {"0x", false, 0},
                                      {"-0x", false, 0},
                                      {"0xg", false, 0},
                                      {"x1", false, 0},
                                      {"", false, 0},
                                      {" 1f", false, 31},
                                      {"1fz", false, 31},
                                      {"0x0x1", false, 0},
                                      {"7fffffff", true, 2147483647},
                                      {"0x7FFFFFFF", true, 2147483647},
                                      {"80000000", false, 2147483647},
                                      {"0x80000000", false, 2147483647},
                                      {"ffffffff", false, 2147483647},
                                      {"-80000000", true, kMin},
                                      {"-0x80000000", true, kMin},
                                      {"-80000001", false, kMin},
                                      {"-100000000", false, kMin},
                                  });
}

TEST(NumberConversionsTest, TextToDouble) {
  struct Case {
    std::string_view input;
    bool ok;
    double value;
  };
  // The converter itself accepts leading spaces and trailing junk, so " 1.5" and "1.5e" store 1.5.
  // TextToDouble then fails them on the first-character and length checks. Text that starts with
  // junk stores 0.0, and "1e-400" rounds to 0.0 and succeeds.
  const Case kCases[] = {
      {"1.5", true, 1.5},
      {"-2.25", true, -2.25},
      {"1e308", true, 1e308},
      {"1e-400", true, 0.0},
      {"4.9406564584124654e-324", true, 4.9406564584124654e-324},
      {"0.1", true, 0.1},
      {"12345678901234567890", true, 12345678901234567890.0},
      {"", false, 0.0},
      {" 1.5", false, 1.5},
      {"\n1.5", false, 1.5},
      {"1.5 ", false, 1.5},
      {"1.5x", false, 1.5},
      {"1.5e", false, 1.5},
      {"x1.5", false, 0.0},
      {"inf", false, 0.0},
      {"nan", false, 0.0},
      {"0x10", false, 0.0},
  };
  for (const Case& c : kCases) {
    // A sentinel that no expected value equals, so an unwritten output would show.
    double value = -12345.0;
    EXPECT_EQ(c.ok, TextToDouble(c.input, &value)) << "'" << c.input << "'";
    EXPECT_EQ(c.value, value) << "'" << c.input << "'";
  }

  double value = 0;
  EXPECT_TRUE(TextToDouble("-0", &value));
  // The sign of zero is checked with signbit, since -0.0 == 0.0.
  EXPECT_TRUE(signbit(value));
  // Too large: the infinity is stored, but it is not a number we accept.
  EXPECT_FALSE(TextToDouble("1e309", &value));
  EXPECT_TRUE(isinf(value));
  EXPECT_FALSE(TextToDouble("-1e309", &value));
  EXPECT_TRUE(isinf(value) && value < 0);
}

TEST(NumberConversionsTest, HexDecode) {
  struct Case {
    std::string_view input;
    bool ok;
    std::vector<uint8_t> appended;
  };
  const Case kCases[] = {
      {"0aFF", true, {0x0A, 0xFF}},
      {"00", true, {0x00}},
      {"DeadBeef", true, {0xDE, 0xAD, 0xBE, 0xEF}},
      {"", false, {}},
      {"0a0", false, {}},
      {"0g12", false, {}},
      {"12zz", false, {0x12}},
      {"12 3", false, {0x12}},
  };
  for (const Case& c : kCases) {
    // The pre-seeded byte shows that HexDecode appends. The tables also show what stays on
    // failure: nothing for odd or empty input, and the earlier pairs for a bad later digit ("12zz"
    // keeps 0x12).
    std::vector<uint8_t> bytes = {0x99};
    EXPECT_EQ(c.ok, HexDecode(c.input, &bytes)) << "'" << c.input << "'";
    std::vector<uint8_t> expected = {0x99};
    expected.insert(expected.end(), c.appended.begin(), c.appended.end());
    EXPECT_EQ(expected, bytes) << "'" << c.input << "'";
  }
}

TEST(NumberConversionsTest, HexDigitValue) {
  const std::string_view kDigits = "0123456789abcdef";
  // All 256 char values are tried, those with the high bit set included. The expected value comes
  // from a lowercase lookup, with 'A'..'F' folded down by 32.
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    const size_t lower = kDigits.find(static_cast<char>(c >= 'A' && c <= 'F' ? c + 32 : c));
    const int expected = lower == std::string_view::npos ? -1 : static_cast<int>(lower);
    EXPECT_EQ(expected, HexDigitValue(ch)) << c;
  }
}

// Only the 22 hexadecimal digit characters are tried, the inputs the header admits for this
// function.
TEST(NumberConversionsTest, HexDigitToInt) {
  const std::string_view kDigits = "0123456789abcdef";
  const std::string_view kUpper = "0123456789ABCDEF";
  for (size_t i = 0; i < kDigits.size(); ++i) {
    EXPECT_EQ(static_cast<int>(i), HexDigitToInt(kDigits[i])) << kDigits[i];
    EXPECT_EQ(static_cast<int>(i), HexDigitToInt(kUpper[i])) << kUpper[i];
  }
}

TEST(NumberConversionsTest, IntegerRoundTrips) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 5000; ++i) {
    // Shifting right by a random 0 to 63 bits gives magnitudes of every size and both signs; the
    // low 32 bits then feed the int32 and uint32 round trips.
    const int64_t value64 = static_cast<int64_t>(random()) >> (random() % 64);
    int64_t read64 = 0;
    ASSERT_TRUE(DecimalToInt64(FormatDecimal(value64), &read64)) << value64;
    ASSERT_EQ(value64, read64);

    const int32_t value32 = static_cast<int32_t>(value64);
    int32_t read32 = 0;
    ASSERT_TRUE(DecimalToInt(FormatDecimal(value32), &read32)) << value32;
    ASSERT_EQ(value32, read32);

    const uint32_t value_u = static_cast<uint32_t>(value64);
    uint32_t read_u = 0;
    ASSERT_TRUE(DecimalToUint(FormatDecimal(value_u), &read_u)) << value_u;
    ASSERT_EQ(value_u, read_u);
  }
}

// A length of exactly 2^31 is the first one TextToDouble's CHECK refuses, so the process must
// stop.
TEST(NumberConversionsDeathTest, TextToDoubleRejectsHugeLength) {
  const char text[] = "1";
  double value = 0;
  // The length alone breaks the contract; nothing past the buffer is read.
  EXPECT_DEATH(TextToDouble(std::string_view(text, size_t{1} << 31), &value), "");
}

}  // namespace
}  // namespace base
