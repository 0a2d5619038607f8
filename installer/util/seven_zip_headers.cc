/*
 * Reads a 7z archive's headers from a base::File into Headers. Parser::Read checks the fixed start
 * header at offset 0, then reads the end header it points to; while that header is packed, it
 * decodes it through MakeFolderSource and parses again, up to a fixed number of levels.
 * HeaderReader is a bounds-checked cursor over one byte span; Parser walks the header's nested
 * sections through it in the order the format fixes them, filling StreamsInfo (packed streams,
 * folders, substreams) and the file records. The last check ties the two together: the number of
 * files with a stream must equal the number of substreams. The method predicates at the end match
 * a coder's method id byte for byte.
 */
#include "installer/util/seven_zip_headers.h"

#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <utility>

#include "installer/util/seven_zip_folder_decoder.h"

namespace installer::seven_zip {

namespace {

constexpr uint8_t kSignature[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
// Bytes of the start header, which holds the signature, a CRC and the offset, size and CRC of the
// end header; every offset the header gives is counted from its end.
constexpr uint64_t kStartHeaderSize = 32;
// The tools write end headers of a few bytes per file; one beyond this is
// refused rather than read into memory.
constexpr uint64_t kMaxHeaderSize = uint64_t{64} << 20;
// A packed header may itself be packed; the tools pack it once.
constexpr int kMaxPackedHeaderLevels = 4;
// Caps on what the header may declare, so that counts read from the file bound loops and
// allocations.
constexpr uint64_t kMaxCodersPerFolder = 32;
constexpr uint64_t kMaxStreamsPerCoder = 32;
constexpr uint64_t kMaxStreamsPerFolder = 64;
constexpr uint64_t kMaxFiles = uint64_t{1} << 20;

// Section and property tags of the header, each read with Number.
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
  kEmptyStream = 0x0E,
  kEmptyFile = 0x0F,
  kAnti = 0x10,
  kName = 0x11,
  kLastWriteTime = 0x14,
  kWinAttributes = 0x15,
  kEncodedHeader = 0x17,
};

// The Windows attribute bit that marks a directory; ParseFilesInfo uses it to override the
// empty-stream rule.
constexpr uint32_t kDirectoryAttribute = 0x10;

// Low byte first: for the bytes {0x34, 0x12} and size 2 the loop takes 0x12 and then 0x34, giving
// 0x1234.
uint64_t LittleEndian(const uint8_t* bytes, int size) {
  uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = (value << 8) | bytes[i];
  return value;
}

// Reads a header's bytes and numbers; every read is checked against the
// end. The first failed read leaves the reader failed.
class HeaderReader {
 public:
  explicit HeaderReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  // Never negative: position_ only advances by amounts already checked against remaining().
  size_t remaining() const { return bytes_.size() - position_; }

  bool Byte(uint8_t* value) {
    if (remaining() < 1)
      return false;
    *value = bytes_[position_++];
    return true;
  }

  // The span points into bytes_, so it stays valid only as long as the buffer given to the reader
  // does.
  bool Bytes(uint64_t count, std::span<const uint8_t>* value) {
    if (count > remaining())
      return false;
    *value = bytes_.subspan(position_, static_cast<size_t>(count));
    position_ += static_cast<size_t>(count);
    return true;
  }

  bool Fixed(int size, uint64_t* value) {
    std::span<const uint8_t> bytes;
    if (!Bytes(static_cast<uint64_t>(size), &bytes))
      return false;
    *value = LittleEndian(bytes.data(), size);
    return true;
  }

  // The variable-length number: the leading one bits of the first byte count
  // the bytes that follow, low byte first; the first byte's remaining bits
  // are the highest.
  bool Number(uint64_t* value) {
    // Example: first byte 0x85 has its top bit set, so one byte follows, say 0x10, which becomes
    // the low byte; the next mask bit (0x40) is clear, so the remaining bits 0x85 & 0x3F = 0x05 go
    // above it, giving 0x0510.
    uint8_t first;
    if (!Byte(&first))
      return false;
    uint64_t result = 0;
    uint8_t mask = 0x80;
    // A first byte of 0xFF sets all eight bits; eight bytes follow and the first byte adds
    // nothing.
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

  // A number that must not exceed `limit`.
  bool Bounded(uint64_t limit, uint64_t* value) { return Number(value) && *value <= limit; }

  // One bit per item, highest bit first.
  bool Bits(uint64_t count, std::vector<bool>* bits) {
    // Refuses a count that the remaining bytes cannot hold before anything is allocated. Example:
    // count 3 with the byte 0xA0 gives true, false, true.
    if (count > uint64_t{8} * remaining())
      return false;
    bits->assign(static_cast<size_t>(count), false);
    uint8_t byte = 0;
    for (uint64_t i = 0; i < count; ++i) {
      if (i % 8 == 0 && !Byte(&byte))
        return false;
      (*bits)[static_cast<size_t>(i)] = (byte & (0x80 >> (i % 8))) != 0;
    }
    return true;
  }

  // An all-defined byte, then the bits when it is zero.
  bool DefinedBits(uint64_t count, std::vector<bool>* bits) {
    uint8_t all_defined;
    if (!Byte(&all_defined))
      return false;
    // Any nonzero byte means all items are defined, and no bit bytes follow it.
    if (all_defined) {
      bits->assign(static_cast<size_t>(count), true);
      return true;
    }
    return Bits(count, bits);
  }

  // Only defined items take four bytes each; the others stay nullopt.
  bool Digests(uint64_t count, std::vector<std::optional<uint32_t>>* digests) {
    std::vector<bool> defined;
    if (!DefinedBits(count, &defined))
      return false;
    digests->assign(static_cast<size_t>(count), std::nullopt);
    for (uint64_t i = 0; i < count; ++i) {
      if (!defined[static_cast<size_t>(i)])
        continue;
      uint64_t crc;
      if (!Fixed(4, &crc))
        return false;
      (*digests)[static_cast<size_t>(i)] = static_cast<uint32_t>(crc);
    }
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t position_ = 0;
};

size_t Count(const std::vector<bool>& bits) {
  return static_cast<size_t>(std::count(bits.begin(), bits.end(), true));
}

// Holds the file and its length so that every offset read from the header can be checked against
// the length.
class Parser {
 public:
  Parser(base::File& file, uint64_t file_size) : file_(file), file_size_(file_size) {}

  ReaderResult Read(Headers* headers);

 private:
  ReaderResult ParseStreamsInfo(HeaderReader& reader, StreamsInfo* info);
  bool ParsePackInfo(HeaderReader& reader, StreamsInfo* info);
  bool ParseUnpackInfo(HeaderReader& reader, StreamsInfo* info);
  bool ParseFolder(HeaderReader& reader, Folder* folder);
  bool ParseSubStreamsInfo(HeaderReader& reader, StreamsInfo* info);
  bool ParseFilesInfo(HeaderReader& reader, Headers* headers);
  ReaderResult ParseHeader(HeaderReader& reader, Headers* headers);
  // Unpacks the first folder of a packed header's streams into `bytes`.
  ReaderResult UnpackHeader(const StreamsInfo& info, std::vector<uint8_t>* bytes);
  // Every folder without a substreams table holds one file.
  static void DefaultSubStreams(StreamsInfo* info);

  base::File& file_;
  const uint64_t file_size_;
};

ReaderResult Parser::Read(Headers* headers) {
  uint8_t start[kStartHeaderSize];
  // Reads at offset 0 regardless of any position the file may hold.
  const int read = file_.Read(0, reinterpret_cast<char*>(start), sizeof(start));
  if (read < 0)
    return ReaderResult::kReadError;
  // A short read, a wrong signature or a nonzero byte 6 is not an archive this reader takes.
  if (static_cast<size_t>(read) < sizeof(start) ||
      memcmp(start, kSignature, sizeof(kSignature)) != 0 || start[6] != 0) {
    return ReaderResult::kOtherError;
  }
  // The CRC at bytes 8 to 11 covers the 20 bytes after it: the end header's offset, size and CRC.
  if (lzma_crc32(start + 12, 20, 0) != LittleEndian(start + 8, 4))
    return ReaderResult::kCrcError;
  const uint64_t offset = LittleEndian(start + 12, 8);
  const uint64_t size = LittleEndian(start + 20, 8);
  const uint32_t crc = static_cast<uint32_t>(LittleEndian(start + 28, 4));
  // Cannot underflow, because ReadSevenZipHeaders refuses files shorter than the start header.
  const uint64_t room = file_size_ - kStartHeaderSize;
  // Written as a subtraction so that offset + size cannot overflow. Example: with room 100, offset
  // 90 and size 20, the check 20 > 10 refuses the header.
  if (offset > room || size > room - offset)
    return ReaderResult::kOtherError;
  if (size == 0)
    return ReaderResult::kSuccess;  // An archive without entries.
  if (size > kMaxHeaderSize)
    return ReaderResult::kUnsupported;

  std::vector<uint8_t> bytes;
  try {
    // The size was capped above, so this allocation is bounded.
    bytes.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return ReaderResult::kOutOfMemory;
  }
  // The size is below 64 MiB, so one read asks for all of it.
  const int got = file_.Read(static_cast<int64_t>(kStartHeaderSize + offset),
                             reinterpret_cast<char*>(bytes.data()), static_cast<int>(size));
  if (got < 0)
    return ReaderResult::kReadError;
  if (static_cast<uint64_t>(got) != size)
    return ReaderResult::kOtherError;
  if (lzma_crc32(bytes.data(), bytes.size(), 0) != crc)
    return ReaderResult::kCrcError;

  // Each encoded header is replaced by its unpacked bytes and parsed again. Levels 0 to 3 may
  // unpack; a header still encoded at level 4 is refused.
  for (int level = 0;; ++level) {
    HeaderReader reader(bytes);
    uint64_t id;
    if (!reader.Number(&id))
      return ReaderResult::kOtherError;
    if (id == kHeader)
      return ParseHeader(reader, headers);
    if (id != kEncodedHeader || level == kMaxPackedHeaderLevels)
      return ReaderResult::kOtherError;
    StreamsInfo info;
    if (ReaderResult result = ParseStreamsInfo(reader, &info); result != ReaderResult::kSuccess)
      return result;
    std::vector<uint8_t> unpacked;
    if (ReaderResult result = UnpackHeader(info, &unpacked); result != ReaderResult::kSuccess)
      return result;
    bytes = std::move(unpacked);
  }
}

ReaderResult Parser::UnpackHeader(const StreamsInfo& info, std::vector<uint8_t>* bytes) {
  if (info.folders.empty())
    return ReaderResult::kOtherError;
  const Folder& folder = info.folders.front();
  // Checked before the source is built, so that a header claiming a large size fails without
  // decoding anything.
  if (folder.unpack_size() > kMaxHeaderSize)
    return ReaderResult::kUnsupported;
  std::unique_ptr<ByteSource> source;
  // Runs on the calling thread: the loop below only needs the bytes in order.
  const DecodeOptions options{.input_threads = false, .output_thread = false};
  if (ReaderResult result = MakeFolderSource(file_, info, 0, options, &source);
      result != ReaderResult::kSuccess) {
    return result;
  }
  // Grows with what decodes, not with what the header claims.
  const size_t size = static_cast<size_t>(folder.unpack_size());
  bytes->clear();
  // Asks only for what is still missing. An empty chunk before the size is reached means the
  // decoder stopped early, which is treated as a broken header.
  while (bytes->size() < size) {
    std::span<const uint8_t> chunk;
    if (ReaderResult result = source->Next(size - bytes->size(), &chunk);
        result != ReaderResult::kSuccess) {
      return result;
    }
    if (chunk.empty())
      return ReaderResult::kOtherError;
    try {
      bytes->insert(bytes->end(), chunk.begin(), chunk.end());
    } catch (const std::bad_alloc&) {
      return ReaderResult::kOutOfMemory;
    }
  }
  // The CRC is checked only when the folder carries one.
  if (folder.crc && lzma_crc32(bytes->data(), bytes->size(), 0) != *folder.crc)
    return ReaderResult::kCrcError;
  return ReaderResult::kSuccess;
}

// The three sections are optional but must come in this order. Without a substreams section, each
// folder counts as one stream.
ReaderResult Parser::ParseStreamsInfo(HeaderReader& reader, StreamsInfo* info) {
  uint64_t id;
  if (!reader.Number(&id))
    return ReaderResult::kOtherError;
  if (id == kPackInfo) {
    if (!ParsePackInfo(reader, info) || !reader.Number(&id))
      return ReaderResult::kOtherError;
  }
  if (id == kUnpackInfo) {
    if (!ParseUnpackInfo(reader, info) || !reader.Number(&id))
      return ReaderResult::kOtherError;
  }
  if (id == kSubStreamsInfo) {
    if (!ParseSubStreamsInfo(reader, info) || !reader.Number(&id))
      return ReaderResult::kOtherError;
  } else {
    DefaultSubStreams(info);
  }
  if (id != kEnd)
    return ReaderResult::kOtherError;

  // The folders take the packed streams in order.
  size_t next_packed = 0;
  for (Folder& folder : info->folders) {
    folder.first_packed_stream = next_packed;
    if (folder.packed_inputs.size() > info->packed_streams.size() - next_packed)
      return ReaderResult::kOtherError;
    next_packed += folder.packed_inputs.size();
  }
  return ReaderResult::kSuccess;
}

bool Parser::ParsePackInfo(HeaderReader& reader, StreamsInfo* info) {
  uint64_t position, count;
  // Each size takes at least one byte, so a count above the remaining bytes cannot be real.
  if (!reader.Number(&position) || !reader.Bounded(reader.remaining(), &count))
    return false;
  // The position is counted from the end of the start header, like the end header's offset.
  if (position > file_size_ - kStartHeaderSize)
    return false;
  uint64_t offset = kStartHeaderSize + position;
  bool has_sizes = false;
  for (;;) {
    uint64_t id;
    if (!reader.Number(&id))
      return false;
    // CRCs without sizes are accepted only when there are no streams.
    if (id == kEnd)
      return has_sizes || count == 0;
    // A second size list falls through to the final branch and is refused.
    if (id == kSize && !has_sizes) {
      has_sizes = true;
      // Grows with the sizes read, each a byte at least.
      for (uint64_t i = 0; i < count; ++i) {
        PackedStream stream;
        // Every packed stream lies inside the file.
        if (!reader.Bounded(file_size_ - offset, &stream.size))
          return false;
        stream.offset = offset;
        offset += stream.size;
        info->packed_streams.push_back(stream);
      }
    } else if (id == kCrc) {
      std::vector<std::optional<uint32_t>> ignored;
      if (!reader.Digests(count, &ignored))
        return false;
    } else {
      return false;
    }
  }
}

bool Parser::ParseFolder(HeaderReader& reader, Folder* folder) {
  uint64_t num_coders;
  // A folder has 1 to kMaxCodersPerFolder coders.
  if (!reader.Number(&num_coders) || num_coders == 0 || num_coders > kMaxCodersPerFolder)
    return false;
  uint64_t total_in = 0, total_out = 0;
  folder->coders.resize(static_cast<size_t>(num_coders));
  for (Coder& coder : folder->coders) {
    uint8_t flags;
    // Flags: the low four bits give the id length (at most 8), 0x10 says stream counts follow, and
    // 0x20 says properties follow. A coder without 0x10 keeps the stream counts a default Coder
    // has.
    if (!reader.Byte(&flags))
      return false;
    // Alternative methods were never written by the tools.
    if ((flags & 0x80) != 0 || (flags & 0x0F) > 8)
      return false;
    std::span<const uint8_t> id;
    if (!reader.Bytes(flags & 0x0F, &id))
      return false;
    coder.method.assign(id.begin(), id.end());
    if (flags & 0x10) {
      uint64_t in, out;
      if (!reader.Number(&in) || !reader.Number(&out) || in == 0 || out == 0 ||
          in > kMaxStreamsPerCoder || out > kMaxStreamsPerCoder) {
        return false;
      }
      coder.num_in_streams = static_cast<uint32_t>(in);
      coder.num_out_streams = static_cast<uint32_t>(out);
    }
    if (flags & 0x20) {
      uint64_t size;
      std::span<const uint8_t> properties;
      if (!reader.Number(&size) || !reader.Bytes(size, &properties))
        return false;
      coder.properties.assign(properties.begin(), properties.end());
    }
    total_in += coder.num_in_streams;
    total_out += coder.num_out_streams;
  }
  // The totals are capped before they size the bitmaps below.
  if (total_in > kMaxStreamsPerFolder || total_out > kMaxStreamsPerFolder)
    return false;
  // Every output except the main one is bound to an input. Example: a BCJ2 coder (4 in, 1 out) fed
  // by two single-stream coders gives 6 inputs, 3 outputs and 2 bind pairs.
  const uint64_t num_bind_pairs = total_out - 1;
  if (num_bind_pairs > total_in)
    return false;
  // These mark inputs and outputs already used, so an input or output bound twice is refused.
  std::vector<bool> in_bound(static_cast<size_t>(total_in)), out_bound(static_cast<size_t>(total_out));
  folder->bind_pairs.resize(static_cast<size_t>(num_bind_pairs));
  for (BindPair& pair : folder->bind_pairs) {
    uint64_t in, out;
    if (!reader.Bounded(total_in - 1, &in) || !reader.Bounded(total_out - 1, &out) ||
        in_bound[static_cast<size_t>(in)] || out_bound[static_cast<size_t>(out)]) {
      return false;
    }
    in_bound[static_cast<size_t>(in)] = out_bound[static_cast<size_t>(out)] = true;
    pair.in_index = static_cast<uint32_t>(in);
    pair.out_index = static_cast<uint32_t>(out);
  }
  // Unbound inputs read packed streams. A single one is implied; more than one is listed
  // explicitly. In the example above, 4 packed inputs are listed.
  const uint64_t num_packed = total_in - num_bind_pairs;
  if (num_packed == 0)
    return false;
  if (num_packed == 1) {
    for (uint32_t i = 0; i < total_in; ++i) {
      if (!in_bound[i])
        folder->packed_inputs.push_back(i);
    }
  } else {
    for (uint64_t i = 0; i < num_packed; ++i) {
      uint64_t in;
      if (!reader.Bounded(total_in - 1, &in) || in_bound[static_cast<size_t>(in)])
        return false;
      in_bound[static_cast<size_t>(in)] = true;
      folder->packed_inputs.push_back(static_cast<uint32_t>(in));
    }
  }
  // The bind pairs use total_out - 1 distinct outputs, so exactly one output is left unbound, and
  // that is the folder's output.
  for (uint32_t i = 0; i < total_out; ++i) {
    if (!out_bound[i])
      folder->main_output = i;
  }
  // Zeroed here; ParseUnpackInfo reads the real values once all folders are parsed.
  folder->unpack_sizes.assign(static_cast<size_t>(total_out), 0);
  return true;
}

bool Parser::ParseUnpackInfo(HeaderReader& reader, StreamsInfo* info) {
  uint64_t id, count;
  uint8_t external;
  // Each folder takes a few bytes at least.
  if (!reader.Number(&id) || id != kFolder || !reader.Bounded(reader.remaining(), &count) ||
      !reader.Byte(&external) || external != 0) {
    return false;
  }
  // Grows with the folders read.
  for (uint64_t i = 0; i < count; ++i) {
    Folder folder;
    if (!ParseFolder(reader, &folder))
      return false;
    info->folders.push_back(std::move(folder));
  }
  if (!reader.Number(&id) || id != kCodersUnpackSize)
    return false;
  // One size per coder output, for the folders in order.
  for (Folder& folder : info->folders) {
    for (uint64_t& size : folder.unpack_sizes) {
      if (!reader.Number(&size))
        return false;
    }
  }
  for (;;) {
    if (!reader.Number(&id))
      return false;
    if (id == kEnd)
      return true;
    if (id != kCrc)
      return false;
    std::vector<std::optional<uint32_t>> crcs;
    // count equals the number of folders read, so crcs has an entry for each folder.
    if (!reader.Digests(count, &crcs))
      return false;
    for (size_t i = 0; i < info->folders.size(); ++i)
      info->folders[i].crc = crcs[i];
  }
}

// Each folder is one stream that spans the whole folder and shares the folder's CRC.
void Parser::DefaultSubStreams(StreamsInfo* info) {
  info->substream_counts.assign(info->folders.size(), 1);
  for (const Folder& folder : info->folders) {
    info->substream_sizes.push_back(folder.unpack_size());
    info->substream_crcs.push_back(folder.crc);
  }
}

bool Parser::ParseSubStreamsInfo(HeaderReader& reader, StreamsInfo* info) {
  const size_t num_folders = info->folders.size();
  // This is the default when the count list is absent.
  info->substream_counts.assign(num_folders, 1);
  uint64_t id;
  if (!reader.Number(&id))
    return false;
  uint64_t total = num_folders;
  if (id == kNumUnpackStream) {
    total = 0;
    for (uint64_t& count : info->substream_counts) {
      // All but one of a folder's streams take a size of a byte at least.
      if (!reader.Bounded(reader.remaining() + 1, &count))
        return false;
      total += count;
      if (total > kMaxFiles)
        return false;
    }
    if (!reader.Number(&id))
      return false;
  }
  // A size list exists only when the next tag is kSize; a folder with more than one stream cannot
  // do without it.
  const bool has_sizes = id == kSize;
  for (size_t f = 0; f < num_folders; ++f) {
    const uint64_t count = info->substream_counts[f];
    // Folders with zero streams add no sizes and no CRCs.
    if (count == 0)
      continue;
    const uint64_t folder_size = info->folders[f].unpack_size();
    uint64_t sum = 0;
    // The last stream gets whatever the listed sizes leave. Bounding each size by folder_size -
    // sum keeps that remainder from wrapping. Example: a 100-byte folder with 3 streams, listing
    // 30 and 50, gives a third of 20.
    for (uint64_t i = 0; i + 1 < count; ++i) {
      uint64_t size;
      if (!has_sizes || !reader.Bounded(folder_size - sum, &size))
        return false;
      sum += size;
      info->substream_sizes.push_back(size);
    }
    info->substream_sizes.push_back(folder_size - sum);
  }
  if (has_sizes && !reader.Number(&id))
    return false;

  // Folders of one stream with a folder CRC give it to their stream; the
  // table lists the others.
  uint64_t unknown = 0;
  // A folder with one stream and a folder CRC takes that CRC. Every other stream needs an entry in
  // the CRC table.
  for (size_t f = 0; f < num_folders; ++f) {
    const uint64_t count = info->substream_counts[f];
    if (!(count == 1 && info->folders[f].crc))
      unknown += count;
  }
  std::vector<std::optional<uint32_t>> listed(static_cast<size_t>(unknown));
  // Without a CRC section, listed stays all nullopt.
  for (;;) {
    if (id == kEnd)
      break;
    if (id != kCrc || !reader.Digests(unknown, &listed) || !reader.Number(&id))
      return false;
  }
  // Folder CRCs and table entries are merged back in folder order.
  size_t next_listed = 0;
  for (size_t f = 0; f < num_folders; ++f) {
    const uint64_t count = info->substream_counts[f];
    if (count == 1 && info->folders[f].crc) {
      info->substream_crcs.push_back(info->folders[f].crc);
      continue;
    }
    for (uint64_t i = 0; i < count; ++i)
      info->substream_crcs.push_back(listed[next_listed++]);
  }
  return true;
}

bool Parser::ParseFilesInfo(HeaderReader& reader, Headers* headers) {
  uint64_t count;
  // An entry takes a name of two bytes at least.
  if (!reader.Bounded(std::min<uint64_t>(reader.remaining(), kMaxFiles), &count))
    return false;
  const size_t num_files = static_cast<size_t>(count);
  headers->files.assign(num_files, FileRecord());
  // empty_file and anti are indexed by position among the empty-stream files, not by file index.
  std::vector<bool> empty_stream(num_files, false), empty_file, anti;
  for (;;) {
    uint64_t type, size;
    if (!reader.Number(&type))
      return false;
    if (type == kEnd)
      break;
    std::span<const uint8_t> data;
    if (!reader.Number(&size) || !reader.Bytes(size, &data))
      return false;
    // Each property is parsed from its own span, so a short or padded property cannot shift the
    // main reader.
    HeaderReader property(data);
    // Taken before the switch, so kEmptyFile and kAnti only size themselves from a kEmptyStream
    // seen earlier.
    const size_t num_empty = Count(empty_stream);
    switch (type) {
      case kEmptyStream:
        if (!property.Bits(count, &empty_stream))
          return false;
        // Resized to the new number of empty-stream files so that the final loop indexes stay
        // valid.
        empty_file.assign(Count(empty_stream), false);
        anti.assign(Count(empty_stream), false);
        break;
      case kEmptyFile:
        if (!property.Bits(num_empty, &empty_file))
          return false;
        break;
      case kAnti:
        if (!property.Bits(num_empty, &anti))
          return false;
        break;
      case kName: {
        uint8_t external;
        if (!property.Byte(&external) || external != 0)
          return false;
        // Names are 16-bit little-endian units, each name ending with a zero unit, one name per
        // file in order.
        for (FileRecord& file : headers->files) {
          for (;;) {
            uint64_t unit;
            if (!property.Fixed(2, &unit))
              return false;
            if (unit == 0)
              break;
            file.name.push_back(static_cast<char16_t>(unit));
          }
        }
        break;
      }
      case kLastWriteTime:
      case kWinAttributes: {
        std::vector<bool> defined;
        uint8_t external;
        // The defined bits, then an external byte that must be zero, then one value per defined
        // file: 8 bytes for a time, 4 for attributes.
        if (!property.DefinedBits(count, &defined) || !property.Byte(&external) || external != 0)
          return false;
        for (size_t i = 0; i < num_files; ++i) {
          if (!defined[i])
            continue;
          uint64_t value;
          if (!property.Fixed(type == kLastWriteTime ? 8 : 4, &value))
            return false;
          if (type == kLastWriteTime)
            headers->files[i].last_write_time = value;
          else
            headers->files[i].attributes = static_cast<uint32_t>(value);
        }
        break;
      }
      default:
        // Other times, padding, and properties this decoder has no use for.
        break;
    }
  }
  // Example: empty_stream false, true, true with empty_file true, false makes file 1 an empty file
  // and file 2 a directory.
  size_t empty_index = 0;
  for (size_t i = 0; i < num_files; ++i) {
    FileRecord& file = headers->files[i];
    file.has_stream = !empty_stream[i];
    if (!file.has_stream) {
      // An empty-stream file without an empty_file bit is a directory.
      file.is_directory = !(empty_index < empty_file.size() && empty_file[empty_index]);
      file.is_anti = empty_index < anti.size() && anti[empty_index];
      ++empty_index;
    }
    if (file.attributes && (*file.attributes & kDirectoryAttribute))
      file.is_directory = true;
  }
  return true;
}

ReaderResult Parser::ParseHeader(HeaderReader& reader, Headers* headers) {
  uint64_t id;
  if (!reader.Number(&id))
    return ReaderResult::kOtherError;
  // Archive properties are typed blobs that are skipped; a type of zero ends the list.
  if (id == kArchiveProperties) {
    for (;;) {
      uint64_t type, size;
      std::span<const uint8_t> ignored;
      if (!reader.Number(&type))
        return ReaderResult::kOtherError;
      if (type == 0)
        break;
      if (!reader.Number(&size) || !reader.Bytes(size, &ignored))
        return ReaderResult::kOtherError;
    }
    if (!reader.Number(&id))
      return ReaderResult::kOtherError;
  }
  // Streams kept outside the header were never written by the tools.
  if (id == kAdditionalStreamsInfo)
    return ReaderResult::kUnsupported;
  if (id == kMainStreamsInfo) {
    if (ReaderResult result = ParseStreamsInfo(reader, &headers->streams);
        result != ReaderResult::kSuccess) {
      return result;
    }
    if (!reader.Number(&id))
      return ReaderResult::kOtherError;
  }
  if (id == kFilesInfo) {
    if (!ParseFilesInfo(reader, headers) || !reader.Number(&id))
      return ReaderResult::kOtherError;
  }
  if (id != kEnd)
    return ReaderResult::kOtherError;

  // Each file with a stream takes one substream in order, so the counts must agree for files to
  // map onto folder bytes.
  size_t with_stream = 0;
  for (const FileRecord& file : headers->files)
    with_stream += file.has_stream ? 1 : 0;
  if (with_stream != headers->streams.substream_sizes.size())
    return ReaderResult::kOtherError;
  return ReaderResult::kSuccess;
}

// Requires equal length as well as equal bytes, so a longer id never matches a shorter one.
bool MethodIs(const std::vector<uint8_t>& method, std::initializer_list<uint8_t> id) {
  return std::equal(method.begin(), method.end(), id.begin(), id.end());
}

}  // namespace

bool IsCopyMethod(const std::vector<uint8_t>& method) {
  return MethodIs(method, {0x00});
}
bool IsLzmaMethod(const std::vector<uint8_t>& method) {
  return MethodIs(method, {0x03, 0x01, 0x01});
}
bool IsLzma2Method(const std::vector<uint8_t>& method) {
  return MethodIs(method, {0x21});
}
bool IsBcjMethod(const std::vector<uint8_t>& method) {
  return MethodIs(method, {0x03, 0x03, 0x01, 0x03});
}
bool IsBcj2Method(const std::vector<uint8_t>& method) {
  return MethodIs(method, {0x03, 0x03, 0x01, 0x1B});
}
bool IsAesMethod(const std::vector<uint8_t>& method) {
  return MethodIs(method, {0x06, 0xF1, 0x07, 0x01});
}

ReaderResult ReadSevenZipHeaders(base::File& file, Headers* headers) {
  const int64_t length = file.GetLength();
  if (length < 0)
    return ReaderResult::kReadError;
  // A file shorter than the start header cannot be an archive.
  if (static_cast<uint64_t>(length) < kStartHeaderSize)
    return ReaderResult::kOtherError;
  *headers = Headers();
  return Parser(file, static_cast<uint64_t>(length)).Read(headers);
}

}  // namespace installer::seven_zip
