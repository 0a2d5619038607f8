/*
 * Windows versions of the base file utilities, built on winsys calls. Most functions declare a
 * ScopedBlockingCall first and report failure through the Windows last error or an out parameter.
 * DeleteFile and DeletePathRecursively share DoDeleteFile, which sends wildcard names and folder
 * contents through DeleteMatchingEntries. CopyFile, CopyDirectory and CopyAndDeleteDirectory share
 * DoCopyDirectory and DoCopyFile, and MoveUnsafe falls back to CopyAndDeleteDirectory for folders.
 * Whole-file reads go through OpenFile and ReadStreamToSpanWithMaxSize, which grows a caller-owned
 * buffer through a callback up to a size limit.
 */
#include "base/files/file_util.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/features.h"
#include "base/files/file_enumerator.h"
#include "base/files/file_util_temp.h"
#include "base/files/path_service.h"
#include "base/threading/scoped_blocking_call.h"
#include "base/win/security_util.h"
#include "base/win/sid.h"
#include "winsys/files/files.h"
#include "winsys/paths/paths.h"
#include "winsys/security/token.h"

namespace base {

namespace {

using winsys::DWORD;

// A missing file and a missing parent folder both count as absent, so delete paths treat either as
// success.
bool IsNotFound(DWORD error) {
  return error == winsys::ERROR_FILE_NOT_FOUND || error == winsys::ERROR_PATH_NOT_FOUND;
}

// The invalid-attributes check comes first, so an unreadable path is never reported as a link.
bool IsLink(DWORD attributes) {
  return attributes != winsys::INVALID_FILE_ATTRIBUTES &&
         (attributes & winsys::FILE_ATTRIBUTE_REPARSE_POINT);
}

bool ClearReadOnly(const FilePath& path, DWORD attributes) {
  // All other attributes are written back unchanged, and only the read-only bit is dropped, since
  // Windows will not delete a read-only file.
  return winsys::SetFileAttributesW(path.value(), attributes & ~winsys::FILE_ATTRIBUTE_READONLY);
}

// Deletes the entries of `folder` that match `pattern`; folders only when
// `recursive`. Returns the first Windows error met (0 when none) after
// trying every entry. "Not found" counts as success.
DWORD DeleteMatchingEntries(const FilePath& folder, std::u16string_view pattern, bool recursive) {
  // Only the first error is kept: later failures do not overwrite it, and every entry is still
  // tried.
  DWORD result = 0;
  // Enumeration is not recursive; recursion is done by hand below, so the same pattern filters
  // each subfolder's entries. A subfolder is removed only once every entry in it has matched and
  // been deleted.
  FileEnumerator entries(folder, false,
                         FileEnumerator::TYPE_FILES | FileEnumerator::TYPE_DIRECTORIES, pattern);
  for (FilePath current = entries.Next(); !current.empty(); current = entries.Next()) {
    const DWORD attributes = entries.GetInfo().find_data().dwFileAttributes;
    const bool is_folder = attributes & winsys::FILE_ATTRIBUTE_DIRECTORY;
    // Read-only is cleared on files always, but on folders only when recursive, since folders are
    // removed only then.
    if ((attributes & winsys::FILE_ATTRIBUTE_READONLY) && (recursive || !is_folder))
      ClearReadOnly(current, attributes);
    DWORD error = 0;
    if (!is_folder) {
      if (!winsys::DeleteFileW(current.value()))
        error = winsys::GetLastError();
    } else if (recursive) {
      // A link to a folder goes by itself; what it points to is not ours.
      if (!(attributes & winsys::FILE_ATTRIBUTE_REPARSE_POINT))
        error = DeleteMatchingEntries(current, pattern, recursive);
      // A folder is removed only after its contents went without error, because RemoveDirectoryW
      // fails on a non-empty folder.
      if (!error && !winsys::RemoveDirectoryW(current.value()))
        error = winsys::GetLastError();
    }
    // An entry that vanished before it was deleted counts as done.
    if (IsNotFound(error))
      error = 0;
    if (error && !result)
      result = error;
  }
  return result;
}

bool DoDeleteFile(const FilePath& path, bool recursive) {
  ScopedBlockingCall scoped_blocking_call(FROM_HERE, BlockingType::kMayBlock);
  // An empty path is treated as already deleted.
  if (path.empty())
    return true;
  if (path.value().size() >= kMaxPathLength) {
    winsys::SetLastError(winsys::ERROR_BAD_PATHNAME);
    return false;
  }
  const std::u16string base_name = path.BaseName().value();
  // A wildcard in the last component deletes matching entries of the parent. For example,
  // "C:\\tmp\\*.log" runs DeleteMatchingEntries on "C:\\tmp" with pattern "*.log".
  if (base_name.find_first_of(u"*?") != std::u16string::npos) {
    const DWORD error = DeleteMatchingEntries(path.DirName(), base_name, recursive);
    if (!error)
      return true;
    winsys::SetLastError(error);
    return false;
  }
  const DWORD attributes = winsys::GetFileAttributesW(path.value());
  if (attributes == winsys::INVALID_FILE_ATTRIBUTES)
    return IsNotFound(winsys::GetLastError());
  bool ok = true;
  if ((attributes & winsys::FILE_ATTRIBUTE_READONLY) && !ClearReadOnly(path, attributes))
    ok = false;
  if (ok) {
    if (!(attributes & winsys::FILE_ATTRIBUTE_DIRECTORY)) {
      ok = winsys::DeleteFileW(path.value());
    } else {
      // A link to a folder is removed without touching what it points to.
      if (recursive && !IsLink(attributes)) {
        const DWORD error = DeleteMatchingEntries(path, u"*", true);
        if (error) {
          winsys::SetLastError(error);
          return false;
        }
      }
      // When not recursive this succeeds only for an empty folder.
      ok = winsys::RemoveDirectoryW(path.value());
    }
  }
  if (ok)
    return true;
  // Not found after a failed delete means someone else removed the path, which still counts as
  // success.
  return IsNotFound(winsys::GetLastError());
}

bool DoCopyFile(const FilePath& from_path, const FilePath& to_path, bool fail_if_exists) {
  ScopedBlockingCall scoped_blocking_call(FROM_HERE, BlockingType::kMayBlock);
  // Paths with a ".." component are refused outright.
  if (from_path.ReferencesParent() || to_path.ReferencesParent())
    return false;
  if (from_path.value().size() >= kMaxPathLength || to_path.value().size() >= kMaxPathLength)
    return false;
  if (!winsys::CopyFileW(from_path.value(), to_path.value(), fail_if_exists))
    return false;
  // A copy is never read-only, so that it can be replaced and deleted later.
  const DWORD attributes = winsys::GetFileAttributesW(to_path.value());
  if (attributes == winsys::INVALID_FILE_ATTRIBUTES)
    return false;
  if (attributes & winsys::FILE_ATTRIBUTE_READONLY)
    ClearReadOnly(to_path, attributes);
  return true;
}

bool DoCopyDirectory(const FilePath& from_path,
                     const FilePath& to_path,
                     bool recursive,
                     bool fail_if_exists) {
  ScopedBlockingCall scoped_blocking_call(FROM_HERE, BlockingType::kMayBlock);
  if (from_path.value().size() >= kMaxPathLength || to_path.value().size() >= kMaxPathLength)
    return false;
  // If to_path does not exist yet, its parent is resolved instead. For example, copying "C:\\a" to
  // a new "C:\\a\\b" resolves to "C:\\a", equal to the source, and is refused.
  const FilePath real_to = MakeAbsoluteFilePath(PathExists(to_path) ? to_path : to_path.DirName());
  if (real_to.empty())
    return false;
  const FilePath real_from = MakeAbsoluteFilePath(from_path);
  if (real_from.empty())
    return false;
  // Copying a folder onto itself or into one of its own subfolders would feed the copy back into
  // the traversal, so both are refused.
  if (real_from == real_to || real_from.IsParent(real_to))
    return false;

  int traverse_type = FileEnumerator::TYPE_FILES;
  // Without recursion only the top-level files are copied into the created target folder.
  if (recursive)
    traverse_type |= FileEnumerator::TYPE_DIRECTORIES;
  FileEnumerator traversal(from_path, recursive, traverse_type);
  if (!PathExists(from_path))
    return false;

  FilePath from_path_base = from_path;
  // When recursing into an existing folder, the base moves up one level, so the source folder
  // itself is recreated inside it. For example, "C:\\src" into an existing "D:\\dst" maps
  // "C:\\src" to "D:\\dst\\src". Otherwise the contents land directly in to_path.
  if (recursive && DirectoryExists(to_path))
    from_path_base = from_path.DirName();

  // The loop starts with from_path itself, then walks the enumerated entries. is_folder is
  // refreshed from each entry's info.
  FilePath current = from_path;
  bool is_folder = DirectoryExists(from_path);
  while (!current.empty()) {
    FilePath target = to_path;
    // The base itself maps to to_path unchanged, because AppendRelativePath returns false for
    // equal paths.
    if (current != from_path_base && !from_path_base.AppendRelativePath(current, &target))
      return false;
    if (is_folder) {
      // Existing target folders are reused. fail_if_exists applies only to files.
      if (!DirectoryExists(target) && !winsys::CreateDirectoryW(target.value(), nullptr))
        return false;
    } else if (!DoCopyFile(current, target, fail_if_exists)) {
      return false;
    }
    current = traversal.Next();
    if (!current.empty())
      is_folder = traversal.GetInfo().IsDirectory();
  }
  return true;
}

}  // namespace

bool PathExists(const FilePath& path) {
  ScopedBlockingCall scoped_blocking_call(FROM_HERE, BlockingType::kMayBlock);
  return winsys::GetFileAttributesW(path.value()) != winsys::INVALID_FILE_ATTRIBUTES;
}

bool DirectoryExists(const FilePath& path) {
  ScopedBlockingCall scoped_blocking_call(FROM_HERE, BlockingType::kMayBlock);
  const DWORD attributes = winsys::GetFileAttributesW(path.value());
  return attributes != winsys::INVALID_FILE_ATTRIBUTES &&
         (attributes & winsys::FILE_ATTRIBUTE_DIRECTORY);
}

bool PathHasAccess(const FilePath& path, uint32_t dir_access, uint32_t file_access) {
  ScopedBlockingCall scoped_blocking_call(FROM_HERE, BlockingType::kMayBlock);
  const DWORD attributes = winsys::GetFileAttributesW(path.value());
  if (attributes == winsys::INVALID_FILE_ATTRIBUTES)
    return false;
  const bool is_folder = attributes & winsys::FILE_ATTRIBUTE_DIRECTORY;
  // Folders need FILE_FLAG_BACKUP_SEMANTICS to be opened at all. Full sharing keeps other open
  // handles from making the check fail. The handle closes when ScopedHandle goes out of scope.
  win::ScopedHandle handle(winsys::CreateFileW(
      path.value(), is_folder ? dir_access : file_access,
      winsys::FILE_SHARE_READ | winsys::FILE_SHARE_WRITE | winsys::FILE_SHARE_DELETE, nullptr,
      winsys::OPEN_EXISTING,
      is_folder ? winsys::FILE_FLAG_BACKUP_SEMANTICS : winsys::FILE_ATTRIBUTE_NORMAL, nullptr));
  return handle.is_valid();
}

bool GetFileInfo(const FilePath& path, File::Info* info) {
  ScopedBlockingCall scoped_blocking_call(FROM_HERE, BlockingType::kMayBlock);
  winsys::WIN32_FILE_ATTRIBUTE_DATA data;
  if (!winsys::GetFileAttributesExW(path.value(), winsys::GetFileExInfoStandard, &data))
    return false;
  // FILETIME splits a 64-bit tick count into two 32-bit halves, which are joined with the high
  // half shifted up. The size is rebuilt the same way, so high 1 and low 0 give 4294967296.
  auto to_time = [](const winsys::FILETIME& ft) {
    return Time::FromFileTime((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  };
  info->size =
      static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  info->is_directory = data.dwFileAttributes & winsys::FILE_ATTRIBUTE_DIRECTORY;
  info->last_modified = to_time(data.ftLastWriteTime);
  info->last_accessed = to_time(data.ftLastAccessTime);
  info->creation_time = to_time(data.ftCreationTime);
  return true;
}

bool GetFileSize(const FilePath& path, int64_t* file_size) {
  File::Info info;
  if (!GetFileInfo(path, &info))
    return false;
  *file_size = info.size;
  return true;
}

bool ContentsEqual(const FilePath& filename1, const FilePath& filename2) {
  FILE* file1 = OpenFile(filename1, "rb");
  // The second file is opened only if the first one was. CloseFile accepts null, so the early
  // return needs no extra checks.
  FILE* file2 = file1 ? OpenFile(filename2, "rb") : nullptr;
  if (!file1 || !file2) {
    CloseFile(file1);
    return false;
  }
  constexpr size_t kBufferSize = 2056;
  char buffer1[kBufferSize], buffer2[kBufferSize];
  bool equal = false;
  while (true) {
    const size_t count1 = fread(buffer1, 1, kBufferSize, file1);
    const size_t count2 = fread(buffer2, 1, kBufferSize, file2);
    const bool end1 = feof(file1) || ferror(file1);
    const bool end2 = feof(file2) || ferror(file2);
    // Files differ as soon as one ends before the other or a chunk's length or bytes differ.
    if (end1 != end2 || count1 != count2 || std::memcmp(buffer1, buffer2, count1) != 0)
      break;
    if (end1) {
      // The files are equal only if both reach the end together with no read error on either.
      equal = !ferror(file1) && !ferror(file2);
      break;
    }
  }
  CloseFile(file1);
  CloseFile(file2);
  return equal;
}

bool IsDirectoryEmpty(const FilePath& dir_path) {
  FileEnumerator files(dir_path, false,
                       FileEnumerator::TYPE_FILES | FileEnumerator::TYPE_DIRECTORIES);
  // An empty path from Next means the enumeration found no entry.
  return files.Next().empty();
}

FilePath MakeAbsoluteFilePath(const FilePath& input) {
  ScopedBlockingCall scoped_blocking_call(FROM_HERE, BlockingType::kMayBlock);
  if (input.empty())
    return FilePath();
  char16_t buffer[kMaxPathLength];
  const std::u16string text = input.value();
  const DWORD length = winsys::GetFullPathNameW(text.c_str(), kMaxPathLength, buffer, nullptr);
  // A result of kMaxPathLength or more is the size that would be needed, so a path too long for
  // the buffer gives an empty FilePath.
  if (length == 0 || length >= kMaxPathLength)
    return FilePath();
  return FilePath(std::u16string_view(buffer, length));
}

FilePath MakeLongFilePath(const FilePath& input) {
  ScopedBlockingCall scoped_blocking_call(FROM_HERE, BlockingType::kMayBlock);
  // The first call, with no buffer, returns the size needed including the terminator. It returns 0
  // on failure, for example when the path does not exist.
  const DWORD needed = winsys::GetLongPathNameW(input.value(), nullptr, 0);
  if (needed == 0)
    return FilePath();
  std::u16string buffer(needed, u'\0');
  const DWORD length = winsys::GetLongPathNameW(input.value(), buffer.data(), needed);
  // The second call returns the length without the terminator. A length not below needed means the
  // path changed between the two calls.
  if (length == 0 || length >= needed)
    return FilePath();
  buffer.resize(length);
  return FilePath(buffer);
}

bool GetCurrentDirectory(FilePath* path) {
  ScopedBlockingCall scoped_blocking_call(FROM_HERE, BlockingType::kMayBlock);
  // The buffer has one more slot than GetCurrentDirectoryW is told about, so a path of exactly
  // kMaxPathLength characters still ends in a terminator.
  char16_t buffer[kMaxPathLength + 1] = {};
  const DWORD length = winsys::GetCurrentDirectoryW(kMaxPathLength, buffer);
  if (length == 0 || length > kMaxPathLength)
    return false;
  *path = FilePath(std::u16string_view(buffer, length)).StripTrailingSeparators();
  return true;
}

bool SetCurrentDirectory(const FilePath& path) {
  ScopedBlockingCall scoped_blocking_call(FROM_HERE, BlockingType::kMayBlock);
  return winsys::SetCurrentDirectoryW(path.value().c_str());
}

bool DeleteFile(const FilePath& path) {
  return DoDeleteFile(path, false);
}

bool DeletePathRecursively(const FilePath& path) {
  return DoDeleteFile(path, true);
}

bool ReplaceFile(const FilePath& from_path, const FilePath& to_path, File::Error* error) {
  ScopedBlockingCall scoped_blocking_call(FROM_HERE, BlockingType::kMayBlock);
  // ReplaceFileW takes the file being replaced first, so to_path comes before from_path.
  if (winsys::ReplaceFileW(to_path.value(), from_path.value(), std::u16string_view(),
                           winsys::REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
    return true;
  }
  File::Error replace_error = File::GetLastFileError();
  // A missing target is created by a plain move, on storage before this
  // returns as a replace is.
  if (winsys::MoveFileExW(from_path.value(), to_path.value(),
                          winsys::MOVEFILE_COPY_ALLOWED | winsys::MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  // If both calls fail, the replace error is reported. When that error was only "not found", the
  // move's own error is reported instead.
  if (error) {
    if (replace_error == File::FILE_ERROR_NOT_FOUND)
      replace_error = File::GetLastFileError();
    *error = replace_error;
  }
  return false;
}

bool Move(const FilePath& from_path, const FilePath& to_path) {
  // Paths with a ".." component are refused before any move is tried.
  if (from_path.ReferencesParent() || to_path.ReferencesParent())
    return false;
  return MoveUnsafe(from_path, to_path);
}

bool MoveUnsafe(const FilePath& from_path, const FilePath& to_path) {
  ScopedBlockingCall scoped_blocking_call(FROM_HERE, BlockingType::kMayBlock);
  if (from_path.value().size() >= kMaxPathLength || to_path.value().size() >= kMaxPathLength)
    return false;
  // An existing target is overwritten. COPY_ALLOWED lets a file move to another volume by copying.
  if (winsys::MoveFileExW(from_path.value(), to_path.value(),
                          winsys::MOVEFILE_COPY_ALLOWED | winsys::MOVEFILE_REPLACE_EXISTING)) {
    return true;
  }
  const DWORD last_error = winsys::GetLastError();
  // Folders cannot be renamed across devices: copy them instead.
  if (DirectoryExists(from_path) && CopyAndDeleteDirectory(from_path, to_path))
    return true;
  // The original move error is restored, so callers see why the move failed, not why the fallback
  // did.
  winsys::SetLastError(last_error);
  return false;
}

bool CopyFile(const FilePath& from_path, const FilePath& to_path) {
  return DoCopyFile(from_path, to_path, false);
}

bool CopyDirectory(const FilePath& from_path, const FilePath& to_path, bool recursive) {
  return DoCopyDirectory(from_path, to_path, recursive, false);
}

bool CopyAndDeleteDirectory(const FilePath& from_path, const FilePath& to_path) {
  ScopedBlockingCall scoped_blocking_call(FROM_HERE, BlockingType::kMayBlock);
  // The source is deleted only after the copy succeeded.
  return DoCopyDirectory(from_path, to_path, true, false) && DeletePathRecursively(from_path);
}

bool CreateDirectoryAndGetError(const FilePath& full_path, File::Error* error) {
  ScopedBlockingCall scoped_blocking_call(FROM_HERE, BlockingType::kMayBlock);
  // An existing folder is success. An existing file fails with FILE_ERROR_NOT_A_DIRECTORY.
  const DWORD attributes = winsys::GetFileAttributesW(full_path.value());
  if (attributes != winsys::INVALID_FILE_ATTRIBUTES) {
    if (attributes & winsys::FILE_ATTRIBUTE_DIRECTORY)
      return true;
    if (error)
      *error = File::FILE_ERROR_NOT_A_DIRECTORY;
    winsys::SetLastError(winsys::ERROR_FILE_EXISTS);
    return false;
  }
  const FilePath parent = full_path.DirName();
  // DirName returns a root unchanged, so this stops the recursion there. A missing root gives
  // FILE_ERROR_NOT_FOUND.
  if (parent == full_path) {
    if (error)
      *error = File::FILE_ERROR_NOT_FOUND;
    winsys::SetLastError(winsys::ERROR_FILE_NOT_FOUND);
    return false;
  }
  // Parents are made first, from the top down. For "C:\\a\\b", "C:\\a" is made before "C:\\a\\b".
  if (!CreateDirectoryAndGetError(parent, error))
    return false;
  if (winsys::CreateDirectoryW(full_path.value(), nullptr))
    return true;
  const DWORD create_error = winsys::GetLastError();
  // Another creator may have won the race.
  if (create_error == winsys::ERROR_ALREADY_EXISTS && DirectoryExists(full_path))
    return true;
  if (error)
    *error = OsErrorToFileError(create_error);
  winsys::SetLastError(create_error);
  return false;
}

bool CreateDirectory(const FilePath& full_path) {
  return CreateDirectoryAndGetError(full_path, nullptr);
}

FILE* OpenFile(const FilePath& filename, const char* mode) {
  ScopedBlockingCall scoped_blocking_call(FROM_HERE, BlockingType::kMayBlock);
  // "N": the stream is not inherited by child processes.
  std::u16string wide_mode(mode, mode + std::strlen(mode));
  const size_t comma = wide_mode.find(u',');
  // "N" goes before any ",ccs=" suffix, so "rb" becomes "rbN" and "r,ccs=UTF-8" becomes
  // "rN,ccs=UTF-8". _SH_DENYNO lets other opens share the file.
  wide_mode.insert(comma == std::u16string::npos ? wide_mode.size() : comma, u"N");
  return winsys::_wfsopen(filename.value(), wide_mode, winsys::_SH_DENYNO);
}

bool CloseFile(FILE* file) {
  if (!file)
    return true;
  return fclose(file) == 0;
}

bool ReadStreamToSpanWithMaxSize(FILE* stream,
                                 size_t max_size,
                                 const std::function<std::span<uint8_t>(size_t)>& resize) {
  if (!stream)
    return false;
  ScopedBlockingCall scoped_blocking_call(FROM_HERE, BlockingType::kMayBlock);
  // Reading always starts from the beginning, wherever the stream was left.
  fseek(stream, 0, SEEK_SET);

  size_t chunk_size = 65535;
  {
    struct stat info;
    // The first chunk is the file size when fstat reports one. Otherwise 65535 is used.
    if (fstat(fileno(stream), &info) == 0 && info.st_size > 0)
      chunk_size = static_cast<size_t>(info.st_size);
  }
  // One byte more than needed, so that the end of the file is seen.
  size_t request = std::min(chunk_size, max_size);
  // The extra byte is skipped when it would overflow, which happens when max_size is the largest
  // size_t.
  request = request == std::numeric_limits<size_t>::max() ? request : request + 1;
  size_t bytes_read_so_far = 0;
  // resize may move the buffer, so the span is fetched again after every call.
  std::span<uint8_t> bytes = resize(request);
  while (true) {
    const size_t count =
        fread(bytes.data() + bytes_read_so_far, 1, bytes.size() - bytes_read_so_far, stream);
    // Reading more than the remaining allowance trims the result to max_size and fails. With a
    // 10-byte file and max_size 5, the request is 6, fread returns 6, and 6 > 5.
    if (count > max_size - bytes_read_so_far) {
      resize(max_size);
      return false;
    }
    bytes_read_so_far += count;
    chunk_size = 65536;
    if (count == 0 || feof(stream))
      break;
    // Each further pass grows the buffer by 65536 bytes beyond what has been read.
    bytes = resize(bytes_read_so_far + chunk_size);
  }
  // The buffer is trimmed to the bytes actually read. With a 10-byte file and a large max_size, 11
  // bytes are requested, 10 arrive with EOF set, and the result is 10.
  resize(bytes_read_so_far);
  return !ferror(stream);
}

bool ReadFileToStringWithMaxSize(const FilePath& path, std::string* contents, size_t max_size) {
  // contents is cleared up front, so an early failure leaves it empty. contents may be null when
  // only the status is wanted.
  if (contents)
    contents->clear();
  if (path.ReferencesParent())
    return false;
  FILE* file = OpenFile(path, "rb");
  if (!file)
    return false;
  std::string local;
  const bool read_status = ReadStreamToSpanWithMaxSize(file, max_size, [&local](size_t size) {
    local.resize(size);
    return std::span<uint8_t>(reinterpret_cast<uint8_t*>(local.data()), local.size());
  });
  if (contents)
    *contents = std::move(local);
  CloseFile(file);
  return read_status;
}

bool ReadFileToString(const FilePath& path, std::string* contents) {
  return ReadFileToStringWithMaxSize(path, contents, std::numeric_limits<size_t>::max());
}

std::optional<uint64_t> ReadFile(const FilePath& filename, std::span<char> buffer) {
  ScopedBlockingCall scoped_blocking_call(FROM_HERE, BlockingType::kMayBlock);
  win::ScopedHandle file(winsys::CreateFileW(
      filename.value(), winsys::GENERIC_READ, winsys::FILE_SHARE_READ | winsys::FILE_SHARE_WRITE,
      nullptr, winsys::OPEN_EXISTING, winsys::FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.is_valid())
    return std::nullopt;
  // One ReadFile call reads at most INT32_MAX bytes and may return fewer than the buffer holds.
  const DWORD size =
      static_cast<DWORD>(std::min<size_t>(buffer.size(), std::numeric_limits<int32_t>::max()));
  DWORD bytes_read = 0;
  if (!winsys::ReadFile(file.get(), buffer.data(), size, &bytes_read, nullptr))
    return std::nullopt;
  return bytes_read;
}

int ReadFile(const FilePath& filename, char* data, int max_size) {
  if (max_size < 0)
    return -1;
  std::optional<uint64_t> result =
      ReadFile(filename, std::span<char>(data, static_cast<size_t>(max_size)));
  // The count fits in int because ReadFile caps each read at INT32_MAX bytes.
  return result ? static_cast<int>(*result) : -1;
}

int WriteFile(const FilePath& filename, const char* data, int size) {
  ScopedBlockingCall scoped_blocking_call(FROM_HERE, BlockingType::kMayBlock);
  // CREATE_ALWAYS creates the file or truncates it. A share mode of 0 keeps other opens out while
  // it is written.
  win::ScopedHandle file(winsys::CreateFileW(filename.value(), winsys::GENERIC_WRITE, 0, nullptr,
                                             winsys::CREATE_ALWAYS, winsys::FILE_ATTRIBUTE_NORMAL,
                                             nullptr));
  if (!file.is_valid() || size < 0)
    return -1;
  DWORD written = 0;
  if (!winsys::WriteFile(file.get(), data, static_cast<DWORD>(size), &written, nullptr))
    return -1;
  // A partial write counts as failure.
  return static_cast<int>(written) == size ? size : -1;
}

bool WriteFile(const FilePath& filename, std::span<const uint8_t> data) {
  // The int-sized overload cannot express a larger size, so anything above INT32_MAX stops the
  // process.
  CHECK(data.size() <= static_cast<size_t>(std::numeric_limits<int32_t>::max()));
  const int size = static_cast<int>(data.size());
  return WriteFile(filename, reinterpret_cast<const char*>(data.data()), size) == size;
}

bool WriteFile(const FilePath& filename, std::string_view data) {
  return WriteFile(filename, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()),
                                                      data.size()));
}

bool DenyExecuteAccess(const FilePath& path) {
  // With the feature off this does nothing and reports success.
  if (!FeatureList::IsEnabled(features::kEnforceNoExecutableFileHandles))
    return true;
  std::vector<FilePath> allowed_bases;
  FilePath temp;
  if (PathService::Get(DIR_TEMP, &temp))
    allowed_bases.push_back(temp);
  FilePath secure_temp;
  if (winsys::IsUserAnAdmin() && GetSecureSystemTemp(&secure_temp))
    allowed_bases.push_back(secure_temp);
  // Both sides are taken to their long form, so short names compare equal. A path that does not
  // exist has no long form, and the call then fails.
  const FilePath long_path = MakeLongFilePath(path);
  auto is_below = [&](const FilePath& base) {
    const FilePath long_base = MakeLongFilePath(base);
    return !long_base.empty() && long_base.IsParent(long_path);
  };
  // Only paths under the temp folder, or the secure system temp folder for an admin user, may be
  // changed.
  if (long_path.empty() || std::none_of(allowed_bases.begin(), allowed_bases.end(), is_below))
    return false;
  std::optional<std::vector<win::Sid>> sids = win::Sid::FromSddlStringVector({u"WD"});
  if (!sids)
    return false;
  // "WD" is the SDDL alias for the Everyone group. Execute is denied on this path alone, not
  // inherited and not applied to children.
  return win::DenyAccessToPath(path, *sids, winsys::FILE_EXECUTE, /*inheritance=*/0,
                               /*recursive=*/false);
}

}  // namespace base
