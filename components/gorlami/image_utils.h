// The vocabulary shared by the executable-aware patch reader, the apply, the
// target pools and the disassemblers: 32-bit offsets with their reserved
// values, references with their readers and writers, reference type and pool
// tags, executable types, elements, element matches and equivalences.
//
// None of these types owns image bytes; readers and writers borrow the image
// and the disassembler they were made over and must not outlive them.

#ifndef COMPONENTS_GORLAMI_IMAGE_UTILS_H_
#define COMPONENTS_GORLAMI_IMAGE_UTILS_H_

#include <stddef.h>
#include <stdint.h>

#include <optional>

namespace gorlami {

// Offset into an image or an element.
using offset_t = uint32_t;

// Every offset in use stays below it. Offsets from an image's size up to
// kOffsetLimit - 1 stand for targets outside the image's bytes.
inline constexpr offset_t kOffsetLimit = 0x7FFFFFFF;
// An offset that could not be found (a failed translation, or an entry that
// bulk projection could not map).
inline constexpr offset_t kUnmappedOffset = 0xFFFFFFFE;

struct Reference {
  // Where the reference's bytes start in the image.
  offset_t location;
  // The offset it points to (possibly one outside the image's bytes).
  offset_t target;

  friend bool operator==(const Reference&, const Reference&) = default;
};

// Produces the references of one type inside one offset range [lo, hi) of
// one image: only locations in the range, in increasing order, each once.
// The order is part of the patch format, since reference deltas are matched
// to references in the order readers yield them.
class ReferenceReader {
 public:
  virtual ~ReferenceReader() = default;
  // The next reference, or none at the end.
  virtual std::optional<Reference> GetNext() = 0;
};

// Writes references of one type into one writable image.
class ReferenceWriter {
 public:
  virtual ~ReferenceWriter() = default;
  // Encodes `reference.target` into the image at `reference.location` in the
  // encoding of the writer's type. A reference whose body would cross the end
  // of the image, or whose target the encoding cannot express, is skipped and
  // leaves the bytes unchanged; a writer never touches bytes outside the image
  // it was made over.
  virtual void PutNext(Reference reference) = 0;
};

// A reader with nothing to read, for types whose data cannot be found.
class EmptyReferenceReader : public ReferenceReader {
 public:
  std::optional<Reference> GetNext() override { return std::nullopt; }
};

// The number of a reference type within one disassembler: its position in
// the disassembler's list of reference groups.
using TypeTag = uint8_t;

// The number of a target pool: the targets that one or more reference types
// of a disassembler share. 0 to 254.
using PoolTag = uint8_t;
inline constexpr PoolTag kNoPoolTag = 0xFF;

struct ReferenceTypeTraits {
  // Bytes one reference of the type occupies.
  uint32_t width;
  TypeTag type_tag;
  PoolTag pool_tag;
};

// The format of an element: four ASCII characters read as a little-endian
// 32-bit word.
enum class ExecutableType : uint32_t {
  kNoOp = 0x704F6F4E,      // "NoOp"
  kPeX86 = 0x36387850,     // "Px86"
  kPeX64 = 0x34367850,     // "Px64"
  kElfX86 = 0x36387845,    // "Ex86"
  kElfX64 = 0x34367845,    // "Ex64"
  kElfArm32 = 0x32334145,  // "EA32"
  kElfArm64 = 0x34364145,  // "EA64"
  kDex = 0x20584544,       // "DEX "
  kGtf = 0x20465447,       // "GTF "
  kUnknown = 0xFFFFFFFF,
};

// A region of an image that one format covers.
struct Element {
  size_t offset = 0;
  size_t size = 0;
  ExecutableType exe_type = ExecutableType::kUnknown;

  size_t EndOffset() const { return offset + size; }
};

// The region of the old image from which one region of the new image is
// rebuilt; both carry the same type.
struct ElementMatch {
  Element old_element;
  Element new_element;

  ExecutableType exe_type() const { return old_element.exe_type; }
};

// The old element's bytes [src_offset, src_offset + length) reappear in the
// new element at [dst_offset, dst_offset + length).
struct Equivalence {
  offset_t src_offset;
  offset_t dst_offset;
  offset_t length;

  offset_t src_end() const { return src_offset + length; }
  offset_t dst_end() const { return dst_offset + length; }

  friend bool operator==(const Equivalence&, const Equivalence&) = default;
};

}  // namespace gorlami

#endif  // COMPONENTS_GORLAMI_IMAGE_UTILS_H_
