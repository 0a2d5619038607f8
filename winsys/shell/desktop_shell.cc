/*
 * Stands in for the desktop shell's automation path. Both entry points first need a COM apartment
 * on the calling thread, then check the environment switch that says whether a shell runs.
 * ShellDispatchShellExecute then checks the file and operation and builds a command line from the
 * program (quoted when it holds a space or tab) and the parameters. It makes a non-elevated token
 * for the effective uid and gid, starts the program with CreateProcessAsUserW, and returns without
 * waiting.
 */
#include "winsys/shell/desktop_shell.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "winsys/process/process.h"
#include "winsys/security/token.h"

namespace winsys {
namespace {

// Only the exact value "1" turns the shell off; unset, empty or any other value such as "0" or
// "true" leaves it running.
bool DesktopShellRuns() {
  const char* disabled = getenv("WINSYS_NO_DESKTOP_SHELL");
  return !(disabled && strcmp(disabled, "1") == 0);
}

// Probes for an apartment by asking for its type; the type and qualifier are discarded, and only
// success matters.
bool InApartment() {
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  return SUCCEEDED(CoGetApartmentType(&type, &qualifier));
}

// Null and empty count as the default open verb. Only ASCII letters are folded, so "OPEN" and
// "Open" pass while "runas" does not.
bool IsOpenOperation(const char16_t* operation) {
  if (!operation || !*operation)
    return true;
  std::u16string lower(operation);
  for (char16_t& c : lower) {
    if (c >= u'A' && c <= u'Z')
      c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return lower == u"open";
}

}  // namespace

HRESULT FindDesktopShellWindow() {
  if (!InApartment())
    return CO_E_NOTINITIALIZED;
  return DesktopShellRuns() ? S_OK : S_FALSE;
}

HRESULT ShellDispatchShellExecute(const char16_t* file,
                                  const char16_t* parameters,
                                  const char16_t* directory,
                                  const char16_t* operation,
                                  int show) {
  if (!InApartment())
    return CO_E_NOTINITIALIZED;
  if (!DesktopShellRuns())
    return E_FAIL;
  if (!file || !*file || !IsOpenOperation(operation))
    return E_INVALIDARG;

  const std::u16string_view program = file;
  // A program path such as "my app" becomes "\"my app\"", so the parameters appended after it are
  // not read as part of the program name.
  std::u16string command_line = program.find_first_of(u" \t") == std::u16string_view::npos
                                    ? std::u16string(program)
                                    : u"\"" + std::u16string(program) + u"\"";
  if (parameters && *parameters)
    command_line += u" " + std::u16string(parameters);

  // The shell's token: this user, never elevated.
  const HANDLE shell_token = CreateTokenForIdentity(MakeTokenIdentity(geteuid(), getegid(), true));
  // When no error was set, ERROR_NOT_ENOUGH_MEMORY stands in, so a failed token never yields S_OK.
  if (!shell_token)
    return HRESULT_FROM_WIN32(GetLastError() ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY);
  STARTUPINFOW startup;
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = static_cast<WORD>(show);
  PROCESS_INFORMATION process;
  const BOOL started =
      CreateProcessAsUserW(shell_token, file, command_line.data(), nullptr, nullptr, false, 0,
                           nullptr, directory, &startup, &process);
  // Captured before CloseHandle, which could overwrite the launch error.
  const DWORD error = GetLastError();
  CloseHandle(shell_token);
  if (!started)
    return HRESULT_FROM_WIN32(error ? error : ERROR_INVALID_FUNCTION);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return S_OK;
}

}  // namespace winsys
