/*
 * Formats GUIDs as braced upper-case text through StringCchPrintfW. Also resolves combase.dll
 * exports through one library handle loaded once per process.
 */
#include "base/win/com_util.h"

#include <iterator>

#include "base/check.h"
#include "base/functional/location.h"
#include "base/threading/platform_thread.h"
#include "winsys/loader/builtin_modules.h"
#include "winsys/strsafe/strsafe.h"

namespace base::win {

std::u16string GuidToWString(const winsys::GUID& guid) {
  // 38 characters plus the terminating null.
  char16_t buffer[39];
  const winsys::HRESULT hr = winsys::StringCchPrintfW(
      buffer, std::size(buffer), u"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1,
      guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
      guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  // The text always takes exactly 38 characters, so any formatting failure stops the process.
  CHECK(hr >= 0);
  // The terminator is left out of the returned string.
  return std::u16string(buffer, std::size(buffer) - 1);
}

void* GetCombaseFunction(const char* function_name) {
  // The lambda runs once, even with concurrent first callers, and a null result is kept, so a
  // failed load is never retried.
  static const winsys::HMODULE combase = [] {
    // A background thread must not hold the loader at low priority.
    ScopedMayLoadLibraryAtBackgroundPriority priority(
        Location("operator()", "base\\win\\com_util", 28), nullptr);
    return winsys::LoadLibraryExW(u"combase.dll", nullptr, winsys::LOAD_LIBRARY_SEARCH_SYSTEM32);
  }();
  if (!combase)
    return nullptr;
  return reinterpret_cast<void*>(winsys::GetProcAddress(combase, function_name));
}

}  // namespace base::win
