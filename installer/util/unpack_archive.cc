#include "installer/util/unpack_archive.h"

#include <memory>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "base/files/file.h"
#include "base/files/file_util.h"
#include "base/files/memory_mapped_file.h"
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

class UnpackDelegate : public SevenZipReader::Delegate {
 public:
  UnpackDelegate(const base::FilePath& output_dir, base::FilePath* output_file)
      : output_dir_(output_dir), output_file_(output_file) {}
  ~UnpackDelegate() override = default;

  std::optional<winsys::DWORD> error_code() const { return error_code_; }
  UnpackStatus unpack_error() const { return unpack_error_; }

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

  bool OnEntry(const EntryInfo& info, std::span<uint8_t>* output) override {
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
    // An unfinished file disappears with its handle.
    current_file_.DeleteOnClose(true);
    *output = {};
    if (info.file_size > 0) {
      mapped_file_ = std::make_unique<base::MemoryMappedFile>();
      if (!mapped_file_->Initialize(current_file_.Duplicate(), {0, info.file_size},
                                    base::MemoryMappedFile::ACCESS_READ_WRITE_EXTEND)) {
        PLOG(ERROR) << "Can't map file to memory";
        SaveLastError();
        unpack_error_ = UNPACK_ALLOCATE_ERROR;
        mapped_file_.reset();
        current_file_.Close();
        return false;
      }
      *output = std::span<uint8_t>(mapped_file_->data(), mapped_file_->length());
    }
    winsys::SetLastError(winsys::ERROR_SUCCESS);
    return true;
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
    std::unique_ptr<base::MemoryMappedFile> mapping = std::move(mapped_file_);
    if (result == ReaderResult::kSuccess) {
      mapping.reset();
      file.Flush();
      file.DeleteOnClose(false);
      if (!info.last_modified_time.is_null()) {
        const winsys::FILETIME modified =
            winsys::Uint64ToFileTime(info.last_modified_time.ToFileTime());
        winsys::SetFileTime(file.GetPlatformFile(), nullptr, nullptr, &modified);
      }
      return true;
    }
    SaveLastErrorIfSet();
    if (result == ReaderResult::kPageError && VolumeIsFull(info)) {
      error_code_ = winsys::ERROR_DISK_FULL;
      result = ReaderResult::kDiskFull;
    }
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

  // Whether the output's volume lacks the room `info` needs: an in-page
  // error (ERROR_SWAPERROR) while writing a mapping does not say why the
  // storage failed.
  bool VolumeIsFull(const EntryInfo& info) const {
    uint64_t free_bytes = 0;
    if (!winsys::GetDiskFreeSpaceExW(output_dir_.value(), &free_bytes, nullptr, nullptr))
      return false;
    return free_bytes < info.file_size;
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
  std::unique_ptr<base::MemoryMappedFile> mapped_file_;
  UnpackStatus unpack_error_ = UNPACK_NO_ERROR;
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
