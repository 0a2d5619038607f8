// The security descriptors of files and folders, for the stand-in's own
// libraries (the file calls check them on open; the security-information
// calls read and write them).
//
// A file's owner and group are its Linux owner ("S-1-22-1-<uid>") and group
// ("S-1-22-2-<gid>"). Its DACL and SACL, once written, are kept with the
// file itself in the extended attribute "user.winsys.security" (a
// self-relative descriptor without owner and group), so they follow
// renames and hard links. A file that never had one written has a DACL made
// from its permission bits: Administrators ("S-1-5-32-544") full access,
// then allow entries for the owner, the group and Everyone ("S-1-1-0") with
// the rights their read, write and execute bits give.
//
// Writing a DACL takes the inheritable entries of the parent folder's
// written DACL into it (as INHERITED_ACE entries) unless the DACL is
// protected; a recursive write also recomputes the inherited entries of
// everything below a folder, stopping at protected ones. A file whose DACL
// denies FILE_EXECUTE to Everyone or to a SID of the writing process's token
// loses its Linux execute bits, so that no process can run it.
//
// Only what is written here is enforced here: opens through winsys check a
// written DACL; the permission bits stay in force for every process.

#ifndef WINSYS_SECURITY_FILE_SECURITY_H_
#define WINSYS_SECURITY_FILE_SECURITY_H_

#include <string>

#include "winsys/base/last_error.h"
#include "winsys/security/security_descriptor.h"

namespace winsys::internal {

// The extended attribute that holds a written descriptor.
inline constexpr char kFileSecurityAttribute[] = "user.winsys.security";

// The descriptor of the file or folder at `linux_path` (read through `fd`
// when it is not -1). Returns the error number.
DWORD ReadFileSecurity(const std::string& linux_path, int fd, SecurityParts* parts);

// Writes the parts that `information` selects (owner and group change the
// Linux owner and group, which must be "S-1-22-1-<uid>" and
// "S-1-22-2-<gid>": ERROR_INVALID_OWNER / ERROR_INVALID_PRIMARY_GROUP
// otherwise). The PROTECTED_* and UNPROTECTED_* bits set or clear the
// protection; without either the file keeps its own. With `propagate`, the
// inherited entries below a folder are recomputed. Returns the error number;
// ERROR_NOT_SUPPORTED when the file system keeps no extended attributes.
DWORD WriteFileSecurity(const std::string& linux_path,
                        int fd,
                        SECURITY_INFORMATION information,
                        const SecurityParts& parts,
                        bool propagate);

// Whether the calling thread's token may open `linux_path` with
// `desired_access` (generic rights allowed) under its written DACL. False
// with ERROR_ACCESS_DENIED as the last error when not; true when no DACL
// was written or the path does not exist. A damaged stored descriptor
// counts as an empty DACL (only the owner's READ_CONTROL and WRITE_DAC).
bool CheckFileOpenAccess(const std::string& linux_path, DWORD desired_access);

// Gives a file or folder just made the inheritable entries of its parent
// folder's written DACL; nothing when the parent has none.
void InheritFileSecurity(const std::string& linux_path);

// Gives `to` the written descriptor of `from` (or none, when `from` has
// none), for a file that takes another's place.
void CopyFileSecurity(const std::string& from, const std::string& to);

}  // namespace winsys::internal

#endif  // WINSYS_SECURITY_FILE_SECURITY_H_
