// The desktop shell as a program meets it when it asks the shell to start
// another program on its behalf: the new program runs with the shell's own
// token, a standard user's, whatever the caller's token is. This is how an
// elevated program starts a program de-elevated.
//
// The platform reaches the shell through its automation objects (the shell
// windows collection in the shell's local server, the desktop window found
// in it, its top-level browser, view and application object, and
// IShellDispatch2::ShellExecute). No shell server exists here, so the two
// ends of that chain stand alone: FindDesktopShellWindow says whether the
// desktop window can be reached, ShellDispatchShellExecute starts the
// program.
//
// The desktop shell runs unless the environment holds
// WINSYS_NO_DESKTOP_SHELL=1 (a session without a shell, as a service has).
// Its token is the calling user's (same uid and gid) as a standard user's:
// the program starts with WINSYS_NON_ADMIN=1 in its environment
// (winsys/security/token.h), otherwise with the caller's environment and
// folder. Both calls need a COM apartment on the calling thread.

#ifndef WINSYS_SHELL_DESKTOP_SHELL_H_
#define WINSYS_SHELL_DESKTOP_SHELL_H_

#include "winsys/base/win_types.h"
#include "winsys/com/com.h"

namespace winsys {

// S_OK when the desktop window exists, S_FALSE when no desktop shell runs;
// CO_E_NOTINITIALIZED outside a COM apartment.
HRESULT FindDesktopShellWindow();

// Has the desktop shell start `file` with `parameters` (command-line text
// after the quoted program; null or empty for none) and returns without
// waiting for it. `directory` (null: the caller's folder) and `show` are
// passed on; `operation` must be null, empty or "open". Errors:
// CO_E_NOTINITIALIZED outside an apartment, E_FAIL when no desktop shell
// runs, E_INVALIDARG for a null or empty file or another operation, and the
// HRESULT of the launch error (a missing program gives 0x80070002).
HRESULT ShellDispatchShellExecute(const char16_t* file,
                                  const char16_t* parameters,
                                  const char16_t* directory,
                                  const char16_t* operation,
                                  int show);

}  // namespace winsys

#endif  // WINSYS_SHELL_DESKTOP_SHELL_H_
