// The setup program: its entry, the choice between the mini and the plain
// install mode, both modes, and the exit codes they end with.
//
// The plain mode unpacks the updater program carried in the setup
// program's own resources and runs it with the install switches; the mini
// mode (a start without arguments, or a relaunch of itself) first settles
// for whom to install, asking the user when the tag leaves it open, and
// reports what happened to the statistics service.

#ifndef UPDATER_WIN_INSTALLER_SETUP_H_
#define UPDATER_WIN_INSTALLER_SETUP_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/command_line.h"
#include "base/files/file_path.h"
#include "updater/util/util.h"
#include "winsys/base/win_types.h"
#include "winsys/resources/resources.h"
#include "winsys/shell/dialogs.h"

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

// ---- Plain mode.

SetupResult WMain(winsys::HMODULE module);

// Fills `buffer` (`size` units) with the updater's argument text built from
// `command_line`: 105 when it does not fit, 118 when there is nothing to pass.
SetupResult BuildUpdaterCommandLine(char16_t* buffer, size_t size, base::CommandLine command_line);

// Starts `updater_path` with `args` and waits for it.
SetupResult RunSetup(const char16_t* updater_path, const char16_t* args);

// Relaunch this program elevated (waited for) or de-elevated (not waited
// for), refusing a second relaunch of the same kind with 113 or 114.
SetupResult HandleRunElevated(const base::CommandLine& command_line);
SetupResult HandleRunDeElevated(const base::CommandLine& command_line);

// The EnumResourceNamesW callback that writes the archive resource into
// the folder of the context.
struct ResourceWriteContext {
  // The folder, with a trailing separator.
  const char16_t* base_path = nullptr;
  // Receives the written file's path (kSetupPathBufferSize units).
  char16_t* output_path = nullptr;
};
winsys::BOOL WriteUpdaterResourceProc(winsys::HMODULE module,
                                      const char16_t* type,
                                      char16_t* name,
                                      winsys::LONG_PTR context);

// The first folder below <unpack folder>\bin\Offline named by a GUID in braces.
std::optional<base::FilePath> FindOfflineDirectory(const base::FilePath& unpack_folder);

// The process's command line, read in the legacy "/switch" form when that
// form accepts it.
base::CommandLine GetCompatibleCommandLine();

// Bounded wide-text operations on NUL-terminated buffers of `size` units.
size_t SafeStrLen(const char16_t* text, size_t size);
bool SafeStrCopy(char16_t* destination, size_t size, const char16_t* source);
bool SafeStrCat(char16_t* destination, size_t size, const char16_t* source);
bool StartsWithNoCase(const char16_t* text, const char16_t* prefix);

// ---- Mini mode.

enum MiniInstallAction : int32_t {
  kMiniInstallActionNone = 0,
  kMiniInstallActionUser = 1,
  kMiniInstallActionSystem = 2,
};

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

#endif  // UPDATER_WIN_INSTALLER_SETUP_H_
