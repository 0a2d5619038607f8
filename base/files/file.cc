/*
 * Implements File over Windows handles held in a win::ScopedHandle. The open flags become the
 * disposition, access, sharing and attribute arguments of CreateFileW. Each later operation checks
 * that the handle is valid, marks the call as blocking and passes the handle to one system call.
 * Positioned reads and writes carry their offset in an OVERLAPPED structure, while the
 * AtCurrentPos forms pass none and use the handle's own position. Failures come back as -1 or
 * false, and the error of the open or of a duplication is the system's last error mapped through
 * OsErrorToFileError.
 */
#include "base/files/file.h"

#include <limits>
#include <utility>

#include "base/check.h"
#include "base/files/file_util.h"
#include "base/logging/check_error.h"
#include "base/threading/scoped_blocking_call.h"
#include "winsys/files/files.h"

namespace base {

namespace {

// Splits the 64-bit offset into two 32-bit halves: offset 0x100000010 gives Offset 0x10 and
// OffsetHigh 1.
winsys::OVERLAPPED OverlappedAt(int64_t offset) {
  winsys::OVERLAPPED overlapped;
  overlapped.Offset = static_cast<winsys::DWORD>(static_cast<uint64_t>(offset));
  overlapped.OffsetHigh = static_cast<winsys::DWORD>(static_cast<uint64_t>(offset) >> 32);
  return overlapped;
}

// The same low and high split, applied to the 64-bit file-time value.
winsys::FILETIME ToPlatformTime(Time time) {
  const uint64_t value = time.ToFileTime();
  winsys::FILETIME result;
  result.dwLowDateTime = static_cast<winsys::DWORD>(value);
  result.dwHighDateTime = static_cast<winsys::DWORD>(value >> 32);
  return result;
}

}  // namespace

File::File() = default;

File::File(const FilePath& path, uint32_t flags) : error_details_(FILE_OK) {
  Initialize(path, flags);
}

File::File(PlatformFile platform_file, bool async)
    : file_(platform_file), error_details_(FILE_OK), async_(async) {}

File::File(Error error_details) : error_details_(error_details) {}

// TakePlatformFile leaves other without a handle, so its destructor closes nothing.
File::File(File&& other)
    : file_(other.TakePlatformFile()),
      error_details_(other.error_details_),
      created_(other.created_),
      async_(other.async_) {}

File& File::operator=(File&& other) {
  if (this != &other) {
    // The current handle is closed before the new one is taken over; the self check keeps a self
    // move from closing the only handle.
    Close();
    file_.Set(other.TakePlatformFile());
    error_details_ = other.error_details_;
    created_ = other.created_;
    async_ = other.async_;
  }
  return *this;
}

File::~File() {
  Close();
}

void File::Initialize(const FilePath& path, uint32_t flags) {
  // Refused before any system call. The last error is set too, so a later GetLastFileError maps to
  // the same FILE_ERROR_ACCESS_DENIED.
  if (path.ReferencesParent()) {
    winsys::SetLastError(winsys::ERROR_ACCESS_DENIED);
    error_details_ = FILE_ERROR_ACCESS_DENIED;
    return;
  }
  DoInitialize(path, flags);
}

void File::DoInitialize(const FilePath& path, uint32_t flags) {
  ScopedBlockingCall scoped_blocking_call(FROM_HERE, BlockingType::kMayBlock);
  // Opening into a File that already holds a handle stops the process.
  CHECK(!IsValid());

  winsys::DWORD disposition = 0;
  // The first matching bit wins in this order, so OPEN_IF_EXISTS | OPEN_CREATE_NEW opens with
  // CREATE_NEW and OPEN_OR_CREATE | OPEN_TRUNCATE_EXISTING with TRUNCATE_EXISTING.
  if (flags & OPEN_TRUNCATE_EXISTING)
    disposition = winsys::TRUNCATE_EXISTING;
  else if (flags & OPEN_CREATE_OR_REPLACE)
    disposition = winsys::CREATE_ALWAYS;
  else if (flags & OPEN_OR_CREATE)
    disposition = winsys::OPEN_ALWAYS;
  else if (flags & OPEN_CREATE_NEW)
    disposition = winsys::CREATE_NEW;
  else if (flags & OPEN_IF_EXISTS)
    disposition = winsys::OPEN_EXISTING;
  if (!disposition) {
    winsys::SetLastError(winsys::ERROR_INVALID_PARAMETER);
    error_details_ = FILE_ERROR_FAILED;
    // Also reports an unreachable point, since callers are expected to pass a disposition bit.
    TriggerNotReached();
    return;
  }

  winsys::DWORD access = 0;
  if (flags & OPEN_WRITE)
    access = winsys::GENERIC_WRITE;
  // Assigned, not or'ed, so OPEN_APPEND replaces write access. It must come before the or'ed bits
  // below or they would be lost.
  if (flags & OPEN_APPEND)
    access = winsys::FILE_APPEND_DATA;
  if (flags & OPEN_READ)
    access |= winsys::GENERIC_READ;
  if (flags & OPEN_WRITE_ATTRIBUTES)
    access |= winsys::FILE_WRITE_ATTRIBUTES;
  if (flags & OPEN_EXECUTE)
    access |= winsys::GENERIC_EXECUTE;
  // The DELETE right granted here is what DeleteOnClose needs later.
  if (flags & OPEN_CAN_DELETE_ON_CLOSE)
    access |= winsys::DELETE;

  // Read and write sharing are on unless denied, and delete sharing is off unless asked for.
  winsys::DWORD sharing = winsys::FILE_SHARE_READ | winsys::FILE_SHARE_WRITE;
  if (flags & OPEN_DENY_SHARED_READ)
    sharing &= ~winsys::FILE_SHARE_READ;
  if (flags & OPEN_DENY_SHARED_WRITE)
    sharing &= ~winsys::FILE_SHARE_WRITE;
  if (flags & OPEN_SHARE_DELETE)
    sharing |= winsys::FILE_SHARE_DELETE;

  winsys::DWORD create_flags = 0;
  if (flags & OPEN_OVERLAPPED)
    create_flags |= winsys::FILE_FLAG_OVERLAPPED;
  if (flags & OPEN_TEMPORARY_ATTRIBUTE)
    create_flags |= winsys::FILE_ATTRIBUTE_TEMPORARY;
  if (flags & OPEN_HIDDEN_ATTRIBUTE)
    create_flags |= winsys::FILE_ATTRIBUTE_HIDDEN;
  if (flags & OPEN_DELETE_ON_CLOSE)
    create_flags |= winsys::FILE_FLAG_DELETE_ON_CLOSE;
  if (flags & OPEN_BACKUP_SEMANTICS)
    create_flags |= winsys::FILE_FLAG_BACKUP_SEMANTICS;
  if (flags & OPEN_SEQUENTIAL_SCAN)
    create_flags |= winsys::FILE_FLAG_SEQUENTIAL_SCAN;

  // Denying execution to a handle that asked for it is a caller's contract breach.
  CHECK(!((flags & OPEN_EXECUTE) && (flags & OPEN_DENY_EXECUTE)));

  file_.Set(winsys::CreateFileW(path.value(), access, sharing, nullptr, disposition, create_flags,
                                nullptr));
  // On failure the handle stays invalid and the error is read from the thread's last error right
  // after CreateFileW.
  if (!file_.is_valid()) {
    error_details_ = GetLastFileError();
    return;
  }
  error_details_ = FILE_OK;
  async_ = (flags & OPEN_OVERLAPPED) != 0;
  if (flags & (OPEN_CREATE_OR_REPLACE | OPEN_CREATE_NEW))
    created_ = true;
  // With OPEN_ALWAYS the system leaves ERROR_ALREADY_EXISTS as the last error when the file was
  // there, so only its absence means a new file. When a higher-priority disposition bit is set,
  // OPEN_OR_CREATE was not the disposition used, and this test is skipped.
  if ((flags & OPEN_OR_CREATE) && !(flags & (OPEN_CREATE_OR_REPLACE | OPEN_TRUNCATE_EXISTING)) &&
      winsys::GetLastError() != winsys::ERROR_ALREADY_EXISTS) {
    created_ = true;
  }
  // Best effort: a file outside the temporary folders keeps its rights.
  if (flags & OPEN_DENY_EXECUTE)
    DenyExecuteAccess(path);
}

bool File::IsValid() const {
  return file_.is_valid();
}

File::PlatformFile File::GetPlatformFile() const {
  return file_.get();
}

File::PlatformFile File::TakePlatformFile() {
  return file_.Take();
}

void File::Close() {
  // An invalid handle returns before the blocking-call scope is entered.
  if (!file_.is_valid())
    return;
  ScopedBlockingCall scoped_blocking_call(FROM_HERE, BlockingType::kMayBlock);
  file_.Close();
}

int File::Read(int64_t offset, char* data, int size) {
  CHECK(IsValid());
  // Negative values are refused before the cast to DWORD, which would turn -1 into 4294967295.
  if (size < 0 || offset < 0)
    return -1;
  ScopedBlockingCall scoped_blocking_call(FROM_HERE, BlockingType::kMayBlock);
  winsys::OVERLAPPED overlapped = OverlappedAt(offset);
  winsys::DWORD bytes_read = 0;
  if (winsys::ReadFile(file_.get(), data, static_cast<winsys::DWORD>(size), &bytes_read,
                       &overlapped)) {
    return static_cast<int>(bytes_read);
  }
  // Reading at or past the end reports ERROR_HANDLE_EOF, which maps to 0 bytes rather than
  // failure.
  if (winsys::GetLastError() == winsys::ERROR_HANDLE_EOF)
    return 0;
  return -1;
}

int File::ReadAtCurrentPos(char* data, int size) {
  CHECK(IsValid());
  if (size < 0)
    return -1;
  ScopedBlockingCall scoped_blocking_call(FROM_HERE, BlockingType::kMayBlock);
  winsys::DWORD bytes_read = 0;
  // A null OVERLAPPED reads from the handle's current position.
  if (winsys::ReadFile(file_.get(), data, static_cast<winsys::DWORD>(size), &bytes_read, nullptr))
    return static_cast<int>(bytes_read);
  if (winsys::GetLastError() == winsys::ERROR_HANDLE_EOF)
    return 0;
  return -1;
}

int File::Write(int64_t offset, const char* data, int size) {
  CHECK(IsValid());
  if (size < 0 || offset < 0)
    return -1;
  ScopedBlockingCall scoped_blocking_call(FROM_HERE, BlockingType::kMayBlock);
  winsys::OVERLAPPED overlapped = OverlappedAt(offset);
  winsys::DWORD bytes_written = 0;
  if (winsys::WriteFile(file_.get(), data, static_cast<winsys::DWORD>(size), &bytes_written,
                        &overlapped)) {
    return static_cast<int>(bytes_written);
  }
  // Unlike the reads, there is no end-of-file case: any failure is -1.
  return -1;
}

int File::WriteAtCurrentPos(const char* data, int size) {
  CHECK(IsValid());
  if (size < 0)
    return -1;
  ScopedBlockingCall scoped_blocking_call(FROM_HERE, BlockingType::kMayBlock);
  winsys::DWORD bytes_written = 0;
  if (winsys::WriteFile(file_.get(), data, static_cast<winsys::DWORD>(size), &bytes_written,
                        nullptr)) {
    return static_cast<int>(bytes_written);
  }
  return -1;
}

int64_t File::Seek(Whence whence, int64_t offset) {
  CHECK(IsValid());
  ScopedBlockingCall scoped_blocking_call(FROM_HERE, BlockingType::kMayBlock);
  int64_t position = 0;
  // Whence is passed unchanged as the move method, so FROM_BEGIN, FROM_CURRENT and FROM_END rely
  // on being 0, 1 and 2.
  if (!winsys::SetFilePointerEx(file_.get(), offset, &position, static_cast<winsys::DWORD>(whence)))
    return -1;
  return position;
}

int64_t File::GetLength() {
  CHECK(IsValid());
  ScopedBlockingCall scoped_blocking_call(FROM_HERE, BlockingType::kMayBlock);
  int64_t size = 0;
  if (!winsys::GetFileSizeEx(file_.get(), &size))
    return -1;
  return size;
}

bool File::SetLength(int64_t length) {
  CHECK(IsValid());
  ScopedBlockingCall scoped_blocking_call(FROM_HERE, BlockingType::kMayBlock);
  // The position is saved first because SetEndOfFile cuts or extends at the position, which has to
  // be moved to length. A failure after that move returns false without moving back.
  int64_t position = 0;
  if (!winsys::SetFilePointerEx(file_.get(), 0, &position, winsys::FILE_CURRENT))
    return false;
  if (!winsys::SetFilePointerEx(file_.get(), length, nullptr, winsys::FILE_BEGIN))
    return false;
  if (!winsys::SetEndOfFile(file_.get()))
    return false;
  return winsys::SetFilePointerEx(file_.get(), position, nullptr, winsys::FILE_BEGIN);
}

bool File::Flush() {
  CHECK(IsValid());
  ScopedBlockingCall scoped_blocking_call(FROM_HERE, BlockingType::kMayBlock);
  return winsys::FlushFileBuffers(file_.get());
}

bool File::SetTimes(Time last_access_time, Time last_modified_time) {
  CHECK(IsValid());
  ScopedBlockingCall scoped_blocking_call(FROM_HERE, BlockingType::kMayBlock);
  const winsys::FILETIME accessed = ToPlatformTime(last_access_time);
  const winsys::FILETIME modified = ToPlatformTime(last_modified_time);
  // The null first time argument is what keeps the creation time.
  return winsys::SetFileTime(file_.get(), nullptr, &accessed, &modified);
}

File File::Duplicate() const {
  // A default File carries FILE_ERROR_FAILED, so an invalid source yields that error.
  if (!IsValid())
    return File();
  winsys::HANDLE other = nullptr;
  if (!winsys::DuplicateHandle(winsys::GetCurrentProcess(), file_.get(),
                               winsys::GetCurrentProcess(), &other, 0, false,
                               winsys::DUPLICATE_SAME_ACCESS)) {
    return File(GetLastFileError());
  }
  // The copy keeps async_ but not created_, which starts false.
  return File(other, async_);
}

bool File::DeleteOnClose(bool delete_on_close) {
  CHECK(IsValid());
  winsys::FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = delete_on_close;
  // Without the DELETE right from OPEN_CAN_DELETE_ON_CLOSE at the open, the system refuses this
  // and false is returned.
  return winsys::SetFileInformationByHandle(file_.get(), winsys::FileDispositionInfo, &disposition,
                                            sizeof(disposition));
}

// static
File::Error File::GetLastFileError() {
  return OsErrorToFileError(winsys::GetLastError());
}

File::Error OsErrorToFileError(uint32_t last_error) {
  // Several codes share a result, so 5 and 33 both give FILE_ERROR_ACCESS_DENIED, and any code not
  // listed gives FILE_ERROR_FAILED.
  switch (last_error) {
    case 2:  // ERROR_FILE_NOT_FOUND
    case 3:  // ERROR_PATH_NOT_FOUND
      return File::FILE_ERROR_NOT_FOUND;
    case 4:  // ERROR_TOO_MANY_OPEN_FILES
      return File::FILE_ERROR_TOO_MANY_OPENED;
    case 5:   // ERROR_ACCESS_DENIED
    case 33:  // ERROR_LOCK_VIOLATION
      return File::FILE_ERROR_ACCESS_DENIED;
    case 8:   // ERROR_NOT_ENOUGH_MEMORY
    case 14:  // ERROR_OUTOFMEMORY
      return File::FILE_ERROR_NO_MEMORY;
    case 21:    // ERROR_NOT_READY
    case 27:    // ERROR_SECTOR_NOT_FOUND
    case 31:    // ERROR_GEN_FAILURE
    case 55:    // ERROR_DEV_NOT_EXIST
    case 1117:  // ERROR_IO_DEVICE
    case 1127:  // ERROR_DISK_OPERATION_FAILED
    case 1392:  // ERROR_FILE_CORRUPT
    case 1393:  // ERROR_DISK_CORRUPT
      return File::FILE_ERROR_IO;
    case 32:    // ERROR_SHARING_VIOLATION
    case 1175:  // ERROR_UNABLE_TO_REMOVE_REPLACED
    case 1176:  // ERROR_UNABLE_TO_MOVE_REPLACEMENT
    case 1177:  // ERROR_UNABLE_TO_MOVE_REPLACEMENT_2
      return File::FILE_ERROR_IN_USE;
    case 39:   // ERROR_HANDLE_DISK_FULL
    case 112:  // ERROR_DISK_FULL
    case 314:  // ERROR_DISK_RESOURCES_EXHAUSTED
      return File::FILE_ERROR_NO_SPACE;
    case 80:   // ERROR_FILE_EXISTS
    case 183:  // ERROR_ALREADY_EXISTS
      return File::FILE_ERROR_EXISTS;
    case 1224:  // ERROR_USER_MAPPED_FILE
      return File::FILE_ERROR_INVALID_OPERATION;
    default:
      return File::FILE_ERROR_FAILED;
  }
}

std::string FileErrorToString(File::Error error) {
  // Every enumerator has a case and there is no default, so only a value outside the enumeration
  // reaches the code after the switch.
  switch (error) {
    case File::FILE_OK:
      return "FILE_OK";
    case File::FILE_ERROR_FAILED:
      return "FILE_ERROR_FAILED";
    case File::FILE_ERROR_IN_USE:
      return "FILE_ERROR_IN_USE";
    case File::FILE_ERROR_EXISTS:
      return "FILE_ERROR_EXISTS";
    case File::FILE_ERROR_NOT_FOUND:
      return "FILE_ERROR_NOT_FOUND";
    case File::FILE_ERROR_ACCESS_DENIED:
      return "FILE_ERROR_ACCESS_DENIED";
    case File::FILE_ERROR_TOO_MANY_OPENED:
      return "FILE_ERROR_TOO_MANY_OPENED";
    case File::FILE_ERROR_NO_MEMORY:
      return "FILE_ERROR_NO_MEMORY";
    case File::FILE_ERROR_NO_SPACE:
      return "FILE_ERROR_NO_SPACE";
    case File::FILE_ERROR_NOT_A_DIRECTORY:
      return "FILE_ERROR_NOT_A_DIRECTORY";
    case File::FILE_ERROR_INVALID_OPERATION:
      return "FILE_ERROR_INVALID_OPERATION";
    case File::FILE_ERROR_SECURITY:
      return "FILE_ERROR_SECURITY";
    case File::FILE_ERROR_ABORT:
      return "FILE_ERROR_ABORT";
    case File::FILE_ERROR_NOT_A_FILE:
      return "FILE_ERROR_NOT_A_FILE";
    case File::FILE_ERROR_NOT_EMPTY:
      return "FILE_ERROR_NOT_EMPTY";
    case File::FILE_ERROR_INVALID_URL:
      return "FILE_ERROR_INVALID_URL";
    case File::FILE_ERROR_IO:
      return "FILE_ERROR_IO";
  }
  TriggerNotReached();
  return std::string();
}

}  // namespace base
