// Absolute addresses ("abs32" references, 4 or 8 bytes wide): the codec that
// reads and writes an address body, the scanner that turns a sorted list of
// body locations into RVAs, the reader and writer of the reference type, and
// the two clean-ups that keep the location list usable. The PE and the ELF
// disassemblers share them; each finds the locations in its own way (the
// relocation tables) and passes them in sorted.
//
// An address is image base + RVA; only values in [image base, image base +
// 0x7FFFFFFE] stand for an RVA.

#ifndef COMPONENTS_GORLAMI_ABS32_UTILS_H_
#define COMPONENTS_GORLAMI_ABS32_UTILS_H_

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <vector>

#include "components/gorlami/address_translator.h"
#include "components/gorlami/buffer_view.h"
#include "components/gorlami/image_utils.h"

namespace gorlami {

// Reads and writes one little-endian address body of `width` bytes (4 or 8).
class AbsAddressCodec {
 public:
  // With width 4 the image base must fit in 32 bits.
  AbsAddressCodec(uint8_t width, uint64_t image_base);

  // Reads the body at `offset` into value(); false when it does not lie
  // wholly inside `image`. A 4-byte body is zero-extended.
  bool Read(offset_t offset, ByteSpan image);
  // Writes value() (its low 32 bits for width 4) at `offset`; writes nothing
  // and answers false when the body does not lie wholly inside `image`.
  bool Write(offset_t offset, MutableByteSpan image) const;

  uint8_t width() const { return width_; }
  uint64_t image_base() const { return image_base_; }
  uint64_t value() const { return value_; }
  void set_value(uint64_t value) { value_ = value; }

 private:
  uint8_t width_;
  uint64_t image_base_;
  uint64_t value_;
};

// Walks the locations of a sorted list that lie in [lo, hi) and gives the RVA
// that each body holds, skipping bodies that cannot be read or hold no RVA.
class Abs32TargetScanner {
 public:
  struct Unit {
    offset_t location;
    rva_t target_rva;
  };

  // `locations` must outlive the scanner.
  Abs32TargetScanner(ByteSpan image,
                     AbsAddressCodec codec,
                     const std::vector<offset_t>& locations,
                     offset_t lo,
                     offset_t hi);

  std::optional<Unit> Next();

 private:
  ByteSpan image_;
  AbsAddressCodec codec_;
  std::vector<offset_t>::const_iterator current_;
  std::vector<offset_t>::const_iterator end_;
};

// The abs32 references of [lo, hi): {body location, offset of the target}.
// Bodies whose RVA no mapping holds are skipped.
class Abs32Reader : public ReferenceReader {
 public:
  Abs32Reader(Abs32TargetScanner scanner, const RvaTranslator& translator);
  ~Abs32Reader() override;

  std::optional<Reference> GetNext() override;

 private:
  Abs32TargetScanner scanner_;
  CachedRvaToOffset target_rva_to_offset_;
};

// Writes image base + the target's RVA into the body at the location. A
// target without RVA, an address that would wrap past the top of the address
// space, and a body that does not lie wholly inside the image are skipped.
class Abs32Writer : public ReferenceWriter {
 public:
  Abs32Writer(MutableByteSpan image, AbsAddressCodec codec, const RvaTranslator& translator);
  ~Abs32Writer() override;

  void PutNext(Reference reference) override;

 private:
  MutableByteSpan image_;
  AbsAddressCodec codec_;
  CachedOffsetToRva target_offset_to_rva_;
};

// Keeps exactly the locations (sorted ascending) that an Abs32Reader over the
// whole image would yield, in order; answers how many it removed.
size_t DropUntranslatableAbs32(ByteSpan image,
                               const AbsAddressCodec& codec,
                               const RvaTranslator& translator,
                               std::vector<offset_t>* locations);

// Removes from a sorted list every location that starts less than `width`
// bytes after the last one kept; answers how many it removed.
size_t DropOverlappingAbs32(uint32_t width, std::vector<offset_t>* locations);

}  // namespace gorlami

#endif  // COMPONENTS_GORLAMI_ABS32_UTILS_H_
