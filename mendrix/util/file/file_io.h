// File primitives of the crash-report client: opening with a create/reuse
// mode, whole-file advisory locks shared between processes, seeking,
// truncating, and read/write loops that log their failures.
//
// A handle is a file handle of the platform's file calls (winsys/files),
// kInvalidFileHandle when none; opens share reading and writing. Failures
// leave the Windows error number in the thread's last error and, in the
// logging forms, write an ERROR line with its text.

#ifndef MENDRIX_UTIL_FILE_FILE_IO_H_
#define MENDRIX_UTIL_FILE_FILE_IO_H_

#include <cstddef>
#include <cstdint>

#include "base/files/file_path.h"
#include "winsys/handles/handles.h"

namespace mendrix {

using FileHandle = winsys::HANDLE;
inline const FileHandle kInvalidFileHandle = winsys::INVALID_HANDLE_VALUE;

// How a read-write open treats an existing or missing file.
enum class FileWriteMode : int {
  kReuseOrFail = 0,       // open an existing file only
  kReuseOrCreate = 1,     // open or create
  kTruncateOrCreate = 2,  // create, emptying an existing file
  kCreateOrFail = 3,      // create a file that must not exist yet
};

enum class FileLocking : int { kShared = 0, kExclusive = 1 };
enum class FileLockingBlocking : int { kBlocking = 0, kNonBlocking = 1 };

enum class FileLockingResult : int { kSuccess = 0, kWouldBlock = 1, kFailure = 2 };

enum FileSeekOrigin : int { kSeekBegin = 0, kSeekCurrent = 1, kSeekEnd = 2 };

// Opens an existing file for reading; logs "CreateFile <path>" on failure.
FileHandle LoggingOpenFileReadOnly(const base::FilePath& path);

// Opens for reading and writing as `mode` says; logs on failure. A mode
// value outside the enumeration fails.
FileHandle LoggingOpenFile(const base::FilePath& path, FileWriteMode mode);

// The same without a log line.
FileHandle QuietOpenFile(const base::FilePath& path, FileWriteMode mode);

// Locks the whole file, shared or exclusive, waiting or not. kWouldBlock when
// another holder has a conflicting lock and `blocking` is kNonBlocking.
// Locks exclude each other across processes and across separate opens in
// one process. They are byte-range locks (LockFileEx), so holding one never
// keeps another open of the file from completing.
FileLockingResult LockFile(FileHandle file, FileLocking locking, FileLockingBlocking blocking);

// Releases the lock taken with LockFile.
bool UnlockFile(FileHandle file);

// Moves the file position; returns the new position or -1. An origin outside
// 0..2 is reported as not reached and treated as kSeekBegin.
int64_t SeekFile(FileHandle file, int64_t offset, int origin);

// Cuts the file at offset 0, leaving the position there.
bool TruncateFile(FileHandle file);

// Closes the handle; logs a failure.
bool LoggingCloseFile(FileHandle file);

// Closes the handle; a failure stops the process.
void CheckedCloseFile(FileHandle file);

// Reads exactly `size` bytes, looping over short reads. A short file or a read
// error fails; with `can_log` the shortfall or error is logged.
bool ReadExactly(FileHandle file, void* buffer, size_t size, bool can_log);

// Writes all `size` bytes, looping over short writes; logs a failure.
bool LoggingWriteFile(FileHandle file, const void* buffer, size_t size);

// A handle that holds a LockFile lock: releasing it unlocks, then closes.
class ScopedLockedFileHandle {
 public:
  ScopedLockedFileHandle() = default;
  explicit ScopedLockedFileHandle(FileHandle file) : file_(file) {}
  ScopedLockedFileHandle(ScopedLockedFileHandle&& other) noexcept;
  ScopedLockedFileHandle& operator=(ScopedLockedFileHandle&& other) noexcept;
  ~ScopedLockedFileHandle() { reset(); }

  bool is_valid() const { return file_ != kInvalidFileHandle; }
  FileHandle get() const { return file_; }

  // Unlocks and closes the held handle, then holds `file`. Passing the very
  // handle already held stops the process.
  void reset(FileHandle file = kInvalidFileHandle);

 private:
  FileHandle file_ = kInvalidFileHandle;
};

}  // namespace mendrix

#endif  // MENDRIX_UTIL_FILE_FILE_IO_H_
