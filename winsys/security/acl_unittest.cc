/*
 * Tests the ACL routines against the platform's binary layout and merge rules: header and entry
 * validation, SetEntriesInAclW merging in canonical order, lists built with InitializeAcl,
 * AddAccessAllowedAce and AddAce, and how a parent's entries pass to a child by kind. MakeAcl
 * turns test entries into list bytes through internal::EncodeAcl. Merge drives SetEntriesInAclW
 * and decodes its output with EntriesOf, so cases compare as entry vectors rather than bytes. Byte
 * vectors are reinterpreted as ACL pointers, so every buffer must hold at least the size its
 * header claims.
 */
#include "winsys/security/acl.h"

#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/security_test_support.h"
#include "winsys/base/local_memory.h"

namespace winsys {
namespace {

using test::EntriesOf;
using test::Entry;
using test::Sid;
using test::SidText;

// A list made from entries, through the binary encoder.
std::vector<uint8_t> MakeAcl(const std::vector<Entry>& entries) {
  // Each entry's SID text goes through Sid, so aliases such as "WD" become binary SIDs before
  // encoding.
  std::vector<internal::AceEntry> decoded;
  for (const Entry& e : entries)
    decoded.push_back({e.type, e.flags, e.mask, Sid(e.sid)});
  return internal::EncodeAcl(decoded);
}

// One requested change for Merge; each field fills the EXPLICIT_ACCESS_W member of the same role.
struct Access {
  ACCESS_MODE mode;
  DWORD mask;
  DWORD inheritance;
  std::u16string sid;
};

// Runs SetEntriesInAclW and returns the error and the entries made.
DWORD Merge(const std::vector<uint8_t>* old_acl,
            const std::vector<Access>& accesses,
            std::vector<Entry>* result) {
  // The SID bytes live in their own vector because BuildTrusteeWithSidW only stores a pointer to
  // them, and they must outlive the SetEntriesInAclW call.
  std::vector<std::vector<uint8_t>> sids;
  for (const Access& a : accesses)
    sids.push_back(Sid(a.sid));
  std::vector<EXPLICIT_ACCESS_W> entries(accesses.size());
  for (size_t i = 0; i < accesses.size(); ++i) {
    entries[i].grfAccessPermissions = accesses[i].mask;
    entries[i].grfAccessMode = accesses[i].mode;
    entries[i].grfInheritance = accesses[i].inheritance;
    BuildTrusteeWithSidW(&entries[i].Trustee, sids[i].data());
  }
  // Preset to a non-null value so the failure branch can prove SetEntriesInAclW reset it to null;
  // a preset null would pass that check unconditionally.
  PACL acl = reinterpret_cast<PACL>(0x1);
  const DWORD error =
      SetEntriesInAclW(static_cast<ULONG>(entries.size()), entries.data(),
                       old_acl ? reinterpret_cast<const ACL*>(old_acl->data()) : nullptr, &acl);
  // On success the caller owns the returned list, so it is decoded first and then released with
  // LocalFree.
  if (error == ERROR_SUCCESS) {
    EXPECT_TRUE(IsValidAcl(acl));
    *result = EntriesOf(acl);
    LocalFree(acl);
  } else {
    EXPECT_EQ(nullptr, acl);
  }
  return error;
}

// Short names for the entry tables below.
constexpr BYTE kAllow = ACCESS_ALLOWED_ACE_TYPE;
constexpr BYTE kDeny = ACCESS_DENIED_ACE_TYPE;
constexpr BYTE kInherited = INHERITED_ACE;
// The flag pair that SUB_CONTAINERS_AND_OBJECTS_INHERIT turns into, as the second merge case
// shows.
constexpr BYTE kOiCi = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

TEST(AclTest, DenyIntoNothingHasThePlatformLayout) {
  std::vector<uint8_t> everyone = Sid(u"WD");
  EXPLICIT_ACCESS_W access = {};
  access.grfAccessPermissions = 0x20;
  access.grfAccessMode = DENY_ACCESS;
  access.grfInheritance = NO_INHERITANCE;
  BuildTrusteeWithSidW(&access.Trustee, everyone.data());
  // The trustee must be in SID form for SetEntriesInAclW to read the SID bytes directly.
  EXPECT_EQ(TRUSTEE_IS_SID, access.Trustee.TrusteeForm);
  PACL acl = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, SetEntriesInAclW(1, &access, nullptr, &acl));
  // 28 bytes is the 8-byte header plus one 20-byte entry: 4 bytes of entry header, 4 of mask and
  // 12 of a SID with one subauthority.
  const std::vector<uint8_t> expected = {
      2, 0, 28, 0, 1,    0, 0, 0,             // Revision 2, size 28, one entry.
      1, 0, 20, 0, 0x20, 0, 0, 0,             // Deny, no flags, size 20, FILE_EXECUTE.
      1, 1, 0,  0, 0,    0, 0, 1, 0, 0, 0, 0  // S-1-1-0.
  };
  const auto* bytes = reinterpret_cast<const uint8_t*>(acl);
  // Only AclSize bytes are compared, so the test does not depend on how much the allocation really
  // holds.
  EXPECT_EQ(expected, std::vector<uint8_t>(bytes, bytes + acl->AclSize));
  LocalFree(acl);
}

TEST(AclTest, ValidityFollowsTheHeaderAndEntries) {
  // In this one-entry list the header takes bytes 0 to 7 and the entry starts at 8: type, flags,
  // size at 10 to 11, mask at 12, then the SID at 16.
  const std::vector<uint8_t> good = MakeAcl({{kAllow, 0, 1, u"WD"}});
  // The last case is an entry of a type the validator does not know, 8 bytes long with no SID, and
  // it still passes.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool valid;
  } cases[] = {
      {"empty", {2, 0, 8, 0, 0, 0, 0, 0}, true},
      {"revision 4", {4, 0, 8, 0, 0, 0, 0, 0}, true},
      {"revision 1", {1, 0, 8, 0, 0, 0, 0, 0}, false},
      {"revision 5", {5, 0, 8, 0, 0, 0, 0, 0}, false},
      {"size below header", {2, 0, 4, 0, 0, 0, 0, 0}, false},
      {"size not aligned", {2, 0, 10, 0, 0, 0, 0, 0, 0, 0}, false},
      {"one entry", good, true},
      {"count beyond the entries",
       [&] {
         auto b = good;
         // Byte 4 is the entry count; 2 claims a second entry that the 28-byte size has no room
         // for.
         b[4] = 2;
         return b;
       }(),
       false},
      {"entry beyond the size",
       [&] {
         auto b = good;
         // Bytes 10 to 11 hold the entry size; 24 makes the entry end at 8 + 24 = 32, past the
         // list size of 28.
         b[10] = 24;
         return b;
       }(),
       false},
      {"entry with a bad SID",
       [&] {
         auto b = good;
         // Byte 16 is the SID's revision byte; setting it to 2 makes the SID fail validation.
         b[16] = 2;
         return b;
       }(),
       false},
      {"entry too short for its SID",
       [&] {
         auto b = good;
         // Byte 17 is the SID's subauthority count; 5 needs 8 + 5 × 4 = 28 bytes of SID, but the
         // entry leaves only 12.
         b[17] = 5;
         return b;
       }(),
       false},
      {"unknown entry type kept", {2, 0, 16, 0, 1, 0, 0, 0, 0x11, 0, 8, 0, 0, 0, 0, 0}, true},
  };
  for (const Case& c : cases) {
    // A copy, so that it can be padded without changing the case table.
    std::vector<uint8_t> bytes = c.bytes;
    bytes.resize(std::max<size_t>(bytes.size(), 64), 0);  // Room beyond the claimed size.
    EXPECT_EQ(c.valid, IsValidAcl(reinterpret_cast<const ACL*>(bytes.data())) != 0) << c.name;
  }
  // A null list is reported as invalid rather than read.
  EXPECT_FALSE(IsValidAcl(nullptr));
}

// Every case merges into the same base, which holds an explicit deny, explicit allows and
// inherited entries in canonical order.
TEST(AclTest, EntriesMergeInCanonicalOrder) {
  // Explicit deny, explicit allows, then inherited entries of a parent.
  const std::vector<uint8_t> base = MakeAcl({
      {kDeny, 0, 0x2, u"S-1-22-1-7"},
      {kAllow, 0, 0x1, u"S-1-22-1-7"},
      {kAllow, 0, 0x1, u"WD"},
      {kAllow, kInherited, 0x1F01FF, u"S-1-22-1-7"},
      {kDeny, kInherited, 0x20, u"WD"},
  });
  struct Case {
    const char* name;
    std::vector<Access> accesses;
    std::vector<Entry> expected;
  } cases[] = {
      {"grant merges into the allow entry of the same SID",
       {{GRANT_ACCESS, 0x4, 0, u"S-1-22-1-7"}},
       {{kDeny, 0, 0x2, u"S-1-22-1-7"},
        {kAllow, 0, 0x5, u"S-1-22-1-7"},
        {kAllow, 0, 0x1, u"WD"},
        {kAllow, kInherited, 0x1F01FF, u"S-1-22-1-7"},
        {kDeny, kInherited, 0x20, u"WD"}}},
      {"grant with other inheritance adds an entry before the old allows",
       {{GRANT_ACCESS, 0x4, SUB_CONTAINERS_AND_OBJECTS_INHERIT, u"WD"}},
       {{kDeny, 0, 0x2, u"S-1-22-1-7"},
        {kAllow, kOiCi, 0x4, u"WD"},
        {kAllow, 0, 0x1, u"S-1-22-1-7"},
        {kAllow, 0, 0x1, u"WD"},
        {kAllow, kInherited, 0x1F01FF, u"S-1-22-1-7"},
        {kDeny, kInherited, 0x20, u"WD"}}},
      {"deny goes before every allow",
       {{DENY_ACCESS, 0x20, 0, u"WD"}},
       {{kDeny, 0, 0x20, u"WD"},
        {kDeny, 0, 0x2, u"S-1-22-1-7"},
        {kAllow, 0, 0x1, u"S-1-22-1-7"},
        {kAllow, 0, 0x1, u"WD"},
        {kAllow, kInherited, 0x1F01FF, u"S-1-22-1-7"},
        {kDeny, kInherited, 0x20, u"WD"}}},
      {"deny merges into the deny entry of the same SID",
       {{DENY_ACCESS, 0x40, 0, u"S-1-22-1-7"}},
       {{kDeny, 0, 0x42, u"S-1-22-1-7"},
        {kAllow, 0, 0x1, u"S-1-22-1-7"},
        {kAllow, 0, 0x1, u"WD"},
        {kAllow, kInherited, 0x1F01FF, u"S-1-22-1-7"},
        {kDeny, kInherited, 0x20, u"WD"}}},
      {"set replaces every explicit entry of the SID",
       {{SET_ACCESS, 0x8, 0, u"S-1-22-1-7"}},
       {{kAllow, 0, 0x8, u"S-1-22-1-7"},
        {kAllow, 0, 0x1, u"WD"},
        {kAllow, kInherited, 0x1F01FF, u"S-1-22-1-7"},
        {kDeny, kInherited, 0x20, u"WD"}}},
      {"revoke removes the explicit allows only",
       {{REVOKE_ACCESS, 0, 0, u"S-1-22-1-7"}},
       {{kDeny, 0, 0x2, u"S-1-22-1-7"},
        {kAllow, 0, 0x1, u"WD"},
        {kAllow, kInherited, 0x1F01FF, u"S-1-22-1-7"},
        {kDeny, kInherited, 0x20, u"WD"}}},
      {"entries apply in order",
       {{GRANT_ACCESS, 0x1, 0, u"BA"},
        {DENY_ACCESS, 0x2, 0, u"BA"},
        {GRANT_ACCESS, 0x4, 0, u"BA"},
        {DENY_ACCESS, 0x8, 0, u"BU"}},
       {{kDeny, 0, 0x2, u"S-1-5-32-544"},
        {kDeny, 0, 0x8, u"S-1-5-32-545"},
        {kDeny, 0, 0x2, u"S-1-22-1-7"},
        {kAllow, 0, 0x5, u"S-1-5-32-544"},
        {kAllow, 0, 0x1, u"S-1-22-1-7"},
        {kAllow, 0, 0x1, u"WD"},
        {kAllow, kInherited, 0x1F01FF, u"S-1-22-1-7"},
        {kDeny, kInherited, 0x20, u"WD"}}},
  };
  // In the last case, the grant of 0x1 and the grant of 0x4 for BA fold into one allow of 0x5. The
  // new denies go ahead of the old explicit deny and the new allow goes ahead of the old allows,
  // while inherited entries stay last.
  for (const Case& c : cases) {
    std::vector<Entry> result;
    // Merge takes the base by const pointer, so every case starts from the same unmodified list.
    ASSERT_EQ(ERROR_SUCCESS, Merge(&base, c.accesses, &result)) << c.name;
    // Round-tripping through Sid and SidText turns aliases into the S-1-… text that EntriesOf
    // returns, e.g. "WD" becomes "S-1-1-0".
    std::vector<Entry> expected = c.expected;
    for (Entry& e : expected)
      e.sid = SidText(Sid(e.sid).data());  // Aliases in their text form.
    EXPECT_EQ(expected, result) << c.name;
  }
}

TEST(AclTest, BadInputFailsWithoutAList) {
  const std::vector<uint8_t> good = MakeAcl({{kAllow, 0, 1, u"WD"}});
  std::vector<uint8_t> broken = good;
  // Byte 0 is the list revision; 9 is not a supported revision, so the old list is rejected as a
  // whole.
  broken[0] = 9;
  std::vector<Entry> result;
  EXPECT_EQ(ERROR_INVALID_ACL, Merge(&broken, {{GRANT_ACCESS, 1, 0, u"WD"}}, &result));
  // 9 is outside the ACCESS_MODE values.
  EXPECT_EQ(ERROR_INVALID_PARAMETER,
            Merge(&good, {{static_cast<ACCESS_MODE>(9), 1, 0, u"WD"}}, &result));
  // INHERITED_ACE cannot be requested as inheritance for an explicit change.
  EXPECT_EQ(ERROR_INVALID_PARAMETER,
            Merge(&good, {{GRANT_ACCESS, 1, INHERITED_ACE, u"WD"}}, &result));

  EXPLICIT_ACCESS_W access = {};
  access.grfAccessMode = GRANT_ACCESS;
  // A SID whose revision byte fails validation; the 12-byte array keeps its one declared
  // subauthority inside the buffer.
  uint8_t bad_sid[12] = {7, 1};
  BuildTrusteeWithSidW(&access.Trustee, bad_sid);
  PACL acl = nullptr;
  EXPECT_EQ(ERROR_INVALID_SID, SetEntriesInAclW(1, &access, nullptr, &acl));
  EXPECT_EQ(nullptr, acl);
  // The trustee still points at SID bytes, but the name form is refused before any list is
  // produced.
  access.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  EXPECT_EQ(ERROR_INVALID_PARAMETER, SetEntriesInAclW(1, &access, nullptr, &acl));

  // No entries: a copy of the old list (or an empty one).
  ASSERT_EQ(ERROR_SUCCESS, Merge(&good, {}, &result));
  // With no changes, the old list comes back unchanged, shown in text form.
  EXPECT_EQ((std::vector<Entry>{{kAllow, 0, 1, u"S-1-1-0"}}), result);
  // A null old list with no changes still succeeds, giving an empty list.
  ASSERT_EQ(ERROR_SUCCESS, Merge(nullptr, {}, &result));
  EXPECT_TRUE(result.empty());
}

TEST(AclTest, ListsBuiltEntryByEntryHaveThePlatformLayout) {
  const std::vector<uint8_t> system = Sid(u"SY");
  // The 4 extra bytes are filled with 0xEE to catch any write past the 28 bytes handed to
  // InitializeAcl.
  std::vector<uint8_t> bytes(28 + 4, 0xEE);
  auto* acl = reinterpret_cast<ACL*>(bytes.data());
  // 28 is exactly a header plus one 20-byte entry for a one-subauthority SID, so a second add
  // cannot fit.
  ASSERT_TRUE(InitializeAcl(acl, 28, ACL_REVISION));
  EXPECT_TRUE(IsValidAcl(acl));
  EXPECT_EQ(0, acl->AceCount);
  ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, 0x10000000, system.data()));
  const std::vector<uint8_t> expected = {
      2, 0, 28, 0, 1, 0, 0, 0,                    // Revision 2, size 28, one entry.
      0, 0, 20, 0, 0, 0, 0, 0x10,                 // Allow, no flags, size 20, GENERIC_ALL.
      1, 1, 0,  0, 0, 0, 0, 5,  18, 0, 0, 0,      // S-1-5-18.
      0xEE, 0xEE, 0xEE, 0xEE,                     // Beyond the list: untouched.
  };
  EXPECT_EQ(expected, bytes);
  // Full now.
  EXPECT_FALSE(AddAccessAllowedAce(acl, ACL_REVISION, 1, system.data()));
  // A refused add sets the last error to ERROR_ALLOTTED_SPACE_EXCEEDED.
  EXPECT_EQ(ERROR_ALLOTTED_SPACE_EXCEEDED, GetLastError());
  // The failed add leaves every byte, including the entry count, as it was.
  EXPECT_EQ(expected, bytes);
}

TEST(AclTest, EntriesGoWhereTheIndexSays) {
  const std::vector<uint8_t> source =
      MakeAcl({{kDeny, 0, 0x20, u"WD"}, {kAllow, kOiCi, 0x1, u"SY"}});
  const auto* from = reinterpret_cast<const ACL*>(source.data());
  void* deny = nullptr;
  void* allow = nullptr;
  // These pointers point into source, which must stay alive for every AddAce below.
  ASSERT_TRUE(GetAce(from, 0, &deny));
  ASSERT_TRUE(GetAce(from, 1, &allow));
  const Entry kDenyWorld = {kDeny, 0, 0x20, u"S-1-1-0"};
  const Entry kAllowSystem = {kAllow, kOiCi, 0x1, u"S-1-5-18"};
  const Entry kAllowAdmins = {kAllow, 0, 0x2, u"S-1-5-32-544"};
  struct Case {
    const char* name;
    DWORD index;
    std::vector<Entry> expected;
  };
  // MAXDWORD appends; an index past the current count, such as 5 with one entry, appends too.
  const Case kCases[] = {
      {"at the start", 0, {kDenyWorld, kAllowAdmins}},
      {"at the end", MAXDWORD, {kAllowAdmins, kDenyWorld}},
      {"past the end", 5, {kAllowAdmins, kDenyWorld}},
  };
  const std::vector<uint8_t> admins = Sid(u"BA");
  for (const Case& c : kCases) {
    // A fresh list for each case, holding one admin allow at index 0 before the insert.
    std::vector<uint8_t> bytes(128);
    auto* acl = reinterpret_cast<ACL*>(bytes.data());
    ASSERT_TRUE(InitializeAcl(acl, 128, ACL_REVISION));
    ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, 0x2, admins.data()));
    // The length comes from the entry's own header, so exactly one entry is copied.
    ASSERT_TRUE(AddAce(acl, ACL_REVISION, c.index, deny,
                       static_cast<const ACE_HEADER*>(deny)->AceSize))
        << c.name;
    EXPECT_TRUE(IsValidAcl(acl)) << c.name;
    EXPECT_EQ(c.expected, EntriesOf(acl)) << c.name;
  }

  // Several whole entries at once, before the second.
  std::vector<uint8_t> bytes(128);
  auto* acl = reinterpret_cast<ACL*>(bytes.data());
  ASSERT_TRUE(InitializeAcl(acl, 128, ACL_REVISION));
  ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, 0x2, admins.data()));
  ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, 0x2, admins.data()));
  // source.size() - sizeof(ACL) covers both of source's entries, starting at deny; they land at
  // index 1, between the two admin allows.
  ASSERT_TRUE(AddAce(acl, ACL_REVISION, 1, deny, source.size() - sizeof(ACL)));
  EXPECT_EQ((std::vector<Entry>{kAllowAdmins, kDenyWorld, kAllowSystem, kAllowAdmins}),
            EntriesOf(acl));
  // Entries of a higher revision raise the list's.
  ASSERT_TRUE(AddAce(acl, ACL_REVISION_DS, MAXDWORD, allow,
                     static_cast<const ACE_HEADER*>(allow)->AceSize));
  // The count of 5 is the two admin allows, the two entries copied from source and the appended
  // allow.
  EXPECT_EQ(ACL_REVISION_DS, acl->AclRevision);
  EXPECT_EQ(5, acl->AceCount);
}

TEST(AclTest, BuildingRefusesWhatCannotBeAList) {
  // 0x10004 bytes give room even for the 0x10000-length case, so a failure comes from the checks,
  // not the buffer.
  std::vector<uint8_t> bytes(0x10004);
  auto* acl = reinterpret_cast<ACL*>(bytes.data());
  struct Case {
    DWORD length;
    DWORD revision;
    DWORD error;
  };
  // A length of 4 is below the header size, 30 is not a multiple of 4, 0x10000 does not fit the
  // 16-bit size field, and revision 3 is not accepted.
  const Case kCases[] = {
      {4, ACL_REVISION, ERROR_INSUFFICIENT_BUFFER},
      {30, ACL_REVISION, ERROR_INVALID_PARAMETER},
      {0x10000, ACL_REVISION, ERROR_INVALID_PARAMETER},
      {64, 3, ERROR_REVISION_MISMATCH},
  };
  for (const Case& c : kCases) {
    EXPECT_FALSE(InitializeAcl(acl, c.length, c.revision)) << c.length << " " << c.revision;
    EXPECT_EQ(c.error, GetLastError()) << c.length << " " << c.revision;
  }
  // 0xFFFC is the largest multiple of 4 that fits in 16 bits.
  ASSERT_TRUE(InitializeAcl(acl, 0xFFFC, ACL_REVISION_DS));

  uint8_t bad_sid[12] = {7, 1};
  EXPECT_FALSE(AddAccessAllowedAce(acl, ACL_REVISION, 1, bad_sid));
  EXPECT_EQ(ERROR_INVALID_SID, GetLastError());
  const std::vector<uint8_t> world = Sid(u"WD");
  // Revision 9 is refused even with a valid SID.
  EXPECT_FALSE(AddAccessAllowedAce(acl, 9, 1, world.data()));
  EXPECT_EQ(ERROR_REVISION_MISMATCH, GetLastError());

  // Bytes that are not whole entries.
  const std::vector<uint8_t> entry = {0, 0, 20, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  // Lengths shorter than the 20 bytes the entry's header claims are not whole entries, so each one
  // is refused.
  for (DWORD length : {DWORD{0}, DWORD{12}, DWORD{16}}) {
    EXPECT_FALSE(AddAce(acl, ACL_REVISION, MAXDWORD, entry.data(), length)) << length;
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError()) << length;
  }
  // The failed adds left the count at zero.
  EXPECT_EQ(0, acl->AceCount);
  ASSERT_TRUE(AddAce(acl, ACL_REVISION, MAXDWORD, entry.data(), 20));
  // Corrupting the header revision makes AddAce reject the list itself with ERROR_INVALID_ACL.
  acl->AclRevision = 9;
  EXPECT_FALSE(AddAce(acl, ACL_REVISION, MAXDWORD, entry.data(), 20));
  EXPECT_EQ(ERROR_INVALID_ACL, GetLastError());
}

// The parent entries in order: object-only, container-only, both kinds with no-propagate, both
// kinds with inherit-only, and one that is not inheritable.
TEST(AclTest, ChildrenInheritByKind) {
  const std::vector<internal::AceEntry> parent = {
      {kDeny, OBJECT_INHERIT_ACE, 0x20, Sid(u"WD")},
      {kAllow, CONTAINER_INHERIT_ACE, 0x1, Sid(u"WD")},
      {kAllow, kOiCi | NO_PROPAGATE_INHERIT_ACE, 0x2, Sid(u"WD")},
      {kAllow, kOiCi | INHERIT_ONLY_ACE, 0x4, Sid(u"WD")},
      {kAllow, 0, 0x8, Sid(u"WD")},
  };
  // Only flags and masks are compared, since every entry here is an entry for the same SID.
  auto flags_and_masks = [](const std::vector<internal::AceEntry>& entries) {
    std::vector<std::pair<int, DWORD>> result;
    for (const auto& e : entries)
      result.push_back({e.flags, e.mask});
    return result;
  };
  // A file gets the object-inherit entry and both entries that carry both kinds, each flagged only
  // as inherited; the container-only entry and the non-inheritable one are dropped.
  EXPECT_EQ((std::vector<std::pair<int, DWORD>>{
                {kInherited, 0x20}, {kInherited, 0x2}, {kInherited, 0x4}}),
            flags_and_masks(internal::InheritedEntries(parent, /*child_is_folder=*/false)));
  // A folder keeps the object-only entry as inherit-only so that it reaches files below it.
  // Container inheritance carries on. No-propagate clears the flags. The inherit-only entry loses
  // that flag because it now applies to the folder.
  EXPECT_EQ((std::vector<std::pair<int, DWORD>>{
                {OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE | kInherited, 0x20},
                {CONTAINER_INHERIT_ACE | kInherited, 0x1},
                {kInherited, 0x2},
                {kOiCi | kInherited, 0x4}}),
            flags_and_masks(internal::InheritedEntries(parent, /*child_is_folder=*/true)));
}

}  // namespace
}  // namespace winsys
