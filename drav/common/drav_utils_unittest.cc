/*
 * Tests the shared empty values and the string helpers with case tables, printing each failure
 * with its input. The tables mark the edges: empty text and separator, a trailing separator, NUL
 * and high bytes, and a hash that wraps.
 */
#include "drav/common/drav_utils.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace drav {
namespace {

using Pieces = std::vector<std::string>;

TEST(SharedEmptyValues, AreEmptyAndTheSameObjectEachTime) {
  EXPECT_TRUE(EmptyString().empty());
  EXPECT_TRUE(EmptySequence().empty());
  EXPECT_TRUE(EmptyMap().empty());
  EXPECT_TRUE(EmptyList().empty());
  // Equal addresses show that each getter hands out one object, not a fresh one per call.
  EXPECT_EQ(&EmptyString(), &EmptyString());
  EXPECT_EQ(&EmptySequence(), &EmptySequence());
  EXPECT_EQ(&EmptyMap(), &EmptyMap());
  EXPECT_EQ(&EmptyList(), &EmptyList());
}

TEST(SplitString, KeepsInnerEmptyPiecesAndATrailingOneOnlyWhenAsked) {
  const struct {
    const char* text;
    const char* separator;
    bool keep_trailing_empty;
    Pieces pieces;
  } kCases[] = {
      {"a_b", "_", false, {"a", "b"}},
      {"_a", "_", false, {"", "a"}},
      {"a_", "_", false, {"a"}},
      {"a_", "_", true, {"a", ""}},
      {"", "_", false, {}},
      {"", "_", true, {""}},
      {"_", "_", false, {""}},
      {"_", "_", true, {"", ""}},
      {"a__b_", "_", false, {"a", "", "b"}},
      {"abc", "_", false, {"abc"}},
      {"HTTP/1.1 200\r\nA: b\r\n\r\n", "\r\n", false, {"HTTP/1.1 200", "A: b", ""}},
      {"A: b: c", ": ", false, {"A", "b", "c"}},
      {"k1=v1|v2;k2=v3", ";", false, {"k1=v1|v2", "k2=v3"}},
      // An empty separator finds nothing.
      {"abc", "", false, {"abc"}},
      {"", "", false, {}},
  };
  for (const auto& c : kCases) {
    // Traced: "a__b_" at "_" yields "a", then "" between the underscores, then "b". Begin then
    // equals the size, so no trailing piece is added without keep_trailing_empty.
    EXPECT_EQ(c.pieces, SplitString(c.text, c.separator, c.keep_trailing_empty))
        << "'" << c.text << "' at '" << c.separator << "' keep " << c.keep_trailing_empty;
  }
}

TEST(TrimWhitespace, DropsControlWhitespaceAndNulAtBothEnds) {
  const struct {
    std::string text;
    std::string trimmed;
  } kCases[] = {
      {"   ", ""},
      {"", ""},
      {"\tx\r", "x"},
      {std::string("\0\t\n\v\f\r a b \0", 12), "a b"},
      {"a \t b", "a \t b"},
      // Other bytes are kept, also non-breaking and high ones.
      {"\xa0x\x85", "\xa0x\x85"},
      {"\x01x", "\x01x"},
  };
  // NUL, tab, LF, VT, FF, CR and blank are dropped at the ends only. The bytes 0xa0, 0x85 and 0x01
  // are outside that set and stay.
  for (const auto& c : kCases)
    EXPECT_EQ(c.trimmed, TrimWhitespace(c.text)) << c.text;
}

TEST(ToLowerInPlace, LowersAsciiLettersOnly) {
  // The two high bytes are not ASCII letters, and the expected text has tolower leave them
  // unchanged.
  std::string text = "HTTP://A.b/Z?Q=1\xc3\x84";
  ToLowerInPlace(text);
  EXPECT_EQ("http://a.b/z?q=1\xc3\x84", text);
}

TEST(EndsWithIgnoreCase, ComparesTheTailCaseBlind) {
  const struct {
    const char* text;
    const char* suffix;
    bool ends;
  } kCases[] = {
      {"A.ZIP", ".zip", true},  {"zip", ".zip", false},       {"a.zip", ".ZIP", true},
      {".zip", ".zip", true},   {"a.zip?x", ".zip", false},   {"abc", "", true},
      {"", "", true},           {"", "a", false},             {"a.zap", ".zip", false},
      {"u?dataver=pb", "?DATAVER=PB", true},
  };
  // An empty suffix ends every text, the empty one too. A suffix followed by more bytes, as in
  // "a.zip?x", does not.
  for (const auto& c : kCases)
    EXPECT_EQ(c.ends, EndsWithIgnoreCase(c.text, c.suffix)) << c.text << " / " << c.suffix;
}

TEST(HashString131, MultipliesBy131AndAddsSignedBytes) {
  const struct {
    std::string text;
    uint64_t hash;
  } kCases[] = {
      {"", 0},
      {"a", 97},
      {"ab", 97 * 131 + 98},
      {"\xff", static_cast<uint64_t>(-1)},
      {"a\xff", 97 * 131 - 1},
      {"\x80", static_cast<uint64_t>(-128)},
      {std::string(1, '\0') + "a", 97},
  };
  // Worked: "ab" is 97 * 131 + 98 = 12805. "\xff" adds -1, giving 2^64 - 1. A leading NUL leaves
  // the hash at 0, so "\0a" hashes as "a".
  for (const auto& c : kCases)
    EXPECT_EQ(c.hash, HashString131(c.text)) << c.text;
  // Wraps modulo 2^64 (value worked out with arbitrary-precision integers).
  EXPECT_EQ(6535155165414232912u, HashString131(std::string(20, 'z')));
}

}  // namespace
}  // namespace drav
