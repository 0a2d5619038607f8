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

#include "base/logging/logging.h"
#include "installer/util/seven_zip_decoder.h"
#include "installer/util/seven_zip_names.h"
#include "winsys/base/file_time.h"
#include "winsys/base/last_error.h"
#include "winsys/base/thread_locale.h"

namespace installer {

namespace {

// Large enough that a stored entry reaches the delegate in few chunks.
constexpr size_t kLookAheadSize = 1 << 20;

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

// Whether `name` is well-formed UTF-16 (no lone surrogate).
bool IsUtf16(const std::u16string& name) {
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t unit = name[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 == name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF)
        return false;
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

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

namespace {

// The native decoder's failures are logged as libarchive's are (a CRC
// mismatch names "CRC").
void LogNativeFailure(ReaderResult result, const EntryInfo& info) {
  const char* what = "data error";
  if (result == ReaderResult::kCrcError)
    what = "CRC error";
  else if (result == ReaderResult::kReadError)
    what = "read error";
  else if (result == ReaderResult::kOutOfMemory)
    what = "out of memory";
  LOG(ERROR) << "Archive " << what << " in " << info.file_path.AsUTF8Unsafe();
}

}  // namespace

// Hands the native decoder's output to the delegate in libarchive's order:
// the entries it makes no calls for (folders, empty files) go to the
// delegate as their turn comes.
class SevenZipReader::NativeSink : public SevenZipDecoder::Sink {
 public:
  explicit NativeSink(SevenZipReader* reader) : reader_(reader) {}

  // Whether the delegate stopped, or was told of a failure.
  bool ended() const { return ended_; }

  // Hands over the entries without data before `end`; false when the
  // delegate stops.
  bool CatchUp(size_t end) {
    std::vector<EntryInfo>& entries = reader_->entries_;
    for (; reader_->next_entry_ < end; ++reader_->next_entry_) {
      const EntryInfo& info = entries[reader_->next_entry_];
      const bool go_on = info.is_directory
                             ? reader_->delegate_->OnDirectory(info)
                             : reader_->delegate_->OnEntry(info) &&
                                   reader_->delegate_->OnEntryExtracted(ReaderResult::kSuccess,
                                                                         info);
      if (!go_on) {
        ended_ = true;
        return false;
      }
    }
    return true;
  }

  bool OnEntryBegin(size_t index) override {
    if (!CatchUp(index))
      return false;
    write_result_ = ReaderResult::kSuccess;
    if (!reader_->delegate_->OnEntry(reader_->entries_[index])) {
      ended_ = true;
      return false;
    }
    return true;
  }

  bool OnEntryData(std::span<const uint8_t> data) override {
    write_result_ = reader_->delegate_->OnEntryData(data);
    if (write_result_ == ReaderResult::kSuccess)
      return true;
    // The decoder stops without ending the entry: end it here.
    ended_ = true;
    reader_->delegate_->OnEntryExtracted(write_result_, reader_->entries_[reader_->next_entry_]);
    return false;
  }

  bool OnEntryEnd(size_t index, ReaderResult result) override {
    reader_->next_entry_ = index + 1;
    if (result != ReaderResult::kSuccess)
      LogNativeFailure(result, reader_->entries_[index]);
    const bool go_on = reader_->delegate_->OnEntryExtracted(result, reader_->entries_[index]);
    if (!go_on || result != ReaderResult::kSuccess)
      ended_ = true;
    return go_on;
  }

 private:
  SevenZipReader* const reader_;
  ReaderResult write_result_ = ReaderResult::kSuccess;
  bool ended_ = false;
};

// static
std::unique_ptr<SevenZipReader> SevenZipReader::Create(base::File file,
                                                       Delegate* delegate,
                                                       Decoding decoding) {
  std::unique_ptr<SevenZipReader> reader(new SevenZipReader(std::move(file), delegate));
  if (decoding == Decoding::kNativeFirst && reader->OpenNative())
    return reader;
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

bool SevenZipReader::OpenNative() {
  ReaderResult result = ReaderResult::kSuccess;
  std::unique_ptr<SevenZipDecoder> decoder = SevenZipDecoder::Open(file_.Duplicate(), &result);
  if (!decoder) {
    // libarchive gives its own verdict, the one callers have always had.
    VLOG(1) << "Archive left to libarchive: result " << static_cast<int>(result);
    return false;
  }
  std::vector<EntryInfo> entries = decoder->entries();
  for (EntryInfo& info : entries) {
    const std::u16string& name = info.file_path.value();
    // libarchive reads a link's target and refuses names that are not
    // UTF-16 or empty; such archives are its to read.
    if (info.is_link || name.empty() || !IsUtf16(name) || info.is_encrypted)
      return false;
    // As libarchive names them: a folder ends with a separator.
    if (info.is_directory && !base::FilePath::IsSeparator(name.back()))
      info.file_path = base::FilePath(name + u'/');
  }
  entries_ = std::move(entries);
  decoder_ = std::move(decoder);
  return true;
}

void SevenZipReader::ExtractNative() {
  NativeSink sink(this);
  const ReaderResult result = decoder_->Extract(&sink);
  if (sink.ended())
    return;
  if (result != ReaderResult::kSuccess) {
    // A failure before the entry it spoils began (a folder that cannot be
    // read): the next entry is the one lost.
    size_t index = next_entry_;
    while (index < entries_.size() && entries_[index].file_size == 0)
      ++index;
    if (!sink.CatchUp(index))
      return;
    EntryInfo info = index < entries_.size() ? entries_[index] : EntryInfo();
    LogNativeFailure(result, info);
    delegate_->OnEntryExtracted(result, info);
    return;
  }
  sink.CatchUp(entries_.size());
}

void SevenZipReader::ExtractArchive() {
  if (!delegate_->OnEntriesListed(entries_))
    return;
  if (decoder_) {
    ExtractNative();
    return;
  }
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
  if (!delegate_->OnEntry(info))
    return false;
  return delegate_->OnEntryExtracted(ExtractFile(info), info);
}

ReaderResult SevenZipReader::ExtractFile(const EntryInfo& info) {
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
    // The blocks of a 7z entry come in order, without holes; anything else
    // is a broken table.
    if (offset < 0 || static_cast<uint64_t>(offset) != written || size > info.file_size - written)
      return ReaderResult::kOtherError;
    if (size == 0)
      continue;
    const ReaderResult stored =
        delegate_->OnEntryData(std::span<const uint8_t>(static_cast<const uint8_t*>(block), size));
    if (stored != ReaderResult::kSuccess)
      return stored;
    written += size;
  }
  // Every byte of the entry must have come: a short entry is a broken table.
  return written == info.file_size ? ReaderResult::kSuccess : ReaderResult::kOtherError;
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
