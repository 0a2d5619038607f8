// Reading the skel byte form (layout in skel_writer.h): SkelReaderBase and
// BufferSkelReader.
//
// The reader knows from the position alone that a block header comes next:
// the first item, and the item after every end of block. Literal runs are
// always delivered as kLiteralRun items whose read_fn hands out the run's
// bytes straight from the input; they must be consumed before the next
// GetNext. The reader neither owns nor copies its input and never allocates.

#ifndef SKELMO_SRC_SKEL_READER_H_
#define SKELMO_SRC_SKEL_READER_H_

#include <stddef.h>
#include <stdint.h>

#include "skelmo/src/skel_data.h"

namespace skelmo {

class SkelReaderBase {
 public:
  virtual ~SkelReaderBase() = default;

  // Decodes the next item into `pd`; false on malformed or cut input.
  virtual bool GetNext(SkelData* pd) = 0;
  // Bytes not yet consumed; a literal run's bytes count until its read_fn
  // took them.
  virtual uint64_t BytesLeft() const = 0;
};

class BufferSkelReader final : public SkelReaderBase {
 public:
  BufferSkelReader(const uint8_t* skel_data, uint64_t skel_size)
      : skel_data_(skel_data), skel_size_(skel_size) {}
  BufferSkelReader(const BufferSkelReader&) = delete;
  BufferSkelReader& operator=(const BufferSkelReader&) = delete;
  ~BufferSkelReader() override = default;

  bool GetNext(SkelData* pd) override;
  uint64_t BytesLeft() const override { return skel_size_ - index_; }

 private:
  static bool ReadBytes(void* source, uint64_t* remaining, uint8_t* destination, size_t count);

  const uint8_t* const skel_data_;
  const uint64_t skel_size_;
  uint64_t index_ = 0;
  bool expect_block_metadata_ = true;
};

}  // namespace skelmo

#endif  // SKELMO_SRC_SKEL_READER_H_
