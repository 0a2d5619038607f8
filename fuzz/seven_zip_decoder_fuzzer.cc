// Decodes arbitrary bytes as a 7z archive with SevenZipDecoder (Open, then
// Extract into a sink that discards). Checks that it reads only inside what
// it allocates (ASan), that its threads end with it, that the sink's calls
// come in order (a begin, data, then the end of the same entry; nothing
// after the sink stops), that an entry ending well got exactly its size,
// that the results are ones the decoder documents, and that where libarchive
// extracts the same bytes without an error as well, both give the same data
// for every entry both take as a regular file.
//
// The header CRCs of each input are made right first (see
// WithSevenZipHeaderCrcs). Seeds: small archives made by 7zz, which
// scripts/check-bench-and-fuzz makes.

#include <archive.h>
#include <archive_entry.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/files/file.h"
#include "base/files/file_path.h"
#include "base/logging/logging.h"
#include "fuzz/seven_zip_fuzz_support.h"
#include "installer/util/seven_zip_decoder.h"

namespace {

namespace fs = std::filesystem;

// Decoded bytes beyond this stop the sink: a few KiB of LZMA can claim GiBs.
constexpr uint64_t kMaxDecodedBytes = uint64_t{64} << 20;

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  fprintf(stderr, "%s: %s\n", what, detail.c_str());
  __builtin_trap();
}

using installer::ReaderResult;

bool IsOpenResult(ReaderResult result) {
  switch (result) {
    case ReaderResult::kSuccess:
    case ReaderResult::kOtherError:
    case ReaderResult::kCrcError:
    case ReaderResult::kReadError:
    case ReaderResult::kOutOfMemory:
    case ReaderResult::kUnsupported:
      return true;
    default:
      return false;
  }
}

bool IsEntryResult(ReaderResult result) {
  return result == ReaderResult::kSuccess || result == ReaderResult::kCrcError ||
         result == ReaderResult::kOtherError || result == ReaderResult::kReadError ||
         result == ReaderResult::kOutOfMemory || result == ReaderResult::kUnsupported;
}

class CheckingSink : public installer::SevenZipDecoder::Sink {
 public:
  explicit CheckingSink(const std::vector<installer::EntryInfo>& entries) : entries_(entries) {
    data_.resize(entries.size());
    results_.resize(entries.size());
  }

  bool OnEntryBegin(size_t index) override {
    if (stopped_ || open_ || index >= entries_.size() || index < next_)
      Fail("begin out of order", std::to_string(index));
    if (entries_[index].file_size == 0 || entries_[index].is_directory)
      Fail("begin of an entry without data", std::to_string(index));
    open_ = index;
    next_ = index + 1;
    return true;
  }

  bool OnEntryData(std::span<const uint8_t> data) override {
    if (stopped_ || !open_ || data.empty())
      Fail("data out of order", std::to_string(data.size()));
    std::string& bytes = data_[*open_];
    bytes.append(reinterpret_cast<const char*>(data.data()), data.size());
    if (bytes.size() > entries_[*open_].file_size)
      Fail("more data than the entry's size", std::to_string(*open_));
    total_ += data.size();
    stopped_ = total_ > kMaxDecodedBytes;
    return !stopped_;
  }

  bool OnEntryEnd(size_t index, ReaderResult result) override {
    if (stopped_ || open_ != index)
      Fail("end out of order", std::to_string(index));
    if (!IsEntryResult(result))
      Fail("entry result", std::to_string(static_cast<int>(result)));
    if (result == ReaderResult::kSuccess && data_[index].size() != entries_[index].file_size)
      Fail("an entry ended well without all its data", std::to_string(index));
    results_[index] = result;
    open_.reset();
    return true;
  }

  bool stopped() const { return stopped_; }
  const std::vector<std::string>& data() const { return data_; }

 private:
  const std::vector<installer::EntryInfo>& entries_;
  std::vector<std::string> data_;
  std::vector<std::optional<ReaderResult>> results_;
  std::optional<size_t> open_;
  size_t next_ = 0;
  uint64_t total_ = 0;
  bool stopped_ = false;
};

struct Extracted {
  bool is_regular = false;
  std::string data;
};

// Every entry as libarchive extracts it, or nullopt on any error.
std::optional<std::vector<Extracted>> ExtractWithLibarchive(const std::vector<uint8_t>& bytes) {
  std::optional<std::vector<Extracted>> all;
  struct archive* archive = archive_read_new();
  archive_read_support_format_7zip(archive);
  if (archive_read_open_memory(archive, bytes.data(), bytes.size()) == ARCHIVE_OK) {
    all.emplace();
    struct archive_entry* entry;
    uint64_t total = 0;
    int code;
    while ((code = archive_read_next_header(archive, &entry)) == ARCHIVE_OK) {
      std::string data;
      char buffer[65536];
      la_ssize_t got;
      while ((got = archive_read_data(archive, buffer, sizeof(buffer))) > 0 &&
             total < kMaxDecodedBytes) {
        data.append(buffer, static_cast<size_t>(got));
        total += static_cast<uint64_t>(got);
      }
      if (got < 0 || total >= kMaxDecodedBytes) {
        all.reset();
        break;
      }
      all->push_back({archive_entry_filetype(entry) == AE_IFREG, std::move(data)});
    }
    if (code != ARCHIVE_EOF)
      all.reset();
  }
  archive_read_free(archive);
  return all;
}

const fs::path& ArchivePath() {
  static const fs::path* const path = [] {
    char folder[] = "/tmp/kv-seven-zip-decoder-fuzz-XXXXXX";
    if (!mkdtemp(folder))
      Fail("cannot make a folder", folder);
    return new fs::path(fs::path(folder) / "archive.7z");
  }();
  return *path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  base::SetMinimumLogSeverity(base::LOGGING_FATAL);
  ArchivePath();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Archives of a few entries exercise every path; large ones only slow the
  // search.
  if (size > 64 * 1024)
    return 0;
  const std::vector<uint8_t> bytes = fuzz::WithSevenZipHeaderCrcs(data, size);
  if (!fuzz::WriteArchive(bytes, ArchivePath()))
    Fail("cannot write", ArchivePath().string());
  base::File file(base::FilePath::FromUTF8Unsafe(ArchivePath().string()),
                  base::File::OPEN_IF_EXISTS | base::File::OPEN_READ);
  if (!file.IsValid())
    Fail("cannot open", ArchivePath().string());

  ReaderResult opened = ReaderResult::kPageError;
  std::unique_ptr<installer::SevenZipDecoder> decoder =
      installer::SevenZipDecoder::Open(std::move(file), &opened);
  if (!IsOpenResult(opened) || (opened == ReaderResult::kSuccess) != (decoder != nullptr))
    Fail("open result", std::to_string(static_cast<int>(opened)));
  if (!decoder)
    return 0;
  // Threads for the output as well on every other input.
  decoder->set_output_thread(size % 2 == 1);
  CheckingSink sink(decoder->entries());
  const ReaderResult extracted = decoder->Extract(&sink);
  if (!IsEntryResult(extracted))
    Fail("extract result", std::to_string(static_cast<int>(extracted)));
  if (extracted != ReaderResult::kSuccess || sink.stopped())
    return 0;

  // Both decoders took the archive whole: the same data, entry by entry.
  const std::optional<std::vector<Extracted>> expected = ExtractWithLibarchive(bytes);
  if (!expected || expected->size() != decoder->entries().size())
    return 0;
  for (size_t i = 0; i < expected->size(); ++i) {
    const installer::EntryInfo& info = decoder->entries()[i];
    // Only files both take as files: libarchive reads a link's data as its
    // target, and the two may skip a damaged property of the attributes
    // differently (as the tool itself may).
    if (info.is_directory || info.is_link || !(*expected)[i].is_regular)
      continue;
    if ((*expected)[i].data != sink.data()[i])
      Fail("data differs from libarchive's", std::to_string(i));
  }
  return 0;
}
