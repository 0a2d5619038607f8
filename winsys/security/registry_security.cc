/*
 * Maps object names such as "MACHINE\..." onto the predefined registry roots and opens the named
 * subkey under them, and passes self-relative descriptor bytes between callers and the registry's
 * key-security calls. A key opened by OpenRegistryKeyByName is released through CloseRegistryKey.
 * A descriptor read makes one call to learn the size and a second to fill the buffer.
 */
#include "winsys/security/registry_security.h"

#include <string>

#include "winsys/registry/registry.h"

namespace winsys::internal {
namespace {

HKEY AsKey(HANDLE key) {
  return static_cast<HKEY>(key);
}

bool IsRoot(HKEY key) {
  return key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE ||
         key == HKEY_USERS;
}

// Folds only ASCII letters; any other character is compared as it stands, which is enough for the
// four fixed root names.
char16_t Upper(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i]))
      return false;
  }
  return true;
}

}  // namespace

DWORD OpenRegistryKeyByName(std::u16string_view name, DWORD access, HANDLE* key) {
  // Everything before the first backslash is the root; everything after it is the subkey path. For
  // "machine\Software\X", root_name is "machine" and rest is "Software\X". A name with no
  // backslash gives an empty rest, so the root itself is opened.
  const size_t separator = name.find(u'\\');
  const std::u16string_view root_name = name.substr(0, separator);
  const std::u16string rest(separator == std::u16string_view::npos ? std::u16string_view()
                                                                   : name.substr(separator + 1));
  const struct {
    std::u16string_view name;
    HKEY key;
  } roots[] = {{u"MACHINE", HKEY_LOCAL_MACHINE},
               {u"CURRENT_USER", HKEY_CURRENT_USER},
               {u"USERS", HKEY_USERS},
               {u"CLASSES_ROOT", HKEY_CLASSES_ROOT}};
  // The first root whose name matches (case-insensitively) is opened; a registry failure there is
  // returned at once rather than trying the other roots.
  for (const auto& root : roots) {
    if (!EqualsIgnoringCase(root_name, root.name))
      continue;
    HKEY opened = nullptr;
    const LONG result = RegOpenKeyExW(root.key, rest.c_str(), 0, access, &opened);
    if (result != ERROR_SUCCESS)
      return static_cast<DWORD>(result);
    *key = opened;
    return ERROR_SUCCESS;
  }
  return ERROR_INVALID_PARAMETER;
}

void CloseRegistryKey(HANDLE key) {
  RegCloseKey(AsKey(key));
}

bool IsRegistryKey(HANDLE key) {
  if (IsRoot(AsKey(key)))
    return true;
  // Every open key answers a query of its information; other handles do not.
  DWORD sub_keys = 0;
  const LONG result = RegQueryInfoKeyW(AsKey(key), nullptr, nullptr, nullptr, &sub_keys, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  return result != ERROR_INVALID_HANDLE;
}

DWORD ReadRegistryKeySecurity(HANDLE key, DWORD information, std::vector<uint8_t>* descriptor) {
  DWORD size = 0;
  // The first call has no buffer and only reports the needed size in `size`. Success or
  // ERROR_INSUFFICIENT_BUFFER both mean the size is known; any other result is a real failure.
  LONG result = RegGetKeySecurity(AsKey(key), information, nullptr, &size);
  if (result != ERROR_SUCCESS && result != static_cast<LONG>(ERROR_INSUFFICIENT_BUFFER))
    return static_cast<DWORD>(result);
  descriptor->assign(size, 0);
  result = RegGetKeySecurity(AsKey(key), information, descriptor->data(), &size);
  if (result != ERROR_SUCCESS)
    return static_cast<DWORD>(result);
  // Trims to the size the second call reports, which may be smaller than the first estimate.
  descriptor->resize(size);
  return ERROR_SUCCESS;
}

DWORD WriteRegistryKeySecurity(HANDLE key,
                               DWORD information,
                               const std::vector<uint8_t>& descriptor) {
  // The registry reads the descriptor from the bytes directly, so an empty vector passes a null
  // pointer.
  return static_cast<DWORD>(RegSetKeySecurity(AsKey(key), information, descriptor.data()));
}

}  // namespace winsys::internal
