/*
 * Wraps the winsys file calls for the cache, turning UTF-8 paths into UTF-16 at each call.
 * CacheFile holds one handle plus a position shared by positioned reads and by writes. Until Open
 * succeeds, Read, Write and Flush return kFileNotOpen. CacheFile reports system failures as C run
 * time error numbers in last_error_. The free functions check, make, move and remove files and
 * folders, recursing through the two helpers in the unnamed namespace.
 */
#include "drav/cache/file_utils.h"

#include <errno.h>

#include <algorithm>

#include "drav/common/drav_log.h"
#include "winsys/base/last_error.h"
#include "winsys/base/text_util.h"
#include "winsys/files/files.h"
#include "winsys/files_enum/files_enum.h"

namespace drav::cache {
namespace {

using winsys::DWORD;

// One system read or write moves at most this much, so that any size fits
// the 32-bit counts of the calls.
constexpr size_t kMaxIoChunk = 1u << 30;

std::u16string SystemPath(const std::string& path) {
  return winsys::Utf8ToUtf16(path);
}

// The C run time's error number for a system error, as its open, read and
// write report them.
int CrtErrno(DWORD error) {
  // Any error not listed maps to EINVAL.
  switch (error) {
    case winsys::ERROR_FILE_NOT_FOUND:
    case winsys::ERROR_PATH_NOT_FOUND:
    case winsys::ERROR_INVALID_NAME:
    case winsys::ERROR_BAD_NETPATH:
    case winsys::ERROR_BAD_PATHNAME:
    case winsys::ERROR_FILENAME_EXCED_RANGE:
      return ENOENT;
    case winsys::ERROR_ACCESS_DENIED:
    case winsys::ERROR_SHARING_VIOLATION:
    case winsys::ERROR_LOCK_VIOLATION:
      return EACCES;
    case winsys::ERROR_FILE_EXISTS:
    case winsys::ERROR_ALREADY_EXISTS:
      return EEXIST;
    case winsys::ERROR_DISK_FULL:
      return ENOSPC;
    case winsys::ERROR_INVALID_HANDLE:
      return EBADF;
    case winsys::ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case winsys::ERROR_NOT_ENOUGH_MEMORY:
      return ENOMEM;
    default:
      return EINVAL;
  }
}

// Creates the folder `path`, and its parents when they are missing.
bool CreateFolderAndParents(const std::string& path) {
  // Only a missing parent leads to climbing. For "C:\app\a\b" with only "C:\app" present, the
  // first try fails, the call recurses on "C:\app\a" and creates it, then creates b on the second
  // try.
  if (winsys::CreateDirectoryW(SystemPath(path), nullptr))
    return true;
  const DWORD error = winsys::GetLastError();
  if (error == winsys::ERROR_ALREADY_EXISTS)
    return true;
  if (error != winsys::ERROR_PATH_NOT_FOUND)
    return false;
  const size_t slash = path.rfind('\\');
  if (slash == std::string::npos)
    return false;
  const std::string parent = path.substr(0, slash);
  // The recursive result is not used; PathExists on the parent decides, so a parent made meanwhile
  // by someone else still lets the child be created. A path with no backslash stops the climb with
  // false.
  CreateFolderAndParents(parent);
  if (!PathExists(parent))
    return false;
  return winsys::CreateDirectoryW(SystemPath(path), nullptr) ||
         winsys::GetLastError() == winsys::ERROR_ALREADY_EXISTS;
}

bool RemoveDirectoryTree(const std::string& path) {
  // Tries the removal first and empties the folder only on ERROR_DIR_NOT_EMPTY, then loops back to
  // try again. Any other error, or any child that can't be removed, ends with false, and the
  // children removed so far stay gone.
  while (true) {
    if (winsys::RemoveDirectoryW(SystemPath(path)))
      return true;
    if (winsys::GetLastError() != winsys::ERROR_DIR_NOT_EMPTY)
      return false;

    winsys::WIN32_FIND_DATAW entry;
    winsys::HANDLE search =
        winsys::FindFirstFileExW(SystemPath(path + "\\*"), winsys::FindExInfoStandard, &entry,
                                 winsys::FindExSearchNameMatch, nullptr, 0);
    if (search == winsys::INVALID_HANDLE_VALUE)
      return false;
    do {
      const std::string name = winsys::Utf16ToUtf8(entry.cFileName);
      if (name == "." || name == "..")
        continue;
      const std::string child = path + "\\" + name;
      bool removed;
      if (entry.dwFileAttributes & winsys::FILE_ATTRIBUTE_REPARSE_POINT) {
        // A link goes as a link, as the folder removal of the platform does;
        // what it points to is never entered.
        removed = winsys::DeleteFileW(SystemPath(child));
      } else if (entry.dwFileAttributes & winsys::FILE_ATTRIBUTE_DIRECTORY) {
        removed = RemoveDirectoryTree(child);
      } else {
        removed = winsys::DeleteFileW(SystemPath(child));
      }
      if (!removed) {
        winsys::FindClose(search);
        return false;
      }
    } while (winsys::FindNextFileW(search, &entry));
    winsys::FindClose(search);
    // The folder is empty now: remove it again.
  }
}

}  // namespace

CacheFile::CacheFile(const std::string& path) : path_(path) {}

CacheFile::~CacheFile() {
  Close();
}

int32_t CacheFile::Open(uint32_t mode) {
  // Closing first drops any earlier handle and resets position_ to 0 when one was open.
  Close();
  mode_ = mode;
  // Parent folders are made before kFileModeCreate is checked, so opening a missing file without
  // that flag still leaves its parent folders behind.
  if (!PathExists(path_)) {
    if (!CreateDirectoriesRecursive(path_, true)) {
      DravLog("Open", 1, "file", "file does not exit. CreateDirectoriesRecursive ret=%d, path=%s", 0,
              path_.c_str());
      return kFileNotOpen;
    }
    if (!PathExists(path_) && !(mode & kFileModeCreate)) {
      DravLog("Open", 1, "file", "not exist path=%s", path_.c_str());
      return kFilePathNotExist;
    }
  }

  // Append mode is the position moved to the end before every write.
  const DWORD access = (mode & kFileModeWrite) ? winsys::GENERIC_WRITE : winsys::GENERIC_READ;
  // A mode with kFileModeWrite gets write access only, even when kFileModeRead is set.
  const bool create = mode & kFileModeCreate;
  const bool truncate = mode & kFileModeTruncate;
  // Create with truncate makes or empties the file; create alone opens or makes it; truncate alone
  // needs it to exist and empties it; neither needs it to exist and keeps its content.
  const DWORD disposition = create ? (truncate ? winsys::CREATE_ALWAYS : winsys::OPEN_ALWAYS)
                                   : (truncate ? winsys::TRUNCATE_EXISTING : winsys::OPEN_EXISTING);
  // A reader must not stop the file's deletion: a one-time resource is
  // deleted on another pump as soon as its last read ends, while its reader
  // may still hold it open.
  DWORD share = winsys::FILE_SHARE_READ | winsys::FILE_SHARE_WRITE;
  if (!(mode & kFileModeWrite))
    share |= winsys::FILE_SHARE_DELETE;
  file_ = winsys::CreateFileW(SystemPath(path_), access, share, nullptr, disposition,
                              winsys::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file_ == winsys::INVALID_HANDLE_VALUE) {
    last_error_ = CrtErrno(winsys::GetLastError());
    DravLog("Open", 3, "file", "error file_=%d, error=%d, path=%s", -1, last_error_, path_.c_str());
    // Only ENOENT, which covers the missing-path errors in CrtErrno, gives kFileNotFound.
    return last_error_ == ENOENT ? kFileNotFound : kFileNotOpen;
  }
  return kFileOk;
}

bool CacheFile::IsValid() const {
  return file_ != winsys::INVALID_HANDLE_VALUE;
}

void CacheFile::Close() {
  if (!IsValid())
    return;
  winsys::CloseHandle(file_);
  file_ = winsys::INVALID_HANDLE_VALUE;
  position_ = 0;
}

int64_t CacheFile::Read(void* buffer, size_t size, int64_t offset) {
  // kAtPosition reads at position_ and moves it on by what was read; any other offset reads there
  // and leaves position_ alone. Since Write also uses position_, a write after a positioned read
  // lands just past what was read.
  const bool at_position = offset == kAtPosition;
  if (!IsValid()) {
    DravLog("Read", 1, "file", "invalid file");
    if (at_position)
      position_ = 0;
    return kFileNotOpen;
  }
  const int64_t start = at_position ? position_ : offset;
  if (!winsys::SetFilePointerEx(file_, start, nullptr, winsys::FILE_BEGIN))
    return kFileSeekFailed;

  size_t total = 0;
  // Chunks keep each call within a 32-bit count: a 3 GiB request asks for 1 GiB three times. A
  // short read is taken as the end of the file.
  while (total < size) {
    const DWORD ask = static_cast<DWORD>(std::min(size - total, kMaxIoChunk));
    DWORD got = 0;
    if (!winsys::ReadFile(file_, static_cast<char*>(buffer) + total, ask, &got, nullptr)) {
      last_error_ = CrtErrno(winsys::GetLastError());
      // Bytes read by earlier chunks of this call are not reported.
      if (at_position)
        position_ = 0;
      DravLog("Read", 4, "file", "read error code=%d", last_error_);
      return kFileReadFailed;
    }
    total += got;
    if (got < ask)
      break;
  }
  DravLog("Read", 1, "file", "size=%ld, offset=%ld, len=%zu", static_cast<long>(size),
          static_cast<long>(start), total);
  if (at_position)
    position_ += static_cast<int64_t>(total);
  // Nothing read, including a request of size 0, gives kFileEndOfFile rather than 0.
  return total == 0 ? kFileEndOfFile : static_cast<int64_t>(total);
}

int64_t CacheFile::Write(const void* buffer, size_t size) {
  if (!IsValid()) {
    DravLog("Write", 4, "file", "file_=%d, eror=%d", -1, last_error_);
    return kFileNotOpen;
  }
  // In append mode the seek goes to the end, yet position_ below still grows by the bytes written.
  if (mode_ & kFileModeAppend)
    winsys::SetFilePointerEx(file_, 0, nullptr, winsys::FILE_END);
  else
    winsys::SetFilePointerEx(file_, position_, nullptr, winsys::FILE_BEGIN);

  size_t total = 0;
  // A short write does not end the loop; it carries on from the bytes put so far. On failure,
  // earlier chunks stay in the file and position_ is unchanged.
  while (total < size) {
    const DWORD ask = static_cast<DWORD>(std::min(size - total, kMaxIoChunk));
    DWORD put = 0;
    if (!winsys::WriteFile(file_, static_cast<const char*>(buffer) + total, ask, &put, nullptr)) {
      last_error_ = CrtErrno(winsys::GetLastError());
      DravLog("Write", 4, "file", "write error file_=%d, eror=%d",
              winsys::FileDescriptorForHandle(file_), last_error_);
      return kFileWriteFailed;
    }
    total += put;
  }
  position_ += static_cast<int64_t>(total);
  return static_cast<int64_t>(total);
}

int32_t CacheFile::Flush() {
  if (!IsValid())
    return kFileNotOpen;
  if (!winsys::FlushFileBuffers(file_)) {
    last_error_ = CrtErrno(winsys::GetLastError());
    DravLog("Flush", 4, "file", "flush error, eror=%d", last_error_);
    return kFileWriteFailed;
  }
  return kFileOk;
}

bool PathExists(const std::string& path) {
  return winsys::GetFileAttributesW(SystemPath(path)) != winsys::INVALID_FILE_ATTRIBUTES;
}

bool CreateDirectoriesRecursive(const std::string& path, bool parent_only) {
  if (path.size() > kMaxCreatePathLength)
    return false;
  std::string folder = path;
  // With parent_only the part after the last backslash is dropped: "C:\app\cache\x.dat" makes
  // "C:\app\cache". A path with no backslash has no parent to make and succeeds.
  if (parent_only) {
    const size_t slash = folder.rfind('\\');
    if (slash == std::string::npos)
      return true;
    folder.resize(slash);
  }
  return CreateFolderAndParents(folder);
}

int64_t SaveFile(const std::string& path, const void* data, size_t size) {
  if (PathExists(path)) {
    // Writing over a file that stayed would leave its old tail behind.
    if (!RemoveFile(path))
      return kFileWriteFailed;
  } else {
    DravLog("SaveFile", 1, "file", "SaveFile create path=%s", path.c_str());
    // The result is not used: Open makes the parent folders again if they are still missing.
    CreateDirectoriesRecursive(path, true);
  }
  CacheFile file(path);
  // Open's result is not kept; a failed open shows as kFileNotOpen from Write, which SaveFile
  // returns. With any old file removed above, the write starts from an empty file.
  file.Open(kFileModeRead | kFileModeCreate | kFileModeWrite);
  const int64_t written = file.Write(data, size);
  file.Close();
  return written;
}

int64_t ReadFileContents(const std::string& path, void* buffer, size_t size) {
  CacheFile file(path);
  // A missing file makes Open create its parent folders and fail, and Read then returns
  // kFileNotOpen.
  file.Open(kFileModeRead | kFileModeBinary);
  const int64_t result = file.Read(buffer, size, kAtPosition);
  file.Close();
  return result;
}

bool DeleteFileAtPath(const std::string& path) {
  return RemoveFile(path);
}

bool RemoveFile(const std::string& path) {
  if (!PathExists(path)) {
    DravLog("RemoveFile", 4, "file", "dir not exist. dir=%s\n", path.c_str());
    return false;
  }
  DravLog("RemoveFile", 1, "file", "path=%s", path.c_str());
  if (!winsys::DeleteFileW(SystemPath(path))) {
    DravLog("RemoveFile", 4, "file", "error=%d, file=%s", static_cast<int>(winsys::GetLastError()),
            path.c_str());
    return false;
  }
  return true;
}

bool RenameFile(const std::string& from, const std::string& to) {
  // Parent folders of `to` are made only when `to` is missing and short enough; MoveFileW then
  // fails if `to` exists.
  if (!PathExists(to) && to.size() <= kMaxCreatePathLength)
    CreateDirectoriesRecursive(to, true);
  return winsys::MoveFileW(SystemPath(from), SystemPath(to));
}

bool ReplaceFileWith(const std::string& from, const std::string& to) {
  return winsys::MoveFileExW(SystemPath(from), SystemPath(to), winsys::MOVEFILE_REPLACE_EXISTING);
}

bool ReplaceFileDurably(const std::string& from, const std::string& to) {
  return winsys::MoveFileExW(SystemPath(from), SystemPath(to),
                             winsys::MOVEFILE_REPLACE_EXISTING | winsys::MOVEFILE_WRITE_THROUGH);
}

bool GetFileSize(const std::string& path, int64_t* size) {
  // Sharing read only, the open fails while any handle with write access holds the file, including
  // a CacheFile opened for writing. *size changes only on success.
  winsys::HANDLE file =
      winsys::CreateFileW(SystemPath(path), winsys::GENERIC_READ, winsys::FILE_SHARE_READ, nullptr,
                          winsys::OPEN_EXISTING, winsys::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == winsys::INVALID_HANDLE_VALUE)
    return false;
  int64_t bytes = 0;
  const bool ok = winsys::GetFileSizeEx(file, &bytes);
  if (!ok) {
    DravLog("GetFileSize", 4, "file", "failed, path=%s, error=%d ", path.c_str(),
            static_cast<int>(winsys::GetLastError()));
  }
  winsys::CloseHandle(file);
  if (ok)
    *size = bytes;
  return ok;
}

bool RemoveDir(const std::string& path) {
  if (!PathExists(path)) {
    DravLog("RemoveDir", 4, "file", "in. dir not exist. dir=%s", path.c_str());
    return false;
  }
  return RemoveDirectoryTree(path);
}

std::string TrimTrailingSlashes(const std::string& path) {
  // Both slash kinds are stripped: "C:\app\\" becomes "C:\app". A string of only slashes, or an
  // empty one, comes back unchanged.
  const size_t last = path.find_last_not_of("\\/");
  if (last == std::string::npos)
    return path;
  return path.substr(0, last + 1);
}

}  // namespace drav::cache
