// Access-control lists in the platform's binary form, and the merge of
// explicit access entries into one (SetEntriesInAclW).
//
// An ACL is an 8-byte header (revision 2, or 4 for lists that may hold
// object entries; size in bytes; entry count) followed by its entries. Each
// entry starts with a 4-byte header (type, flags, size), then the 32-bit
// access mask and the SID. Only allow, deny and audit entries are built
// here; entries of other types are carried along untouched.
//
// A list is in canonical order when its explicit entries come before the
// inherited ones and, within each part, deny entries come before allow
// entries. SetEntriesInAclW always produces that order.

#ifndef WINSYS_SECURITY_ACL_H_
#define WINSYS_SECURITY_ACL_H_

#include <cstdint>
#include <vector>

#include "winsys/base/access_rights.h"
#include "winsys/base/last_error.h"
#include "winsys/base/win_types.h"
#include "winsys/security/sid.h"

namespace winsys {

inline constexpr DWORD ERROR_INVALID_ACL = 1336;
inline constexpr DWORD ERROR_REVISION_MISMATCH = 1306;
inline constexpr DWORD ERROR_ALLOTTED_SPACE_EXCEEDED = 1344;

inline constexpr BYTE ACL_REVISION = 2;
inline constexpr BYTE ACL_REVISION_DS = 4;

struct ACL {
  BYTE AclRevision;
  BYTE Sbz1;
  WORD AclSize;
  WORD AceCount;
  WORD Sbz2;
};
using PACL = ACL*;

// Entry types.
inline constexpr BYTE ACCESS_ALLOWED_ACE_TYPE = 0x0;
inline constexpr BYTE ACCESS_DENIED_ACE_TYPE = 0x1;
inline constexpr BYTE SYSTEM_AUDIT_ACE_TYPE = 0x2;

// Entry flags.
inline constexpr BYTE OBJECT_INHERIT_ACE = 0x1;
inline constexpr BYTE CONTAINER_INHERIT_ACE = 0x2;
inline constexpr BYTE NO_PROPAGATE_INHERIT_ACE = 0x4;
inline constexpr BYTE INHERIT_ONLY_ACE = 0x8;
inline constexpr BYTE INHERITED_ACE = 0x10;
inline constexpr BYTE VALID_INHERIT_FLAGS = 0x1F;
inline constexpr BYTE SUCCESSFUL_ACCESS_ACE_FLAG = 0x40;
inline constexpr BYTE FAILED_ACCESS_ACE_FLAG = 0x80;

struct ACE_HEADER {
  BYTE AceType;
  BYTE AceFlags;
  WORD AceSize;
};

// Allow, deny and audit entries share this layout; the SID starts at
// `SidStart` and runs to the end of the entry.
struct ACCESS_ALLOWED_ACE {
  ACE_HEADER Header;
  DWORD Mask;
  DWORD SidStart;
};
using ACCESS_DENIED_ACE = ACCESS_ALLOWED_ACE;

// Whether `acl` is a well-formed list: a known revision, a size of at least
// the header and a multiple of 4, and entries that lie within the size with
// valid SIDs inside allow, deny and audit entries. Reads only the header and
// the bytes the header claims.
BOOL IsValidAcl(const ACL* acl);

// The entry at `index` (0-based) into `*ace`. ERROR_INVALID_PARAMETER when
// there is no such entry.
BOOL GetAce(const ACL* acl, DWORD index, void** ace);

// Makes the `length` bytes at `acl` an empty list of `revision`
// (ACL_REVISION or ACL_REVISION_DS, else ERROR_REVISION_MISMATCH) whose
// size is `length`: the room that entries added later may fill.
// ERROR_INSUFFICIENT_BUFFER when `length` is below the 8-byte header,
// ERROR_INVALID_PARAMETER when it is not a multiple of 4 or above 65535.
BOOL InitializeAcl(ACL* acl, DWORD length, DWORD revision);

inline constexpr DWORD MAXDWORD = 0xFFFFFFFF;

// Puts the whole entries in the `ace_list_length` bytes at `ace_list` into
// `acl` before its entry `starting_index` (MAXDWORD, or any index past the
// last entry: at the end). A list of a lower revision takes the entries'
// `ace_revision` (ACL_REVISION or ACL_REVISION_DS, else
// ERROR_REVISION_MISMATCH). ERROR_INVALID_ACL for an invalid `acl`,
// ERROR_INVALID_PARAMETER for bytes that are not whole entries,
// ERROR_ALLOTTED_SPACE_EXCEEDED when they do not fit in the list's size.
BOOL AddAce(ACL* acl, DWORD ace_revision, DWORD starting_index, const void* ace_list,
            DWORD ace_list_length);

// Appends an entry that allows `access_mask` to `sid`, without inheritance
// flags. Errors as AddAce, and ERROR_INVALID_SID for an invalid `sid`.
BOOL AddAccessAllowedAce(ACL* acl, DWORD ace_revision, DWORD access_mask, const void* sid);

// How an explicit access entry changes a list.
enum ACCESS_MODE : int {
  NOT_USED_ACCESS = 0,
  GRANT_ACCESS = 1,
  SET_ACCESS = 2,
  DENY_ACCESS = 3,
  REVOKE_ACCESS = 4,
};

enum TRUSTEE_FORM : int { TRUSTEE_IS_SID = 0, TRUSTEE_IS_NAME = 1 };
enum TRUSTEE_TYPE : int {
  TRUSTEE_IS_UNKNOWN = 0,
  TRUSTEE_IS_USER = 1,
  TRUSTEE_IS_GROUP = 2,
  TRUSTEE_IS_WELL_KNOWN_GROUP = 5,
};
enum MULTIPLE_TRUSTEE_OPERATION : int { NO_MULTIPLE_TRUSTEE = 0 };

struct TRUSTEE_W {
  TRUSTEE_W* pMultipleTrustee;
  MULTIPLE_TRUSTEE_OPERATION MultipleTrusteeOperation;
  TRUSTEE_FORM TrusteeForm;
  TRUSTEE_TYPE TrusteeType;
  // The SID for TRUSTEE_IS_SID.
  char16_t* ptstrName;
};

// Inheritance flags of an explicit access entry (the entry flags above).
inline constexpr DWORD NO_INHERITANCE = 0x0;
inline constexpr DWORD SUB_OBJECTS_ONLY_INHERIT = 0x1;
inline constexpr DWORD SUB_CONTAINERS_ONLY_INHERIT = 0x2;
inline constexpr DWORD SUB_CONTAINERS_AND_OBJECTS_INHERIT = 0x3;

struct EXPLICIT_ACCESS_W {
  DWORD grfAccessPermissions;
  ACCESS_MODE grfAccessMode;
  DWORD grfInheritance;
  TRUSTEE_W Trustee;
};

// Makes `trustee` name `sid` (which must outlive it).
void BuildTrusteeWithSidW(TRUSTEE_W* trustee, PSID sid);

// Merges `count` explicit entries, in order, into a copy of `old_acl` (null:
// an empty list) and hands the result out in `*new_acl` (released with
// LocalFree). Returns the error number (ERROR_SUCCESS on success) and does
// not set the last error. Per entry, for the trustee's SID:
//   GRANT_ACCESS  adds the rights to its explicit allow entry with the same
//                 inheritance, or adds such an entry;
//   SET_ACCESS    drops all its explicit entries (allow and deny), then adds
//                 one allow entry with exactly the rights;
//   DENY_ACCESS   adds the rights to its explicit deny entry with the same
//                 inheritance, or adds such an entry;
//   REVOKE_ACCESS drops its explicit allow entries (deny entries stay).
// New entries come before the older ones of their kind; inherited entries
// are kept as they are, after the explicit ones. Errors:
// ERROR_INVALID_ACL for an invalid `old_acl`, ERROR_INVALID_SID for a
// trustee that is not a valid SID, ERROR_INVALID_PARAMETER for other
// trustee forms, unknown modes or inheritance flags, or a null `new_acl`,
// and ERROR_INVALID_ACL when the result would exceed 65535 bytes.
DWORD SetEntriesInAclW(ULONG count,
                       const EXPLICIT_ACCESS_W* entries,
                       const ACL* old_acl,
                       PACL* new_acl);

namespace internal {

// One entry of a list, decoded.
struct AceEntry {
  BYTE type = ACCESS_ALLOWED_ACE_TYPE;
  BYTE flags = 0;
  DWORD mask = 0;
  // The SID for allow, deny and audit entries; the whole body after the
  // header for other types.
  std::vector<uint8_t> sid;
};

// The entries of a valid list, in order.
std::vector<AceEntry> DecodeAcl(const ACL* acl);

// The binary list of `entries` (revision 2), or empty when it would exceed
// the 16-bit size.
std::vector<uint8_t> EncodeAcl(const std::vector<AceEntry>& entries);

// The entries a child inherits from the inheritable entries of `parent`:
// files take object-inherit entries, folders container-inherit entries
// (and object-inherit ones as inherit-only, to pass on to their files);
// no-propagate entries reach one level only. All carry INHERITED_ACE.
std::vector<AceEntry> InheritedEntries(const std::vector<AceEntry>& parent, bool child_is_folder);

}  // namespace internal

}  // namespace winsys

#endif  // WINSYS_SECURITY_ACL_H_
