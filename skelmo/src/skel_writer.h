// Writing the skel byte form: SkelWriterBase and BufferSkelWriter.
//
// Items are stored as they come, except that consecutive literal bytes of a
// block share one literal run whose header is written when the run closes
// (at the next non-literal item, at Flush, or when it reaches the largest
// run). With a null buffer the writer only counts, so that the size of a
// skel form can be measured without producing it; literal sources are still
// consumed. The writer neither owns its buffer nor allocates.
//
// Byte layout (numbers big-endian):
//   block header      2 bytes length - 1, then `length` bytes (1 to 339)
//   short literal run 1 byte L (0x00-0x7E), then L + 1 bytes
//   long literal run  0x7F, 2 bytes V, then V + 128 bytes (128 to 65,663)
//   short match       0x80 + length - 3, 2 bytes distance - 1 (length 3-129)
//   long match        0xFF, length - 130, 2 bytes distance - 1 (130-258)
//   end of block      0xFF 0x81

#ifndef SKELMO_SRC_SKEL_WRITER_H_
#define SKELMO_SRC_SKEL_WRITER_H_

#include <stddef.h>
#include <stdint.h>

#include "skelmo/src/skel_data.h"

namespace skelmo {

class SkelWriterBase {
 public:
  virtual ~SkelWriterBase() = default;

  // Appends one item; false when it is malformed or does not fit.
  virtual bool Insert(const SkelData& pd) = 0;
  // Closes an open literal run.
  virtual bool Flush() = 0;
  // Bytes produced so far (including the reserved header of an open run).
  virtual uint64_t Size() const = 0;
};

class BufferSkelWriter final : public SkelWriterBase {
 public:
  // The longest literal run one item can describe.
  static constexpr uint64_t kMaxLiteralRun = 65663;

  // A null `skel_buf_out` selects size-only mode.
  BufferSkelWriter(uint8_t* skel_buf_out, uint64_t skel_size)
      : skel_buf_out_(skel_buf_out), skel_size_(skel_size) {}
  BufferSkelWriter(const BufferSkelWriter&) = delete;
  BufferSkelWriter& operator=(const BufferSkelWriter&) = delete;
  ~BufferSkelWriter() override = default;

  bool Insert(const SkelData& pd) override;
  bool Flush() override;
  uint64_t Size() const override { return index_; }

 private:
  enum class RunState : int32_t { kNoRun = 0, kShortRun = 1, kLongRun = 2 };

  // Appends `n` literal bytes (the byte of `pd`, or from its read_fn) to the
  // open run, opening or widening it; n keeps the run within kMaxLiteralRun.
  bool InsertLiterals(const SkelData& pd, uint64_t n);
  bool FlushLiterals();

  uint8_t* const skel_buf_out_;
  const uint64_t skel_size_;
  uint64_t index_ = 0;
  uint64_t len_index_ = 0;  // header slot of the open literal run
  uint64_t cur_literals_length_ = 0;
  RunState run_state_ = RunState::kNoRun;
};

}  // namespace skelmo

#endif  // SKELMO_SRC_SKEL_WRITER_H_
