// SkelData, the item that travels between deflate bits and the skel form,
// and ReadFn, the byte source that a literal run carries.
//
// The skel form is a byte-aligned picture of one deflate stream that keeps
// every encoder decision (block boundaries and types, the skipped bits of
// stored blocks, the coding of each dynamic header, every literal, match and
// end of block), so the identical bits can be rebuilt from it. The byte
// layout is written and read by BufferSkelWriter and BufferSkelReader.

#ifndef SKELMO_SRC_SKEL_DATA_H_
#define SKELMO_SRC_SKEL_DATA_H_

#include <stddef.h>
#include <stdint.h>

namespace skelmo {

// Hands out the next bytes of a run that lives in some reader's input.
// fn(destination, count) copies the next `count` bytes to `destination`, or
// skips them when `destination` is null, and fails when fewer than `count`
// remain. It does not own its source and is valid while the source lives.
// Copies share the source's position but each keeps its own remaining count.
class ReadFn {
 public:
  // `source` is the object `thunk` works on; `remaining` the run's length.
  using Thunk = bool (*)(void* source, uint64_t* remaining, uint8_t* destination, size_t count);

  ReadFn() = default;
  ReadFn(Thunk thunk, void* source, uint64_t remaining)
      : thunk_(thunk), source_(source), remaining_(remaining) {}

  // An empty ReadFn fails every call.
  bool operator()(uint8_t* destination, size_t count) const {
    return thunk_ != nullptr && thunk_(source_, &remaining_, destination, count);
  }

  explicit operator bool() const { return thunk_ != nullptr; }
  uint64_t remaining() const { return remaining_; }

 private:
  Thunk thunk_ = nullptr;
  void* source_ = nullptr;
  // Counted down by calls; a call is a read, not a change of what the
  // callable is, hence mutable.
  mutable uint64_t remaining_ = 0;
};

struct SkelData {
  enum class Type : int32_t {
    kLiteral = 0,         // one literal byte in `byte`
    kLiteralRun = 1,      // `length` literal bytes delivered by `read_fn`
    kLengthDistance = 2,  // a back-reference of `length` bytes at `distance`
    kBlockMetadata = 3,   // a block header, `length` bytes of `block_metadata`
    kEndOfBlock = 4,
  };

  // Largest block header: byte 0 and the biggest compact dynamic header.
  static constexpr size_t kMaxBlockMetadataSize = 339;

  Type type = Type::kLiteral;
  ReadFn read_fn;
  uint64_t length = 0;
  uint64_t distance = 0;
  uint8_t byte = 0;
  // Byte 0: bit 7 BFINAL, bits 6-5 BTYPE, bits 4-0 the skipped bits of a
  // stored block (0 otherwise). A dynamic block continues with HLIT, HDIST,
  // HCLEN, the code-length code lengths two per byte (high nibble first) and
  // one pcode per code-length symbol (see HuffmanTable).
  uint8_t block_metadata[kMaxBlockMetadataSize] = {};
};

}  // namespace skelmo

#endif  // SKELMO_SRC_SKEL_DATA_H_
