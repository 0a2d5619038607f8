// Small COM helpers: the text form of a GUID, and the lookup of a
// combase.dll function (the Windows Runtime entry points).

#ifndef BASE_WIN_COM_UTIL_H_
#define BASE_WIN_COM_UTIL_H_

#include <string>

#include "winsys/base/win_types.h"

namespace base::win {

// The 38-character text "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" of `guid`,
// upper-case hexadecimal, the registry's and the logs' form.
std::u16string GuidToWString(const winsys::GUID& guid);

// The address of the combase.dll export `function_name` ("RoInitialize",
// "RoUninitialize"), or null when the library or the export is missing.
// The library is loaded from the system folder only, once per process, and
// stays loaded.
void* GetCombaseFunction(const char* function_name);

}  // namespace base::win

#endif  // BASE_WIN_COM_UTIL_H_
