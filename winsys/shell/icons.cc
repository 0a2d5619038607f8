/*
 * Finds the icon group resource `name` in `instance` and returns the pointer to its locked data as
 * the icon handle, or null when no such resource exists.
 */
#include "winsys/shell/icons.h"

#include "winsys/resources/resources.h"

namespace winsys {

HICON LoadIconW(HINSTANCE instance, const char16_t* name) {
  HMODULE module = static_cast<HMODULE>(instance);
  HRSRC resource = FindResourceW(module, name, MAKEINTRESOURCEW(RT_GROUP_ICON_ID));
  if (!resource)
    return nullptr;
  return const_cast<void*>(LockResource(LoadResource(module, resource)));
}

}  // namespace winsys
