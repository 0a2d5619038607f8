#include "installer/util/seven_zip_decoder.h"

#include <sys/stat.h>

#include <utility>

#include "installer/util/seven_zip_crc32.h"
#include "installer/util/seven_zip_folder_decoder.h"

namespace installer {

namespace {

// Attributes with this bit carry a POSIX mode in their high 16 bits.
constexpr uint32_t kPosixModeAttribute = 0x8000;
constexpr size_t kChunkSize = size_t{1} << 20;
// Folders smaller than this decode on the sink's thread.
constexpr uint64_t kMinThreadedSize = uint64_t{1} << 20;

EntryInfo EntryOf(const seven_zip::FileRecord& file, uint64_t size, bool encrypted) {
  EntryInfo info;
  info.file_path = base::FilePath(file.name);
  info.is_directory = file.is_directory;
  info.is_encrypted = encrypted;
  if (file.attributes && (*file.attributes & kPosixModeAttribute)) {
    const uint32_t mode = *file.attributes >> 16;
    if ((mode & S_IFMT) == S_IFDIR)
      info.is_directory = true;
    info.is_link = (mode & S_IFMT) == S_IFLNK;
    info.is_executable = !info.is_directory && (mode & S_IFMT) == S_IFREG && (mode & S_IXUSR);
  }
  if (!info.is_directory)
    info.file_size = size;
  if (file.last_write_time)
    info.last_modified_time = base::Time::FromFileTime(*file.last_write_time);
  return info;
}

}  // namespace

SevenZipDecoder::SevenZipDecoder(base::File file, seven_zip::Headers headers)
    : file_(std::move(file)), headers_(std::move(headers)) {}

SevenZipDecoder::~SevenZipDecoder() = default;

// static
std::unique_ptr<SevenZipDecoder> SevenZipDecoder::Open(base::File file, ReaderResult* result) {
  seven_zip::Headers headers;
  *result = seven_zip::ReadSevenZipHeaders(file, &headers);
  if (*result != ReaderResult::kSuccess)
    return nullptr;
  std::unique_ptr<SevenZipDecoder> decoder(new SevenZipDecoder(std::move(file), std::move(headers)));
  const seven_zip::StreamsInfo& streams = decoder->headers_.streams;

  // Every folder must be one decoded here; building its decoder starts
  // nothing.
  for (size_t f = 0; f < streams.folders.size(); ++f) {
    std::unique_ptr<seven_zip::ByteSource> source;
    *result = seven_zip::MakeFolderSource(decoder->file_, streams, f,
                                          seven_zip::DecodeOptions{}, &source);
    if (*result != ReaderResult::kSuccess)
      return nullptr;
  }

  // Files with data take the folders' streams in order.
  decoder->folder_entries_.resize(streams.folders.size());
  size_t first_stream = 0;
  for (const uint64_t count : streams.substream_counts) {
    decoder->folder_first_stream_.push_back(first_stream);
    first_stream += static_cast<size_t>(count);
  }
  size_t folder = 0;
  uint64_t taken = 0;
  size_t stream = 0;
  for (size_t i = 0; i < decoder->headers_.files.size(); ++i) {
    const seven_zip::FileRecord& file = decoder->headers_.files[i];
    if (!file.has_stream) {
      decoder->entries_.push_back(EntryOf(file, 0, false));
      continue;
    }
    while (folder < streams.folders.size() && taken == streams.substream_counts[folder]) {
      ++folder;
      taken = 0;
    }
    if (folder == streams.folders.size()) {
      *result = ReaderResult::kOtherError;
      return nullptr;
    }
    decoder->entries_.push_back(EntryOf(file, streams.substream_sizes[stream++], false));
    decoder->folder_entries_[folder].push_back(i);
    ++taken;
  }
  *result = ReaderResult::kSuccess;
  return decoder;
}

ReaderResult SevenZipDecoder::Extract(Sink* sink) {
  ReaderResult first_failure = ReaderResult::kSuccess;
  for (size_t f = 0; f < folder_entries_.size(); ++f) {
    if (folder_entries_[f].empty())
      continue;
    bool stopped = false;
    const ReaderResult result = ExtractFolder(f, sink, &stopped);
    if (first_failure == ReaderResult::kSuccess)
      first_failure = result;
    // A CRC mismatch spoils its entry alone; other failures leave the
    // decoder nowhere to go on from.
    if (stopped || (result != ReaderResult::kSuccess && result != ReaderResult::kCrcError))
      break;
  }
  return first_failure;
}

ReaderResult SevenZipDecoder::ExtractFolder(size_t f, Sink* sink, bool* stopped) {
  const seven_zip::StreamsInfo& streams = headers_.streams;
  const seven_zip::Folder& folder = streams.folders[f];
  seven_zip::DecodeOptions options;
  // A thread pays for a folder with decoding to do, and enough of it: a
  // stored folder is only read, and a small one would pay mostly for the
  // thread.
  bool decodes = false;
  for (const seven_zip::Coder& coder : folder.coders)
    decodes |= !seven_zip::IsCopyMethod(coder.method);
  options.output_thread = output_thread_ && decodes && folder.unpack_size() >= kMinThreadedSize;
  std::unique_ptr<seven_zip::ByteSource> source;
  ReaderResult result =
      seven_zip::MakeFolderSource(file_, streams, f, options, &source);
  if (result != ReaderResult::kSuccess)
    return result;

  // The folder's own CRC is worth checking where it is not the only file's.
  const std::vector<size_t>& entries = folder_entries_[f];
  const bool check_folder = folder.crc && entries.size() > 1;
  uint32_t folder_crc = 0;
  // The index of each entry's stream among the archive's.
  size_t stream = folder_first_stream_[f];

  ReaderResult first_failure = ReaderResult::kSuccess;
  for (size_t k = 0; k < entries.size(); ++k, ++stream) {
    const size_t index = entries[k];
    uint64_t left = streams.substream_sizes[stream];
    const bool last = k + 1 == entries.size();
    // A folder entry with data (its attributes say folder) gets no calls
    // either; its data is decoded past.
    const bool announce = entries_[index].file_size > 0;
    if (announce && !sink->OnEntryBegin(index)) {
      *stopped = true;
      return first_failure;
    }
    uint32_t crc = 0;
    while (left > 0) {
      std::span<const uint8_t> chunk;
      result = source->Next(static_cast<size_t>(std::min<uint64_t>(left, kChunkSize)), &chunk);
      if (result == ReaderResult::kSuccess && chunk.empty())
        result = ReaderResult::kOtherError;  // The folder ended early.
      if (result != ReaderResult::kSuccess) {
        if (announce)
          sink->OnEntryEnd(index, result);
        return result;
      }
      crc = seven_zip::Crc32(crc, chunk);
      if (check_folder)
        folder_crc = seven_zip::Crc32(folder_crc, chunk);
      left -= chunk.size();
      if (announce && !sink->OnEntryData(chunk)) {
        *stopped = true;
        return first_failure;
      }
    }
    result = ReaderResult::kSuccess;
    const std::optional<uint32_t>& expected = streams.substream_crcs[stream];
    if ((expected && *expected != crc) || (last && check_folder && folder_crc != *folder.crc))
      result = ReaderResult::kCrcError;
    if (result != ReaderResult::kSuccess && first_failure == ReaderResult::kSuccess)
      first_failure = result;
    if (announce && !sink->OnEntryEnd(index, result)) {
      *stopped = true;
      return first_failure;
    }
  }
  return first_failure;
}

}  // namespace installer
