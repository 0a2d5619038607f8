/*
 * Tests both escapers byte by byte and on whole texts, and tests the unescaper on plain escapes,
 * UTF-8 runs, control and spoofing characters, malformed sequences and incomplete escapes. A table
 * of named characters pairs the ends of each spoofing range with neighbours just outside it. The
 * last test escapes printable text and unescapes it back unchanged.
 */
#include "base/encoding/escape.h"

#include <string>
#include <string_view>

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(Escape, NamedBytesAreKeptOrEscaped) {
  struct Case {
    const char* name;
    char byte;
    const char* query;        // EscapeQueryParameter
    const char* url_encoded;  // EscapeUrlEncodedData
  };
  // The table reaches both ends of each range the escape sets hold by default (0x00 to 0x1F, and
  // 0x7F to 0xFF) and every ASCII punctuation mark. The rows whose two columns differ (space,
  // apostrophe, comma, slash and colon) are exactly where the two escapers part.
  const Case kCases[] = {
      {"NUL", '\x00', "%00", "%00"},
      {"tab", '\t', "%09", "%09"},
      {"line feed", '\n', "%0A", "%0A"},
      {"unit separator", '\x1F', "%1F", "%1F"},
      {"space", ' ', "+", "%20"},
      {"exclamation mark", '!', "!", "!"},
      {"double quote", '"', "%22", "%22"},
      {"number sign", '#', "%23", "%23"},
      {"dollar sign", '$', "%24", "%24"},
      {"percent sign", '%', "%25", "%25"},
      {"ampersand", '&', "%26", "%26"},
      {"apostrophe", '\'', "'", "%27"},
      {"left parenthesis", '(', "(", "("},
      {"right parenthesis", ')', ")", ")"},
      {"asterisk", '*', "*", "*"},
      {"plus sign", '+', "%2B", "%2B"},
      {"comma", ',', "%2C", ","},
      {"hyphen", '-', "-", "-"},
      {"full stop", '.', ".", "."},
      {"slash", '/', "%2F", "/"},
      {"digit zero", '0', "0", "0"},
      {"digit nine", '9', "9", "9"},
      {"colon", ':', "%3A", ":"},
      {"semicolon", ';', "%3B", "%3B"},
      {"less-than sign", '<', "%3C", "%3C"},
      {"equals sign", '=', "%3D", "%3D"},
      {"greater-than sign", '>', "%3E", "%3E"},
      {"question mark", '?', "%3F", "%3F"},
      {"at sign", '@', "%40", "%40"},
      {"capital A", 'A', "A", "A"},
      {"capital Z", 'Z', "Z", "Z"},
      {"left square bracket", '[', "%5B", "%5B"},
      {"backslash", '\\', "%5C", "%5C"},
      {"right square bracket", ']', "%5D", "%5D"},
      {"caret", '^', "%5E", "%5E"},
      {"underscore", '_', "_", "_"},
      {"grave accent", '`', "%60", "%60"},
      {"small a", 'a', "a", "a"},
      {"small z", 'z', "z", "z"},
      {"left brace", '{', "%7B", "%7B"},
      {"vertical bar", '|', "%7C", "%7C"},
      {"right brace", '}', "%7D", "%7D"},
      {"tilde", '~', "~", "~"},
      {"DEL", '\x7F', "%7F", "%7F"},
      {"byte 0x80", '\x80', "%80", "%80"},
      {"byte 0xAB", '\xAB', "%AB", "%AB"},
      {"byte 0xFF", '\xFF', "%FF", "%FF"},
  };
  for (const Case& c : kCases) {
    // An explicit length of one keeps the NUL row a one-byte input.
    const std::string_view input(&c.byte, 1);
    EXPECT_EQ(c.query, EscapeQueryParameter(input)) << c.name;
    EXPECT_EQ(c.url_encoded, EscapeUrlEncodedData(input)) << c.name;
  }
}

TEST(Escape, EscapesWholeTexts) {
  // The two-byte UTF-8 é is escaped byte by byte, and "/" is escaped in a query parameter.
  EXPECT_EQ("a+b%26c%3Dd%2F%C3%A9", EscapeQueryParameter("a b&c=d/\xC3\xA9"));
  EXPECT_EQ("a%20b/c:d%27e", EscapeUrlEncodedData("a b/c:d'e"));
  // The explicit length keeps the leading NUL, and "%" and "+" are escaped too.
  EXPECT_EQ("%00%25%2B", EscapeQueryParameter(std::string_view("\0%+", 3)));
  EXPECT_EQ("", EscapeQueryParameter(""));
}

TEST(UnescapeUrlComponent, DecodesAllButControlAndSpoofingCharacters) {
  struct Case {
    std::string_view input;
    // "%C3%A9%A9" gathers three bytes, but é uses only two, so the third escape is read alone on
    // the next pass and gives a raw 0xA9. "%C2%A0%80" does the same after keeping U+00A0 escaped.
    // In "%%41" the first "%" is copied because the next character is no hexadecimal digit; "%41"
    // then gives "A".
    std::string_view output;
  };
  // "%2B+" shows an escaped plus decoding while a bare "+" is copied, never read as a space. In
  // "%C3%28", 0x28 is no continuation byte, so only 0xC3 is gathered; it starts no character and
  // comes out raw, and "%28" then gives "(". "%C0%AF" gathers nothing, since 0xC0 cannot lead, so
  // both bytes come out raw. In "%E2%80%8" the cut escape ends gathering after two bytes, and "%8"
  // is copied.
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

TEST(UnescapeUrlComponent, ControlAndSpoofingCharactersStayEscaped) {
  struct Case {
    const char* name;
    const char* escaped;
    std::string_view character;  // Its UTF-8 bytes.
    // False rows sit just outside a range: U+0084 below U+0085, U+2010 above U+200F, U+1D17B above
    // U+1D17A, and U+1F511 between the two lock ranges. Space and DEL show that the control rule
    // stops at U+001F.
    bool stays_escaped;
  };
  const Case kCases[] = {
      {"NUL", "%00", std::string_view("", 1), true},
      {"tab", "%09", "\t", true},
      {"carriage return", "%0D", "\r", true},
      {"escape", "%1B", "\x1B", true},
      {"unit separator", "%1F", "\x1F", true},
      {"space", "%20", " ", false},
      {"DEL", "%7F", "\x7F", false},
      {"index U+0084, a C1 control not on the list", "%C2%84", "\u0084", false},
      {"next line U+0085", "%C2%85", "\u0085", true},
      {"no-break space U+00A0", "%C2%A0", "\u00A0", true},
      {"inverted exclamation mark U+00A1", "%C2%A1", "\u00A1", false},
      {"soft hyphen U+00AD", "%C2%AD", "\u00AD", true},
      {"registered sign U+00AE", "%C2%AE", "\u00AE", false},
      {"combining grapheme joiner U+034F", "%CD%8F", "\u034F", true},
      {"Arabic number sign U+0600", "%D8%80", "\u0600", true},
      {"Arabic number mark above U+0605", "%D8%85", "\u0605", true},
      {"Arabic letter mark U+061C", "%D8%9C", "\u061C", true},
      {"Arabic end of ayah U+06DD", "%DB%9D", "\u06DD", true},
      {"Syriac abbreviation mark U+070F", "%DC%8F", "\u070F", true},
      {"Arabic disputed end of ayah U+08E2", "%E0%A3%A2", "\u08E2", true},
      {"Hangul choseong filler U+115F", "%E1%85%9F", "\u115F", true},
      {"Hangul jungseong filler U+1160", "%E1%85%A0", "\u1160", true},
      {"Ogham space mark U+1680", "%E1%9A%80", "\u1680", true},
      {"Khmer vowel inherent aq U+17B4", "%E1%9E%B4", "\u17B4", true},
      {"Khmer vowel inherent aa U+17B5", "%E1%9E%B5", "\u17B5", true},
      {"Mongolian free variation selector one U+180B", "%E1%A0%8B", "\u180B", true},
      {"Mongolian vowel separator U+180E", "%E1%A0%8E", "\u180E", true},
      {"en quad U+2000", "%E2%80%80", "\u2000", true},
      {"zero width space U+200B", "%E2%80%8B", "\u200B", true},
      {"zero width joiner U+200D", "%E2%80%8D", "\u200D", true},
      {"right-to-left mark U+200F", "%E2%80%8F", "\u200F", true},
      {"hyphen U+2010", "%E2%80%90", "\u2010", false},
      {"hyphenation point U+2027", "%E2%80%A7", "\u2027", false},
      {"line separator U+2028", "%E2%80%A8", "\u2028", true},
      {"right-to-left override U+202E", "%E2%80%AE", "\u202E", true},
      {"narrow no-break space U+202F", "%E2%80%AF", "\u202F", true},
      {"per mille sign U+2030", "%E2%80%B0", "\u2030", false},
      {"medium mathematical space U+205F", "%E2%81%9F", "\u205F", true},
      {"word joiner U+2060", "%E2%81%A0", "\u2060", true},
      {"first strong isolate U+2068", "%E2%81%A8", "\u2068", true},
      {"nominal digit shapes U+206F", "%E2%81%AF", "\u206F", true},
      {"superscript zero U+2070", "%E2%81%B0", "\u2070", false},
      {"Braille pattern blank U+2800", "%E2%A0%80", "\u2800", true},
      {"Braille pattern dots-1 U+2801", "%E2%A0%81", "\u2801", false},
      {"ideographic space U+3000", "%E3%80%80", "\u3000", true},
      {"ideographic comma U+3001", "%E3%80%81", "\u3001", false},
      {"Hangul filler U+3164", "%E3%85%A4", "\u3164", true},
      {"variation selector-1 U+FE00", "%EF%B8%80", "\uFE00", true},
      {"variation selector-16 U+FE0F", "%EF%B8%8F", "\uFE0F", true},
      {"presentation form for vertical comma U+FE10", "%EF%B8%90", "\uFE10", false},
      {"zero width no-break space U+FEFF", "%EF%BB%BF", "\uFEFF", true},
      {"halfwidth Hangul filler U+FFA0", "%EF%BE%A0", "\uFFA0", true},
      {"interlinear annotation anchor U+FFF9", "%EF%BF%B9", "\uFFF9", true},
      {"interlinear annotation terminator U+FFFB", "%EF%BF%BB", "\uFFFB", true},
      {"object replacement character U+FFFC", "%EF%BF%BC", "\uFFFC", false},
      {"replacement character U+FFFD", "%EF%BF%BD", "\uFFFD", false},
      {"Kaithi number sign U+110BD", "%F0%91%82%BD", "\U000110BD", true},
      {"Kaithi number sign above U+110CD", "%F0%91%83%8D", "\U000110CD", true},
      {"Egyptian hieroglyph vertical joiner U+13430", "%F0%93%90%B0", "\U00013430", true},
      {"Egyptian hieroglyph end segment U+13438", "%F0%93%90%B8", "\U00013438", true},
      {"shorthand format letter overlap U+1BCA0", "%F0%9B%B2%A0", "\U0001BCA0", true},
      {"shorthand format up step U+1BCA3", "%F0%9B%B2%A3", "\U0001BCA3", true},
      {"musical symbol begin beam U+1D173", "%F0%9D%85%B3", "\U0001D173", true},
      {"musical symbol end phrase U+1D17A", "%F0%9D%85%BA", "\U0001D17A", true},
      {"musical symbol combining accent U+1D17B", "%F0%9D%85%BB", "\U0001D17B", false},
      {"right-pointing magnifying glass U+1F50E", "%F0%9F%94%8E", "\U0001F50E", false},
      {"lock with ink pen U+1F50F", "%F0%9F%94%8F", "\U0001F50F", true},
      {"closed lock with key U+1F510", "%F0%9F%94%90", "\U0001F510", true},
      {"key U+1F511", "%F0%9F%94%91", "\U0001F511", false},
      {"lock U+1F512", "%F0%9F%94%92", "\U0001F512", true},
      {"open lock U+1F513", "%F0%9F%94%93", "\U0001F513", true},
      {"bell U+1F514", "%F0%9F%94%94", "\U0001F514", false},
      {"language tag U+E0001", "%F3%A0%80%81", "\U000E0001", true},
      {"tag space U+E0020", "%F3%A0%80%A0", "\U000E0020", true},
      {"cancel tag U+E007F", "%F3%A0%81%BF", "\U000E007F", true},
      {"variation selector-17 U+E0100", "%F3%A0%84%80", "\U000E0100", true},
      {"variation selector-256 U+E01EF", "%F3%A0%87%AF", "\U000E01EF", true},
  };
  for (const Case& c : kCases) {
    // The table's escapes spell the named character.
    EXPECT_EQ(c.escaped, EscapeUrlEncodedData(c.character)) << c.name;
    // A kept escape comes back exactly as the input, upper-case digits included.
    EXPECT_EQ(c.stays_escaped ? c.escaped : c.character, UnescapeUrlComponent(c.escaped)) << c.name;
  }
}

TEST(UnescapeUrlComponent, UndoesEscapingOfPrintableText) {
  std::string text;
  // Starts at 0x20 because control bytes would stay escaped and not come back. The int counter
  // lets the loop end after 0x7F.
  for (int byte = 0x20; byte <= 0x7F; ++byte)
    text += static_cast<char>(byte);
  text += "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";  // é, a CJK character, an emoji
  // "+" goes out as "%2B" and a space as "%20", and both unescape to themselves, so the round trip
  // holds for them as well.
  EXPECT_EQ(text, UnescapeUrlComponent(EscapeUrlEncodedData(text)));
}

}  // namespace
}  // namespace base
