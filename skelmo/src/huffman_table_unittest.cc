/*
 * Tests HuffmanTable against zlib streams and against dynamic headers built bit by bit. Streams
 * from zlib at every level and strategy are decoded with the tables and a BufferBitReader. Each
 * Huffman block is written again through an encoding table, and the new bits must equal the old
 * ones, while the decoded output must equal zlib's own. Hand-built headers check the compact form
 * byte by byte, round trips back to bits, incomplete codes, and a list of refused headers together
 * with the exact error lines logged. Fixed codes are compared with deflate's listed codes,
 * alongside the count limits and the end-of-block length.
 */
#include "skelmo/src/huffman_table.h"

#include <stdint.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/logging/test_log_capture.h"
#include "gtest/gtest.h"
#include "skelmo/src/bit_reader.h"
#include "skelmo/src/bit_writer.h"
#include "skelmo/src/deflate_streams_for_testing.h"
#include "skelmo/src/test_lines_for_testing.h"
#include "testing/file_bytes.h"

namespace skelmo {
namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

// Deflate's length and distance tables (RFC 1951, 3.2.5).
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
// Extra bits for length symbols 257-285; symbol 285 means 258 and has none.
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Bit n of data, counting from the lowest bit of each byte, which is the order deflate packs its
// bits in.
uint32_t BitAt(const Bytes& data, uint64_t n) {
  return (data[n / 8] >> (n % 8)) & 1;
}

using test::Bits;

// ---------------------------------------------------------------------------
// Streams made by zlib, taken apart with the tables and the bit reader.

Bytes RawDeflate(const Bytes& in, int level, int strategy) {
  z_stream zs = {};
  // Window bits of -15 make zlib write a raw deflate stream with no wrapper or checksum, which is
  // the form WalkStream parses.
  EXPECT_EQ(Z_OK, deflateInit2(&zs, level, Z_DEFLATED, -15, 8, strategy));
  // The slack lets a single deflate call with Z_FINISH end the stream.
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

Bytes RawInflate(const Bytes& in, size_t size) {
  z_stream zs = {};
  EXPECT_EQ(Z_OK, inflateInit2(&zs, -15));
  // One byte more than expected, so an output that runs too long shows up in the comparison, and
  // an empty input still gets a buffer.
  Bytes out(size + 1);
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(Z_STREAM_END, inflate(&zs, Z_FINISH));
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

struct BlockCounts {
  int stored = 0;
  int fixed = 0;
  int dynamic = 0;
};

// Takes `nbits` bits off the reader.
uint32_t Take(BufferBitReader* br, size_t nbits) {
  EXPECT_TRUE(br->CacheBits(nbits));
  const uint32_t v = br->PeekBits(nbits);
  br->SkipBits(nbits);
  return v;
}

// One symbol of a decoding table: as many bits as the alphabet's longest
// code, fewer near the end of the input (the missing ones read as 0).
bool DecodeSymbol(BufferBitReader* br, const HuffmanTable& table, bool distance, uint16_t* symbol) {
  const size_t max_bits = distance ? table.distance_max_bits() : table.lit_len_max_bits();
  // Near the end of the input fewer than max_bits may be left, so only the bits that are there are
  // cached.
  const size_t n = std::min<uint64_t>(max_bits, br->BitsLeft());
  if (!br->CacheBits(n))
    return false;
  size_t nbits = 0;
  const uint32_t bits = br->PeekBits(n);
  // nbits > n refuses a code that would need bits past the end of the input.
  if (!(distance ? table.DistanceAlphabet(bits, symbol, &nbits)
                 : table.LitLenAlphabet(bits, symbol, &nbits)) ||
      nbits > n || nbits == 0)
    return false;
  br->SkipBits(nbits);
  return true;
}

// Decodes a whole raw deflate stream with HuffmanTable and BufferBitReader.
// Each Huffman block is encoded again with a writing table (built from the
// compact header for dynamic blocks) and must give back its very bits.
void WalkStream(const Bytes& stream, Bytes* out, BlockCounts* counts) {
  BufferBitReader br(stream.data(), stream.size());
  HuffmanTable fixed;
  HuffmanTable reading;
  HuffmanTable writing;
  ASSERT_TRUE(fixed.PrepareFixedTables());
  bool final = false;
  while (!final) {
    // Kept so the re-encoded block can be compared bit by bit with the original.
    const uint64_t block_start = br.BitOffset();
    final = Take(&br, 1);
    const uint32_t type = Take(&br, 2);
    // Block type 3 is reserved in deflate.
    ASSERT_NE(3u, type);
    if (type == 0) {
      ++counts->stored;
      // A stored block starts on a byte boundary with LEN and its complement NLEN; it has no
      // codes, so it is copied and not re-encoded.
      br.AlignToByte();
      const uint32_t len = Take(&br, 16);
      // LEN XOR NLEN must give all ones in 16 bits.
      ASSERT_EQ(0xFFFFu, len ^ Take(&br, 16));
      ReadFn read_fn;
      ASSERT_TRUE(br.GetByteReaderFn(len, &read_fn));
      out->resize(out->size() + len);
      ASSERT_TRUE(read_fn(out->data() + out->size() - len, len));
      continue;
    }

    // Each block is written from bit 0 of a fresh buffer, so its bits line up with the stream's
    // bits from block_start on.
    Bytes reencoded(stream.size() + 64);
    BufferBitWriter bw(reencoded.data(), reencoded.size());
    ASSERT_TRUE(bw.WriteBits(1, final));
    ASSERT_TRUE(bw.WriteBits(2, type));
    const HuffmanTable* decode = &fixed;
    const HuffmanTable* encode = &fixed;
    if (type == 2) {
      ++counts->dynamic;
      // 338 bytes of room; a compact header uses at most 3 + 10 + 316 = 329, when every length has
      // its own pcode.
      uint8_t compact[338];
      size_t length = sizeof(compact);
      ASSERT_TRUE(reading.BuildDynamicHuffmanTable(&br, compact, &length));
      ASSERT_LE(length, 329u);
      // The writing table writes the header's bits into bw itself, from the compact form.
      ASSERT_TRUE(writing.BuildDynamicHuffmanTable(compact, length, &bw));
      // Both tables must agree on every length, or the symbols below would be encoded with other
      // codes.
      EXPECT_EQ(reading.lit_len_lens(), writing.lit_len_lens());
      EXPECT_EQ(reading.distance_lens(), writing.distance_lens());
      // Dynamic blocks decode with the reading table and encode with the writing one; fixed blocks
      // use the one fixed table for both.
      decode = &reading;
      encode = &writing;
    } else {
      ++counts->fixed;
    }

    while (true) {
      uint16_t symbol;
      ASSERT_TRUE(DecodeSymbol(&br, *decode, false, &symbol)) << "at bit " << br.BitOffset();
      uint16_t code = 0;
      size_t nbits = 0;
      // Each decoded symbol is written again at once with the encoding table's code.
      ASSERT_TRUE(encode->LitLenHuffman(symbol, &code, &nbits));
      ASSERT_TRUE(bw.WriteBits(nbits, code));
      if (symbol < 256) {
        out->push_back(static_cast<uint8_t>(symbol));
        continue;
      }
      if (symbol == 256)
        break;
      // Symbols 286 and 287 have codes in the fixed table but stand for no length.
      ASSERT_LE(symbol, 285);
      // l indexes the length tables: symbol 265 gives l 8, base 11 and 1 extra bit, so a length of
      // 11 or 12.
      const size_t l = symbol - 257;
      const uint32_t length_extra = Take(&br, kLengthExtra[l]);
      ASSERT_TRUE(bw.WriteBits(kLengthExtra[l], length_extra));
      const size_t length = kLengthBase[l] + length_extra;

      uint16_t d;
      ASSERT_TRUE(DecodeSymbol(&br, *decode, true, &d)) << "at bit " << br.BitOffset();
      ASSERT_LT(d, 30);
      ASSERT_TRUE(encode->DistanceHuffman(d, &code, &nbits));
      ASSERT_TRUE(bw.WriteBits(nbits, code));
      const uint32_t distance_extra = Take(&br, kDistanceExtra[d]);
      ASSERT_TRUE(bw.WriteBits(kDistanceExtra[d], distance_extra));
      const size_t distance = kDistanceBase[d] + distance_extra;
      // A distance may not reach back before the start of the output.
      ASSERT_LE(distance, out->size());
      // Copied one byte at a time so that a length longer than the distance repeats bytes just
      // written; distance 1 with length 5 gives five copies of the last byte.
      for (size_t i = 0; i < length; ++i)
        out->push_back((*out)[out->size() - distance]);
    }

    // Flush pads the last byte, so the writer's size covers the block's bits with less than 8 bits
    // to spare.
    ASSERT_TRUE(bw.Flush());
    const uint64_t block_bits = br.BitOffset() - block_start;
    ASSERT_GE(8 * bw.Size(), block_bits);
    ASSERT_LT(8 * bw.Size(), block_bits + 8);
    // Compared bit by bit, because in the stream the block need not start on a byte boundary.
    for (uint64_t i = 0; i < block_bits; ++i) {
      ASSERT_EQ(BitAt(stream, block_start + i), BitAt(reencoded, i))
          << "bit " << i << " of the block at bit " << block_start;
    }
  }
  // The reader's byte offset must reach the end of the stream, so no bytes follow the final block.
  EXPECT_EQ(stream.size(), br.Offset());
}

std::vector<std::pair<std::string, Bytes>> SampleData() {
  // Inputs of several kinds: text, machine code, noise that does not compress, long runs, a single
  // byte and nothing at all.
  std::vector<std::pair<std::string, Bytes>> data;
  data.emplace_back("license text",
                    winsys::test::ReadFileBytes("/usr/share/common-licenses/GPL-3"));
  Bytes program = winsys::test::ReadFileBytes("/proc/self/exe");
  // Capped at 96 KiB to keep the 50 compressions per input quick.
  if (program.size() > 96 * 1024)
    program.resize(96 * 1024);
  data.emplace_back("this program", std::move(program));
  // A fixed seed makes the noise and the runs the same on every run.
  std::mt19937 rng(3);
  Bytes noise(70000);
  for (uint8_t& b : noise)
    b = static_cast<uint8_t>(rng());
  data.emplace_back("noise", std::move(noise));
  Bytes runs;
  for (int i = 0; i < 3000; ++i)
    runs.insert(runs.end(), static_cast<size_t>(1 + rng() % 300), static_cast<uint8_t>(rng() % 4));
  data.emplace_back("long runs", std::move(runs));
  data.emplace_back("one byte", Bytes{'a'});
  // An empty input still gives one final block.
  data.emplace_back("nothing", Bytes{});
  return data;
}

TEST(HuffmanTableZlibTest, DecodesAndReencodesEveryBlockOfZlibStreams) {
  const struct {
    int strategy;
    const char* name;
  } kStrategies[] = {{Z_DEFAULT_STRATEGY, "default"},
                     {Z_FILTERED, "filtered"},
                     {Z_HUFFMAN_ONLY, "huffman only"},
                     {Z_RLE, "rle"},
                     {Z_FIXED, "fixed"}};
  BlockCounts counts;
  for (const auto& [name, data] : SampleData()) {
    // A missing license file would turn that input into an empty one, so the test fails instead of
    // passing without it.
    ASSERT_FALSE(name == "license text" && data.empty()) << "no license text to compress";
    // Level 0 gives stored blocks and Z_FIXED fixed ones; the other strategies let zlib choose
    // dynamic ones.
    for (int level = 0; level <= 9; ++level) {
      for (const auto& strategy : kStrategies) {
        SCOPED_TRACE(testing::Message() << name << ", level " << level << ", " << strategy.name);
        const Bytes stream = RawDeflate(data, level, strategy.strategy);
        // zlib's own inflate must give the input back before WalkStream's output is compared with
        // it.
        const Bytes inflated = RawInflate(stream, data.size());
        ASSERT_EQ(data, inflated);
        Bytes out;
        // No error line may be logged, so every lookup and write in the walk must succeed the
        // first time.
        base::test::ScopedLogCapture capture;
        ASSERT_NO_FATAL_FAILURE(WalkStream(stream, &out, &counts));
        EXPECT_EQ(Lines{}, test::ErrorLines(capture));
        ASSERT_TRUE(inflated == out);
      }
    }
  }
  // Every kind of block was met.
  EXPECT_GT(counts.stored, 10);
  // Each kind of block must be met often enough to exercise its code path.
  EXPECT_GT(counts.fixed, 10);
  EXPECT_GT(counts.dynamic, 100);
}

// ---------------------------------------------------------------------------
// Dynamic headers built by hand.

// A code-length symbol as sent: its code, and the extra bits of 16-18.
struct Sym {
  // One of the 19 code-length symbols.
  int symbol;
  uint32_t extra = 0;
};

// Code-length codes where all 19 symbols have length 5: the canonical code
// of symbol s is then s itself in 5 bits.
std::map<int, std::string> AllFives() {
  // count[5] is 19 and next[5] is 0, so symbols 0-18 take codes 0-18, written most significant bit
  // first; symbol 18, for example, gets 10010.
  std::map<int, std::string> codes;
  for (int s = 0; s < 19; ++s) {
    std::string code;
    for (int bit = 4; bit >= 0; --bit)
      code.push_back((s >> bit) & 1 ? '1' : '0');
    codes[s] = code;
  }
  return codes;
}

// Code-length code lengths for HCLEN 15: all 19 are sent, each as 5.
const std::vector<int> kNineteenFives(19, 5);

// HLIT, HDIST, HCLEN, the code-length code lengths in transmission order,
// then the code-length symbols with `codes`.
Bits HeaderBits(uint32_t hlit,
                uint32_t hdist,
                uint32_t hclen,
                const std::vector<int>& code_lengths,
                const std::map<int, std::string>& codes,
                const std::vector<Sym>& symbols) {
  Bits bits;
  // The three counts, then three bits for each code-length code length.
  bits.Value(hlit, 5).Value(hdist, 5).Value(hclen, 4);
  for (int len : code_lengths)
    bits.Value(len, 3);
  for (const Sym& s : symbols) {
    bits.Code(codes.at(s.symbol));
    // Extra bits after the code: 2 for 16, 3 for 17 and 7 for 18.
    if (s.symbol == 16)
      bits.Value(s.extra, 2);
    else if (s.symbol == 17)
      bits.Value(s.extra, 3);
    else if (s.symbol == 18)
      bits.Value(s.extra, 7);
  }
  return bits;
}

// 256 zero lengths: 138 + 118.
const std::vector<Sym> k256Zeros = {{18, 127}, {18, 107}};

// Appends b to a, so symbol lists can be built from pieces.
std::vector<Sym> Then(std::vector<Sym> a, const std::vector<Sym>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The line logged when the reading BuildHuffmanCodeLengths fails, after the line of the check that
// failed inside it.
constexpr char kCodeLengthsFailed[] =
    "huffman_table.cc: BuildHuffmanCodeLengths( br, buffer + index, &bytes_available, "
    "code_max_bits_, num_lit_len + num_distance, &tmp_lens_) failed.";

TEST(HuffmanTableTest, ReadsDynamicHeadersIntoTheirCompactForm) {
  struct Case {
    const char* name;
    Bits bits;
    Bytes compact;
    std::vector<uint8_t> lit_len_tail;  // lengths from symbol 254 on
    std::vector<uint8_t> distance_lens;
  };
  // In the first case the 19 lengths of 5 pack into nine 0x55 bytes and a 0x50. Pcode 155 is 138
  // zeros and 135 is 118 zeros. The two 1s are the lengths of symbol 256 and of distance 0.
  const Case kCases[] = {
      {"one literal/length and one distance code",
       HeaderBits(0, 0, 15, kNineteenFives, AllFives(), Then(k256Zeros, {{1}, {1}})),
       {0, 0, 15, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x50, 155, 135, 1, 1},
       {0, 0, 1},
       {1}},
      // A repeat of the last literal/length code length runs on into the
      // distance code lengths: the two lists are one sequence.
      {"repeat across the two alphabets",
       HeaderBits(0, 1, 15, kNineteenFives, AllFives(), {{18, 127}, {18, 105}, {2}, {16, 0}, {2}}),
       {0, 1, 15, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x50, 155, 133, 2, 16, 2},
       {2, 2, 2},
       {2, 2}},
      // HCLEN 1 sends the lengths of 16, 17, 18, 0 and 8 only: 8 gets "0",
      // 0 gets "10" and 18 gets "11".
      {"code-length code lengths in transmission order",
       HeaderBits(0, 0, 1, {0, 0, 2, 2, 1}, {{8, "0"}, {0, "10"}, {18, "11"}},
                  Then(k256Zeros, {{8}, {0}})),
       {0, 0, 1, 0x00, 0x22, 0x10, 155, 135, 8, 0},
       {0, 0, 8},
       {0}},
      {"longest zero runs and repeats",
       HeaderBits(29, 29, 15, kNineteenFives, AllFives(),
                  {{7},
                   {16, 3},
                   {16, 3},
                   {17, 7},
                   {17, 0},
                   {18, 127},
                   {18, 127},
                   {7},
                   {16, 0},
                   {17, 0},
                   {7},
                   {16, 3}}),
       {29, 29, 15, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x50,
        7,  19, 19, 27,   20,   155,  155,  7,    16,   20,   7,    19},
       std::vector<uint8_t>(32, 0),
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 7, 7, 7, 0, 0, 0, 7, 7, 7, 7, 7, 7, 7}},
  };
  // In the last case HLIT and HDIST 29 ask for 286 + 30 = 316 lengths. A 7, two runs of six 7s, 10
  // zeros, 3 zeros and two runs of 138 zeros reach 302. Then a 7, three 7s, three zeros, a 7 and
  // six 7s fill the last 14, using each repeat's largest extra value.
  for (const Case& c : kCases) {
    // In the repeat case 138 + 116 zeros reach symbol 254, which gets 2; a 16 with extra 0 copies
    // that 2 to 255, 256 and distance 0; distance 1 gets 2.
    SCOPED_TRACE(c.name);
    const Bytes input = c.bits.Packed();
    BufferBitReader br(input.data(), input.size());
    HuffmanTable table;
    uint8_t compact[338];
    size_t length = sizeof(compact);
    base::test::ScopedLogCapture capture;
    // 338 bytes is more room than any header needs.
    ASSERT_TRUE(table.BuildDynamicHuffmanTable(&br, compact, &length));
    EXPECT_EQ(Lines{}, test::ErrorLines(capture));
    EXPECT_EQ(c.compact, Bytes(compact, compact + length));
    // The reader must have taken exactly the header's bits.
    EXPECT_EQ(c.bits.size(), br.BitOffset());
    const std::vector<uint8_t>& lit_len = table.lit_len_lens();
    // The low five bits of the first byte are HLIT, so the list holds 257 + HLIT lengths.
    ASSERT_EQ(257u + input[0] % 32, lit_len.size());
    EXPECT_EQ(c.lit_len_tail, std::vector<uint8_t>(lit_len.begin() + 254, lit_len.end()));
    EXPECT_EQ(c.distance_lens, table.distance_lens());

    // Written back, the compact form gives the very same bits.
    Bytes out(input.size() + 8);
    BufferBitWriter bw(out.data(), out.size());
    HuffmanTable writing;
    ASSERT_TRUE(writing.BuildDynamicHuffmanTable(compact, length, &bw));
    ASSERT_TRUE(bw.Flush());
    // The bytes written must equal the packed input.
    EXPECT_EQ(input, Bytes(out.begin(), out.begin() + bw.Size()));
    EXPECT_EQ(table.lit_len_lens(), writing.lit_len_lens());
    EXPECT_EQ(table.distance_lens(), writing.distance_lens());
  }
}

TEST(HuffmanTableTest, IncompleteCodesLeaveHolesThatLookupsRefuse) {
  // One literal/length code (256: "0") and one distance code (0: "0").
  const Bytes input =
      HeaderBits(0, 0, 15, kNineteenFives, AllFives(), Then(k256Zeros, {{1}, {1}})).Packed();
  BufferBitReader br(input.data(), input.size());
  HuffmanTable table;
  uint8_t compact[338];
  size_t length = sizeof(compact);
  ASSERT_TRUE(table.BuildDynamicHuffmanTable(&br, compact, &length));
  // One code of length 1 in each alphabet makes both tables 2 entries wide.
  EXPECT_EQ(1u, table.lit_len_max_bits());
  EXPECT_EQ(1u, table.distance_max_bits());

  uint16_t symbol = 0;
  size_t nbits = 0;
  // Input 0 matches code 0, which is the only code.
  ASSERT_TRUE(table.LitLenAlphabet(0, &symbol, &nbits));
  EXPECT_EQ(256, symbol);
  EXPECT_EQ(1u, nbits);
  ASSERT_TRUE(table.DistanceAlphabet(0, &symbol, &nbits));
  EXPECT_EQ(0, symbol);
  EXPECT_EQ(1u, nbits);
  size_t eob_bits = 0;
  ASSERT_TRUE(table.EndOfBlockBitLength(&eob_bits));
  EXPECT_EQ(1u, eob_bits);

  base::test::ScopedLogCapture capture;
  // Input 1 falls in the hole the single code leaves, and each refusal logs one line.
  EXPECT_FALSE(table.LitLenAlphabet(1, &symbol, &nbits));
  EXPECT_FALSE(table.DistanceAlphabet(1, &symbol, &nbits));
  EXPECT_EQ(
      Lines({"huffman_table.cc: hc & 0x8000 failed.", "huffman_table.cc: hc & 0x8000 failed."}),
      test::ErrorLines(capture));
}

TEST(HuffmanTableTest, RefusesBadDynamicHeaders) {
  struct Case {
    const char* name;
    Bytes input;
    size_t room;  // compact bytes available
    Lines lines;
  };
  const Lines kCounts = {
      "huffman_table.cc: CheckHuffmanArrayLengths(num_lit_len, num_distance, num_codes) failed."};
  // All 19 code-length codes have length 5, so the symbol lists below are sent with AllFives.
  const auto header = [](uint32_t hlit, uint32_t hdist, const std::vector<Sym>& symbols) {
    return HeaderBits(hlit, hdist, 15, kNineteenFives, AllFives(), symbols).Packed();
  };
  // This valid header needs 17 compact bytes: 3 counts, 10 nibble bytes and 4 pcodes.
  const Bytes valid = header(0, 0, Then(k256Zeros, {{1}, {1}}));
  // HLIT 30 or 31 asks for 287 or 288 codes, and HDIST 30 or 31 asks for 31 or 32. The cut cases
  // keep 8, 40 or 96 bits of the valid header. The counts need 14 bits and the code-length code
  // lengths reach bit 71. The two zero runs reach bit 95, so the third symbol cannot be cached.
  const Case kCases[] = {
      {"HLIT 30", header(30, 0, {}), 338, kCounts},
      {"HLIT 31", header(31, 0, {}), 338, kCounts},
      {"HDIST 30", header(0, 30, {}), 338, kCounts},
      {"HDIST 31", header(0, 31, {}), 338, kCounts},
      {"repeat as the first symbol",
       header(0, 0, {{16, 0}}),
       338,
       {"huffman_table.cc: idx != 0 failed.", kCodeLengthsFailed}},
      {"zero run past the last code",
       header(0, 0, {{18, 127}, {18, 127}}),
       338,
       {"huffman_table.cc: lens->size() == num_codes failed.", kCodeLengthsFailed}},
      {"repeat past the last code",
       header(0, 0, Then(k256Zeros, {{1}, {16, 0}})),
       338,
       {"huffman_table.cc: lens->size() == num_codes failed.", kCodeLengthsFailed}},
      {"code-length symbol without code",
       Bits(HeaderBits(0, 0, 15, kNineteenFives, AllFives(), {}))
           .Code("11111")
           .Value(0, 16)
           .Packed(),
       338,
       {"huffman_table.cc: hc & 0x8000 failed.",
        "huffman_table.cc: CodeAlphabet(bits, &code, &nbits) failed.", kCodeLengthsFailed}},
      // Lengths 1, 1 and 2 pass a per-length count but over-subscribe.
      {"over-subscribed literal/length code",
       header(0, 0, {{18, 127}, {18, 105}, {1}, {1}, {2}, {1}}),
       338,
       {"huffman_table.cc: InitHuffmanCodes(lens, max_bits) failed.",
        "huffman_table.cc: BuildHuffmanCodes(lit_len_lens_, &lit_len_hcodes_, &lit_len_max_bits_) "
        "failed."}},
      {"over-subscribed distance code",
       header(0, 2, Then(k256Zeros, {{1}, {1}, {1}, {2}})),
       338,
       {"huffman_table.cc: InitHuffmanCodes(lens, max_bits) failed.",
        "huffman_table.cc: BuildHuffmanCodes(distance_lens_, &distance_hcodes_, "
        "&distance_max_bits_) failed."}},
      {"over-subscribed code-length code",
       HeaderBits(0, 0, 0, {1, 1, 2, 0}, {}, {}).Value(0, 32).Packed(),
       338,
       {"huffman_table.cc: InitHuffmanCodes(lens, max_bits) failed.",
        "huffman_table.cc: BuildHuffmanCodes(code_lens_, &code_hcodes_, &code_max_bits_) failed."}},
      {"cut in the counts",
       Bytes(valid.begin(), valid.begin() + 1),
       338,
       {"huffman_table.cc: br->CacheBits(14) failed."}},
      {"cut in the code-length code lengths",
       Bytes(valid.begin(), valid.begin() + 5),
       338,
       {"huffman_table.cc: br->CacheBits(3) failed."}},
      {"cut in the code lengths",
       Bytes(valid.begin(), valid.begin() + 12),
       338,
       {"huffman_table.cc: br->CacheBits(max_bits) failed.", kCodeLengthsFailed}},
      {"no room at all", valid, 2, {"huffman_table.cc: *length >= 3 failed."}},
      {"no room for the code-length code lengths",
       valid,
       12,
       {"huffman_table.cc: *length - index >= (num_codes + 1) / 2 failed."}},
      {"no room for the code lengths",
       valid,
       16,
       {"huffman_table.cc: index < *length failed.", kCodeLengthsFailed}},
      {"just enough room", valid, 17, {}},
  };
  // Room cases: 2 bytes is too little for the counts, 12 leaves 9 bytes for 10 nibble bytes, 16 is
  // one byte short of the four pcodes, and 17 fits exactly.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    BufferBitReader br(c.input.data(), c.input.size());
    HuffmanTable table;
    // One guard byte past the room shows any write beyond it.
    Bytes compact(c.room + 1, 0xEE);
    size_t length = c.room;
    base::test::ScopedLogCapture capture;
    // A case that expects no log lines must succeed.
    EXPECT_EQ(c.lines.empty(), table.BuildDynamicHuffmanTable(&br, compact.data(), &length));
    EXPECT_EQ(c.lines, test::ErrorLines(capture));
    EXPECT_EQ(0xEE, compact[c.room]) << "written past the room given";
  }
}

// The compact form of the "one literal/length and one distance code"
// header above.
const Bytes kCompact = {0,    0,    15,   0x55, 0x55, 0x55, 0x55, 0x55, 0x55,
                        0x55, 0x55, 0x55, 0x50, 155,  135,  1,    1};

// A copy of b with one byte replaced.
Bytes Edited(Bytes b, size_t at, uint8_t value) {
  b[at] = value;
  return b;
}

// The line logged when the writing BuildHuffmanCodeLengths fails.
constexpr char kWriteCodeLengthsFailed[] =
    "huffman_table.cc: BuildHuffmanCodeLengths(buffer + index, &bytes_available, bw, "
    "num_lit_len + num_distance, &tmp_lens_) failed.";

TEST(HuffmanTableTest, RefusesBadCompactHeaders) {
  struct Case {
    const char* name;
    Bytes compact;
    Lines lines;
  };
  // One byte more than the header reads.
  Bytes extra = kCompact;
  extra.push_back(0);
  Bytes run_past = kCompact;
  run_past[14] = 155;  // 138 + 138 zeros
  // 138 + 116 zeros, then 1, 1 and 2 for symbols 254-256, which over-subscribes; the last 1 is the
  // distance length.
  Bytes over_subscribed = {0,    0,    15,   0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55,
                           0x55, 0x55, 0x50, 155,  133,  1,    1,    2,    1};
  // HCLEN 16 asks for 20 code-length lengths. A 12-byte cut leaves 9 of the 10 nibble bytes, and a
  // 16-byte cut lacks the last pcode. Byte 13 holds the first pcode. 0x85 puts 8 in the nibble of
  // symbol 16. 0x50 in byte 11 gives transmission slot 17, which is symbol 1, a length of 0.
  const Case kCases[] = {
      {"an extra byte", extra, {"huffman_table.cc: length == index failed."}},
      {"too short for the counts", {0, 0}, {"huffman_table.cc: length >= 3 failed."}},
      {"HLIT 30",
       Edited(kCompact, 0, 30),
       {"huffman_table.cc: CheckHuffmanArrayLengths(num_lit_len, num_distance, num_codes) "
        "failed."}},
      {"HCLEN 16",
       Edited(kCompact, 2, 16),
       {"huffman_table.cc: CheckHuffmanArrayLengths(num_lit_len, num_distance, num_codes) "
        "failed."}},
      {"code-length code lengths cut",
       Bytes(kCompact.begin(), kCompact.begin() + 12),
       {"huffman_table.cc: length - index >= (num_codes + 1) / 2 failed."}},
      {"code lengths cut",
       Bytes(kCompact.begin(), kCompact.begin() + 16),
       {"huffman_table.cc: index < *length failed.", kWriteCodeLengthsFailed}},
      {"pcode 156",
       Edited(kCompact, 13, 156),
       {"huffman_table.cc: pcode <= 155 failed.", kWriteCodeLengthsFailed}},
      {"repeat first",
       Edited(kCompact, 13, 16),
       {"huffman_table.cc: idx != 0 failed.", kWriteCodeLengthsFailed}},
      {"zero run past the last code",
       run_past,
       {"huffman_table.cc: lens->size() == num_codes failed.", kWriteCodeLengthsFailed}},
      // A code-length code length needs more than the 3 bits that carry it.
      {"code-length code length 8",
       Edited(kCompact, 3, 0x85),
       {"huffman_table.cc: len <= 7 failed."}},
      // Symbol 1 gets no code, so its pcode cannot be sent.
      {"pcode without code",
       Edited(kCompact, 11, 0x50),
       {"huffman_table.cc: nbits > 0 failed.", kWriteCodeLengthsFailed}},
      {"over-subscribed literal/length code",
       over_subscribed,
       {"huffman_table.cc: InitHuffmanCodes(lens, max_bits) failed.",
        "huffman_table.cc: BuildHuffmanReverseCodes( lit_len_lens_, &lit_len_rcodes_, "
        "&lit_len_max_bits_) failed."}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // 64 bytes holds more than the 105 bits kCompact writes.
    Bytes out(64);
    BufferBitWriter bw(out.data(), out.size());
    HuffmanTable table;
    base::test::ScopedLogCapture capture;
    EXPECT_FALSE(table.BuildDynamicHuffmanTable(c.compact.data(), c.compact.size(), &bw));
    EXPECT_EQ(c.lines, test::ErrorLines(capture));
  }
}

TEST(HuffmanTableTest, CountsAreWrittenBeforeTheyAreChecked) {
  Bytes out(8);
  BufferBitWriter bw(out.data(), out.size());
  HuffmanTable table;
  // HDIST 31 asks for 32 distance codes, which is refused only after the counts have been written.
  const Bytes compact = Edited(kCompact, 1, 31);
  base::test::ScopedLogCapture capture;
  EXPECT_FALSE(table.BuildDynamicHuffmanTable(compact.data(), compact.size(), &bw));
  // With the lowest bit first, 0 takes bits 0-4, 31 bits 5-9 and 15 bits 10-13. Byte 0 then has
  // bits 5-7 set (0xE0) and byte 1 its low six bits (0x3F).
  ASSERT_TRUE(bw.Flush());
  // 5 + 5 + 4 bits: 0, 31, 15.
  EXPECT_EQ(Bytes({0xE0, 0x3F}), Bytes(out.begin(), out.begin() + bw.Size()));
}

TEST(HuffmanTableTest, FixedCodesFollowDeflate) {
  HuffmanTable table;
  ASSERT_TRUE(table.PrepareFixedTables());
  // A second call returns at once and leaves the tables as they are.
  ASSERT_TRUE(table.PrepareFixedTables());
  // 9 and 5 bits are the longest fixed codes.
  EXPECT_EQ(9u, table.lit_len_max_bits());
  EXPECT_EQ(5u, table.distance_max_bits());

  // Codes as RFC 1951 lists them, written down in sending order.
  struct Case {
    bool distance;
    uint16_t symbol;
    const char* code;
  };
  // The first and last code of each group of fixed lengths, and both ends of the distance codes.
  const Case kCases[] = {
      {false, 0, "00110000"},    {false, 143, "10111111"}, {false, 144, "110010000"},
      {false, 255, "111111111"}, {false, 256, "0000000"},  {false, 279, "0010111"},
      {false, 280, "11000000"},  {false, 287, "11000111"}, {true, 0, "00000"},
      {true, 29, "11101"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << (c.distance ? "distance " : "literal/length ") << c.symbol);
    const std::string code = c.code;
    uint32_t reversed = 0;
    // The code's first bit sent goes to bit 0, which gives the bit-reversed form the tables store;
    // 0000000 for symbol 256 becomes 0.
    for (size_t i = 0; i < code.size(); ++i)
      reversed |= static_cast<uint32_t>(code[i] == '1') << i;
    uint16_t huffman = 0;
    size_t nbits = 0;
    ASSERT_TRUE(c.distance ? table.DistanceHuffman(c.symbol, &huffman, &nbits)
                           : table.LitLenHuffman(c.symbol, &huffman, &nbits));
    EXPECT_EQ(reversed, huffman);
    EXPECT_EQ(code.size(), nbits);
    // Every continuation of the code decodes to the symbol.
    const size_t max_bits = c.distance ? 5 : 9;
    // A code of k bits leaves max_bits - k free bits, so the 7-bit codes have 2^(9-7) = 4
    // continuations and the 5-bit distance codes have one.
    for (uint32_t rest = 0; rest < (1u << (max_bits - code.size())); ++rest) {
      uint16_t symbol = 0;
      const uint32_t bits = reversed | (rest << code.size());
      ASSERT_TRUE(c.distance ? table.DistanceAlphabet(bits, &symbol, &nbits)
                             : table.LitLenAlphabet(bits, &symbol, &nbits));
      EXPECT_EQ(c.symbol, symbol);
      EXPECT_EQ(code.size(), nbits);
    }
  }
  size_t eob = 0;
  ASSERT_TRUE(table.EndOfBlockBitLength(&eob));
  // Symbol 256 has a 7-bit fixed code.
  EXPECT_EQ(7u, eob);

  base::test::ScopedLogCapture capture;
  uint16_t symbol;
  size_t nbits;
  uint16_t huffman;
  // Distance codes 30 and 31 ("11110", "11111") exist in no block.
  EXPECT_FALSE(table.DistanceAlphabet(0x0F, &symbol, &nbits));
  EXPECT_FALSE(table.DistanceAlphabet(0x1F, &symbol, &nbits));
  // 288 and 30 are one past the end of each fixed alphabet.
  EXPECT_FALSE(table.LitLenHuffman(288, &huffman, &nbits));
  EXPECT_FALSE(table.DistanceHuffman(30, &huffman, &nbits));
  EXPECT_EQ(Lines({"huffman_table.cc: hc & 0x8000 failed.", "huffman_table.cc: hc & 0x8000 failed.",
                   "huffman_table.cc: alphabet < lit_len_lens_.size() failed.",
                   "huffman_table.cc: alphabet < distance_lens_.size() failed."}),
            test::ErrorLines(capture));
}

TEST(HuffmanTableTest, ArrayLengthLimits) {
  // 286, 30 and 19 are the largest counts accepted; one more in any of them fails.
  EXPECT_TRUE(HuffmanTable::CheckHuffmanArrayLengths(286, 30, 19));
  EXPECT_FALSE(HuffmanTable::CheckHuffmanArrayLengths(287, 30, 19));
  EXPECT_FALSE(HuffmanTable::CheckHuffmanArrayLengths(286, 31, 19));
  EXPECT_FALSE(HuffmanTable::CheckHuffmanArrayLengths(286, 30, 20));
}

TEST(HuffmanTableTest, EndOfBlockLengthNeedsSymbol256) {
  HuffmanTable table;
  size_t nbits = 0;
  base::test::ScopedLogCapture capture;
  // A fresh table has an empty literal/length list, so there is no symbol 256 to look up.
  EXPECT_FALSE(table.EndOfBlockBitLength(&nbits));
  EXPECT_EQ(Lines({"huffman_table.cc: 256 < lit_len_lens_.size() failed."}),
            test::ErrorLines(capture));
}

}  // namespace
}  // namespace skelmo
