// The setup program's entry: process-wide services, the mode choice, the
// error box, and the log the plain mode opens.

#include "updater/win/installer/setup.h"

#include <atomic>
#include <mutex>

#include "base/at_exit.h"
#include "base/files/file_util.h"
#include "base/logging/logging.h"
#include "base/strings/number_conversions.h"
#include "base/system/sys_info.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/trace_event/log_event_provider.h"
#include "updater/util/l10n_util.h"
#include "updater/win/installer/mini_install.h"
#include "updater/win/installer/plain_install.h"
#include "winsys/shell/dialogs.h"

namespace updater {
namespace {

// The id of the localized message that GetSetupErrorText shows for kSetupErrorWindowsTooOld,
// looked up in the user's preferred language.
constexpr int kWindowsTooOldMessageId = 4470;
constexpr int64_t kMaxLogFileSize = 0xA00000;  // 10 MiB

// The event-tracing provider of the setup program's log lines.
constexpr winsys::GUID kSetupLogProvider = {0x4D7D9607,
                                            0x78B6,
                                            0x4583,
                                            {0xA1, 0x88, 0x21, 0x36, 0xAB, 0x85, 0xF5, 0xF1}};

// g_mini_install is only read once g_mini_install_computed is true. The release store on the flag
// pairs with the acquire load in IsMiniInstall, so any thread that sees the flag also sees the
// stored mode.
std::atomic<bool> g_mini_install_computed{false};
std::atomic<bool> g_mini_install{false};

// Shuts the thread pool down when the entry is left, on every path.
class ThreadPoolShutdownRunner {
 public:
  ThreadPoolShutdownRunner() = default;
  ThreadPoolShutdownRunner(const ThreadPoolShutdownRunner&) = delete;
  ThreadPoolShutdownRunner& operator=(const ThreadPoolShutdownRunner&) = delete;
  // Put in the destructor so that the pool started by StartThreadPool is joined whichever mode ran
  // and however it returned.
  ~ThreadPoolShutdownRunner() { base::ThreadPoolInstance::ShutDownJoinAndClear(); }
};

}  // namespace

bool IsMiniInstall() {
  // The main thread alone decides the mode; the flags only keep the answer.
  if (g_mini_install_computed.load(std::memory_order_acquire))
    return g_mini_install.load(std::memory_order_relaxed);
  const base::CommandLine& command_line = *base::CommandLine::ForCurrentProcess();
  // For example, a start with no switches and no arguments gives the mini mode. "--install=<tag>"
  // alone gives the plain mode. "--install=<tag> --mini_id=x" gives the mini mode again.
  const bool mini = (command_line.GetSwitches().empty() && command_line.GetArgs().empty()) ||
                    command_line.HasSwitch("elevated-restart") ||
                    command_line.HasSwitch("de-elevated-restart") ||
                    command_line.HasSwitch("mini_id");
  g_mini_install.store(mini, std::memory_order_relaxed);
  g_mini_install_computed.store(true, std::memory_order_release);
  return mini;
}

// Clearing the computed flag alone is enough, because the next IsMiniInstall call recomputes the
// mode and overwrites g_mini_install.
void ResetIsMiniInstallForTesting() {
  g_mini_install_computed.store(false, std::memory_order_release);
}

SetupResult RunPlainInstall(winsys::HMODULE module) {
  const SetupResult result = WMain(module);
  VLOG(1) << "Metainstaller WMain returned: " << result.exit_code
          << ", Windows error: " << result.windows_error;
  return result;
}

std::u16string GetSetupErrorText(uint32_t exit_code) {
  if (exit_code == kSetupErrorWindowsTooOld)
    return GetLocalizedString(kWindowsTooOldMessageId, GetPreferredLanguage());
  // For example, exit code 105 gives "Updater error 105".
  return u"Updater error " + base::FormatDecimalWide(exit_code);
}

void StartThreadPool(std::string_view name) {
  base::ThreadPoolInstance::Create(name);
  // The pool is sized from the machine's processor count.
  base::ThreadPoolInstance::Get()->Start(base::ThreadPoolInstance::SetupProgramInitParams(
      static_cast<int>(base::SysInfo::NumberOfProcessors())));
}

void InitUpdaterLogging(UpdaterScope /*scope*/) {
  const std::optional<base::FilePath> log_file = GetLogFilePath();
  if (!log_file) {
    LOG(ERROR) << "Error getting base dir.";
    return;
  }
  // The folder is created first so that, on a first run, InitLogging can open a file in it.
  base::CreateDirectory(log_file->DirName());
  int64_t size = 0;
  // When the size cannot be read, the file is not moved. A log of 10485760 bytes or more replaces
  // any earlier updater.log.old.
  if (base::GetFileSize(*log_file, &size) && size >= kMaxLogFileSize) {
    base::ReplaceFile(*log_file, base::FilePath(log_file->value() + u".old"), nullptr);
  }
  base::LoggingSettings settings;
  settings.destinations = base::kLogToFile | base::kLogToStderr;
  // The pointer refers to the storage of *log_file, which stays alive until InitLogging below has
  // returned.
  settings.log_file_path = log_file->value().c_str();
  settings.old_file_mode = base::kDeleteOldLogFile;
  base::InitLogging(settings);
  base::SetLogItems(/*enable_process_id=*/true, /*enable_thread_id=*/true,
                    /*enable_timestamp=*/true, /*enable_tickcount=*/false);
  // call_once registers the event provider only once per process, even when logging is set up more
  // than once.
  static std::once_flag provider_once;
  std::call_once(provider_once,
                 [] { base::trace_event::LogEventProvider::Initialize(kSetupLogProvider); });
}

uint32_t wWinMain(winsys::HINSTANCE instance,
                  winsys::HINSTANCE /*previous_instance*/,
                  const char16_t* command_text,
                  int /*show_command*/) {
  // The registry and the process command line are set up before anything else, because
  // IsMiniInstall reads that command line.
  base::AtExitRegistry exit_registry;
  base::CommandLine::InitForCurrentProcess();
  StartThreadPool("installer");
  SetupResult result;
  {
    // The block ends before the return, so the pool is shut down after the mode and any error box
    // are done.
    ThreadPoolShutdownRunner shutdown_pool;
    result = IsMiniInstall() ? RunMiniInstall(instance) : RunPlainInstall(instance);
    // The box is shown only in the plain mode, on a nonzero exit code, and when the command text
    // is non-null and empty. The second IsMiniInstall call returns the cached answer.
    if (!IsMiniInstall() && result.exit_code != 0 && command_text && *command_text == u'\0') {
      const std::u16string text = GetSetupErrorText(result.exit_code);
      winsys::MessageBoxExW(nullptr, text.c_str(), nullptr, winsys::MB_OK, 0);
    }
  }
  return result.exit_code;
}

}  // namespace updater
