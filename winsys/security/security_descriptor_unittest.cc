/*
 * Tests the self-relative security descriptor builder and parser, the emulated absolute-descriptor
 * calls, the validity checks and the access check. Most tests fill a SecurityParts, encode it with
 * internal::BuildSecurityDescriptor, then read the bytes back through the Win32-style getters or
 * internal::ParseSecurityDescriptor. The absolute-descriptor test goes the other way: it sets
 * parts one by one and converts them with MakeSelfRelativeSD. Header offsets are checked by hand,
 * so the expected numbers follow from the part sizes noted beside each SID and list.
 */
#include "winsys/security/security_descriptor.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/security_test_support.h"
#include "winsys/files/files.h"
#include "winsys/security/token.h"

namespace winsys {
namespace {

using internal::AceEntry;
using internal::SecurityParts;
using test::Sid;

// Encodes the entries as a list in ACL form. The result serves as a DACL or a SACL alike.
std::vector<uint8_t> Acl(const std::vector<AceEntry>& entries) {
  return internal::EncodeAcl(entries);
}

// With the default flags of 0, the entry is neither inherit-only nor inherited, so it applies to
// the object itself.
AceEntry Allow(std::u16string_view sid, DWORD mask, BYTE flags = 0) {
  return {ACCESS_ALLOWED_ACE_TYPE, flags, mask, Sid(sid)};
}

AceEntry Deny(std::u16string_view sid, DWORD mask, BYTE flags = 0) {
  return {ACCESS_DENIED_ACE_TYPE, flags, mask, Sid(sid)};
}

// Expected layout: a 20-byte header, then the owner at 20 (16 bytes, ending at 36), the group at
// 36 (12 bytes, ending at 48) and the DACL at 48 (28 bytes), for 76 bytes in all. With no SACL,
// the Sacl offset stays 0.
TEST(SecurityDescriptorTest, SelfRelativeLayout) {
  SecurityParts parts;
  parts.owner = Sid(u"S-1-22-1-0");  // 16 bytes.
  parts.group = Sid(u"WD");          // 12 bytes.
  parts.dacl_present = true;
  parts.dacl = Acl({Deny(u"WD", 0x20)});  // 28 bytes.
  parts.control = SE_DACL_PROTECTED;
  const std::vector<uint8_t> bytes = internal::BuildSecurityDescriptor(parts);
  ASSERT_EQ(20u + 16 + 12 + 28, bytes.size());
  SECURITY_DESCRIPTOR_RELATIVE header;
  std::memcpy(&header, bytes.data(), sizeof(header));
  EXPECT_EQ(1, header.Revision);
  // The builder adds SE_SELF_RELATIVE, and dacl_present turns into SE_DACL_PRESENT;
  // SE_DACL_PROTECTED is passed through from parts.control.
  EXPECT_EQ(SE_SELF_RELATIVE | SE_DACL_PROTECTED | SE_DACL_PRESENT, header.Control);
  EXPECT_EQ(20u, header.Owner);
  EXPECT_EQ(36u, header.Group);
  EXPECT_EQ(0u, header.Sacl);
  EXPECT_EQ(48u, header.Dacl);
  EXPECT_TRUE(IsValidSecurityDescriptor(bytes.data()));
  EXPECT_EQ(bytes.size(), GetSecurityDescriptorLength(bytes.data()));

  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(bytes.data(), &control, &revision));
  EXPECT_EQ(header.Control, control);
  BOOL present = false;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(bytes.data(), &present, &dacl, nullptr));
  EXPECT_TRUE(present);
  EXPECT_EQ(bytes.data() + 48, reinterpret_cast<const uint8_t*>(dacl));
  // Starts as a non-null value, so the check below proves the getter writes nullptr when no SACL
  // is present.
  PACL sacl = reinterpret_cast<PACL>(0x1);
  ASSERT_TRUE(GetSecurityDescriptorSacl(bytes.data(), &present, &sacl, nullptr));
  EXPECT_FALSE(present);
  EXPECT_EQ(nullptr, sacl);

  const SecurityParts parsed = internal::ParseSecurityDescriptor(bytes.data());
  EXPECT_EQ(parts.owner, parsed.owner);
  EXPECT_EQ(parts.group, parsed.group);
  EXPECT_EQ(parts.dacl, parsed.dacl);
  EXPECT_FALSE(parsed.sacl_present);
  // Parsing keeps only the protection bit in control; presence comes back through dacl_present and
  // sacl_present instead.
  EXPECT_EQ(SE_DACL_PROTECTED, parsed.control);
}

// The expected offsets show the order owner, group, SACL, DACL. In the last case the group is at
// 20 and ends at 32, the SACL is at 32 and ends at 60, and the DACL is at 60 and ends at 88.
TEST(SecurityDescriptorTest, AbsoluteDescriptorBecomesSelfRelative) {
  std::vector<uint8_t> owner = Sid(u"S-1-22-1-0");         // 16 bytes.
  std::vector<uint8_t> group = Sid(u"WD");                 // 12 bytes.
  std::vector<uint8_t> dacl = Acl({Deny(u"WD", 0x20)});    // 28 bytes.
  std::vector<uint8_t> sacl = Acl({Allow(u"SY", 0x10)});   // 28 bytes.
  auto* dacl_list = reinterpret_cast<PACL>(dacl.data());
  auto* sacl_list = reinterpret_cast<PACL>(sacl.data());
  struct Case {
    const char* name;
    bool owner, group;
    bool dacl_present;
    PACL dacl;
    bool sacl_present;
    PACL sacl;
    SECURITY_DESCRIPTOR_CONTROL protection;
    // The self-relative result.
    DWORD size, owner_at, group_at, sacl_at, dacl_at;
    SECURITY_DESCRIPTOR_CONTROL control;
  };
  // "null DACL" marks the DACL present with no list: the size stays 20 and the offset 0, yet
  // SE_DACL_PRESENT is still set.
  const Case kCases[] = {
      {"nothing", false, false, false, nullptr, false, nullptr, 0, 20, 0, 0, 0, 0,
       SE_SELF_RELATIVE},
      {"owner, group, protected DACL", true, true, true, dacl_list, false, nullptr,
       SE_DACL_PROTECTED, 76, 20, 36, 0, 48,
       SE_SELF_RELATIVE | SE_DACL_PRESENT | SE_DACL_PROTECTED},
      {"null DACL", false, false, true, nullptr, false, nullptr, 0, 20, 0, 0, 0, 0,
       SE_SELF_RELATIVE | SE_DACL_PRESENT},
      {"both lists, SACL protected", false, true, true, dacl_list, true, sacl_list,
       SE_SACL_PROTECTED, 88, 0, 20, 32, 60,
       SE_SELF_RELATIVE | SE_DACL_PRESENT | SE_SACL_PRESENT | SE_SACL_PROTECTED},
  };
  for (const Case& c : kCases) {
    SECURITY_DESCRIPTOR absolute;
    ASSERT_TRUE(InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION));
    if (c.owner) {
      ASSERT_TRUE(SetSecurityDescriptorOwner(&absolute, owner.data(), false));
    }
    if (c.group) {
      ASSERT_TRUE(SetSecurityDescriptorGroup(&absolute, group.data(), false));
    }
    ASSERT_TRUE(SetSecurityDescriptorDacl(&absolute, c.dacl_present, c.dacl, false));
    ASSERT_TRUE(SetSecurityDescriptorSacl(&absolute, c.sacl_present, c.sacl, false));
    // The mask covers both protection bits, so the call sets exactly the bit the case names and
    // clears the other.
    ASSERT_TRUE(SetSecurityDescriptorControl(&absolute, SE_DACL_PROTECTED | SE_SACL_PROTECTED,
                                             c.protection));

    DWORD length = 0;
    // A size query with a null buffer and a length of 0 fails with ERROR_INSUFFICIENT_BUFFER and
    // writes back the full size needed.
    EXPECT_FALSE(MakeSelfRelativeSD(&absolute, nullptr, &length)) << c.name;
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError()) << c.name;
    ASSERT_EQ(c.size, length) << c.name;
    // A buffer one byte short fails the same way and reports the full size again, not the size it
    // was given.
    DWORD short_length = length - 1;
    std::vector<uint8_t> bytes(short_length);
    EXPECT_FALSE(MakeSelfRelativeSD(&absolute, bytes.data(), &short_length)) << c.name;
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError()) << c.name;
    EXPECT_EQ(c.size, short_length) << c.name;
    // Filled with 0xEE so the compared parts can match only if the call wrote them.
    bytes.assign(length, 0xEE);
    ASSERT_TRUE(MakeSelfRelativeSD(&absolute, bytes.data(), &length)) << c.name;

    SECURITY_DESCRIPTOR_RELATIVE header;
    std::memcpy(&header, bytes.data(), sizeof(header));
    EXPECT_EQ(1, header.Revision) << c.name;
    EXPECT_EQ(c.control, header.Control) << c.name;
    EXPECT_EQ(c.owner_at, header.Owner) << c.name;
    EXPECT_EQ(c.group_at, header.Group) << c.name;
    EXPECT_EQ(c.sacl_at, header.Sacl) << c.name;
    EXPECT_EQ(c.dacl_at, header.Dacl) << c.name;
    ASSERT_TRUE(IsValidSecurityDescriptor(bytes.data())) << c.name;
    EXPECT_EQ(c.size, GetSecurityDescriptorLength(bytes.data())) << c.name;
    // Returns false when the offset is 0, meaning the part is absent. Otherwise it compares
    // expected.size() bytes at that offset, so each check below tests presence and content
    // together.
    auto part = [&](DWORD at, const std::vector<uint8_t>& expected) {
      return at && std::vector<uint8_t>(bytes.begin() + at,
                                        bytes.begin() + at + expected.size()) == expected;
    };
    EXPECT_EQ(c.owner, part(c.owner_at, owner)) << c.name;
    EXPECT_EQ(c.group, part(c.group_at, group)) << c.name;
    // In the null-DACL case c.dacl is nullptr and dacl_at is 0, so both sides are false.
    EXPECT_EQ(c.dacl != nullptr, part(c.dacl_at, dacl)) << c.name;
    EXPECT_EQ(c.sacl != nullptr, part(c.sacl_at, sacl)) << c.name;
  }
}

TEST(SecurityDescriptorTest, AbsoluteDescriptorCallsRefuseBadInput) {
  SECURITY_DESCRIPTOR absolute;
  // Only SECURITY_DESCRIPTOR_REVISION is accepted; any other revision sets ERROR_UNKNOWN_REVISION.
  EXPECT_FALSE(InitializeSecurityDescriptor(&absolute, 2));
  EXPECT_EQ(ERROR_UNKNOWN_REVISION, GetLastError());
  ASSERT_TRUE(InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION));
  // SE_DACL_PRESENT can't be set through the control call; presence comes only from
  // SetSecurityDescriptorDacl.
  EXPECT_FALSE(SetSecurityDescriptorControl(&absolute, SE_DACL_PRESENT, SE_DACL_PRESENT));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());

  // A part that is not a valid SID or list is found when the copy is made.
  uint8_t bad_sid[12] = {7, 1};
  // The setter accepts the bytes as given; only MakeSelfRelativeSD checks them and reports
  // ERROR_INVALID_SECURITY_DESCR.
  ASSERT_TRUE(SetSecurityDescriptorOwner(&absolute, bad_sid, false));
  DWORD length = 0;
  EXPECT_FALSE(MakeSelfRelativeSD(&absolute, nullptr, &length));
  EXPECT_EQ(ERROR_INVALID_SECURITY_DESCR, GetLastError());
  std::vector<uint8_t> owner = Sid(u"WD");
  ASSERT_TRUE(SetSecurityDescriptorOwner(&absolute, owner.data(), false));
  uint8_t bad_acl[8] = {9, 0, 8, 0};
  ASSERT_TRUE(SetSecurityDescriptorDacl(&absolute, true, reinterpret_cast<PACL>(bad_acl), false));
  EXPECT_FALSE(MakeSelfRelativeSD(&absolute, nullptr, &length));
  EXPECT_EQ(ERROR_INVALID_SECURITY_DESCR, GetLastError());

  // A self-relative descriptor is no absolute one.
  SecurityParts parts;
  parts.owner = Sid(u"WD");
  std::vector<uint8_t> relative = internal::BuildSecurityDescriptor(parts);
  // Padded to the size of an absolute descriptor so the cast below never reads past the vector.
  // The bytes carry SE_SELF_RELATIVE in their control, as built above.
  relative.resize(std::max(relative.size(), sizeof(SECURITY_DESCRIPTOR)));
  auto* as_absolute = reinterpret_cast<SECURITY_DESCRIPTOR*>(relative.data());
  EXPECT_FALSE(MakeSelfRelativeSD(as_absolute, nullptr, &length));
  EXPECT_EQ(ERROR_BAD_DESCRIPTOR_FORMAT, GetLastError());
  EXPECT_FALSE(SetSecurityDescriptorOwner(as_absolute, owner.data(), false));
  EXPECT_EQ(ERROR_INVALID_SECURITY_DESCR, GetLastError());
  EXPECT_FALSE(SetSecurityDescriptorDacl(as_absolute, false, nullptr, false));
  EXPECT_EQ(ERROR_INVALID_SECURITY_DESCR, GetLastError());
}

// The good descriptor is a 20-byte header, the owner at 20 (16 bytes) and the DACL at 36 (28
// bytes), 64 bytes in all. Each case overwrites one byte of it.
TEST(SecurityDescriptorTest, ValidityChecksEveryPart) {
  SecurityParts parts;
  parts.owner = Sid(u"S-1-22-1-0");
  parts.dacl_present = true;
  parts.dacl = Acl({Allow(u"WD", 1)});
  const std::vector<uint8_t> good = internal::BuildSecurityDescriptor(parts);
  // Byte 0 is the revision, byte 3 is the high byte of the control word (holding
  // SE_SELF_RELATIVE), byte 4 is the low byte of the Owner offset, and byte 16 is the low byte of
  // the Dacl offset. Bytes 20 and 36 are the first bytes of the owner SID and the DACL.
  auto changed = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> bytes = good;
    bytes[at] = value;
    return bytes;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool valid;
  } cases[] = {
      {"good", good, true},
      {"revision 2", changed(0, 2), false},
      {"not self-relative", changed(3, 0x00), false},
      {"owner with a bad SID", changed(20, 9), false},
      {"owner offset inside the header", changed(4, 8), false},
      {"DACL with a bad revision", changed(36, 9), false},
      {"null DACL", changed(16, 0), true},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = c.bytes;
    // IsValidSecurityDescriptor takes no size, so 64 zero bytes of padding keep any read past the
    // parts inside the buffer.
    bytes.resize(bytes.size() + 64, 0);
    EXPECT_EQ(c.valid, IsValidSecurityDescriptor(bytes.data()) != 0) << c.name;
    if (!c.valid) {
      EXPECT_EQ(ERROR_INVALID_SECURITY_DESCR, GetLastError()) << c.name;
    }
  }
  EXPECT_FALSE(IsValidSecurityDescriptor(nullptr));

  // Stored descriptors are checked against their size.
  EXPECT_TRUE(internal::IsValidSecurityDescriptorOfSize(good.data(), good.size()));
  // Sizes 0 and 19 can't hold the header. Size 20 holds only the header while its offsets point
  // further, and one byte short cuts off the DACL's end.
  for (size_t size : {size_t{0}, size_t{19}, size_t{20}, good.size() - 1})
    EXPECT_FALSE(internal::IsValidSecurityDescriptorOfSize(good.data(), size)) << size;
  // An offset of 0xF0 (240) lies past the 64 bytes given.
  std::vector<uint8_t> far = changed(16, 0xF0);  // DACL offset beyond the bytes.
  EXPECT_FALSE(internal::IsValidSecurityDescriptorOfSize(far.data(), far.size()));
}

// The token's user is S-1-22-1-1000, and it holds S-1-22-2-100 and WD but not BA, as the cases
// show. The cases show three rules: the first entry that matches a right decides it, an owner
// implicitly gets READ_CONTROL and WRITE_DAC but never WRITE_OWNER, and MAXIMUM_ALLOWED succeeds
// only when something is granted.
TEST(SecurityDescriptorTest, AccessCheckWalksTheDaclInOrder) {
  const TokenIdentity user = MakeTokenIdentity(1000, 100, false);
  constexpr DWORD kRead = FILE_GENERIC_READ;
  constexpr DWORD kWrite = FILE_GENERIC_WRITE;
  struct Case {
    const char* name;
    bool dacl_present;
    std::optional<std::vector<AceEntry>> dacl;
    std::u16string owner;
    DWORD desired;
    bool allowed;
  } cases[] = {
      {"no DACL allows everything", false, std::nullopt, u"S-1-22-1-1", kRead | kWrite, true},
      {"null DACL allows everything", true, std::nullopt, u"S-1-22-1-1", kRead | kWrite, true},
      {"empty DACL allows nothing", true, std::vector<AceEntry>{}, u"S-1-22-1-1", kRead, false},
      {"empty DACL leaves the owner its own rights", true, std::vector<AceEntry>{},
       u"S-1-22-1-1000", READ_CONTROL | WRITE_DAC, true},
      {"owner rights are not more", true, std::vector<AceEntry>{}, u"S-1-22-1-1000",
       READ_CONTROL | WRITE_OWNER, false},
      {"allow for a group of the token", true, std::vector<AceEntry>{Allow(u"S-1-22-2-100", kRead)},
       u"S-1-22-1-1", kRead, true},
      {"allow for a group not held", true, std::vector<AceEntry>{Allow(u"BA", kRead)},
       u"S-1-22-1-1", kRead, false},
      {"rights add up over entries", true,
       std::vector<AceEntry>{Allow(u"WD", kRead), Allow(u"S-1-22-1-1000", kWrite)}, u"S-1-22-1-1",
       kRead | kWrite, true},
      {"deny of a requested right", true,
       std::vector<AceEntry>{Deny(u"WD", FILE_EXECUTE), Allow(u"WD", FILE_ALL_ACCESS)},
       u"S-1-22-1-1", FILE_GENERIC_EXECUTE, false},
      {"deny of another right", true,
       std::vector<AceEntry>{Deny(u"WD", FILE_EXECUTE), Allow(u"WD", FILE_ALL_ACCESS)},
       u"S-1-22-1-1", kRead, true},
      {"deny after the grant comes too late", true,
       std::vector<AceEntry>{Allow(u"WD", FILE_ALL_ACCESS), Deny(u"WD", FILE_EXECUTE)},
       u"S-1-22-1-1", FILE_GENERIC_EXECUTE, true},
      {"deny for a SID not held", true,
       std::vector<AceEntry>{Deny(u"S-1-22-1-5", kRead), Allow(u"WD", kRead)}, u"S-1-22-1-1", kRead,
       true},
      {"inherit-only entries do not apply", true,
       std::vector<AceEntry>{Deny(u"WD", kRead, OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE),
                             Allow(u"WD", kRead)},
       u"S-1-22-1-1", kRead, true},
      {"inherited deny applies", true,
       std::vector<AceEntry>{Deny(u"WD", FILE_READ_DATA, INHERITED_ACE), Allow(u"WD", kRead)},
       u"S-1-22-1-1", kRead, false},
      {"owner keeps WRITE_DAC against a deny", true,
       std::vector<AceEntry>{Deny(u"WD", FILE_ALL_ACCESS)}, u"S-1-22-1-1000", WRITE_DAC, true},
      {"maximum allowed gets what is allowed", true, std::vector<AceEntry>{Allow(u"WD", kRead)},
       u"S-1-22-1-1", MAXIMUM_ALLOWED, true},
      {"maximum allowed gets nothing", true, std::vector<AceEntry>{Allow(u"BA", kRead)},
       u"S-1-22-1-1", MAXIMUM_ALLOWED, false},
  };
  for (const Case& c : cases) {
    SecurityParts parts;
    parts.owner = Sid(c.owner);
    // The descriptor's group matches no group of the token, so only the owner and the DACL can
    // affect the result.
    parts.group = Sid(u"S-1-22-2-1");
    parts.dacl_present = c.dacl_present;
    if (c.dacl)
      parts.dacl = Acl(*c.dacl);
    // A sentinel; it is compared only for plain requests, where the grant must equal exactly what
    // was asked.
    DWORD granted = 0xDEAD;
    EXPECT_EQ(c.allowed, internal::CheckAccess(parts, user, c.desired, &granted)) << c.name;
    if (c.allowed && !(c.desired & MAXIMUM_ALLOWED)) {
      EXPECT_EQ(c.desired, granted) << c.name;
    }
  }
}

// In the DACL, user 1000 is denied FILE_WRITE_DATA before WD is allowed everything.
// kFileGenericMapping turns GENERIC_READ into FILE_GENERIC_READ, which is granted. GENERIC_WRITE
// includes FILE_WRITE_DATA, so it is denied. FILE_APPEND_DATA is a different bit and passes.
TEST(SecurityDescriptorTest, AccessCheckNeedsAnImpersonationToken) {
  SecurityParts parts;
  parts.owner = Sid(u"S-1-22-1-1");
  parts.group = Sid(u"S-1-22-2-1");
  parts.dacl_present = true;
  parts.dacl = Acl({Deny(u"S-1-22-1-1000", FILE_WRITE_DATA), Allow(u"WD", FILE_ALL_ACCESS)});
  const std::vector<uint8_t> descriptor = internal::BuildSecurityDescriptor(parts);

  HANDLE primary = CreateTokenForIdentity(MakeTokenIdentity(1000, 100, false));
  HANDLE impersonation = nullptr;
  ASSERT_TRUE(DuplicateTokenEx(primary, TOKEN_QUERY, nullptr, SecurityImpersonation,
                               TokenImpersonation, &impersonation));
  DWORD granted = 0;
  BOOL status = -1;
  // A primary token is refused before the descriptor is looked at, with
  // ERROR_NO_IMPERSONATION_TOKEN.
  EXPECT_FALSE(AccessCheck(descriptor.data(), primary, GENERIC_READ, &kFileGenericMapping, nullptr,
                           nullptr, &granted, &status));
  EXPECT_EQ(ERROR_NO_IMPERSONATION_TOKEN, GetLastError());

  struct Case {
    DWORD desired;
    bool allowed;
    DWORD granted;
  } cases[] = {
      {GENERIC_READ, true, FILE_GENERIC_READ},
      {GENERIC_WRITE, false, 0},
      {FILE_APPEND_DATA, true, FILE_APPEND_DATA},
  };
  for (const Case& c : cases) {
    // The call succeeds even when access is denied; the outcome is in status, and a denial also
    // sets ERROR_ACCESS_DENIED.
    ASSERT_TRUE(AccessCheck(descriptor.data(), impersonation, c.desired, &kFileGenericMapping,
                            nullptr, nullptr, &granted, &status))
        << std::hex << c.desired;
    EXPECT_EQ(c.allowed, status != 0) << std::hex << c.desired;
    EXPECT_EQ(c.granted, granted) << std::hex << c.desired;
    if (!c.allowed) {
      EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    }
  }
  // A descriptor without owner cannot be checked.
  parts.owner.reset();
  const std::vector<uint8_t> ownerless = internal::BuildSecurityDescriptor(parts);
  EXPECT_FALSE(AccessCheck(ownerless.data(), impersonation, GENERIC_READ, &kFileGenericMapping,
                           nullptr, nullptr, &granted, &status));
  EXPECT_EQ(ERROR_INVALID_SECURITY_DESCR, GetLastError());
  CloseHandle(primary);
  CloseHandle(impersonation);
}

}  // namespace
}  // namespace winsys
