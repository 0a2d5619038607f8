// The mini install mode: settles for whom to install (asking when the tag
// leaves it open), relaunches elevated or de-elevated when the scope needs it,
// else runs the plain mode in this process; reports each step.

#ifndef UPDATER_WIN_INSTALLER_MINI_INSTALL_H_
#define UPDATER_WIN_INSTALLER_MINI_INSTALL_H_

#include <cstddef>
#include <cstdint>

#include "base/command_line.h"
#include "updater/win/installer/setup.h"
#include "winsys/base/win_types.h"
#include "winsys/msg/msg.h"
#include "winsys/resources/resources.h"

namespace updater {

// For whom to install, as the tag or the user settled it (none: cancelled).
enum MiniInstallAction : int32_t {
  kMiniInstallActionNone = 0,
  kMiniInstallActionUser = 1,
  kMiniInstallActionSystem = 2,
};

// The mini mode from start to end, for the setup program `module`.
SetupResult RunMiniInstall(winsys::HMODULE module);

// Whether the product's uninstall key opens for reading below
// HKEY_LOCAL_MACHINE (`all_users`) or HKEY_CURRENT_USER.
bool IsProductInstalledFor(bool all_users);

// False only when the uninstall key names an install folder that is gone;
// the key is then removed and the user told.
bool CheckInstalledLocation();

// The scope dialog: 1 for the current user, 2 for all users, 0 cancelled.
int32_t AskInstallScope();
winsys::HRESULT ScopeDialogCallback(winsys::HWND dialog,
                                    winsys::UINT notification,
                                    winsys::WPARAM wparam,
                                    winsys::LPARAM lparam,
                                    winsys::LONG_PTR callback_data);

SetupResult RunChosenInstall(int32_t action, winsys::HMODULE module);
SetupResult RelaunchElevated();
SetupResult RelaunchDeElevated();

// Sets the relaunch switches of `command_line` and copies its argument text
// into `buffer` (left empty when it does not fit). Always true.
bool BuildRelaunchArguments(char16_t* buffer,
                            size_t size,
                            bool elevate,
                            base::CommandLine* command_line);

// Whether "c:\minidebug.txt" exists; computed once.
bool IsMiniDebugMode();

// Removes the run's temporary folders and the mini folders of the user.
void CleanupMiniInstall();

}  // namespace updater

#endif  // UPDATER_WIN_INSTALLER_MINI_INSTALL_H_
