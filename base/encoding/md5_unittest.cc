/*
 * Checks the MD5 functions against the known digests of seven fixed strings, on both the one-step
 * path and the digest-then-hex path. It also checks single bytes of the empty-input digest, and
 * that hex text is lower case for a digest built by hand.
 */
#include "base/encoding/md5.h"

#include <string_view>

#include "gtest/gtest.h"

namespace base {
namespace {

// Views the characters as bytes. A string_view built from a const char* ends before the
// terminating NUL, so the NUL is never hashed.
std::span<const uint8_t> AsBytes(std::string_view text) {
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(Md5, MatchesTheReferenceTestSuite) {
  struct Case {
    const char* data;
    const char* hex;
  };
  const Case kCases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // Each case runs both routes, Md5HexOfData and Md5DigestToHex(Md5OfSpan), so the two must agree
  // with the expected text as well as with each other.
  for (const Case& c : kCases) {
    EXPECT_EQ(c.hex, Md5HexOfData(AsBytes(c.data))) << '"' << c.data << '"';
    EXPECT_EQ(c.hex, Md5DigestToHex(Md5OfSpan(AsBytes(c.data)))) << '"' << c.data << '"';
  }
  // An empty span must give the same digest as the empty string: its first byte 0xd4 and last byte
  // 0x7e match the ends of "d41d…427e".
  const Md5Digest empty = Md5OfSpan({});
  EXPECT_EQ(0xd4, empty[0]);
  EXPECT_EQ(0x7e, empty[15]);
}

// The bytes span the whole range 0x00-0xff in both nibbles, so any upper-case letter in the output
// would fail the comparison.
TEST(Md5, DigestHexIsLowerCase) {
  Md5Digest digest;
  // `*` binds tighter than `^`. For i = 1 this gives 0x11 ^ 0xA5 = 0xB4, and for i = 15 it gives
  // 0xFF ^ 0xA5 = 0x5A, matching "b4" and "5a" in the expected text.
  for (size_t i = 0; i < digest.size(); ++i)
    digest[i] = static_cast<uint8_t>(i * 0x11 ^ 0xA5);
  EXPECT_EQ("a5b48796e1f0c3d22d3c0f1e69784b5a", Md5DigestToHex(digest));
}

}  // namespace
}  // namespace base
