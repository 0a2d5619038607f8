/*
 * Checks the SID conversions against hand-built binary forms. Texts and SDDL aliases must parse
 * into the expected bytes and print back in canonical text. Ill-formed texts must fail with
 * ERROR_INVALID_SID and leave the output null. Validity and equality must follow the revision and
 * sub-authority count. Each parsed buffer is released with LocalFree.
 */
#include "winsys/security/sid.h"

#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/security_test_support.h"
#include "winsys/base/local_memory.h"

namespace winsys {
namespace {

using test::SidText;

// Copies exactly GetLengthSid bytes, so comparing with the expected vector also checks the
// sub-authority count that decides the length.
std::vector<uint8_t> Bytes(const void* sid) {
  const auto* bytes = static_cast<const uint8_t*>(sid);
  return std::vector<uint8_t>(bytes, bytes + GetLengthSid(sid));
}

TEST(SidTest, TextsConvertToTheBinaryFormAndBack) {
  struct Case {
    std::u16string_view text;
    std::vector<uint8_t> bytes;
    // The canonical text printed back: aliases come back as numeric text. For "BA" the bytes hold
    // count 2, authority 5, then 32 and 544 (0x220, stored little-endian as 0x20, 2). For
    // "S-1-4294967296-7" the authority 2^32 is stored big-endian as 0, 1, 0, 0, 0, 0.
    std::u16string_view round_trip;
  } cases[] = {
      {u"S-1-5-18", {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}, u"S-1-5-18"},
      {u"WD", {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}, u"S-1-1-0"},
      {u"BA", {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0}, u"S-1-5-32-544"},
      {u"S-1-22-1-4294967295",
       {1, 2, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
       u"S-1-22-1-4294967295"},
      {u"S-1-0", {1, 0, 0, 0, 0, 0, 0, 0}, u"S-1-0"},
      // Authorities beyond 32 bits are written in hexadecimal.
      {u"S-1-4294967296-7", {1, 1, 0, 1, 0, 0, 0, 0, 7, 0, 0, 0}, u"S-1-0x000100000000-7"},
      {u"S-1-0x123456789ABC-0x10",
       {1, 1, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 16, 0, 0, 0},
       u"S-1-0x123456789ABC-16"},
  };
  for (const Case& c : cases) {
    PSID sid = nullptr;
    // The failure message narrows each UTF-16 unit to char, which is enough for these ASCII texts.
    ASSERT_TRUE(ConvertStringSidToSidW(c.text, &sid)) << std::string(c.text.begin(), c.text.end());
    EXPECT_TRUE(IsValidSid(sid));
    EXPECT_EQ(c.bytes, Bytes(sid));
    EXPECT_EQ(c.round_trip, SidText(sid));
    LocalFree(sid);
  }
}

TEST(SidTest, IllFormedTextsGiveNoSid) {
  const std::u16string_view texts[] = {
      u"",
      u"S",
      u"S-",
      u"S-1",
      u"1-5-18",
      u"X-1-5-18",
      u"S-2-5-18",
      u"S-1-5-",
      u"S-1--5",
      u"S-1-5-18-",
      u"S-1-+5",
      u"S-1- 5",
      u"S-1-5-0x",
      u"S-1-5-4294967296",
      u"S-1-281474976710656",
      u"wd",
      u"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16",
  };
  for (std::u16string_view text : texts) {
    PSID sid = nullptr;
    // Clearing the last error first shows that the failing call itself set ERROR_INVALID_SID.
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(ConvertStringSidToSidW(text, &sid)) << std::string(text.begin(), text.end());
    EXPECT_EQ(ERROR_INVALID_SID, GetLastError());
    EXPECT_EQ(nullptr, sid);
  }
  // Fifteen sub-authorities are the most a SID holds.
  PSID sid = nullptr;
  // 8 header bytes plus 15 sub-authorities of 4 bytes give SECURITY_MAX_SID_SIZE, 68. The
  // sixteen-entry text in the list above fails.
  ASSERT_TRUE(ConvertStringSidToSidW(u"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15", &sid));
  EXPECT_EQ(SECURITY_MAX_SID_SIZE, GetLengthSid(sid));
  LocalFree(sid);
}

TEST(SidTest, ValidityAndEquality) {
  uint8_t bad_revision[] = {2, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  uint8_t too_many[] = {1, 16, 0, 0, 0, 0, 0, 5};
  EXPECT_FALSE(IsValidSid(nullptr));
  EXPECT_FALSE(IsValidSid(bad_revision));
  // The buffer holds only the 8-byte header, so it must be rejected from its count of 16 alone.
  EXPECT_FALSE(IsValidSid(too_many));
  char16_t* text = nullptr;
  EXPECT_FALSE(ConvertSidToStringSidW(bad_revision, &text));
  EXPECT_EQ(ERROR_INVALID_SID, GetLastError());

  PSID system = nullptr, alias = nullptr, other = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(u"S-1-5-18", &system));
  ASSERT_TRUE(ConvertStringSidToSidW(u"SY", &alias));
  ASSERT_TRUE(ConvertStringSidToSidW(u"S-1-5-18-0", &other));
  // The alias and the numeric text yield the same bytes. An extra sub-authority, even zero, makes
  // the SIDs differ, and an invalid SID equals nothing.
  EXPECT_TRUE(EqualSid(system, alias));
  EXPECT_FALSE(EqualSid(system, other));
  EXPECT_FALSE(EqualSid(system, bad_revision));
  LocalFree(system);
  LocalFree(alias);
  LocalFree(other);
}

}  // namespace
}  // namespace winsys
