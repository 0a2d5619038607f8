// The tables of a 7z archive as its end header stores them: where the packed
// streams lie, how each folder's coders are wired, how a folder's output is
// cut into files, and the files themselves. ReadSevenZipHeaders reads and
// checks them (CRCs, every count and offset bounded by the file); a packed end
// header is unpacked with the folder decoder (seven_zip_folder_decoder.h).
// Nothing here decodes file data.
//
// Internal to installer/util: SevenZipDecoder is the public face.

#ifndef INSTALLER_UTIL_SEVEN_ZIP_HEADERS_H_
#define INSTALLER_UTIL_SEVEN_ZIP_HEADERS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/files/file.h"
#include "installer/util/seven_zip_reader.h"

namespace installer::seven_zip {

// One coder of a folder: its method id, how many streams it reads and
// writes, and its properties.
struct Coder {
  std::vector<uint8_t> method;
  uint32_t num_in_streams = 1;
  uint32_t num_out_streams = 1;
  std::vector<uint8_t> properties;
};

// The coders' input stream `in_index` reads what output `out_index` writes
// (both folder-wide numbers: coder by coder, in order).
struct BindPair {
  uint32_t in_index = 0;
  uint32_t out_index = 0;
};

// A packed stream: a byte range of the archive file.
struct PackedStream {
  uint64_t offset = 0;  // From the start of the file.
  uint64_t size = 0;
};

struct Folder {
  std::vector<Coder> coders;
  std::vector<BindPair> bind_pairs;
  // For each packed stream of the folder, the coder input it feeds.
  std::vector<uint32_t> packed_inputs;
  // The size of every coder output, folder-wide numbering.
  std::vector<uint64_t> unpack_sizes;
  // The output no bind pair consumes: what the folder unpacks to.
  uint32_t main_output = 0;
  std::optional<uint32_t> crc;
  // The folder's first packed stream among the archive's.
  size_t first_packed_stream = 0;

  uint64_t unpack_size() const { return unpack_sizes[main_output]; }
};

// The streams part of a header (main or that of a packed header).
struct StreamsInfo {
  std::vector<PackedStream> packed_streams;
  std::vector<Folder> folders;
  // Per folder, how many files its output holds.
  std::vector<uint64_t> substream_counts;
  // Every file stream, folder by folder.
  std::vector<uint64_t> substream_sizes;
  std::vector<std::optional<uint32_t>> substream_crcs;
};

struct FileRecord {
  std::u16string name;
  bool has_stream = false;
  bool is_directory = false;
  bool is_anti = false;
  std::optional<uint32_t> attributes;
  std::optional<uint64_t> last_write_time;  // FILETIME.
};

struct Headers {
  StreamsInfo streams;
  std::vector<FileRecord> files;
};

// Method ids the decoder knows.
bool IsCopyMethod(const std::vector<uint8_t>& method);
bool IsLzmaMethod(const std::vector<uint8_t>& method);
bool IsLzma2Method(const std::vector<uint8_t>& method);
bool IsBcjMethod(const std::vector<uint8_t>& method);
bool IsBcj2Method(const std::vector<uint8_t>& method);
bool IsAesMethod(const std::vector<uint8_t>& method);

// Reads the headers of the 7z archive `file` (pread only; the position is
// left alone). kCrcError when a header CRC fails, kReadError when reading
// fails, kUnsupported when a packed header needs a coder not handled here,
// kOutOfMemory, and kOtherError for anything malformed.
ReaderResult ReadSevenZipHeaders(base::File& file, Headers* headers);

}  // namespace installer::seven_zip

#endif  // INSTALLER_UTIL_SEVEN_ZIP_HEADERS_H_
