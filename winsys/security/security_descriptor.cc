/*
 * Reads, validates and builds self-relative security descriptors, builds absolute ones piece by
 * piece, and runs the DACL access check. Readers of a self-relative descriptor validate it first
 * through RequireValid, which sets ERROR_INVALID_SECURITY_DESCR on failure. They then copy the
 * fixed header out with memcpy, which reads it whatever the buffer's alignment. SecurityParts is
 * the shared owned form: MakeSelfRelativeSD and ParseSecurityDescriptor produce it,
 * BuildSecurityDescriptor turns it back into bytes, and CheckAccess evaluates it against a
 * TokenIdentity. The absolute setters only store pointers and control bits; nothing is copied
 * until MakeSelfRelativeSD.
 */
#include "winsys/security/security_descriptor.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "winsys/base/access_rights.h"
#include "winsys/security/token.h"

namespace winsys {
namespace {

// Any nonzero part offset below this would overlap the header, which IsValidRelative refuses.
constexpr size_t kHeaderSize = sizeof(SECURITY_DESCRIPTOR_RELATIVE);

SECURITY_DESCRIPTOR_RELATIVE ReadHeader(const void* descriptor) {
  SECURITY_DESCRIPTOR_RELATIVE header;
  std::memcpy(&header, descriptor, sizeof(header));
  return header;
}

const uint8_t* At(const void* descriptor, DWORD offset) {
  // Offset 0 marks an absent part, so it yields null rather than a pointer to the header itself.
  return offset ? static_cast<const uint8_t*>(descriptor) + offset : nullptr;
}

const ACL* AclAt(const void* descriptor, DWORD offset) {
  return reinterpret_cast<const ACL*>(At(descriptor, offset));
}

// A SID part of the header (owner or group) and its defaulted bit.
struct SidPart {
  // A pointer to member picks the header field, so owner and group share GetSidPart, and DACL and
  // SACL share GetListPart.
  DWORD SECURITY_DESCRIPTOR_RELATIVE::*offset;
  WORD defaulted;
};
constexpr SidPart kOwner = {&SECURITY_DESCRIPTOR_RELATIVE::Owner, SE_OWNER_DEFAULTED};
constexpr SidPart kGroup = {&SECURITY_DESCRIPTOR_RELATIVE::Group, SE_GROUP_DEFAULTED};

// A list part of the header (DACL or SACL) and its control bits.
struct ListPart {
  DWORD SECURITY_DESCRIPTOR_RELATIVE::*offset;
  WORD present;
  WORD defaulted;
};
constexpr ListPart kDacl = {&SECURITY_DESCRIPTOR_RELATIVE::Dacl, SE_DACL_PRESENT,
                            SE_DACL_DEFAULTED};
constexpr ListPart kSacl = {&SECURITY_DESCRIPTOR_RELATIVE::Sacl, SE_SACL_PRESENT,
                            SE_SACL_DEFAULTED};

// The offset of a list the header says is present; 0 when it is absent or
// null.
DWORD ListOffset(const SECURITY_DESCRIPTOR_RELATIVE& header, const ListPart& list) {
  // The offset field is ignored unless the present bit is set: a header with SE_DACL_PRESENT clear
  // but Dacl = 40 gives 0 here.
  return (header.Control & list.present) ? header.*list.offset : 0;
}

// Checks the header, and that the parts it names are valid.
bool IsValidRelative(const void* descriptor) {
  if (!descriptor)
    return false;
  const SECURITY_DESCRIPTOR_RELATIVE header = ReadHeader(descriptor);
  if (header.Revision != SECURITY_DESCRIPTOR_REVISION || !(header.Control & SE_SELF_RELATIVE))
    return false;
  // Owner and group have no present bit, so any nonzero offset must point past the header at a
  // valid SID.
  for (DWORD offset : {header.Owner, header.Group}) {
    if (offset && (offset < kHeaderSize || !IsValidSid(At(descriptor, offset))))
      return false;
  }
  // Lists are checked only when their present bit is set; a present list with offset 0 is a null
  // ACL and passes.
  for (const ListPart& list : {kDacl, kSacl}) {
    const DWORD offset = ListOffset(header, list);
    if (offset && (offset < kHeaderSize || !IsValidAcl(AclAt(descriptor, offset))))
      return false;
  }
  return true;
}

bool RequireValid(const void* descriptor) {
  if (IsValidRelative(descriptor))
    return true;
  SetLastError(ERROR_INVALID_SECURITY_DESCR);
  return false;
}

std::vector<uint8_t> CopySid(const uint8_t* sid) {
  // The length comes from the SID's own sub-authority count, so this relies on the SID having been
  // validated first.
  return std::vector<uint8_t>(sid, sid + GetLengthSid(sid));
}

std::vector<uint8_t> CopyAcl(const uint8_t* acl) {
  return std::vector<uint8_t>(acl, acl + reinterpret_cast<const ACL*>(acl)->AclSize);
}

BOOL GetSidPart(const void* descriptor, const SidPart& part, PSID* sid, BOOL* defaulted) {
  if (!sid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!RequireValid(descriptor))
    return false;
  const SECURITY_DESCRIPTOR_RELATIVE header = ReadHeader(descriptor);
  *sid = const_cast<uint8_t*>(At(descriptor, header.*part.offset));
  if (defaulted)
    *defaulted = (header.Control & part.defaulted) != 0;
  return true;
}

BOOL GetListPart(const void* descriptor,
                 const ListPart& part,
                 BOOL* present,
                 PACL* acl,
                 BOOL* defaulted) {
  if (!present || !acl) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!RequireValid(descriptor))
    return false;
  const SECURITY_DESCRIPTOR_RELATIVE header = ReadHeader(descriptor);
  *present = (header.Control & part.present) != 0;
  *acl = const_cast<ACL*>(AclAt(descriptor, ListOffset(header, part)));
  if (defaulted)
    *defaulted = (header.Control & part.defaulted) != 0;
  return true;
}

// The absolute descriptor that the calls building one may change; null,
// with the last error set, for anything else.
SECURITY_DESCRIPTOR* Absolute(SECURITY_DESCRIPTOR* descriptor) {
  if (!descriptor || descriptor->Revision != SECURITY_DESCRIPTOR_REVISION ||
      (descriptor->Control & SE_SELF_RELATIVE)) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return nullptr;
  }
  return descriptor;
}

void SetControlBit(SECURITY_DESCRIPTOR* descriptor, WORD bit, BOOL value) {
  // Sets `bit` for a nonzero `value` and clears it for zero, leaving every other control bit as it
  // was.
  if (value)
    descriptor->Control |= bit;
  else
    descriptor->Control &= ~bit;
}

}  // namespace

void MapGenericMask(DWORD* mask, const GENERIC_MAPPING* mapping) {
  if (!mask || !mapping)
    return;
  // Keeps the specific and standard bits, drops the four generic ones, then ORs in each mapped
  // set. With kFileGenericMapping, GENERIC_READ plus a specific right becomes FILE_GENERIC_READ
  // plus that right. A null argument makes the call do nothing.
  DWORD result = *mask & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
  if (*mask & GENERIC_READ)
    result |= mapping->GenericRead;
  if (*mask & GENERIC_WRITE)
    result |= mapping->GenericWrite;
  if (*mask & GENERIC_EXECUTE)
    result |= mapping->GenericExecute;
  if (*mask & GENERIC_ALL)
    result |= mapping->GenericAll;
  *mask = result;
}

BOOL InitializeSecurityDescriptor(SECURITY_DESCRIPTOR* descriptor, DWORD revision) {
  // The revision is checked before the pointer, so a null descriptor with a wrong revision reports
  // ERROR_UNKNOWN_REVISION.
  if (revision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_UNKNOWN_REVISION);
    return false;
  }
  if (!descriptor) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  *descriptor = SECURITY_DESCRIPTOR{};
  descriptor->Revision = SECURITY_DESCRIPTOR_REVISION;
  return true;
}

BOOL SetSecurityDescriptorOwner(SECURITY_DESCRIPTOR* descriptor, PSID owner, BOOL defaulted) {
  if (!Absolute(descriptor))
    return false;
  descriptor->Owner = owner;
  SetControlBit(descriptor, SE_OWNER_DEFAULTED, defaulted);
  return true;
}

BOOL SetSecurityDescriptorGroup(SECURITY_DESCRIPTOR* descriptor, PSID group, BOOL defaulted) {
  if (!Absolute(descriptor))
    return false;
  descriptor->Group = group;
  SetControlBit(descriptor, SE_GROUP_DEFAULTED, defaulted);
  return true;
}

BOOL SetSecurityDescriptorDacl(SECURITY_DESCRIPTOR* descriptor,
                               BOOL present,
                               PACL dacl,
                               BOOL defaulted) {
  if (!Absolute(descriptor))
    return false;
  SetControlBit(descriptor, SE_DACL_PRESENT, present);
  // With `present` false the pointer is dropped even when `dacl` is given, and the defaulted bit
  // is cleared too.
  descriptor->Dacl = present ? dacl : nullptr;
  SetControlBit(descriptor, SE_DACL_DEFAULTED, present && defaulted);
  return true;
}

BOOL SetSecurityDescriptorSacl(SECURITY_DESCRIPTOR* descriptor,
                               BOOL present,
                               PACL sacl,
                               BOOL defaulted) {
  if (!Absolute(descriptor))
    return false;
  SetControlBit(descriptor, SE_SACL_PRESENT, present);
  // Same rules as the DACL: no SACL means a null pointer and no defaulted bit.
  descriptor->Sacl = present ? sacl : nullptr;
  SetControlBit(descriptor, SE_SACL_DEFAULTED, present && defaulted);
  return true;
}

BOOL SetSecurityDescriptorControl(SECURITY_DESCRIPTOR* descriptor,
                                  SECURITY_DESCRIPTOR_CONTROL bits_of_interest,
                                  SECURITY_DESCRIPTOR_CONTROL bits_to_set) {
  constexpr SECURITY_DESCRIPTOR_CONTROL kChangeable = SE_DACL_PROTECTED | SE_SACL_PROTECTED;
  // Both masks are checked, so a stray bit in either one fails before the descriptor is even
  // looked at.
  if ((bits_of_interest | bits_to_set) & ~kChangeable) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!Absolute(descriptor))
    return false;
  // Only bits in `bits_of_interest` change. With Control holding SE_DACL_PROTECTED, interest
  // SE_DACL_PROTECTED and set 0, the bit is cleared and all other bits stay.
  descriptor->Control =
      (descriptor->Control & ~bits_of_interest) | (bits_to_set & bits_of_interest);
  return true;
}

BOOL MakeSelfRelativeSD(const SECURITY_DESCRIPTOR* absolute,
                        PSECURITY_DESCRIPTOR self_relative,
                        DWORD* buffer_length) {
  if (!absolute || !buffer_length) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (absolute->Control & SE_SELF_RELATIVE) {
    SetLastError(ERROR_BAD_DESCRIPTOR_FORMAT);
    return false;
  }
  if (absolute->Revision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return false;
  }
  internal::SecurityParts parts;
  bool valid = true;
  // A null part is simply absent. An invalid part clears `valid` but the remaining parts are still
  // read, and the error is reported once after all four.
  auto sid = [&](PSID part) -> std::optional<std::vector<uint8_t>> {
    if (!part)
      return std::nullopt;
    if (!IsValidSid(part)) {
      valid = false;
      return std::nullopt;
    }
    return CopySid(static_cast<const uint8_t*>(part));
  };
  auto list = [&](PACL part) -> std::optional<std::vector<uint8_t>> {
    if (!part)
      return std::nullopt;
    if (!IsValidAcl(part)) {
      valid = false;
      return std::nullopt;
    }
    return CopyAcl(reinterpret_cast<const uint8_t*>(part));
  };
  parts.owner = sid(absolute->Owner);
  parts.group = sid(absolute->Group);
  // The DACL pointer is read only under the present bit. Present with a null pointer leaves `dacl`
  // empty, which BuildSecurityDescriptor writes as a null DACL.
  parts.dacl_present = absolute->Control & SE_DACL_PRESENT;
  if (parts.dacl_present)
    parts.dacl = list(absolute->Dacl);
  parts.sacl_present = absolute->Control & SE_SACL_PRESENT;
  if (parts.sacl_present)
    parts.sacl = list(absolute->Sacl);
  // The defaulted, protected and auto-inherited bits are carried over; BuildSecurityDescriptor
  // sets the present bits again from the parts and adds SE_SELF_RELATIVE.
  parts.control = absolute->Control & ~(SE_DACL_PRESENT | SE_SACL_PRESENT);
  if (!valid) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return false;
  }
  // The whole result is built before the size check, so the size reported to a too-small caller is
  // exactly what a second call copies.
  const std::vector<uint8_t> bytes = internal::BuildSecurityDescriptor(parts);
  if (!self_relative || *buffer_length < bytes.size()) {
    *buffer_length = static_cast<DWORD>(bytes.size());
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  std::memcpy(self_relative, bytes.data(), bytes.size());
  return true;
}

BOOL IsValidSecurityDescriptor(const void* descriptor) {
  return RequireValid(descriptor);
}

BOOL GetSecurityDescriptorControl(const void* descriptor,
                                  SECURITY_DESCRIPTOR_CONTROL* control,
                                  DWORD* revision) {
  // Unlike the part getters, this requires neither SE_SELF_RELATIVE nor valid parts; only the
  // revision is checked.
  if (!descriptor || !control || !revision) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const SECURITY_DESCRIPTOR_RELATIVE header = ReadHeader(descriptor);
  *revision = header.Revision;
  if (header.Revision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return false;
  }
  *control = header.Control;
  return true;
}

BOOL GetSecurityDescriptorOwner(const void* descriptor, PSID* owner, BOOL* defaulted) {
  return GetSidPart(descriptor, kOwner, owner, defaulted);
}

BOOL GetSecurityDescriptorGroup(const void* descriptor, PSID* group, BOOL* defaulted) {
  return GetSidPart(descriptor, kGroup, group, defaulted);
}

BOOL GetSecurityDescriptorDacl(const void* descriptor, BOOL* present, PACL* dacl, BOOL* defaulted) {
  return GetListPart(descriptor, kDacl, present, dacl, defaulted);
}

BOOL GetSecurityDescriptorSacl(const void* descriptor, BOOL* present, PACL* sacl, BOOL* defaulted) {
  return GetListPart(descriptor, kSacl, present, sacl, defaulted);
}

DWORD GetSecurityDescriptorLength(const void* descriptor) {
  if (!IsValidRelative(descriptor))
    return 0;
  const SECURITY_DESCRIPTOR_RELATIVE header = ReadHeader(descriptor);
  // The length is the furthest end of any part, not a sum, because parts may come in any order or
  // with padding between them. For an owner at 20 of 12 bytes and a DACL at 32 of 28 bytes, the
  // result is 60. An invalid descriptor gives 0.
  size_t end = kHeaderSize;
  for (DWORD offset : {header.Owner, header.Group}) {
    if (offset)
      end = std::max<size_t>(end, offset + GetLengthSid(At(descriptor, offset)));
  }
  for (const ListPart& list : {kDacl, kSacl}) {
    if (const DWORD offset = ListOffset(header, list))
      end = std::max<size_t>(end, offset + AclAt(descriptor, offset)->AclSize);
  }
  return static_cast<DWORD>(end);
}

BOOL AccessCheck(const void* descriptor,
                 HANDLE client_token,
                 DWORD desired_access,
                 const GENERIC_MAPPING* mapping,
                 void* privilege_set,
                 DWORD* privilege_set_length,
                 DWORD* granted_access,
                 BOOL* access_status) {
  if (!mapping || !granted_access || !access_status) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!RequireValid(descriptor))
    return false;
  const internal::SecurityParts parts = internal::ParseSecurityDescriptor(descriptor);
  // The descriptor is checked before the token, so a descriptor without owner or group fails even
  // with a bad token handle.
  if (!parts.owner || !parts.group) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return false;
  }
  DWORD type = 0;
  DWORD size = 0;
  // On failure this keeps the last error that GetTokenInformation set, such as
  // ERROR_INVALID_HANDLE.
  if (!GetTokenInformation(client_token, TokenType, &type, sizeof(type), &size))
    return false;
  if (type != TokenImpersonation) {
    SetLastError(ERROR_NO_IMPERSONATION_TOKEN);
    return false;
  }
  TokenIdentity identity;
  if (!GetTokenIdentity(client_token, &identity))
    return false;
  DWORD desired = desired_access;
  MapGenericMask(&desired, mapping);
  const bool allowed = internal::CheckAccess(parts, identity, desired, granted_access);
  *access_status = allowed;
  // The last error is set on both outcomes, to ERROR_SUCCESS when allowed, while the call itself
  // still returns true.
  SetLastError(allowed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
  return true;
}

namespace internal {

DWORD RightsToReadSecurity(SECURITY_INFORMATION information) {
  DWORD rights = 0;
  // Reading owner, group or DACL needs only READ_CONTROL; the SACL alone needs
  // ACCESS_SYSTEM_SECURITY.
  if (information &
      (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION)) {
    rights |= READ_CONTROL;
  }
  if (information & SACL_SECURITY_INFORMATION)
    rights |= ACCESS_SYSTEM_SECURITY;
  return rights;
}

DWORD RightsToWriteSecurity(SECURITY_INFORMATION information) {
  DWORD rights = 0;
  if (information & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION))
    rights |= WRITE_OWNER;
  if (information & DACL_SECURITY_INFORMATION)
    rights |= WRITE_DAC;
  if (information & SACL_SECURITY_INFORMATION)
    rights |= ACCESS_SYSTEM_SECURITY;
  return rights;
}

std::vector<uint8_t> BuildSecurityDescriptor(const SecurityParts& parts) {
  // Room for the header is reserved first; the header is filled in last, once each part's offset
  // is known.
  std::vector<uint8_t> bytes(kHeaderSize, 0);
  SECURITY_DESCRIPTOR_RELATIVE header = {};
  header.Revision = SECURITY_DESCRIPTOR_REVISION;
  // Present bits in `control` are stripped so that only dacl_present and sacl_present decide them.
  header.Control = (parts.control & ~(SE_DACL_PRESENT | SE_SACL_PRESENT)) | SE_SELF_RELATIVE;
  auto append = [&](const std::optional<std::vector<uint8_t>>& part) -> DWORD {
    if (!part)
      return 0;
    const DWORD offset = static_cast<DWORD>(bytes.size());
    bytes.insert(bytes.end(), part->begin(), part->end());
    // Each part is padded with zeros to a 4-byte boundary, so the next part's offset is a multiple
    // of 4.
    bytes.resize((bytes.size() + 3) / 4 * 4, 0);
    return offset;
  };
  header.Owner = append(parts.owner);
  header.Group = append(parts.group);
  if (parts.sacl_present) {
    header.Control |= SE_SACL_PRESENT;
    // A present SACL with no bytes gets offset 0 with the present bit set, which is a null SACL;
    // the DACL is treated the same way.
    header.Sacl = append(parts.sacl);
  }
  if (parts.dacl_present) {
    header.Control |= SE_DACL_PRESENT;
    header.Dacl = append(parts.dacl);
  }
  std::memcpy(bytes.data(), &header, sizeof(header));
  return bytes;
}

SecurityParts ParseSecurityDescriptor(const void* descriptor) {
  // Copies without any checks, so the descriptor must already have passed validation, as
  // AccessCheck ensures through RequireValid.
  SecurityParts parts;
  const SECURITY_DESCRIPTOR_RELATIVE header = ReadHeader(descriptor);
  if (header.Owner)
    parts.owner = CopySid(At(descriptor, header.Owner));
  if (header.Group)
    parts.group = CopySid(At(descriptor, header.Group));
  parts.dacl_present = header.Control & SE_DACL_PRESENT;
  if (const DWORD offset = ListOffset(header, kDacl))
    parts.dacl = CopyAcl(At(descriptor, offset));
  parts.sacl_present = header.Control & SE_SACL_PRESENT;
  if (const DWORD offset = ListOffset(header, kSacl))
    parts.sacl = CopyAcl(At(descriptor, offset));
  // Strips the bits that Build sets again from the parts, so Parse followed by Build keeps the
  // same control bits.
  parts.control = header.Control & ~(SE_DACL_PRESENT | SE_SACL_PRESENT | SE_SELF_RELATIVE);
  return parts;
}

bool IsValidSecurityDescriptorOfSize(const void* descriptor, size_t size) {
  if (!descriptor || size < kHeaderSize)
    return false;
  const SECURITY_DESCRIPTOR_RELATIVE header = ReadHeader(descriptor);
  for (DWORD offset : {header.Owner, header.Group}) {
    // `offset > size` is tested before `size - offset` so the subtraction cannot wrap. At least 8
    // bytes must remain so GetLengthSid can read the SID's fixed part before its full length is
    // compared against the rest.
    if (offset && (offset > size || size - offset < 8 ||
                   GetLengthSid(At(descriptor, offset)) > size - offset)) {
      return false;
    }
  }
  for (const ListPart& list : {kDacl, kSacl}) {
    const DWORD offset = ListOffset(header, list);
    // The ACL header has to fit before its AclSize is read; then the whole ACL must fit too.
    if (offset && (offset > size || size - offset < sizeof(ACL) ||
                   AclAt(descriptor, offset)->AclSize > size - offset)) {
      return false;
    }
  }
  // The structural checks run only after every part is known to lie within `size`, so they read
  // nothing beyond the buffer.
  return IsValidRelative(descriptor);
}

bool IdentityHasSid(const TokenIdentity& identity, const std::vector<uint8_t>& sid) {
  // The comparison is on SID bytes converted from the identity's strings, so equal SIDs match
  // however their text was written.
  if (SidBytes(identity.user_sid) == sid)
    return true;
  for (const std::u16string& group : identity.group_sids) {
    if (SidBytes(group) == sid)
      return true;
  }
  return false;
}

bool CheckAccess(const SecurityParts& parts,
                 const TokenIdentity& identity,
                 DWORD desired_access,
                 DWORD* granted_access) {
  const bool maximum = desired_access & MAXIMUM_ALLOWED;
  const DWORD desired = desired_access & ~MAXIMUM_ALLOWED;
  DWORD granted = 0;
  DWORD denied = 0;
  // The owner's rights are granted before the DACL is read. Deny entries only affect bits not yet
  // granted, so no entry can take these rights away.
  if (parts.owner && IdentityHasSid(identity, *parts.owner))
    granted |= READ_CONTROL | WRITE_DAC;
  // Without a DACL, a normal request gets exactly what it asked for. MAXIMUM_ALLOWED gets all file
  // rights plus the owner's rights, WRITE_OWNER and ACCESS_SYSTEM_SECURITY.
  if (!parts.dacl_present || !parts.dacl) {
    *granted_access =
        maximum ? (desired | FILE_ALL_ACCESS | granted | WRITE_OWNER | ACCESS_SYSTEM_SECURITY)
                : desired;
    return true;
  }
  std::vector<std::vector<uint8_t>> sids;
  sids.push_back(SidBytes(identity.user_sid));
  for (const std::u16string& group : identity.group_sids)
    sids.push_back(SidBytes(group));
  auto applies = [&](const AceEntry& entry) {
    // Inherit-only entries exist only for children and never count for this object.
    if (entry.flags & INHERIT_ONLY_ACE)
      return false;
    for (const std::vector<uint8_t>& sid : sids) {
      if (sid == entry.sid)
        return true;
    }
    return false;
  };
  for (const AceEntry& entry : DecodeAcl(reinterpret_cast<const ACL*>(parts.dacl->data()))) {
    if (!applies(entry))
      continue;
    if (entry.type == ACCESS_ALLOWED_ACE_TYPE) {
      // Bits already denied by an earlier entry stay out even if a later entry allows them.
      granted |= entry.mask & ~denied;
    } else if (entry.type == ACCESS_DENIED_ACE_TYPE) {
      // For a normal request, the first deny entry that names a requested right still missing ends
      // the walk, and later allow entries cannot help. Example: asking for read and write, with an
      // allow for read followed by a deny for write, stops here and is refused.
      if (!maximum && (entry.mask & desired & ~granted))
        break;  // Denied: a requested right not granted yet.
      // Only bits not yet granted are recorded as denied; this matters for MAXIMUM_ALLOWED, where
      // the walk goes on to the end.
      denied |= entry.mask & ~granted;
    }
  }
  if (maximum) {
    *granted_access = granted;
    // With MAXIMUM_ALLOWED, success needs at least one granted right plus every right requested
    // alongside it. A non-owner facing an empty DACL gets 0 and fails.
    return (desired & ~granted) == 0 && granted != 0;
  }
  const bool allowed = (desired & ~granted) == 0;
  *granted_access = allowed ? desired : 0;
  return allowed;
}

}  // namespace internal

}  // namespace winsys
