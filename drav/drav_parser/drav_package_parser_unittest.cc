#include "drav/drav_parser/drav_package_parser.h"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "drav/drav_parser/cbor_reader.h"
#include "drav/drav_parser/payload_parser_for_testing.h"
#include "gtest/gtest.h"

namespace drav::parser {
namespace {

using test::EncodeUnsignedSequence;
using test::RecordingParser;
using test::UnsignedListParser;
using Bytes = std::vector<uint8_t>;

// Compresses with the brotli encoder library (the independent side of
// these tests); `lgwin` above 24 asks for a large-window stream.
Bytes Compress(const Bytes& input, int lgwin = 22, int quality = 9) {
  BrotliEncoderState* encoder = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  EXPECT_NE(nullptr, encoder);
  if (lgwin > 24)
    BrotliEncoderSetParameter(encoder, BROTLI_PARAM_LARGE_WINDOW, 1);
  BrotliEncoderSetParameter(encoder, BROTLI_PARAM_LGWIN, lgwin);
  BrotliEncoderSetParameter(encoder, BROTLI_PARAM_QUALITY, quality);
  Bytes out;
  size_t available_in = input.size();
  const uint8_t* next_in = input.data();
  uint8_t piece[4096];
  for (;;) {
    size_t available_out = sizeof(piece);
    uint8_t* next_out = piece;
    EXPECT_TRUE(BrotliEncoderCompressStream(encoder, BROTLI_OPERATION_FINISH, &available_in,
                                            &next_in, &available_out, &next_out, nullptr));
    out.insert(out.end(), piece, next_out);
    if (BrotliEncoderIsFinished(encoder))
      break;
  }
  BrotliEncoderDestroyInstance(encoder);
  return out;
}

// Text-like bytes that compress, but not to nothing.
Bytes SampleBytes(size_t size, uint32_t seed = 1) {
  std::mt19937 random(seed);
  static const char* const kWords[] = {"<div>", "cache", "bundle", " ", "\n", "resource",
                                       "</div>", "script", "0", "1", "{", "}"};
  Bytes out;
  while (out.size() < size) {
    const char* word = kWords[random() % 12];
    out.insert(out.end(), word, word + strlen(word));
    if (random() % 7 == 0)
      out.push_back(static_cast<uint8_t>(random()));
  }
  out.resize(size);
  return out;
}

// One chunk as the package parser keeps it: nine spare bytes, then the
// data, read through a window with the spare bytes as headroom.
struct Chunk {
  explicit Chunk(const Bytes& data) : bytes(kMaxCborHeaderLength + data.size()) {
    std::memcpy(bytes.data() + kMaxCborHeaderLength, data.data(), data.size());
    reader = std::make_unique<CborReader>(bytes.data() + kMaxCborHeaderLength, data.size(),
                                          bytes.data(), kMaxCborHeaderLength);
  }
  const uint8_t* data() const { return bytes.data() + kMaxCborHeaderLength; }

  Bytes bytes;
  std::unique_ptr<CborReader> reader;
};

// Splits `data` at the given lengths (the last piece takes the rest).
std::vector<Bytes> Split(const Bytes& data, const std::vector<size_t>& lengths) {
  std::vector<Bytes> pieces;
  size_t at = 0;
  for (size_t length : lengths) {
    if (at >= data.size())
      break;
    const size_t take = std::min(length, data.size() - at);
    pieces.emplace_back(data.begin() + at, data.begin() + at + take);
    at += take;
  }
  if (at < data.size())
    pieces.emplace_back(data.begin() + at, data.end());
  return pieces;
}

// Feeds the item's pieces to `writer` as the package parser does: Write
// while the window holds bytes of the item or the writer has work left.
// Returns the last result; `writes` gets the number of Write calls.
ParseState Feed(PayloadItemWriter* writer, const std::vector<Bytes>& pieces, int* writes = nullptr) {
  ParseState result = kStateNeedMoreData;
  int count = 0;
  for (const Bytes& piece : pieces) {
    Chunk chunk(piece);
    do {
      result = writer->Write(chunk.reader.get());
      ++count;
      if (writer->finished() || result >= kStateNeedMoreBuffer)
        break;
      // Without work left, a writer that wants more has taken the window.
      if (!writer->HasPendingWork()) {
        EXPECT_EQ(0u, chunk.reader->remaining());
        break;
      }
    } while (true);
    if (writer->finished() || result >= kStateNeedMoreBuffer)
      break;
  }
  if (writes)
    *writes = count;
  return result;
}

TEST(ParseStatsTest, KeepsTheFirstErrorOnly) {
  struct Case {
    const char* file;
    int line;
    const char* module;
    const char* detail;
    bool with_location;
    const char* e;
  };
  const Case kCases[] = {
      {"/a/b/payload_parser.cc", 42, "back", "buf1", true, "back-buf1;payload_parser.cc-42"},
      {"c:\\src\\diffpkg_parser.cc", 239, "diff", "https://x/y", false, "diff-https://x/y"},
      {"plain.cc", 7, "brotli", "errorError state", true, "brotli-errorError state;plain.cc-7"},
  };
  for (const Case& c : kCases) {
    ParseStats stats;
    EXPECT_EQ(-1, stats.t);
    stats.SetError(c.file, c.line, c.module, c.detail, c.with_location);
    stats.SetError("other.cc", 1, "drav", "later", true);
    EXPECT_EQ(c.e, stats.e) << c.detail;
    EXPECT_EQ(c.module, stats.error_module);
    EXPECT_TRUE(stats.error_recorded);
  }
}

TEST(PayloadItemWriterTest, PlainItemIsHandedOverStraightFromTheWindow) {
  const Bytes item = SampleBytes(15);
  // Three bytes of something else in front, two after.
  Bytes framed = {0xF0, 0xF1, 0xF2};
  framed.insert(framed.end(), item.begin(), item.end());
  framed.push_back(0xF3);
  framed.push_back(0xF4);
  Chunk first(Bytes(framed.begin(), framed.begin() + 8));
  Chunk second(Bytes(framed.begin() + 8, framed.begin() + 13));
  Chunk third(Bytes(framed.begin() + 13, framed.end()));

  ParseStats stats;
  RecordingParser parser(&stats);
  PayloadItemWriter writer(item.size(), false, kDecompressOutputSize, &parser, &stats);
  ASSERT_TRUE(first.reader->Advance(3));
  EXPECT_EQ(kStateNeedMoreData, writer.Write(first.reader.get()));
  EXPECT_EQ(kStateNeedMoreData, writer.Write(second.reader.get()));
  EXPECT_FALSE(writer.finished());
  EXPECT_EQ(0, parser.finished_items);
  EXPECT_EQ(kStateNeedMoreData, writer.Write(third.reader.get()));
  EXPECT_TRUE(writer.finished());
  EXPECT_EQ(1, parser.finished_items);
  EXPECT_EQ(2u, third.reader->remaining());  // the bytes after the item stay

  ASSERT_EQ(3u, parser.calls.size());
  EXPECT_EQ(first.data() + 3, parser.calls[0].data);
  EXPECT_EQ(second.data(), parser.calls[1].data);
  EXPECT_EQ(third.data(), parser.calls[2].data);
  EXPECT_EQ(item, parser.Received());
  EXPECT_EQ(0u, stats.s1);  // plain items add nothing
}

TEST(PayloadItemWriterTest, CompressedItemComesInPiecesOfTheOutputSize) {
  const Bytes original = SampleBytes(100000);
  const Bytes compressed = Compress(original);
  ASSERT_LT(compressed.size(), original.size());

  ParseStats stats;
  RecordingParser parser(&stats);
  PayloadItemWriter writer(compressed.size(), true, kDecompressOutputSize, &parser, &stats);
  EXPECT_EQ(kStateNeedMoreData, Feed(&writer, {compressed}));
  EXPECT_TRUE(writer.finished());
  EXPECT_EQ(1, parser.finished_items);
  EXPECT_GE(parser.calls.size(), 5u);
  for (const auto& call : parser.calls)
    EXPECT_LE(call.bytes.size(), kDecompressOutputSize);
  EXPECT_EQ(original, parser.Received());
  EXPECT_EQ(static_cast<uint32_t>(original.size() - compressed.size()), stats.s1);
  EXPECT_FALSE(stats.error_recorded) << stats.e;
}

TEST(PayloadItemWriterTest, CompressedItemSplitAnywhereDecodesTheSame) {
  const Bytes original = SampleBytes(30000, 7);
  const Bytes compressed = Compress(original);
  std::vector<std::vector<size_t>> splits;
  for (size_t cut = 1; cut < compressed.size(); ++cut)
    splits.push_back({cut});
  splits.push_back(std::vector<size_t>(compressed.size(), 1));  // byte by byte
  std::mt19937 random(3);
  for (int i = 0; i < 20; ++i) {
    std::vector<size_t> lengths;
    for (size_t sum = 0; sum < compressed.size();) {
      lengths.push_back(1 + random() % 200);
      sum += lengths.back();
    }
    splits.push_back(lengths);
  }
  for (const auto& lengths : splits) {
    ParseStats stats;
    RecordingParser parser(&stats);
    PayloadItemWriter writer(compressed.size(), true, kDecompressOutputSize, &parser, &stats);
    Feed(&writer, Split(compressed, lengths));
    ASSERT_TRUE(writer.finished()) << "first piece " << lengths[0] << " of " << lengths.size();
    ASSERT_EQ(original, parser.Received()) << "first piece " << lengths[0];
    ASSERT_EQ(1, parser.finished_items);
    ASSERT_EQ(static_cast<uint32_t>(original.size() - compressed.size()), stats.s1);
  }
}

TEST(PayloadItemWriterTest, LargeWindowStreamDecodes) {
  const Bytes original = SampleBytes(50000, 11);
  const Bytes compressed = Compress(original, 26);
  ParseStats stats;
  RecordingParser parser(&stats);
  PayloadItemWriter writer(compressed.size(), true, kDecompressOutputSize, &parser, &stats);
  Feed(&writer, {compressed});
  EXPECT_TRUE(writer.finished());
  EXPECT_EQ(original, parser.Received());
}

TEST(PayloadItemWriterTest, PassLimitResumesWithoutDroppingData) {
  // A tiny output piece makes one window need far more than the pass limit.
  const Bytes original(400000, 'a');
  const Bytes compressed = Compress(original);
  ASSERT_LT(compressed.size(), 100u);
  ParseStats stats;
  RecordingParser parser(&stats);
  parser.count_only = true;
  PayloadItemWriter writer(compressed.size(), true, 16, &parser, &stats);
  int writes = 0;
  Feed(&writer, {compressed}, &writes);
  EXPECT_TRUE(writer.finished());
  EXPECT_EQ(original.size(), parser.received_bytes);
  EXPECT_GE(writes, static_cast<int>(original.size() / (16 * kMaxDecoderPasses)));
}

// A stream, written bit by bit (window 2^16), of one stored (uncompressed)
// block of `stored` bytes that is not the last one, followed by a block
// header with its reserved bit set, which no decoder accepts.
Bytes StoredBlockThenReservedBit(const Bytes& stored) {
  const uint32_t length = static_cast<uint32_t>(stored.size()) - 1;  // 20 bits
  // Bit 0: window 16; bit 1: not last; bits 2-3: five nibbles of length;
  // bits 4-23: the length; bit 24: stored; bits 25-31: padding.
  Bytes out = {static_cast<uint8_t>(0x04 | ((length & 0xF) << 4)),
               static_cast<uint8_t>(length >> 4), static_cast<uint8_t>(length >> 12), 0x01};
  out.insert(out.end(), stored.begin(), stored.end());
  // Not last, no nibbles (metadata), reserved bit 1.
  out.push_back(0x0E);
  return out;
}

Bytes DecodeWholeOrEmpty(const Bytes& stream) {
  Bytes out(1 << 20);
  size_t size = out.size();
  if (BrotliDecoderDecompress(stream.size(), stream.data(), &size, out.data()) !=
      BROTLI_DECODER_RESULT_SUCCESS)
    return {};
  out.resize(size);
  return out;
}

TEST(PayloadItemWriterTest, DecoderFailuresFailTheItem) {
  const Bytes good = Compress(SampleBytes(60000, 5));
  // More than the window: the decoder hands part of it out before it
  // reaches the bad header.
  const Bytes bad_after_output = StoredBlockThenReservedBit(SampleBytes(70000, 6));
  const Bytes bad_at_once = StoredBlockThenReservedBit(SampleBytes(100, 6));
  // The library's own one-shot decoder refuses both.
  ASSERT_TRUE(DecodeWholeOrEmpty(bad_after_output).empty());
  ASSERT_TRUE(DecodeWholeOrEmpty(bad_at_once).empty());
  ASSERT_FALSE(DecodeWholeOrEmpty(good).empty());
  struct Case {
    const char* name;
    Bytes item;
    uint64_t max_output;
    ParseState result;
    const char* e;  // before the location
    bool output;    // the parser got bytes before the failure
  } kCases[] = {
      {"junk from the start", Bytes(40, 0xFF), 0, kStateErrorData, "brotli-errorError state",
       false},
      {"bad header before any output", bad_at_once, 0, kStateErrorData,
       "brotli-errorError state", false},
      // The parser's last answer in the call was "more": nothing is recorded.
      {"bad header after output", bad_after_output, 0, kStateErrorData, "", true},
      {"more output than allowed", good, 50000, kStateErrorData, "brotli-size", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ParseStats stats;
    RecordingParser parser(&stats);
    PayloadItemWriter writer(c.item.size(), true, kDecompressOutputSize, &parser, &stats,
                             c.max_output);
    Chunk chunk(c.item);
    EXPECT_EQ(c.result, writer.Write(chunk.reader.get()));
    EXPECT_EQ(c.e, stats.e.substr(0, stats.e.find(';')));
    EXPECT_EQ(c.output, parser.received_bytes > 0);
    if (c.max_output) {
      EXPECT_LE(parser.received_bytes, c.max_output);
    }
  }
}

TEST(PayloadItemWriterTest, ParserAnswersPassThrough) {
  struct Case {
    const char* name;
    bool compressed;
    ParseState answer;
    uint64_t stop_after;
    ParseState result;
    bool finished;
  };
  const Case kCases[] = {
      {"plain, data complete early", false, kStateNeedMoreData, 35, kStateOk, true},
      {"compressed, data complete early", true, kStateNeedMoreData, 35, kStateOk, true},
      {"plain, failure", false, kStateErrorData, 0, kStateErrorData, false},
      {"compressed, failure", true, kStateErrorData, 0, kStateErrorData, false},
      {"plain, unnamed failure", false, static_cast<ParseState>(9), 0,
       static_cast<ParseState>(9), false},
  };
  const Bytes original = SampleBytes(100, 9);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes item = c.compressed ? Compress(original) : original;
    ParseStats stats;
    RecordingParser parser(&stats);
    parser.result = c.answer;
    parser.stop_after_bytes = c.stop_after;
    // A small output size so that a compressed item also comes in pieces.
    PayloadItemWriter writer(item.size(), c.compressed, 10, &parser, &stats);
    EXPECT_EQ(c.result, Feed(&writer, Split(item, std::vector<size_t>(item.size(), 10))));
    EXPECT_EQ(c.finished, writer.finished());
    EXPECT_EQ(c.finished ? 1 : 0, parser.finished_items);
    if (c.stop_after) {
      // The window's share of the item is passed over whole.
      EXPECT_TRUE(writer.written() % 10 == 0 || writer.written() == item.size())
          << writer.written();
      EXPECT_GE(parser.received_bytes, c.stop_after);
      EXPECT_LT(parser.received_bytes, c.stop_after + 10);
    } else {
      EXPECT_EQ(1u, parser.calls.size());
    }
  }
}

TEST(PayloadItemWriterTest, LeftoverOfOneItemComesInFrontOfTheNext) {
  // The first item ends three bytes into a five-byte header.
  const std::vector<uint64_t> values = {1, 300, 70000, 0x12345678, 5, 1ull << 40};
  const Bytes encoded = EncodeUnsignedSequence(values);
  const size_t cut = 1 + 3 + 5 + 3;  // 1, 300 (3 bytes), 70000 (5), 3 of the next
  ASSERT_EQ(0x1A, encoded[9]);
  const Bytes head(encoded.begin(), encoded.begin() + cut);
  const Bytes tail(encoded.begin() + cut, encoded.end());
  struct Case {
    bool first_compressed;
    bool second_compressed;
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(testing::Message() << c.first_compressed << c.second_compressed);
    ParseStats stats;
    UnsignedListParser parser(&stats, values.size());
    const Bytes first_item = c.first_compressed ? Compress(head) : head;
    const Bytes second_item = c.second_compressed ? Compress(tail) : tail;
    {
      auto writer = std::make_unique<PayloadItemWriter>(first_item.size(), c.first_compressed,
                                                        kDecompressOutputSize, &parser, &stats);
      Chunk chunk(first_item);
      EXPECT_EQ(kStateNeedMoreData, writer->Write(chunk.reader.get()));
      EXPECT_TRUE(writer->finished());
      EXPECT_EQ(3u, parser.leftover());
      // Something that is not the item comes between, and the first
      // writer and its buffer are gone before the second is made.
      std::memset(chunk.bytes.data(), 0xCC, chunk.bytes.size());
    }
    Bytes framed = {0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA};
    framed.insert(framed.end(), second_item.begin(), second_item.end());
    Chunk chunk(framed);
    ASSERT_TRUE(chunk.reader->Advance(11));
    PayloadItemWriter writer(second_item.size(), c.second_compressed, kDecompressOutputSize,
                             &parser, &stats);
    EXPECT_EQ(kStateOk, writer.Write(chunk.reader.get()));
    EXPECT_EQ(values, parser.values());
    EXPECT_EQ(2, parser.finished_items());
    EXPECT_FALSE(stats.error_recorded) << stats.e;
  }
}

TEST(PayloadItemWriterTest, UnfinishedCompressedItemStillCountsWhatItDecoded) {
  const Bytes original = SampleBytes(50000, 13);
  const Bytes compressed = Compress(original);
  ParseStats stats;
  stats.s1 = 1000;
  RecordingParser parser(&stats);
  {
    PayloadItemWriter writer(compressed.size(), true, kDecompressOutputSize, &parser, &stats);
    Chunk half(Bytes(compressed.begin(), compressed.begin() + compressed.size() / 2));
    EXPECT_EQ(kStateNeedMoreData, writer.Write(half.reader.get()));
    EXPECT_FALSE(writer.finished());
    EXPECT_EQ(1000u, stats.s1);
  }
  EXPECT_EQ(static_cast<uint32_t>(1000 + parser.received_bytes - compressed.size() / 2),
            stats.s1);
  EXPECT_EQ(0, parser.finished_items);
}

}  // namespace
}  // namespace drav::parser
