/*
 * Tests the UTF-8 and UTF-16 converters, the single code point reader and writer, IsAscii and the
 * wide stream operators. Table tests pin exact outputs, validity flags and the index where
 * ReadUnicodeCharacter stops; the exhaustive tests compare every one- to four-unit sequence drawn
 * from edge values, and inputs built around ASCII runs, with ICU's own conversion under U+FFFD
 * substitution, and round-trip every valid code point. Hex renders inputs and outputs for failure
 * messages.
 */
#include "base/strings/utf_string_conversions.h"

#include <unicode/ustring.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "base/strings/utf_ostream_operators.h"
#include "base/strings/utf_string_conversion_utils.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// Units as hex, for failure messages that name their input.
std::string Hex(std::string_view bytes) {
  std::string out;
  // Four bytes hold two hex digits, a space and the terminating NUL.
  char buf[4];
  for (unsigned char b : bytes) {
    snprintf(buf, sizeof(buf), "%02X ", b);
    out += buf;
  }
  return out;
}

std::string Hex(std::u16string_view units) {
  std::string out;
  char buf[6];
  for (char16_t u : units) {
    // The unit is widened to unsigned for %04X; six bytes fit four digits, a space and the NUL.
    snprintf(buf, sizeof(buf), "%04X ", static_cast<unsigned>(u));
    out += buf;
  }
  return out;
}

TEST(Utf8ToWide, ConvertsAndReplacesEachMaximalSubpart) {
  struct Case {
    std::string_view utf8;
    std::u16string_view wide;
    bool valid;
  };
  using namespace std::literals;
  // Expected outputs follow the maximal-subpart rule: in E2 82 41 the 82 is an acceptable second
  // byte, so E2 82 is one subpart and 41 is read again as 'A'; E0 accepts only A0 to BF next, so
  // E0 80 80 gives three replacements.
  const Case kCases[] = {
      {""sv, u""sv, true},
      {"a\0b"sv, u"a\0b"sv, true},
      {"\xC2\x80"sv, u"\u0080"sv, true},
      {"\xDF\xBF"sv, u"\u07FF"sv, true},
      {"\xE0\xA0\x80"sv, u"\u0800"sv, true},
      {"\xED\x9F\xBF"sv, u"\uD7FF"sv, true},
      {"\xEE\x80\x80"sv, u"\uE000"sv, true},
      {"\xEF\xBF\xBF"sv, u"\uFFFF"sv, true},
      {"\xF0\x90\x80\x80"sv, u"\U00010000"sv, true},
      {"\xF0\x9F\x98\x80"sv, u"\xD83D\xDE00"sv, true},
      {"\xF4\x8F\xBF\xBF"sv, u"\U0010FFFF"sv, true},
      {"caf\xC3\xA9 \xE6\x97\xA5"sv, u"caf\u00E9 \u65E5"sv, true},
      // A byte that breaks a sequence starts the next read.
      {"\xC3\x28"sv, u"\uFFFD("sv, false},
      {"\xE2\x82"sv, u"\uFFFD"sv, false},
      {"\xE2\x82\x41"sv, u"\uFFFDA"sv, false},
      {"\xF0\x9F\x98"sv, u"\uFFFD"sv, false},
      {"\xF0\x9F\x98\x41"sv, u"\uFFFDA"sv, false},
      // Encoded surrogates, overlong forms and values above U+10FFFF.
      {"\xED\xA0\x80"sv, u"\uFFFD\uFFFD\uFFFD"sv, false},
      {"\xE0\x80\x80"sv, u"\uFFFD\uFFFD\uFFFD"sv, false},
      {"\xF0\x80\x80\x80"sv, u"\uFFFD\uFFFD\uFFFD\uFFFD"sv, false},
      {"\xF4\x90\x80\x80"sv, u"\uFFFD\uFFFD\uFFFD\uFFFD"sv, false},
      {"\xC0\xAF"sv, u"\uFFFD\uFFFD"sv, false},
      {"\xC1\xBF"sv, u"\uFFFD\uFFFD"sv, false},
      // Never leads; a lead at the very end.
      {"\x80"sv, u"\uFFFD"sv, false},
      {"\xF5\x80"sv, u"\uFFFD\uFFFD"sv, false},
      {"\xFF"sv, u"\uFFFD"sv, false},
      {"a\xC2"sv, u"a\uFFFD"sv, false},
  };
  for (const Case& c : kCases) {
    // Starting from stale content shows the pointer form replaces the output rather than appending
    // to it.
    std::u16string out = u"stale";
    EXPECT_EQ(c.valid, Utf8ToWide(c.utf8.data(), c.utf8.size(), &out)) << Hex(c.utf8);
    EXPECT_EQ(c.wide, out) << Hex(c.utf8) << "gave " << Hex(out);
    EXPECT_EQ(c.wide, Utf8ToWide(c.utf8)) << Hex(c.utf8);
  }
}

TEST(WideToUtf8, ConvertsAndReplacesLoneSurrogates) {
  struct Case {
    std::u16string_view wide;
    std::string_view utf8;
    bool valid;
  };
  using namespace std::literals;
  // D800 D800 DC00 checks that an unpaired lead leaves the next unit unconsumed, so the second
  // lead still pairs with DC00 as U+10000.
  const Case kCases[] = {
      {u""sv, ""sv, true},
      {u"a\0b"sv, "a\0b"sv, true},
      {u"\u0080"sv, "\xC2\x80"sv, true},
      {u"\u07FF"sv, "\xDF\xBF"sv, true},
      {u"\u0800"sv, "\xE0\xA0\x80"sv, true},
      {u"\uFFFF"sv, "\xEF\xBF\xBF"sv, true},
      {u"\xD83D\xDE00"sv, "\xF0\x9F\x98\x80"sv, true},
      {u"\xDBFF\xDFFF"sv, "\xF4\x8F\xBF\xBF"sv, true},
      {u"x\xD800"sv, "x\xEF\xBF\xBD"sv, false},
      {u"\xDC00\xD800"sv, "\xEF\xBF\xBD\xEF\xBF\xBD"sv, false},
      {u"\xD800\x41"sv, "\xEF\xBF\xBD\x41"sv, false},
      {u"\xD800\xD800\xDC00"sv, "\xEF\xBF\xBD\xF0\x90\x80\x80"sv, false},
  };
  for (const Case& c : kCases) {
    std::string out = "stale";
    EXPECT_EQ(c.valid, WideToUtf8(c.wide.data(), c.wide.size(), &out)) << Hex(c.wide);
    EXPECT_EQ(c.utf8, out) << Hex(c.wide) << "gave " << Hex(out);
    EXPECT_EQ(c.utf8, WideToUtf8(c.wide)) << Hex(c.wide);
  }
}

// Calls `check` with every sequence of 1 to 4 units drawn from `alphabet`;
// stops at the tenth sequence that `check` rejects.
template <typename Char, size_t N, typename Check>
void ForEachShortSequence(const Char (&alphabet)[N], Check check) {
  std::basic_string<Char> input;
  size_t mismatches = 0;
  // total is N to the power length: the 22 bytes of the UTF-8 test give 22 + 484 + 10648 + 234256
  // = 245410 sequences.
  for (size_t length = 1, total = N; length <= 4; ++length, total *= N) {
    for (size_t n = 0; n < total; ++n) {
      input.clear();
      // n is read as base-N digits, lowest first, each picking one unit of the alphabet.
      for (size_t k = 0, rest = n; k < length; ++k, rest /= N)
        input.push_back(alphabet[rest % N]);
      if (!check(input)) {
        // ASSERT_LT returns from this function when it fails, which is how the walk stops.
        ASSERT_LT(++mismatches, 10u);
      }
    }
  }
}

// Every sequence of bytes at the edges of the UTF-8 classes converts exactly as
// ICU converts it with U+FFFD substitution.
TEST(Utf8ToWide, AgreesWithIcuOnEveryShortSequence) {
  // Ends of the ASCII and trail ranges, the trail values where the second-byte tables split, the
  // never-valid leads C0, C1, F5 and FF, and the leads with restricted second bytes.
  const char kBytes[] = {'\x00', '\x41', '\x7F', '\x80', '\x8F', '\x90', '\x9F', '\xA0',
                         '\xBF', '\xC0', '\xC1', '\xC2', '\xDF', '\xE0', '\xE1', '\xED',
                         '\xEF', '\xF0', '\xF1', '\xF4', '\xF5', '\xFF'};
  std::u16string ours;
  // Four input bytes give at most four units, so 16 never overflows.
  char16_t icu[16];
  ForEachShortSequence(kBytes, [&](const std::string& input) {
    const bool valid = Utf8ToWide(input.data(), input.size(), &ours);
    UErrorCode status = U_ZERO_ERROR;
    int32_t icu_length = 0;
    int32_t substitutions = 0;
    u_strFromUTF8WithSub(icu, 16, &icu_length, input.data(), static_cast<int32_t>(input.size()),
                         0xFFFD, &substitutions, &status);
    // A failed ICU call leaves expected empty, so the message below still prints.
    const std::u16string_view expected(icu, U_SUCCESS(status) ? icu_length : 0);
    // The flag must be false exactly when ICU substituted something.
    if (U_SUCCESS(status) && ours == expected && valid == (substitutions == 0))
      return true;
    ADD_FAILURE() << Hex(input) << "gave " << Hex(ours) << "expected " << Hex(expected);
    return false;
  });
}

// ASCII runs are widened a word at a time: a sequence placed at every offset
// in and around such runs still converts as ICU converts it.
TEST(Utf8ToWide, AgreesWithIcuAroundAsciiRuns) {
  // A complete two-byte sequence, a truncated three-byte one, a lone trail byte, a four-byte
  // sequence and a lone ED lead.
  const std::string_view kInserts[] = {"\xC3\xA9", "\xE2\x82", "\x80", "\xF0\x9F\x98\x80", "\xED"};
  char16_t icu[64];
  for (std::string_view insert : kInserts) {
    for (size_t before = 0; before <= 20; ++before) {
      for (size_t after = 0; after <= 20; ++after) {
        // The insert follows up to 20 ASCII bytes and appears again at the very end, so it lands
        // at every offset of the 8-byte word loop and also ends the text.
        const std::string input = std::string(before, 'a') + std::string(insert) +
                                  std::string(after, 'z') + std::string(insert);
        int32_t icu_length = 0;
        UErrorCode status = U_ZERO_ERROR;
        u_strFromUTF8WithSub(icu, 64, &icu_length, input.data(), static_cast<int32_t>(input.size()),
                             0xFFFD, nullptr, &status);
        ASSERT_TRUE(U_SUCCESS(status));
        ASSERT_EQ(std::u16string_view(icu, icu_length), Utf8ToWide(input)) << Hex(input);
      }
    }
  }
}

// Every sequence of units at the edges of the UTF-16 classes converts exactly
// as ICU converts it with U+FFFD substitution.
TEST(WideToUtf8, AgreesWithIcuOnEveryShortSequence) {
  // The ASCII, two-byte and three-byte limits, both ends of each surrogate range, and U+FFFD,
  // which is valid input and must not count as a substitution; 41370 sequences in all.
  const char16_t kUnits[] = {0x0000, 0x0041, 0x007F, 0x0080, 0x07FF, 0x0800, 0xD7FF,
                             0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFF};
  std::string ours;
  char icu[32];
  ForEachShortSequence(kUnits, [&](const std::u16string& input) {
    const bool valid = WideToUtf8(input.data(), input.size(), &ours);
    UErrorCode status = U_ZERO_ERROR;
    int32_t icu_length = 0;
    int32_t substitutions = 0;
    u_strToUTF8WithSub(icu, 32, &icu_length, input.data(), static_cast<int32_t>(input.size()),
                       0xFFFD, &substitutions, &status);
    const std::string_view expected(icu, U_SUCCESS(status) ? icu_length : 0);
    if (U_SUCCESS(status) && ours == expected && valid == (substitutions == 0))
      return true;
    ADD_FAILURE() << Hex(input) << "gave " << Hex(ours) << "expected " << Hex(expected);
    return false;
  });
}

TEST(Utf8ToWide, EveryCodePointRoundTrips) {
  std::u16string wide;
  std::string utf8;
  // All 1,112,064 valid code points are built into one string of each form.
  for (int32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (!IsValidCodepoint(cp))
      continue;
    if (cp <= 0xFFFF) {
      wide.push_back(static_cast<char16_t>(cp));
    } else {
      // The pair comes straight from the definition, apart from the code under test: U+10000 gives
      // D800 DC00.
      wide.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      wide.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
    WriteUnicodeCharacter(cp, &utf8);
  }
  std::string utf8_out;
  EXPECT_TRUE(WideToUtf8(wide.data(), wide.size(), &utf8_out));
  // EXPECT_TRUE on the comparison keeps a failure from printing strings of several megabytes.
  EXPECT_TRUE(utf8_out == utf8);
  std::u16string wide_out;
  EXPECT_TRUE(Utf8ToWide(utf8.data(), utf8.size(), &wide_out));
  EXPECT_TRUE(wide_out == wide);
}

TEST(Utf8ToWide, NullTextWithLengthStops) {
  std::u16string wide;
  std::string utf8;
  // The CHECK on a null pointer with a non-zero length fires before anything is read.
  EXPECT_DEATH(Utf8ToWide(nullptr, 1, &wide), "");
  EXPECT_DEATH(WideToUtf8(nullptr, 1, &utf8), "");
  // A null pointer with length 0 is empty text.
  EXPECT_TRUE(Utf8ToWide(nullptr, 0, &wide));
  EXPECT_TRUE(WideToUtf8(nullptr, 0, &utf8));
  EXPECT_TRUE(wide.empty());
  EXPECT_TRUE(utf8.empty());
}

TEST(ReadUnicodeCharacter, Utf8LeavesIndexOnLastConsumedByte) {
  struct Case {
    std::string_view text;
    size_t start;
    int32_t code_point;
    size_t end;
  };
  using namespace std::literals;
  // end is the last byte consumed: E2 82 41 stops on 82 and F0 9F 98 41 on 98, while a lone C3 at
  // the end of text and ED before A0 stop on the lead.
  const Case kCases[] = {
      {"A"sv, 0, 'A', 0},
      {"x\xC3\xA9y"sv, 1, 0xE9, 2},
      {"\xE6\x97\xA5"sv, 0, 0x65E5, 2},
      {"\xF0\x9F\x98\x80"sv, 0, 0x1F600, 3},
      {"\x80"sv, 0, -1, 0},
      {"\xC3\x28"sv, 0, -1, 0},
      {"\xC3"sv, 0, -1, 0},
      {"\xE2\x82"sv, 0, -1, 1},
      {"\xE2\x82\x41"sv, 0, -1, 1},
      {"\xED\xA0\x80"sv, 0, -1, 0},
      {"\xF0\x9F\x98\x41"sv, 0, -1, 2},
      {"\xF4\x90\x80\x80"sv, 0, -1, 0},
      {"\xF5\x80\x80\x80"sv, 0, -1, 0},
  };
  for (const Case& c : kCases) {
    size_t index = c.start;
    // Any starting value is overwritten, with -1 on failure.
    int32_t code_point = 12345;
    EXPECT_EQ(c.code_point != -1,
              ReadUnicodeCharacter(c.text.data(), c.text.size(), &index, &code_point))
        << Hex(c.text);
    EXPECT_EQ(c.code_point, code_point) << Hex(c.text);
    EXPECT_EQ(c.end, index) << Hex(c.text);
  }
}

TEST(ReadUnicodeCharacter, Utf16PairsSurrogatesAndLeavesLoneOnesUntouched) {
  struct Case {
    std::u16string_view text;
    size_t start;
    bool ok;
    int32_t code_point;  // 7 when nothing may be written
    size_t end;
  };
  using namespace std::literals;
  // Starting on the trail unit of a valid pair reads a lone trail surrogate, which fails like any
  // other.
  const Case kCases[] = {
      {u"A"sv, 0, true, 'A', 0},
      {u"x\uFFFF"sv, 1, true, 0xFFFF, 1},
      {u"\xD83D\xDE00"sv, 0, true, 0x1F600, 1},
      {u"\xDBFF\xDFFF"sv, 0, true, 0x10FFFF, 1},
      {u"\xD800"sv, 0, false, 7, 0},
      {u"\xD800\x41"sv, 0, false, 7, 0},
      {u"\xDC00\xD800"sv, 0, false, 7, 0},
      {u"\xD83D\xDE00"sv, 1, false, 7, 1},
  };
  for (const Case& c : kCases) {
    size_t index = c.start;
    int32_t code_point = 7;
    EXPECT_EQ(c.ok, ReadUnicodeCharacter(c.text.data(), c.text.size(), &index, &code_point))
        << Hex(c.text);
    EXPECT_EQ(c.code_point, code_point) << Hex(c.text);
    EXPECT_EQ(c.end, index) << Hex(c.text);
  }
}

TEST(ReadUnicodeCharacter, IndexOutsideTheTextStops) {
  size_t index = 3;
  int32_t code_point;
  // Index 3 equals the length passed, so the CHECK that the index lies inside the text fires even
  // though the literal's NUL sits there.
  EXPECT_DEATH(ReadUnicodeCharacter("abc", 3, &index, &code_point), "");
  EXPECT_DEATH(ReadUnicodeCharacter(u"abc", 3, &index, &code_point), "");
}

TEST(WriteUnicodeCharacter, AppendsShortestForm) {
  struct Case {
    int32_t code_point;
    std::string_view bytes;
  };
  using namespace std::literals;
  // Pairs at each length boundary, 7F and 80, 7FF and 800, FFFF and 10000, plus the top code
  // point.
  const Case kCases[] = {
      {0, "\0"sv},
      {0x7F, "\x7F"sv},
      {0x80, "\xC2\x80"sv},
      {0x7FF, "\xDF\xBF"sv},
      {0x800, "\xE0\xA0\x80"sv},
      {0xFFFD, "\xEF\xBF\xBD"sv},
      {0xFFFF, "\xEF\xBF\xBF"sv},
      {0x10000, "\xF0\x90\x80\x80"sv},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"sv},
  };
  for (const Case& c : kCases) {
    // The "p" prefix must survive, showing bytes are appended.
    std::string out = "p";
    EXPECT_EQ(c.bytes.size(), WriteUnicodeCharacter(c.code_point, &out)) << c.code_point;
    EXPECT_EQ("p" + std::string(c.bytes), out) << c.code_point;
  }
}

TEST(IsValidCodepoint, ExcludesSurrogatesAndValuesOutsideUnicode) {
  struct Case {
    int32_t code_point;
    bool valid;
  };
  // INT32_MIN checks that large negative values are rejected rather than wrapped into range.
  const Case kCases[] = {{-1, false},      {0, true},         {0xD7FF, true},
                         {0xD800, false},  {0xDFFF, false},   {0xE000, true},
                         {0x10FFFF, true}, {0x110000, false}, {INT32_MIN, false}};
  for (const Case& c : kCases)
    EXPECT_EQ(c.valid, IsValidCodepoint(c.code_point)) << c.code_point;
}

// The scan reads bytes up to an 8-byte boundary, then 128-byte blocks, then
// words, then bytes: a non-ASCII unit must be found at every offset of every
// alignment and length.
TEST(IsAscii, FindsNonAsciiAtEveryPositionAndAlignment) {
  alignas(8) char bytes[320];
  alignas(8) char16_t units[320];
  // Offsets 0 to 7 make the head loop run every possible count, and lengths up to 300 cover two
  // full 128-byte blocks of bytes and four of 16-bit units.
  for (size_t align = 0; align < 8; ++align) {
    for (size_t length = 0; length + align <= 300; ++length) {
      std::fill(std::begin(bytes), std::end(bytes), 'a');
      std::fill(std::begin(units), std::end(units), u'a');
      // Non-ASCII just outside the text must not be seen.
      bytes[align + length] = '\x80';
      units[align + length] = 0x80;
      if (align > 0) {
        bytes[align - 1] = '\xFF';
        units[align - 1] = 0xFFFF;
      }
      ASSERT_TRUE(IsAscii(std::string_view(bytes + align, length))) << align << "/" << length;
      ASSERT_TRUE(IsAscii(std::u16string_view(units + align, length))) << align << "/" << length;
      // Each position is made non-ASCII once and then restored, so only that unit differs between
      // checks.
      for (size_t pos = 0; pos < length; ++pos) {
        bytes[align + pos] = '\x80';
        ASSERT_FALSE(IsAscii(std::string_view(bytes + align, length)))
            << align << "/" << length << "@" << pos;
        bytes[align + pos] = 'a';
        // A unit with only high-byte bits set is not ASCII either.
        for (char16_t bad : {char16_t{0x80}, char16_t{0x100}, char16_t{0x8000}}) {
          units[align + pos] = bad;
          ASSERT_FALSE(IsAscii(std::u16string_view(units + align, length)))
              << align << "/" << length << "@" << pos << " " << Hex(std::u16string(1, bad));
        }
        units[align + pos] = u'a';
      }
    }
  }
}

TEST(AsciiToWide, WidensAndNarrowsUnitByUnit) {
  using namespace std::literals;
  EXPECT_EQ(u"a\0~"sv, AsciiToWide("a\0~"sv));
  EXPECT_EQ("a\0~"sv, WideToAscii(u"a\0~"sv));
  EXPECT_EQ(u"", AsciiToWide(""));
  EXPECT_EQ("", WideToAscii(u""));
  // Unchecked input: bytes widen as unsigned values, units keep their low byte.
  EXPECT_EQ(u"\u00E9", AsciiToWide("\xE9"));
  EXPECT_EQ("\x41\xE9", WideToAscii(u"\u0141\u00E9"));
}

TEST(WideStreamOutput, WritesUtf8) {
  using namespace std::literals;
  std::ostringstream out;
  const char16_t* null_text = nullptr;
  // The null char16_t pointer selects base's overload, found by ordinary lookup here, and writes
  // nothing between the brackets.
  out << "[" << null_text << "]";
  // A literal pointer, a string whose lone surrogate becomes EF BF BD, and a view whose embedded
  // NUL is written.
  out << u"caf\u00E9" << u"\xD800"s << u"a\0b"sv;
  EXPECT_EQ(
      "[]caf\xC3\xA9\xEF\xBF\xBD"
      "a\0b"s,
      out.str());
}

}  // namespace
}  // namespace base

namespace elsewhere {

// Outside base, argument-dependent lookup for std::u16string looks only in std, so the
// using-declaration makes the wide overload visible; << 1 still reaches std::ostream's member
// operator.
TEST(WideStreamOutput, ReachableFromOtherNamespacesThroughUsing) {
  using base::operator<<;
  std::ostringstream out;
  out << std::u16string(u"\u65E5") << 1;
  EXPECT_EQ(
      "\xE6\x97\xA5"
      "1",
      out.str());
}

}  // namespace elsewhere
