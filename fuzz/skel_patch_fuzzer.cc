// Reads arbitrary bytes as a deflate-aware patch and applies it to a fixed
// old file (two gzip members between raw bytes, see
// skel_patch_fuzz_support.h) through memory streams. Nothing may crash,
// leak, or read or write outside the buffers, and the status is one of the
// documented codes. A patch that applies must have written the file its
// header describes, checked against a model of the layout built here:
// - the two extent lists agree: before each deflate extent, and after the
//   last, the skel stream holds one byte for every file byte that lies
//   (even partly) outside the extents, so the file's size follows;
// - each such byte carries, moved down to bit 0, the file's bits outside
//   the extents;
// - each deflate extent holds the bits that the Huffer makes of its skel
//   extent, the skel stream being the one the embedded patch makes from the
//   old file's skel stream.
// The Huffer also takes skel forms that the Skeler would never make (a
// literal run split in two, unused header bits set); their files read back
// into the canonical form, so reading the new file back is no check.
//
// Patches whose header asks for a new skel stream above 1 MiB are skipped:
// the apply sizes its buffers by that number before the payload proves
// anything, so larger ones only measure the allocator.
//
// The custom mutator rewrites the embedded patch half of the time: it
// decodes the brotli data, mutates the executable-aware patch, makes its
// old and new sizes and CRCs right again for this old file and layout, and
// encodes it again. Without that almost no mutation gets past the CRCs,
// and the writing side would only ever see the seeds' skel streams.

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "base/logging/logging.h"
#include "components/gorlami/gorlami_apply.h"
#include "components/gorlami/patch_reader.h"
#include "fuzz/skel_patch_fuzz_support.h"
#include "skelmo/src/bit_writer.h"
#include "skelmo/src/extents.h"
#include "skelmo/src/huffer.h"
#include "skelmo/src/memory_stream.h"
#include "skelmo/src/patch_header.pb.h"
#include "skelmo/src/skel_patch.h"
#include "skelmo/src/skel_reader.h"
#include "skelmo/src/skeler.h"
#include "skelmo/src/skelmo_stream.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kMaxNewSkelSize = 1 << 20;
constexpr uint8_t kMagic[] = {'S', 'K', 'L', '1'};
constexpr size_t kFramingSize = sizeof(kMagic) + 4;
// Fields of the executable-aware patch's header.
constexpr size_t kOldSizeField = 8;
constexpr size_t kOldCrcField = 12;
constexpr size_t kNewSizeField = 16;
constexpr size_t kNewCrcField = 20;
constexpr size_t kInnerHeaderSize = 24;

// An input cut into the parts of the patch format.
struct Parts {
  skelmo::metadata::PatchHeader header;
  const uint8_t* payload = nullptr;
  size_t payload_size = 0;
};

std::optional<Parts> Split(const uint8_t* data, size_t size) {
  if (size < kFramingSize || memcmp(data, kMagic, sizeof(kMagic)) != 0)
    return std::nullopt;
  const uint32_t header_size = (uint32_t{data[4]} << 24) | (uint32_t{data[5]} << 16) |
                               (uint32_t{data[6]} << 8) | uint32_t{data[7]};
  if (header_size > size - kFramingSize)
    return std::nullopt;
  Parts parts;
  if (!parts.header.ParseFromArray(data + kFramingSize, static_cast<int>(header_size)))
    return std::nullopt;
  parts.payload = data + kFramingSize + header_size;
  parts.payload_size = size - kFramingSize - header_size;
  return parts;
}

struct Layout {
  std::vector<skelmo::BitExtent> deflates;
  std::vector<skelmo::ByteExtent> skels;
  uint64_t skel_size = 0;
};

// Skel extents travel in bits; whole bytes are meant.
Layout LayoutOf(const skelmo::metadata::StreamInfo& info) {
  Layout layout;
  for (const skelmo::metadata::BitExtent& extent : info.deflates())
    layout.deflates.push_back({extent.offset(), extent.length()});
  for (const skelmo::metadata::BitExtent& extent : info.skels())
    layout.skels.push_back({extent.offset() / 8, extent.length() / 8});
  layout.skel_size = info.skel_size();
  return layout;
}

// How many skel bytes stand for the file bits [begin, end) outside the
// extents: one per file byte they touch.
uint64_t GapBytes(uint64_t begin, uint64_t end) {
  return begin == end ? 0 : (end + 7) / 8 - begin / 8;
}

// The file size a layout describes, or none when its extent lists disagree
// (which no apply may accept).
std::optional<uint64_t> FileSizeOf(const Layout& layout) {
  uint64_t bit = 0;
  uint64_t skel = 0;
  for (size_t i = 0; i < layout.deflates.size(); ++i) {
    const skelmo::BitExtent& deflate = layout.deflates[i];
    if (deflate.offset < bit || layout.skels[i].offset < skel ||
        layout.skels[i].offset - skel != GapBytes(bit, deflate.offset))
      return std::nullopt;
    bit = deflate.offset + deflate.length;
    skel = layout.skels[i].offset + layout.skels[i].length;
  }
  if (skel > layout.skel_size)
    return std::nullopt;
  // The tail must at least finish the last extent's partly used byte.
  const uint64_t tail = layout.skel_size - skel;
  if (bit % 8 != 0 && tail == 0)
    return std::nullopt;
  return bit / 8 + tail;
}

bool FileBit(const Bytes& file, uint64_t bit) {
  return (file[bit / 8] >> (bit % 8)) & 1;
}

// Whether the file bits [begin, end) outside the extents are the low bits
// of the skel bytes from `skel`.
bool GapMatches(const Bytes& file, uint64_t begin, uint64_t end, const uint8_t* skel) {
  for (uint64_t bit = begin; bit < end; ++bit) {
    const uint64_t skel_byte = bit / 8 - begin / 8;
    const uint64_t skel_bit = bit - std::max(begin, bit / 8 * 8);
    if (FileBit(file, bit) != (((skel[skel_byte] >> skel_bit) & 1) != 0))
      return false;
  }
  return true;
}

// Whether the deflate extent holds the Huffer's bits for its skel extent
// (zero bits past what the Huffer makes).
bool ExtentMatches(const Bytes& file,
                   const skelmo::BitExtent& deflate,
                   const uint8_t* skel,
                   uint64_t skel_length) {
  Bytes bits(deflate.length / 8 + 8);
  skelmo::BufferSkelReader reader(skel, skel_length);
  skelmo::BufferBitWriter writer(bits.data(), bits.size());
  skelmo::Huffer huffer;
  if (!huffer.HuffDeflate(&reader, &writer) || reader.BytesLeft() != 0)
    return false;
  for (uint64_t i = 0; i < deflate.length; ++i) {
    if (FileBit(file, deflate.offset + i) != FileBit(bits, i))
      return false;
  }
  return true;
}

// Whether `file` is what the new skel stream `skel` stands for under
// `layout`, whose file size is file.size().
bool FileMatches(const Bytes& file, const Layout& layout, const Bytes& skel) {
  uint64_t bit = 0;
  uint64_t skel_position = 0;
  for (size_t i = 0; i < layout.deflates.size(); ++i) {
    const skelmo::BitExtent& deflate = layout.deflates[i];
    const skelmo::ByteExtent& extent = layout.skels[i];
    if (!GapMatches(file, bit, deflate.offset, skel.data() + skel_position) ||
        !ExtentMatches(file, deflate, skel.data() + extent.offset, extent.length))
      return false;
    bit = deflate.offset + deflate.length;
    skel_position = extent.offset + extent.length;
  }
  return GapMatches(file, bit, 8 * file.size(), skel.data() + skel_position);
}

// The skel stream of `file` under `layout`, read as the patch reads it.
std::optional<Bytes> ReadSkelStream(const Bytes& file, const Layout& layout) {
  std::unique_ptr<skelmo::SkelmoStream> reader = skelmo::SkelmoStream::CreateReader(
      std::make_unique<skelmo::MemoryStream>(skelmo::MemoryStream::CreateForRead(&file)),
      std::make_shared<skelmo::Skeler>(), layout.skel_size, layout.deflates, layout.skels,
      skelmo::kSkelMaxCacheSize);
  if (!reader)
    return std::nullopt;
  Bytes skel(layout.skel_size);
  const bool read = reader->Read(skel.data(), skel.size());
  reader->Close();
  if (!read)
    return std::nullopt;
  return skel;
}

// A complete brotli stream decoded by the library itself, up to `limit`
// bytes.
std::optional<Bytes> DecodeBrotli(const uint8_t* data, size_t size, size_t limit) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder)
    return std::nullopt;
  Bytes out;
  size_t available_in = size;
  const uint8_t* next_in = data;
  while (true) {
    uint8_t block[16384];
    size_t available_out = sizeof(block);
    uint8_t* next_out = block;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.insert(out.end(), block, next_out);
    if (out.size() > limit)
      return std::nullopt;
    if (result == BROTLI_DECODER_RESULT_SUCCESS)
      return available_in == 0 ? std::optional<Bytes>(std::move(out)) : std::nullopt;
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
      return std::nullopt;
  }
}

uint32_t Crc32(const Bytes& bytes) {
  return static_cast<uint32_t>(
      crc32(crc32(0, nullptr, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

void WriteUInt32(uint8_t* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Makes the header of the executable-aware patch `inner` agree with the old
// skel stream and with the new skel stream its elements make, as far as
// they can be made at all.
void FixInnerHeader(const Parts& parts, Bytes* inner) {
  if (inner->size() < kInnerHeaderSize)
    return;
  const std::optional<Bytes> old_skel =
      ReadSkelStream(fuzz::SkelPatchOldFile().bytes, LayoutOf(parts.header.source()));
  if (!old_skel)
    return;
  WriteUInt32(inner->data() + kOldSizeField, static_cast<uint32_t>(old_skel->size()));
  WriteUInt32(inner->data() + kOldCrcField, Crc32(*old_skel));
  const uint64_t new_size = parts.header.target().skel_size();
  if (new_size > kMaxNewSkelSize)
    return;
  WriteUInt32(inner->data() + kNewSizeField, static_cast<uint32_t>(new_size));
  const std::optional<gorlami::PatchReader> reader =
      gorlami::PatchReader::Create(gorlami::ByteSpan(inner->data(), inner->size()));
  if (!reader)
    return;
  Bytes new_skel(new_size);
  if (gorlami::ApplyBuffer(*old_skel, *reader, new_skel) == gorlami::kApplyBadNewImage)
    WriteUInt32(inner->data() + kNewCrcField, Crc32(new_skel));
}

// The input with a mutated embedded patch, or none when the input has no
// readable one or the result does not fit `max_size`.
std::optional<Bytes> MutateEmbeddedPatch(const uint8_t* data, size_t size, size_t max_size) {
  const std::optional<Parts> parts = Split(data, size);
  if (!parts || parts->header.target().skel_size() > kMaxNewSkelSize)
    return std::nullopt;
  std::optional<Bytes> inner = DecodeBrotli(parts->payload, parts->payload_size, 1 << 20);
  if (!inner)
    return std::nullopt;
  const size_t inner_size = inner->size();
  inner->resize(2 * inner_size + 64);
  inner->resize(LLVMFuzzerMutate(inner->data(), inner_size, inner->size()));
  FixInnerHeader(*parts, &*inner);

  const size_t prefix = static_cast<size_t>(parts->payload - data);
  Bytes mutated(data, data + prefix);
  size_t encoded_size = BrotliEncoderMaxCompressedSize(inner->size());
  if (encoded_size == 0)
    return std::nullopt;
  mutated.resize(prefix + encoded_size);
  if (!BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, inner->size(),
                             inner->data(), &encoded_size, mutated.data() + prefix))
    return std::nullopt;
  mutated.resize(prefix + encoded_size);
  if (mutated.size() > max_size)
    return std::nullopt;
  return mutated;
}

bool IsKnownStatus(int status) {
  static constexpr int kStatuses[] = {
      skelmo::kSkelSuccess,      skelmo::kSkelApplyFailed, skelmo::kSkelReadFailed,
      skelmo::kSkelWriteFailed,  skelmo::kSkelBadMagic,    skelmo::kSkelBadHeader,
      skelmo::kSkelBadPatchType, skelmo::kSkelBadPayload,  skelmo::kSkelBadInnerPatch,
      skelmo::kSkelBadOldImage,  skelmo::kSkelBadNewImage, skelmo::kSkelPatchSizeFailed,
  };
  return std::find(std::begin(kStatuses), std::end(kStatuses), status) != std::end(kStatuses);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every refused patch logs errors; the search needs none of them.
  base::SetMinimumLogSeverity(base::LOGGING_FATAL);
  if (fuzz::SkelPatchOldFile().bytes.empty())
    __builtin_trap();
  return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data,
                                          size_t size,
                                          size_t max_size,
                                          unsigned int seed) {
  std::minstd_rand random(seed);
  if (random() % 2 == 0) {
    if (std::optional<Bytes> mutated = MutateEmbeddedPatch(data, size, max_size)) {
      memcpy(data, mutated->data(), mutated->size());
      return mutated->size();
    }
  }
  return LLVMFuzzerMutate(data, size, max_size);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::FileWithDeflates& old_file = fuzz::SkelPatchOldFile();
  const std::optional<Parts> parts = Split(data, size);
  if (parts && parts->header.target().skel_size() > kMaxNewSkelSize)
    return 0;

  Bytes written;
  const int status = skelmo::SkelPatchStreams(
      std::make_unique<skelmo::MemoryStream>(skelmo::MemoryStream::CreateForRead(&old_file.bytes)),
      std::make_unique<skelmo::MemoryStream>(skelmo::MemoryStream::CreateForWrite(&written)), data,
      size, skelmo::kSkelMaxCacheSize);
  if (!IsKnownStatus(status))
    __builtin_trap();
  if (status != skelmo::kSkelSuccess)
    return 0;

  // Success needs a readable header, a layout that describes a file, an old
  // skel stream, payload and patch, and the patch applied without a fault.
  if (!parts)
    __builtin_trap();
  const Layout new_layout = LayoutOf(parts->header.target());
  const std::optional<uint64_t> file_size = FileSizeOf(new_layout);
  if (!file_size || written.size() != *file_size)
    __builtin_trap();
  const std::optional<Bytes> old_skel =
      ReadSkelStream(old_file.bytes, LayoutOf(parts->header.source()));
  const std::optional<Bytes> inner =
      DecodeBrotli(parts->payload, parts->payload_size, 128 * kMaxNewSkelSize + (1 << 20));
  if (!old_skel || !inner)
    __builtin_trap();
  const std::optional<gorlami::PatchReader> reader =
      gorlami::PatchReader::Create(gorlami::ByteSpan(inner->data(), inner->size()));
  if (!reader || reader->header().new_size != new_layout.skel_size)
    __builtin_trap();
  Bytes new_skel(new_layout.skel_size);
  if (gorlami::ApplyBuffer(*old_skel, *reader, new_skel) != gorlami::kApplyOk)
    __builtin_trap();
  if (!FileMatches(written, new_layout, new_skel))
    __builtin_trap();
  return 0;
}
