/*
 * Builds deflate-aware patches for tests, the counterpart of what SkelPatchStreams reads.
 * LocateDeflates picks a parser by signature (PNG, gzip, zip, otherwise a bare zlib stream) and
 * finds each deflate stream's exact bit extent by running zlib inflate block by block. The parsers
 * check each stream against its container's CRC-32, Adler-32 and sizes. ExpressibleSkelForm keeps
 * only streams whose skel form deflates back to the same bits, and LayOutSkelStream builds the
 * skel stream from gap bytes and skel forms. MakeSkelPatchHeader records both layouts, and
 * AssembleSkelPatchForTesting brotli-encodes an inner gorlami patch and frames it behind the
 * magic, the big-endian header size and the serialized header.
 */
#include "skelmo/src/skel_patch_generator_for_testing.h"

#include <brotli/encode.h>
#include <stddef.h>
#include <stdint.h>
#include <zlib.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "components/gorlami/buffer_view.h"
#include "components/gorlami/classic_patch_generator_for_testing.h"
#include "skelmo/src/bit_reader.h"
#include "skelmo/src/bit_writer.h"
#include "skelmo/src/huffer.h"
#include "skelmo/src/skel_reader.h"
#include "skelmo/src/skel_writer.h"
#include "skelmo/src/skeler.h"

namespace skelmo::test {

namespace {

constexpr uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr uint32_t kZipLocalHeader = 0x04034b50;
constexpr uint32_t kZipCentralHeader = 0x02014b50;
constexpr uint32_t kZipEndOfCentralDirectory = 0x06054b50;
// A zip size or offset with this value lives in a zip64 extra field.
constexpr uint32_t kZip64Marker = 0xffffffff;
constexpr int kBrotliQuality = 9;
// zlib takes at most this many input bytes per call.
constexpr size_t kInflateFeed = size_t{1} << 30;

uint64_t End(const BitExtent& extent) {
  return extent.offset + extent.length;
}

// The number of bytes touched by bits [0, end_bit): for example, 111 gives 14 and 112 gives 14.
uint64_t BytesSpanned(uint64_t end_bit) {
  return end_bit / 8 + (end_bit % 8 != 0);
}

uint16_t Le16(const Bytes& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

uint32_t Le32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) |
         (uint32_t{b[at + 3]} << 24);
}

uint32_t Be32(const Bytes& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
         uint32_t{b[at + 3]};
}

// zlib takes its length as uInt, so large buffers are fed in kInflateFeed pieces; an empty buffer
// gives zlib's initial CRC value.
uint32_t Crc32Of(const uint8_t* data, size_t size) {
  uLong crc = crc32(0, nullptr, 0);
  for (size_t done = 0; done < size;) {
    const size_t n = std::min(size - done, kInflateFeed);
    crc = crc32(crc, data + done, static_cast<uInt>(n));
    done += n;
  }
  return static_cast<uint32_t>(crc);
}

uint32_t Adler32Of(const Bytes& data) {
  uLong adler = adler32(0, nullptr, 0);
  for (size_t done = 0; done < data.size();) {
    const size_t n = std::min(data.size() - done, kInflateFeed);
    adler = adler32(adler, data.data() + done, static_cast<uInt>(n));
    done += n;
  }
  return static_cast<uint32_t>(adler);
}

// The zlib stream whose header is at byte `at` and whose Adler-32 ends at or
// before byte `limit`: the extent of its deflate stream.
std::optional<BitExtent> LocateZlibAt(const Bytes& file, size_t at, size_t limit) {
  // The 2-byte header and the 4-byte Adler-32 must both fit between `at` and `limit`.
  if (limit > file.size() || at > limit || limit - at < 2 + 4)
    return std::nullopt;
  const uint8_t cmf = file[at];
  const uint8_t flg = file[at + 1];
  // Method 8 with a window of at most 32 KiB, a valid check, no preset
  // dictionary.
  if ((cmf & 0x0f) != 8 || (cmf >> 4) > 7 || ((cmf << 8) | flg) % 31 != 0 || (flg & 0x20) != 0)
    return std::nullopt;
  Bytes plain;
  const std::optional<BitExtent> extent = LocateDeflateAt(file, 8 * (at + 2), &plain);
  if (!extent)
    return std::nullopt;
  // The Adler-32 starts at the first whole byte after the stream's last bit, and it is big-endian.
  const uint64_t trailer = BytesSpanned(End(*extent));
  if (trailer + 4 > limit || Be32(file, trailer) != Adler32Of(plain))
    return std::nullopt;
  return extent;
}

// Where the zero-terminated field at `at` ends (the byte after its zero), or
// the file size when it does not.
size_t SkipZeroTerminated(const Bytes& file, size_t at) {
  while (at < file.size() && file[at] != 0)
    ++at;
  // Returning size + 1 for an unterminated field pushes `at` past the file, so LocateGzipDeflates
  // stops at its `at >= file.size()` check.
  return at < file.size() ? at + 1 : file.size() + 1;
}

std::optional<Bytes> SkelFormOf(const Bytes& bytes, size_t lead_bits, uint64_t length_bits) {
  Skeler skeler;
  uint64_t size = 0;
  {
    BufferBitReader reader(bytes.data(), bytes.size());
    if (!reader.CacheBits(lead_bits))
      return std::nullopt;
    reader.SkipBits(lead_bits);
    BufferSkelWriter counter(nullptr, 0);
    if (!skeler.SkelDeflate(&reader, &counter, nullptr))
      return std::nullopt;
    if (reader.BitOffset() != lead_bits + length_bits)
      return std::nullopt;
    size = counter.Size();
  }
  // The second pass writes into a buffer of exactly the counted size; a different size from this
  // pass fails.
  Bytes skel(size);
  BufferBitReader reader(bytes.data(), bytes.size());
  reader.CacheBits(lead_bits);
  reader.SkipBits(lead_bits);
  BufferSkelWriter writer(skel.data(), skel.size());
  if (!skeler.SkelDeflate(&reader, &writer, nullptr) || writer.Size() != size)
    return std::nullopt;
  return skel;
}

}  // namespace

std::optional<BitExtent> LocateDeflateAt(const Bytes& file, uint64_t start_bit, Bytes* plain) {
  // `plain` is emptied even when no stream is found, so callers never see bytes from an earlier
  // call.
  if (plain != nullptr)
    plain->clear();
  if (start_bit >= 8 * uint64_t{file.size()})
    return std::nullopt;
  z_stream zs = {};
  // A window of -15 makes zlib read a raw deflate stream with no zlib or gzip wrapper.
  if (inflateInit2(&zs, -15) != Z_OK)
    return std::nullopt;
  size_t next = start_bit / 8;
  const int lead = static_cast<int>(start_bit % 8);
  // For example, start_bit 11 gives byte 1 and lead 3. The top 5 bits of byte 1 are primed, and
  // whole bytes start at byte 2.
  if (lead != 0) {
    // The stream's bits of its first byte go in ahead of the whole bytes.
    if (inflatePrime(&zs, 8 - lead, file[next] >> lead) != Z_OK) {
      inflateEnd(&zs);
      return std::nullopt;
    }
    ++next;
  }
  const size_t first_whole = next;
  Bytes out(1 << 16);
  bool done = false;
  while (!done) {
    // New input is fed only after zlib has used up the previous piece, so `next` always runs ahead
    // of what zlib has consumed.
    if (zs.avail_in == 0 && next < file.size()) {
      const size_t n = std::min(file.size() - next, kInflateFeed);
      zs.next_in = const_cast<Bytef*>(file.data() + next);
      zs.avail_in = static_cast<uInt>(n);
      next += n;
    }
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    // Stopping at every block boundary, zlib tells the unused bits of the
    // last byte it took; past the final block it would drop them.
    const int ret = inflate(&zs, Z_BLOCK);
    // Any result other than Z_OK fails, including a stream that runs off the end of the file.
    if (ret != Z_OK) {
      inflateEnd(&zs);
      return std::nullopt;
    }
    if (plain != nullptr)
      plain->insert(plain->end(), out.data(), out.data() + (out.size() - zs.avail_out));
    // 64: in the final block; 128: just past an end-of-block code.
    done = (zs.data_type & (64 | 128)) == (64 | 128);
  }
  // total_in counts only whole bytes fed from `first_whole`, and the low three bits of data_type
  // are the unused bits of the last byte. Starting at bit 11 with 100 bytes taken and 4 bits
  // unused, the stream ends at 8 * 102 - 4 = 812, so its length is 801.
  const uint64_t end_bit = 8 * (first_whole + uint64_t{zs.total_in}) - (zs.data_type & 7);
  inflateEnd(&zs);
  return BitExtent{start_bit, end_bit - start_bit};
}

std::vector<BitExtent> LocateGzipDeflates(const Bytes& file) {
  std::vector<BitExtent> found;
  size_t member = 0;
  // Header (10 bytes) and trailer (8) around at least one deflate byte.
  while (file.size() - member >= 10 + 1 + 8 && file[member] == 0x1f && file[member + 1] == 0x8b &&
         file[member + 2] == 8) {
    const uint8_t flags = file[member + 3];
    // A set reserved flag bit means this is not a member this parser reads.
    if ((flags & 0xe0) != 0)
      break;
    size_t at = member + 10;
    if ((flags & 0x04) != 0) {  // FEXTRA
      if (at + 2 > file.size())
        break;
      at += 2 + size_t{Le16(file, at)};
    }
    if ((flags & 0x08) != 0 && at < file.size())  // FNAME
      at = SkipZeroTerminated(file, at);
    if ((flags & 0x10) != 0 && at < file.size())  // FCOMMENT
      at = SkipZeroTerminated(file, at);
    if ((flags & 0x02) != 0) {  // FHCRC: the low half of the header's CRC-32
      if (at + 2 > file.size() ||
          (Crc32Of(file.data() + member, at - member) & 0xffff) != Le16(file, at)) {
        break;
      }
      at += 2;
    }
    if (at >= file.size())
      break;
    Bytes plain;
    const std::optional<BitExtent> extent = LocateDeflateAt(file, 8 * uint64_t{at}, &plain);
    if (!extent)
      break;
    const size_t trailer = BytesSpanned(End(*extent));
    // The trailer holds the CRC-32 of the plain bytes and then their count modulo 2^32, both
    // little-endian.
    if (trailer + 8 > file.size() || Le32(file, trailer) != Crc32Of(plain.data(), plain.size()) ||
        Le32(file, trailer + 4) != static_cast<uint32_t>(plain.size())) {
      break;
    }
    found.push_back(*extent);
    member = trailer + 8;
  }
  return found;
}

std::vector<BitExtent> LocateZipDeflates(const Bytes& file) {
  // The end record: the last one whose comment reaches the file's end.
  std::optional<size_t> end_record;
  if (file.size() >= 22) {
    const size_t lowest = file.size() - 22 > 0xffff ? file.size() - 22 - 0xffff : 0;
    // Scans backward from the last place the 22-byte record fits, down to 0xffff bytes below it,
    // which is the longest comment the record can declare.
    for (size_t at = file.size() - 22 + 1; at-- > lowest;) {
      if (Le32(file, at) == kZipEndOfCentralDirectory &&
          at + 22 + size_t{Le16(file, at + 20)} == file.size()) {
        end_record = at;
        break;
      }
    }
  }
  if (!end_record)
    return {};
  // The entry count is read at offset 10 and the central directory's start at offset 16 of the end
  // record.
  const size_t entries = Le16(file, *end_record + 10);
  size_t at = Le32(file, *end_record + 16);
  std::vector<BitExtent> found;
  for (size_t i = 0; i < entries; ++i) {
    if (at + 46 > file.size() || Le32(file, at) != kZipCentralHeader)
      break;
    const uint16_t method = Le16(file, at + 10);
    const uint32_t crc = Le32(file, at + 16);
    const uint32_t compressed = Le32(file, at + 20);
    const uint32_t uncompressed = Le32(file, at + 24);
    const size_t local = Le32(file, at + 42);
    // The position moves to the next central header before any skip, so a skipped entry does not
    // lose track of the ones after it.
    at += 46 + size_t{Le16(file, at + 28)} + Le16(file, at + 30) + Le16(file, at + 32);
    if (method != 8 || compressed == kZip64Marker || uncompressed == kZip64Marker ||
        local == kZip64Marker) {
      continue;
    }
    // The central directory has the sizes a data descriptor may hold; the
    // local header says only where the data starts.
    if (local + 30 > file.size() || Le32(file, local) != kZipLocalHeader)
      continue;
    const size_t data = local + 30 + size_t{Le16(file, local + 26)} + Le16(file, local + 28);
    Bytes plain;
    const std::optional<BitExtent> extent = LocateDeflateAt(file, 8 * uint64_t{data}, &plain);
    // The stream must take exactly the listed compressed bytes and inflate to the listed size and
    // CRC-32; otherwise the entry is not used.
    if (!extent || BytesSpanned(End(*extent)) - data != compressed ||
        plain.size() != uncompressed || Crc32Of(plain.data(), plain.size()) != crc) {
      continue;
    }
    found.push_back(*extent);
  }
  std::sort(found.begin(), found.end(),
            [](const BitExtent& a, const BitExtent& b) { return a.offset < b.offset; });
  // Entries that share their data are one stream.
  std::vector<BitExtent> apart;
  for (const BitExtent& extent : found) {
    // After sorting by offset, an extent that starts inside the last kept one is dropped, so the
    // result never overlaps.
    if (apart.empty() || extent.offset >= End(apart.back()))
      apart.push_back(extent);
  }
  return apart;
}

std::vector<BitExtent> LocatePngDeflates(const Bytes& file) {
  if (file.size() < sizeof(kPngSignature) ||
      !std::equal(std::begin(kPngSignature), std::end(kPngSignature), file.begin())) {
    return {};
  }
  size_t at = sizeof(kPngSignature);
  int idat_chunks = 0;
  size_t idat_start = 0;
  size_t idat_end = 0;
  while (at + 12 <= file.size()) {
    const size_t length = Be32(file, at);
    // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC-32 over type and
    // data; a chunk that runs past the file or fails its CRC gives no streams.
    if (length > file.size() - at - 12)
      return {};
    const size_t data = at + 8;
    if (Be32(file, data + length) != Crc32Of(file.data() + at + 4, 4 + length))
      return {};
    const std::string type(file.begin() + at + 4, file.begin() + data);
    if (type == "IDAT") {
      ++idat_chunks;
      idat_start = data;
      idat_end = data + length;
    }
    at = data + length + 4;
    if (type == "IEND")
      break;
  }
  // Only a PNG whose image data sits in exactly one IDAT chunk yields a stream; that chunk's data
  // must hold the whole zlib stream.
  if (idat_chunks != 1)
    return {};
  const std::optional<BitExtent> extent = LocateZlibAt(file, idat_start, idat_end);
  return extent ? std::vector<BitExtent>{*extent} : std::vector<BitExtent>{};
}

std::vector<BitExtent> LocateZlibDeflates(const Bytes& file) {
  const std::optional<BitExtent> extent = LocateZlibAt(file, 0, file.size());
  return extent ? std::vector<BitExtent>{*extent} : std::vector<BitExtent>{};
}

std::vector<BitExtent> LocateDeflates(const Bytes& file) {
  if (file.size() >= sizeof(kPngSignature) &&
      std::equal(std::begin(kPngSignature), std::end(kPngSignature), file.begin())) {
    return LocatePngDeflates(file);
  }
  if (file.size() >= 2 && file[0] == 0x1f && file[1] == 0x8b)
    return LocateGzipDeflates(file);
  // A zip file starting with a local header or, when it is empty, an end record; any other file is
  // tried as one zlib stream starting at byte 0.
  if (file.size() >= 4 && file[0] == 'P' && file[1] == 'K' &&
      (Le32(file, 0) == kZipLocalHeader || Le32(file, 0) == kZipEndOfCentralDirectory)) {
    return LocateZipDeflates(file);
  }
  return LocateZlibDeflates(file);
}

std::optional<Bytes> ExpressibleSkelForm(const Bytes& file, const BitExtent& extent) {
  if (extent.length == 0 || extent.offset > 8 * uint64_t{file.size()} ||
      extent.length > 8 * uint64_t{file.size()} - extent.offset) {
    return std::nullopt;
  }
  const size_t first = extent.offset / 8;
  const size_t lead_bits = extent.offset % 8;
  const size_t tail_bits = End(extent) % 8;
  // For example, offset 11 and length 100 end at bit 111. That gives first = 1, lead 3, tail 7,
  // and the bytes from 1 up to 14, which is 13 bytes.
  const Bytes bytes(file.begin() + first, file.begin() + BytesSpanned(End(extent)));
  const std::optional<Bytes> skel = SkelFormOf(bytes, lead_bits, extent.length);
  if (!skel)
    return std::nullopt;

  // Back to deflate bits behind the same leading bits; they must be the
  // extent's bits, and nothing after them but the zero padding.
  Bytes rebuilt(bytes.size());
  BufferBitWriter writer(rebuilt.data(), rebuilt.size());
  // The rebuilt copy starts with the same bits before the stream; with lead_bits 0, zero bits are
  // written.
  if (!writer.WriteBits(lead_bits, bytes[0] & ((1u << lead_bits) - 1)))
    return std::nullopt;
  BufferSkelReader reader(skel->data(), skel->size());
  Huffer huffer;
  // Deflating back must use every skel byte and fill exactly the same number of bytes as the
  // original span.
  if (!huffer.HuffDeflate(&reader, &writer) || reader.BytesLeft() != 0 ||
      writer.Size() != bytes.size()) {
    return std::nullopt;
  }
  Bytes expected = bytes;
  if (tail_bits != 0)
    expected.back() &= static_cast<uint8_t>((1u << tail_bits) - 1);
  if (rebuilt != expected)
    return std::nullopt;
  return skel;
}

std::vector<BitExtent> KeepExpressible(const Bytes& file, const std::vector<BitExtent>& deflates) {
  std::vector<BitExtent> kept;
  for (const BitExtent& extent : deflates) {
    if (ExpressibleSkelForm(file, extent))
      kept.push_back(extent);
  }
  return kept;
}

std::optional<SkelLayout> LayOutSkelStream(const Bytes& file,
                                           const std::vector<BitExtent>& deflates) {
  SkelLayout layout;
  Bytes& out = layout.skel_stream;
  // The file bytes from bit `from` (the end of an extent, or 0) up to bit
  // `to` (the start of the next, or the file's end), one skel byte each.
  auto gap = [&](uint64_t from, uint64_t to) {
    for (uint64_t byte = from / 8; byte < BytesSpanned(to); ++byte) {
      unsigned value = file[byte];
      if (byte == to / 8 && to % 8 != 0)
        value &= (1u << (to % 8)) - 1;
      if (byte == from / 8)
        value >>= from % 8;
      out.push_back(static_cast<uint8_t>(value));
    }
  };
  uint64_t end = 0;
  for (const BitExtent& extent : deflates) {
    // Extents must come in offset order without overlap; otherwise there is no layout.
    if (extent.offset < end)
      return std::nullopt;
    const std::optional<Bytes> skel = ExpressibleSkelForm(file, extent);
    if (!skel)
      return std::nullopt;
    if (extent.offset != end)
      gap(end, extent.offset);
    layout.deflates.push_back(extent);
    // Each skel extent starts on a whole byte of the skel stream, right after the previous gap or
    // skel form.
    layout.skels.push_back({out.size(), skel->size()});
    out.insert(out.end(), skel->begin(), skel->end());
    end = End(extent);
  }
  // The final gap runs to the file's end; when the last extent ends exactly there, it adds no
  // bytes.
  gap(end, 8 * uint64_t{file.size()});
  return layout;
}

SkelLayout SkelLayoutOf(const Bytes& file) {
  // Expressible streams from the container's own parse never overlap.
  std::optional<SkelLayout> layout =
      LayOutSkelStream(file, KeepExpressible(file, LocateDeflates(file)));
  // When there is no layout, the whole file becomes the skel stream with no extents, so the patch
  // is a plain byte patch.
  return layout ? *layout : SkelLayout{{}, {}, file};
}

metadata::PatchHeader MakeSkelPatchHeader(const SkelLayout& old_layout,
                                          const SkelLayout& new_layout) {
  auto fill = [](const SkelLayout& layout, metadata::StreamInfo* info) {
    for (const BitExtent& extent : layout.deflates) {
      metadata::BitExtent* out = info->add_deflates();
      out->set_offset(extent.offset);
      out->set_length(extent.length);
    }
    for (const ByteExtent& extent : layout.skels) {
      metadata::BitExtent* out = info->add_skels();
      // Skel extents are written in bits, 8 times their byte values, which ToLayout in the apply
      // divides back.
      out->set_offset(8 * extent.offset);
      out->set_length(8 * extent.length);
    }
    info->set_skel_size(layout.skel_stream.size());
  };
  metadata::PatchHeader header;
  header.set_version(1);
  fill(old_layout, header.mutable_source());
  fill(new_layout, header.mutable_target());
  header.set_type(metadata::PatchHeader::GORLAMI);
  return header;
}

std::optional<Bytes> BrotliEncodeForTesting(const Bytes& bytes) {
  size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  // A zero bound means the input is too large for the encoder to bound its output.
  if (size == 0)
    return std::nullopt;
  Bytes encoded(size);
  if (!BrotliEncoderCompress(kBrotliQuality, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC,
                             bytes.size(), bytes.data(), &size, encoded.data())) {
    return std::nullopt;
  }
  encoded.resize(size);
  return encoded;
}

Bytes FrameSkelPatchForTesting(const Bytes& header_bytes, const Bytes& payload) {
  Bytes patch = {'S', 'K', 'L', '1'};
  const uint32_t size = static_cast<uint32_t>(header_bytes.size());
  // The size is written most significant byte first, matching ReadBigEndian32 in the apply.
  for (int shift = 24; shift >= 0; shift -= 8)
    patch.push_back(static_cast<uint8_t>(size >> shift));
  patch.insert(patch.end(), header_bytes.begin(), header_bytes.end());
  patch.insert(patch.end(), payload.begin(), payload.end());
  return patch;
}

std::optional<Bytes> AssembleSkelPatchForTesting(const metadata::PatchHeader& header,
                                                 const Bytes& inner_patch) {
  const std::optional<Bytes> payload = BrotliEncodeForTesting(inner_patch);
  if (!payload)
    return std::nullopt;
  const std::string serialized = header.SerializeAsString();
  return FrameSkelPatchForTesting(Bytes(serialized.begin(), serialized.end()), *payload);
}

std::optional<Bytes> GenerateSkelPatchForTesting(const SkelLayout& old_layout,
                                                 const SkelLayout& new_layout) {
  // The inner patch is made between the two skel streams, not between the files themselves.
  const std::optional<Bytes> inner = gorlami::test::GenerateNoOpPatchBytesForTesting(
      gorlami::ByteSpan(old_layout.skel_stream), gorlami::ByteSpan(new_layout.skel_stream));
  if (!inner)
    return std::nullopt;
  return AssembleSkelPatchForTesting(MakeSkelPatchHeader(old_layout, new_layout), *inner);
}

std::optional<Bytes> GenerateSkelPatchForTesting(const Bytes& old_file, const Bytes& new_file) {
  return GenerateSkelPatchForTesting(SkelLayoutOf(old_file), SkelLayoutOf(new_file));
}

}  // namespace skelmo::test
