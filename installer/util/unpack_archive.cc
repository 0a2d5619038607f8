#include "installer/util/unpack_archive.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/files/file.h"
#include "base/files/file_util.h"
#include "base/logging/check_error.h"
#include "base/logging/logging.h"
#include "installer/util/seven_zip_reader.h"
#include "winsys/base/file_time.h"
#include "winsys/base/last_error.h"
#include "winsys/files/files.h"

namespace installer {

namespace {

// Why `path` may not be written below the output folder, or null when it
// may. Windows would read a ":" as a drive or a stream, and a leading
// separator as the root of the drive.
const char* UnsafePathReason(const base::FilePath& path) {
  if (path.ReferencesParent()) {
    return "Path contains a parent directory traversal which is not allowed because it could "
           "become a security issue: ";
  }
  const std::u16string& text = path.value();
  if (path.IsAbsolute() || (!text.empty() && base::FilePath::IsSeparator(text[0])) ||
      text.find(u':') != std::u16string::npos) {
    return "Path is absolute which is not allowed because it could become a security issue: ";
  }
  return nullptr;
}

// Makes finished files durable away from the decoding thread: a few threads
// wait for each file's storage (FlushFileBuffers, which also writes back
// whatever is not on its way yet) and only a file that reached it loses its
// delete-on-close mark, so a file that cannot be stored disappears as an
// unfinished one does. At most kMaxPendingFiles files (and handles) wait.
// The same threads start the writeback of large files still being written.
// Files are handed over (Add, IsPending, Wait) from one thread.
class FileFlusher {
 public:
  FileFlusher() = default;
  FileFlusher(const FileFlusher&) = delete;
  FileFlusher& operator=(const FileFlusher&) = delete;
  ~FileFlusher() {
    Wait();
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_)
      thread.join();
  }

  // Takes `file`, written whole and marked delete-on-close; waits while
  // kMaxPendingFiles are pending.
  void Add(base::File file, const std::u16string& path) {
    std::unique_lock<std::mutex> hold(lock_);
    StartThreads();
    flushed_.wait(hold, [this] { return pending_ < kMaxPendingFiles; });
    ++pending_;
    pending_paths_.insert(path);
    queue_.push_back({std::move(file), path});
    // One file wants one thread: waking them all would cost a futex call
    // each for nothing.
    work_.notify_one();
  }

  // Starts the writeback of `length` bytes at `offset` of the open file
  // `fd` on a flushing thread, so that the writer does not wait for the
  // device; takes `fd` (a duplicate the job closes).
  void StartWriteback(int fd, off_t offset, off_t length) {
    std::unique_lock<std::mutex> hold(lock_);
    StartThreads();
    writebacks_.push_back({fd, offset, length});
    work_.notify_one();
  }

  // Whether a file of `path` still waits for its flush.
  bool IsPending(const std::u16string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    return pending_paths_.count(path) != 0;
  }

  // Waits until every file handed over is flushed (or deleted). The error of
  // the first flush that failed, or none.
  std::optional<winsys::DWORD> Wait() {
    std::unique_lock<std::mutex> hold(lock_);
    flushed_.wait(hold, [this] { return pending_ == 0; });
    return failure_;
  }

 private:
  struct Pending {
    base::File file;
    std::u16string path;
  };

  static constexpr int kThreads = 4;
  static constexpr size_t kMaxPendingFiles = 64;

  struct Writeback {
    int fd;
    off_t offset;
    off_t length;
  };

  // Guarded by lock_.
  void StartThreads() {
    if (threads_.empty()) {
      for (int i = 0; i < kThreads; ++i)
        threads_.emplace_back([this] { Run(); });
    }
  }

  void Run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      work_.wait(hold,
                 [this] { return stopping_ || !queue_.empty() || !writebacks_.empty(); });
      if (!writebacks_.empty()) {
        const Writeback writeback = writebacks_.front();
        writebacks_.pop_front();
        hold.unlock();
        sync_file_range(writeback.fd, writeback.offset, writeback.length, SYNC_FILE_RANGE_WRITE);
        close(writeback.fd);
        hold.lock();
        continue;
      }
      if (queue_.empty())
        return;
      Pending pending = std::move(queue_.front());
      queue_.pop_front();
      hold.unlock();
      std::optional<winsys::DWORD> error;
      if (pending.file.Flush()) {
        pending.file.DeleteOnClose(false);
      } else {
        error = winsys::GetLastError();
        PLOG(ERROR) << "Unable to flush " << base::FilePath(pending.path).AsUTF8Unsafe();
      }
      // Closing a file that was not stored deletes it.
      pending.file.Close();
      hold.lock();
      if (error && !failure_)
        failure_ = error;
      pending_paths_.erase(pending_paths_.find(pending.path));
      --pending_;
      // Only the thread handing files over waits for this (in Add or Wait).
      flushed_.notify_one();
    }
  }

  std::mutex lock_;
  // Flushing threads wait on work_ for files; the thread handing them over
  // waits on flushed_ for room or for the end.
  std::condition_variable work_;
  std::condition_variable flushed_;
  // Guarded by lock_.
  std::deque<Pending> queue_;
  std::deque<Writeback> writebacks_;
  size_t pending_ = 0;  // Queued or being flushed.
  std::multiset<std::u16string> pending_paths_;
  std::optional<winsys::DWORD> failure_;
  bool stopping_ = false;
  // Started with the first file.
  std::vector<std::thread> threads_;
};

class UnpackDelegate : public SevenZipReader::Delegate {
 public:
  UnpackDelegate(const base::FilePath& output_dir, base::FilePath* output_file)
      : output_dir_(output_dir), output_file_(output_file) {}
  ~UnpackDelegate() override = default;

  std::optional<winsys::DWORD> error_code() const { return error_code_; }
  UnpackStatus unpack_error() const { return unpack_error_; }

  // Waits until every finished file is stored. A file that could not be
  // stored is gone and fails the unpack, unless an earlier failure decided
  // it already.
  void WaitForStorage() {
    const std::optional<winsys::DWORD> failure = flusher_.Wait();
    if (!failure || unpack_error_ != UNPACK_NO_ERROR)
      return;
    error_code_ = *failure;
    unpack_error_ =
        *failure == winsys::ERROR_DISK_FULL ? UNPACK_DISK_FULL : UNPACK_IO_DEVICE_ERROR;
  }

  void OnOpenError(ReaderResult result) override {
    switch (result) {
      case ReaderResult::kOutOfMemory:
        unpack_error_ = UNPACK_ALLOCATE_ERROR;
        break;
      case ReaderResult::kCrcError:
      case ReaderResult::kOtherError:
      case ReaderResult::kUnsupported:
        unpack_error_ = UNPACK_SZAREX_OPEN_ERROR;
        SaveLastErrorIfSet();
        break;
      case ReaderResult::kReadError:
        unpack_error_ = UNPACK_IO_DEVICE_ERROR;
        break;
      default:
        NOTREACHED();
        break;
    }
  }

  bool OnEntriesListed(const std::vector<EntryInfo>& entries) override {
    // Refuse a hostile archive whole, so that none of it lands on disk.
    for (const EntryInfo& info : entries) {
      if (!IsSafeEntry(info))
        return false;
    }
    return true;
  }

  bool OnEntry(const EntryInfo& info) override {
    if (!IsSafeEntry(info))
      return false;
    const base::FilePath file_path = output_dir_.Append(info.file_path);
    if (output_file_)
      *output_file_ = file_path;
    if (!EnsureDirectoryExists(file_path.DirName())) {
      SaveLastError();
      unpack_error_ = UNPACK_CREATE_FILE_ERROR;
      return false;
    }
    // An archive naming the same file twice replaces it, as it always did:
    // the earlier copy's handle must be closed first.
    if (flusher_.IsPending(file_path.value()))
      flusher_.Wait();
    uint32_t flags = base::File::OPEN_CREATE_OR_REPLACE | base::File::OPEN_READ |
                     base::File::OPEN_WRITE | base::File::OPEN_DENY_SHARED_READ |
                     base::File::OPEN_DENY_SHARED_WRITE | base::File::OPEN_SHARE_DELETE |
                     base::File::OPEN_CAN_DELETE_ON_CLOSE;
    // A program is written for running, which here takes execute bits.
    if (info.is_executable)
      flags |= base::File::OPEN_EXECUTE;
    current_file_.Initialize(file_path, flags);
    if (!current_file_.IsValid()) {
      PLOG(ERROR) << "Invalid file";
      SaveLastError();
      unpack_error_ = UNPACK_CREATE_FILE_ERROR;
      return false;
    }
    current_path_ = file_path.value();
    current_fd_ = winsys::FileDescriptorForHandle(current_file_.GetPlatformFile());
    written_ = 0;
    writeback_start_ = 0;
    // An unfinished file disappears with its handle.
    current_file_.DeleteOnClose(true);
    winsys::SetLastError(winsys::ERROR_SUCCESS);
    return true;
  }

  ReaderResult OnEntryData(std::span<const uint8_t> data) override {
    while (!data.empty()) {
      const int size = static_cast<int>(std::min<size_t>(data.size(), INT_MAX));
      const int written =
          current_file_.WriteAtCurrentPos(reinterpret_cast<const char*>(data.data()), size);
      if (written != size) {
        const winsys::DWORD error = winsys::GetLastError();
        LOG(ERROR) << "Error while writing the output file; error = " << error;
        return error == winsys::ERROR_DISK_FULL ? ReaderResult::kDiskFull
                                                : ReaderResult::kPageError;
      }
      data = data.subspan(static_cast<size_t>(size));
      written_ += static_cast<uint64_t>(size);
    }
    // A large file's writeback starts as it grows, on a flushing thread (the
    // writer would wait for the device), so that its flush at the end finds
    // little left to write.
    if (written_ - writeback_start_ >= kWritebackStep && current_fd_ >= 0) {
      const int fd = fcntl(current_fd_, F_DUPFD_CLOEXEC, 0);
      if (fd >= 0) {
        flusher_.StartWriteback(fd, static_cast<off_t>(writeback_start_),
                                static_cast<off_t>(written_ - writeback_start_));
      }
      writeback_start_ = written_;
    }
    return ReaderResult::kSuccess;
  }

  bool OnDirectory(const EntryInfo& info) override {
    if (!IsSafeEntry(info))
      return false;
    if (!EnsureDirectoryExists(output_dir_.Append(info.file_path))) {
      SaveLastError();
      unpack_error_ = UNPACK_CREATE_FILE_ERROR;
      return false;
    }
    return true;
  }

  bool OnEntryExtracted(ReaderResult result, const EntryInfo& info) override {
    base::File file = std::move(current_file_);
    if (result == ReaderResult::kSuccess) {
      if (!info.last_modified_time.is_null()) {
        const winsys::FILETIME modified =
            winsys::Uint64ToFileTime(info.last_modified_time.ToFileTime());
        winsys::SetFileTime(file.GetPlatformFile(), nullptr, nullptr, &modified);
      }
      // Still marked delete-on-close: it loses the mark once it is stored.
      flusher_.Add(std::move(file), current_path_);
      return true;
    }
    // A write that failed left its error (ERROR_DISK_FULL for a full
    // volume or a file that may not grow, ERROR_IO_DEVICE for a failing
    // device), which decides the status in the end.
    SaveLastErrorIfSet();
    switch (result) {
      case ReaderResult::kOutOfMemory:
        unpack_error_ = UNPACK_ALLOCATE_ERROR;
        break;
      case ReaderResult::kReadError:
        unpack_error_ = UNPACK_IO_DEVICE_ERROR;
        break;
      case ReaderResult::kDiskFull:
        unpack_error_ = UNPACK_DISK_FULL;
        break;
      case ReaderResult::kNoFileName:
        LOG(ERROR) << "Couldn't get file name";
        unpack_error_ = UNPACK_NO_FILENAME_ERROR;
        break;
      default:
        unpack_error_ = UNPACK_EXTRACT_ERROR;
        break;
    }
    // Closing the file deletes it: it was marked delete-on-close.
    return false;
  }

 private:
  // What a file writes before its writeback is started.
  static constexpr uint64_t kWritebackStep = uint64_t{8} << 20;

  bool IsSafeEntry(const EntryInfo& info) {
    if (const char* reason = UnsafePathReason(info.file_path)) {
      PLOG(ERROR) << reason << info.file_path.AsUTF8Unsafe();
      unpack_error_ = UNPACK_CREATE_FILE_ERROR;
      return false;
    }
    // Links are never written: a link could lead a later entry, or the
    // program that runs the files, out of the folder.
    if (info.is_link) {
      LOG(ERROR) << "Path is a link which is not allowed because it could become a security "
                    "issue: "
                 << info.file_path.AsUTF8Unsafe() << " -> " << info.link_target.AsUTF8Unsafe();
      unpack_error_ = UNPACK_CREATE_FILE_ERROR;
      return false;
    }
    return true;
  }

  bool EnsureDirectoryExists(const base::FilePath& directory) {
    if (created_directories_.count(directory.value()))
      return true;
    if (!base::CreateDirectory(directory))
      return false;
    created_directories_.insert(directory.value());
    return true;
  }

  void SaveLastError() { error_code_ = winsys::GetLastError(); }
  void SaveLastErrorIfSet() {
    if (const winsys::DWORD error = winsys::GetLastError())
      error_code_ = error;
  }

  const base::FilePath output_dir_;
  base::FilePath* const output_file_;
  std::set<std::u16string> created_directories_;
  std::optional<winsys::DWORD> error_code_;
  base::File current_file_;
  std::u16string current_path_;
  int current_fd_ = -1;           // current_file_'s descriptor.
  uint64_t written_ = 0;          // Bytes of current_file_ written.
  uint64_t writeback_start_ = 0;  // Where its writeback was not started yet.
  UnpackStatus unpack_error_ = UNPACK_NO_ERROR;
  // Last: it waits for its threads before the members above go.
  FileFlusher flusher_;
};

}  // namespace

UnpackStatus UnpackArchive(const base::FilePath& archive,
                           const base::FilePath& output_dir,
                           base::FilePath* output_file) {
  VLOG(1) << "Opening archive " << archive.AsUTF8Unsafe();
  std::optional<winsys::DWORD> error_code;
  UnpackStatus status = UNPACK_NO_ERROR;
  winsys::SetLastError(winsys::ERROR_SUCCESS);
  base::File archive_file(archive, base::File::OPEN_IF_EXISTS | base::File::OPEN_READ |
                                       base::File::OPEN_DENY_SHARED_WRITE |
                                       base::File::OPEN_SHARE_DELETE);
  if (!archive_file.IsValid()) {
    error_code = winsys::GetLastError();
    status = archive_file.error_details() == base::File::FILE_ERROR_NOT_FOUND
                 ? UNPACK_ARCHIVE_NOT_FOUND
                 : UNPACK_ARCHIVE_CANNOT_OPEN;
    PLOG(ERROR) << "Unable to open install archive: " << archive.AsUTF8Unsafe();
  } else {
    VLOG(1) << "Uncompressing archive to path " << output_dir.AsUTF8Unsafe();
    UnpackDelegate delegate(output_dir, output_file);
    {
      std::unique_ptr<SevenZipReader> reader =
          SevenZipReader::Create(archive_file.Duplicate(), &delegate);
      if (reader)
        reader->ExtractArchive();
    }
    delegate.WaitForStorage();
    error_code = delegate.error_code();
    status = delegate.unpack_error();
    if (status == UNPACK_NO_ERROR)
      return UNPACK_NO_ERROR;
    // The log names the error that decides the status (a full volume behind
    // an in-page error), whatever closing the files left behind; a failure
    // without one (a CRC mismatch, a damaged table) names none rather than
    // "completed successfully".
    if (error_code && *error_code != winsys::ERROR_SUCCESS) {
      winsys::SetLastError(*error_code);
      PLOG(ERROR) << "Unable to uncompress archive: " << archive.AsUTF8Unsafe();
    } else {
      LOG(ERROR) << "Unable to uncompress archive: " << archive.AsUTF8Unsafe() << " (status "
                 << status << ")";
    }
  }
  archive_file.Close();
  if (error_code == winsys::ERROR_DISK_FULL)
    return UNPACK_DISK_FULL;
  if (error_code == winsys::ERROR_IO_DEVICE)
    return UNPACK_IO_DEVICE_ERROR;
  return status;
}

}  // namespace installer
