#include "mendrix/util/file/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>

#include "base/check.h"
#include "base/logging/check_error.h"
#include "mendrix/util/file/log_internal.h"
#include "winsys/base/last_error.h"
#include "winsys/paths/paths.h"

namespace mendrix {

namespace {

using internal::kFileIoFile;
using internal::kFileIoWinFile;

// One system read or write asks for at most this many bytes.
constexpr size_t kMaxTransfer = 0xFFFFFFFFu;

// Records the failing call's errno as the thread's Windows error and returns it.
winsys::DWORD SetErrorFromErrno() {
  const winsys::DWORD error = winsys::ErrorFromErrno(errno);
  winsys::SetLastError(error);
  return error;
}

FileHandle OpenFileForWrite(const base::FilePath& path, FileWriteMode mode) {
  int flags = O_RDWR | O_CLOEXEC;
  switch (mode) {
    case FileWriteMode::kReuseOrFail:
      break;
    case FileWriteMode::kReuseOrCreate:
      flags |= O_CREAT;
      break;
    case FileWriteMode::kTruncateOrCreate:
      flags |= O_CREAT | O_TRUNC;
      break;
    case FileWriteMode::kCreateOrFail:
      flags |= O_CREAT | O_EXCL;
      break;
    default:
      // No valid disposition: the open fails.
      winsys::SetLastError(winsys::ERROR_INVALID_PARAMETER);
      return kInvalidFileHandle;
  }
  const std::optional<std::string> native = winsys::ToLinuxPath(path.value());
  if (!native) {
    winsys::SetLastError(winsys::ERROR_INVALID_NAME);
    return kInvalidFileHandle;
  }
  int fd;
  do {
    fd = open(native->c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Creating a file that exists reports "file exists", as CREATE_NEW does.
    if (errno == EEXIST)
      winsys::SetLastError(winsys::ERROR_FILE_EXISTS);
    else
      SetErrorFromErrno();
  }
  return fd;
}

// One read of at most kMaxTransfer bytes: the count read, 0 at the end of the
// file, or -1 on error (logged when asked).
ssize_t ReadFileOnce(FileHandle file, void* buffer, size_t size, bool can_log) {
  const size_t want = std::min(size, kMaxTransfer);
  while (true) {
    const ssize_t n = read(file, buffer, want);
    if (n >= 0)
      return n;
    if (errno == EINTR)
      continue;
    const winsys::DWORD error = SetErrorFromErrno();
    if (can_log)
      MX_PLOG_ERROR_AT(kFileIoFile, 40, error) << "ReadFile";
    return -1;
  }
}

}  // namespace

FileHandle LoggingOpenFileReadOnly(const base::FilePath& path) {
  FileHandle fd = kInvalidFileHandle;
  const std::optional<std::string> native = winsys::ToLinuxPath(path.value());
  if (native) {
    do {
      fd = open(native->c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
      SetErrorFromErrno();
  } else {
    winsys::SetLastError(winsys::ERROR_INVALID_NAME);
  }
  if (fd < 0) {
    MX_PLOG_ERROR_AT(kFileIoWinFile, 163, winsys::GetLastError())
        << "CreateFile " << path.AsUTF8Unsafe();
  }
  return fd;
}

FileHandle LoggingOpenFile(const base::FilePath& path, FileWriteMode mode) {
  const FileHandle fd = OpenFileForWrite(path, mode);
  if (fd < 0) {
    MX_PLOG_ERROR_AT(kFileIoWinFile, 181, winsys::GetLastError())
        << "CreateFile " << path.AsUTF8Unsafe();
  }
  return fd;
}

FileHandle QuietOpenFile(const base::FilePath& path, FileWriteMode mode) {
  return OpenFileForWrite(path, mode);
}

FileLockingResult LockFile(FileHandle file, FileLocking locking, FileLockingBlocking blocking) {
  int operation = locking == FileLocking::kExclusive ? LOCK_EX : LOCK_SH;
  if (blocking == FileLockingBlocking::kNonBlocking)
    operation |= LOCK_NB;
  while (flock(file, operation) != 0) {
    if (errno == EINTR)
      continue;
    if (errno == EWOULDBLOCK) {
      winsys::SetLastError(winsys::ERROR_LOCK_VIOLATION);
      return FileLockingResult::kWouldBlock;
    }
    MX_PLOG_ERROR_AT(kFileIoWinFile, 202, SetErrorFromErrno()) << "LockFileEx";
    return FileLockingResult::kFailure;
  }
  return FileLockingResult::kSuccess;
}

bool UnlockFile(FileHandle file) {
  if (flock(file, LOCK_UN) != 0) {
    MX_PLOG_ERROR_AT(kFileIoWinFile, 214, SetErrorFromErrno()) << "UnlockFileEx";
    return false;
  }
  return true;
}

int64_t SeekFile(FileHandle file, int64_t offset, int origin) {
  int whence;
  switch (origin) {
    case kSeekBegin:
      whence = SEEK_SET;
      break;
    case kSeekCurrent:
      whence = SEEK_CUR;
      break;
    case kSeekEnd:
      whence = SEEK_END;
      break;
    default:
      NOTREACHED() << "origin " << origin;
      whence = SEEK_SET;
      break;
  }
  const off_t position = lseek(file, static_cast<off_t>(offset), whence);
  if (position < 0) {
    MX_PLOG_ERROR_AT(kFileIoWinFile, 242, SetErrorFromErrno()) << "SetFilePointerEx";
    return -1;
  }
  return position;
}

bool TruncateFile(FileHandle file) {
  if (SeekFile(file, 0, kSeekBegin) != 0)
    return false;
  if (ftruncate(file, 0) != 0) {
    MX_PLOG_ERROR_AT(kFileIoWinFile, 252, SetErrorFromErrno()) << "SetEndOfFile";
    return false;
  }
  return true;
}

bool LoggingCloseFile(FileHandle file) {
  // A close interrupted by a signal has still released the descriptor.
  if (close(file) != 0 && errno != EINTR) {
    MX_PLOG_ERROR_AT(kFileIoWinFile, 260, SetErrorFromErrno()) << "CloseHandle";
    return false;
  }
  return true;
}

void CheckedCloseFile(FileHandle file) {
  CHECK(LoggingCloseFile(file));
}

bool ReadExactly(FileHandle file, void* buffer, size_t size, bool can_log) {
  char* out = static_cast<char*>(buffer);
  size_t total = 0;
  while (total < size) {
    const ssize_t n = ReadFileOnce(file, out + total, size - total, can_log);
    if (n < 0)
      return false;
    if (n == 0)
      break;
    total += static_cast<size_t>(n);
  }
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
    const ssize_t n = write(file, in, std::min(size, kMaxTransfer));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      MX_PLOG_ERROR_AT(kFileIoFile, 140, SetErrorFromErrno()) << "WriteFile";
      return false;
    }
    in += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

ScopedLockedFileHandle::ScopedLockedFileHandle(ScopedLockedFileHandle&& other) noexcept
    : file_(other.file_) {
  other.file_ = kInvalidFileHandle;
}

ScopedLockedFileHandle& ScopedLockedFileHandle::operator=(ScopedLockedFileHandle&& other) noexcept {
  if (this != &other) {
    reset(other.file_);
    other.file_ = kInvalidFileHandle;
  }
  return *this;
}

void ScopedLockedFileHandle::reset(FileHandle file) {
  if (file_ != kInvalidFileHandle) {
    CHECK(file != file_);
    UnlockFile(file_);
    CheckedCloseFile(file_);
  }
  file_ = file;
}

}  // namespace mendrix
