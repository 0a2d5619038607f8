// Free functions over FilePath for everyday file-system work: existence and
// access tests, file information, deletion (also of folder trees and
// wildcard sets), replacing, moving and copying, creating folder chains,
// absolute and long path forms, the current folder, and reading or writing
// a whole file in one call.
//
// Every function blocks on the calling thread inside a may-block scope and
// reports failure through its result, leaving the cause in the thread's
// Windows last error. Deletion treats "not found" as success. Deletion,
// copying and moving refuse paths of 260 or more characters; File opening,
// copying, Move and whole-file reading refuse paths with a ".." component.
// Temporary files and folders are in base/files/file_util_temp.h.

#ifndef BASE_FILES_FILE_UTIL_H_
#define BASE_FILES_FILE_UTIL_H_

#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>

#include "base/files/file.h"
#include "base/files/file_path.h"

namespace base {

// Paths of this many characters or more are refused where noted.
inline constexpr size_t kMaxPathLength = 260;

// Whether the attributes of `path` can be read.
bool PathExists(const FilePath& path);

// Whether `path` exists and is a folder.
bool DirectoryExists(const FilePath& path);

// Whether `path` exists and can be opened with `dir_access` (a folder) or
// `file_access` (a file), sharing everything.
bool PathHasAccess(const FilePath& path, uint32_t dir_access, uint32_t file_access);

// Fills `info` from the attributes of `path`; false, `info` untouched, when
// they cannot be read.
bool GetFileInfo(const FilePath& path, File::Info* info);

// The size of the file at `path`.
bool GetFileSize(const FilePath& path, int64_t* file_size);

// Whether both files can be opened and hold the same bytes.
bool ContentsEqual(const FilePath& filename1, const FilePath& filename2);

// Whether the folder holds no entry; a missing folder counts as empty.
bool IsDirectoryEmpty(const FilePath& dir_path);

// The full path of `input` (relative paths are resolved against the current
// folder, "." and ".." are applied); the empty path when the result would
// have 260 or more characters or the current folder is unknown.
FilePath MakeAbsoluteFilePath(const FilePath& input);

// The long form of an existing path; the empty path when it does not exist.
FilePath MakeLongFilePath(const FilePath& input);

// The current folder without trailing separators.
bool GetCurrentDirectory(FilePath* path);
bool SetCurrentDirectory(const FilePath& path);

// Deletes a file or an empty folder. The empty path, a missing file and a
// path in a missing folder succeed. A read-only entry has its read-only bit
// cleared first. A last component with "*" or "?" deletes the matching
// files of its folder (matching folders are kept).
bool DeleteFile(const FilePath& path);

// As DeleteFile, but a folder goes with everything inside it, and a pattern
// also descends into matching folders (deleting what matches the pattern
// there and then the folder, which fails while other entries remain).
bool DeletePathRecursively(const FilePath& path);

// Puts `from_path` in the place of `to_path` in one step; a missing
// `to_path` is created by a plain move. On failure `error` (when given)
// receives the cause.
bool ReplaceFile(const FilePath& from_path, const FilePath& to_path, File::Error* error);

// Moves a file or folder, replacing an existing file; folders move across
// devices by copying. Refuses paths with a ".." component.
bool Move(const FilePath& from_path, const FilePath& to_path);
// As Move, without the ".." test.
bool MoveUnsafe(const FilePath& from_path, const FilePath& to_path);

// Copies a file over any existing target; the copy is never read-only.
bool CopyFile(const FilePath& from_path, const FilePath& to_path);

// Copies a folder (with `recursive`, its whole tree). When `to_path` is an
// existing folder and `recursive` is set, the source folder itself is
// recreated inside it; otherwise `to_path` receives the contents. A copy
// into the source itself is refused.
bool CopyDirectory(const FilePath& from_path, const FilePath& to_path, bool recursive);

// CopyDirectory (recursive), then DeletePathRecursively of the source.
bool CopyAndDeleteDirectory(const FilePath& from_path, const FilePath& to_path);

// Creates `full_path` and every missing folder above it. An existing folder
// succeeds; an existing file on the way gives FILE_ERROR_NOT_A_DIRECTORY.
bool CreateDirectoryAndGetError(const FilePath& full_path, File::Error* error);
bool CreateDirectory(const FilePath& full_path);

// Opens a C stream as fopen does with `mode` ("rb", "w", "r,ccs=UTF-8"),
// sharing reading and writing with other opens; the stream is not inherited
// by child processes. Null on failure.
FILE* OpenFile(const FilePath& filename, const char* mode);
// Closes a stream from OpenFile; true on success (null is a success).
bool CloseFile(FILE* file);

// Reads `stream` from its start into storage obtained from `resize`, which
// sets the output's size and returns its bytes. False when the stream holds
// more than `max_size` bytes (the first `max_size` bytes are then kept) or
// reports an error.
bool ReadStreamToSpanWithMaxSize(FILE* stream,
                                 size_t max_size,
                                 const std::function<std::span<uint8_t>(size_t)>& resize);

// Reads the whole file into `contents` (cleared first; may be null to only
// test). False for a path with a ".." component, a file that cannot be
// opened, a read error, or a file longer than `max_size` (whose first
// `max_size` bytes are then kept).
bool ReadFileToStringWithMaxSize(const FilePath& path, std::string* contents, size_t max_size);
bool ReadFileToString(const FilePath& path, std::string* contents);

// Reads at most `buffer.size()` bytes from the start of the file in one
// call; the count, or nothing when the open or the read fails.
std::optional<uint64_t> ReadFile(const FilePath& filename, std::span<char> buffer);
// The same into `data`; the count, or -1 (also for a negative `max_size`).
int ReadFile(const FilePath& filename, char* data, int max_size);

// Creates or truncates the file, then writes `size` bytes; the count, or -1
// when the open fails, `size` is negative or the write falls short.
int WriteFile(const FilePath& filename, const char* data, int size);
// Creates or truncates the file and writes all of `data`. A span above
// 2,147,483,647 bytes stops the process.
bool WriteFile(const FilePath& filename, std::span<const uint8_t> data);
bool WriteFile(const FilePath& filename, std::string_view data);

// Keeps everyone from executing the file at `path` (a deny entry for
// FILE_EXECUTE to Everyone on its DACL, written through a handle; the file
// also loses its execute bits). Only files below the temporary folder, or
// for an administrator below the secure system temporary folder, are
// changed: any other path gives false and is left alone. True at once while
// the feature EnforceNoExecutableFileHandles is off.
bool DenyExecuteAccess(const FilePath& path);

}  // namespace base

#endif  // BASE_FILES_FILE_UTIL_H_
