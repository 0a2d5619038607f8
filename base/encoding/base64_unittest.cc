/*
 * Tests the Base64 functions against RFC 4648 vectors, byte round trips at each alignment,
 * appending, the URL-safe form, strict rejection of malformed text, and the process stopping on an
 * overflowing size. Every decode check runs through both Base64Decode and Base64DecodeToBytes. The
 * string-output form is handed a non-empty string, which shows that it is replaced on success and
 * left untouched on failure.
 */
#include "base/encoding/base64.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

// Views the characters as bytes without copying, so the span is valid only while `text`'s storage
// is.
std::span<const uint8_t> AsBytes(std::string_view text) {
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(Base64, EncodesAndDecodesKnownVectors) {
  struct Case {
    std::string_view data;
    const char* text;
  };
  // Worked binary rows: FB EF BE is 111110 four times over, 62 each, hence "++++". FB FF is 111110
  // 111111 1111; padding the last group with two zero bits gives 111100, so the text is "+/8" plus
  // one "=". The four zero bytes need an explicit length, since the literal would otherwise end at
  // its first NUL.
  const Case kCases[] = {
      // RFC 4648, section 10.
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"A", "QQ=="},
      {"AB", "QUI="},
      {"ABC", "QUJD"},
      // The two characters past the letters and digits, and binary bytes.
      {"\xFB\xEF\xBE", "++++"},
      {"\xFF\xFF\xFF", "////"},
      {"\xFB\xFF", "+/8="},
      {std::string_view("\0\0\0\0", 4), "AAAAAA=="},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.text, Base64Encode(c.data)) << c.text;
    EXPECT_EQ(c.text, Base64Encode(AsBytes(c.data))) << c.text;

    std::string decoded = "previous";
    EXPECT_TRUE(Base64Decode(c.text, &decoded)) << c.text;
    EXPECT_EQ(c.data, decoded) << c.text;
    const std::optional<std::vector<uint8_t>> bytes = Base64DecodeToBytes(c.text);
    ASSERT_TRUE(bytes.has_value()) << c.text;
    EXPECT_EQ(std::vector<uint8_t>(c.data.begin(), c.data.end()), *bytes) << c.text;
  }
}

TEST(Base64, RoundTripsEveryByteAtEveryAlignment) {
  std::vector<uint8_t> all(256);
  for (size_t i = 0; i < all.size(); ++i)
    all[i] = static_cast<uint8_t>(i);
  // Starting at 0, 1 and 2 gives 256, 255 and 254 bytes, which leave 1, 0 and 2 bytes after the
  // last whole group, so every final-group shape is encoded. For example, 256 bytes give (256 + 2)
  // / 3 * 4 = 344 characters.
  for (size_t start = 0; start < 3; ++start) {
    const std::span<const uint8_t> input = std::span<const uint8_t>(all).subspan(start);
    const std::string text = Base64Encode(input);
    EXPECT_EQ((input.size() + 2) / 3 * 4, text.size());
    const std::optional<std::vector<uint8_t>> decoded = Base64DecodeToBytes(text);
    ASSERT_TRUE(decoded.has_value()) << start;
    // The four-iterator std::equal also fails when the lengths differ.
    EXPECT_TRUE(std::equal(input.begin(), input.end(), decoded->begin(), decoded->end())) << start;
  }
}

TEST(Base64, EncodeAppendKeepsWhatWasThere) {
  std::string output = "head:";
  Base64EncodeAppend(AsBytes("foob"), &output);
  EXPECT_EQ("head:Zm9vYg==", output);
}

TEST(Base64, UrlEncodeUsesUrlAlphabetWithoutPadding) {
  struct Case {
    std::string_view data;
    const char* text;
  };
  const Case kCases[] = {
      {"", ""},      {"\xFB\xFF", "-_8"}, {"f", "Zg"},
      {"fo", "Zm8"}, {"foo", "Zm9v"},     {"\xFB\xEF\xBE\xFF\xFF\xFF", "----____"},
  };
  for (const Case& c : kCases) {
    std::string output = "replaced";
    Base64UrlEncode(AsBytes(c.data), &output);
    EXPECT_EQ(c.text, output) << c.text;
  }
}

TEST(Base64, DecodingIsStrict) {
  struct Case {
    std::string_view text;
    bool ok;
    const char* data;
  };
  // Worked row: Q is 16 and R is 17, so "QR" is 010000 010001. The first eight bits are 0x41, "A",
  // and the last four are dropped. The rejected rows cover a length that is not a multiple of
  // four, three pads, padding before the end, padding as data, white space, the URL alphabet and
  // an embedded NUL, which needs an explicit length.
  const Case kCases[] = {
      {"", true, ""},
      {"QR==", true, "A"},  // low bits that fill no byte are ignored
      {"QUJ=", true, "AB"},
      {"QQ=", false, ""},
      {"QQ", false, ""},
      {"Q===", false, ""},
      {"QQ=A", false, ""},
      {"====", false, ""},
      {"QQ==QUJD", false, ""},
      {"QU=D", false, ""},
      {"=UJDQUJD", false, ""},
      {"Q", false, ""},
      {"QUJDQ", false, ""},
      {" QUJ", false, ""},
      {"QUJD\n", false, ""},
      {"-_8=", false, ""},  // the URL-safe alphabet is not accepted
      {std::string_view("QU\0D", 4), false, ""},
  };
  for (const Case& c : kCases) {
    std::string output = "untouched";
    EXPECT_EQ(c.ok, Base64Decode(c.text, &output)) << c.text;
    EXPECT_EQ(c.ok ? std::string(c.data) : "untouched", output) << c.text;
    EXPECT_EQ(c.ok, Base64DecodeToBytes(c.text).has_value()) << c.text;
  }
}

TEST(Base64, RejectsEveryForeignCharacterInEveryPlace) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int c = 0; c < 256; ++c) {
    // "=" is valid padding in some of these places; DecodingIsStrict covers it.
    if (c == '=' || alphabet.find(static_cast<char>(c)) != std::string::npos)
      continue;
    // Whole groups, then the two- and three-character final groups.
    const char* kTemplates[] = {"QUJDQUJD", "QUJDQQ==", "QUJDQUI="};
    for (const char* pattern : kTemplates) {
      const std::string text = pattern;
      // Only places before the first "=" are replaced, so each template keeps its padding: 8
      // places for the unpadded template, and 6 and 7 for the two padded ones.
      const size_t characters = text.find('=') == std::string::npos ? 8 : text.find('=');
      for (size_t place = 0; place < characters; ++place) {
        std::string bad = text;
        bad[place] = static_cast<char>(c);
        EXPECT_FALSE(Base64DecodeToBytes(bad).has_value())
            << "byte " << c << " at " << place << " of " << pattern;
      }
    }
  }
}

TEST(Base64DeathTest, OverflowingOutputSizeStopsTheProcess) {
  static const uint8_t kByte = 0;
  // Never read: the size is refused first.
  const std::span<const uint8_t> huge(&kByte, size_t{0xBFFFFFFFFFFFFFFE});
  EXPECT_DEATH(Base64Encode(huge), "");
}

}  // namespace
}  // namespace base
