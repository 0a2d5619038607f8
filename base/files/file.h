// File: the owner of one open file handle, the error of its open, and
// positioned or sequential reads and writes, seeking, length changes,
// flushing, time stamps, duplication and delete-on-close.
//
// File::Error names the failures of file operations; OsErrorToFileError maps
// a Windows error number to it. File::Info is the information GetFileInfo
// (base/files/file_util.h) fills.
//
// Nothing here throws: failures are -1, false, an invalid File or the error
// of the open. A File belongs to one sequence at a time.

#ifndef BASE_FILES_FILE_H_
#define BASE_FILES_FILE_H_

#include <cstdint>
#include <string>

#include "base/files/file_path.h"
#include "base/time/time.h"
#include "base/win/scoped_handle.h"
#include "winsys/handles/handles.h"

namespace base {

class File {
 public:
  // Open flags (File::OpenFlags); combine one disposition with access,
  // sharing and attribute bits. 0x10000 has no meaning.
  enum OpenFlags : uint32_t {
    OPEN_IF_EXISTS = 0x1,           // Opens an existing file only.
    OPEN_CREATE_NEW = 0x2,          // Creates; fails when it exists.
    OPEN_OR_CREATE = 0x4,           // Opens, or creates when missing.
    OPEN_CREATE_OR_REPLACE = 0x8,   // Creates, or truncates an existing one.
    OPEN_TRUNCATE_EXISTING = 0x10,  // Opens an existing file and truncates it.
    OPEN_READ = 0x20,
    OPEN_WRITE = 0x40,
    OPEN_APPEND = 0x80,  // Append access instead of write access.
    OPEN_DENY_SHARED_READ = 0x100,
    OPEN_DENY_SHARED_WRITE = 0x200,
    OPEN_OVERLAPPED = 0x400,
    OPEN_TEMPORARY_ATTRIBUTE = 0x800,
    OPEN_HIDDEN_ATTRIBUTE = 0x1000,
    OPEN_DELETE_ON_CLOSE = 0x2000,
    OPEN_WRITE_ATTRIBUTES = 0x4000,
    OPEN_SHARE_DELETE = 0x8000,
    OPEN_BACKUP_SEMANTICS = 0x20000,  // Needed to open folders.
    OPEN_EXECUTE = 0x40000,
    OPEN_SEQUENTIAL_SCAN = 0x80000,
    OPEN_CAN_DELETE_ON_CLOSE = 0x100000,  // Required by DeleteOnClose.
    OPEN_DENY_EXECUTE = 0x200000,
  };

  enum Error : int32_t {
    FILE_OK = 0,
    FILE_ERROR_FAILED = -1,
    FILE_ERROR_IN_USE = -2,
    FILE_ERROR_EXISTS = -3,
    FILE_ERROR_NOT_FOUND = -4,
    FILE_ERROR_ACCESS_DENIED = -5,
    FILE_ERROR_TOO_MANY_OPENED = -6,
    FILE_ERROR_NO_MEMORY = -7,
    FILE_ERROR_NO_SPACE = -8,
    FILE_ERROR_NOT_A_DIRECTORY = -9,
    FILE_ERROR_INVALID_OPERATION = -10,
    FILE_ERROR_SECURITY = -11,
    FILE_ERROR_ABORT = -12,
    FILE_ERROR_NOT_A_FILE = -13,
    FILE_ERROR_NOT_EMPTY = -14,
    FILE_ERROR_INVALID_URL = -15,
    FILE_ERROR_IO = -16,
  };

  // Whence of Seek.
  enum Whence : int32_t {
    FROM_BEGIN = 0,
    FROM_CURRENT = 1,
    FROM_END = 2,
  };

  // What GetFileInfo reports of a file or folder. A new one is all zero.
  struct Info {
    int64_t size = 0;
    bool is_directory = false;
    Time last_modified;
    Time last_accessed;
    Time creation_time;
  };

  using PlatformFile = winsys::HANDLE;

  // No handle; the error is FILE_ERROR_FAILED.
  File();
  // Opens `path` with `flags` (see Initialize).
  File(const FilePath& path, uint32_t flags);
  // Adopts `platform_file` (an invalid one leaves the File invalid); the
  // error is FILE_OK either way.
  explicit File(PlatformFile platform_file, bool async = false);
  // No handle and `error_details` as the error.
  explicit File(Error error_details);

  File(File&& other);
  File& operator=(File&& other);
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Opens `path`. A path with a ".." component is refused without touching
  // the file system (FILE_ERROR_ACCESS_DENIED, last error 5); flags without
  // a disposition bit fail with FILE_ERROR_FAILED and last error 87. On
  // failure the error is the mapping of the system's error. OPEN_EXECUTE
  // together with OPEN_DENY_EXECUTE stops the process; after an open with
  // OPEN_DENY_EXECUTE, DenyExecuteAccess (file_util.h) runs on the path and
  // its result is ignored.
  void Initialize(const FilePath& path, uint32_t flags);

  bool IsValid() const;
  // Whether the open created the file (OPEN_OR_CREATE: only when it did not
  // exist before).
  bool created() const { return created_; }
  bool async() const { return async_; }
  Error error_details() const { return error_details_; }
  Error GetError() const { return error_details_; }

  PlatformFile GetPlatformFile() const;
  // Gives up the handle without closing it.
  PlatformFile TakePlatformFile();
  // Closes a valid handle; nothing otherwise.
  void Close();

  // Reads up to `size` bytes at `offset` without using or moving the
  // current position. Returns the bytes read, 0 at or beyond the end, -1 on
  // failure or for a negative offset or size.
  int Read(int64_t offset, char* data, int size);
  // Reads at the current position and advances it; 0 at the end, -1 on
  // failure.
  int ReadAtCurrentPos(char* data, int size);
  // Writes `size` bytes at `offset`; the bytes written or -1.
  int Write(int64_t offset, const char* data, int size);
  // Writes at the current position (at the end with OPEN_APPEND).
  int WriteAtCurrentPos(const char* data, int size);

  // Moves the position; the new position or -1.
  int64_t Seek(Whence whence, int64_t offset);
  // The file's size or -1.
  int64_t GetLength();
  // Grows or cuts the file to `length`, keeping the current position.
  bool SetLength(int64_t length);
  // Writes buffered data to storage.
  bool Flush();
  // Sets the last-accessed and last-modified times; the creation time stays.
  bool SetTimes(Time last_access_time, Time last_modified_time);

  // A second handle to the same open file (same access, not inherited),
  // keeping async. An invalid File gives a default File; a failed
  // duplication a File carrying the mapped last error.
  File Duplicate() const;

  // Sets or clears deletion of the file when its handle is closed. Needs
  // OPEN_CAN_DELETE_ON_CLOSE at the open.
  bool DeleteOnClose(bool delete_on_close);

  // The mapping of the thread's last Windows error.
  static Error GetLastFileError();

 private:
  void DoInitialize(const FilePath& path, uint32_t flags);

  win::ScopedHandle file_;
  Error error_details_ = FILE_ERROR_FAILED;
  bool created_ = false;
  bool async_ = false;
};

// The File::Error for a Windows error number (FILE_ERROR_FAILED for codes
// without a closer meaning).
File::Error OsErrorToFileError(uint32_t last_error);

// The name of `error` ("FILE_OK", "FILE_ERROR_NOT_FOUND", ...); a value
// outside the enumeration reports a not-reached point and gives "".
std::string FileErrorToString(File::Error error);

}  // namespace base

#endif  // BASE_FILES_FILE_H_
