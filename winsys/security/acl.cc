/*
 * Reads, validates, builds and rewrites access-control lists held as raw bytes. IsValidAcl is the
 * only function that checks bounds. GetAce, AddAce and DecodeAcl walk entries by the size field in
 * each entry header, so they rely on a list that is already valid. SetEntriesInAclW decodes an old
 * list into AceEntry values, sorts them into explicit deny, explicit allow, other and inherited
 * groups, and applies the caller's entries to those groups. It then re-encodes them in a fixed
 * order into a newly allocated buffer. InheritedEntries works on the same decoded form to compute
 * what a child object takes from its parent's entries.
 */
#include "winsys/security/acl.h"

#include <cstring>

#include "winsys/base/local_memory.h"

namespace winsys {
namespace {

constexpr size_t kAclHeaderSize = sizeof(ACL);
constexpr size_t kAceHeaderSize = sizeof(ACE_HEADER);
// 8 bytes: the 4-byte entry header plus the 32-bit mask. The SID of an allow, deny or audit entry
// starts at this offset.
constexpr size_t kAceFixedSize = kAceHeaderSize + sizeof(DWORD);  // Header and mask.

// These three types share the header, mask and SID layout; every other type is treated as opaque
// bytes after the header.
bool HasSid(BYTE type) {
  return type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_DENIED_ACE_TYPE ||
         type == SYSTEM_AUDIT_ACE_TYPE;
}

// memcpy reads a native-order value at any byte offset, without assuming `p` is aligned.
WORD ReadWord(const uint8_t* p) {
  WORD value;
  std::memcpy(&value, p, sizeof(value));
  return value;
}

DWORD ReadDword(const uint8_t* p) {
  DWORD value;
  std::memcpy(&value, p, sizeof(value));
  return value;
}

// SIDs match only when their bytes are identical.
bool SameSid(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  return a == b;
}

using internal::AceEntry;

}  // namespace

BOOL IsValidAcl(const ACL* acl) {
  if (!acl)
    return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(acl);
  const BYTE revision = bytes[0];
  const WORD size = ReadWord(bytes + 2);
  const WORD count = ReadWord(bytes + 4);
  if (revision < ACL_REVISION || revision > ACL_REVISION_DS || size < kAclHeaderSize ||
      size % 4 != 0) {
    return false;
  }
  size_t offset = kAclHeaderSize;
  for (WORD i = 0; i < count; ++i) {
    // Every accepted entry keeps `offset` at or below `size`, so this subtraction cannot wrap.
    if (size - offset < kAceHeaderSize)
      return false;
    const BYTE type = bytes[offset];
    const WORD ace_size = ReadWord(bytes + offset + 2);
    if (ace_size < kAceHeaderSize || ace_size % 4 != 0 || ace_size > size - offset)
      return false;
    if (HasSid(type)) {
      // The SID header (revision, count, authority) must fit, then all of it.
      if (ace_size < kAceFixedSize + 8)
        return false;
      const uint8_t* sid = bytes + offset + kAceFixedSize;
      if (!IsValidSid(sid) || GetLengthSid(sid) > ace_size - kAceFixedSize)
        return false;
    }
    offset += ace_size;
  }
  return true;
}

BOOL GetAce(const ACL* acl, DWORD index, void** ace) {
  if (!acl || !ace || index >= acl->AceCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  auto* bytes = reinterpret_cast<uint8_t*>(const_cast<ACL*>(acl));
  size_t offset = kAclHeaderSize;
  // Steps over earlier entries by their size fields without checking them, so `acl` must already
  // be valid.
  for (DWORD i = 0; i < index; ++i)
    offset += ReadWord(bytes + offset + 2);
  *ace = bytes + offset;
  return true;
}

BOOL InitializeAcl(ACL* acl, DWORD length, DWORD revision) {
  // Checks run in this order: a bad revision is reported before a null or short buffer, and a
  // 4-byte length gives ERROR_INSUFFICIENT_BUFFER while a 10-byte one gives
  // ERROR_INVALID_PARAMETER.
  if (revision != ACL_REVISION && revision != ACL_REVISION_DS) {
    SetLastError(ERROR_REVISION_MISMATCH);
    return false;
  }
  if (!acl || length < kAclHeaderSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  if (length % 4 != 0 || length > 0xFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  acl->AclRevision = static_cast<BYTE>(revision);
  acl->Sbz1 = 0;
  acl->AclSize = static_cast<WORD>(length);
  acl->AceCount = 0;
  acl->Sbz2 = 0;
  return true;
}

BOOL AddAce(ACL* acl, DWORD ace_revision, DWORD starting_index, const void* ace_list,
            DWORD ace_list_length) {
  if (ace_revision != ACL_REVISION && ace_revision != ACL_REVISION_DS) {
    SetLastError(ERROR_REVISION_MISMATCH);
    return false;
  }
  if (!IsValidAcl(acl)) {
    SetLastError(ERROR_INVALID_ACL);
    return false;
  }
  // The new entries must be whole: their sizes add up to the bytes given.
  const auto* list = static_cast<const uint8_t*>(ace_list);
  DWORD added = 0;
  size_t offset = 0;
  // Counts the entries in the new bytes. The walk stops at a malformed size or when fewer than 4
  // bytes remain, and the bytes are accepted only if it stops exactly at the end. For example, 22
  // bytes holding one 20-byte entry leave 2 bytes over and are rejected.
  while (list && offset + kAceHeaderSize <= ace_list_length) {
    const WORD size = ReadWord(list + offset + 2);
    if (size < kAceHeaderSize || size % 4 != 0 || size > ace_list_length - offset)
      break;
    offset += size;
    ++added;
  }
  if (!list || ace_list_length == 0 || offset != ace_list_length) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // Where the entries in use end, and where the new ones go.
  auto* bytes = reinterpret_cast<uint8_t*>(acl);
  size_t used = kAclHeaderSize;
  size_t insert_at = kAclHeaderSize;
  // `used` ends at the first byte past the last entry, which can be short of AclSize. With entries
  // of 20, 20 and 24 bytes and `starting_index` 1, `insert_at` is 28 and `used` is 72.
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    if (i == starting_index)
      insert_at = used;
    used += ReadWord(bytes + used + 2);
  }
  if (starting_index >= acl->AceCount)
    insert_at = used;
  // The free room is AclSize minus `used`, and the count must stay within 16 bits.
  if (ace_list_length > acl->AclSize - used || acl->AceCount + added > 0xFFFF) {
    SetLastError(ERROR_ALLOTTED_SPACE_EXCEEDED);
    return false;
  }
  // The tail moves first, and with memmove because the ranges overlap; copying the new entries
  // first would overwrite the tail before it moved.
  std::memmove(bytes + insert_at + ace_list_length, bytes + insert_at, used - insert_at);
  std::memcpy(bytes + insert_at, list, ace_list_length);
  acl->AceCount = static_cast<WORD>(acl->AceCount + added);
  // The revision can only rise, never fall.
  if (acl->AclRevision < ace_revision)
    acl->AclRevision = static_cast<BYTE>(ace_revision);
  return true;
}

BOOL AddAccessAllowedAce(ACL* acl, DWORD ace_revision, DWORD access_mask, const void* sid) {
  if (!IsValidSid(sid)) {
    SetLastError(ERROR_INVALID_SID);
    return false;
  }
  const DWORD sid_length = GetLengthSid(sid);
  // The SID length is rounded up to a multiple of 4. A 12-byte SID gives an entry of 8 + 12 = 20
  // bytes.
  std::vector<uint8_t> ace(kAceFixedSize + (sid_length + 3) / 4 * 4, 0);
  const WORD size = static_cast<WORD>(ace.size());
  ace[0] = ACCESS_ALLOWED_ACE_TYPE;
  std::memcpy(ace.data() + 2, &size, sizeof(size));
  std::memcpy(ace.data() + kAceHeaderSize, &access_mask, sizeof(access_mask));
  std::memcpy(ace.data() + kAceFixedSize, sid, sid_length);
  return AddAce(acl, ace_revision, MAXDWORD, ace.data(), static_cast<DWORD>(ace.size()));
}

void BuildTrusteeWithSidW(TRUSTEE_W* trustee, PSID sid) {
  if (!trustee)
    return;
  trustee->pMultipleTrustee = nullptr;
  trustee->MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
  trustee->TrusteeForm = TRUSTEE_IS_SID;
  trustee->TrusteeType = TRUSTEE_IS_UNKNOWN;
  // Only the pointer is stored; SetEntriesInAclW later reads `ptstrName` back as the SID.
  trustee->ptstrName = static_cast<char16_t*>(sid);
}

DWORD SetEntriesInAclW(ULONG count,
                       const EXPLICIT_ACCESS_W* entries,
                       const ACL* old_acl,
                       PACL* new_acl) {
  if (!new_acl || (count > 0 && !entries))
    return ERROR_INVALID_PARAMETER;
  *new_acl = nullptr;
  if (old_acl && !IsValidAcl(old_acl))
    return ERROR_INVALID_ACL;

  std::vector<AceEntry> explicit_deny;
  std::vector<AceEntry> explicit_allow;
  std::vector<AceEntry> other;  // Audit and unknown explicit entries.
  std::vector<AceEntry> inherited;
  if (old_acl) {
    for (AceEntry& entry : internal::DecodeAcl(old_acl)) {
      // The inherited flag decides the group before the type does, so inherited deny and allow
      // entries keep their relative order at the end.
      if (entry.flags & INHERITED_ACE)
        inherited.push_back(std::move(entry));
      else if (entry.type == ACCESS_DENIED_ACE_TYPE)
        explicit_deny.push_back(std::move(entry));
      else if (entry.type == ACCESS_ALLOWED_ACE_TYPE)
        explicit_allow.push_back(std::move(entry));
      else
        other.push_back(std::move(entry));
    }
  }

  // New entries go before the older ones of their kind, in input order.
  std::vector<AceEntry> new_deny;
  std::vector<AceEntry> new_allow;
  auto drop = [](std::vector<AceEntry>& list, const std::vector<uint8_t>& sid) {
    std::erase_if(list, [&](const AceEntry& e) { return SameSid(e.sid, sid); });
  };
  // Adds the rights to the entry of the same SID and inheritance, if any.
  auto merge = [](std::vector<AceEntry>& list, const AceEntry& entry) {
    for (AceEntry& existing : list) {
      // Inheritance flags must match exactly. An existing mask 0x1 merged with 0x2 becomes 0x3,
      // and the entry keeps its place.
      if (SameSid(existing.sid, entry.sid) && existing.flags == entry.flags) {
        existing.mask |= entry.mask;
        return true;
      }
    }
    return false;
  };

  for (ULONG i = 0; i < count; ++i) {
    const EXPLICIT_ACCESS_W& access = entries[i];
    if (access.grfAccessMode == NOT_USED_ACCESS)
      continue;
    // An error part way through returns at once; entries already applied are discarded with the
    // local vectors.
    if (access.Trustee.TrusteeForm != TRUSTEE_IS_SID || access.Trustee.pMultipleTrustee)
      return ERROR_INVALID_PARAMETER;
    const void* sid = access.Trustee.ptstrName;
    if (!IsValidSid(sid))
      return ERROR_INVALID_SID;
    // Only bits 0x0F are allowed, so callers cannot mark an entry as inherited. 0x13, for example,
    // is rejected.
    if (access.grfInheritance & ~static_cast<DWORD>(VALID_INHERIT_FLAGS & ~INHERITED_ACE))
      return ERROR_INVALID_PARAMETER;
    AceEntry entry;
    entry.flags = static_cast<BYTE>(access.grfInheritance);
    entry.mask = access.grfAccessPermissions;
    const auto* sid_bytes = static_cast<const uint8_t*>(sid);
    entry.sid.assign(sid_bytes, sid_bytes + GetLengthSid(sid));
    switch (access.grfAccessMode) {
      case GRANT_ACCESS:
        entry.type = ACCESS_ALLOWED_ACE_TYPE;
        // Merging into this call's own new entries is tried before the old explicit ones; only if
        // neither matches is a new entry added.
        if (!merge(new_allow, entry) && !merge(explicit_allow, entry))
          new_allow.push_back(std::move(entry));
        break;
      case SET_ACCESS:
        // Removes every explicit allow and deny entry of the SID, whatever its inheritance,
        // including those added earlier in this call. Audit and inherited entries are untouched.
        drop(new_deny, entry.sid);
        drop(explicit_deny, entry.sid);
        drop(new_allow, entry.sid);
        drop(explicit_allow, entry.sid);
        entry.type = ACCESS_ALLOWED_ACE_TYPE;
        new_allow.push_back(std::move(entry));
        break;
      case DENY_ACCESS:
        entry.type = ACCESS_DENIED_ACE_TYPE;
        if (!merge(new_deny, entry) && !merge(explicit_deny, entry))
          new_deny.push_back(std::move(entry));
        break;
      case REVOKE_ACCESS:
        // Only allow entries go; deny entries of the SID stay.
        drop(new_allow, entry.sid);
        drop(explicit_allow, entry.sid);
        break;
      default:
        return ERROR_INVALID_PARAMETER;
    }
  }

  std::vector<AceEntry> result;
  // This order produces the canonical layout: deny before allow, explicit before inherited, with
  // audit and other types placed after the explicit allow entries.
  for (auto* part : {&new_deny, &explicit_deny, &new_allow, &explicit_allow, &other, &inherited}) {
    for (AceEntry& entry : *part)
      result.push_back(std::move(entry));
  }
  std::vector<uint8_t> bytes = internal::EncodeAcl(result);
  // EncodeAcl returns empty only when the result would exceed 16 bits in size.
  if (bytes.empty())
    return ERROR_INVALID_ACL;
  // Keep the revision of a list that may hold object entries.
  if (old_acl && old_acl->AclRevision > bytes[0])
    bytes[0] = old_acl->AclRevision;
  // The buffer is only as large as the encoded entries, with no spare room.
  void* buffer = LocalAlloc(bytes.size());
  if (!buffer)
    return ERROR_NOT_ENOUGH_MEMORY;
  std::memcpy(buffer, bytes.data(), bytes.size());
  *new_acl = static_cast<PACL>(buffer);
  return ERROR_SUCCESS;
}

namespace internal {

std::vector<AceEntry> DecodeAcl(const ACL* acl) {
  std::vector<AceEntry> entries;
  // No bounds are checked beyond a null list; callers pass lists that IsValidAcl accepted.
  if (!acl)
    return entries;
  const auto* bytes = reinterpret_cast<const uint8_t*>(acl);
  const WORD count = ReadWord(bytes + 4);
  size_t offset = kAclHeaderSize;
  for (WORD i = 0; i < count; ++i) {
    const uint8_t* ace = bytes + offset;
    const WORD size = ReadWord(ace + 2);
    AceEntry entry;
    entry.type = ace[0];
    entry.flags = ace[1];
    if (HasSid(entry.type)) {
      entry.mask = ReadDword(ace + kAceHeaderSize);
      // Only GetLengthSid bytes are kept, so any padding after the SID is dropped; EncodeAcl pads
      // again with zeros.
      entry.sid.assign(ace + kAceFixedSize,
                       ace + kAceFixedSize + GetLengthSid(ace + kAceFixedSize));
    } else {
      // For other types the whole body, including any mask-like field, goes into `sid` and `mask`
      // stays 0, which lets EncodeAcl write the bytes back unchanged.
      entry.sid.assign(ace + kAceHeaderSize, ace + size);
    }
    entries.push_back(std::move(entry));
    offset += size;
  }
  return entries;
}

std::vector<uint8_t> EncodeAcl(const std::vector<AceEntry>& entries) {
  // First pass finds the total size so that the limit can be checked before writing. Each entry is
  // rounded to 4 bytes: an allow entry with a 12-byte SID takes 20, and an opaque 6-byte body
  // takes 12.
  size_t size = kAclHeaderSize;
  for (const AceEntry& entry : entries) {
    const size_t body = HasSid(entry.type) ? sizeof(DWORD) + entry.sid.size() : entry.sid.size();
    size += (kAceHeaderSize + body + 3) / 4 * 4;
  }
  if (size > 0xFFFF || entries.size() > 0xFFFF)
    return {};
  // Zero-filled, so the unused header fields and the padding bytes are 0.
  std::vector<uint8_t> bytes(size, 0);
  bytes[0] = ACL_REVISION;
  const WORD acl_size = static_cast<WORD>(size);
  const WORD count = static_cast<WORD>(entries.size());
  std::memcpy(&bytes[2], &acl_size, sizeof(acl_size));
  std::memcpy(&bytes[4], &count, sizeof(count));
  size_t offset = kAclHeaderSize;
  for (const AceEntry& entry : entries) {
    const size_t body = HasSid(entry.type) ? sizeof(DWORD) + entry.sid.size() : entry.sid.size();
    const WORD ace_size = static_cast<WORD>((kAceHeaderSize + body + 3) / 4 * 4);
    uint8_t* ace = &bytes[offset];
    ace[0] = entry.type;
    ace[1] = entry.flags;
    std::memcpy(ace + 2, &ace_size, sizeof(ace_size));
    if (HasSid(entry.type)) {
      std::memcpy(ace + kAceHeaderSize, &entry.mask, sizeof(entry.mask));
      std::memcpy(ace + kAceFixedSize, entry.sid.data(), entry.sid.size());
    } else {
      std::memcpy(ace + kAceHeaderSize, entry.sid.data(), entry.sid.size());
    }
    offset += ace_size;
  }
  return bytes;
}

std::vector<AceEntry> InheritedEntries(const std::vector<AceEntry>& parent, bool child_is_folder) {
  std::vector<AceEntry> result;
  for (const AceEntry& entry : parent) {
    const bool object_inherit = entry.flags & OBJECT_INHERIT_ACE;
    const bool container_inherit = entry.flags & CONTAINER_INHERIT_ACE;
    const bool no_propagate = entry.flags & NO_PROPAGATE_INHERIT_ACE;
    AceEntry child = entry;
    // For a file, only object-inherit entries apply. Their flags shrink to INHERITED_ACE plus the
    // audit bits, so a parent entry marked inherit-only takes effect on the file.
    if (!child_is_folder) {
      if (!object_inherit)
        continue;
      child.flags =
          INHERITED_ACE | (entry.flags & (SUCCESSFUL_ACCESS_ACE_FLAG | FAILED_ACCESS_ACE_FLAG));
    } else if (container_inherit) {
      // With no-propagate, the folder gets the entry without passing it further. For example,
      // parent flags 0x0B become 0x13 on the folder, and 0x0F become 0x10. INHERIT_ONLY_ACE is
      // cleared in both cases.
      child.flags = no_propagate ? 0 : (entry.flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE));
      child.flags |=
          INHERITED_ACE | (entry.flags & (SUCCESSFUL_ACCESS_ACE_FLAG | FAILED_ACCESS_ACE_FLAG));
    } else if (object_inherit && !no_propagate) {
      // Not for the folder itself; passed on to the files in it.
      child.flags = OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE | INHERITED_ACE |
                    (entry.flags & (SUCCESSFUL_ACCESS_ACE_FLAG | FAILED_ACCESS_ACE_FLAG));
    } else {
      // Entries with neither inherit flag, and object-only entries marked no-propagate, do not
      // reach a folder.
      continue;
    }
    result.push_back(std::move(child));
  }
  return result;
}

}  // namespace internal

}  // namespace winsys
