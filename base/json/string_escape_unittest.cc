/*
 * Checks EscapeJsonString three ways: against fixed input and output pairs, over every byte from
 * space to DEL in one long text, and with each kind of special byte moved through every offset of
 * a filler text. The ill-formed cases show that each maximal ill-formed subpart becomes exactly
 * one replacement character and makes the call return false.
 */
#include "base/json/string_escape.h"

#include <string>
#include <string_view>

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(EscapeJsonStringTest, EscapesAndCopies) {
  struct Case {
    std::string_view input;
    // The escaped body alone; the loop adds the two quotes itself when it checks the quoted run.
    std::string_view expected;  // without the quotes
    bool valid;
  };
  const Case kCases[] = {
      {"", "", true},
      {"plain text", "plain text", true},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r", true},
      {"say \"hi\"", "say \\\"hi\\\"", true},
      {"C:\\dir", "C:\\\\dir", true},
      {"</script>", "\\u003C/script>", true},
      {"a/b>c", "a/b>c", true},
      {std::string_view("\0", 1), "\\u0000", true},
      {"\x01\x0B\x1F", "\\u0001\\u000B\\u001F", true},
      {"\x7F", "\x7F", true},
      {"\xE2\x80\xA8\xE2\x80\xA9", "\\u2028\\u2029", true},
      {"\xE2\x80\xA7\xE2\x80\xAA", "\xE2\x80\xA7\xE2\x80\xAA", true},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80", true},
      {"<\xE2\x80\xA8\x01", "\\u003C\\u2028\\u0001", true},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b",
       false},
      // Each maximal ill-formed subpart is one replacement character.
      {"\xE2\x80", "\xEF\xBF\xBD", false},
      {"\xE2\x80x", "\xEF\xBF\xBDx", false},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", false},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},
      {"\x80<", "\xEF\xBF\xBD\\u003C", false},
  };
  // Each case runs twice. One run uses put_in_quotes. The other runs bare into a string that
  // already holds "kept|", and that text must survive in front of the output, which shows the
  // output is appended rather than replacing the contents.
  for (const Case& c : kCases) {
    std::string quoted;
    EXPECT_EQ(c.valid, EscapeJsonString(c.input, true, &quoted)) << c.input;
    EXPECT_EQ("\"" + std::string(c.expected) + "\"", quoted) << c.input;

    std::string bare = "kept|";
    EXPECT_EQ(c.valid, EscapeJsonString(c.input, false, &bare)) << c.input;
    EXPECT_EQ("kept|" + std::string(c.expected), bare) << c.input;
  }
}

TEST(EscapeJsonStringTest, PrintableAsciiIsCopiedWhole) {
  // Every byte from space to DEL, some of them next to the escaped ones'
  // values, in one text long enough for the word-at-a-time scan.
  std::string input;
  std::string expected;
  // 0x20 through 0x7F is 96 bytes, which is twelve 8-byte words. So the word-at-a-time scan meets
  // the bytes just above and below '"', '\\' and '<' in the same words as those bytes.
  for (int c = 0x20; c <= 0x7F; ++c) {
    input.push_back(static_cast<char>(c));
    // Quote and backslash gain a backslash in front, '<' becomes its six-character escape, and
    // every other byte, DEL included, passes through unchanged.
    if (c == '"' || c == '\\')
      expected += '\\';
    if (c == '<')
      expected += "\\u003C";
    else
      expected.push_back(static_cast<char>(c));
  }
  std::string out;
  EXPECT_TRUE(EscapeJsonString(input, false, &out));
  EXPECT_EQ(expected, out);
}

TEST(EscapeJsonStringTest, SpecialByteAtEveryPosition) {
  struct Special {
    std::string_view raw;
    std::string_view escaped;
    bool valid;
  };
  const Special kSpecials[] = {
      {"\"", "\\\"", true},
      {"\\", "\\\\", true},
      {"<", "\\u003C", true},
      {"\x1F", "\\u001F", true},
      {"\n", "\\n", true},
      {"\xC3\xA9", "\xC3\xA9", true},
      {"\xFF", "\xEF\xBF\xBD", false},
  };
  // The 36 filler bytes are four 8-byte words and a 4-byte tail. Positions 0 through 36 therefore
  // put the special bytes at every offset within a word, in the tail, and at the very end of the
  // text.
  const std::string filler = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (const Special& special : kSpecials) {
    for (size_t position = 0; position <= filler.size(); ++position) {
      std::string input = filler;
      input.insert(position, special.raw);
      std::string expected = filler;
      expected.insert(position, special.escaped);
      std::string out;
      EXPECT_EQ(special.valid, EscapeJsonString(input, false, &out))
          << special.raw << " at " << position;
      EXPECT_EQ(expected, out) << special.raw << " at " << position;
    }
  }
}

}  // namespace
}  // namespace base
