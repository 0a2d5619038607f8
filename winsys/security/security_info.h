// Reading and writing the security descriptors of named objects and of open
// handles: files and folders (see winsys/security/file_security.h for how
// they are kept) and registry keys (kept by the registry with each key).
//
// The calls return the error number (ERROR_SUCCESS on success) and leave
// the thread's last error alone, as the platform's do. Descriptors handed
// out are self-relative and released with LocalFree; the part pointers
// point into them.
//
// A named write or read opens the object as a handle would: a file's
// written DACL must grant WRITE_DAC (for the DACL), WRITE_OWNER (owner,
// group) or READ_CONTROL (reading), which its owner always has. A handle
// must have been opened with those rights. SACLs need no privilege here.
// Only SetNamedSecurityInfoW carries inheritable entries down to the
// existing children of a folder; SetSecurityInfo changes the object alone.

#ifndef WINSYS_SECURITY_SECURITY_INFO_H_
#define WINSYS_SECURITY_SECURITY_INFO_H_

#include <string_view>

#include "winsys/base/last_error.h"
#include "winsys/handles/handles.h"
#include "winsys/security/acl.h"
#include "winsys/security/security_descriptor.h"

namespace winsys {

enum SE_OBJECT_TYPE : int {
  SE_UNKNOWN_OBJECT_TYPE = 0,
  SE_FILE_OBJECT = 1,
  SE_SERVICE = 2,
  SE_PRINTER = 3,
  SE_REGISTRY_KEY = 4,
  SE_LMSHARE = 5,
  SE_KERNEL_OBJECT = 6,
  SE_WINDOW_OBJECT = 7,
};

// The parts of `object_name`'s descriptor that `information` selects, as
// a new descriptor in `*descriptor` (required) and as pointers into it for
// each non-null output. Files: any path winsys/paths takes. Errors:
// ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
// ERROR_INVALID_PARAMETER (null `descriptor`, unknown object type),
// ERROR_NOT_SUPPORTED (object types not modelled).
DWORD GetNamedSecurityInfoW(std::u16string_view object_name,
                            SE_OBJECT_TYPE object_type,
                            SECURITY_INFORMATION information,
                            PSID* owner,
                            PSID* group,
                            PACL* dacl,
                            PACL* sacl,
                            PSECURITY_DESCRIPTOR* descriptor);

// Writes the parts `information` selects; a null DACL or SACL pointer with
// its bit writes a null list. PROTECTED_* / UNPROTECTED_* set or clear the
// protection that keeps the parent's inheritable entries out. A folder's
// new inheritable entries reach everything below it (stopping at protected
// lists). Errors as GetNamedSecurityInfoW, and ERROR_INVALID_ACL,
// ERROR_INVALID_OWNER, ERROR_INVALID_PRIMARY_GROUP.
DWORD SetNamedSecurityInfoW(std::u16string_view object_name,
                            SE_OBJECT_TYPE object_type,
                            SECURITY_INFORMATION information,
                            PSID owner,
                            PSID group,
                            PACL dacl,
                            PACL sacl);

// As GetNamedSecurityInfoW for an open file or folder handle (opened with
// READ_CONTROL), or a registry key handle. ERROR_INVALID_HANDLE for a
// handle of another kind.
DWORD GetSecurityInfo(HANDLE handle,
                      SE_OBJECT_TYPE object_type,
                      SECURITY_INFORMATION information,
                      PSID* owner,
                      PSID* group,
                      PACL* dacl,
                      PACL* sacl,
                      PSECURITY_DESCRIPTOR* descriptor);

// As SetNamedSecurityInfoW for an open handle (opened with WRITE_DAC for
// the DACL, WRITE_OWNER for owner and group), without carrying entries to
// a folder's children.
DWORD SetSecurityInfo(HANDLE handle,
                      SE_OBJECT_TYPE object_type,
                      SECURITY_INFORMATION information,
                      PSID owner,
                      PSID group,
                      PACL dacl,
                      PACL sacl);

}  // namespace winsys

#endif  // WINSYS_SECURITY_SECURITY_INFO_H_
