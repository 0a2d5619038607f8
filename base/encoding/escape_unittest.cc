#include "base/encoding/escape.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/strings/utf_string_conversion_utils.h"
#include "gtest/gtest.h"

namespace base {
namespace {

bool IsAsciiAlphanumeric(int byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
         (byte >= '0' && byte <= '9');
}

std::string PercentForm(int byte) {
  char text[4];
  std::snprintf(text, sizeof(text), "%%%02X", byte);
  return text;
}

TEST(Escape, EachByteIsKeptOrEscapedAsItsSetSays) {
  for (int byte = 0; byte < 256; ++byte) {
    const std::string input(1, static_cast<char>(byte));

    std::string query = PercentForm(byte);
    if (byte == ' ')
      query = "+";
    else if (IsAsciiAlphanumeric(byte) || (byte != 0 && std::strchr("!'()*-._~", byte)))
      query = input;
    EXPECT_EQ(query, EscapeQueryParameter(input)) << "byte " << byte;

    std::string url_encoded = PercentForm(byte);
    if (IsAsciiAlphanumeric(byte) || (byte != 0 && std::strchr("!()*,-./:_~", byte)))
      url_encoded = input;
    EXPECT_EQ(url_encoded, EscapeUrlEncodedData(input)) << "byte " << byte;
  }
}

TEST(Escape, EscapesWholeTexts) {
  EXPECT_EQ("a+b%26c%3Dd%2F%C3%A9", EscapeQueryParameter("a b&c=d/\xC3\xA9"));
  EXPECT_EQ("a%20b/c:d%27e", EscapeUrlEncodedData("a b/c:d'e"));
  EXPECT_EQ("%00%25%2B", EscapeQueryParameter(std::string_view("\0%+", 3)));
  EXPECT_EQ("", EscapeQueryParameter(""));
}

TEST(UnescapeUrlComponent, DecodesAllButControlAndSpoofingCharacters) {
  struct Case {
    std::string_view input;
    std::string_view output;
  };
  const Case kCases[] = {
      {"%41%2f%20%25", "A/ %"},
      {"%2B+", "++"},
      {"%7F", "\x7F"},
      // Controls keep their escape exactly as written.
      {"%00", "%00"},
      {"%0A", "%0A"},
      {"%1f", "%1f"},
      // UTF-8 characters, in either digit case.
      {"%C3%A9", "\xC3\xA9"},
      {"%c3%a9x", "\xC3\xA9x"},
      {"%F0%9F%94%91", "\xF0\x9F\x94\x91"},  // U+1F511, not a lock
      {"%F3%A1%80%80", "\xF3\xA1\x80\x80"},  // U+E1000, past the tag block
      // Spoofing characters stay escaped.
      {"%E2%80%8B", "%E2%80%8B"},
      {"%e2%80%8b", "%e2%80%8b"},
      {"%F0%9F%94%92", "%F0%9F%94%92"},
      {"%C2%A0", "%C2%A0"},
      {"%EF%BB%BF", "%EF%BB%BF"},
      {"%F3%A0%80%81", "%F3%A0%80%81"},
      {"%C3%A9%E2%80%8Bx", "\xC3\xA9%E2%80%8Bx"},
      // Escapes that start no character give their raw byte.
      {"%80", "\x80"},
      {"%C3", "\xC3"},
      {"%C3%28", "\xC3("},
      {"%C0%AF", "\xC0\xAF"},         // overlong
      {"%ED%A0%80", "\xED\xA0\x80"},  // encoded surrogate
      {"%E2%80", "\xE2\x80"},         // truncated
      {"%E2%80%8", "\xE2\x80%8"},     // truncated by a cut escape
      {"\xC3%A9", "\xC3\xA9"},        // only escaped bytes are gathered
      {"%C3%A9%A9", "\xC3\xA9\xA9"},  // gathered but not consumed
      {"%C2%A0%80", "%C2%A0\x80"},    // likewise, after a kept escape
      {"%F0%9F%98%80%80", "\xF0\x9F\x98\x80\x80"},
      // Incomplete escapes are copied.
      {"%4", "%4"},
      {"%zz", "%zz"},
      {"%", "%"},
      {"a%", "a%"},
      {"%%41", "%A"},
      {"%G1%1G", "%G1%1G"},
      {"", ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.output, UnescapeUrlComponent(c.input)) << c.input;
  }
}

TEST(UnescapeUrlComponent, SpoofingRangesEndExactly) {
  struct Range {
    int32_t first;
    int32_t last;
  };
  const Range kRanges[] = {
      {0x0085, 0x0085},   {0x00A0, 0x00A0},   {0x00AD, 0x00AD},   {0x034F, 0x034F},
      {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
      {0x08E2, 0x08E2},   {0x115F, 0x1160},   {0x1680, 0x1680},   {0x17B4, 0x17B5},
      {0x180B, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x206F},
      {0x2800, 0x2800},   {0x3000, 0x3000},   {0x3164, 0x3164},   {0xFE00, 0xFE0F},
      {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x13438}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
      {0x1F50F, 0x1F510}, {0x1F512, 0x1F513}, {0xE0000, 0xE0FFF},
  };
  for (const Range& range : kRanges) {
    const int32_t probes[] = {range.first - 1, range.first, range.last, range.last + 1};
    for (int32_t code_point : probes) {
      const bool inside = code_point >= range.first && code_point <= range.last;
      std::string utf8;
      WriteUnicodeCharacter(code_point, &utf8);
      const std::string escaped = EscapeUrlEncodedData(utf8);
      EXPECT_EQ(inside ? escaped : utf8, UnescapeUrlComponent(escaped))
          << std::hex << "U+" << code_point;
    }
  }
}

TEST(UnescapeUrlComponent, UndoesEscapingOfPrintableText) {
  std::string text;
  for (int byte = 0x20; byte <= 0x7F; ++byte)
    text += static_cast<char>(byte);
  text += "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";  // é, a CJK character, an emoji
  EXPECT_EQ(text, UnescapeUrlComponent(EscapeUrlEncodedData(text)));
}

}  // namespace
}  // namespace base
