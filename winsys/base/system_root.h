// The system root: the folders below which the stand-in keeps everything
// (registry hives, named objects, service and task databases, mapped drives).
//
// When the environment variable WINSYS_ROOT names a folder, both roots lie
// below it ("machine" and "users/<uid>"), so a test or demo run touches nothing
// of the real machine. Otherwise the per-machine root is /var/lib/kavenset and
// the per-user root follows XDG ($XDG_DATA_HOME/kavenset, by default
// ~/.local/share/kavenset). The folders are not created here.

#ifndef WINSYS_BASE_SYSTEM_ROOT_H_
#define WINSYS_BASE_SYSTEM_ROOT_H_

#include <string>

namespace winsys {

// Per-machine root folder (absolute Linux path, no trailing slash).
std::string MachineRoot();

// The current user's root folder (absolute Linux path, no trailing slash).
std::string UserRoot();

// Whether WINSYS_ROOT redirects the roots.
bool HasPrivateSystemRoot();

}  // namespace winsys

#endif  // WINSYS_BASE_SYSTEM_ROOT_H_
