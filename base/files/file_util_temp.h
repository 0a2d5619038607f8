// Temporary files and folders: the user's temporary folder, the protected
// system temporary folder that administrators use, unique temporary files
// opened exclusively and unique temporary folders. ScopedTempDir
// (base/files/scoped_temp_dir.h) owns such a folder for a scope.
//
// Temporary file names are a random version-4 UUID in lower case plus
// ".tmp"; temporary folder names are a prefix, the process id, "_" and a
// random number from 0 to 2,147,483,647. Every function blocks and reports
// failure through its result, leaving the cause in the thread's Windows last
// error.

#ifndef BASE_FILES_FILE_UTIL_TEMP_H_
#define BASE_FILES_FILE_UTIL_TEMP_H_

#include <optional>
#include <string_view>

#include "base/files/file.h"
#include "base/files/file_path.h"

namespace base {

// The user's temporary folder without trailing separators. False when it
// cannot be read or has 260 or more characters.
bool GetTempDir(FilePath* path);

// The user's profile folder; else the temporary folder; else "C:\".
FilePath GetUserHomeDir();

// The first existing, writable folder of: the Windows folder's
// "SystemTemp", the program-files folder. False when neither qualifies.
bool GetSecureSystemTemp(FilePath* temp);

// `name` with ".tmp" appended.
FilePath MakeTemporaryFileName(std::u16string_view name);

// Creates a new uniquely named file "<uuid>.tmp" in `dir` and returns it
// open for exclusive reading and writing, with the right to mark it
// delete-on-close. Tries 100 names; on failure returns the last invalid File
// (with its open error) and leaves `temp_file` unchanged.
File CreateAndOpenTemporaryFileInDir(const FilePath& dir, FilePath* temp_file);

// As CreateAndOpenTemporaryFileInDir, then closes the file: an empty file
// remains.
bool CreateTemporaryFileInDir(const FilePath& dir, FilePath* temp_file);

// Creates a new uniquely named folder "<prefix><pid>_<random>" in
// `base_dir`, which must exist (it is not created). Tries 50 names; on
// failure `new_dir` is unchanged.
bool CreateTemporaryDirInDir(const FilePath& base_dir,
                             std::u16string_view prefix,
                             FilePath* new_dir);

// Creates a new temporary folder: for an administrator below the secure
// system temporary folder (with the prefix "CorvaneTemp" when `prefix` is
// empty) when that works, else below the user's temporary folder with the
// prefix as given.
bool CreateNewTempDirectory(std::u16string_view prefix, FilePath* new_temp_path);

namespace internal {

// Whether CreateNewTempDirectory treats the user as an administrator: by
// default the process's user is one when it runs as root; a value set here
// (for tests) wins until it is reset with nullopt.
void SetIsUserAnAdminForTesting(std::optional<bool> is_admin);

}  // namespace internal

}  // namespace base

#endif  // BASE_FILES_FILE_UTIL_TEMP_H_
