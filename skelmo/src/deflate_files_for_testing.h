// For the deflate-aware patch tests: files that hold deflate streams, made
// with zlib (never the code under test). gzip members with any header
// fields, PNG images, raw streams placed at chosen bits (inside bytes, back
// to back), and a valid stream whose skel form cannot be expressed.

#ifndef SKELMO_SRC_DEFLATE_FILES_FOR_TESTING_H_
#define SKELMO_SRC_DEFLATE_FILES_FOR_TESTING_H_

#include <stdint.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "skelmo/src/deflate_streams_for_testing.h"
#include "skelmo/src/extents.h"

namespace skelmo::test {

// The optional fields of a gzip header.
struct GzipFields {
  Bytes extra;
  std::string name;
  std::string comment;
  bool header_crc = false;
};

// One gzip member of `plain` made by zlib's own gzip wrapper.
inline Bytes ZlibGzip(const Bytes& plain,
                      int level,
                      int strategy = Z_DEFAULT_STRATEGY,
                      const GzipFields& fields = {}) {
  z_stream zs = {};
  EXPECT_EQ(Z_OK, deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, strategy));
  Bytes extra = fields.extra;
  std::string name = fields.name;
  std::string comment = fields.comment;
  gz_header header = {};
  header.os = 3;
  if (!extra.empty()) {
    header.extra = extra.data();
    header.extra_len = static_cast<uInt>(extra.size());
  }
  if (!name.empty())
    header.name = reinterpret_cast<Bytef*>(name.data());
  if (!comment.empty())
    header.comment = reinterpret_cast<Bytef*>(comment.data());
  header.hcrc = fields.header_crc;
  EXPECT_EQ(Z_OK, deflateSetHeader(&zs, &header));
  Bytes out(deflateBound(&zs, plain.size()) + 64 + extra.size() + name.size() + comment.size());
  zs.next_in = const_cast<Bytef*>(plain.data());
  zs.avail_in = static_cast<uInt>(plain.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(Z_STREAM_END, deflate(&zs, Z_FINISH));
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

inline void AppendLe32(Bytes* out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out->push_back(static_cast<uint8_t>(value >> shift));
}

inline void AppendBe32(Bytes* out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out->push_back(static_cast<uint8_t>(value >> shift));
}

// A gzip member around the raw deflate stream `deflate` of `plain`, with
// the smallest header.
inline Bytes GzipMember(const Bytes& deflate, const Bytes& plain) {
  Bytes out = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
  out.insert(out.end(), deflate.begin(), deflate.end());
  AppendLe32(&out, static_cast<uint32_t>(crc32(0, plain.data(), static_cast<uInt>(plain.size()))));
  AppendLe32(&out, static_cast<uint32_t>(plain.size()));
  return out;
}

// A valid 8-bit RGB PNG of `rgb` (3 * width * height bytes, rows top down),
// its zlib stream made at `level` and cut into `idat_chunks` IDAT chunks.
inline Bytes Png(uint32_t width,
                 uint32_t height,
                 const Bytes& rgb,
                 int level,
                 int idat_chunks = 1) {
  Bytes raw;
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);  // filter type None
    const auto row = rgb.begin() + 3 * width * y;
    raw.insert(raw.end(), row, row + 3 * width);
  }
  uLongf size = compressBound(raw.size());
  Bytes zlib(size);
  EXPECT_EQ(Z_OK, compress2(zlib.data(), &size, raw.data(), raw.size(), level));
  zlib.resize(size);

  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  auto chunk = [&out](const char* type, const Bytes& data) {
    AppendBe32(&out, static_cast<uint32_t>(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    AppendBe32(&out, static_cast<uint32_t>(
                         crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
  };
  Bytes ihdr;
  AppendBe32(&ihdr, width);
  AppendBe32(&ihdr, height);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // depth 8, RGB, deflate, no filter/interlace choice
  chunk("IHDR", ihdr);
  const size_t piece = (zlib.size() + idat_chunks - 1) / idat_chunks;
  for (size_t at = 0; at < zlib.size(); at += piece)
    chunk("IDAT", Bytes(zlib.begin() + at, zlib.begin() + std::min(zlib.size(), at + piece)));
  chunk("IEND", {});
  return out;
}

// A raw deflate stream that zlib inflates to five bytes 0xC0..0xC4 followed
// by `stored`, whose stored block starts at bit 7 of a byte and so skips six
// padding bits, here all ones: inflate ignores them, the skel form's header
// byte has room for five.
inline Bytes WidePaddingDeflate(const Bytes& stored) {
  Bits bits;
  bits.Value(0, 1).Value(1, 2);  // a fixed block, not the last
  for (uint32_t literal = 0xC0; literal < 0xC5; ++literal)
    bits.Fixed(literal);  // nine bits each
  bits.Fixed(256);
  bits.Value(1, 1).Value(0, 2).Value(0x3f, 6);  // the final stored block
  bits.Value(static_cast<uint32_t>(stored.size()), 16);
  bits.Value(static_cast<uint32_t>(~stored.size() & 0xffff), 16);
  for (uint8_t byte : stored)
    bits.Value(byte, 8);
  return bits.Packed();
}

// A file built bit by bit from raw bits and raw zlib streams, each stream
// placed at the current bit (so it may start inside a byte and the next one
// may start right after its last bit). The extents are known from the
// Skeler's block list, not from inflate.
class BitFile {
 public:
  BitFile& Raw(uint32_t value, int nbits) {
    for (int i = 0; i < nbits; ++i)
      PushBit((value >> i) & 1);
    return *this;
  }
  BitFile& RawBytes(const Bytes& bytes) {
    for (uint8_t byte : bytes)
      Raw(byte, 8);
    return *this;
  }
  // A stream whose final block uses Huffman codes (any level but 0).
  BitFile& Deflate(const Bytes& plain, int level, int strategy = Z_DEFAULT_STRATEGY) {
    const int lead = static_cast<int>(bits_ % 8);
    const int lead_value = lead == 0 ? 0 : bytes_.back();
    const Bytes stream = RawDeflate(plain, level, strategy, lead, lead_value);
    Bytes skel;
    std::vector<BitExtent> blocks;
    EXPECT_TRUE(Skel(stream, lead, &skel, &blocks));
    if (blocks.empty()) {
      ADD_FAILURE() << "no Huffman block";
      return *this;
    }
    const uint64_t end = blocks.back().offset + blocks.back().length;
    // A stored block after the last Huffman one would take more bytes.
    EXPECT_EQ(stream.size(), end / 8 + (end % 8 != 0)) << "final block not a Huffman block";
    bytes_.resize(bits_ / 8);
    bytes_.insert(bytes_.end(), stream.begin(), stream.end());
    deflates_.push_back({bits_, end - lead});
    plains_.push_back(plain);
    bits_ += end - lead;
    return *this;
  }

  const Bytes& bytes() const { return bytes_; }
  const std::vector<BitExtent>& deflates() const { return deflates_; }
  const std::vector<Bytes>& plains() const { return plains_; }

 private:
  void PushBit(uint32_t bit) {
    if (bits_ % 8 == 0)
      bytes_.push_back(0);
    bytes_.back() |= static_cast<uint8_t>(bit << (bits_ % 8));
    ++bits_;
  }

  Bytes bytes_;
  uint64_t bits_ = 0;
  std::vector<BitExtent> deflates_;
  std::vector<Bytes> plains_;
};

}  // namespace skelmo::test

#endif  // SKELMO_SRC_DEFLATE_FILES_FOR_TESTING_H_
