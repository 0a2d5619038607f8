/*
 * Applies a deflate-aware patch. SkelPatch reads the whole patch file into memory and passes it,
 * with the old and new files as streams, to SkelPatchStreams. SkelPatchStreams checks the magic
 * and header size and parses the PatchHeader. It then builds a reading SkelmoStream over the old
 * file, which expands deflates through a Skeler, and a writing one over the new file, which
 * deflates back through a Huffer. The old skel stream is read whole, and the brotli payload is
 * decoded under a size bound. The decoded gorlami patch is applied buffer to buffer, and the new
 * skel stream goes to the writer in one call; the writer's Close decides final success.
 */
#include "skelmo/src/skel_patch.h"

#include <brotli/decode.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/logging/logging.h"
#include "components/gorlami/buffer_view.h"
#include "components/gorlami/gorlami_apply.h"
#include "components/gorlami/patch_reader.h"
#include "skelmo/src/extents.h"
#include "skelmo/src/file_stream.h"
#include "skelmo/src/huffer.h"
#include "skelmo/src/memory_stream.h"
#include "skelmo/src/patch_header.pb.h"
#include "skelmo/src/skeler.h"
#include "skelmo/src/skelmo_stream.h"

namespace skelmo {

namespace {

constexpr char kMagic[] = {'S', 'K', 'L', '1'};
constexpr size_t kMagicLength = sizeof(kMagic);
// Largest single Read in ReadSkelStream: 1 MiB.
constexpr size_t kReadChunk = 1 << 20;
// Size of the output block BrotliDecode hands the decoder on each step; each step emits at most
// this many bytes.
constexpr size_t kDecoderBlock = 32768;

// A decoded executable-aware patch that describes N new bytes needs far
// less than this many bytes per new byte, whatever its elements; the bound
// keeps a small brotli stream from decoding into gigabytes.
constexpr uint64_t kMaxPatchBytesPerNewByte = 128;
// Added to the per-byte bound so that a small new skel stream still leaves room for patch
// overhead. For example, a 1000-byte new skel stream allows 128 * 1000 + 1048576 = 1176576 decoded
// bytes.
constexpr uint64_t kPatchBytesSlack = 1 << 20;

// The first byte is the most significant: bytes 00 00 01 02 give 258.
uint32_t ReadBigEndian32(const uint8_t* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         uint32_t{bytes[3]};
}

// One file as its StreamInfo describes it: deflate extents in bits of the file, skel extents in
// bytes of the skel stream, and the total skel stream size.
struct Layout {
  std::vector<BitExtent> deflates;
  std::vector<ByteExtent> skels;
  uint64_t skel_size = 0;
};

Layout ToLayout(const metadata::StreamInfo& info) {
  Layout layout;
  layout.deflates.reserve(info.deflates_size());
  for (const metadata::BitExtent& extent : info.deflates())
    layout.deflates.push_back({extent.offset(), extent.length()});
  layout.skels.reserve(info.skels_size());
  for (const metadata::BitExtent& extent : info.skels())
    layout.skels.push_back({extent.offset() / 8, extent.length() / 8});
  layout.skel_size = info.skel_size();
  return layout;
}

// Reads the whole skel stream of `reader` (`size` bytes) into `skel`, one
// sequential pass in 1 MiB reads. Every byte is read before it is used, so
// the buffer is not zeroed first (tens of MB of page faults saved).
bool ReadSkelStream(SkelmoStream* reader, uint64_t size, std::unique_ptr<uint8_t[]>* skel) {
  *skel = std::make_unique_for_overwrite<uint8_t[]>(size);
  // Each Read takes at most kReadChunk bytes: 2.5 MiB is read as 1 MiB, 1 MiB and 0.5 MiB. A size
  // of 0 reads nothing and succeeds.
  for (uint64_t done = 0; done < size;) {
    const uint64_t length = std::min<uint64_t>(size - done, kReadChunk);
    if (!reader->Read(skel->get() + done, length))
      return false;
    done += length;
  }
  return true;
}

}  // namespace

int SkelPatch(base::File source, base::File patch, base::File target) {
  // Kept to empty the new file when the apply fails; the stream below
  // closes its own handle.
  base::File target_for_cleanup = target.Duplicate();
  auto source_stream = std::make_unique<FileStream>(std::move(source));
  auto target_stream = std::make_unique<FileStream>(std::move(target));
  // The patch stream is local, unlike the other two: its bytes are copied out before the apply
  // starts.
  FileStream patch_stream(std::move(patch));

  int result = kSkelSuccess;
  uint64_t patch_size = 0;
  std::vector<uint8_t> patch_bytes;
  if (!patch_stream.GetSize(&patch_size)) {
    result = kSkelPatchSizeFailed;
  } else {
    // The whole patch is held in memory at the size GetSize reported; SkelPatchStreams takes a
    // pointer into this vector.
    patch_bytes.resize(patch_size);
    if (!patch_stream.Read(patch_bytes.data(), patch_size)) {
      LOG(ERROR) << "Unable to read patch stream";
      result = kSkelReadFailed;
    }
  }
  // Closed before the apply whatever happened, so the patch handle is never held during the apply.
  patch_stream.Close();
  if (result == kSkelSuccess) {
    // Both unique_ptrs are moved here and are null afterwards. The Close calls below therefore run
    // only when reading the patch failed and SkelPatchStreams never took the streams.
    result = SkelPatchStreams(std::move(source_stream), std::move(target_stream),
                              patch_bytes.data(), patch_bytes.size(), kSkelMaxCacheSize);
  }
  if (source_stream)
    source_stream->Close();
  if (target_stream)
    target_stream->Close();
  // The duplicate handle is the only way left to reach the new file once its stream has been
  // closed, so truncation on failure goes through it.
  if (result != kSkelSuccess && target_for_cleanup.IsValid())
    target_for_cleanup.SetLength(0);
  return result;
}

int SkelPatchStreams(std::unique_ptr<ByteStream> source,
                     std::unique_ptr<ByteStream> target,
                     const uint8_t* patch,
                     size_t patch_length,
                     uint64_t max_cache_size) {
  // Used only on failures before the two streams are moved into SkelmoStreams; after that point,
  // `source` and `target` are null.
  auto close_both = [&] {
    source->Close();
    target->Close();
  };
  // The patch needs at least 4 magic bytes plus 4 size bytes, so at least 8 bytes.
  if (patch_length < kMagicLength + sizeof(uint32_t)) {
    LOG(ERROR) << "patch_length >= (kMagicLength + sizeof(header_size)) failed.";
    close_both();
    return kSkelBadPayload;
  }
  if (memcmp(patch, kMagic, kMagicLength) != 0) {
    close_both();
    return kSkelBadMagic;
  }
  size_t offset = kMagicLength;
  const uint32_t header_size = ReadBigEndian32(patch + offset);
  offset += sizeof(uint32_t);
  // The check is written as a subtraction so it cannot overflow; `offset` is 8, which the length
  // check above keeps within `patch_length`.
  if (header_size > patch_length - offset) {
    LOG(ERROR) << "header_size <= (patch_length - offset) failed.";
    close_both();
    return kSkelBadHeader;
  }
  metadata::PatchHeader header;
  // protobuf takes sizes as int: a larger header cannot be one it parses.
  if (header_size > static_cast<uint32_t>(std::numeric_limits<int>::max()) ||
      !header.ParseFromArray(patch + offset, static_cast<int>(header_size))) {
    LOG(ERROR) << "header.ParseFromArray(patch + offset, header_size) failed.";
    close_both();
    return kSkelBadHeader;
  }
  const Layout old_layout = ToLayout(header.source());
  const Layout new_layout = ToLayout(header.target());
  // The payload is everything after the header. An empty payload fails in BrotliDecode, because
  // the decoder then asks for more input.
  const uint8_t* patch_start = patch + offset + header_size;
  const size_t patch_size = patch_length - offset - header_size;

  auto skeler = std::make_shared<Skeler>();
  auto huffer = std::make_shared<Huffer>();
  // The reader takes ownership of `source` even when creation fails, so only `target` is left to
  // close.
  std::unique_ptr<SkelmoStream> reader =
      SkelmoStream::CreateReader(std::move(source), skeler, old_layout.skel_size,
                                 old_layout.deflates, old_layout.skels, max_cache_size);
  if (!reader) {
    target->Close();
    return kSkelReadFailed;
  }
  std::unique_ptr<SkelmoStream> writer = SkelmoStream::CreateWriter(
      std::move(target), huffer, new_layout.skel_size, new_layout.deflates, new_layout.skels);
  if (!writer) {
    reader->Close();
    return kSkelWriteFailed;
  }
  // Only a gorlami payload is handled.
  if (header.type() != metadata::PatchHeader::GORLAMI)
    return kSkelBadPatchType;

  std::unique_ptr<uint8_t[]> old_skel;
  if (!ReadSkelStream(reader.get(), old_layout.skel_size, &old_skel)) {
    reader->Close();
    writer->Close();
    return kSkelReadFailed;
  }
  // The old file is closed as soon as its skel form is in memory, before the payload is decoded.
  reader->Close();

  // A patch cannot make more than 4 GiB; a larger new skel stream fails
  // below against the patch's own new size.
  const uint64_t new_bound = std::min<uint64_t>(new_layout.skel_size, UINT32_MAX);
  std::vector<uint8_t> gorlami_patch;
  if (!BrotliDecode(patch_start, patch_size, &gorlami_patch,
                    kMaxPatchBytesPerNewByte * new_bound + kPatchBytesSlack)) {
    LOG(ERROR) << "BrotliDecode(patch_start, patch_size, &gorlami_patch) failed.";
    return kSkelBadPayload;
  }
  std::optional<gorlami::PatchReader> patch_reader =
      gorlami::PatchReader::Create(gorlami::ByteSpan(gorlami_patch.data(), gorlami_patch.size()));
  if (!patch_reader) {
    writer->Close();
    return kSkelBadInnerPatch;
  }
  // The new skel stream must fill the writing stream exactly; checked
  // before its buffer is allocated.
  const uint32_t new_size = patch_reader->header().new_size;
  if (new_size != new_layout.skel_size) {
    LOG(ERROR) << "patch_reader->header().new_size == new_skel_size failed.";
    writer->Close();
    return kSkelWriteFailed;
  }
  // A zero-filled buffer of exactly the promised size, which ApplyBuffer fills.
  std::vector<uint8_t> new_skel(new_size, 0);
  int result;
  // gorlami's old- and new-image verdicts map onto their own statuses; every other apply result
  // becomes kSkelApplyFailed.
  switch (gorlami::ApplyBuffer(gorlami::ByteSpan(old_skel.get(), old_layout.skel_size), *patch_reader,
                               gorlami::MutableByteSpan(new_skel.data(), new_skel.size()))) {
    case gorlami::kApplyOk:
      // The whole new skel stream goes in one Write; the writer deflates the skel extents back as
      // it goes.
      result = writer->Write(new_skel.data(), new_skel.size()) ? kSkelSuccess : kSkelWriteFailed;
      break;
    case gorlami::kApplyBadOldImage:
      result = kSkelBadOldImage;
      break;
    case gorlami::kApplyBadNewImage:
      result = kSkelBadNewImage;
      break;
    default:
      result = kSkelApplyFailed;
      break;
  }
  // A failing Close turns only a success into kSkelWriteFailed; an earlier failure keeps its own
  // status.
  if (!writer->Close() && result == kSkelSuccess)
    result = kSkelWriteFailed;
  return result;
}

bool BrotliDecode(const uint8_t* input,
                  size_t input_size,
                  std::vector<uint8_t>* output,
                  uint64_t max_output) {
  if (output == nullptr) {
    LOG(ERROR) << "output != nullptr failed.";
    return false;
  }
  // Decoded bytes go after what `output` already holds.
  MemoryStream output_stream = MemoryStream::CreateForWrite(output);
  // Seeking to the current size makes writes append after the existing bytes instead of
  // overwriting them.
  if (!output_stream.Seek(output->size()))
    return false;
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) {
    LOG(ERROR) << "decoder != nullptr failed.";
    return false;
  }
  std::vector<uint8_t> block(kDecoderBlock);
  size_t available_in = input_size;
  const uint8_t* next_in = input;
  uint64_t produced = 0;
  while (true) {
    // Checked before each step, so a stream that ends exactly at a block boundary stops without
    // another decode call.
    if (BrotliDecoderIsFinished(decoder.get())) {
      // The stream ended; bytes after it are not part of any patch.
      if (available_in != 0) {
        LOG(ERROR) << "available_in == 0 failed.";
        return false;
      }
      return true;
    }
    std::fill(block.begin(), block.end(), 0);
    size_t available_out = block.size();
    uint8_t* next_out = block.data();
    const BrotliDecoderResult step = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    if (step == BROTLI_DECODER_RESULT_ERROR) {
      LOG(ERROR) << "result != BROTLI_DECODER_RESULT_ERROR failed.";
      return false;
    }
    // Needing more input means the input ran out before the stream ended, so the stream was cut
    // short. NEEDS_MORE_OUTPUT and SUCCESS both go round the loop again.
    if (step == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      LOG(ERROR) << "result != BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT failed.";
      return false;
    }
    const size_t length = block.size() - available_out;
    produced += length;
    // `produced` counts only this call's bytes, not what `output` held before. With max_output
    // 100000, the step that takes the total from 98304 to 131072 fails, after 98304 bytes have
    // been appended.
    if (produced > max_output) {
      LOG(ERROR) << "decoded_size <= max_output failed.";
      return false;
    }
    if (!output_stream.Write(block.data(), length))
      return false;
  }
}

}  // namespace skelmo
