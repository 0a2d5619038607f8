#include "installer/util/seven_zip_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "base/check.h"
#include "base/logging/logging.h"
#include "installer/util/seven_zip_names.h"
#include "winsys/base/file_time.h"
#include "winsys/base/last_error.h"
#include "winsys/base/thread_locale.h"
#include "winsys/files/mapped_view_copy.h"

namespace installer {

namespace {

constexpr size_t kLookAheadSize = 0x4000;

base::Time TimeOfEntry(struct archive_entry* entry) {
  if (!archive_entry_mtime_is_set(entry))
    return base::Time();
  return base::Time::FromDeltaSinceWindowsEpoch(
      base::TimeDelta::Seconds(archive_entry_mtime(entry) +
                               winsys::kSecondsFromFileTimeEpochToUnixEpoch) +
      base::TimeDelta::Microseconds(archive_entry_mtime_nsec(entry) / 1000));
}

base::FilePath PathFromUtf8(const char* text) {
  return text ? base::FilePath::FromUTF8Unsafe(text) : base::FilePath();
}

// libarchive turns 7z names (UTF-16LE) into the thread's locale charset as
// it reads a header, and its UTF-8 accessors turn them back from that charset
// when called; under a charset of ASCII only every name beyond ASCII fails.
// For the time of those calls this thread alone converts in UTF-8, so names
// come through whatever the process's locale is (composed: see
// UseStoredNames), and a name that is not valid UTF-16 still fails.
class ScopedUtf8Names {
 public:
  ScopedUtf8Names() {
    static std::once_flag reported;
    if (!utf8_.active()) {
      std::call_once(reported, [] {
        PLOG(ERROR) << "No UTF-8 locale: archive names beyond ASCII cannot be read";
      });
    }
  }
  ScopedUtf8Names(const ScopedUtf8Names&) = delete;
  ScopedUtf8Names& operator=(const ScopedUtf8Names&) = delete;

 private:
  winsys::ScopedUtf8ThreadLocale utf8_;
};

// `name` composed (Unicode NFC) as UTF-8: what libarchive makes of it.
std::optional<std::string> Composed(const std::u16string& name) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status))
    return std::nullopt;
  const icu::UnicodeString composed =
      nfc->normalize(icu::UnicodeString(name.data(), static_cast<int32_t>(name.size())), status);
  if (U_FAILURE(status))
    return std::nullopt;
  std::string utf8;
  composed.toUTF8String(utf8);
  return utf8;
}

}  // namespace

SevenZipReader::SevenZipReader(base::File file, Delegate* delegate)
    : file_(std::move(file)), delegate_(delegate) {}

SevenZipReader::~SevenZipReader() {
  CloseArchive();
}

// static
std::unique_ptr<SevenZipReader> SevenZipReader::Create(base::File file, Delegate* delegate) {
  std::unique_ptr<SevenZipReader> reader(new SevenZipReader(std::move(file), delegate));
  reader->look_ahead_.reset(new (std::nothrow) uint8_t[kLookAheadSize]);
  ReaderResult result = reader->look_ahead_ ? reader->ListEntries() : ReaderResult::kOutOfMemory;
  if (result != ReaderResult::kSuccess) {
    reader->CloseArchive();
    reader->file_.Close();
    delegate->OnOpenError(result);
    return nullptr;
  }
  return reader;
}

void SevenZipReader::ExtractArchive() {
  if (!delegate_->OnEntriesListed(entries_))
    return;
  // Listing read every header; decoding starts again from the top.
  if (OpenArchive() != ReaderResult::kSuccess) {
    // The archive opened a moment ago: a failure now is a read failure.
    EntryInfo info = entries_.empty() ? EntryInfo() : entries_.front();
    delegate_->OnEntryExtracted(ReaderResult::kReadError, info);
    return;
  }
  while (next_entry_ < entries_.size()) {
    const bool go_on = ExtractEntry();
    ++next_entry_;
    if (!go_on)
      break;
  }
  CloseArchive();
}

ReaderResult SevenZipReader::OpenArchive() {
  ScopedUtf8Names utf8_names;
  CloseArchive();
  read_failed_ = false;
  if (file_.Seek(base::File::FROM_BEGIN, 0) != 0)
    return ReaderResult::kReadError;
  archive_ = archive_read_new();
  if (!archive_)
    return ReaderResult::kOutOfMemory;
  archive_read_support_format_7zip(archive_);
  archive_read_set_seek_callback(archive_, &SevenZipReader::SeekCallback);
  archive_read_set_read_callback(archive_, &SevenZipReader::ReadCallback);
  archive_read_set_callback_data(archive_, this);
  const int code = archive_read_open1(archive_);
  if (code != ARCHIVE_OK)
    return MapArchiveError(code);
  return ReaderResult::kSuccess;
}

ReaderResult SevenZipReader::ListEntries() {
  ScopedUtf8Names utf8_names;
  ReaderResult result = OpenArchive();
  if (result != ReaderResult::kSuccess)
    return result;
  entries_.clear();
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int code = archive_read_next_header(archive_, &entry);
    if (code == ARCHIVE_EOF)
      break;
    if (code != ARCHIVE_OK)
      return MapArchiveError(code);
    EntryInfo info;
    info.file_path = PathFromUtf8(archive_entry_pathname_utf8(entry));
    const mode_t type = archive_entry_filetype(entry);
    info.is_directory = type == AE_IFDIR;
    info.is_executable = type == AE_IFREG && (archive_entry_perm(entry) & 0100) != 0;
    info.is_link = type == AE_IFLNK || archive_entry_hardlink(entry) != nullptr;
    if (info.is_link) {
      const char* target = archive_entry_symlink_utf8(entry);
      if (!target)
        target = archive_entry_hardlink_utf8(entry);
      info.link_target = PathFromUtf8(target);
    }
    if (!info.is_directory && archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0)
      info.file_size = static_cast<uint64_t>(archive_entry_size(entry));
    info.last_modified_time = TimeOfEntry(entry);
    info.is_encrypted = archive_entry_is_data_encrypted(entry) == 1;
    entries_.push_back(std::move(info));
  }
  CloseArchive();
  UseStoredNames();
  return ReaderResult::kSuccess;
}

void SevenZipReader::UseStoredNames() {
  const std::optional<std::vector<std::u16string>> stored = ReadSevenZipNames(file_);
  if (!stored || stored->size() != entries_.size()) {
    LOG(WARNING) << "Archive names are taken as decoded (composed)";
    return;
  }
  std::vector<base::FilePath> paths;
  for (size_t i = 0; i < entries_.size(); ++i) {
    // Both sides composed the same way: libarchive's own composition leaves
    // some characters (U+2126 OHM SIGN) that ICU's changes.
    const std::optional<std::string> decoded_composed = Composed(entries_[i].file_path.value());
    const std::string decoded = decoded_composed.value_or(entries_[i].file_path.AsUTF8Unsafe());
    std::u16string name = (*stored)[i];
    const std::optional<std::string> composed = Composed(name);
    if (composed && *composed == decoded) {
      // The same name, or the same once composed.
    } else if (composed && entries_[i].is_directory && *composed + "/" == decoded) {
      // libarchive ends a folder's name with a separator.
      name.push_back(u'/');
    } else {
      LOG(WARNING) << "Archive names are taken as decoded: entry " << i << " differs";
      return;
    }
    paths.emplace_back(name);
  }
  for (size_t i = 0; i < entries_.size(); ++i)
    entries_[i].file_path = std::move(paths[i]);
}

bool SevenZipReader::ExtractEntry() {
  const EntryInfo& info = entries_[next_entry_];
  // The headers come again in the same order as when listed.
  struct archive_entry* entry = nullptr;
  int code;
  {
    ScopedUtf8Names utf8_names;
    code = archive_read_next_header(archive_, &entry);
  }
  if (code != ARCHIVE_OK) {
    ReaderResult result = code == ARCHIVE_EOF ? ReaderResult::kOtherError : MapArchiveError(code);
    return delegate_->OnEntryExtracted(result, info);
  }
  if (info.file_path.empty())
    return delegate_->OnEntryExtracted(ReaderResult::kNoFileName, info);
  if (info.is_directory)
    return delegate_->OnDirectory(info);
  std::span<uint8_t> output;
  if (!delegate_->OnEntry(info, &output))
    return false;
  CHECK_EQ(output.size(), info.file_size);
  return delegate_->OnEntryExtracted(ExtractFile(output), info);
}

ReaderResult SevenZipReader::ExtractFile(std::span<uint8_t> output) {
  uint64_t written = 0;
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int code = archive_read_data_block(archive_, &block, &size, &offset);
    if (code == ARCHIVE_EOF)
      break;
    // A CRC mismatch comes as a warning with the entry's last block; the
    // entry is lost either way.
    if (code != ARCHIVE_OK)
      return MapArchiveError(code);
    if (offset < 0 || static_cast<uint64_t>(offset) > output.size() ||
        size > output.size() - static_cast<uint64_t>(offset)) {
      return ReaderResult::kOtherError;
    }
    // The output is a mapping: a volume that fills up under it fails the
    // copy (a bus error) instead of a write.
    if (!winsys::CopyToMappedView(output.data() + offset, block, size)) {
      const winsys::DWORD error = winsys::GetLastError();
      LOG(ERROR) << "In-page error while writing mapped memory; error = " << error;
      return ReaderResult::kPageError;
    }
    written += size;
  }
  // Every byte of the entry must have come: a short entry is a broken table.
  return written == output.size() ? ReaderResult::kSuccess : ReaderResult::kOtherError;
}

ReaderResult SevenZipReader::MapArchiveError(int code) const {
  if (read_failed_)
    return ReaderResult::kReadError;
  if (archive_errno(archive_) == ENOMEM)
    return ReaderResult::kOutOfMemory;
  const char* text = archive_error_string(archive_);
  const std::string message = text ? text : "";
  LOG(ERROR) << "Archive error " << code << ": " << message;
  if (message.find("CRC") != std::string::npos)
    return ReaderResult::kCrcError;
  if (message.find("nsupported") != std::string::npos)
    return ReaderResult::kUnsupported;
  if (message.find("No memory") != std::string::npos)
    return ReaderResult::kOutOfMemory;
  return ReaderResult::kOtherError;
}

void SevenZipReader::CloseArchive() {
  if (archive_) {
    archive_read_free(archive_);
    archive_ = nullptr;
  }
}

// static
long SevenZipReader::ReadCallback(struct archive*, void* client_data, const void** buffer) {
  auto* reader = static_cast<SevenZipReader*>(client_data);
  *buffer = reader->look_ahead_.get();
  const int read = reader->file_.ReadAtCurrentPos(
      reinterpret_cast<char*>(reader->look_ahead_.get()), static_cast<int>(kLookAheadSize));
  if (read < 0) {
    reader->read_failed_ = true;
    return -1;
  }
  return read;
}

// static
int64_t SevenZipReader::SeekCallback(struct archive*,
                                     void* client_data,
                                     int64_t offset,
                                     int whence) {
  auto* reader = static_cast<SevenZipReader*>(client_data);
  base::File::Whence from = base::File::FROM_BEGIN;
  if (whence == SEEK_CUR)
    from = base::File::FROM_CURRENT;
  else if (whence == SEEK_END)
    from = base::File::FROM_END;
  const int64_t position = reader->file_.Seek(from, offset);
  if (position < 0) {
    reader->read_failed_ = true;
    return ARCHIVE_FATAL;
  }
  return position;
}

}  // namespace installer
