// The answers that the setup program and the updater components share: the
// install scope a command line asks for, where the updater keeps its files,
// its version and the names derived from it, and two file chores (installer
// data written to a temporary file, a folder emptied but for one entry).
//
// Every updater folder lies under the user's temporary folder T, whatever the
// scope:
//   T\VorelMini\VorelMini                 base folder
//   T\VorelMini\VorelMini\2.0.0.7         versioned folder (this version)
//   ...\2.0.0.7\updater.exe               updater program
//   T\VorelMini\VorelMini\tvq_cache       package cache
//   T\VorelMini\VorelMini\updater.log     log
//   T\VorelMini\Update\VorelMiniUpdate.exe  legacy updater program
//   T\VorelMini<pid>_<random>             the setup program's unpack folders
// The scope arguments of the folder getters are accepted and not used. No
// answer is cached except the version.
//
// The scope a command line asks for may depend on its tag (the "tag",
// "install" or "handoff" switch): the "needsadmin" value of its first
// application or, when it lists none, of its runtime mode. The scope
// functions come in two forms: one that parses the command line's tag itself,
// and one that takes that value from a caller who has parsed the tag already.

#ifndef UPDATER_UTIL_UTIL_H_
#define UPDATER_UTIL_UTIL_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/command_line.h"
#include "base/files/file_path.h"
#include "base/files/scoped_temp_dir.h"
#include "base/version/version.h"
#include "updater/util/tag.h"

namespace updater {

// The install scope. Any value other than kSystem counts as not system.
enum class UpdaterScope : int32_t {
  kUser = 1,    // per-user install
  kSystem = 2,  // all users
};

using tagging::AdminRequirement;

// A command line's tag request and the parser's result. On a parse failure
// the request holds what the parser filled before the failing attribute.
struct TagParsingResult {
  std::optional<tagging::TagRequest> tag_args;
  tagging::ErrorCode error = tagging::ErrorCode::kSuccess;
};

// The texts a tag request is parsed from: the value of the first present
// switch of "tag", "install" and "handoff", and the value of "appargs" (the
// per-application installer arguments), both UTF-8; empty when absent.
struct TagSwitchValues {
  std::string tag;
  std::string app_args;
};

// Reads the tag texts of `command_line`. An empty `tag` means no tag request.
TagSwitchValues GetTagSwitchValuesForCommandLine(const base::CommandLine& command_line);

// Parses the tag texts of `command_line` (the "appargs" value, when there is
// one, as the installer data). No tag text gives {none, kSuccess}; a parse
// failure is logged at verbose level 1 ("Tag parsing returned
// ErrorCode::<name>.") and still gives the request as far as it was filled.
TagParsingResult GetTagRequestForCommandLine(const base::CommandLine& command_line);

// The scope `command_line` asks for: system with the switch "system";
// otherwise by `tag_admin_requirement` when it is set (yes: system, no: user,
// prefers: user with the switch "prefers-user", else system); otherwise
// system when the running program lies below the legacy updater program's
// folder, else user.
UpdaterScope GetUpdaterScopeForCommandLine(const base::CommandLine& command_line,
                                           std::optional<AdminRequirement> tag_admin_requirement);

// The scope `command_line` asks for, with the admin requirement of its own
// tag request (GetTagRequestForCommandLine, also when its parse failed
// part-way).
UpdaterScope GetUpdaterScopeForCommandLine(const base::CommandLine& command_line);

// GetUpdaterScopeForCommandLine for the process command line (an empty one
// before the process command line exists).
UpdaterScope GetUpdaterScope(std::optional<AdminRequirement> tag_admin_requirement);
UpdaterScope GetUpdaterScope();

// Whether GetUpdaterScope is system.
bool IsSystemInstall(std::optional<AdminRequirement> tag_admin_requirement);
bool IsSystemInstall();

// Whether `scope` is kSystem.
bool IsSystemScope(UpdaterScope scope);

// Whether the tag's admin requirement is set and is prefers.
bool TagNeedsAdminPrefers(std::optional<AdminRequirement> tag_admin_requirement);

// Whether the admin requirement of `command_line`'s tag request is set and is
// prefers.
bool TagNeedsAdminPrefers(const base::CommandLine& command_line);

// T\VorelMini\VorelMini; none (after an ERROR line "cannot get local temp
// dir.") when the temporary folder cannot be had. So for every getter below.
std::optional<base::FilePath> GetUpdaterBaseDirectory(UpdaterScope scope);

// The base folder with the version's dotted text appended; without a
// version, this updater's version.
std::optional<base::FilePath> GetVersionedInstallDirectory(UpdaterScope scope,
                                                           const base::Version& version);
std::optional<base::FilePath> GetVersionedInstallDirectory(UpdaterScope scope);

// The updater program of `version` / of this version.
std::optional<base::FilePath> GetUpdaterExecutablePath(UpdaterScope scope,
                                                       const base::Version& version);
std::optional<base::FilePath> GetCurrentUpdaterExecutablePath(UpdaterScope scope);

// The package cache folder "tvq_cache" in the base folder.
std::optional<base::FilePath> GetTvqCacheDirectory(UpdaterScope scope);

// The updater log "updater.log" in the base folder.
std::optional<base::FilePath> GetLogFilePath();

// T\VorelMini\Update\VorelMiniUpdate.exe; none (after an ERROR line "Can't
// retrieve MorvathUpdate base directory.") without a temporary folder.
std::optional<base::FilePath> GetLegacyUpdaterExePath(UpdaterScope scope);

// A new folder "VorelMini<pid>_<random>" in the temporary folder (for an
// administrator, the secure system temporary folder), owned by the result
// (deleted with its contents when the result goes); null on any failure.
// Folders of that name left there by runs that did not end normally are
// removed first (see RemoveStaleSetupTempDirs).
std::unique_ptr<base::ScopedTempDir> CreateSetupTempDir();

// Removes the folders "VorelMini<pid>_<random>" in `folder` that the current
// user owns and whose process is gone: no process has that id any more, or
// the one that has it started after the folder was made. Returns how many
// were removed.
int RemoveStaleSetupTempDirs(const base::FilePath& folder);

// The updater's version, 2.0.0.7; one process-wide object, never freed.
const base::Version& GetUpdaterVersion();

// "VorelMini 2.0.0.7".
std::string GetUpdaterNameAndVersion();

// "VorelMini Task System 2.0.0.7" for the system scope, "VorelMini Task User
// 2.0.0.7" for any other.
std::u16string GetTaskDisplayName(UpdaterScope scope);

// The display name without tabs, vertical tabs, form feeds, blanks, line
// feeds and carriage returns: "VorelMiniTaskUser2.0.0.7".
std::u16string GetTaskName(UpdaterScope scope);

// Writes the UTF-8 byte-order mark and `installer_data` to a new temporary
// file in `directory` and returns its path. None when the folder does not
// exist, the data is empty, or the file cannot be made or fully written (a
// partly written file is deleted again).
std::optional<base::FilePath> WriteInstallerDataToTempFile(const base::FilePath& directory,
                                                           const std::string& installer_data);

// Deletes, with everything below them, all entries of the folder that holds
// `except` other than `except` itself. False when `except` is none, empty or a
// root (whose "folder" would be the whole drive), or when any deletion failed
// (the others are still made).
bool DeleteDirectoryEntriesExcept(const std::optional<base::FilePath>& except);

}  // namespace updater

#endif  // UPDATER_UTIL_UTIL_H_
