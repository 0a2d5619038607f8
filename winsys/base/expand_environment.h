// ExpandEnvironmentStringsW: replaces "%NAME%" references in a text with the
// values of the process's environment variables.
//
// Names are looked up as given and then without regard to ASCII case, as the
// platform's environment is case-insensitive. A reference to a variable that
// is not set stays in the text as it is ("%NAME%"), as does a "%" without a
// closing one. The variables "SystemRoot" and "windir", when not set in the
// environment, stand for the Windows folder of the stand-in, "C:\Windows"
// (winsys/paths maps it to a real folder).

#ifndef WINSYS_BASE_EXPAND_ENVIRONMENT_H_
#define WINSYS_BASE_EXPAND_ENVIRONMENT_H_

#include "winsys/base/last_error.h"

namespace winsys {

// Expands `source` (NUL-terminated) into `destination`, which holds `size`
// units. Returns the units of the expanded text with its NUL. When that is
// more than `size`, nothing is written and the same count (the size needed)
// is returned. 0 with ERROR_INVALID_PARAMETER for a null `source`, or a null
// `destination` with a nonzero `size`.
DWORD ExpandEnvironmentStringsW(const char16_t* source, char16_t* destination, DWORD size);

}  // namespace winsys

#endif  // WINSYS_BASE_EXPAND_ENVIRONMENT_H_
