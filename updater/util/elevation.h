// Elevation checks and the launches that cross elevation: whether the
// process runs elevated while user account control is on, starting a
// program through the shell and waiting for it (the "runas" verb asks for
// elevation), starting a program de-elevated through the desktop shell, and
// stopping every process that runs from a folder.
//
// The setup program relaunches itself with these: elevated for an all-users
// install that lacks the rights (RunElevated, whose exit code it takes as its
// own), de-elevated for a per-user install started elevated
// (ShellExecuteFromExplorer, not waited for). Every failure is an HRESULT,
// alone or in an HResultOr; nothing here throws.

#ifndef UPDATER_UTIL_ELEVATION_H_
#define UPDATER_UTIL_ELEVATION_H_

#include <string>

#include "base/files/file_path.h"
#include "base/process/process_iterator.h"
#include "base/time/time.h"
#include "updater/util/hresult_or.h"
#include "updater/util/util.h"
#include "winsys/base/last_error.h"
#include "winsys/handles/handles.h"

namespace updater {

// Accepts the processes whose executable lies below `path` (strictly
// inside it, at any depth). The folder may be given in Windows shape or as
// a host path. A process whose executable cannot be read (another user's,
// one that has exited, a path of 260 characters or more) is not accepted.
class PathPrefixProcessFilter : public base::ProcessFilter {
 public:
  explicit PathPrefixProcessFilter(const base::FilePath& path);
  ~PathPrefixProcessFilter() override;

  bool Includes(const base::ProcessEntry& entry) const override;

 private:
  base::FilePath path_;
};

// Whether `token` holds the built-in Administrators group. A null token
// means the calling thread's effective token (its impersonation token, else
// the process's); another token must be an impersonation token with
// TOKEN_QUERY. A failed check is the HRESULT of the last error.
HResultOr<bool> IsUserAdmin(winsys::HANDLE token);

// Whether user account control is on: the process token is a split one
// (elevated or limited), or some desktop shell process ("EXPLORER.EXE") runs
// at an integrity level below high. False when neither can be seen.
bool IsUACOn();

// Whether the process runs as an administrator (or cannot tell) while user
// account control is on.
bool IsElevatedWithUACOn();

// Whether the user is wrong for `scope`: for the system scope a user who is
// not an administrator; for the user scope an administrator while user
// account control is on.
bool WrongUser(UpdaterScope scope);

// Starts `file` with `parameters` through the shell with `verb` ("runas" for
// an elevated start) and waits without limit for it to exit. Returns its
// full exit code; 0 when the shell started something but gave no process;
// the HRESULT of the last error when the shell failed (a declined elevation
// gives 0x800704C7) or the wait failed. An empty `file` stops the process.
HResultOr<winsys::DWORD> ShellExecuteAndWait(const base::FilePath& file,
                                             const std::u16string& parameters,
                                             const std::u16string& verb);

// ShellExecuteAndWait with the verb "runas".
HResultOr<winsys::DWORD> RunElevated(const base::FilePath& file, const std::u16string& parameters);

// Has the desktop shell start `file` with `parameters` under the shell's own,
// non-elevated token, and returns without waiting. The calling thread must
// be in a COM apartment (CO_E_NOTINITIALIZED otherwise). E_FAIL when no
// desktop shell runs; otherwise the shell's answer.
winsys::HRESULT ShellExecuteFromExplorer(const base::FilePath& file,
                                         const std::u16string& parameters);

// Starts `command_line` without elevation: directly when the process is not
// elevated with user account control on, else through the desktop shell
// (ShellExecuteFromExplorer with the first item as the program and the
// others, each quoted where needed, as parameters). An empty command line is
// E_INVALIDARG (it would otherwise name this very program).
winsys::HRESULT RunDeElevatedCmdLine(const std::u16string& command_line);

// Stops every process whose executable lies below `path`: each distinct
// executable name is waited for until `wait_period` from now has passed,
// then what is left of it under `path` is terminated (exit code 0xFFFFFFFF).
// Processes elsewhere with the same names are left alone. Reports nothing.
void StopProcessesUnderPath(const base::FilePath& path, base::TimeDelta wait_period);

}  // namespace updater

#endif  // UPDATER_UTIL_ELEVATION_H_
