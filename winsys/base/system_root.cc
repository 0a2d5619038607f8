/*
 * Builds the machine and user root paths: a set, non-empty WINSYS_ROOT wins; otherwise a fixed
 * machine folder and an XDG or home-based user folder are used.
 */
#include "winsys/base/system_root.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace winsys {
namespace {

constexpr std::string_view kMachineDefault = "/var/lib/kavenset";

std::string TrimTrailingSlashes(std::string path) {
  // Keeps a lone "/" whole; "/tmp/some-root//" becomes "/tmp/some-root".
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

const char* PrivateRoot() {
  const char* root = std::getenv("WINSYS_ROOT");
  // An empty WINSYS_ROOT counts as unset.
  return (root && *root) ? root : nullptr;
}

std::string HomeFolder() {
  // A relative HOME is skipped in favour of the password entry, and /tmp is the last resort.
  if (const char* home = std::getenv("HOME"); home && *home == '/')
    return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
    return pw->pw_dir;
  return "/tmp";
}

}  // namespace

bool HasPrivateSystemRoot() {
  return PrivateRoot() != nullptr;
}

std::string MachineRoot() {
  if (const char* root = PrivateRoot())
    return TrimTrailingSlashes(root) + "/machine";
  return std::string(kMachineDefault);
}

std::string UserRoot() {
  if (const char* root = PrivateRoot())
    return TrimTrailingSlashes(root) + "/users/" + std::to_string(getuid());
  // XDG: a relative XDG_DATA_HOME is invalid and is ignored.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
    return TrimTrailingSlashes(data) + "/kavenset";
  return TrimTrailingSlashes(HomeFolder()) + "/.local/share/kavenset";
}

}  // namespace winsys
