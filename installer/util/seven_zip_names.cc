#include "installer/util/seven_zip_names.h"

#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <utility>

namespace installer {

namespace {

constexpr uint8_t kSignature[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr int64_t kStartHeaderSize = 32;
// Headers beyond this are not read here; the decoder's names stand. What is
// kept while reading is bounded by a small multiple of it.
constexpr uint64_t kMaxHeaderSize = uint64_t{16} << 20;
// An end header may itself be packed; the tools pack it once.
constexpr int kMaxPackedHeaderLevels = 4;
constexpr uint64_t kMaxCodersPerFolder = 64;
constexpr uint64_t kMaxStreamsPerCoder = 64;

// Property ids of the 7z headers.
enum : uint64_t {
  kEnd = 0x00,
  kHeader = 0x01,
  kArchiveProperties = 0x02,
  kAdditionalStreamsInfo = 0x03,
  kMainStreamsInfo = 0x04,
  kFilesInfo = 0x05,
  kPackInfo = 0x06,
  kUnpackInfo = 0x07,
  kSubStreamsInfo = 0x08,
  kSize = 0x09,
  kCrc = 0x0A,
  kFolder = 0x0B,
  kCodersUnpackSize = 0x0C,
  kNumUnpackStream = 0x0D,
  kName = 0x11,
  kEncodedHeader = 0x17,
};

// Method ids of the coders a packed header may use.
constexpr uint8_t kCopyId[] = {0x00};
constexpr uint8_t kLzmaId[] = {0x03, 0x01, 0x01};
constexpr uint8_t kLzma2Id[] = {0x21};

uint32_t Crc32(std::span<const uint8_t> bytes) {
  return lzma_crc32(bytes.data(), bytes.size(), 0);
}

uint64_t LittleEndian(const uint8_t* bytes, int size) {
  uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = (value << 8) | bytes[i];
  return value;
}

// Reads the header's bytes and numbers; every read is checked against the
// end, and a failed read leaves the reader failed.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  size_t remaining() const { return bytes_.size() - position_; }

  bool Byte(uint8_t* value) {
    if (remaining() < 1)
      return false;
    *value = bytes_[position_++];
    return true;
  }

  bool Bytes(uint64_t count, std::span<const uint8_t>* value) {
    if (count > remaining())
      return false;
    *value = bytes_.subspan(position_, static_cast<size_t>(count));
    position_ += static_cast<size_t>(count);
    return true;
  }

  bool Skip(uint64_t count) {
    std::span<const uint8_t> ignored;
    return Bytes(count, &ignored);
  }

  // The format's variable-length number: the leading one bits of the first
  // byte count the bytes that follow, low byte first.
  bool Number(uint64_t* value) {
    uint8_t first;
    if (!Byte(&first))
      return false;
    uint64_t result = 0;
    uint8_t mask = 0x80;
    for (int i = 0; i < 8; ++i) {
      if ((first & mask) == 0) {
        result |= static_cast<uint64_t>(first & (mask - 1)) << (8 * i);
        *value = result;
        return true;
      }
      uint8_t next;
      if (!Byte(&next))
        return false;
      result |= static_cast<uint64_t>(next) << (8 * i);
      mask >>= 1;
    }
    *value = result;
    return true;
  }

  // A count of items that take at least one byte each: no larger than what
  // is left, so that no loop runs on a made-up count.
  bool Count(uint64_t* value) { return Number(value) && *value <= remaining(); }

  // A property this reader does not need: its size, then its bytes.
  bool SkipData() {
    uint64_t size;
    return Number(&size) && Skip(size);
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t position_ = 0;
};

// Reads a vector of `count` flags, or "all defined"; the number set.
bool ReadDefined(ByteReader& reader, uint64_t count, std::vector<bool>* defined) {
  uint8_t all_defined;
  if (!reader.Byte(&all_defined))
    return false;
  if (all_defined) {
    defined->assign(static_cast<size_t>(count), true);
    return true;
  }
  if ((count + 7) / 8 > reader.remaining())
    return false;
  defined->assign(static_cast<size_t>(count), false);
  uint8_t byte = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (i % 8 == 0 && !reader.Byte(&byte))
      return false;
    (*defined)[static_cast<size_t>(i)] = (byte & (0x80 >> (i % 8))) != 0;
  }
  return true;
}

// Digests: which of `count` items have one, then their CRCs, of which the
// first item's is kept in `first_crc` when asked for.
bool ReadDigests(ByteReader& reader,
                 uint64_t count,
                 std::vector<bool>* defined,
                 uint32_t* first_crc = nullptr) {
  if (count > reader.remaining() * 8 || !ReadDefined(reader, count, defined))
    return false;
  for (size_t i = 0; i < defined->size(); ++i) {
    if (!(*defined)[i])
      continue;
    std::span<const uint8_t> bytes;
    if (!reader.Bytes(4, &bytes))
      return false;
    if (i == 0 && first_crc)
      *first_crc = static_cast<uint32_t>(LittleEndian(bytes.data(), 4));
  }
  return true;
}

struct Coder {
  std::span<const uint8_t> id;
  std::span<const uint8_t> properties;
  uint64_t in_streams = 1;
  uint64_t out_streams = 1;
};

struct Folder {
  std::vector<Coder> coders;
  uint64_t out_streams = 0;
};

// What a streams record says; of its folders only the first is kept whole
// (a packed header has one), of the others whether they carry a CRC.
struct StreamsInfo {
  uint64_t pack_position = 0;
  uint64_t pack_count = 0;
  uint64_t first_pack_size = 0;
  uint64_t folder_count = 0;
  Folder first_folder;
  uint64_t first_folder_unpack_size = 0;
  uint32_t first_folder_crc = 0;
  std::vector<bool> folder_crc_defined;
};

// Skips the properties from `id` up to the end marker: the digests of
// `digest_count` streams and anything else by its size.
bool SkipToEnd(ByteReader& reader, uint64_t id, uint64_t digest_count) {
  while (id != kEnd) {
    if (id == kCrc) {
      std::vector<bool> defined;
      if (!ReadDigests(reader, digest_count, &defined))
        return false;
    } else if (!reader.SkipData()) {
      return false;
    }
    if (!reader.Number(&id))
      return false;
  }
  return true;
}

bool ReadPackInfo(ByteReader& reader, StreamsInfo* info) {
  uint64_t& count = info->pack_count;
  if (!reader.Number(&info->pack_position) || !reader.Count(&count))
    return false;
  uint64_t id;
  if (!reader.Number(&id))
    return false;
  if (id == kSize) {
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t size;
      if (!reader.Number(&size))
        return false;
      if (i == 0)
        info->first_pack_size = size;
    }
    if (!reader.Number(&id))
      return false;
  }
  return SkipToEnd(reader, id, count);
}

bool ReadFolder(ByteReader& reader, Folder* folder) {
  uint64_t coder_count;
  if (!reader.Number(&coder_count) || coder_count == 0 || coder_count > kMaxCodersPerFolder)
    return false;
  uint64_t in_streams = 0;
  for (uint64_t i = 0; i < coder_count; ++i) {
    Coder coder;
    uint8_t flags;
    // 0x80 marks alternative methods, which no tool writes.
    if (!reader.Byte(&flags) || (flags & 0xC0) != 0)
      return false;
    if (!reader.Bytes(flags & 0x0F, &coder.id))
      return false;
    if (flags & 0x10) {
      if (!reader.Number(&coder.in_streams) || !reader.Number(&coder.out_streams) ||
          coder.in_streams > kMaxStreamsPerCoder || coder.out_streams > kMaxStreamsPerCoder) {
        return false;
      }
    }
    if (flags & 0x20) {
      uint64_t size;
      if (!reader.Number(&size) || !reader.Bytes(size, &coder.properties))
        return false;
    }
    in_streams += coder.in_streams;
    folder->out_streams += coder.out_streams;
    folder->coders.push_back(coder);
  }
  if (folder->out_streams == 0)
    return false;
  const uint64_t bind_pairs = folder->out_streams - 1;
  if (in_streams < bind_pairs + 1)
    return false;
  for (uint64_t i = 0; i < bind_pairs; ++i) {
    uint64_t in_index, out_index;
    if (!reader.Number(&in_index) || !reader.Number(&out_index))
      return false;
  }
  const uint64_t packed_streams = in_streams - bind_pairs;
  if (packed_streams > 1) {
    for (uint64_t i = 0; i < packed_streams; ++i) {
      uint64_t index;
      if (!reader.Number(&index))
        return false;
    }
  }
  return true;
}

bool ReadUnpackInfo(ByteReader& reader, StreamsInfo* info) {
  uint64_t id;
  uint64_t& count = info->folder_count;
  uint8_t external;
  if (!reader.Number(&id) || id != kFolder || !reader.Count(&count) || !reader.Byte(&external) ||
      external != 0) {
    return false;
  }
  // Each folder's count of output streams, for the sizes that follow.
  std::vector<uint16_t> out_streams(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    Folder folder;
    if (!ReadFolder(reader, &folder))
      return false;
    out_streams[i] = static_cast<uint16_t>(folder.out_streams);
    if (i == 0)
      info->first_folder = std::move(folder);
  }
  if (!reader.Number(&id) || id != kCodersUnpackSize)
    return false;
  for (uint64_t i = 0; i < count; ++i) {
    for (uint16_t stream = 0; stream < out_streams[i]; ++stream) {
      uint64_t size;
      if (!reader.Number(&size))
        return false;
      if (i == 0 && stream == 0)
        info->first_folder_unpack_size = size;
    }
  }
  info->folder_crc_defined.assign(static_cast<size_t>(count), false);
  for (;;) {
    if (!reader.Number(&id))
      return false;
    if (id == kEnd)
      return true;
    if (id == kCrc) {
      if (!ReadDigests(reader, count, &info->folder_crc_defined, &info->first_folder_crc))
        return false;
    } else if (!reader.SkipData()) {
      return false;
    }
  }
}

// Only read past: the names do not depend on it.
bool SkipSubStreamsInfo(ByteReader& reader, const StreamsInfo& info) {
  std::vector<uint32_t> streams(static_cast<size_t>(info.folder_count), 1);
  uint64_t id;
  for (;;) {
    if (!reader.Number(&id))
      return false;
    if (id == kNumUnpackStream) {
      for (uint32_t& count : streams) {
        uint64_t value;
        if (!reader.Count(&value))
          return false;
        count = static_cast<uint32_t>(value);
      }
      continue;
    }
    if (id == kCrc || id == kSize || id == kEnd)
      break;
    if (!reader.SkipData())
      return false;
  }
  if (id == kSize) {
    for (const uint32_t count : streams) {
      for (uint32_t i = 1; i < count; ++i) {
        uint64_t size;
        if (!reader.Number(&size))
          return false;
      }
    }
    if (!reader.Number(&id))
      return false;
  }
  // A folder of one stream with a CRC of its own has no digest here.
  uint64_t digests = 0;
  for (size_t i = 0; i < streams.size(); ++i) {
    if (streams[i] != 1 || !info.folder_crc_defined[i])
      digests += streams[i];
  }
  return SkipToEnd(reader, id, digests);
}

bool ReadStreamsInfo(ByteReader& reader, StreamsInfo* info) {
  uint64_t id;
  if (!reader.Number(&id))
    return false;
  if (id == kPackInfo) {
    if (!ReadPackInfo(reader, info) || !reader.Number(&id))
      return false;
  }
  if (id == kUnpackInfo) {
    if (!ReadUnpackInfo(reader, info) || !reader.Number(&id))
      return false;
  }
  if (id == kSubStreamsInfo) {
    if (!SkipSubStreamsInfo(reader, *info) || !reader.Number(&id))
      return false;
  }
  return id == kEnd;
}

// Reads `size` bytes at `offset` into `bytes`.
bool ReadAt(base::File& file, uint64_t offset, uint64_t size, std::vector<uint8_t>* bytes) {
  if (size > kMaxHeaderSize || offset > static_cast<uint64_t>(INT64_MAX) - size)
    return false;
  bytes->resize(static_cast<size_t>(size));
  uint64_t done = 0;
  while (done < size) {
    const int chunk = static_cast<int>(std::min<uint64_t>(size - done, 1 << 20));
    const int read = file.Read(static_cast<int64_t>(offset + done),
                               reinterpret_cast<char*>(bytes->data() + done), chunk);
    if (read <= 0)
      return false;
    done += static_cast<uint64_t>(read);
  }
  return true;
}

bool Is(std::span<const uint8_t> id, std::span<const uint8_t> expected) {
  return std::equal(id.begin(), id.end(), expected.begin(), expected.end());
}

// Decodes raw LZMA or LZMA2 data of exactly `output->size()` bytes.
bool DecodeLzma(lzma_vli filter_id,
                std::span<const uint8_t> properties,
                std::span<const uint8_t> packed,
                std::vector<uint8_t>* output) {
  lzma_filter filters[2] = {{filter_id, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, properties.data(), properties.size()) !=
      LZMA_OK) {
    return false;
  }
  // The dictionary never needs to be larger than the output: a made-up size
  // must not reserve gigabytes.
  auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
  options->dict_size = static_cast<uint32_t>(
      std::clamp<uint64_t>(output->size(), LZMA_DICT_SIZE_MIN,
                           std::max<uint64_t>(options->dict_size, LZMA_DICT_SIZE_MIN)));
  lzma_stream stream = LZMA_STREAM_INIT;
  bool decoded = false;
  if (lzma_raw_decoder(&stream, filters) == LZMA_OK) {
    stream.next_in = packed.data();
    stream.avail_in = packed.size();
    stream.next_out = output->data();
    stream.avail_out = output->size();
    const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
    decoded = (result == LZMA_OK || result == LZMA_STREAM_END) && stream.avail_out == 0;
  }
  lzma_end(&stream);
  free(filters[0].options);
  return decoded;
}

// Unpacks a packed end header, described by `info`, into `header`.
bool UnpackHeader(base::File& file, const StreamsInfo& info, std::vector<uint8_t>* header) {
  const Folder& folder = info.first_folder;
  if (info.folder_count != 1 || info.pack_count != 1 || folder.coders.size() != 1 ||
      folder.coders[0].in_streams != 1 || folder.coders[0].out_streams != 1 ||
      info.first_folder_unpack_size > kMaxHeaderSize) {
    return false;
  }
  std::vector<uint8_t> packed;
  if (info.pack_position > static_cast<uint64_t>(INT64_MAX) - kStartHeaderSize ||
      !ReadAt(file, kStartHeaderSize + info.pack_position, info.first_pack_size, &packed)) {
    return false;
  }
  const Coder& coder = folder.coders[0];
  header->resize(static_cast<size_t>(info.first_folder_unpack_size));
  bool unpacked = false;
  if (Is(coder.id, kCopyId)) {
    unpacked = packed.size() == header->size();
    if (unpacked)
      *header = std::move(packed);
  } else if (Is(coder.id, kLzmaId)) {
    unpacked = DecodeLzma(LZMA_FILTER_LZMA1, coder.properties, packed, header);
  } else if (Is(coder.id, kLzma2Id)) {
    unpacked = DecodeLzma(LZMA_FILTER_LZMA2, coder.properties, packed, header);
  }
  return unpacked && (!info.folder_crc_defined[0] || Crc32(*header) == info.first_folder_crc);
}

// The names in a plain end header (after its kHeader id).
std::optional<std::vector<std::u16string>> ReadNames(ByteReader& reader) {
  uint64_t id;
  if (!reader.Number(&id))
    return std::nullopt;
  if (id == kArchiveProperties) {
    for (;;) {
      if (!reader.Number(&id))
        return std::nullopt;
      if (id == kEnd)
        break;
      if (!reader.SkipData())
        return std::nullopt;
    }
    if (!reader.Number(&id))
      return std::nullopt;
  }
  for (const uint64_t streams_id : {kAdditionalStreamsInfo, kMainStreamsInfo}) {
    if (id != streams_id)
      continue;
    StreamsInfo ignored;
    if (!ReadStreamsInfo(reader, &ignored) || !reader.Number(&id))
      return std::nullopt;
  }
  if (id == kEnd)
    return std::vector<std::u16string>();
  uint64_t file_count;
  if (id != kFilesInfo || !reader.Count(&file_count))
    return std::nullopt;
  std::optional<std::vector<std::u16string>> names;
  for (;;) {
    uint64_t size;
    std::span<const uint8_t> data;
    if (!reader.Number(&id))
      return std::nullopt;
    if (id == kEnd)
      break;
    if (!reader.Number(&size) || !reader.Bytes(size, &data))
      return std::nullopt;
    if (id != kName)
      continue;
    // Names kept in another stream ("external") are not read here.
    if (data.empty() || data[0] != 0 || data.size() % 2 != 1)
      return std::nullopt;
    names.emplace();
    std::u16string name;
    for (size_t at = 1; at < data.size(); at += 2) {
      const char16_t unit = static_cast<char16_t>(data[at] | (data[at + 1] << 8));
      if (unit != 0) {
        name.push_back(unit);
        continue;
      }
      names->push_back(std::move(name));
      name.clear();
    }
    if (!name.empty() || names->size() != file_count)
      return std::nullopt;
  }
  return names;
}

}  // namespace

std::optional<std::vector<std::u16string>> ReadSevenZipNames(base::File& file) {
  std::vector<uint8_t> start;
  if (!ReadAt(file, 0, kStartHeaderSize, &start) ||
      !std::equal(std::begin(kSignature), std::end(kSignature), start.begin()) ||
      Crc32(std::span(start).subspan(12, 20)) != LittleEndian(&start[8], 4)) {
    return std::nullopt;
  }
  const uint64_t next_offset = LittleEndian(&start[12], 8);
  const uint64_t next_size = LittleEndian(&start[20], 8);
  std::vector<uint8_t> header;
  if (next_offset > static_cast<uint64_t>(INT64_MAX) - kStartHeaderSize ||
      !ReadAt(file, kStartHeaderSize + next_offset, next_size, &header) ||
      Crc32(header) != LittleEndian(&start[28], 4)) {
    return std::nullopt;
  }
  for (int level = 0; level <= kMaxPackedHeaderLevels; ++level) {
    ByteReader reader(header);
    uint64_t id;
    if (!reader.Number(&id))
      return std::nullopt;
    if (id == kHeader)
      return ReadNames(reader);
    StreamsInfo info;
    std::vector<uint8_t> unpacked;
    if (id != kEncodedHeader || !ReadStreamsInfo(reader, &info) ||
        !UnpackHeader(file, info, &unpacked)) {
      return std::nullopt;
    }
    header = std::move(unpacked);
  }
  return std::nullopt;
}

}  // namespace installer
