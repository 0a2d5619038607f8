// The registry side of the security-information calls: opening a key by
// its object name and moving its descriptor bytes. Internal to
// winsys/security; it keeps the registry's header out of the descriptor code.

#ifndef WINSYS_SECURITY_REGISTRY_SECURITY_H_
#define WINSYS_SECURITY_REGISTRY_SECURITY_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "winsys/base/last_error.h"
#include "winsys/handles/handles.h"

namespace winsys::internal {

// Opens the key an object name gives: "MACHINE\...", "CURRENT_USER\...",
// "USERS\..." or "CLASSES_ROOT\..." (case-insensitive), in the native view,
// with `access`. Returns the error number; ERROR_INVALID_PARAMETER for
// another root. Close the key with CloseRegistryKey.
DWORD OpenRegistryKeyByName(std::u16string_view name, DWORD access, HANDLE* key);
void CloseRegistryKey(HANDLE key);

// Whether `key` is an open registry key handle (or a predefined root).
bool IsRegistryKey(HANDLE key);

// The key's self-relative descriptor holding the parts `information` names.
DWORD ReadRegistryKeySecurity(HANDLE key, DWORD information, std::vector<uint8_t>* descriptor);

// Writes the parts `information` names (with its protection bits) from a
// self-relative descriptor.
DWORD WriteRegistryKeySecurity(HANDLE key,
                               DWORD information,
                               const std::vector<uint8_t>& descriptor);

}  // namespace winsys::internal

#endif  // WINSYS_SECURITY_REGISTRY_SECURITY_H_
