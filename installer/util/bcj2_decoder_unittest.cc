#include "installer/util/bcj2_decoder.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace installer::seven_zip {
namespace {

using Bytes = std::vector<uint8_t>;

// Hands out `bytes` at most `piece` at a time.
class BytesSource : public ByteSource {
 public:
  BytesSource(Bytes bytes, size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
  ReaderResult Next(size_t max, std::span<const uint8_t>* chunk) override {
    const size_t size = std::min({max, piece_, bytes_.size() - position_});
    *chunk = std::span<const uint8_t>(bytes_.data() + position_, size);
    position_ += size;
    return ReaderResult::kSuccess;
  }

 private:
  const Bytes bytes_;
  const size_t piece_;
  size_t position_ = 0;
};

// Decodes all of it, `max` bytes per call at most.
ReaderResult DecodeAll(Bcj2Decoder& decoder, size_t max, Bytes* out) {
  for (;;) {
    std::span<const uint8_t> chunk;
    const ReaderResult result = decoder.Next(max, &chunk);
    if (result != ReaderResult::kSuccess)
      return result;
    if (chunk.empty())
      return ReaderResult::kSuccess;
    out->insert(out->end(), chunk.begin(), chunk.end());
  }
}

TEST(Bcj2DecoderTest, MergesTheFourStreams) {
  // A range coder stream of zeros decodes every bit as 0 (target left in
  // the code); one of 0xFF decodes the first bit as 1 (target moved).
  const Bytes kZeros(5, 0x00);
  const Bytes kOnes(5, 0xFF);
  // 0x1000 absolute, big-endian as the call and jump streams keep it.
  const Bytes kTarget = {0x00, 0x00, 0x10, 0x00};
  struct Case {
    const char* name;
    Bytes main, call, jump, range_coder;
    uint64_t size;
    ReaderResult result;
    Bytes expected;
  };
  const Case kCases[] = {
      {"code without opcodes", {'a', 'b', 'c'}, {}, {}, {}, 3, ReaderResult::kSuccess, {'a', 'b', 'c'}},
      {"CALL left in place", {0x90, 0xE8, 1, 2, 3, 4}, {}, {}, kZeros, 6, ReaderResult::kSuccess,
       {0x90, 0xE8, 1, 2, 3, 4}},
      // Relative to the end of the 4 target bytes: 0x1000 - 5.
      {"CALL target from the call stream", {0xE8}, kTarget, {}, kOnes, 5, ReaderResult::kSuccess,
       {0xE8, 0xFB, 0x0F, 0x00, 0x00}},
      {"JMP target from the jump stream", {0x90, 0xE9}, {}, kTarget, kOnes, 6,
       ReaderResult::kSuccess, {0x90, 0xE9, 0xFA, 0x0F, 0x00, 0x00}},
      {"Jcc target from the jump stream", {0x0F, 0x85}, {}, kTarget, kOnes, 6,
       ReaderResult::kSuccess, {0x0F, 0x85, 0xFA, 0x0F, 0x00, 0x00}},
      {"8x without 0F is no opcode", {0x85, 0x41}, {}, {}, {}, 2, ReaderResult::kSuccess,
       {0x85, 0x41}},
      {"opcode as the last byte decodes no bit", {0x41, 0xE8}, {}, {}, {}, 2,
       ReaderResult::kSuccess, {0x41, 0xE8}},
      {"bytes beyond the size are left", {'a', 'b', 'c'}, {}, {}, {}, 2, ReaderResult::kSuccess,
       {'a', 'b'}},
      {"main stream short", {0x41}, {}, {}, {}, 2, ReaderResult::kOtherError, {}},
      {"call stream short", {0xE8}, {0x00, 0x00}, {}, kOnes, 5, ReaderResult::kOtherError, {}},
      {"jump stream empty", {0xE9}, kTarget, {}, kOnes, 5, ReaderResult::kOtherError, {}},
      {"range coder stream short", {0xE8, 0x41}, {}, {}, {0, 0}, 2, ReaderResult::kOtherError, {}},
  };
  for (const Case& c : kCases) {
    // Every split of the inputs and of the output must decode alike.
    for (const size_t piece : {size_t{1}, size_t{3}, size_t{1} << 20}) {
      for (const size_t max : {size_t{1}, size_t{2}, size_t{1} << 20}) {
        SCOPED_TRACE(testing::Message() << c.name << ", pieces of " << piece << ", max " << max);
        Bcj2Decoder decoder(std::make_unique<BytesSource>(c.main, piece),
                            std::make_unique<BytesSource>(c.call, piece),
                            std::make_unique<BytesSource>(c.jump, piece),
                            std::make_unique<BytesSource>(c.range_coder, piece), c.size);
        Bytes out;
        EXPECT_EQ(c.result, DecodeAll(decoder, max, &out));
        if (c.result == ReaderResult::kSuccess) {
          EXPECT_EQ(c.expected, out);
        }
      }
    }
  }
}

}  // namespace
}  // namespace installer::seven_zip
