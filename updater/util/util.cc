/*
 * Answers the questions that the setup program and the updater share: which install scope a
 * command line asks for, where the updater's files lie, its version and the names built from it,
 * and a few file chores. Every scope function ends in the two-argument
 * GetUpdaterScopeForCommandLine. When no admin requirement is passed in, the command line's tag is
 * first parsed through GetTagRequestForCommandLine. Every folder getter starts from the temporary
 * folder, so if that folder cannot be had, each getter gives none. CreateSetupTempDir runs the
 * RemoveStaleSetupTempDirs sweep before it makes its own folder, and that sweep uses the anonymous
 * helpers to read folder names, check ownership and test whether the named process has ended.
 */
#include "updater/util/util.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <utility>

#include "base/files/file.h"
#include "base/files/file_enumerator.h"
#include "base/files/file_util.h"
#include "base/files/file_util_temp.h"
#include "base/files/path_service.h"
#include "base/logging/logging.h"
#include "base/strings/string_util.h"
#include "base/strings/utf_ostream_operators.h"
#include "base/strings/utf_string_conversions.h"
#include "updater/util/installer_util.h"
#include "winsys/base/local_memory.h"
#include "winsys/files/files.h"
#include "winsys/handles/handles.h"
#include "winsys/process/process.h"
#include "winsys/security/security_info.h"
#include "winsys/security/sid.h"
#include "winsys/security/token.h"

namespace updater {
namespace {

using base::operator<<;

// Switch names without their leading dashes. When several tag switches are present,
// GetTagSwitchValuesForCommandLine picks kTagSwitch first, then kInstallSwitch, then
// kHandoffSwitch.
constexpr char kSystemSwitch[] = "system";
constexpr char kPrefersUserSwitch[] = "prefers-user";
constexpr char kTagSwitch[] = "tag";
constexpr char kInstallSwitch[] = "install";
constexpr char kHandoffSwitch[] = "handoff";
constexpr char kAppArgsSwitch[] = "appargs";

// Parsed once into the shared object that GetUpdaterVersion returns. Its dotted text also names
// the versioned folder and appears in the task names.
constexpr char kUpdaterVersion[] = "2.0.0.7";
// The product's folder word, also the first word of its names.
constexpr char kProductFolderWord[] = "VorelMini";
// The wide copy is used for building paths and for matching setup folder names.
constexpr char16_t kProductFolderWordWide[] = u"VorelMini";
constexpr char16_t kLegacyFolder[] = u"Update";
constexpr char16_t kLegacyUpdaterExe[] = u"VorelMiniUpdate.exe";
constexpr char16_t kTvqCacheFolder[] = u"tvq_cache";
constexpr char16_t kLogFileName[] = u"updater.log";

// The characters a task name drops from its display name.
constexpr char16_t kTaskNameBlanks[] = u"\t\v\f \n\r";

// The UTF-8 byte-order mark that starts an installer-data file.
constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";

// The admin requirement of `command_line`'s tag request, if it sets one.
std::optional<AdminRequirement> TagAdminRequirement(const base::CommandLine& command_line) {
  // A failed parse still leaves tag_args set with whatever was parsed before the failure, so its
  // admin requirement still counts. Only an absent or empty tag gives none.
  const TagParsingResult result = GetTagRequestForCommandLine(command_line);
  if (!result.tag_args)
    return std::nullopt;
  return tagging::GetTagAdminRequirement(*result.tag_args);
}

// The process command line, or an empty one before it exists.
const base::CommandLine& ProcessCommandLine() {
  // Built on first use and never freed, so the returned reference stays valid for the whole life
  // of the process.
  static const base::CommandLine* const empty = new base::CommandLine();
  const base::CommandLine* command_line = base::CommandLine::ForCurrentProcess();
  // A null process command line is answered with the empty one. It has no switches, so the scope
  // then depends only on the running program's folder.
  return command_line ? *command_line : *empty;
}

// The process id in a setup folder's name "VorelMini<pid>_<random>"; none
// for any other name.
std::optional<winsys::DWORD> SetupTempDirProcessId(std::u16string_view name) {
  // Worked example: after the product word, the text "1234_5678" splits at the first underscore
  // into pid "1234" and random "5678". The text "1234_5_6" fails, because "5_6" is not all digits.
  const std::u16string_view prefix = kProductFolderWordWide;
  if (!name.starts_with(prefix))
    return std::nullopt;
  name.remove_prefix(prefix.size());
  const size_t separator = name.find(u'_');
  if (separator == std::u16string_view::npos)
    return std::nullopt;
  const std::u16string_view pid = name.substr(0, separator);
  const std::u16string_view random = name.substr(separator + 1);
  auto all_digits = [](std::u16string_view text) {
    // Allowing at most 10 digits keeps the value below 10^10, so the uint64_t sum cannot overflow.
    // The UINT32_MAX check then rejects ids that a DWORD cannot hold, such as "4294967296".
    return !text.empty() && text.size() <= 10 &&
           std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
  };
  if (!all_digits(pid) || !all_digits(random))
    return std::nullopt;
  uint64_t value = 0;
  for (char16_t c : pid)
    value = value * 10 + static_cast<uint64_t>(c - u'0');
  // A pid of zero, also when written "00", gives none. A random part of "0" is still accepted.
  if (value == 0 || value > UINT32_MAX)
    return std::nullopt;
  return static_cast<winsys::DWORD>(value);
}

uint64_t FileTimeValue(const winsys::FILETIME& time) {
  // Joins the two 32-bit halves into one count of 100-nanosecond units, so times compare as plain
  // integers. For example, high 1 and low 5 give 4294967301.
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Whether the user of this process owns `path`.
bool IsOwnedByCurrentUser(const base::FilePath& path) {
  winsys::HANDLE token = nullptr;
  if (!winsys::OpenProcessToken(winsys::GetCurrentProcess(), winsys::TOKEN_QUERY, &token))
    return false;
  // The token's user record is copied into this aligned local buffer. If the record needs more
  // than 512 bytes, GetTokenInformation fails and the answer is false.
  alignas(8) unsigned char buffer[512];
  winsys::DWORD size = 0;
  const bool have_user =
      winsys::GetTokenInformation(token, winsys::TokenUser, buffer, sizeof(buffer), &size);
  // The token is closed before the owner lookup. From here on the SID lives only in the buffer.
  winsys::CloseHandle(token);
  if (!have_user)
    return false;
  winsys::PSID owner = nullptr;
  winsys::PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (winsys::GetNamedSecurityInfoW(path.value(), winsys::SE_FILE_OBJECT,
                                    winsys::OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                    nullptr, &descriptor) != winsys::ERROR_SUCCESS) {
    // If the owner cannot be read, the answer is false, so the sweep leaves the folder alone.
    return false;
  }
  const bool same =
      owner && winsys::EqualSid(owner, reinterpret_cast<winsys::TOKEN_USER*>(buffer)->User.Sid);
  // `owner` points into `descriptor`, so the comparison has to happen before `descriptor` is
  // freed.
  winsys::LocalFree(descriptor);
  return same;
}

// Whether the process that made a folder at `made_at` (FILETIME units) has
// ended: no process has the id, or the one that has it started later, so
// the id was given again.
bool ProcessIsGoneSince(winsys::DWORD process_id, uint64_t made_at) {
  winsys::HANDLE process =
      winsys::OpenProcess(winsys::PROCESS_QUERY_LIMITED_INFORMATION, false, process_id);
  // ERROR_INVALID_PARAMETER means no process has the id, which counts as gone. Any other open
  // failure, such as access denied, counts as still running, so the folder stays.
  if (!process)
    return winsys::GetLastError() == winsys::ERROR_INVALID_PARAMETER;
  winsys::FILETIME creation{}, exit{}, kernel{}, user{};
  const bool have_times = winsys::GetProcessTimes(process, &creation, &exit, &kernel, &user);
  winsys::DWORD exit_code = 0;
  const bool running =
      winsys::GetExitCodeProcess(process, &exit_code) && exit_code == winsys::STILL_ACTIVE;
  winsys::CloseHandle(process);
  // Without creation times, the process cannot be ruled out, so it counts as not gone.
  if (!have_times)
    return false;
  // A process that has exited, even one still held open elsewhere, counts as gone. So does a
  // reused id: for example, a folder made at 100 whose id now belongs to a process created at 150.
  return !running || FileTimeValue(creation) > made_at;
}

}  // namespace

TagSwitchValues GetTagSwitchValuesForCommandLine(const base::CommandLine& command_line) {
  // Handoff is the default. "tag" beats "install", and "install" beats "handoff", in whatever
  // order they appear. A present but empty higher switch still wins, so "--tag= --install=i" gives
  // an empty tag.
  const char* tag_switch = kHandoffSwitch;
  if (command_line.HasSwitch(kTagSwitch))
    tag_switch = kTagSwitch;
  else if (command_line.HasSwitch(kInstallSwitch))
    tag_switch = kInstallSwitch;
  // UTF-8 keeps non-ASCII text visible to the parser, which rejects it,
  // instead of the tag silently reading as absent.
  return {base::WideToUtf8(command_line.GetSwitchValueNative(tag_switch)),
          base::WideToUtf8(command_line.GetSwitchValueNative(kAppArgsSwitch))};
}

TagParsingResult GetTagRequestForCommandLine(const base::CommandLine& command_line) {
  const TagSwitchValues values = GetTagSwitchValuesForCommandLine(command_line);
  // An empty tag, whether absent or given as "--tag=", means no request: tag_args stays none and
  // error stays kSuccess.
  if (values.tag.empty())
    return {};
  TagParsingResult result;
  // The request is emplaced before parsing, so the parser fills it in place and whatever it filled
  // survives a failure.
  result.tag_args.emplace();
  result.error = tagging::ParseTagRequest(
      values.tag,
      values.app_args.empty() ? std::nullopt : std::optional<std::string_view>(values.app_args),
      &*result.tag_args);
  if (result.error != tagging::ErrorCode::kSuccess)
    VLOG(1) << "Tag parsing returned " << result.error << ".";
  return result;
}

UpdaterScope GetUpdaterScopeForCommandLine(const base::CommandLine& command_line,
                                           std::optional<AdminRequirement> tag_admin_requirement) {
  // "--system" outranks everything, even a tag that says no.
  if (command_line.HasSwitch(kSystemSwitch))
    return UpdaterScope::kSystem;

  if (tag_admin_requirement) {
    switch (*tag_admin_requirement) {
      case AdminRequirement::kYes:
        return UpdaterScope::kSystem;
      case AdminRequirement::kNo:
        return UpdaterScope::kUser;
      case AdminRequirement::kPrefers:
        // "--prefers-user" is consulted only here. With a yes or no requirement, or with none, it
        // has no effect.
        return command_line.HasSwitch(kPrefersUserSwitch) ? UpdaterScope::kUser
                                                          : UpdaterScope::kSystem;
    }
  }

  // A program started from inside the legacy updater's folder was put there
  // by an all-users install.
  const std::optional<base::FilePath> legacy_exe = GetLegacyUpdaterExePath(UpdaterScope::kUser);
  base::FilePath exe;
  if (legacy_exe && base::PathService::Get(base::FILE_EXE, &exe) &&
      legacy_exe->DirName().IsParent(exe)) {
    return UpdaterScope::kSystem;
  }
  return UpdaterScope::kUser;
}

UpdaterScope GetUpdaterScopeForCommandLine(const base::CommandLine& command_line) {
  // Parses the command line's tag on every call. The wrappers below that take no requirement reach
  // this form.
  return GetUpdaterScopeForCommandLine(command_line, TagAdminRequirement(command_line));
}

UpdaterScope GetUpdaterScope(std::optional<AdminRequirement> tag_admin_requirement) {
  return GetUpdaterScopeForCommandLine(ProcessCommandLine(), tag_admin_requirement);
}

bool IsSystemInstall(std::optional<AdminRequirement> tag_admin_requirement) {
  return IsSystemScope(GetUpdaterScope(tag_admin_requirement));
}

UpdaterScope GetUpdaterScope() {
  return GetUpdaterScopeForCommandLine(ProcessCommandLine());
}

bool IsSystemInstall() {
  return IsSystemScope(GetUpdaterScope());
}

bool IsSystemScope(UpdaterScope scope) {
  return scope == UpdaterScope::kSystem;
}

bool TagNeedsAdminPrefers(std::optional<AdminRequirement> tag_admin_requirement) {
  // Comparing the optional with a value is false when the optional is none.
  return tag_admin_requirement == AdminRequirement::kPrefers;
}

bool TagNeedsAdminPrefers(const base::CommandLine& command_line) {
  return TagNeedsAdminPrefers(TagAdminRequirement(command_line));
}

std::optional<base::FilePath> GetUpdaterBaseDirectory(UpdaterScope scope) {
  base::FilePath temp;
  if (!base::GetTempDir(&temp)) {
    LOG(ERROR) << "cannot get local temp dir.";
    return std::nullopt;
  }
  // `scope` is not consulted, so both scopes get the same folder. Nothing is created here: the
  // path is only built.
  return temp.Append(kProductFolderWordWide).Append(kProductFolderWordWide);
}

std::optional<base::FilePath> GetVersionedInstallDirectory(UpdaterScope scope,
                                                           const base::Version& version) {
  const std::optional<base::FilePath> base_dir = GetUpdaterBaseDirectory(scope);
  if (!base_dir)
    return std::nullopt;
  // For example, version 3.1 gives base\3.1.
  return base_dir->AppendASCII(version.GetString());
}

std::optional<base::FilePath> GetVersionedInstallDirectory(UpdaterScope scope) {
  return GetVersionedInstallDirectory(scope, GetUpdaterVersion());
}

std::optional<base::FilePath> GetUpdaterExecutablePath(UpdaterScope scope,
                                                       const base::Version& version) {
  const std::optional<base::FilePath> dir = GetVersionedInstallDirectory(scope, version);
  if (!dir)
    return std::nullopt;
  return dir->Append(GetExecutableRelativePath());
}

std::optional<base::FilePath> GetCurrentUpdaterExecutablePath(UpdaterScope scope) {
  return GetUpdaterExecutablePath(scope, GetUpdaterVersion());
}

std::optional<base::FilePath> GetTvqCacheDirectory(UpdaterScope scope) {
  const std::optional<base::FilePath> base_dir = GetUpdaterBaseDirectory(scope);
  if (!base_dir)
    return std::nullopt;
  return base_dir->Append(kTvqCacheFolder);
}

std::optional<base::FilePath> GetLogFilePath() {
  // The log always lies in the base folder, built with the user scope.
  const std::optional<base::FilePath> base_dir = GetUpdaterBaseDirectory(UpdaterScope::kUser);
  if (!base_dir)
    return std::nullopt;
  return base_dir->Append(kLogFileName);
}

std::optional<base::FilePath> GetLegacyUpdaterExePath(UpdaterScope scope) {
  base::FilePath temp;
  if (!base::GetTempDir(&temp)) {
    LOG(ERROR) << "Can't retrieve MorvathUpdate base directory.";
    return std::nullopt;
  }
  return temp.Append(kProductFolderWordWide).Append(kLegacyFolder).Append(kLegacyUpdaterExe);
}

int RemoveStaleSetupTempDirs(const base::FilePath& folder) {
  int removed = 0;
  // The wildcard matches any name that starts with the product word, so SetupTempDirProcessId does
  // the exact filtering. Only direct children are enumerated.
  base::FileEnumerator folders(folder, false, base::FileEnumerator::TYPE_DIRECTORIES,
                               std::u16string(kProductFolderWordWide) + u"*");
  for (base::FilePath path = folders.Next(); !path.empty(); path = folders.Next()) {
    const std::optional<winsys::DWORD> process_id = SetupTempDirProcessId(path.BaseName().value());
    // The folder of this process is always kept, even though its name parses. Folders of other
    // owners are left alone before any process is opened.
    if (!process_id || *process_id == winsys::GetCurrentProcessId() ||
        !IsOwnedByCurrentUser(path)) {
      continue;
    }
    winsys::WIN32_FILE_ATTRIBUTE_DATA attributes;
    // The earlier of the change and write times: neither comes before the
    // folder was made.
    if (!winsys::GetFileAttributesExW(path.value(), winsys::GetFileExInfoStandard, &attributes) ||
        !ProcessIsGoneSince(*process_id, std::min(FileTimeValue(attributes.ftCreationTime),
                                                  FileTimeValue(attributes.ftLastWriteTime)))) {
      continue;
    }
    // A failed delete is skipped and not counted, so the result counts only the folders that were
    // fully removed.
    if (base::DeletePathRecursively(path)) {
      VLOG(1) << "Removed the temporary folder of an earlier run: " << path.value();
      ++removed;
    }
  }
  return removed;
}

std::unique_ptr<base::ScopedTempDir> CreateSetupTempDir() {
  // An elevated process unpacks where only administrators may write, so
  // that nobody else can swap what it is about to start.
  base::FilePath temp;
  if (winsys::IsUserAnAdmin() ? !base::GetSecureSystemTemp(&temp) : !base::GetTempDir(&temp))
    return nullptr;
  // Sweeping before creating means the new folder, which carries this process's id, is never a
  // candidate. The number of folders swept is not used.
  RemoveStaleSetupTempDirs(temp);
  base::FilePath new_dir;
  // The prefix becomes the start of the "<word><pid>_<random>" name that SetupTempDirProcessId
  // reads back.
  if (!base::CreateTemporaryDirInDir(temp, kProductFolderWordWide, &new_dir))
    return nullptr;
  auto scoped_dir = std::make_unique<base::ScopedTempDir>();
  if (!scoped_dir->Set(new_dir))
    return nullptr;
  return scoped_dir;
}

const base::Version& GetUpdaterVersion() {
  // Every call returns the same object, so callers may compare its address.
  static const base::Version* const version = new base::Version(kUpdaterVersion);
  return *version;
}

std::string GetUpdaterNameAndVersion() {
  return std::string(kProductFolderWord) + " " + GetUpdaterVersion().GetString();
}

std::u16string GetTaskDisplayName(UpdaterScope scope) {
  // Any scope other than kSystem gets " Task User ", including values outside the enum such as 0.
  return std::u16string(kProductFolderWordWide) +
         (IsSystemScope(scope) ? u" Task System " : u" Task User ") +
         base::AsciiToWide(GetUpdaterVersion().GetString());
}

std::u16string GetTaskName(UpdaterScope scope) {
  std::u16string name;
  base::RemoveCharacters(GetTaskDisplayName(scope), kTaskNameBlanks, &name);
  return name;
}

std::optional<base::FilePath> WriteInstallerDataToTempFile(const base::FilePath& directory,
                                                           const std::string& installer_data) {
  VLOG(2) << "WriteInstallerDataToTempFile"
          << ": " << directory << ": " << installer_data;
  // Empty data is refused rather than written as a file holding only the byte-order mark.
  if (!base::DirectoryExists(directory) || installer_data.empty())
    return std::nullopt;

  const std::string contents = kUtf8ByteOrderMark + installer_data;
  // File::Write takes an int length, so contents above INT_MAX are refused before any file is
  // made.
  if (contents.size() > static_cast<size_t>(INT_MAX))
    return std::nullopt;

  base::FilePath path;
  base::File file = base::CreateAndOpenTemporaryFileInDir(directory, &path);
  if (!file.IsValid())
    return std::nullopt;

  const int size = static_cast<int>(contents.size());
  // A short write would hand the installer truncated data: count it as failed.
  if (file.Write(0, contents.data(), size) != size) {
    VLOG(2) << "WriteInstallerDataToTempFile"
            << " file.Write failed";
    file.Close();
    // The partial file is removed, so a failed call leaves nothing in `directory`.
    base::DeleteFile(path);
    return std::nullopt;
  }
  file.Close();
  return path;
}

bool DeleteDirectoryEntriesExcept(const std::optional<base::FilePath>& except) {
  if (!except || except->empty())
    return false;
  const base::FilePath keep = except->StripTrailingSeparators();
  const base::FilePath folder = keep.DirName();
  // A root has no folder that holds it; emptying "its folder" would empty
  // the whole drive.
  if (folder == keep)
    return false;

  // Every entry is tried even after a failure. A single failure makes the result false.
  bool all_deleted = true;
  base::FileEnumerator(folder, false,
                       base::FileEnumerator::TYPE_FILES | base::FileEnumerator::TYPE_DIRECTORIES)
      .ForEach([&](const base::FilePath& entry) {
        // The kept entry is matched by exact path equality with the stripped path. Every other
        // file or folder is deleted with all it holds.
        if (entry == keep)
          return;
        VLOG(2) << "operator()"
                << ": Deleting: " << entry;
        if (!base::DeletePathRecursively(entry)) {
          LOG(ERROR) << "operator()"
                     << ": Failed to delete: " << entry;
          all_deleted = false;
        }
      });
  return all_deleted;
}

}  // namespace updater
