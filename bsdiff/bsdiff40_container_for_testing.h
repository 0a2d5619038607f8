// The file container of the packaged bsdiff/bspatch tools, so that tests and
// benchmarks can check our bare patch streams against them. For tests and
// benchmarks only; never linked into the product.
//
// A container is the 8-byte magic "BSDIFF40", three 8-byte sign-magnitude
// words (the compressed lengths of the control and the diff block, and the
// new size), then three bzip2 streams: every step's control words (x, y, z),
// all diff bytes, all extra bytes (to the end of the file). A bare stream
// interleaves the same parts step by step, as bspatch() reads them.

#ifndef BSDIFF_BSDIFF40_CONTAINER_FOR_TESTING_H_
#define BSDIFF_BSDIFF40_CONTAINER_FOR_TESTING_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bsdiff/bsdiff.h"

namespace bsdiff_test {

// The three blocks of a container, decompressed, and its new size.
struct Bsdiff40Blocks {
  std::vector<uint8_t> control;
  std::vector<uint8_t> diff;
  std::vector<uint8_t> extra;
  int64_t new_size = 0;
};

// A bare patch stream and the size of the buffer it rebuilds.
struct BareStream {
  std::vector<uint8_t> steps;
  int64_t new_size = 0;
};

// Appends `value` as a control word: magnitude little-endian, sign in the
// top bit of the last byte.
void AppendControlWord(int64_t value, std::vector<uint8_t>* out);
// Reads the control word at `bytes` (8 bytes).
int64_t ReadControlWord(const uint8_t* bytes);

// Reads the header of `container` and decompresses its blocks. False, with
// the reason in `error`, for a bad magic or length, a broken bzip2 stream or
// a block far larger than the new size allows.
bool DecompressBlocks(std::span<const uint8_t> container,
                      Bsdiff40Blocks* blocks,
                      std::string* error);

// The bare stream of `container`: its steps interleaved, up to the step that
// fills the new size. False, with the reason in `error`, when the container
// cannot be read or its steps do not fit its blocks or its new size.
bool ToBareStream(std::span<const uint8_t> container, BareStream* stream, std::string* error);

// The container holding the steps of `steps` that rebuild `new_size` bytes
// (anything after them is left out). False, with the reason in `error`, when
// a step is cut short, has a negative length or runs past the new size.
bool FromBareStream(std::span<const uint8_t> steps,
                    int64_t new_size,
                    std::vector<uint8_t>* container,
                    std::string* error);

// A bspatch_input that decompresses the patch from a container as bspatch()
// reads it, each read straight into bspatch's buffer, as the packaged
// bspatch reads its blocks: bspatch() reads each step as three control
// words, then its diff bytes, then its extra bytes. A read the blocks cannot
// satisfy fails. `container` must outlive it.
class Bsdiff40StreamInput {
 public:
  explicit Bsdiff40StreamInput(std::span<const uint8_t> container);
  ~Bsdiff40StreamInput();
  Bsdiff40StreamInput(const Bsdiff40StreamInput&) = delete;
  Bsdiff40StreamInput& operator=(const Bsdiff40StreamInput&) = delete;

  // False, with the reason in error(), when the header cannot be read.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  int64_t new_size() const { return new_size_; }
  bspatch_input* input() { return &input_; }

 private:
  struct Block;

  static int32_t Read(const bspatch_input* input, void* buffer, int32_t length);

  std::string error_;
  int64_t new_size_ = 0;
  // The control, diff and extra blocks.
  std::unique_ptr<Block> blocks_[3];
  bspatch_input input_;
  // Which part of a step the next read is for: 0 to 2 the control words,
  // 3 the diff bytes, 4 the extra bytes.
  int part_ = 0;
};

}  // namespace bsdiff_test

#endif  // BSDIFF_BSDIFF40_CONTAINER_FOR_TESTING_H_
