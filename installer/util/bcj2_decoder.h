// Bcj2Decoder: undoes the BCJ2 filter of x86 code. The filter moved the
// 32-bit targets of CALL (E8), JMP (E9) and Jcc (0F 8x) instructions out of
// the code: the code is the main stream, converted CALL targets are in the
// call stream and the others in the jump stream (absolute, big-endian), and
// a range-coded stream says, per opcode, whether its target was moved. The
// decoder merges the four back into the x86 code, turning absolute targets
// into relative ones again.
//
// Internal to installer/util.

#ifndef INSTALLER_UTIL_BCJ2_DECODER_H_
#define INSTALLER_UTIL_BCJ2_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "installer/util/seven_zip_byte_source.h"
#include "installer/util/seven_zip_reader.h"

namespace installer::seven_zip {

class Bcj2Decoder : public ByteSource {
 public:
  // Decodes `size` bytes from the four streams.
  Bcj2Decoder(std::unique_ptr<ByteSource> main,
              std::unique_ptr<ByteSource> call,
              std::unique_ptr<ByteSource> jump,
              std::unique_ptr<ByteSource> range_coder,
              uint64_t size);
  Bcj2Decoder(const Bcj2Decoder&) = delete;
  Bcj2Decoder& operator=(const Bcj2Decoder&) = delete;
  ~Bcj2Decoder() override;

  // kOtherError when a stream ends before the output is whole.
  ReaderResult Next(size_t max, std::span<const uint8_t>* chunk) override;

 private:
  // One input, read a chunk at a time.
  class Input {
   public:
    explicit Input(std::unique_ptr<ByteSource> source) : source_(std::move(source)) {}
    // Makes bytes available; `*at_end` when the stream has none left.
    ReaderResult Fill(bool* at_end);
    std::span<const uint8_t> available() const { return chunk_.subspan(position_); }
    void Consume(size_t count) { position_ += count; }
    // The next byte; kOtherError at the end of the stream.
    ReaderResult Byte(uint8_t* value);

   private:
    std::unique_ptr<ByteSource> source_;
    std::span<const uint8_t> chunk_;
    size_t position_ = 0;
  };

  // Decodes whether the opcode just copied had its target moved.
  ReaderResult DecodeBit(size_t probability, bool* bit);
  // The target that follows the opcode just copied, relative again.
  ReaderResult ReadTarget(uint32_t position_after_opcode);

  Input main_, call_, jump_, range_coder_;
  const uint64_t size_;
  uint64_t written_ = 0;
  std::vector<uint8_t> buffer_;

  // The range decoder; it starts with the first bit it decodes.
  bool range_started_ = false;
  uint32_t range_ = 0xFFFFFFFF;
  uint32_t code_ = 0;
  // One per byte before an E8, then E9, then Jcc.
  uint16_t probabilities_[258];

  uint8_t previous_ = 0;
  // An opcode was copied and its bit is not decoded yet.
  bool opcode_pending_ = false;
  uint8_t opcode_ = 0;
  size_t opcode_probability_ = 0;
  // Target bytes not handed out yet.
  uint8_t target_[4] = {};
  int target_length_ = 0;
  int target_position_ = 0;
  ReaderResult failure_ = ReaderResult::kSuccess;
};

}  // namespace installer::seven_zip

#endif  // INSTALLER_UTIL_BCJ2_DECODER_H_
