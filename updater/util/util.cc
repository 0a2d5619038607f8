#include "updater/util/util.h"

#include <climits>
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
#include "winsys/security/token.h"

namespace updater {
namespace {

using base::operator<<;

constexpr char kSystemSwitch[] = "system";
constexpr char kPrefersUserSwitch[] = "prefers-user";
constexpr char kTagSwitch[] = "tag";
constexpr char kInstallSwitch[] = "install";
constexpr char kHandoffSwitch[] = "handoff";
constexpr char kAppArgsSwitch[] = "appargs";

constexpr char kUpdaterVersion[] = "2.0.0.7";
// The product's folder word, also the first word of its names.
constexpr char kProductFolderWord[] = "VorelMini";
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
  const TagParsingResult result = GetTagRequestForCommandLine(command_line);
  if (!result.tag_args)
    return std::nullopt;
  return tagging::GetTagAdminRequirement(*result.tag_args);
}

// The process command line, or an empty one before it exists.
const base::CommandLine& ProcessCommandLine() {
  static const base::CommandLine* const empty = new base::CommandLine();
  const base::CommandLine* command_line = base::CommandLine::ForCurrentProcess();
  return command_line ? *command_line : *empty;
}

}  // namespace

TagSwitchValues GetTagSwitchValuesForCommandLine(const base::CommandLine& command_line) {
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
  if (values.tag.empty())
    return {};
  TagParsingResult result;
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
  if (command_line.HasSwitch(kSystemSwitch))
    return UpdaterScope::kSystem;

  if (tag_admin_requirement) {
    switch (*tag_admin_requirement) {
      case AdminRequirement::kYes:
        return UpdaterScope::kSystem;
      case AdminRequirement::kNo:
        return UpdaterScope::kUser;
      case AdminRequirement::kPrefers:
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
  return temp.Append(kProductFolderWordWide).Append(kProductFolderWordWide);
}

std::optional<base::FilePath> GetVersionedInstallDirectory(UpdaterScope scope,
                                                           const base::Version& version) {
  const std::optional<base::FilePath> base_dir = GetUpdaterBaseDirectory(scope);
  if (!base_dir)
    return std::nullopt;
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

std::unique_ptr<base::ScopedTempDir> CreateSetupTempDir() {
  // An elevated process unpacks where only administrators may write, so
  // that nobody else can swap what it is about to start.
  base::FilePath temp;
  if (winsys::IsUserAnAdmin() ? !base::GetSecureSystemTemp(&temp) : !base::GetTempDir(&temp))
    return nullptr;
  base::FilePath new_dir;
  if (!base::CreateTemporaryDirInDir(temp, kProductFolderWordWide, &new_dir))
    return nullptr;
  auto scoped_dir = std::make_unique<base::ScopedTempDir>();
  if (!scoped_dir->Set(new_dir))
    return nullptr;
  return scoped_dir;
}

const base::Version& GetUpdaterVersion() {
  static const base::Version* const version = new base::Version(kUpdaterVersion);
  return *version;
}

std::string GetUpdaterNameAndVersion() {
  return std::string(kProductFolderWord) + " " + GetUpdaterVersion().GetString();
}

std::u16string GetTaskDisplayName(UpdaterScope scope) {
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
  if (!base::DirectoryExists(directory) || installer_data.empty())
    return std::nullopt;

  const std::string contents = kUtf8ByteOrderMark + installer_data;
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

  bool all_deleted = true;
  base::FileEnumerator(folder, false,
                       base::FileEnumerator::TYPE_FILES | base::FileEnumerator::TYPE_DIRECTORIES)
      .ForEach([&](const base::FilePath& entry) {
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
