/*
 * Implements the file primitives on the platform's Win32-style calls in winsys. A single
 * mode-to-disposition switch serves every read-write open, and reads and writes loop over calls
 * whose byte count is capped to fit a DWORD. Locks cover the largest possible byte range from
 * offset 0, and ScopedLockedFileHandle ties unlocking and closing to a handle's lifetime. Each
 * failure is logged through a macro given a fixed file tag and position, so the location in a log
 * line is the one passed, not this file's layout.
 */
#include "mendrix/util/file/file_io.h"

#include <algorithm>

#include "base/check.h"
#include "base/logging/check_error.h"
#include "mendrix/util/file/log_internal.h"
#include "winsys/base/last_error.h"
#include "winsys/files/files.h"

namespace mendrix {

namespace {

using internal::kFileIoFile;
using internal::kFileIoWinFile;

// One system read or write asks for at most this many bytes.
constexpr size_t kMaxTransfer = 0xFFFFFFFFu;

// Several clients read and write the settings under their file lock.
constexpr winsys::DWORD kShareMode = winsys::FILE_SHARE_READ | winsys::FILE_SHARE_WRITE;

// The whole file, as a lock range: from offset 0, every byte there can be.
constexpr winsys::DWORD kWholeFileLow = 0xFFFFFFFFu;
// With both halves set, the lock length is 0xFFFFFFFFFFFFFFFF bytes, which covers any size the
// file can reach.
constexpr winsys::DWORD kWholeFileHigh = 0xFFFFFFFFu;

// Every read-write open passes through here, so all of them get kShareMode and another process can
// open the file while one holds the lock.
FileHandle OpenFileForWrite(const base::FilePath& path, FileWriteMode mode) {
  winsys::DWORD disposition;
  switch (mode) {
    case FileWriteMode::kReuseOrFail:
      disposition = winsys::OPEN_EXISTING;
      break;
    case FileWriteMode::kReuseOrCreate:
      disposition = winsys::OPEN_ALWAYS;
      break;
    case FileWriteMode::kTruncateOrCreate:
      disposition = winsys::CREATE_ALWAYS;
      break;
    case FileWriteMode::kCreateOrFail:
      disposition = winsys::CREATE_NEW;
      break;
    // Reached only by a value cast outside the enumeration. The last error is set so callers see
    // the same failure shape as a failed CreateFileW.
    default:
      // No valid disposition: the open fails.
      winsys::SetLastError(winsys::ERROR_INVALID_PARAMETER);
      return kInvalidFileHandle;
  }
  return winsys::CreateFileW(path.value(), winsys::GENERIC_READ | winsys::GENERIC_WRITE,
                             kShareMode, nullptr, disposition, 0, nullptr);
}

// One read of at most kMaxTransfer bytes: the count read, 0 at the end of the
// file, or -1 on error (logged when asked).
int64_t ReadFileOnce(FileHandle file, void* buffer, size_t size, bool can_log) {
  // A request above 0xFFFFFFFF bytes is cut to that count, and the caller loops for the rest.
  const winsys::DWORD want = static_cast<winsys::DWORD>(std::min(size, kMaxTransfer));
  winsys::DWORD read = 0;
  if (winsys::ReadFile(file, buffer, want, &read, nullptr))
    return read;
  if (can_log)
    MX_PLOG_ERROR_AT(kFileIoFile, 40, winsys::GetLastError()) << "ReadFile";
  return -1;
}

}  // namespace

FileHandle LoggingOpenFileReadOnly(const base::FilePath& path) {
  const FileHandle file = winsys::CreateFileW(path.value(), winsys::GENERIC_READ, kShareMode,
                                              nullptr, winsys::OPEN_EXISTING, 0, nullptr);
  if (file == kInvalidFileHandle) {
    MX_PLOG_ERROR_AT(kFileIoWinFile, 163, winsys::GetLastError())
        << "CreateFile " << path.AsUTF8Unsafe();
  }
  return file;
}

FileHandle LoggingOpenFile(const base::FilePath& path, FileWriteMode mode) {
  const FileHandle file = OpenFileForWrite(path, mode);
  if (file == kInvalidFileHandle) {
    MX_PLOG_ERROR_AT(kFileIoWinFile, 181, winsys::GetLastError())
        << "CreateFile " << path.AsUTF8Unsafe();
  }
  return file;
}

FileHandle QuietOpenFile(const base::FilePath& path, FileWriteMode mode) {
  return OpenFileForWrite(path, mode);
}

FileLockingResult LockFile(FileHandle file, FileLocking locking, FileLockingBlocking blocking) {
  winsys::DWORD flags = 0;
  if (locking == FileLocking::kExclusive)
    flags |= winsys::LOCKFILE_EXCLUSIVE_LOCK;
  if (blocking == FileLockingBlocking::kNonBlocking)
    flags |= winsys::LOCKFILE_FAIL_IMMEDIATELY;
  winsys::OVERLAPPED from_start;
  if (winsys::LockFileEx(file, flags, 0, kWholeFileLow, kWholeFileHigh, &from_start))
    return FileLockingResult::kSuccess;
  const winsys::DWORD error = winsys::GetLastError();
  // Only a lock violation in non-blocking mode counts as kWouldBlock. Any other error, in either
  // mode, is logged and reported as kFailure.
  if (error == winsys::ERROR_LOCK_VIOLATION && blocking == FileLockingBlocking::kNonBlocking)
    return FileLockingResult::kWouldBlock;
  MX_PLOG_ERROR_AT(kFileIoWinFile, 202, error) << "LockFileEx";
  return FileLockingResult::kFailure;
}

bool UnlockFile(FileHandle file) {
  winsys::OVERLAPPED from_start;
  if (!winsys::UnlockFileEx(file, 0, kWholeFileLow, kWholeFileHigh, &from_start)) {
    MX_PLOG_ERROR_AT(kFileIoWinFile, 214, winsys::GetLastError()) << "UnlockFileEx";
    return false;
  }
  return true;
}

int64_t SeekFile(FileHandle file, int64_t offset, int origin) {
  winsys::DWORD method;
  switch (origin) {
    case kSeekBegin:
      method = winsys::FILE_BEGIN;
      break;
    case kSeekCurrent:
      method = winsys::FILE_CURRENT;
      break;
    case kSeekEnd:
      method = winsys::FILE_END;
      break;
    default:
      // An unknown origin stops a debug build; otherwise it falls back to FILE_BEGIN, as the
      // header states.
      NOTREACHED() << "origin " << origin;
      method = winsys::FILE_BEGIN;
      break;
  }
  int64_t position = 0;
  if (!winsys::SetFilePointerEx(file, offset, &position, method)) {
    MX_PLOG_ERROR_AT(kFileIoWinFile, 242, winsys::GetLastError()) << "SetFilePointerEx";
    return -1;
  }
  return position;
}

bool TruncateFile(FileHandle file) {
  // SetEndOfFile cuts at the current position, so the position must first be 0.
  if (SeekFile(file, 0, kSeekBegin) != 0)
    return false;
  if (!winsys::SetEndOfFile(file)) {
    MX_PLOG_ERROR_AT(kFileIoWinFile, 252, winsys::GetLastError()) << "SetEndOfFile";
    return false;
  }
  return true;
}

bool LoggingCloseFile(FileHandle file) {
  if (!winsys::CloseHandle(file)) {
    MX_PLOG_ERROR_AT(kFileIoWinFile, 260, winsys::GetLastError()) << "CloseHandle";
    return false;
  }
  return true;
}

void CheckedCloseFile(FileHandle file) {
  // A failed close stops the process instead of returning.
  CHECK(LoggingCloseFile(file));
}

bool ReadExactly(FileHandle file, void* buffer, size_t size, bool can_log) {
  char* out = static_cast<char*>(buffer);
  size_t total = 0;
  while (total < size) {
    const int64_t n = ReadFileOnce(file, out + total, size - total, can_log);
    // A read error was already logged inside ReadFileOnce, so the function returns without a
    // second line.
    if (n < 0)
      return false;
    // End of file ends the loop early. For example, a 5-byte file read for 8 gives 5, then 0, so
    // the total stays 5 and the check below fails.
    if (n == 0)
      break;
    total += static_cast<size_t>(n);
  }
  // Logged as "expected 8, observed 5" in that example.
  if (total != size) {
    if (can_log) {
      MX_LOG_ERROR_AT(kFileIoFile, 94)
          << "ReadExactly: expected " << size << ", observed " << total;
    }
    return false;
  }
  return true;
}

bool LoggingWriteFile(FileHandle file, const void* buffer, size_t size) {
  const char* in = static_cast<const char*>(buffer);
  while (size > 0) {
    // Each call is capped like a read; the loop writes the rest.
    const winsys::DWORD want = static_cast<winsys::DWORD>(std::min(size, kMaxTransfer));
    winsys::DWORD written = 0;
    if (!winsys::WriteFile(file, in, want, &written, nullptr)) {
      MX_PLOG_ERROR_AT(kFileIoFile, 140, winsys::GetLastError()) << "WriteFile";
      return false;
    }
    in += written;
    size -= written;
  }
  return true;
}

ScopedLockedFileHandle::ScopedLockedFileHandle(ScopedLockedFileHandle&& other) noexcept
    : file_(other.file_) {
  // The moved-from object must not unlock or close the handle it gave away when it is destroyed.
  other.file_ = kInvalidFileHandle;
}

ScopedLockedFileHandle& ScopedLockedFileHandle::operator=(ScopedLockedFileHandle&& other) noexcept {
  // Without this check, a self-move would unlock and close the handle and then keep it.
  if (this != &other) {
    reset(other.file_);
    other.file_ = kInvalidFileHandle;
  }
  return *this;
}

void ScopedLockedFileHandle::reset(FileHandle file) {
  if (file_ != kInvalidFileHandle) {
    // Resetting to the held handle would close it and then keep the closed handle, so the process
    // stops instead.
    CHECK(file != file_);
    // The unlock comes before the close, and its result does not stop the close.
    UnlockFile(file_);
    CheckedCloseFile(file_);
  }
  file_ = file;
}

}  // namespace mendrix
