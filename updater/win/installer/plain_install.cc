// The plain install mode: builds the updater's command line, settles the
// elevation, takes the install lock, unpacks the carried updater and runs
// it until it stops asking to be started again.

#include "updater/win/installer/plain_install.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "base/command_line.h"
#include "base/files/file_enumerator.h"
#include "base/files/file_util.h"
#include "base/files/file_util_temp.h"
#include "base/files/path_service.h"
#include "base/files/scoped_temp_dir.h"
#include "base/logging/logging.h"
#include "base/strings/string_util.h"
#include "base/strings/utf_ostream_operators.h"
#include "base/system/sys_info.h"
#include "base/threading/platform_thread.h"
#include "base/time/time.h"
#include "base/win/scoped_com_initializer.h"
#include "installer/util/unpack_archive.h"
#include "updater/util/elevation.h"
#include "updater/util/installer_util.h"
#include "updater/util/l10n_util.h"
#include "updater/util/lock.h"
#include "updater/util/tag.h"
#include "updater/win/installer/installer_mini_controller.h"
#include "updater/win/installer/setup.h"
#include "winsys/base/command_line_text.h"
#include "winsys/files/files.h"
#include "winsys/handles/handles.h"
#include "winsys/paths/paths.h"
#include "winsys/process/exit.h"
#include "winsys/process/process.h"
#include "winsys/security/token.h"
#include "winsys/shell/dialogs.h"
#include "winsys/sync/sync.h"

namespace updater {

using base::operator<<;

namespace {

// Ids of the localized strings shown through ShowLocalizedMessage.
constexpr int kInstallerRunningMessageId = 5044;
constexpr int kNotEnoughDiskSpaceMessageId = 5454;
constexpr int kKeyFileMissingMessageId = 5290;

// Module verbosity used only when the caller gives no vmodule switch.
constexpr char kDefaultVmodule[] =
    "*/components/winhttp/*=1,*/components/update_client/*=2,*/trovik/updater/*=2,"
    "*/trovik/updater/vorel/*=2";

// Resource names that are shipped beside the archive and are not it.
constexpr const char16_t* kSkippedResourcePrefixes[] = {
    u"oxlen",      u"lumokey", u"lumoforpc",   u"sorbin",   u"zlib1",  u"zlibwapi",
    u"kelvaproxy", u"polvane", u"halvensdk64", u"msvcr120", u"report", u"vorel_installer",
};
// The archive resource's name prefix, compared case-insensitively and only after the skip list.
constexpr char16_t kArchivePrefix[] = u"updater";
// Resource files are written in pieces of at most 8 MiB, so each WriteFile byte count fits a
// DWORD.
constexpr size_t kResourceWritePiece = 8 * 1024 * 1024;

// The install lock stays held until the process exits, after the entry
// returned, so that whatever the mini mode does afterwards is still covered.
std::unique_ptr<NamedLock>& InstallLockHolder() {
  // A function-local static: WMain assigns it once, and the lock then lives until process exit.
  static std::unique_ptr<NamedLock> holder;
  return holder;
}

// Shows the text in the preferred language in a plain OK box with no owner window and the default
// caption.
void ShowLocalizedMessage(int message_id) {
  const std::u16string text = GetLocalizedString(message_id, GetPreferredLanguage());
  winsys::MessageBoxExW(nullptr, text.c_str(), nullptr, winsys::MB_OK, 0);
}

// Writes `size` bytes of `data` to a new file at `path`.
bool WriteResourceFile(const char16_t* path, const uint8_t* data, size_t size) {
  winsys::HANDLE file =
      winsys::CreateFileW(path, winsys::GENERIC_WRITE, 0, nullptr, winsys::CREATE_ALWAYS,
                          winsys::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == winsys::INVALID_HANDLE_VALUE)
    return false;
  // Writes piece by piece and counts a short write as failure. Example: 20 MiB goes out as pieces
  // of 8, 8 and 4 MiB. On failure the handle is closed, but the partly written file stays.
  for (size_t offset = 0; offset < size;) {
    const size_t piece = std::min(kResourceWritePiece, size - offset);
    winsys::DWORD written = 0;
    if (!winsys::WriteFile(file, data + offset, static_cast<winsys::DWORD>(piece), &written,
                           nullptr) ||
        written != piece) {
      winsys::CloseHandle(file);
      return false;
    }
    offset += piece;
  }
  // A failed close also makes the whole write fail.
  return winsys::CloseHandle(file);
}

// Whether `path` can be the first item of a command line: the splitter ends
// a program item's quoting at any double quote, so none may be in the path.
bool CanQuoteProgram(std::u16string_view path) {
  return path.find(u'"') == std::u16string_view::npos;
}

}  // namespace

// Length of a string held in a buffer of `size` slots: the index of the first terminator, or size
// - 1 when none is found, so the last slot counts as the end. Buffers under two slots count as
// empty. Example: size 4 holding "abcd" with no terminator gives 3.
size_t SafeStrLen(const char16_t* text, size_t size) {
  if (!text || size < 2)
    return 0;
  for (size_t i = 0; i < size; ++i) {
    if (text[i] == u'\0')
      return i;
  }
  return size - 1;
}

// Copies `source` with its terminator, and only in full, so its length must be below size. The
// destination is emptied first, so any failure after the argument check leaves an empty string.
// Example: size 4 takes "abc" but refuses "abcd".
bool SafeStrCopy(char16_t* destination, size_t size, const char16_t* source) {
  if (!destination || size == 0)
    return false;
  destination[0] = u'\0';
  if (!source)
    return false;
  const size_t length = std::char_traits<char16_t>::length(source);
  if (length >= size)
    return false;
  std::copy(source, source + length + 1, destination);
  return true;
}

// Appends `source` only if the whole text and its terminator fit. Otherwise the destination keeps
// its earlier length and is terminated there. Example: "abc" in 8 slots takes "defg" (3 + 4 < 8)
// but not "defgh".
bool SafeStrCat(char16_t* destination, size_t size, const char16_t* source) {
  if (!destination || size == 0 || !source)
    return false;
  const size_t start = SafeStrLen(destination, size);
  const size_t length = std::char_traits<char16_t>::length(source);
  if (start + length >= size) {
    destination[start] = u'\0';
    return false;
  }
  std::copy(source, source + length + 1, destination + start);
  return true;
}

// Folds ASCII case only; a null argument gives false.
bool StartsWithNoCase(const char16_t* text, const char16_t* prefix) {
  return text && prefix && base::StartsWith(text, prefix, base::CompareCase::INSENSITIVE_ASCII);
}

// Uses the legacy-format reading of the raw command text when one is recognized, and otherwise
// parses the text normally.
base::CommandLine GetCompatibleCommandLine() {
  const std::u16string_view text = winsys::GetCommandLineW();
  if (std::optional<base::CommandLine> legacy = CommandLineForLegacyFormat(text))
    return std::move(*legacy);
  return base::CommandLine::FromText(text);
}

// Fills `buffer` with the argument text for the updater, without the program. The buffer is
// emptied first, so it holds text only when the result's exit code is 0.
SetupResult BuildUpdaterCommandLine(char16_t* buffer, size_t size, base::CommandLine command_line) {
  if (!buffer || size == 0)
    return {kSetupErrorCommandLineTooLong, 0};
  buffer[0] = u'\0';

  // In mini mode the controller's switches are added, and no tag is read from the file.
  if (IsMiniInstall()) {
    InstallerMiniController::GetInstance().AppendMiniSwitches(&command_line);
  } else {
    if (command_line.GetSwitchValueNative("tag").empty() &&
        command_line.GetSwitchValueNative("install").empty()) {
      std::array<char16_t, kSetupPathBufferSize> program{};
      // GetModuleFileNameW returns a length even when it cut the path to fit, and signals this
      // only through the last error. The error is cleared first and checked after the call.
      winsys::SetLastError(0);
      const winsys::DWORD length =
          winsys::GetModuleFileNameW(nullptr, program.data(), program.size());
      if (length != 0 && winsys::GetLastError() == 0) {
        const std::string tag = tagging::ReadTagFromFile(base::FilePath(program.data()));
        if (!tag.empty())
          command_line.AppendSwitchUtf8("tag", tag);
      }
    }
    VLOG(1) << "is update start.";
  }

  // Checked after any tag was added, so a tagged file started with no arguments still goes on.
  if (command_line.GetSwitches().empty() && command_line.GetArgs().empty())
    return {kSetupErrorEmptyCommandLine, 0};
  // Logging switches are added only when absent, so values given by the caller win.
  if (!command_line.HasSwitch("enable-logging"))
    command_line.AppendSwitch("enable-logging");
  if (!command_line.HasSwitch("vmodule"))
    command_line.AppendSwitchUtf8("vmodule", kDefaultVmodule);

  const std::u16string arguments = command_line.GetArgumentsString();
  // The text needs one more slot for the terminator: a 10-slot buffer takes at most 9 characters.
  if (arguments.size() >= size)
    return {kSetupErrorCommandLineTooLong, 0};
  std::copy(arguments.begin(), arguments.end(), buffer);
  buffer[arguments.size()] = u'\0';
  return {};
}

// Starts the unpacked updater with `args` and waits without a time limit for it to exit; the
// updater's exit code becomes the result's exit code.
SetupResult RunSetup(const char16_t* updater_path, const char16_t* args) {
  CHECK(updater_path && *updater_path && args && *args);
  if (!CanQuoteProgram(updater_path)) {
    LOG(ERROR) << "The updater's path holds a double quote, which no command line can carry: "
               << updater_path;
    return {kSetupErrorStartingUpdater, winsys::ERROR_INVALID_NAME};
  }
  // Room for the quoted path and every argument text the builder accepts, so
  // that an accepted text is never refused here, after the unpacking.
  std::array<char16_t, kSetupPathBufferSize + 3 + kUpdaterArgsBufferSize> command{};
  const std::u16string quoted = base::CommandLine::QuoteArgument(updater_path);
  if (!SafeStrCopy(command.data(), command.size(), quoted.c_str()) ||
      !SafeStrCat(command.data(), command.size(), u" ") ||
      !SafeStrCat(command.data(), command.size(), args)) {
    return {kSetupErrorCommandLineTooLong, 0};
  }

  // CreateProcessW may write into its command line, which is why the command is built in a local
  // array rather than passed as a constant.
  winsys::STARTUPINFOW startup_info{};
  winsys::PROCESS_INFORMATION process{};
  if (!winsys::CreateProcessW(updater_path, command.data(), nullptr, nullptr, false,
                              winsys::CREATE_NO_WINDOW, nullptr, nullptr, &startup_info,
                              &process)) {
    // For a missing file or folder, the second field carries the path's attributes instead of the
    // error code.
    const winsys::DWORD error = winsys::GetLastError();
    if (error == winsys::ERROR_FILE_NOT_FOUND)
      return {kSetupErrorUpdaterFileNotFound, winsys::GetFileAttributesW(updater_path)};
    if (error == winsys::ERROR_PATH_NOT_FOUND)
      return {kSetupErrorUpdaterPathNotFound, winsys::GetFileAttributesW(updater_path)};
    return {kSetupErrorStartingUpdater, error};
  }
  // Only the process handle is needed for the wait, so the thread handle is closed at once.
  winsys::CloseHandle(process.hThread);
  SetupResult result;
  winsys::DWORD exit_code = 0;
  if (winsys::WaitForSingleObject(process.hProcess, winsys::INFINITE) == winsys::WAIT_OBJECT_0 &&
      winsys::GetExitCodeProcess(process.hProcess, &exit_code)) {
    result = {exit_code, 0};
  } else {
    // A failed wait or exit-code read is reported with the last error of whichever call failed.
    result = {kSetupErrorWaitingForUpdater, winsys::GetLastError()};
  }
  winsys::CloseHandle(process.hProcess);
  return result;
}

// Relaunches the command line elevated with a marker switch and returns the relaunched process's
// exit code. A run that already carries the marker and still lands here is treated as a loop and
// stops.
SetupResult HandleRunElevated(const base::CommandLine& command_line) {
  if (command_line.HasSwitch("expect-elevated")) {
    VLOG(1) << "HandleRunElevated"
            << "Unexpected elevation loop! " << command_line.GetCommandLineString();
    return {kSetupErrorElevationLoop, 0};
  }
  base::CommandLine relaunch = command_line;
  relaunch.AppendSwitch("expect-elevated");
  const HResultOr<winsys::DWORD> exit_code =
      RunElevated(relaunch.GetProgram(), relaunch.GetArgumentsString());
  // A launch failure, with the HRESULT bits as its error, is the one result WMain may turn into a
  // per-user install.
  if (!exit_code.has_value())
    return {kSetupErrorStartingUpdater, static_cast<uint32_t>(exit_code.error())};
  return {exit_code.value(), 0};
}

// Relaunches through ShellExecuteFromExplorer with a marker switch against loops. It returns as
// soon as the launch succeeds, without waiting for the relaunched run.
SetupResult HandleRunDeElevated(const base::CommandLine& command_line) {
  if (command_line.HasSwitch("expect-de-elevated")) {
    VLOG(1) << "HandleRunDeElevated"
            << "Unexpected de-elevation loop! " << command_line.GetCommandLineString();
    return {kSetupErrorDeElevationLoop, 0};
  }
  // COM stays initialized for the whole shell launch.
  base::win::ScopedComInitializer com;
  base::CommandLine relaunch = command_line;
  relaunch.AppendSwitch("expect-de-elevated");
  const winsys::HRESULT hr =
      ShellExecuteFromExplorer(relaunch.GetProgram(), relaunch.GetArgumentsString());
  // A negative HRESULT is a failure.
  if (hr < 0)
    return {kSetupErrorStartingUpdater, static_cast<uint32_t>(hr)};
  return {};
}

// Callback of EnumResourceNamesW: returning true moves on to the next name, and false stops the
// enumeration. Names on the skip list are passed over. A numbered resource, any other name without
// the archive prefix, or any failure stops it. A written archive returns true, so a later matching
// name would also be written and would replace output_path.
winsys::BOOL WriteUpdaterResourceProc(winsys::HMODULE module,
                                      const char16_t* type,
                                      char16_t* name,
                                      winsys::LONG_PTR context) {
  auto* write_context = reinterpret_cast<ResourceWriteContext*>(context);
  if (!write_context)
    return false;
  // A numbered resource has no name to match; it is not the archive.
  if (winsys::IS_INTRESOURCE(name))
    return false;
  // The skip list is checked first, so a name matching both lists is skipped.
  for (const char16_t* prefix : kSkippedResourcePrefixes) {
    if (StartsWithNoCase(name, prefix))
      return true;
  }
  if (!StartsWithNoCase(name, kArchivePrefix))
    return false;

  winsys::HRSRC resource = winsys::FindResourceW(module, name, type);
  if (!resource)
    return false;
  const winsys::DWORD size = winsys::SizeofResource(module, resource);
  if (size == 0)
    return false;
  winsys::HGLOBAL loaded = winsys::LoadResource(module, resource);
  const auto* data = static_cast<const uint8_t*>(winsys::LockResource(loaded));
  if (!data)
    return false;

  // The file is named after the resource and placed in the base path, which ends with a separator.
  std::array<char16_t, kSetupPathBufferSize> path{};
  if (!SafeStrCopy(path.data(), path.size(), write_context->base_path) ||
      !SafeStrCat(path.data(), path.size(), name)) {
    return false;
  }
  if (!WriteResourceFile(path.data(), data, size))
    return false;
  // Only a complete write records its path; WMain reads an empty output path as no archive
  // written.
  return SafeStrCopy(write_context->output_path, kSetupPathBufferSize, path.data());
}

// Returns the first GUID-named folder under bin\Offline of the unpacked tree, or nothing if that
// folder or such a subfolder is absent. With several candidates, the enumeration's order decides.
std::optional<base::FilePath> FindOfflineDirectory(const base::FilePath& unpack_folder) {
  const base::FilePath offline = unpack_folder.Append(u"bin").Append(u"Offline");
  if (!base::PathExists(offline))
    return std::nullopt;
  base::FileEnumerator folders(offline, false, base::FileEnumerator::TYPE_DIRECTORIES);
  for (base::FilePath folder = folders.Next(); !folder.empty(); folder = folders.Next()) {
    if (IsGuid(folder.BaseName().value()))
      return folder;
  }
  return std::nullopt;
}

// Returns the first failure it meets. The temporary folders are scoped objects, so each return
// deletes those created so far.
SetupResult WMain(winsys::HMODULE module) {
  // Without secure DLL loading, the process exits at once with the start error instead of
  // returning.
  if (!EnableSecureDllLoading())
    winsys::ExitProcess(kSetupErrorStartingUpdater);
  EnableProcessHeapMetadataProtection();

  const base::CommandLine command_line = GetCompatibleCommandLine();
  std::array<char16_t, kUpdaterArgsBufferSize> args{};
  if (SetupResult result = BuildUpdaterCommandLine(args.data(), args.size(), command_line);
      result.exit_code != 0) {
    return result;
  }

  base::FilePath program;
  if (!base::PathService::Get(base::FILE_EXE, &program))
    return {kSetupErrorNoProgramPath, 0};
  // The splitter reads a program item's quotes as quoting, never as text, so
  // no command line can name this program.
  if (!CanQuoteProgram(program.value())) {
    LOG(ERROR) << "The program's path holds a double quote, which no command line can carry: "
               << program.value();
    return {kSetupErrorNoProgramPath, 0};
  }
  // The program path and the built arguments are joined into the command line the updater will
  // see, and the scope is read from that line rather than from the raw one.
  const base::CommandLine working = base::CommandLine::FromText(
      base::CommandLine::QuoteArgument(program.value()) + u" " + args.data());
  const UpdaterScope scope = GetUpdaterScopeForCommandLine(working);

  const bool admin = winsys::IsUserAnAdmin();
  // A non-admin run in system scope relaunches elevated and usually ends with that run's result.
  if (!admin && IsSystemScope(scope)) {
    const SetupResult elevated = HandleRunElevated(working);
    if (elevated.exit_code != kSetupErrorStartingUpdater || !TagNeedsAdminPrefers(working))
      return elevated;
    // Elevation refused while the tag only prefers it: install per user.
    if (!SafeStrCat(args.data(), args.size(), u" --") ||
        !SafeStrCat(args.data(), args.size(), u"prefers-user")) {
      return {kSetupErrorCommandLineTooLong, 0};
    }
  } else if (admin && !IsSystemScope(scope) && IsUACOn()) {
    return HandleRunDeElevated(working);
  }

  *base::CommandLine::ForCurrentProcess() = working;
  InitUpdaterLogging(scope);
  VLOG(1) << working.GetCommandLineString();

  // The lock is user-scoped and waited on for one second; not getting it means another installer
  // holds it.
  InstallLockHolder() =
      CreateNamedLock(kSetupLockName, UpdaterScope::kUser, base::TimeDelta::Seconds(1));
  if (!InstallLockHolder()) {
    ShowLocalizedMessage(kInstallerRunningMessageId);
    return {kSetupErrorInstallerRunning, 0};
  }

  base::FilePath temp;
  const std::vector<std::u16string> components =
      base::GetTempDir(&temp) ? temp.GetComponents() : std::vector<std::u16string>();
  // Free space is measured on the first component of the temp path. Without a temp folder it
  // counts as 0, which fails the check.
  const int64_t free_space =
      components.empty() ? 0 : base::SysInfo::AmountOfFreeDiskSpace(base::FilePath(components[0]));
  // A reading of -1 is let through, so only a known low value stops the run.
  if (free_space < kSetupMinFreeDiskSpace && free_space != -1) {
    ShowLocalizedMessage(kNotEnoughDiskSpaceMessageId);
    return {kSetupErrorNotEnoughDiskSpace, 0};
  }

  // The current command line must split into items; if it cannot, the run ends with the system
  // error.
  if (winsys::CommandLineToArgvW(winsys::GetCommandLineW()).empty())
    return {kSetupErrorSplittingCommandLine, winsys::GetLastError()};

  const std::unique_ptr<base::ScopedTempDir> archive_dir = CreateSetupTempDir();
  if (!archive_dir)
    return {kSetupErrorCreatingTempDir, 0};
  std::array<char16_t, kSetupPathBufferSize> base_path{};
  const std::u16string archive_dir_text = archive_dir->GetPath().AsEndingWithSeparator().value();
  if (!SafeStrCopy(base_path.data(), base_path.size(), archive_dir_text.c_str()))
    return {kSetupErrorPathTooLong, 0};
  std::array<char16_t, kSetupPathBufferSize> archive_path{};
  // The callback writes the archive into base_path and records its full path in archive_path.
  ResourceWriteContext context{base_path.data(), archive_path.data()};
  std::optional<SetupResult> pending;
  // An enumeration failure or an empty archive path is held as pending rather than returned at
  // once.
  if (!winsys::EnumResourceNamesW(module, kSetupArchiveResourceType, WriteUpdaterResourceProc,
                                  reinterpret_cast<winsys::LONG_PTR>(&context))) {
    pending = SetupResult{kSetupErrorWritingResource, winsys::GetLastError()};
  } else if (archive_path[0] == u'\0') {
    pending = SetupResult{kSetupErrorWritingResource, 0};
  }

  // Without a written archive there is nothing to unpack: the write failure
  // is the run's result.
  if (pending && archive_path[0] == u'\0')
    return *pending;

  // Also reached when the enumeration stopped with an error after the archive was written. That
  // pending error is returned later, after unpacking and the updater's existence check.
  const std::unique_ptr<base::ScopedTempDir> unpack_dir = CreateSetupTempDir();
  if (!unpack_dir)
    return {kSetupErrorCreatingTempDir, 0};
  const base::FilePath& unpack_path = unpack_dir->GetPath();
  // The controller learns both folders before unpacking starts.
  InstallerMiniController::GetInstance().SetTempDirs(archive_dir->GetPath(), unpack_path);

  // Unpacks in order into one folder: first the written resource, then updater.7z, which the first
  // unpack must have put in the unpack folder. Either failure ends the run.
  for (const base::FilePath& archive :
       {base::FilePath(archive_path.data()), unpack_path.Append(u"updater.7z")}) {
    const installer::UnpackStatus status = installer::UnpackArchive(archive, unpack_path, nullptr);
    if (status != installer::UNPACK_NO_ERROR) {
      LOG(ERROR) << "Unpacking " << archive.value() << " failed with status " << status;
      return {kSetupErrorUnpacking, 0};
    }
  }
  // Passing -1 for both sizes asks Windows to trim the process's working set once unpacking is
  // done.
  winsys::SetProcessWorkingSetSize(winsys::GetCurrentProcess(), static_cast<size_t>(-1),
                                   static_cast<size_t>(-1));

  // Only the offline folder's name, not its path, is passed as the offlinedir value.
  if (const std::optional<base::FilePath> offline = FindOfflineDirectory(unpack_path)) {
    const std::u16string name = offline->BaseName().value();
    if (!SafeStrCat(args.data(), args.size(), u" --") ||
        !SafeStrCat(args.data(), args.size(), u"offlinedir") ||
        !SafeStrCat(args.data(), args.size(), u"=") ||
        !SafeStrCat(args.data(), args.size(), name.c_str())) {
      return {kSetupErrorCommandLineTooLong, 0};
    }
  }

  std::array<char16_t, kSetupPathBufferSize> updater_path{};
  // A path that does not fit is held as pending and returned only after the existence check below.
  if (!SafeStrCopy(updater_path.data(), updater_path.size(), unpack_path.value().c_str()) ||
      !SafeStrCat(updater_path.data(), updater_path.size(), u"\\bin\\updater.exe")) {
    pending = SetupResult{kSetupErrorPathTooLong, 0};
  }
  if (!base::PathExists(base::FilePath(updater_path.data()))) {
    ShowLocalizedMessage(kKeyFileMissingMessageId);
    return {kSetupErrorUpdaterMissing, 0};
  }
  if (pending)
    return *pending;

  // The updater runs again, with the same arguments, for as long as it exits with the restart
  // code. `restarts` counts the extra runs for the log.
  SetupResult result = RunSetup(updater_path.data(), args.data());
  int restarts = 0;
  while (result.exit_code == kSetupRestartUpdater) {
    ++restarts;
    result = RunSetup(updater_path.data(), args.data());
  }
  VLOG(1) << "run setup result. exit_code: " << result.exit_code
          << " ,windows_error: " << result.windows_error << " ,retry_max_count: " << restarts;

  // Once the updater stops, its executable is deleted, retrying every 100 ms for up to 5 seconds.
  // A file left behind is only logged, and the result is returned unchanged.
  const base::TimeTicks deadline = base::TimeTicks::Now() + base::TimeDelta::Seconds(5);
  const base::FilePath updater_file(updater_path.data());
  for (;;) {
    if (base::TimeTicks::Now() >= deadline) {
      VLOG(1) << "Setup file can leak on file system: " << updater_file.value();
      break;
    }
    if (base::DeleteFile(updater_file))
      break;
    base::PlatformThread::Sleep(base::TimeDelta::Milliseconds(100));
  }
  return result;
}

}  // namespace updater
