/*
 * Tests LookupAccountSidW for uid 0, gid 0 and three well-known SIDs, using the two-call pattern:
 * a first call with no buffers reports the needed sizes, and a second call with exactly those
 * sizes fills them. It also checks the failure codes for SIDs with no account and for a named
 * remote system. The group case expects gid 0 to be named "root".
 */
#include "winsys/security/account.h"

#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "winsys/security/sid.h"

namespace winsys {
namespace {

TEST(LookupAccountSidTest, NamesUsersGroupsAndWellKnownSids) {
  // Stops the test early on a machine with no passwd entry for uid 0.
  const passwd* root = getpwuid(0);
  ASSERT_NE(nullptr, root);
  struct Case {
    std::u16string sid;
    std::u16string name;
    std::u16string domain;
    SID_NAME_USE use;
  };
  // Expected sizes follow from the strings: "root" in "Unix User" gives 5 and 10, and "Everyone"
  // with no domain gives 9 and 1.
  const Case kCases[] = {
      {u"S-1-22-1-0", u"root", u"Unix User", SidTypeUser},
      {u"S-1-22-2-0", u"root", u"Unix Group", SidTypeGroup},
      {u"S-1-5-18", u"SYSTEM", u"NT AUTHORITY", SidTypeWellKnownGroup},
      {u"S-1-5-32-544", u"Administrators", u"BUILTIN", SidTypeAlias},
      {u"S-1-1-0", u"Everyone", u"", SidTypeWellKnownGroup},
  };
  for (const Case& c : kCases) {
    const std::vector<uint8_t> sid = internal::SidBytes(c.sid);
    // First with no room: both sizes come back with the NUL.
    DWORD name_size = 0;
    DWORD domain_size = 0;
    // No table entry yields SidTypeDomain, so the final comparison shows that the second call
    // wrote `use`.
    SID_NAME_USE use = SidTypeDomain;
    EXPECT_FALSE(
        LookupAccountSidW(nullptr, sid.data(), nullptr, &name_size, nullptr, &domain_size, &use));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    ASSERT_EQ(c.name.size() + 1, name_size);
    ASSERT_EQ(c.domain.size() + 1, domain_size);
    // Buffers filled with '?' and sized exactly to the reported needs show that the terminating
    // NUL is written into the last slot.
    std::u16string name(name_size, u'?');
    std::u16string domain(domain_size, u'?');
    ASSERT_TRUE(LookupAccountSidW(nullptr, sid.data(), name.data(), &name_size, domain.data(),
                                  &domain_size, &use));
    // After success, `name_size` is the length without the NUL, so it both cuts the name and
    // indexes its terminator.
    EXPECT_EQ(c.name, name.substr(0, name_size));
    EXPECT_EQ(u'\0', name[name_size]);
    EXPECT_EQ(c.domain, domain.substr(0, domain_size));
    EXPECT_EQ(c.use, use);
  }
}

TEST(LookupAccountSidTest, UnknownSidsAreNotMapped) {
  // The second SID holds a uid that fits in 32 bits, so it reaches the passwd lookup rather than
  // failing to parse; the test expects no user with that id.
  for (const char16_t* text : {u"S-1-5-21-1-2-3-1001", u"S-1-22-1-4294967294"}) {
    const std::vector<uint8_t> sid = internal::SidBytes(text);
    char16_t name[64];
    char16_t domain[64];
    DWORD name_size = 64;
    DWORD domain_size = 64;
    EXPECT_FALSE(
        LookupAccountSidW(nullptr, sid.data(), name, &name_size, domain, &domain_size, nullptr));
    EXPECT_EQ(ERROR_NONE_MAPPED, GetLastError());
  }
  DWORD size = 64;
  const std::vector<uint8_t> system = internal::SidBytes(u"S-1-5-18");
  char16_t buffer[64];
  // The remote name is rejected before anything else is read, so one size variable and one buffer
  // can serve for both outputs.
  EXPECT_FALSE(LookupAccountSidW(u"remote", system.data(), buffer, &size, buffer, &size, nullptr));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

}  // namespace
}  // namespace winsys
