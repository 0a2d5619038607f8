/*
 * Emulates the platform's file API (CreateFileW, ReadFile and WriteFile, byte-range locks,
 * attributes, delete, move, replace, copy, free space, file mappings, _wfsopen) with POSIX calls
 * on host paths. Each name goes through HostPath, and each open through OpenFileObject. That
 * builds a FileObject, which CreateHandleForObject wraps in a handle; FileFromHandle gets it back
 * for later calls. Share modes are kept as open-file-description read locks on fixed bytes far
 * past the data, checked and taken under a flock by ShareLock. Delete, move and replace take part
 * through a short-lived read-only descriptor. Failures go out through SetLastError, and views made
 * by MapViewOfFile are tracked in a process-wide map that UnmapViewOfFile consults.
 */
#include "winsys/files/files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "winsys/base/eintr.h"
#include "winsys/base/file_time.h"
#include "winsys/files/file_mapping.h"
#include "winsys/handles/kernel_object.h"
#include "winsys/paths/paths.h"
#include "winsys/security/file_security.h"

namespace winsys {
namespace {

// Access classes that share modes govern.
constexpr DWORD kReadRights =
    GENERIC_READ | GENERIC_EXECUTE | GENERIC_ALL | FILE_READ_DATA | FILE_EXECUTE;
// Rights counted as writing data for share modes and data access. Append rights are kept apart, so
// an append-only open can be told from a full writer.
constexpr DWORD kWriteDataRights = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA;
constexpr DWORD kAppendRights = GENERIC_WRITE | GENERIC_ALL | FILE_APPEND_DATA;
// Only GENERIC_ALL and DELETE count as deletion; GENERIC_WRITE alone takes no part in the delete
// share checks.
constexpr DWORD kDeleteRights = GENERIC_ALL | DELETE;
constexpr DWORD kWriteAttributeRights = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_ATTRIBUTES;

// Each open holds shared byte-range locks (open-file-description locks, so
// they belong to the open, not the process) far beyond any real data: one
// byte per access it has and one per access it denies to others. A flock()
// on the same descriptor makes test-and-take atomic among all opens.
constexpr off_t kLockBase = static_cast<off_t>(0x7FFFFFFFFFFF0000LL);
// Offsets from kLockBase. TakeAll treats the first six as one array and joins runs of adjacent
// ones, and AnyHeldByOthers probes kDeletePending + 1 bytes to cover all seven, so the values must
// stay consecutive from zero.
enum LockByte : off_t {
  kHasRead = 0,
  kHasWrite = 1,
  kHasDelete = 2,
  kDeniesRead = 3,
  kDeniesWrite = 4,
  kDeniesDelete = 5,
  // Held by the open that marked the file for deletion: until it closes,
  // the name stays but nobody may open it again.
  kDeletePending = 6,
};

// False for opens asking only for attributes or security rights; such opens skip both the
// compatibility checks and the lock bytes.
bool HasDataAccess(DWORD access) {
  return access & (kReadRights | kWriteDataRights | kAppendRights | kDeleteRights);
}

// Returns false so that BOOL functions can end with `return FailWith(...)`.
bool FailWith(DWORD error) {
  SetLastError(error);
  return false;
}

// Uses the errno left by the failing call, so nothing may run between that call and this one that
// could change errno.
bool FailWithErrno() {
  return FailWith(ErrorFromErrno(errno));
}

// Trailing slashes are dropped first. Examples: "/a/b/" gives "/a", "/a" gives "/", "/" gives "/",
// and "name" or an empty string gives ".".
std::string ParentOf(const std::string& linux_path) {
  size_t end = linux_path.size();
  while (end > 1 && linux_path[end - 1] == '/')
    --end;
  const size_t slash = linux_path.rfind('/', end - 1);
  if (slash == std::string::npos)
    return ".";
  if (slash == 0)
    return "/";
  return linux_path.substr(0, slash);
}

// ERROR_FILE_NOT_FOUND when the folder of `linux_path` exists, else
// ERROR_PATH_NOT_FOUND, as the platform tells the two apart.
DWORD NotFoundError(const std::string& linux_path) {
  // A parent that is missing or not a folder gives path-not-found. For /x/y/z with /x/y missing,
  // the result is ERROR_PATH_NOT_FOUND, not ERROR_FILE_NOT_FOUND.
  struct stat info;
  if (stat(ParentOf(linux_path).c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    return ERROR_FILE_NOT_FOUND;
  return ERROR_PATH_NOT_FOUND;
}

// ENOTDIR means some middle component is not a folder, which the platform reports as a missing
// path.
DWORD ErrorForPath(int posix_errno, const std::string& linux_path) {
  if (posix_errno == ENOENT)
    return NotFoundError(linux_path);
  if (posix_errno == ENOTDIR)
    return ERROR_PATH_NOT_FOUND;
  return ErrorFromErrno(posix_errno);
}

// A drive's root always exists on the platform the system was written for:
// its folder below the system root is made on first use.
void EnsureDriveFolder(std::u16string_view path) {
  // Only names starting with a drive letter and a colon qualify; anything else is left alone.
  if (path.size() < 2 || path[1] != u':')
    return;
  // OR-ing 0x20 lowers ASCII capitals, so 'C' and 'c' both pass the range test below.
  const char16_t letter = path[0] | 0x20;
  if (letter < u'a' || letter > u'z')
    return;
  // Asks for the root of the drive ("X:\"), not for the folder of the given name.
  const std::optional<std::string> root = ToLinuxPath(std::u16string{path[0], u':', u'\\'});
  if (!root)
    return;
  // Each root is attempted once per process. Creation errors are ignored and the root is recorded
  // either way, so a failed attempt is not retried.
  static std::mutex lock;
  static auto* made = new std::set<std::string>();
  std::lock_guard<std::mutex> guard(lock);
  if (made->count(*root))
    return;
  std::error_code ignored;
  std::filesystem::create_directories(*root, ignored);
  made->insert(*root);
}

// Converts a name to a host path. An empty name fails with ERROR_PATH_NOT_FOUND, and a failed
// conversion passes ToLinuxPath's nullopt through unchanged. The drive folder is made only once
// the conversion succeeds.
std::optional<std::string> HostPath(std::u16string_view path) {
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return std::nullopt;
  }
  std::optional<std::string> host = ToLinuxPath(path);
  if (host)
    EnsureDriveFolder(path);
  return host;
}

// Read-only means no write bit for anyone: 0444 is read-only, while 0644 and 0200 are not.
bool IsReadOnlyMode(mode_t mode) {
  return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// A link reports only the reparse point bit, plus the directory bit when its target is a folder;
// it never gets READONLY. NORMAL is returned only when no other bit applies.
DWORD AttributesFromStat(const struct stat& info, bool is_link, bool target_is_dir) {
  DWORD attributes = 0;
  if (is_link) {
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    if (target_is_dir)
      attributes |= FILE_ATTRIBUTE_DIRECTORY;
    return attributes;
  }
  if (S_ISDIR(info.st_mode))
    attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (IsReadOnlyMode(info.st_mode))
    attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

// Reads the attributes of `linux_path` without following a final link.
bool ReadAttributes(const std::string& linux_path, DWORD* attributes, struct stat* out_info) {
  // lstat leaves a final link unresolved, so the link itself is described.
  struct stat info;
  if (lstat(linux_path.c_str(), &info) != 0)
    return FailWith(ErrorForPath(errno, linux_path));
  bool target_is_dir = false;
  const bool is_link = S_ISLNK(info.st_mode);
  if (is_link) {
    struct stat target;
    // The link is followed only to choose the directory bit. A dangling link yields no directory
    // bit instead of an error.
    target_is_dir = stat(linux_path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
  }
  *attributes = AttributesFromStat(info, is_link, target_is_dir);
  if (out_info)
    *out_info = info;
  return true;
}

// Share-mode bookkeeping on one descriptor open for reading.
class ShareLock {
 public:
  // The flock is exclusive and belongs to this open. Another open of the same file waits here
  // until this object is destroyed, which makes check-then-take one step. With fd -1 nothing is
  // locked, and every later query says nothing is held.
  explicit ShareLock(int fd) : fd_(fd) {
    if (fd_ >= 0)
      HandleEintr([&] { return flock(fd_, LOCK_EX); });
  }
  ShareLock(const ShareLock&) = delete;
  ShareLock& operator=(const ShareLock&) = delete;
  // Only the flock is released; byte locks taken through this object stay with the open until its
  // descriptor closes.
  ~ShareLock() {
    if (fd_ >= 0)
      flock(fd_, LOCK_UN);
  }

  // Whether another open holds `byte`.
  bool HeldByOthers(LockByte byte) const {
    // The cached whole-range probe answers most calls without probing the single byte.
    if (fd_ < 0 || !AnyHeldByOthers())
      return false;
    struct flock probe = {};
    // A write-lock probe conflicts with any read lock held by another open; this open's own locks
    // never conflict, so they are not seen. A failed probe counts as not held.
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kLockBase + byte;
    probe.l_len = 1;
    if (fcntl(fd_, F_OFD_GETLK, &probe) != 0)
      return false;
    return probe.l_type != F_UNLCK;
  }

  // Read locks, so any number of opens can hold the same byte at once.
  bool Take(LockByte byte) const { return Set(byte, F_RDLCK); }
  bool Release(LockByte byte) const { return Set(byte, F_UNLCK); }

  // Sets `count` consecutive bytes from `byte`. F_OFD_SETLK never waits; callers of Take, Release
  // and TakeAll ignore the result.
  bool Set(LockByte byte, short type, off_t count = 1) const {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = kLockBase + byte;
    lock.l_len = count;
    return fcntl(fd_, F_OFD_SETLK, &lock) == 0;
  }

  // Whether an open with `access` and `share` fits the opens that exist.
  // An open without data access (attributes, WRITE_DAC) takes no part in
  // share modes at all, as on the platform.
  bool Compatible(DWORD access, DWORD share) const {
    // Example: an open that shares only read holds kDeniesWrite. A later open asking GENERIC_WRITE
    // fails the second test and gets a sharing violation.
    if (!HasDataAccess(access))
      return true;
    if ((access & kReadRights) && HeldByOthers(kDeniesRead))
      return false;
    if ((access & (kWriteDataRights | kAppendRights)) && HeldByOthers(kDeniesWrite))
      return false;
    if ((access & kDeleteRights) && HeldByOthers(kDeniesDelete))
      return false;
    // The last three tests are the other direction: the new open refuses to share what an existing
    // open already has.
    if (!(share & FILE_SHARE_READ) && HeldByOthers(kHasRead))
      return false;
    if (!(share & FILE_SHARE_WRITE) && HeldByOthers(kHasWrite))
      return false;
    if (!(share & FILE_SHARE_DELETE) && HeldByOthers(kHasDelete))
      return false;
    return true;
  }

  // Records what this open has and what it denies. It must run under the same ShareLock that ran
  // Compatible, or two opens could both pass and then conflict.
  void TakeAll(DWORD access, DWORD share) const {
    if (fd_ < 0 || !HasDataAccess(access))
      return;
    // Sized kDeletePending so it covers bytes 0 to 5; byte 6 is only set by SetDeletePending.
    bool wanted[kDeletePending] = {};
    wanted[kHasRead] = access & kReadRights;
    wanted[kHasWrite] = access & (kWriteDataRights | kAppendRights);
    wanted[kHasDelete] = access & kDeleteRights;
    wanted[kDeniesRead] = !(share & FILE_SHARE_READ);
    wanted[kDeniesWrite] = !(share & FILE_SHARE_WRITE);
    wanted[kDeniesDelete] = !(share & FILE_SHARE_DELETE);
    // Neighbouring bytes are taken in one call; the locks are the same.
    for (int first = 0; first < kDeletePending;) {
      if (!wanted[first]) {
        ++first;
        continue;
      }
      int end = first + 1;
      while (end < kDeletePending && wanted[end])
        ++end;
      Set(static_cast<LockByte>(first), F_RDLCK, end - first);
      first = end;
    }
  }

 private:
  // Whether another open holds any byte of the bookkeeping. Mostly none does
  // (a file just made), and one probe then answers every question. Asked
  // once: while the flock is held nobody else takes a byte, and one let go
  // meanwhile only sends the questions to the byte-by-byte probes.
  bool AnyHeldByOthers() const {
    // Any probe failure sets the cache to 1. The per-byte probes then decide each question,
    // instead of a failed probe wrongly saying "none held".
    if (any_held_by_others_ < 0) {
      struct flock probe = {};
      probe.l_type = F_WRLCK;
      probe.l_whence = SEEK_SET;
      probe.l_start = kLockBase;
      probe.l_len = kDeletePending + 1;
      // Unsure after a failed probe: the bytes are probed one by one.
      any_held_by_others_ =
          fcntl(fd_, F_OFD_GETLK, &probe) != 0 || probe.l_type != F_UNLCK ? 1 : 0;
    }
    return any_held_by_others_ == 1;
  }

  // Not owned: ShareLock never closes it, and the caller keeps it open for the lock's whole life.
  const int fd_;
  // -1 means not yet probed, 0 means nobody else holds any byte, 1 means someone may.
  mutable int any_held_by_others_ = -1;  // Unknown until first asked.
};

// A descriptor to take part in share modes for `linux_path` while deleting,
// moving or replacing it; -1 when the path is not a file or folder we can read.
int OpenForShareCheck(const std::string& linux_path) {
  // O_NOFOLLOW makes the open fail on a final link, so links take no part in share checks.
  // O_NONBLOCK keeps a FIFO from blocking the open, and the fstat below turns away anything but
  // regular files and folders.
  const int fd = HandleEintr(
      [&] { return open(linux_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK); });
  if (fd < 0)
    return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) {
    close(fd);
    return -1;
  }
  return fd;
}

// Share-mode bookkeeping on the two files of a move or replace (either
// descriptor may be -1). The flocks are taken in (device, inode) order, so
// that two calls on the same two files never wait for each other, and only
// once when both descriptors name one file: a flock through a second open of
// a file this thread has locked already would wait for itself.
class ShareLockPair {
 public:
  // With either descriptor -1, `both` is false and the flocks are taken in argument order; a
  // ShareLock on -1 locks nothing.
  ShareLockPair(int first_fd, int second_fd) {
    struct stat first, second;
    const bool both = first_fd >= 0 && second_fd >= 0 && fstat(first_fd, &first) == 0 &&
                      fstat(second_fd, &second) == 0;
    // Two descriptors naming one inode get a single ShareLock. A second flock on the other
    // descriptor would wait for the first.
    if (both && first.st_dev == second.st_dev && first.st_ino == second.st_ino) {
      first_.emplace(first_fd);
      return;
    }
    // Example: the first file on (dev 8, ino 50) and the second on (8, 20). The second is locked
    // first, because (8, 20) < (8, 50).
    if (both &&
        std::make_pair(second.st_dev, second.st_ino) < std::make_pair(first.st_dev, first.st_ino)) {
      second_.emplace(second_fd);
      first_.emplace(first_fd);
    } else {
      first_.emplace(first_fd);
      second_.emplace(second_fd);
    }
  }
  ShareLockPair(const ShareLockPair&) = delete;
  ShareLockPair& operator=(const ShareLockPair&) = delete;

  // The locks of the two files (one lock when both name one file).
  const ShareLock& first() const { return *first_; }
  // Falls back to the first lock when both descriptors named one file, so callers need not check
  // which case they got.
  const ShareLock& second() const { return second_ ? *second_ : *first_; }

 private:
  std::optional<ShareLock> first_;
  std::optional<ShareLock> second_;
};

// Owns one descriptor and closes it when destroyed; -1 means none.
class ScopedFd {
 public:
  explicit ScopedFd(int fd = -1) : fd_(fd) {}
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd() {
    if (fd_ >= 0)
      close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Syncs a folder so that a rename in it survives a crash.
void SyncFolder(const std::string& folder) {
  // A folder that cannot be opened, or an fsync that fails, is ignored.
  ScopedFd fd(
      HandleEintr([&] { return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (fd.get() >= 0)
    fsync(fd.get());
}

// Syncs a file's bytes to storage; false with errno set when it cannot.
bool SyncFile(const std::string& path) {
  // errno is left as the failing open or fsync set it, which MoveFileExW reports through
  // FailWithErrno.
  ScopedFd fd(HandleEintr([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  return fd.get() >= 0 && fsync(fd.get()) == 0;
}

// One open file or folder behind a handle. fd_ serves I/O. lock_fd_ carries the share locks: it
// equals fd_ unless fd_ is write-only, and it is -1 for wrapped descriptors that skip share modes.
// Both descriptors are owned and closed on destruction.
class FileObject : public KernelObject {
 public:
  FileObject(int fd, int lock_fd, std::string path, DWORD access, bool is_directory)
      : fd_(fd),
        lock_fd_(lock_fd),
        path_(std::move(path)),
        access_(access),
        is_directory_(is_directory) {}

  // errno and the last error are saved and restored, so dropping the last reference inside another
  // call does not change what that call reports.
  ~FileObject() override {
    const int saved_errno = errno;
    const DWORD saved_error = GetLastError();
    // Deletion runs before the descriptors close. DeleteNow needs fd_ to compare inodes, and the
    // delete-pending byte keeps blocking new opens until the name is gone.
    if (delete_on_close_)
      DeleteNow();
    // lock_fd_ is closed separately only when it is a second open, so one descriptor is never
    // closed twice. Closing it drops this open's share bytes.
    if (lock_fd_ >= 0 && lock_fd_ != fd_)
      close(lock_fd_);
    if (fd_ >= 0)
      close(fd_);
    errno = saved_errno;
    SetLastError(saved_error);
  }

  int fd() const { return fd_; }
  DWORD access() const { return access_; }
  bool is_directory() const { return is_directory_; }
  // Read rights as share modes define them, so GENERIC_ALL and FILE_EXECUTE also allow ReadFile.
  bool CanRead() const { return access_ & kReadRights; }
  bool CanWrite() const { return access_ & (kWriteDataRights | kAppendRights); }
  void set_delete_on_close(bool value) { delete_on_close_ = value; }

  // LockFileEx and UnlockFileEx on this open; the error number.
  DWORD LockRange(uint64_t offset, uint64_t length, bool exclusive, bool wait);
  DWORD UnlockRange(uint64_t offset, uint64_t length);

  // Marks the file for deletion at close (or takes the mark back); others
  // can no longer open it meanwhile.
  void SetDeletePending(bool value) {
    // The delete mark is set even when lock_fd_ is -1. Such opens still delete at close but cannot
    // keep others from opening.
    delete_on_close_ = value;
    if (lock_fd_ < 0)
      return;
    // The byte changes under the flock, so it cannot slip between another open's HeldByOthers
    // check and its TakeAll.
    ShareLock lock(lock_fd_);
    if (value)
      lock.Take(kDeletePending);
    else
      lock.Release(kDeletePending);
  }

 private:
  // Deletes the file only while the path still names this open file.
  void DeleteNow() {
    // Deletes nothing if the name now leads to another file, for example after a rename or a
    // replace. lstat makes a link placed at the name compare as itself, and any stat failure
    // leaves everything alone.
    struct stat mine, named;
    if (fstat(fd_, &mine) != 0 || lstat(path_.c_str(), &named) != 0)
      return;
    if (mine.st_dev != named.st_dev || mine.st_ino != named.st_ino)
      return;
    if (is_directory_)
      rmdir(path_.c_str());
    else
      unlink(path_.c_str());
  }

  const int fd_;
  const int lock_fd_;
  const std::string path_;
  const DWORD access_;
  const bool is_directory_;
  // Set at open from FILE_FLAG_DELETE_ON_CLOSE or later by SetDeletePending; read only by the
  // destructor.
  bool delete_on_close_ = false;

  // One LockFileEx range of this handle. The kernel lets one open overlap its own locks freely, so
  // overlaps within a handle are refused from this list.
  struct RangeLock {
    uint64_t offset;
    uint64_t length;
    int fd;        // The descriptor whose open holds it.
    bool pending;  // Still waiting for other holders.
  };
  // Guards only range_locks_; it is never held across the kernel call that may wait.
  std::mutex range_locks_lock_;
  std::vector<RangeLock> range_locks_;  // Guarded by range_locks_lock_.
};

// The end of a range of `length` bytes from `offset`, at most 2^64 - 1.
uint64_t RangeEnd(uint64_t offset, uint64_t length) {
  // Saturates instead of wrapping: offset 2^64 - 10 with length 100 gives UINT64_MAX.
  return length > UINT64_MAX - offset ? UINT64_MAX : offset + length;
}

// Sets (or with F_UNLCK clears) the open-file-description lock of the part
// of a range below the share-mode bookkeeping; true when nothing of it lies
// there. The kernel may join a lock with an adjacent one of the same open
// (a share-mode byte, say), but a release frees only the range it names.
bool SetRangeLock(int fd, short type, uint64_t offset, uint64_t length, bool wait) {
  // Only the part below kLockBase reaches the kernel, so ranges never touch the share-mode bytes.
  const uint64_t limit = static_cast<uint64_t>(kLockBase);
  // A range that starts at or past kLockBase exists only in range_locks_ and never conflicts with
  // other opens.
  if (offset >= limit)
    return true;
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  // Example: offset kLockBase - 10 with length 100 gives l_len 10. The length is at least 1
  // because offset is below the limit.
  lock.l_len = static_cast<off_t>(std::min(RangeEnd(offset, length), limit) - offset);
  return HandleEintr([&] { return fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock); }) == 0;
}

// `mode` is O_RDONLY or O_WRONLY, and an O_RDWR descriptor satisfies both; -1 never does.
bool DescriptorAllows(int fd, int mode) {
  if (fd < 0)
    return false;
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && ((flags & O_ACCMODE) == O_RDWR || (flags & O_ACCMODE) == mode);
}

// Reserves the range in range_locks_ under the mutex, then asks the kernel outside the mutex, then
// marks the entry granted or removes it.
DWORD FileObject::LockRange(uint64_t offset, uint64_t length, bool exclusive, bool wait) {
  // A write lock needs an open for writing, a read lock one for reading.
  int fd = -1;
  // No fallback for exclusive locks: lock_fd_ is always read-only, so only a writable fd_ can hold
  // a write lock.
  if (exclusive) {
    if (DescriptorAllows(fd_, O_WRONLY))
      fd = fd_;
  } else if (DescriptorAllows(fd_, O_RDONLY)) {
    fd = fd_;
  } else if (DescriptorAllows(lock_fd_, O_RDONLY)) {
    fd = lock_fd_;
  }
  if (fd < 0)
    return ERROR_ACCESS_DENIED;
  const uint64_t end = RangeEnd(offset, length);
  {
    std::lock_guard<std::mutex> guard(range_locks_lock_);
    // Half-open intervals: [0,10) and [10,20) do not overlap. Pending entries count as well, so a
    // second thread asking for an overlapping range while the first waits is refused at once.
    for (const RangeLock& held : range_locks_) {
      if (offset < RangeEnd(held.offset, held.length) && held.offset < end)
        return ERROR_LOCK_VIOLATION;
    }
    // Reserved while waiting, so that no other thread takes it meanwhile.
    range_locks_.push_back({offset, length, fd, true});
  }
  // Without wait, a conflict returns at once; with wait, the call can block until other opens
  // release.
  const bool locked = SetRangeLock(fd, exclusive ? F_WRLCK : F_RDLCK, offset, length, wait);
  // errno is captured before the mutex is taken again, so the error reported is the kernel's.
  const int error = errno;
  std::lock_guard<std::mutex> guard(range_locks_lock_);
  // Matching on offset alone finds this call's own entry. Lengths are never zero (LockedRangeOf
  // refuses them), so two entries with one offset would overlap and could not both be listed.
  auto it = std::find_if(range_locks_.begin(), range_locks_.end(),
                         [&](const RangeLock& held) { return held.offset == offset; });
  if (locked) {
    it->pending = false;
    return ERROR_SUCCESS;
  }
  range_locks_.erase(it);
  // EAGAIN or EACCES means another open holds a conflicting lock, reported as a lock violation
  // like the platform's.
  if (error == EAGAIN || error == EACCES)
    return ERROR_LOCK_VIOLATION;
  return ErrorFromErrno(error);
}

// Only an exact granted range unlocks: after locking (0, 100), unlocking (0, 50) returns
// ERROR_NOT_LOCKED. Pending ranges cannot be unlocked.
DWORD FileObject::UnlockRange(uint64_t offset, uint64_t length) {
  std::lock_guard<std::mutex> guard(range_locks_lock_);
  auto it = std::find_if(range_locks_.begin(), range_locks_.end(), [&](const RangeLock& held) {
    return held.offset == offset && held.length == length && !held.pending;
  });
  if (it == range_locks_.end())
    return ERROR_NOT_LOCKED;
  // The entry stays listed if the kernel refuses the unlock, so a retry can still find it.
  if (!SetRangeLock(it->fd, F_UNLCK, offset, length, false))
    return ErrorFromErrno(errno);
  range_locks_.erase(it);
  return ERROR_SUCCESS;
}

// A file mapping of one FileObject. The shared pointer keeps the file's descriptor open while the
// mapping handle lives. size_ is fixed at creation, and protect_ holds only the page-protection
// part.
class MappingObject : public KernelObject {
 public:
  MappingObject(std::shared_ptr<FileObject> file, uint64_t size, DWORD protect)
      : file_(std::move(file)), size_(size), protect_(protect) {}

  const FileObject& file() const { return *file_; }
  uint64_t size() const { return size_; }
  DWORD protect() const { return protect_; }

 private:
  const std::shared_ptr<FileObject> file_;
  const uint64_t size_;
  const DWORD protect_;
};

// Handles of other kinds, such as mappings, also fail with ERROR_INVALID_HANDLE.
std::shared_ptr<FileObject> FileFromHandle(HANDLE handle) {
  std::shared_ptr<FileObject> file =
      std::dynamic_pointer_cast<FileObject>(ReferenceObjectByHandle(handle));
  if (!file)
    SetLastError(ERROR_INVALID_HANDLE);
  return file;
}

// Opens `linux_path` as CreateFileW describes; null with the last error set.
std::shared_ptr<FileObject> OpenFileObject(const std::string& linux_path,
                                           DWORD access,
                                           DWORD share,
                                           DWORD disposition,
                                           DWORD flags) {
  // The five dispositions are consecutive values from CREATE_NEW to TRUNCATE_EXISTING, so one
  // range test refuses all others.
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  struct stat info;
  // stat follows links, so "exists" and the folder test below describe a link's target.
  const bool exists = stat(linux_path.c_str(), &info) == 0;
  if (!exists && errno != ENOENT) {
    SetLastError(ErrorForPath(errno, linux_path));
    return nullptr;
  }

  // Folders open only with backup semantics and can never be truncated or created here.
  if (exists && S_ISDIR(info.st_mode)) {
    if (!(flags & FILE_FLAG_BACKUP_SEMANTICS) || disposition == CREATE_ALWAYS ||
        disposition == TRUNCATE_EXISTING) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    if (disposition == CREATE_NEW) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return nullptr;
    }
    // Adding entries needs write permission on the folder.
    if ((access & (kWriteDataRights | kAppendRights)) && ::access(linux_path.c_str(), W_OK) != 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    // Always read-only: write access to a folder is checked above but never used for I/O.
    const int fd =
        HandleEintr([&] { return open(linux_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) {
      SetLastError(ErrorForPath(errno, linux_path));
      return nullptr;
    }
    // Folder opens take part in share modes as files do: an open that denies
    // deletion keeps the folder from being removed or renamed.
    {
      // The flock spans the check and TakeAll and ends with this block, before the FileObject
      // exists.
      ShareLock lock(fd);
      const bool delete_pending = lock.HeldByOthers(kDeletePending);
      if (delete_pending || !lock.Compatible(access, share)) {
        close(fd);
        SetLastError(delete_pending ? ERROR_ACCESS_DENIED : ERROR_SHARING_VIOLATION);
        return nullptr;
      }
      lock.TakeAll(access, share);
    }
    auto folder = std::make_shared<FileObject>(fd, fd, linux_path, access, true);
    folder->set_delete_on_close(flags & FILE_FLAG_DELETE_ON_CLOSE);
    // Opening an existing folder with OPEN_ALWAYS reports ERROR_ALREADY_EXISTS on success, as for
    // files.
    SetLastError(disposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return folder;
  }

  if (exists && disposition == CREATE_NEW) {
    SetLastError(ERROR_FILE_EXISTS);
    return nullptr;
  }
  if (!exists && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)) {
    SetLastError(NotFoundError(linux_path));
    return nullptr;
  }
  const bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  const bool wants_write = (access & (kWriteDataRights | kAppendRights)) || truncates;
  // Read-only files are refused from the mode bits alone, before any open, whatever the kernel
  // would allow.
  if (exists && wants_write && IsReadOnlyMode(info.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }

  int open_flags = O_CLOEXEC | O_NOCTTY;
  // Append access alone writes at the end whatever the offset.
  if ((access & kAppendRights) && !(access & kWriteDataRights))
    open_flags |= O_APPEND;
  int fd = -1;
  bool created = false;
  bool expect_existing = exists;
  // Each race flips expect_existing. Example: OPEN_ALWAYS with no file creates with O_EXCL. If
  // another process creates the file first, EEXIST retries as a plain open; if the file is then
  // deleted, ENOENT retries the create. After 16 rounds the open fails as a sharing violation.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const bool exclusive =
        disposition == CREATE_NEW ||
        ((disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS) && !expect_existing);
    // CREATE_NEW always creates exclusively. OPEN_EXISTING and TRUNCATE_EXISTING never pass
    // O_CREAT.
    const int creation = exclusive ? (O_CREAT | O_EXCL) : 0;
    fd = HandleEintr([&] {
      return open(linux_path.c_str(), open_flags | creation | (wants_write ? O_RDWR : O_RDONLY),
                  0666);
    });
    // A writable file without read permission, mode 0200 say, fails O_RDWR with EACCES but opens
    // O_WRONLY. Such a descriptor then needs the separate lock descriptor below.
    if (fd < 0 && errno == EACCES && wants_write) {
      fd = HandleEintr(
          [&] { return open(linux_path.c_str(), open_flags | creation | O_WRONLY, 0666); });
    }
    if (fd >= 0) {
      // Only an exclusive create proves this call made the file.
      created = exclusive;
      break;
    }
    // Another process created or deleted the file meanwhile: try the other way.
    if (errno == EEXIST && disposition != CREATE_NEW) {
      expect_existing = true;
      continue;
    }
    if (errno == ENOENT && expect_existing &&
        (disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS)) {
      expect_existing = false;
      continue;
    }
    // EEXIST is final only for CREATE_NEW, since every other case retried above.
    SetLastError(errno == EEXIST ? ERROR_FILE_EXISTS : ErrorForPath(errno, linux_path));
    return nullptr;
  }
  if (fd < 0) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return nullptr;
  }

  // A write-only descriptor cannot hold read locks: use a second open.
  int lock_fd = fd;
  // Reopening through /proc makes a new read-only open of the same file. If that fails, lock_fd is
  // -1, and the open takes and checks no share bytes.
  if ((fcntl(fd, F_GETFL) & O_ACCMODE) == O_WRONLY) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    lock_fd = HandleEintr([&] { return open(self.c_str(), O_RDONLY | O_CLOEXEC); });
  }
  {
    ShareLock lock(lock_fd);
    const bool delete_pending = lock.HeldByOthers(kDeletePending);
    if (delete_pending || !lock.Compatible(access, share)) {
      if (lock_fd >= 0 && lock_fd != fd)
        close(lock_fd);
      close(fd);
      SetLastError(delete_pending ? ERROR_ACCESS_DENIED : ERROR_SHARING_VIOLATION);
      return nullptr;
    }
    lock.TakeAll(access, share);
    // Truncation waits until the share check has passed, so a refused open leaves the data intact.
    // A file this call created is already empty.
    if (truncates && !created && ftruncate(fd, 0) != 0) {
      const int error = errno;
      if (lock_fd >= 0 && lock_fd != fd)
        close(lock_fd);
      close(fd);
      SetLastError(ErrorFromErrno(error));
      return nullptr;
    }
  }
  // The descriptor was opened before the chmod, so this handle can still write the read-only file.
  if (created && (flags & FILE_ATTRIBUTE_READONLY))
    fchmod(fd, 0444);
  // A file written anew for running gets the execute bits that running
  // takes here, wherever it may be read.
  struct stat written;
  if ((created || truncates) && (access & GENERIC_EXECUTE) && fstat(fd, &written) == 0) {
    const mode_t mode = written.st_mode & 07777;
    // Each read bit shifted right by two becomes the matching execute bit: 0644 becomes 0644 |
    // 0111 = 0755.
    fchmod(fd, mode | ((mode & (S_IRUSR | S_IRGRP | S_IROTH)) >> 2));
  }

  auto file = std::make_shared<FileObject>(fd, lock_fd, linux_path, access, false);
  file->set_delete_on_close(flags & FILE_FLAG_DELETE_ON_CLOSE);
  // An existing file opened by OPEN_ALWAYS or replaced by CREATE_ALWAYS reports
  // ERROR_ALREADY_EXISTS with success.
  const bool reports_existing =
      !created && (disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS);
  SetLastError(reports_existing ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return file;
}

// Copies every byte of `from` into `to` from their current positions.
bool CopyBytes(int from, int to) {
  // Short writes are resumed until the whole chunk is written. Any read or write error stops the
  // copy, with the last error set from errno.
  char buffer[64 * 1024];
  while (true) {
    const ssize_t count = HandleEintr([&] { return read(from, buffer, sizeof(buffer)); });
    if (count < 0)
      return FailWithErrno();
    if (count == 0)
      return true;
    ssize_t done = 0;
    while (done < count) {
      const ssize_t written =
          HandleEintr([&] { return write(to, buffer + done, static_cast<size_t>(count - done)); });
      if (written < 0)
        return FailWithErrno();
      done += written;
    }
  }
}

// CopyFileW on host paths.
bool CopyHostFile(const std::string& from, const std::string& to, bool fail_if_exists) {
  // stat follows links, so copying a link copies its target's bytes and mode.
  struct stat source_info;
  if (stat(from.c_str(), &source_info) != 0)
    return FailWith(ErrorForPath(errno, from));
  if (S_ISDIR(source_info.st_mode))
    return FailWith(ERROR_ACCESS_DENIED);
  // The source shares everything, but it still fails if another open denies reading or the file is
  // delete-pending.
  std::shared_ptr<FileObject> source = OpenFileObject(
      from, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, 0);
  if (!source)
    return false;
  struct stat target_info;
  if (lstat(to.c_str(), &target_info) == 0) {
    if (fail_if_exists)
      return FailWith(ERROR_FILE_EXISTS);
    // A folder or read-only target is refused before any open, and an existing file is refused
    // when `fail_if_exists` is set.
    if (S_ISDIR(target_info.st_mode) || IsReadOnlyMode(target_info.st_mode))
      return FailWith(ERROR_ACCESS_DENIED);
  }
  std::shared_ptr<FileObject> target =
      OpenFileObject(to, GENERIC_WRITE, 0, fail_if_exists ? CREATE_NEW : CREATE_ALWAYS, 0);
  if (!target)
    return false;
  if (!CopyBytes(source->fd(), target->fd())) {
    const DWORD error = GetLastError();
    // `target` is the only reference, so the partial copy is deleted when it is released on
    // return.
    target->set_delete_on_close(true);
    return FailWith(error);
  }
  // Mode and times follow the bytes; their errors are ignored. In the futimens array, index 0 is
  // the access time and index 1 is the modification time.
  fchmod(target->fd(), source_info.st_mode & 07777);
  const struct timespec times[2] = {source_info.st_atim, source_info.st_mtim};
  futimens(target->fd(), times);
  return true;
}

// Views made by MapViewOfFile: start address → length.
std::mutex& ViewsLock() {
  // Function-local statics, so the mutex and the heap map already exist whenever any view is made.
  // The map is never destroyed.
  static std::mutex lock;
  return lock;
}
std::map<uintptr_t, size_t>& Views() {
  static auto* views = new std::map<uintptr_t, size_t>();
  return *views;
}

}  // namespace

HANDLE CreateFileW(std::u16string_view file_name,
                   DWORD desired_access,
                   DWORD share_mode,
                   SECURITY_ATTRIBUTES* security_attributes,
                   DWORD creation_disposition,
                   DWORD flags_and_attributes,
                   HANDLE template_file) {
  // The order is: host path, DACL check, open, security inheritance for a file this call made,
  // then the handle.
  std::optional<std::string> path = HostPath(file_name);
  if (!path)
    return INVALID_HANDLE_VALUE;
  // A DACL written for the file decides what may be asked of it.
  if (!internal::CheckFileOpenAccess(*path, desired_access))
    return INVALID_HANDLE_VALUE;
  // Probed before opening, to tell whether this call created the file and so should give it
  // inherited security.
  const bool existed = ::access(path->c_str(), F_OK) == 0;
  std::shared_ptr<FileObject> file =
      OpenFileObject(*path, desired_access, share_mode, creation_disposition, flags_and_attributes);
  if (!file)
    return INVALID_HANDLE_VALUE;
  // Holds the open's result (ERROR_ALREADY_EXISTS or success), restored after the calls below so
  // the caller sees it.
  const DWORD error = GetLastError();
  if (!existed)
    internal::InheritFileSecurity(*path);
  HANDLE handle = CreateHandleForObject(std::move(file));
  SetLastError(error);
  return handle;
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD to_read, DWORD* bytes_read, OVERLAPPED* overlapped) {
  if (bytes_read)
    *bytes_read = 0;
  std::shared_ptr<FileObject> object = FileFromHandle(file);
  if (!object)
    return false;
  if (object->is_directory())
    return FailWith(ERROR_INVALID_FUNCTION);
  if (!object->CanRead())
    return FailWith(ERROR_ACCESS_DENIED);
  ssize_t count;
  if (overlapped) {
    // The two halves form one offset: OffsetHigh 1 and Offset 0 give 4294967296. pread leaves the
    // file position where it was.
    const int64_t offset = static_cast<int64_t>(
        (static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset);
    count = HandleEintr([&] { return pread(object->fd(), buffer, to_read, offset); });
    // A positioned read at or past the end fails with ERROR_HANDLE_EOF, while a plain read there
    // succeeds with zero bytes.
    if (count == 0 && to_read > 0)
      return FailWith(ERROR_HANDLE_EOF);
  } else {
    count = HandleEintr([&] { return read(object->fd(), buffer, to_read); });
  }
  if (count < 0)
    return FailWithErrno();
  if (bytes_read)
    *bytes_read = static_cast<DWORD>(count);
  // InternalHigh holds the byte count, as the platform's completed OVERLAPPED does.
  if (overlapped)
    overlapped->InternalHigh = static_cast<uintptr_t>(count);
  return true;
}

BOOL WriteFile(HANDLE file,
               const void* buffer,
               DWORD to_write,
               DWORD* bytes_written,
               OVERLAPPED* overlapped) {
  if (bytes_written)
    *bytes_written = 0;
  std::shared_ptr<FileObject> object = FileFromHandle(file);
  if (!object)
    return false;
  if (object->is_directory())
    return FailWith(ERROR_INVALID_FUNCTION);
  if (!object->CanWrite())
    return FailWith(ERROR_ACCESS_DENIED);
  const char* data = static_cast<const char*>(buffer);
  // -1 means the current position. Otherwise every retry writes at offset + done, so a short
  // pwrite resumes where it stopped.
  int64_t offset =
      overlapped ? static_cast<int64_t>((static_cast<uint64_t>(overlapped->OffsetHigh) << 32) |
                                        overlapped->Offset)
                 : -1;
  DWORD done = 0;
  while (done < to_write) {
    const ssize_t count = HandleEintr([&] {
      return offset >= 0 ? pwrite(object->fd(), data + done, to_write - done, offset + done)
                         : write(object->fd(), data + done, to_write - done);
    });
    if (count < 0) {
      // On failure the caller still learns how many bytes reached the file.
      if (bytes_written)
        *bytes_written = done;
      return FailWithErrno();
    }
    done += static_cast<DWORD>(count);
  }
  if (bytes_written)
    *bytes_written = done;
  if (overlapped)
    overlapped->InternalHigh = done;
  return true;
}

BOOL SetFilePointerEx(HANDLE file, int64_t distance, int64_t* new_position, DWORD move_method) {
  std::shared_ptr<FileObject> object = FileFromHandle(file);
  if (!object)
    return false;
  int whence;
  switch (move_method) {
    case FILE_BEGIN:
      whence = SEEK_SET;
      break;
    case FILE_CURRENT:
      whence = SEEK_CUR;
      break;
    case FILE_END:
      whence = SEEK_END;
      break;
    default:
      return FailWith(ERROR_INVALID_PARAMETER);
  }
  const off_t position = lseek(object->fd(), distance, whence);
  if (position < 0)
    return FailWith(errno == EINVAL ? ERROR_NEGATIVE_SEEK : ErrorFromErrno(errno));
  if (new_position)
    *new_position = position;
  return true;
}

BOOL SetEndOfFile(HANDLE file) {
  std::shared_ptr<FileObject> object = FileFromHandle(file);
  if (!object)
    return false;
  if (object->is_directory() || !object->CanWrite())
    return FailWith(ERROR_ACCESS_DENIED);
  // The file is cut to the current position, or grown with zeros when the position lies past the
  // end.
  const off_t position = lseek(object->fd(), 0, SEEK_CUR);
  if (position < 0 || HandleEintr([&] { return ftruncate(object->fd(), position); }) != 0)
    return FailWithErrno();
  return true;
}

BOOL FlushFileBuffers(HANDLE file) {
  std::shared_ptr<FileObject> object = FileFromHandle(file);
  if (!object)
    return false;
  // Folders may be flushed whatever their access; files need write access.
  if (!object->is_directory() && !object->CanWrite())
    return FailWith(ERROR_ACCESS_DENIED);
  if (HandleEintr([&] { return fsync(object->fd()); }) != 0)
    return FailWithErrno();
  return true;
}

namespace {

// The file and the byte range of a LockFileEx or UnlockFileEx call; null,
// with the last error set, when the call is refused.
std::shared_ptr<FileObject> LockedRangeOf(HANDLE file,
                                          DWORD reserved,
                                          DWORD bytes_low,
                                          DWORD bytes_high,
                                          const OVERLAPPED* overlapped,
                                          uint64_t* offset,
                                          uint64_t* length) {
  *length = (static_cast<uint64_t>(bytes_high) << 32) | bytes_low;
  // A zero length is refused here, which LockRange relies on to find its own entry by offset
  // alone.
  if (reserved != 0 || *length == 0 || !overlapped) {
    FailWith(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  *offset = (static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset;
  return FileFromHandle(file);
}

}  // namespace

BOOL LockFileEx(HANDLE file,
                DWORD flags,
                DWORD reserved,
                DWORD bytes_low,
                DWORD bytes_high,
                OVERLAPPED* overlapped) {
  uint64_t offset = 0;
  uint64_t length = 0;
  std::shared_ptr<FileObject> object =
      LockedRangeOf(file, reserved, bytes_low, bytes_high, overlapped, &offset, &length);
  if (!object)
    return false;
  // Without LOCKFILE_FAIL_IMMEDIATELY the call waits for other opens to release.
  const DWORD error = object->LockRange(offset, length, flags & LOCKFILE_EXCLUSIVE_LOCK,
                                        !(flags & LOCKFILE_FAIL_IMMEDIATELY));
  if (error != ERROR_SUCCESS)
    return FailWith(error);
  return true;
}

BOOL UnlockFileEx(HANDLE file,
                  DWORD reserved,
                  DWORD bytes_low,
                  DWORD bytes_high,
                  OVERLAPPED* overlapped) {
  uint64_t offset = 0;
  uint64_t length = 0;
  std::shared_ptr<FileObject> object =
      LockedRangeOf(file, reserved, bytes_low, bytes_high, overlapped, &offset, &length);
  if (!object)
    return false;
  const DWORD error = object->UnlockRange(offset, length);
  if (error != ERROR_SUCCESS)
    return FailWith(error);
  return true;
}

BOOL GetFileSizeEx(HANDLE file, int64_t* size) {
  std::shared_ptr<FileObject> object = FileFromHandle(file);
  if (!object)
    return false;
  struct stat info;
  if (fstat(object->fd(), &info) != 0)
    return FailWithErrno();
  *size = object->is_directory() ? 0 : info.st_size;
  return true;
}

BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
  std::shared_ptr<FileObject> object = FileFromHandle(file);
  if (!object)
    return false;
  struct stat st;
  if (fstat(object->fd(), &st) != 0)
    return FailWithErrno();
  // Folders report size 0.
  const uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  info->dwFileAttributes = AttributesFromStat(st, false, false);
  // The platform's creation time is filled from st_ctim, the status change time.
  info->ftCreationTime = TimespecToFileTime(st.st_ctim);
  info->ftLastAccessTime = TimespecToFileTime(st.st_atim);
  info->ftLastWriteTime = TimespecToFileTime(st.st_mtim);
  // The volume serial keeps only the low 32 bits of st_dev, while the file index keeps all 64 bits
  // of the inode in two halves.
  info->dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev);
  info->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  info->nFileSizeLow = static_cast<DWORD>(size);
  info->nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
  info->nFileIndexHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_ino) >> 32);
  info->nFileIndexLow = static_cast<DWORD>(st.st_ino);
  return true;
}

BOOL SetFileTime(HANDLE file,
                 const FILETIME* creation_time,
                 const FILETIME* last_access_time,
                 const FILETIME* last_write_time) {
  std::shared_ptr<FileObject> object = FileFromHandle(file);
  if (!object)
    return false;
  // Needs write-attribute rights, which GENERIC_WRITE and GENERIC_ALL also grant.
  if (!(object->access() & kWriteAttributeRights))
    return FailWith(ERROR_ACCESS_DENIED);
  struct timespec times[2];
  // UTIME_OMIT leaves a time untouched when its argument is null.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_nsec = UTIME_OMIT;
  if (last_access_time)
    times[0] = FileTimeToTimespec(*last_access_time);
  if (last_write_time)
    times[1] = FileTimeToTimespec(*last_write_time);
  if (futimens(object->fd(), times) != 0)
    return FailWithErrno();
  return true;
}

BOOL SetFileInformationByHandle(HANDLE file,
                                FILE_INFO_BY_HANDLE_CLASS info_class,
                                const void* info,
                                DWORD size) {
  std::shared_ptr<FileObject> object = FileFromHandle(file);
  if (!object)
    return false;
  // Only the delete disposition is supported; every other class is an invalid parameter.
  if (info_class != FileDispositionInfo || !info || size < sizeof(FILE_DISPOSITION_INFO))
    return FailWith(ERROR_INVALID_PARAMETER);
  if (!(object->access() & kDeleteRights))
    return FailWith(ERROR_ACCESS_DENIED);
  // A nonzero DeleteFile marks the file and clears the mark otherwise. The file goes only when
  // this handle's object is destroyed.
  object->SetDeletePending(static_cast<const FILE_DISPOSITION_INFO*>(info)->DeleteFile != 0);
  return true;
}

DWORD GetFileAttributesW(std::u16string_view file_name) {
  std::optional<std::string> path = HostPath(file_name);
  DWORD attributes;
  if (!path || !ReadAttributes(*path, &attributes, nullptr))
    return INVALID_FILE_ATTRIBUTES;
  return attributes;
}

BOOL GetFileAttributesExW(std::u16string_view file_name,
                          GET_FILEEX_INFO_LEVELS level,
                          WIN32_FILE_ATTRIBUTE_DATA* info) {
  if (level != GetFileExInfoStandard || !info)
    return FailWith(ERROR_INVALID_PARAMETER);
  std::optional<std::string> path = HostPath(file_name);
  DWORD attributes;
  struct stat st;
  if (!path || !ReadAttributes(*path, &attributes, &st))
    return false;
  // Links report size 0, because ReadAttributes used lstat and a link is not S_ISREG.
  const uint64_t size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  info->dwFileAttributes = attributes;
  info->ftCreationTime = TimespecToFileTime(st.st_ctim);
  info->ftLastAccessTime = TimespecToFileTime(st.st_atim);
  info->ftLastWriteTime = TimespecToFileTime(st.st_mtim);
  info->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  info->nFileSizeLow = static_cast<DWORD>(size);
  return true;
}

BOOL SetFileAttributesW(std::u16string_view file_name, DWORD attributes) {
  std::optional<std::string> path = HostPath(file_name);
  if (!path)
    return false;
  struct stat info;
  if (stat(path->c_str(), &info) != 0)
    return FailWith(ErrorForPath(errno, *path));
  // Only READONLY has an effect. Setting it clears every write bit (0664 becomes 0444); clearing
  // it on a read-only file adds only the owner's write bit (0444 becomes 0644).
  mode_t mode = info.st_mode & 07777;
  if (attributes & FILE_ATTRIBUTE_READONLY)
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  else if (IsReadOnlyMode(mode))
    mode |= S_IWUSR;
  // chmod runs only when the mode changes. stat followed links, so a link's target is changed.
  if (mode != (info.st_mode & 07777) && chmod(path->c_str(), mode) != 0)
    return FailWithErrno();
  return true;
}

BOOL DeleteFileW(std::u16string_view file_name) {
  std::optional<std::string> path = HostPath(file_name);
  if (!path)
    return false;
  // lstat, so a link is deleted itself and a dangling link can still be deleted.
  struct stat info;
  if (lstat(path->c_str(), &info) != 0)
    return FailWith(ErrorForPath(errno, *path));
  if (S_ISDIR(info.st_mode))
    return FailWith(ERROR_ACCESS_DENIED);
  // A link's own mode bits are not checked for read-only.
  if (!S_ISLNK(info.st_mode) && IsReadOnlyMode(info.st_mode))
    return FailWith(ERROR_ACCESS_DENIED);
  // The flock is held through the unlink, so no other open can take a deny-delete byte between the
  // check and the removal. Links get -1 and skip the checks.
  ScopedFd fd(OpenForShareCheck(*path));
  ShareLock lock(fd.get());
  if (lock.HeldByOthers(kDeletePending))
    return FailWith(ERROR_ACCESS_DENIED);
  if (lock.HeldByOthers(kDeniesDelete))
    return FailWith(ERROR_SHARING_VIOLATION);
  if (unlink(path->c_str()) != 0)
    return FailWith(ErrorForPath(errno, *path));
  return true;
}

BOOL RemoveDirectoryW(std::u16string_view path_text) {
  std::optional<std::string> path = HostPath(path_text);
  if (!path)
    return false;
  struct stat info;
  if (lstat(path->c_str(), &info) != 0)
    return FailWith(ErrorForPath(errno, *path));
  // A link is never removed through rmdir, and its target folder keeps its contents.
  if (S_ISLNK(info.st_mode)) {
    // A link to a folder is removed itself; its target is left alone.
    struct stat target;
    if (stat(path->c_str(), &target) != 0 || !S_ISDIR(target.st_mode))
      return FailWith(ERROR_DIRECTORY);
    if (unlink(path->c_str()) != 0)
      return FailWithErrno();
    return true;
  }
  if (!S_ISDIR(info.st_mode))
    return FailWith(ERROR_DIRECTORY);
  // Only deny-delete is checked here; there is no delete-pending check as in DeleteFileW.
  ScopedFd fd(OpenForShareCheck(*path));
  ShareLock lock(fd.get());
  if (lock.HeldByOthers(kDeniesDelete))
    return FailWith(ERROR_SHARING_VIOLATION);
  if (rmdir(path->c_str()) != 0)
    return FailWith(errno == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrorFromErrno(errno));
  return true;
}

BOOL CreateDirectoryW(std::u16string_view path_text, SECURITY_ATTRIBUTES* security_attributes) {
  std::optional<std::string> path = HostPath(path_text);
  if (!path)
    return false;
  // An existing name gives EEXIST, which is mapped through ErrorFromErrno.
  if (mkdir(path->c_str(), 0777) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return FailWith(ERROR_PATH_NOT_FOUND);
    return FailWithErrno();
  }
  // Saved so the security call below cannot change what a successful create reports.
  const DWORD error = GetLastError();
  internal::InheritFileSecurity(*path);
  SetLastError(error);
  return true;
}

BOOL MoveFileExW(std::u16string_view existing, std::u16string_view new_name, DWORD flags) {
  std::optional<std::string> from = HostPath(existing);
  if (!from)
    return false;
  std::optional<std::string> to = HostPath(new_name);
  if (!to)
    return false;
  struct stat from_info;
  // lstat, so a link is moved itself and not its target.
  if (lstat(from->c_str(), &from_info) != 0)
    return FailWith(ErrorForPath(errno, *from));
  ScopedFd from_fd(OpenForShareCheck(*from));
  struct stat to_info;
  const bool target_exists = lstat(to->c_str(), &to_info) == 0;
  // The target's share bytes matter only when something would be replaced.
  ScopedFd to_fd(target_exists ? OpenForShareCheck(*to) : -1);
  // Optional, so the flocks can be dropped before the copy fallback opens the same files.
  std::optional<ShareLockPair> locks(std::in_place, from_fd.get(), to_fd.get());
  const ShareLock& from_lock = locks->first();
  const ShareLock& to_lock = locks->second();
  if (from_lock.HeldByOthers(kDeniesDelete))
    return FailWith(ERROR_SHARING_VIOLATION);

  if (target_exists) {
    if (from_info.st_dev == to_info.st_dev && from_info.st_ino == to_info.st_ino) {
      // Same entry (perhaps another case of one name): nothing to do.
      return true;
    }
    // Reached only when the two names lead to different inodes.
    if (!(flags & MOVEFILE_REPLACE_EXISTING))
      return FailWith(ERROR_ALREADY_EXISTS);
    if (S_ISDIR(to_info.st_mode) || S_ISDIR(from_info.st_mode))
      return FailWith(ERROR_ACCESS_DENIED);
    if (!S_ISLNK(to_info.st_mode) && IsReadOnlyMode(to_info.st_mode))
      return FailWith(ERROR_ACCESS_DENIED);
    if (to_lock.HeldByOthers(kDeniesDelete))
      return FailWith(ERROR_SHARING_VIOLATION);
  }

  int result;
  if (target_exists) {
    result = rename(from->c_str(), to->c_str());
  } else {
    // RENAME_NOREPLACE fails with EEXIST if a file appears after the lstat above. EINVAL means the
    // file system lacks the flag, and a plain rename follows.
    result = renameat2(AT_FDCWD, from->c_str(), AT_FDCWD, to->c_str(), RENAME_NOREPLACE);
    if (result != 0 && errno == EINVAL)
      result = rename(from->c_str(), to->c_str());
  }
  if (result != 0) {
    const int error = errno;
    if (error == EEXIST)
      return FailWith(ERROR_ALREADY_EXISTS);
    // EXDEV means the names lie on different file systems; every other error is final.
    if (error != EXDEV)
      return FailWith(ErrorForPath(error, *from));
    // Only files may be copied across file systems; folders fail with ERROR_NOT_SAME_DEVICE.
    if (!(flags & MOVEFILE_COPY_ALLOWED) || S_ISDIR(from_info.st_mode))
      return FailWith(ERROR_NOT_SAME_DEVICE);
    // The copy's opens take their own share locks on the same files.
    locks.reset();
    if (!CopyHostFile(*from, *to, false))
      return false;
    if ((flags & MOVEFILE_WRITE_THROUGH) && !SyncFile(*to))
      return FailWithErrno();
    // The source goes only after its copy is complete, and synced when write-through was asked.
    if (unlink(from->c_str()) != 0)
      return FailWithErrno();
  }
  // Only a write-through move waits for storage, as on the platform: the
  // sync costs more than the rename.
  if (flags & MOVEFILE_WRITE_THROUGH) {
    // The target's folder is synced, and also the source's folder when it differs.
    SyncFolder(ParentOf(*to));
    if (ParentOf(*to) != ParentOf(*from))
      SyncFolder(ParentOf(*from));
  }
  return true;
}

BOOL MoveFileW(std::u16string_view existing, std::u16string_view new_name) {
  // Never replaces an existing target, but may copy across file systems.
  return MoveFileExW(existing, new_name, MOVEFILE_COPY_ALLOWED);
}

BOOL ReplaceFileW(std::u16string_view replaced,
                  std::u16string_view replacement,
                  std::u16string_view backup,
                  DWORD flags,
                  void* exclude,
                  void* reserved) {
  // A backup name is refused. The other parameters are not consulted.
  if (!backup.empty())
    return FailWith(ERROR_INVALID_PARAMETER);
  std::optional<std::string> target = HostPath(replaced);
  if (!target)
    return false;
  std::optional<std::string> source = HostPath(replacement);
  if (!source)
    return false;
  struct stat target_info, source_info;
  if (lstat(target->c_str(), &target_info) != 0)
    return FailWith(ErrorForPath(errno, *target));
  if (lstat(source->c_str(), &source_info) != 0)
    return FailWith(ErrorForPath(errno, *source));
  // A folder or read-only target cannot be replaced; a folder as the replacement cannot be moved.
  if (S_ISDIR(target_info.st_mode) || IsReadOnlyMode(target_info.st_mode))
    return FailWith(ERROR_UNABLE_TO_REMOVE_REPLACED);
  if (S_ISDIR(source_info.st_mode))
    return FailWith(ERROR_UNABLE_TO_MOVE_REPLACEMENT);

  ScopedFd target_fd(OpenForShareCheck(*target));
  ScopedFd source_fd(OpenForShareCheck(*source));
  ShareLockPair locks(target_fd.get(), source_fd.get());
  // first() is always the target and second() the source, whichever was flocked first.
  if (locks.first().HeldByOthers(kDeniesDelete))
    return FailWith(ERROR_UNABLE_TO_REMOVE_REPLACED);
  if (locks.second().HeldByOthers(kDeniesDelete))
    return FailWith(ERROR_UNABLE_TO_MOVE_REPLACEMENT);

  // The replaced file's permissions carry over to its successor.
  chmod(source->c_str(), target_info.st_mode & 07777);
  internal::CopyFileSecurity(*target, *source);
  // rename swaps the name atomically: readers see either the old file or the new one.
  if (rename(source->c_str(), target->c_str()) != 0)
    return FailWith(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
  // Unlike MoveFileExW, the folders are synced every time.
  SyncFolder(ParentOf(*target));
  if (ParentOf(*target) != ParentOf(*source))
    SyncFolder(ParentOf(*source));
  return true;
}

BOOL CopyFileW(std::u16string_view existing, std::u16string_view new_name, BOOL fail_if_exists) {
  std::optional<std::string> from = HostPath(existing);
  if (!from)
    return false;
  std::optional<std::string> to = HostPath(new_name);
  if (!to)
    return false;
  return CopyHostFile(*from, *to, fail_if_exists);
}

namespace {

// The free-space cap of the drive `path` lies on (see GetDiskFreeSpaceExW);
// no cap for other paths or without the setting.
uint64_t DriveFreeBytesCap(std::u16string_view path) {
  // Example: WINSYS_FREE_BYTES_C=1000 caps the free byte counts of "C:..." paths at 1000.
  constexpr uint64_t kNoCap = std::numeric_limits<uint64_t>::max();
  if (path.size() < 2 || path[1] != u':')
    return kNoCap;
  char letter = static_cast<char>(path[0]);
  if (letter >= 'a' && letter <= 'z')
    letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z')
    return kNoCap;
  const std::string name = std::string("WINSYS_FREE_BYTES_") + letter;
  const char* value = std::getenv(name.c_str());
  if (!value || !*value)
    return kNoCap;
  char* end = nullptr;
  errno = 0;
  const unsigned long long cap = std::strtoull(value, &end, 10);
  // Refuses trailing text ("1000x"), overflow (ERANGE) and a leading minus, which strtoull would
  // otherwise wrap to a huge value. Each of these means no cap.
  if (errno != 0 || *end != '\0' || *value == '-')
    return kNoCap;
  return cap;
}

}  // namespace

BOOL GetDiskFreeSpaceExW(std::u16string_view directory,
                         uint64_t* free_bytes_available_to_caller,
                         uint64_t* total_number_of_bytes,
                         uint64_t* total_number_of_free_bytes) {
  // Not HostPath: asking about a drive must not make its folder.
  std::optional<std::string> path = directory.empty() ? std::nullopt : ToLinuxPath(directory);
  if (!path)
    return FailWith(ERROR_PATH_NOT_FOUND);
  struct stat folder;
  if (stat(path->c_str(), &folder) != 0)
    return FailWith(ERROR_PATH_NOT_FOUND);
  if (!S_ISDIR(folder.st_mode))
    return FailWith(ERROR_DIRECTORY);
  struct statvfs info;
  if (HandleEintr([&] { return statvfs(path->c_str(), &info); }) != 0)
    return FailWith(ErrorForPath(errno, *path));
  // f_frsize is the unit that block counts use; f_bsize stands in when it is zero.
  const uint64_t unit = info.f_frsize ? info.f_frsize : info.f_bsize;
  const uint64_t cap = DriveFreeBytesCap(directory);
  if (free_bytes_available_to_caller)
    *free_bytes_available_to_caller = std::min(cap, static_cast<uint64_t>(info.f_bavail) * unit);
  if (total_number_of_bytes)
    *total_number_of_bytes = static_cast<uint64_t>(info.f_blocks) * unit;
  if (total_number_of_free_bytes)
    *total_number_of_free_bytes = std::min(cap, static_cast<uint64_t>(info.f_bfree) * unit);
  return true;
}

DWORD GetLongPathNameW(std::u16string_view short_path, char16_t* buffer, DWORD buffer_length) {
  std::optional<std::string> path = HostPath(short_path);
  if (!path)
    return 0;
  struct stat info;
  if (lstat(path->c_str(), &info) != 0) {
    SetLastError(ErrorForPath(errno, *path));
    return 0;
  }
  const DWORD length = static_cast<DWORD>(short_path.size());
  // The long name is the given name itself, once it exists. A buffer too small gets the length
  // with the terminator: for "C:\a", buffer_length 4 returns 5, and 5 copies it and returns 4.
  if (!buffer || buffer_length <= length)
    return length + 1;
  std::memcpy(buffer, short_path.data(), length * sizeof(char16_t));
  buffer[length] = 0;
  return length;
}

HANDLE CreateFileMappingW(HANDLE file,
                          SECURITY_ATTRIBUTES* attributes,
                          DWORD protect,
                          DWORD maximum_size_high,
                          DWORD maximum_size_low,
                          const char16_t* name) {
  // Named mappings and mappings without a file go to the memory mapping code.
  if (name || file == INVALID_HANDLE_VALUE) {
    return internal::CreateMemoryFileMapping(file, attributes, protect, maximum_size_high,
                                             maximum_size_low, name);
  }
  if (protect & 0x01000000) {  // SEC_IMAGE and its forms.
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  std::shared_ptr<FileObject> object = FileFromHandle(file);
  if (!object)
    return nullptr;
  // The low byte holds the page protection; the section flags above it are left out.
  const DWORD page = protect & 0xFF;
  if (page != PAGE_READONLY && page != PAGE_READWRITE && page != PAGE_WRITECOPY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Every view needs read access. PAGE_READWRITE also needs write-data rights, and append rights
  // alone are not enough.
  if (object->is_directory() || !object->CanRead() ||
      (page == PAGE_READWRITE && !(object->access() & kWriteDataRights))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  struct stat info;
  if (fstat(object->fd(), &info) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return nullptr;
  }
  uint64_t size = (static_cast<uint64_t>(maximum_size_high) << 32) | maximum_size_low;
  // Size 0 means the file's current size, which an empty file cannot give.
  if (size == 0) {
    if (info.st_size == 0) {
      SetLastError(ERROR_FILE_INVALID);
      return nullptr;
    }
    size = static_cast<uint64_t>(info.st_size);
  } else if (size > static_cast<uint64_t>(info.st_size)) {
    if (page != PAGE_READWRITE) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    if (size > static_cast<uint64_t>(INT64_MAX) ||
        HandleEintr([&] { return ftruncate(object->fd(), static_cast<off_t>(size)); }) != 0) {
      SetLastError(size > static_cast<uint64_t>(INT64_MAX) ? ERROR_DISK_FULL
                                                           : ErrorFromErrno(errno));
      return nullptr;
    }
  }
  return CreateHandleForObject(std::make_shared<MappingObject>(std::move(object), size, page));
}

void* MapViewOfFile(HANDLE mapping,
                    DWORD desired_access,
                    DWORD offset_high,
                    DWORD offset_low,
                    size_t bytes) {
  std::shared_ptr<MappingObject> object =
      std::dynamic_pointer_cast<MappingObject>(ReferenceObjectByHandle(mapping));
  void* memory_view = nullptr;
  // A handle that is not a file mapping is tried as a memory mapping before it is called invalid.
  if (!object && internal::MapViewOfMemoryFileMapping(mapping, desired_access, offset_high,
                                                      offset_low, bytes, &memory_view)) {
    return memory_view;
  }
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const uint64_t offset = (static_cast<uint64_t>(offset_high) << 32) | offset_low;
  // Offsets must be multiples of kAllocationGranularity, as the platform requires.
  if (offset % kAllocationGranularity != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  // Example: for a 100-byte mapping, offset 0 with 200 bytes is refused. Bytes 0 maps from the
  // offset to the end.
  if (offset >= object->size() || (bytes && bytes > object->size() - offset)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const size_t length = bytes ? bytes : static_cast<size_t>(object->size() - offset);
  int prot = PROT_READ;
  int flags = MAP_SHARED;
  // A copy view is a private writable mapping, so its writes never reach the file.
  if (desired_access & FILE_MAP_COPY) {
    prot |= PROT_WRITE;
    flags = MAP_PRIVATE;
  } else if (desired_access & FILE_MAP_WRITE) {
    if (object->protect() != PAGE_READWRITE) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    prot |= PROT_WRITE;
  } else if (!(desired_access & FILE_MAP_READ)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* address =
      mmap(nullptr, length, prot, flags, object->file().fd(), static_cast<off_t>(offset));
  if (address == MAP_FAILED) {
    SetLastError(ErrorFromErrno(errno));
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(ViewsLock());
  // The length is recorded here because UnmapViewOfFile receives only the address.
  Views()[reinterpret_cast<uintptr_t>(address)] = length;
  return address;
}

BOOL UnmapViewOfFile(const void* base_address) {
  size_t length;
  {
    std::lock_guard<std::mutex> guard(ViewsLock());
    // Only a view's exact start address is found; other addresses are tried as memory views.
    auto it = Views().find(reinterpret_cast<uintptr_t>(base_address));
    if (it == Views().end()) {
      return internal::UnmapViewOfMemoryFileMapping(base_address) ? true
                                                                  : FailWith(ERROR_INVALID_ADDRESS);
    }
    length = it->second;
    Views().erase(it);
  }
  // munmap runs after the view is removed from the map and the lock is released.
  munmap(const_cast<void*>(base_address), length);
  return true;
}

FILE* _wfsopen(std::u16string_view file_name, std::u16string_view mode, int share_flag) {
  // Only the text before the first comma is read, and anything after it is ignored.
  const size_t comma = mode.find(u',');
  const std::u16string_view flags = mode.substr(0, comma);
  if (flags.empty() || (flags[0] != u'r' && flags[0] != u'w' && flags[0] != u'a')) {
    errno = EINVAL;
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const bool plus = flags.find(u'+') != std::u16string_view::npos;
  // 'x' only matters for 'w' modes, where it turns CREATE_ALWAYS into CREATE_NEW.
  const bool exclusive = flags.find(u'x') != std::u16string_view::npos;
  DWORD access = 0;
  DWORD disposition = OPEN_EXISTING;
  std::string c_mode;
  switch (flags[0]) {
    case u'r':
      access = GENERIC_READ | (plus ? GENERIC_WRITE : 0);
      c_mode = plus ? "r+" : "r";
      break;
    case u'w':
      access = GENERIC_WRITE | (plus ? GENERIC_READ : 0);
      disposition = exclusive ? CREATE_NEW : CREATE_ALWAYS;
      c_mode = plus ? "w+" : "w";
      break;
    default:
      // Append data alone opens with O_APPEND in OpenFileObject, so every write goes to the end.
      access = FILE_APPEND_DATA | (plus ? GENERIC_READ : 0);
      disposition = OPEN_ALWAYS;
      c_mode = plus ? "a+" : "a";
      break;
  }
  // Delete is never shared. Example: _SH_DENYWR shares only reading, and any unknown flag shares
  // reading and writing.
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  if (share_flag == _SH_DENYRW)
    share = 0;
  else if (share_flag == _SH_DENYWR)
    share = FILE_SHARE_READ;
  else if (share_flag == _SH_DENYRD)
    share = FILE_SHARE_WRITE;
  std::optional<std::string> path = HostPath(file_name);
  if (!path) {
    errno = ENOENT;
    return nullptr;
  }
  std::shared_ptr<FileObject> object = OpenFileObject(*path, access, share, disposition, 0);
  if (!object) {
    // Every failure except a sharing violation is reported as ENOENT.
    errno = GetLastError() == ERROR_SHARING_VIOLATION ? EACCES : ENOENT;
    return nullptr;
  }
  // The stream's descriptor shares the open (and so its share locks), which
  // lives on after the object closes its own descriptor.
  const int fd = fcntl(object->fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0)
    return nullptr;
  // The stream's mode matches the access asked of OpenFileObject, so fdopen accepts the
  // descriptor's flags.
  FILE* stream = fdopen(fd, c_mode.c_str());
  if (!stream)
    close(fd);
  return stream;
}

int FileDescriptorForHandle(HANDLE file) {
  std::shared_ptr<FileObject> object =
      std::dynamic_pointer_cast<FileObject>(ReferenceObjectByHandle(file));
  // The descriptor stays owned by the object, and unlike FileFromHandle no last error is set on
  // failure.
  return object ? object->fd() : -1;
}

DWORD FileAccessForHandle(HANDLE file) {
  std::shared_ptr<FileObject> object =
      std::dynamic_pointer_cast<FileObject>(ReferenceObjectByHandle(file));
  return object ? object->access() : 0;
}

// The object takes ownership of `fd` and closes it when destroyed. With lock_fd -1 and an empty
// path, it holds and checks no share bytes.
std::shared_ptr<KernelObject> CreateFileObjectForDescriptor(int fd, DWORD access) {
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0)
    return nullptr;
  // Takes part in no share modes: the open belongs to whoever made it.
  return std::make_shared<FileObject>(fd, -1, std::string(), access, S_ISDIR(info.st_mode));
}

}  // namespace winsys
