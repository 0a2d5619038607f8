// A shared library of ours with resources of its own (testdata/library.rsrc),
// which it finds through its own module handle.

#include <cstring>

#include "winsys/resources/resources.h"

extern "C" __attribute__((visibility("default"))) winsys::HMODULE KvResourcesTestLibModule() {
  winsys::HMODULE module = nullptr;
  winsys::GetModuleHandleExW(winsys::GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                 winsys::GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             reinterpret_cast<const char16_t*>(&KvResourcesTestLibModule), &module);
  return module;
}

// Copies the library's own resource 10/1 (through its own module handle) to
// `buffer`; returns its size, or 0 when it cannot be found.
extern "C" __attribute__((visibility("default"))) unsigned KvResourcesTestLibReadOwn(
    char* buffer,
    unsigned size) {
  winsys::HMODULE module = KvResourcesTestLibModule();
  winsys::HRSRC resource =
      winsys::FindResourceW(module, winsys::MAKEINTRESOURCEW(1), winsys::RT_RCDATA);
  if (!resource)
    return 0;
  const void* data = winsys::LockResource(winsys::LoadResource(module, resource));
  const unsigned length = winsys::SizeofResource(module, resource);
  if (!data || length > size)
    return 0;
  std::memcpy(buffer, data, length);
  return length;
}
