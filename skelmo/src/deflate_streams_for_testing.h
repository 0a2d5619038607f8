// For the skelmo tests: deflate streams made by zlib (the oracle, never the
// code under test), deflate bits built by hand, and the round trip of a
// deflate stream through the Skeler and the Huffer.

#ifndef SKELMO_SRC_DEFLATE_STREAMS_FOR_TESTING_H_
#define SKELMO_SRC_DEFLATE_STREAMS_FOR_TESTING_H_

#include <stdint.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "skelmo/src/bit_reader.h"
#include "skelmo/src/bit_writer.h"
#include "skelmo/src/huffer.h"
#include "skelmo/src/skel_reader.h"
#include "skelmo/src/skel_writer.h"
#include "skelmo/src/skeler.h"

namespace skelmo::test {

using Bytes = std::vector<uint8_t>;

// Deflate bits built by hand: values least significant bit first, Huffman
// codes in the order they are sent ("110" sends 1, 1, 0).
class Bits {
 public:
  Bits& Value(uint32_t v, size_t nbits) {
    for (size_t i = 0; i < nbits; ++i)
      bits_.push_back((v >> i) & 1);
    return *this;
  }
  Bits& Code(const std::string& code) {
    for (char c : code)
      bits_.push_back(c == '1');
    return *this;
  }
  // Deflate's fixed literal/length code of `symbol`.
  Bits& Fixed(uint32_t symbol) {
    uint32_t code;
    size_t n;
    if (symbol < 144) {
      code = 0x30 + symbol, n = 8;
    } else if (symbol < 256) {
      code = 0x190 + symbol - 144, n = 9;
    } else if (symbol < 280) {
      code = symbol - 256, n = 7;
    } else {
      code = 0xC0 + symbol - 280, n = 8;
    }
    for (size_t i = n; i-- > 0;)
      bits_.push_back((code >> i) & 1);
    return *this;
  }
  Bytes Packed() const {
    Bytes out((bits_.size() + 7) / 8);
    for (size_t i = 0; i < bits_.size(); ++i)
      out[i / 8] |= static_cast<uint8_t>(bits_[i] << (i % 8));
    return out;
  }
  size_t size() const { return bits_.size(); }

 private:
  std::vector<int> bits_;
};

// A raw deflate stream of `in` made by zlib. `prime_bits` bits of
// `prime_value` go in front, so the stream starts inside a byte.
inline Bytes RawDeflate(const Bytes& in,
                        int level,
                        int strategy = Z_DEFAULT_STRATEGY,
                        int prime_bits = 0,
                        int prime_value = 0) {
  z_stream zs = {};
  EXPECT_EQ(Z_OK, deflateInit2(&zs, level, Z_DEFLATED, -15, 8, strategy));
  if (prime_bits > 0) {
    EXPECT_EQ(Z_OK, deflatePrime(&zs, prime_bits, prime_value));
  }
  Bytes out(deflateBound(&zs, in.size()) + 64);
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(Z_STREAM_END, deflate(&zs, Z_FINISH));
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// What zlib inflates from the raw deflate stream `in` (empty when it is not
// one); `*consumed` gets the stream's length in bytes.
inline bool RawInflate(const Bytes& in, Bytes* out, size_t* consumed = nullptr) {
  z_stream zs = {};
  if (inflateInit2(&zs, -15) != Z_OK)
    return false;
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  out->clear();
  int ret = Z_OK;
  uint8_t chunk[65536];
  while (ret == Z_OK) {
    zs.next_out = chunk;
    zs.avail_out = sizeof(chunk);
    ret = inflate(&zs, Z_NO_FLUSH);
    out->insert(out->end(), chunk, chunk + (sizeof(chunk) - zs.avail_out));
    if (ret == Z_BUF_ERROR && zs.avail_in == 0)
      break;
  }
  if (consumed != nullptr)
    *consumed = zs.total_in;
  inflateEnd(&zs);
  return ret == Z_STREAM_END;
}

// The skel form of the deflate bits of `stream` from bit `start_bit` on;
// false when the Skeler refuses them. The form is measured in size-only
// mode first, so the buffer holds exactly what the Skeler writes.
inline bool Skel(const Bytes& stream,
                 size_t start_bit,
                 Bytes* skel,
                 std::vector<BitExtent>* extents = nullptr) {
  Skeler skeler;
  uint64_t size;
  {
    BufferBitReader br(stream.data(), stream.size());
    if (!br.CacheBits(start_bit))
      return false;
    br.SkipBits(start_bit);
    BufferSkelWriter counter(nullptr, 0);
    if (!skeler.SkelDeflate(&br, &counter, extents))
      return false;
    size = counter.Size();
    if (extents != nullptr)
      extents->clear();
  }
  skel->assign(size, 0);
  BufferBitReader br(stream.data(), stream.size());
  br.CacheBits(start_bit);
  br.SkipBits(start_bit);
  BufferSkelWriter writer(skel->data(), skel->size());
  EXPECT_TRUE(skeler.SkelDeflate(&br, &writer, extents));
  EXPECT_EQ(size, writer.Size());
  return true;
}

// The deflate bytes that the Huffer makes of `skel`, behind the low
// `lead_bits` bits of `lead`; `capacity` bounds the output.
inline bool Huff(const Bytes& skel, size_t lead_bits, uint8_t lead, size_t capacity, Bytes* out) {
  out->assign(capacity, 0);
  BufferBitWriter bw(out->data(), out->size());
  if (!bw.WriteBits(lead_bits, lead))
    return false;
  BufferSkelReader reader(skel.data(), skel.size());
  Huffer huffer;
  if (!huffer.HuffDeflate(&reader, &bw))
    return false;
  EXPECT_EQ(0u, reader.BytesLeft());
  out->resize(bw.Size());
  return true;
}

// The bytes a skel form stands for: literal runs as they are, matches
// copied from what came before. False when a match reaches back too far.
inline bool ExpandSkel(const Bytes& skel, Bytes* plain) {
  plain->clear();
  BufferSkelReader reader(skel.data(), skel.size());
  SkelData pd;
  while (reader.BytesLeft() != 0) {
    if (!reader.GetNext(&pd))
      return false;
    if (pd.type == SkelData::Type::kLiteralRun) {
      const size_t at = plain->size();
      plain->resize(at + pd.length);
      if (!pd.read_fn(plain->data() + at, pd.length))
        return false;
    } else if (pd.type == SkelData::Type::kLengthDistance) {
      if (pd.distance > plain->size())
        return false;
      for (uint64_t i = 0; i < pd.length; ++i)
        plain->push_back((*plain)[plain->size() - pd.distance]);
    }
  }
  return true;
}

}  // namespace skelmo::test

#endif  // SKELMO_SRC_DEFLATE_STREAMS_FOR_TESTING_H_
