// The mini install mode: settles for whom to install (asking when the tag
// leaves it open), relaunches elevated or de-elevated when the scope needs
// it, else runs the plain mode in this process; reports each step.

#include "updater/win/installer/mini_install.h"

#include <array>

#include "base/files/file_util.h"
#include "base/files/file_util_temp.h"
#include "base/files/path_service.h"
#include "base/logging/logging.h"
#include "base/strings/utf_ostream_operators.h"
#include "base/threading/platform_thread.h"
#include "base/time/time.h"
#include "base/win/registry.h"
#include "base/win/scoped_com_initializer.h"
#include "base/win/win_util.h"
#include "updater/util/elevation.h"
#include "updater/util/l10n_util.h"
#include "updater/win/installer/installer_mini_controller.h"
#include "updater/win/installer/plain_install.h"
#include "updater/win/installer/setup.h"
#include "winsys/msg/msg.h"
#include "winsys/registry/registry.h"
#include "winsys/security/token.h"
#include "winsys/shell/dialogs.h"
#include "winsys/shell/icons.h"

namespace updater {

using base::operator<<;

namespace {

// Message ids that Localized passes to GetLocalizedString with the preferred language: the
// overwrite question, the stale-install notice, the box caption and the five texts of the scope
// dialog.
constexpr int kOverwriteQuestionId = 5864;
constexpr int kStaleInstallId = 5946;
constexpr int kCaptionId = 6028;
constexpr int kScopeTitleId = 2748;
constexpr int kScopeInstructionId = 2584;
constexpr int kScopeContentId = 2502;
constexpr int kScopeUserButtonId = 2830;
constexpr int kScopeSystemButtonId = 2666;

// Ids of the two command-link buttons in the scope dialog. AskInstallScope maps the id that
// TaskDialogIndirect reports back to an action. kMainIconId is an icon resource loaded from this
// module.
constexpr int kScopeUserButton = 1000;
constexpr int kScopeSystemButton = 1001;
constexpr int kMainIconId = 101;

// When CheckInstalledLocation finds the install folder gone, it deletes this subkey, with
// everything below it, from this parent.
constexpr char16_t kUninstallParentKey[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr char16_t kUninstallSubkey[] = u"{FB7670C2-7F99-426D-B687-21BB585A5C73}_is1";
constexpr char16_t kMiniDebugMarker[] = u"c:\\minidebug.txt";

// The pause after a declined or cancelled install, and the pause after the exit report before
// clean-up and return.
constexpr base::TimeDelta kDeclinedWait = base::TimeDelta::Milliseconds(3000);
constexpr base::TimeDelta kReportWait = base::TimeDelta::Milliseconds(1500);

std::u16string Localized(int message_id) {
  return GetLocalizedString(message_id, GetPreferredLanguage());
}

std::u16string Caption() {
  return u" " + Localized(kCaptionId);
}

bool HasProcessSwitch(std::string_view name) {
  return base::CommandLine::ForCurrentProcess()->HasSwitch(name);
}

}  // namespace

bool IsProductInstalledFor(bool all_users) {
  base::win::RegKey key;
  return key.Open(all_users ? winsys::HKEY_LOCAL_MACHINE : winsys::HKEY_CURRENT_USER,
                  kProductUninstallKey, winsys::KEY_READ) == winsys::ERROR_SUCCESS;
}

bool CheckInstalledLocation() {
  // When both keys exist, the all-users one is checked. When neither exists, nothing is installed
  // and the check passes.
  const bool for_all_users = IsProductInstalledFor(true);
  if (!for_all_users && !IsProductInstalledFor(false))
    return true;
  const winsys::HKEY root = for_all_users ? winsys::HKEY_LOCAL_MACHINE : winsys::HKEY_CURRENT_USER;

  base::win::RegKey key;
  if (key.Open(root, kProductUninstallKey, winsys::KEY_READ) != winsys::ERROR_SUCCESS) {
    VLOG(1) << "open reg failed.";
    return true;
  }
  std::u16string location;
  // Only a location that was read and is gone makes the install stale; a
  // key that cannot be read says nothing about the folder.
  if (key.ReadValue(kInstallLocationValue, &location) != winsys::ERROR_SUCCESS) {
    VLOG(1) << "read install location failed.";
    return true;
  }
  // Example: only the current-user key exists, and it names a folder that was deleted by hand.
  // PathExists fails, the subkey is removed below HKEY_CURRENT_USER, the notice is shown, and
  // InstallInProcess ends with kSetupErrorStaleInstall.
  if (base::PathExists(base::FilePath(location)))
    return true;

  // Create opens the parent for writing so the subkey can be removed. The delete's result is only
  // logged, and false is returned whatever it was.
  base::win::RegKey uninstall;
  uninstall.Create(root, kUninstallParentKey, winsys::KEY_WRITE);
  const winsys::LONG error = uninstall.DeleteKey(kUninstallSubkey, /*recursive=*/true);
  VLOG(1) << "uninstall reg result: " << error;
  const std::u16string text = Localized(kStaleInstallId);
  const std::u16string caption = Caption();
  winsys::MessageBoxW(nullptr, text.c_str(), caption.c_str(),
                      winsys::MB_OK | winsys::MB_ICONQUESTION);
  return false;
}

winsys::HRESULT ScopeDialogCallback(winsys::HWND dialog,
                                    winsys::UINT notification,
                                    winsys::WPARAM /*wparam*/,
                                    winsys::LPARAM /*lparam*/,
                                    winsys::LONG_PTR callback_data) {
  // On TDN_CREATED, the button whose id arrives as callback data gets the elevation shield, and
  // both window icons are set to null. A zero id skips all of this. Returning S_OK lets every
  // notification keep its default handling.
  if (notification == winsys::TDN_CREATED && callback_data != 0) {
    winsys::SendMessageW(dialog, winsys::TDM_SET_BUTTON_ELEVATION_REQUIRED_STATE,
                         static_cast<winsys::WPARAM>(callback_data), 1);
    winsys::SendMessageW(dialog, winsys::WM_SETICON, winsys::ICON_BIG, 0);
    winsys::SendMessageW(dialog, winsys::WM_SETICON, winsys::ICON_SMALL, 0);
  }
  return winsys::S_OK;
}

int32_t AskInstallScope() {
  // These strings must outlive TaskDialogIndirect, because config and buttons hold only pointers
  // into them.
  const std::u16string title = u"  " + Localized(kScopeTitleId);
  const std::u16string instruction = Localized(kScopeInstructionId);
  const std::u16string content = Localized(kScopeContentId);
  const std::u16string user_button = Localized(kScopeUserButtonId);
  const std::u16string system_button = Localized(kScopeSystemButtonId);
  const winsys::TASKDIALOG_BUTTON buttons[] = {
      {kScopeUserButton, user_button.c_str()},
      {kScopeSystemButton, system_button.c_str()},
  };

  winsys::TASKDIALOGCONFIG config;
  config.cbSize = sizeof(config);
  config.hInstance = winsys::GetModuleHandleW(nullptr);
  config.dwFlags = winsys::TDF_USE_HICON_MAIN | winsys::TDF_USE_COMMAND_LINKS;
  config.dwCommonButtons = winsys::TDCBF_CANCEL_BUTTON;
  config.pszWindowTitle = title.c_str();
  config.hMainIcon = winsys::LoadIconW(config.hInstance, winsys::MAKEINTRESOURCEW(kMainIconId));
  config.pszMainInstruction = instruction.c_str();
  config.pszContent = content.c_str();
  config.cButtons = std::size(buttons);
  config.pButtons = buttons;
  config.nDefaultButton = 0;
  config.pfCallback = ScopeDialogCallback;
  // Carries the all-users button id to ScopeDialogCallback, which marks that button as needing
  // elevation.
  config.lpCallbackData = kScopeSystemButton;

  int button = 0;
  // A failed dialog counts as cancelled. So do the Cancel button and closing the window, because
  // their id matches neither link. Example: picking the all-users link returns 1001, which gives
  // kMiniInstallActionSystem.
  if (winsys::TaskDialogIndirect(&config, &button, nullptr, nullptr) < 0)
    return kMiniInstallActionNone;
  if (button == kScopeUserButton)
    return kMiniInstallActionUser;
  if (button == kScopeSystemButton)
    return kMiniInstallActionSystem;
  return kMiniInstallActionNone;
}

bool BuildRelaunchArguments(char16_t* buffer,
                            size_t size,
                            bool elevate,
                            base::CommandLine* command_line) {
  // Elevating adds elevated-restart and system and drops de-elevated-restart; de-elevating does
  // the reverse, so the child carries exactly one restart switch. In the child, either switch
  // sends RunMiniInstall straight to InstallInProcess, so the child skips the questions and never
  // relaunches itself again.
  if (elevate) {
    if (!command_line->HasSwitch("elevated-restart"))
      command_line->AppendSwitch("elevated-restart");
    if (!command_line->HasSwitch("system"))
      command_line->AppendSwitch("system");
    if (command_line->HasSwitch("de-elevated-restart"))
      command_line->RemoveSwitch("de-elevated-restart");
  } else {
    if (command_line->HasSwitch("elevated-restart"))
      command_line->RemoveSwitch("elevated-restart");
    if (command_line->HasSwitch("system"))
      command_line->RemoveSwitch("system");
    if (!command_line->HasSwitch("de-elevated-restart"))
      command_line->AppendSwitch("de-elevated-restart");
  }
  // A text that does not fit leaves the buffer empty: the relaunch then
  // carries no arguments.
  SafeStrCopy(buffer, size, command_line->GetArgumentsString().c_str());
  return true;
}

namespace {

// The relaunch command line of this program, or none (126) when its path
// is unknown.
std::optional<base::CommandLine> BuildRelaunchCommandLine(bool elevate) {
  base::FilePath program;
  if (!base::PathService::Get(base::FILE_EXE, &program))
    return std::nullopt;
  base::CommandLine command_line = GetCompatibleCommandLine();
  std::array<char16_t, kUpdaterArgsBufferSize> args{};
  // The return value is ignored because it is always true. The switches also change command_line
  // itself, but only the copied text is used afterwards.
  BuildRelaunchArguments(args.data(), args.size(), elevate, &command_line);
  // The quoted program path and the argument text are joined and parsed again, so GetProgram and
  // GetArgumentsString can split them for the launch calls.
  return base::CommandLine::FromText(base::CommandLine::QuoteArgument(program.value()) + u" " +
                                     args.data());
}

}  // namespace

SetupResult RelaunchElevated() {
  const std::optional<base::CommandLine> relaunch = BuildRelaunchCommandLine(true);
  if (!relaunch)
    return {kSetupErrorNoProgramPath, 0};
  // The child's exit code becomes this run's exit code, with no Windows error. If the child cannot
  // be started, the failing HRESULT is kept as the Windows error, its bits read as unsigned.
  const HResultOr<winsys::DWORD> exit_code =
      RunElevated(relaunch->GetProgram(), relaunch->GetArgumentsString());
  if (!exit_code.has_value())
    return {kSetupErrorStartingUpdater, static_cast<uint32_t>(exit_code.error())};
  return {exit_code.value(), 0};
}

SetupResult RelaunchDeElevated() {
  const std::optional<base::CommandLine> relaunch = BuildRelaunchCommandLine(false);
  if (!relaunch)
    return {kSetupErrorNoProgramPath, 0};
  // The desktop shell is asked through COM.
  base::win::ScopedComInitializer com;
  // A negative HRESULT means a failed launch. Success only means the shell accepted the launch,
  // not that the child has finished.
  const winsys::HRESULT hr =
      ShellExecuteFromExplorer(relaunch->GetProgram(), relaunch->GetArgumentsString());
  if (hr < 0)
    return {kSetupErrorStartingUpdater, static_cast<uint32_t>(hr)};
  return {};
}

namespace {

// An elevated administrator installing for itself hands over to a child
// under the desktop shell's token.
bool NeedsDeElevatedRelaunch() {
  return winsys::IsUserAnAdmin() && IsUACOn();
}

SetupResult InstallInProcess(winsys::HMODULE module) {
  // The stale check comes first, so a stale entry ends the run before the controller is created or
  // the plain install starts.
  if (!CheckInstalledLocation())
    return {kSetupErrorStaleInstall, 0};
  InstallerMiniController::GetInstance().Create();
  return RunPlainInstall(module);
}

}  // namespace

SetupResult RunChosenInstall(int32_t action, winsys::HMODULE module) {
  switch (action) {
    case kMiniInstallActionSystem:
      return RelaunchElevated();
    // An elevated administrator with UAC on is handed to a de-elevated child; any other user
    // installs in this process.
    case kMiniInstallActionUser:
      if (NeedsDeElevatedRelaunch())
        return RelaunchDeElevated();
      return InstallInProcess(module);
    // Declining waits three seconds and then returns the default result. An unknown action value
    // returns the default result at once.
    case kMiniInstallActionNone:
      base::PlatformThread::Sleep(kDeclinedWait);
      return {};
    default:
      return {};
  }
}

bool IsMiniDebugMode() {
  // The marker's presence is checked once, on the first call. Later changes to the file go unseen
  // for the rest of the process.
  static const bool debug_mode = base::PathExists(base::FilePath(kMiniDebugMarker));
  return debug_mode;
}

void CleanupMiniInstall() {
  // The log is closed even in debug mode; only the folder removal is skipped.
  base::CloseLogFile();
  if (IsMiniDebugMode())
    return;
  base::FilePath temp;
  if (!base::GetTempDir(&temp))
    return;
  base::DeletePathRecursively(temp.Append(u"VorelMiniDL"));
  base::DeletePathRecursively(temp.Append(u"VorelMini"));
  base::FilePath first;
  base::FilePath second;
  // Either path the controller reports may be empty. An empty path is passed over rather than
  // handed to the delete.
  InstallerMiniController::GetInstance().GetTempDirs(&first, &second);
  if (!first.empty())
    base::DeletePathRecursively(first);
  if (!second.empty())
    base::DeletePathRecursively(second);
  // The mini folder under local app data and the one under Program Files are each removed when
  // present, whichever scope this run used.
  for (const int key : {base::DIR_LOCAL_APP_DATA, base::DIR_PROGRAM_FILES}) {
    base::FilePath folder;
    if (base::PathService::Get(key, &folder) && base::PathExists(folder.Append(u"VorelMini")))
      base::DeletePathRecursively(folder.Append(u"VorelMini"));
  }
}

SetupResult RunMiniInstall(winsys::HMODULE module) {
  base::win::EnableHighDpiAwareness();
  InstallerMiniController& controller = InstallerMiniController::GetInstance();
  const bool installed_for_all = IsProductInstalledFor(true);
  const bool installed = IsProductInstalledFor(false) || installed_for_all;
  // The second argument is 2 when the all-users key exists and 1 otherwise, including when nothing
  // is installed.
  controller.Init(installed, installed_for_all ? 2 : 1);

  // A relaunched child installs straight away. Its parent has already asked the questions, chosen
  // the scope and reported for the run, and the child returns here without the clean-up.
  if (HasProcessSwitch("elevated-restart") || HasProcessSwitch("de-elevated-restart"))
    return InstallInProcess(module);

  controller.ReportProcessStart();
  int32_t action = kMiniInstallActionNone;
  if (installed) {
    const std::u16string text = Localized(kOverwriteQuestionId);
    const std::u16string caption = Caption();
    const int answer = winsys::MessageBoxW(nullptr, text.c_str(), caption.c_str(),
                                           winsys::MB_YESNO | winsys::MB_ICONQUESTION);
    // A question that could not be asked is no consent to overwrite.
    if (answer == winsys::IDNO || answer == 0) {
      controller.ReportOverrideInstallCancelled();
      controller.ReportProcessExit(0, 0, kMiniInstallActionNone);
      base::PlatformThread::Sleep(kDeclinedWait);
      return {};
    }
    // When both keys are present, the all-users install is the one that gets overwritten.
    action = IsProductInstalledFor(true) ? kMiniInstallActionSystem : kMiniInstallActionUser;
    controller.ReportOverrideInstall(action);
  } else {
    // The tag's mode decides when it names a scope; any other mode asks the user. The mode and the
    // resulting action are reported together.
    const MiniInstallMode mode = controller.GetInstallMode();
    if (mode == kMiniInstallModeUser)
      action = kMiniInstallActionUser;
    else if (mode == kMiniInstallModeSystem)
      action = kMiniInstallActionSystem;
    else
      action = AskInstallScope();
    controller.ReportNormalInstall(mode, action);
  }

  // Computed before the run so that the clean-up choice below matches the path that
  // RunChosenInstall took.
  const bool de_elevating = action == kMiniInstallActionUser && NeedsDeElevatedRelaunch();
  const SetupResult result = RunChosenInstall(action, module);
  // Every path past the start report, whether declined, failed or run, ends with exactly one exit
  // report. The report wait follows it before the clean-up.
  controller.ReportProcessExit(result.exit_code, result.windows_error, action);
  base::PlatformThread::Sleep(kReportWait);
  // A de-elevated child is not waited for and may still be installing from
  // the folders the clean-up would remove (it runs no clean-up of its own).
  if (de_elevating && result.exit_code == 0)
    base::CloseLogFile();
  else
    CleanupMiniInstall();
  return result;
}

}  // namespace updater
