/*
 * Merges the four streams back into x86 code a chunk at a time. Next copies main-stream bytes up
 * to and including a CALL, JMP or Jcc opcode. On its next pass DecodeBit asks the range coder
 * whether that opcode's target was moved; if it was, ReadTarget pulls four bytes from the call or
 * jump stream and queues them as a relative target, which is handed out before any more code.
 * Pending opcode, queued bytes, previous byte and coder state persist between calls, so the output
 * can be cut anywhere, and the first failure is returned again by every later call.
 */
#include "installer/util/bcj2_decoder.h"

#include <algorithm>
#include <utility>

namespace installer::seven_zip {

namespace {

constexpr size_t kBufferSize = size_t{1} << 18;
constexpr int kProbabilityBits = 11;
constexpr uint16_t kProbabilityOne = 1 << kProbabilityBits;
constexpr int kMoveBits = 5;
// Once range_ falls below 2^24, DecodeBit shifts in one more coder byte before decoding.
constexpr uint32_t kRangeTop = uint32_t{1} << 24;
constexpr size_t kJumpProbability = 256;
constexpr size_t kJccProbability = 257;

// Whether `byte` after `previous` is an opcode whose target may be moved.
inline bool IsJump(uint8_t previous, uint8_t byte) {
  return (byte & 0xFE) == 0xE8 || (previous == 0x0F && (byte & 0xF0) == 0x80);
}

}  // namespace

ReaderResult Bcj2Decoder::Input::Fill(bool* at_end) {
  *at_end = false;
  // Bytes left in the current chunk are used first; a new chunk is asked for only once they are
  // consumed, since the source's chunk stays valid only until its next call.
  if (position_ < chunk_.size())
    return ReaderResult::kSuccess;
  position_ = 0;
  const ReaderResult result = source_->Next(kBufferSize, &chunk_);
  if (result != ReaderResult::kSuccess)
    return result;
  *at_end = chunk_.empty();
  return ReaderResult::kSuccess;
}

ReaderResult Bcj2Decoder::Input::Byte(uint8_t* value) {
  bool at_end;
  const ReaderResult result = Fill(&at_end);
  if (result != ReaderResult::kSuccess)
    return result;
  if (at_end)
    return ReaderResult::kOtherError;
  *value = chunk_[position_++];
  return ReaderResult::kSuccess;
}

Bcj2Decoder::Bcj2Decoder(std::unique_ptr<ByteSource> main,
                         std::unique_ptr<ByteSource> call,
                         std::unique_ptr<ByteSource> jump,
                         std::unique_ptr<ByteSource> range_coder,
                         uint64_t size)
    : main_(std::move(main)),
      call_(std::move(call)),
      jump_(std::move(jump)),
      range_coder_(std::move(range_coder)),
      size_(size) {
  std::fill(std::begin(probabilities_), std::end(probabilities_), kProbabilityOne / 2);
}

Bcj2Decoder::~Bcj2Decoder() = default;

ReaderResult Bcj2Decoder::DecodeBit(size_t probability, bool* bit) {
  if (!range_started_) {
    range_started_ = true;
    // Priming waits for the first bit, so code with no opcodes needs no range coder bytes; of the
    // five bytes, the first shifts out of the 32-bit code.
    for (int i = 0; i < 5; ++i) {
      uint8_t byte;
      if (ReaderResult result = range_coder_.Byte(&byte); result != ReaderResult::kSuccess)
        return result;
      code_ = (code_ << 8) | byte;
    }
  }
  if (range_ < kRangeTop) {
    uint8_t byte;
    if (ReaderResult result = range_coder_.Byte(&byte); result != ReaderResult::kSuccess)
      return result;
    range_ <<= 8;
    code_ = (code_ << 8) | byte;
  }
  uint16_t& p = probabilities_[probability];
  // With p at 1024 and the full range, bound is 0x1FFFFF * 1024 = 0x7FFFFC00: a code of 0 gives
  // bit 0 and p rises by 32 to 1056, a code of 0xFFFFFFFF gives 1 and p falls to 992.
  const uint32_t bound = (range_ >> kProbabilityBits) * p;
  if (code_ < bound) {
    range_ = bound;
    p = static_cast<uint16_t>(p + ((kProbabilityOne - p) >> kMoveBits));
    *bit = false;
  } else {
    range_ -= bound;
    code_ -= bound;
    p = static_cast<uint16_t>(p - (p >> kMoveBits));
    *bit = true;
  }
  return ReaderResult::kSuccess;
}

ReaderResult Bcj2Decoder::ReadTarget(uint32_t position_after_opcode) {
  Input& input = opcode_ == 0xE8 ? call_ : jump_;
  uint32_t absolute = 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t byte;
    if (ReaderResult result = input.Byte(&byte); result != ReaderResult::kSuccess)
      return result;
    absolute = (absolute << 8) | byte;
  }
  // Relative to the end of the four target bytes, wrapping modulo 2^32: absolute 0x1000 after an
  // opcode at 0 gives 0x1000 - 5 = 0xFFB, stored little-endian as FB 0F 00 00.
  const uint32_t relative = absolute - (position_after_opcode + 4);
  for (int i = 0; i < 4; ++i)
    target_[i] = static_cast<uint8_t>(relative >> (8 * i));
  target_length_ = 4;
  target_position_ = 0;
  // The last target byte becomes the previous byte, so IsJump checks the next code byte against
  // it.
  previous_ = target_[3];
  return ReaderResult::kSuccess;
}

ReaderResult Bcj2Decoder::Next(size_t max, std::span<const uint8_t>* chunk) {
  *chunk = {};
  if (failure_ != ReaderResult::kSuccess)
    return failure_;
  if (buffer_.empty())
    buffer_.resize(kBufferSize);
  // Once size_ bytes are written the limit is 0 and an empty chunk with kSuccess marks the end, so
  // an opcode that is the last output byte never decodes its bit.
  const size_t limit =
      static_cast<size_t>(std::min<uint64_t>({max, buffer_.size(), size_ - written_}));
  uint8_t* const out = buffer_.data();
  size_t n = 0;
  while (n < limit) {
    if (target_position_ < target_length_) {
      out[n++] = target_[target_position_++];
      continue;
    }
    if (opcode_pending_) {
      opcode_pending_ = false;
      bool moved;
      ReaderResult result = DecodeBit(opcode_probability_, &moved);
      if (result == ReaderResult::kSuccess && moved)
        result = ReadTarget(static_cast<uint32_t>(written_ + n));
      if (result != ReaderResult::kSuccess)
        return failure_ = result;
      continue;
    }
    bool at_end;
    if (ReaderResult result = main_.Fill(&at_end); result != ReaderResult::kSuccess)
      return failure_ = result;
    // n is below limit here, so the main stream ending means the output is short.
    if (at_end)
      return failure_ = ReaderResult::kOtherError;
    // Copies code up to and including the next opcode.
    const std::span<const uint8_t> code = main_.available();
    const size_t room = std::min(code.size(), limit - n);
    uint8_t previous = previous_;
    size_t i = 0;
    for (; i < room; ++i) {
      const uint8_t byte = code[i];
      out[n + i] = byte;
      if (IsJump(previous, byte)) {
        opcode_pending_ = true;
        opcode_ = byte;
        opcode_probability_ =
            byte == 0xE8 ? previous : (byte == 0xE9 ? kJumpProbability : kJccProbability);
        previous = byte;
        ++i;
        // Stopping right after the opcode lets its bit be decoded before any later byte is copied.
        break;
      }
      previous = byte;
    }
    // Kept across chunks and calls, so a 0F that ends one chunk still makes an 8x at the start of
    // the next an opcode.
    previous_ = previous;
    main_.Consume(i);
    n += i;
  }
  written_ += n;
  *chunk = std::span<const uint8_t>(out, n);
  return ReaderResult::kSuccess;
}

}  // namespace installer::seven_zip
