// Security descriptors in the self-relative form, and the access check that
// evaluates one for a token.
//
// A self-relative descriptor is one block: a 20-byte header (revision 1,
// a padding byte, the 16-bit control word, then the byte offsets of the
// owner SID, the group SID, the SACL and the DACL, 0 for an absent part)
// followed by the parts. Only this form is read here; a descriptor without
// SE_SELF_RELATIVE is refused as invalid. The absolute form
// (SECURITY_DESCRIPTOR: the header with pointers to parts kept elsewhere)
// is only built up and turned into a self-relative one (MakeSelfRelativeSD).
//
// The access check walks the DACL in order: an allow entry for a SID of the
// token grants its bits, a deny entry for such a SID that names a requested
// bit not granted yet denies. No DACL (or a null one) allows everything; an
// empty DACL allows nothing. The owner always holds READ_CONTROL and
// WRITE_DAC. Inherit-only entries do not apply to the object itself.

#ifndef WINSYS_SECURITY_SECURITY_DESCRIPTOR_H_
#define WINSYS_SECURITY_SECURITY_DESCRIPTOR_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "winsys/base/last_error.h"
#include "winsys/base/win_types.h"
#include "winsys/handles/handles.h"
#include "winsys/security/acl.h"
#include "winsys/security/sid.h"

namespace winsys {

struct TokenIdentity;

inline constexpr DWORD ERROR_INVALID_OWNER = 1307;
inline constexpr DWORD ERROR_INVALID_PRIMARY_GROUP = 1308;
inline constexpr DWORD ERROR_INVALID_SECURITY_DESCR = 1338;
inline constexpr DWORD ERROR_UNKNOWN_REVISION = 1305;
inline constexpr DWORD ERROR_BAD_DESCRIPTOR_FORMAT = 1361;

using PSECURITY_DESCRIPTOR = void*;
using SECURITY_DESCRIPTOR_CONTROL = WORD;
using SECURITY_INFORMATION = DWORD;

inline constexpr BYTE SECURITY_DESCRIPTOR_REVISION = 1;

// Control bits.
inline constexpr WORD SE_OWNER_DEFAULTED = 0x0001;
inline constexpr WORD SE_GROUP_DEFAULTED = 0x0002;
inline constexpr WORD SE_DACL_PRESENT = 0x0004;
inline constexpr WORD SE_DACL_DEFAULTED = 0x0008;
inline constexpr WORD SE_SACL_PRESENT = 0x0010;
inline constexpr WORD SE_SACL_DEFAULTED = 0x0020;
inline constexpr WORD SE_DACL_AUTO_INHERITED = 0x0400;
inline constexpr WORD SE_SACL_AUTO_INHERITED = 0x0800;
inline constexpr WORD SE_DACL_PROTECTED = 0x1000;
inline constexpr WORD SE_SACL_PROTECTED = 0x2000;
inline constexpr WORD SE_SELF_RELATIVE = 0x8000;

// Which parts of a descriptor a call reads or writes.
inline constexpr SECURITY_INFORMATION OWNER_SECURITY_INFORMATION = 0x00000001;
inline constexpr SECURITY_INFORMATION GROUP_SECURITY_INFORMATION = 0x00000002;
inline constexpr SECURITY_INFORMATION DACL_SECURITY_INFORMATION = 0x00000004;
inline constexpr SECURITY_INFORMATION SACL_SECURITY_INFORMATION = 0x00000008;
inline constexpr SECURITY_INFORMATION PROTECTED_DACL_SECURITY_INFORMATION = 0x80000000;
inline constexpr SECURITY_INFORMATION PROTECTED_SACL_SECURITY_INFORMATION = 0x40000000;
inline constexpr SECURITY_INFORMATION UNPROTECTED_DACL_SECURITY_INFORMATION = 0x20000000;
inline constexpr SECURITY_INFORMATION UNPROTECTED_SACL_SECURITY_INFORMATION = 0x10000000;

struct SECURITY_DESCRIPTOR_RELATIVE {
  BYTE Revision;
  BYTE Sbz1;
  SECURITY_DESCRIPTOR_CONTROL Control;
  DWORD Owner;
  DWORD Group;
  DWORD Sacl;
  DWORD Dacl;
};

// The absolute form: its parts are where the pointers point.
struct SECURITY_DESCRIPTOR {
  BYTE Revision;
  BYTE Sbz1;
  SECURITY_DESCRIPTOR_CONTROL Control;
  PSID Owner;
  PSID Group;
  PACL Sacl;
  PACL Dacl;
};

struct GENERIC_MAPPING {
  DWORD GenericRead;
  DWORD GenericWrite;
  DWORD GenericExecute;
  DWORD GenericAll;
};

// The mapping of files and folders.
inline constexpr GENERIC_MAPPING kFileGenericMapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE,
                                                        FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};

// Replaces the generic bits of `*mask` by the specific rights `mapping`
// gives them.
void MapGenericMask(DWORD* mask, const GENERIC_MAPPING* mapping);

// Whether `descriptor` is a well-formed self-relative descriptor: revision
// 1, SE_SELF_RELATIVE, and valid SIDs and ACLs at its offsets. The caller
// vouches that the memory holds the whole descriptor.
BOOL IsValidSecurityDescriptor(const void* descriptor);

// The control word and revision. ERROR_INVALID_SECURITY_DESCR for a
// descriptor of another revision.
BOOL GetSecurityDescriptorControl(const void* descriptor,
                                  SECURITY_DESCRIPTOR_CONTROL* control,
                                  DWORD* revision);

// The parts of a self-relative descriptor, as pointers into it (null when
// absent). `defaulted` may be null.
BOOL GetSecurityDescriptorOwner(const void* descriptor, PSID* owner, BOOL* defaulted);
BOOL GetSecurityDescriptorGroup(const void* descriptor, PSID* group, BOOL* defaulted);
// `*present` tells whether the descriptor has a DACL; a present DACL may be
// null (everything allowed).
BOOL GetSecurityDescriptorDacl(const void* descriptor, BOOL* present, PACL* dacl, BOOL* defaulted);
BOOL GetSecurityDescriptorSacl(const void* descriptor, BOOL* present, PACL* sacl, BOOL* defaulted);

// The byte length of a valid self-relative descriptor.
DWORD GetSecurityDescriptorLength(const void* descriptor);

// Makes `*descriptor` an absolute descriptor without parts or control bits.
// `revision` must be SECURITY_DESCRIPTOR_REVISION (ERROR_UNKNOWN_REVISION).
BOOL InitializeSecurityDescriptor(SECURITY_DESCRIPTOR* descriptor, DWORD revision);

// Point an absolute descriptor at its owner, group, DACL (`present` false:
// none; a null `dacl`: a null DACL) or SACL, and set or clear the matching
// defaulted bit. The parts are not copied: they must outlive the
// descriptor. ERROR_INVALID_SECURITY_DESCR for a descriptor that is not
// absolute or of another revision.
BOOL SetSecurityDescriptorOwner(SECURITY_DESCRIPTOR* descriptor, PSID owner, BOOL defaulted);
BOOL SetSecurityDescriptorGroup(SECURITY_DESCRIPTOR* descriptor, PSID group, BOOL defaulted);
BOOL SetSecurityDescriptorDacl(SECURITY_DESCRIPTOR* descriptor,
                               BOOL present,
                               PACL dacl,
                               BOOL defaulted);
BOOL SetSecurityDescriptorSacl(SECURITY_DESCRIPTOR* descriptor,
                               BOOL present,
                               PACL sacl,
                               BOOL defaulted);

// Sets the bits of `bits_of_interest` to their value in `bits_to_set`. Only
// SE_DACL_PROTECTED and SE_SACL_PROTECTED can be changed here
// (ERROR_INVALID_PARAMETER for others); errors of the descriptor as above.
BOOL SetSecurityDescriptorControl(SECURITY_DESCRIPTOR* descriptor,
                                  SECURITY_DESCRIPTOR_CONTROL bits_of_interest,
                                  SECURITY_DESCRIPTOR_CONTROL bits_to_set);

// Writes the self-relative form of the absolute `absolute` (owner, group,
// SACL, DACL after the header) into `self_relative`, whose size is
// `*buffer_length`. When it does not fit (or `self_relative` is null),
// ERROR_INSUFFICIENT_BUFFER with the size needed in `*buffer_length`.
// ERROR_BAD_DESCRIPTOR_FORMAT for a descriptor that is self-relative
// already; ERROR_INVALID_SECURITY_DESCR for another revision or a part
// that is not a valid SID or ACL.
BOOL MakeSelfRelativeSD(const SECURITY_DESCRIPTOR* absolute,
                        PSECURITY_DESCRIPTOR self_relative,
                        DWORD* buffer_length);

// Whether `client_token` (an impersonation token with TOKEN_QUERY) gets
// `desired_access` (generic bits mapped by `mapping` first; MAXIMUM_ALLOWED
// asks for all that the descriptor allows) under `descriptor`. On success,
// `*access_status` says allowed or not (then the last error is
// ERROR_ACCESS_DENIED) and `*granted_access` holds the granted rights.
// Privilege sets are not modelled: `privilege_set` is left alone.
// Errors: ERROR_INVALID_SECURITY_DESCR (also for a descriptor without owner
// or group), ERROR_NO_IMPERSONATION_TOKEN, ERROR_INVALID_HANDLE.
BOOL AccessCheck(const void* descriptor,
                 HANDLE client_token,
                 DWORD desired_access,
                 const GENERIC_MAPPING* mapping,
                 void* privilege_set,
                 DWORD* privilege_set_length,
                 DWORD* granted_access,
                 BOOL* access_status);

namespace internal {

// The rights a handle needs to read, or to write, the descriptor parts that
// `information` selects: READ_CONTROL for owner, group and DACL,
// ACCESS_SYSTEM_SECURITY for the SACL; WRITE_OWNER for owner and group,
// WRITE_DAC for the DACL.
DWORD RightsToReadSecurity(SECURITY_INFORMATION information);
DWORD RightsToWriteSecurity(SECURITY_INFORMATION information);

// The parts of a descriptor, owned. An absent `dacl` with `dacl_present`
// set is a null DACL.
struct SecurityParts {
  std::optional<std::vector<uint8_t>> owner;
  std::optional<std::vector<uint8_t>> group;
  bool dacl_present = false;
  std::optional<std::vector<uint8_t>> dacl;
  bool sacl_present = false;
  std::optional<std::vector<uint8_t>> sacl;
  // Control bits other than the presence and self-relative ones.
  SECURITY_DESCRIPTOR_CONTROL control = 0;
};

// A self-relative descriptor of `parts` (owner, group, SACL, DACL in that
// order after the header).
std::vector<uint8_t> BuildSecurityDescriptor(const SecurityParts& parts);

// The parts of a valid self-relative descriptor.
SecurityParts ParseSecurityDescriptor(const void* descriptor);

// Whether the `size` bytes at `descriptor` hold a whole valid self-relative
// descriptor; reads nothing beyond them. For descriptors from storage.
bool IsValidSecurityDescriptorOfSize(const void* descriptor, size_t size);

// The access check of AccessCheck for `identity`, with `desired_access`
// already mapped to specific rights (MAXIMUM_ALLOWED still allowed). True
// when every right is granted.
bool CheckAccess(const SecurityParts& parts,
                 const TokenIdentity& identity,
                 DWORD desired_access,
                 DWORD* granted_access);

// Whether `sid` is the user or one of the groups of `identity`.
bool IdentityHasSid(const TokenIdentity& identity, const std::vector<uint8_t>& sid);

}  // namespace internal

}  // namespace winsys

#endif  // WINSYS_SECURITY_SECURITY_DESCRIPTOR_H_
