/*
 * Tests AccessControlList through its raw bytes and decoded entries. It covers the bare header of
 * a new list and FromAcl with null, valid and invalid input. It also checks how each
 * SecurityAccessMode lands after SetEntries, and that an empty or failed merge leaves the list as
 * it was.
 */
#include "base/win/access_control_list.h"

#include <cstring>
#include <vector>

#include "gtest/gtest.h"
#include "testing/security_test_support.h"

namespace base::win {
namespace {

// Reads exactly AclSize bytes, so it needs a non-null list.
std::vector<uint8_t> Bytes(const AccessControlList& acl) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(acl.get());
  return std::vector<uint8_t>(bytes, bytes + acl.get()->AclSize);
}

using Ace = winsys::test::Entry;

// Each Ace is {type, flags, mask, SID}. In the expectations, type 0 is an allowing entry and type
// 1 a denying one.
std::vector<Ace> Entries(const AccessControlList& acl) {
  return winsys::test::EntriesOf(acl.get());
}

TEST(AccessControlListTest, NewListIsTheBareHeader) {
  const AccessControlList acl;
  EXPECT_FALSE(acl.is_null());
  EXPECT_EQ((std::vector<uint8_t>{2, 0, 8, 0, 0, 0, 0, 0}), Bytes(acl));
}

TEST(AccessControlListTest, FromAclCopiesValidListsOnly) {
  std::optional<AccessControlList> null_acl = AccessControlList::FromAcl(nullptr);
  ASSERT_TRUE(null_acl);
  EXPECT_TRUE(null_acl->is_null());
  EXPECT_EQ(nullptr, null_acl->get());

  AccessControlList original;
  ASSERT_TRUE(original.SetEntries(
      {ExplicitAccessEntry(*Sid::FromSddlString(u"WD"), SecurityAccessMode::kDeny, 0x20, 0)}));
  // The copy must be a separate buffer holding identical bytes.
  std::optional<AccessControlList> copy = AccessControlList::FromAcl(original.get());
  ASSERT_TRUE(copy);
  EXPECT_NE(original.get(), copy->get());
  EXPECT_EQ(Bytes(original), Bytes(*copy));

  // A header with revision 7 fails IsValidAcl, so FromAcl gives nothing and sets the last error to
  // 1336.
  uint8_t invalid[8] = {7, 0, 8, 0, 0, 0, 0, 0};
  // Cleared first, so the check below sees only the error FromAcl set.
  winsys::SetLastError(0);
  EXPECT_FALSE(AccessControlList::FromAcl(reinterpret_cast<winsys::ACL*>(invalid)));
  EXPECT_EQ(1336u, winsys::GetLastError());
}

TEST(AccessControlListTest, ModesMapToThePlatformsModes) {
  const Sid everyone = *Sid::FromSddlString(u"WD");
  const Sid user = *Sid::FromSddlString(u"S-1-22-1-5");
  struct Case {
    const char* name;
    std::vector<ExplicitAccessEntry> start;
    ExplicitAccessEntry entry;
    std::vector<Ace> expected;
  } cases[] = {
      {"grant",
       {},
       ExplicitAccessEntry(user, SecurityAccessMode::kGrant, 0x1, 0x3),
       {{0, 0x3, 0x1, u"S-1-22-1-5"}}},
      {"set replaces the deny",
       {ExplicitAccessEntry(user, SecurityAccessMode::kDeny, 0x2, 0)},
       ExplicitAccessEntry(user, SecurityAccessMode::kSet, 0x4, 0),
       {{0, 0, 0x4, u"S-1-22-1-5"}}},
      {"deny goes first",
       {ExplicitAccessEntry(user, SecurityAccessMode::kGrant, 0x1, 0)},
       ExplicitAccessEntry(everyone, SecurityAccessMode::kDeny, 0x20, 0),
       {{1, 0, 0x20, u"S-1-1-0"}, {0, 0, 0x1, u"S-1-22-1-5"}}},
      {"revoke",
       {ExplicitAccessEntry(user, SecurityAccessMode::kGrant, 0x1, 0),
        ExplicitAccessEntry(everyone, SecurityAccessMode::kGrant, 0x1, 0)},
       ExplicitAccessEntry(user, SecurityAccessMode::kRevoke, 0, 0),
       {{0, 0, 0x1, u"S-1-1-0"}}},
      {"any other mode denies",
       {},
       ExplicitAccessEntry(user, static_cast<SecurityAccessMode>(7), 0x8, 0),
       {{1, 0, 0x8, u"S-1-22-1-5"}}},
  };
  // Each case merges its start entries, then its one entry, so the result shows both the mode
  // mapping and the platform's ordering. The Everyone denial lands ahead of the existing grant,
  // set replaces the user's earlier denial, and revoke removes only that user's grant.
  for (const Case& c : cases) {
    AccessControlList acl;
    ASSERT_TRUE(acl.SetEntries(c.start)) << c.name;
    ASSERT_TRUE(acl.SetEntries({c.entry})) << c.name;
    EXPECT_EQ(c.expected, Entries(acl)) << c.name;
  }
}

TEST(AccessControlListTest, SetEntriesOnANullListAndOnFailure) {
  const Sid everyone = *Sid::FromSddlString(u"WD");
  // FromAcl(nullptr) always yields a value, a null list, so it is dereferenced without a check.
  AccessControlList acl = *AccessControlList::FromAcl(nullptr);
  EXPECT_TRUE(acl.SetEntries({}));
  EXPECT_TRUE(acl.is_null());  // Nothing to merge: still null.
  ASSERT_TRUE(acl.SetEntries({ExplicitAccessEntry(everyone, SecurityAccessMode::kDeny, 0x20, 0)}));
  ASSERT_FALSE(acl.is_null());
  EXPECT_EQ((std::vector<Ace>{{1, 0, 0x20, u"S-1-1-0"}}), Entries(acl));

  // Bad inheritance flags: the list stays as it was.
  const std::vector<uint8_t> before = Bytes(acl);
  // The platform rejects the 0x10 inheritance flag. The test expects its error 87 and the earlier
  // bytes, because acl_ is replaced only on success.
  EXPECT_FALSE(
      acl.SetEntries({ExplicitAccessEntry(everyone, SecurityAccessMode::kGrant, 0x1, 0x10)}));
  EXPECT_EQ(87u, winsys::GetLastError());
  EXPECT_EQ(before, Bytes(acl));

  // Clone copies through get(), so it gets the same bytes in a new buffer.
  AccessControlList clone = acl.Clone();
  EXPECT_EQ(before, Bytes(clone));
  EXPECT_NE(acl.get(), clone.get());
}

}  // namespace
}  // namespace base::win
