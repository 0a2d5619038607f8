// The setup program: its entry, the choice between the mini and the plain
// install mode, and what both modes share: the result of a step, the exit
// codes they end with, and the names and sizes they use.
//
// The plain mode (plain_install.h) unpacks the updater program carried in
// the setup program's own resources and runs it with the install switches;
// the mini mode (mini_install.h: a start without arguments, or a relaunch of
// itself) first settles for whom to install, asking the user when the tag
// leaves it open, and reports what happened to the statistics service.

#ifndef UPDATER_WIN_INSTALLER_SETUP_H_
#define UPDATER_WIN_INSTALLER_SETUP_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "updater/util/util.h"
#include "winsys/msg/msg.h"
#include "winsys/resources/resources.h"

namespace updater {

// The outcome of an install mode and of each step in it. `windows_error`
// is only logged; `exit_code` becomes the process's exit code.
struct SetupResult {
  uint32_t exit_code = 0;
  uint32_t windows_error = 0;
};

// Exit codes of the setup program.
inline constexpr uint32_t kSetupSuccess = 0;
inline constexpr uint32_t kSetupErrorCreatingTempDir = 11;
inline constexpr uint32_t kSetupErrorUnpacking = 57;
inline constexpr uint32_t kSetupErrorSplittingCommandLine = 101;
inline constexpr uint32_t kSetupErrorCommandLineTooLong = 105;
inline constexpr uint32_t kSetupErrorWaitingForUpdater = 107;
inline constexpr uint32_t kSetupErrorPathTooLong = 108;
inline constexpr uint32_t kSetupErrorWritingResource = 112;
inline constexpr uint32_t kSetupErrorElevationLoop = 113;
inline constexpr uint32_t kSetupErrorDeElevationLoop = 114;
inline constexpr uint32_t kSetupErrorEmptyCommandLine = 118;
inline constexpr uint32_t kSetupErrorUpdaterFileNotFound = 122;
inline constexpr uint32_t kSetupErrorUpdaterPathNotFound = 123;
inline constexpr uint32_t kSetupErrorStartingUpdater = 124;
inline constexpr uint32_t kSetupErrorWindowsTooOld = 125;
inline constexpr uint32_t kSetupErrorNoProgramPath = 126;
inline constexpr uint32_t kSetupErrorInstallerRunning = 127;
inline constexpr uint32_t kSetupErrorNotEnoughDiskSpace = 128;
inline constexpr uint32_t kSetupErrorUpdaterMissing = 129;
// From the updater program: start it again.
inline constexpr uint32_t kSetupRestartUpdater = 1000000;
// An uninstall key names an install folder that is gone.
inline constexpr uint32_t kSetupErrorStaleInstall = 3000000;

// Sizes of the bounded text buffers, in UTF-16 units with the NUL.
inline constexpr size_t kUpdaterArgsBufferSize = 1040;
inline constexpr size_t kSetupPathBufferSize = 260;

// The install lock of setup programs of one user.
inline constexpr char kSetupLockName[] = "{37340B0F-1FBF-444B-8630-97D015A260E6}_MINI_INSTALLER";
// The least free space the temporary folder's volume must have.
inline constexpr int64_t kSetupMinFreeDiskSpace = 524288000;
// The resource type and the name prefix of the packed archive.
inline constexpr char16_t kSetupArchiveResourceType[] = u"B7";
// The product's uninstall key below a registry root, and its value.
inline constexpr char16_t kProductUninstallKey[] =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    u"{FB7670C2-7F99-426D-B687-21BB585A5C73}_is1";
inline constexpr char16_t kInstallLocationValue[] = u"InstallLocation";

// ---- Entry and mode choice.

// The process entry: `command_text` is the command-line text after the
// program's name (only whether it is empty matters). Returns the exit code.
uint32_t wWinMain(winsys::HINSTANCE instance,
                  winsys::HINSTANCE previous_instance,
                  const char16_t* command_text,
                  int show_command);

// Whether the process command line asks for the mini mode: no switch and no
// argument, or --elevated-restart, --de-elevated-restart or --mini_id.
// Computed on the first call and kept, so a later change of the process
// command line does not change the mode.
bool IsMiniInstall();
void ResetIsMiniInstallForTesting();

// WMain, then a log line with its result.
SetupResult RunPlainInstall(winsys::HMODULE module);

// The text of the entry's error box: the localized Windows-10 message for
// 125, else "Updater error <code>".
std::u16string GetSetupErrorText(uint32_t exit_code);

// Creates and starts the process-wide thread pool named `name`.
void StartThreadPool(std::string_view name);

// Opens the setup program's log (updater.log, kept below 10 MiB by moving a
// full one to updater.log.old) on the file and standard error.
void InitUpdaterLogging(UpdaterScope scope);

}  // namespace updater

#endif  // UPDATER_WIN_INSTALLER_SETUP_H_
