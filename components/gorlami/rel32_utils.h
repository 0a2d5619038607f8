// Relative displacements ("rel32" references): the scanners that find the
// 32-bit displacement fields of x86 and x64 branches and RIP-relative
// accesses in code, the iterator over the stretches of code between absolute
// address bodies in which they may lie, and the reader and writer of the
// x86/x64 reference type.
//
// No table lists these references, so they are guessed: a byte pattern that
// looks like a branch, whose target is a plausible address, is taken. The PE
// and the ELF disassemblers share all of this; the ARM scanners derive from
// Rel32Scanner. Arithmetic is unsigned 32-bit and wraps; displacements are
// signed 32-bit little-endian values.

#ifndef COMPONENTS_GORLAMI_REL32_UTILS_H_
#define COMPONENTS_GORLAMI_REL32_UTILS_H_

#include <stdint.h>

#include <optional>
#include <vector>

#include "components/gorlami/address_translator.h"
#include "components/gorlami/buffer_view.h"
#include "components/gorlami/image_utils.h"

namespace gorlami {

// A half-open range of image offsets [begin, end).
struct OffsetRange {
  offset_t begin = 0;
  offset_t end = 0;

  friend bool operator==(const OffsetRange&, const OffsetRange&) = default;
};

// What a scanner found.
struct Rel32Candidate {
  // Offset of the displacement field (of the instruction, for ARM forms).
  offset_t location = kUnmappedOffset;
  rva_t target_rva = kUnmappedRva;
  // x86 and x64: whether the target may lie outside the scanned section.
  bool may_leave_section = false;
  // ARM and AArch64: the instruction form; unused by x86 and x64.
  uint8_t form = 0xFF;
};

// Finds candidates in one region at a time. A candidate is either accepted
// (the next search starts at the accept position, past the whole reference)
// or, when FindNext is called again without Accept, rejected (the next search
// starts at the position the scanner chose for that case).
class Rel32Scanner {
 public:
  // `translator` must outlive the scanner.
  Rel32Scanner(ByteSpan image, const RvaTranslator& translator);
  Rel32Scanner(const Rel32Scanner&) = delete;
  Rel32Scanner& operator=(const Rel32Scanner&) = delete;
  virtual ~Rel32Scanner();

  // Starts a search of `region`, which is clipped to the image.
  void SetRegion(OffsetRange region);
  // Searches on from the scan position; true with candidate() set when found.
  bool FindNext();
  // Takes the last candidate: the next search starts past it.
  void Accept();

  const Rel32Candidate& candidate() const { return candidate_; }

 protected:
  struct Found {
    Rel32Candidate candidate;
    // Where the next search starts after a rejection, and after Accept.
    offset_t next_position;
    offset_t accept_position;
  };

  // Searches [begin, end) of the image for the first candidate.
  virtual std::optional<Found> Scan(offset_t begin, offset_t end) = 0;

  ByteSpan image() const { return image_; }
  CachedOffsetToRva& offset_to_rva() { return offset_to_rva_; }

 private:
  ByteSpan image_;
  CachedOffsetToRva offset_to_rva_;
  offset_t scan_position_ = 0;
  offset_t region_end_ = 0;
  offset_t accept_position_ = 0;
  Rel32Candidate candidate_;
};

// The x86 and x64 scanners: an opcode of length n at p makes the candidate
// {p + n, RVA(p + n) + 4 + displacement}; a rejection moves on to p + 1, an
// acceptance past the displacement. Prefix bytes are not interpreted.
class Rel32ScannerX86Base : public Rel32Scanner {
 public:
  using Rel32Scanner::Rel32Scanner;

 protected:
  Found MakeCandidate(offset_t opcode_position, offset_t opcode_length, bool may_leave_section);
};

// E8/E9 (call, jmp) and 0F 80-8F (conditional jumps); targets stay in the
// section.
class Rel32ScannerX86 : public Rel32ScannerX86Base {
 public:
  using Rel32ScannerX86Base::Rel32ScannerX86Base;

 protected:
  std::optional<Found> Scan(offset_t begin, offset_t end) override;
};

// As x86, plus RIP-relative MOV/LEA (89, 8B, 8D with ModR/M mod 00, r/m 101)
// and indirect CALL/JMP (FF 15, FF 25), whose targets may lie anywhere.
class Rel32ScannerX64 : public Rel32ScannerX86Base {
 public:
  using Rel32ScannerX86Base::Rel32ScannerX86Base;

 protected:
  std::optional<Found> Scan(offset_t begin, offset_t end) override;
};

// The non-empty stretches of `region` that hold no abs32 body, in order.
// `locations` is sorted ascending, its bodies (each `width` bytes) do not
// overlap, and it must outlive the iterator. A body that straddles the
// region's start or end is left out of the stretches.
class Abs32GapIterator {
 public:
  Abs32GapIterator(OffsetRange region, const std::vector<offset_t>& locations, uint32_t width);

  // The next stretch, or none.
  std::optional<OffsetRange> Next();

 private:
  offset_t region_end_;
  uint64_t current_;
  std::vector<offset_t>::const_iterator location_;
  std::vector<offset_t>::const_iterator locations_end_;
  uint32_t width_;
};

// Scans `region` of code whose section covers the RVAs [section_rva,
// section_rva + section_rva_size) between the abs32 bodies at
// `abs32_locations` (each `abs32_width` bytes), and appends to `out` the
// location of every accepted candidate: its target must be held by a mapping
// and, unless it may leave the section, lie in the section's RVAs. `out` is
// left in scan order.
void ScanRel32InSection(Rel32Scanner* scanner,
                        const RvaTranslator& translator,
                        OffsetRange region,
                        rva_t section_rva,
                        rva_t section_rva_size,
                        const std::vector<offset_t>& abs32_locations,
                        uint32_t abs32_width,
                        std::vector<offset_t>* out);

// The x86/x64 rel32 references of [lo, hi) of the image from a sorted
// location list: {displacement location, offset of the target}.
class X86Rel32Reader : public ReferenceReader {
 public:
  // `locations` and `translator` must outlive the reader.
  X86Rel32Reader(ByteSpan image,
                 offset_t lo,
                 offset_t hi,
                 const std::vector<offset_t>& locations,
                 const RvaTranslator& translator);
  ~X86Rel32Reader() override;

  std::optional<Reference> GetNext() override;

 private:
  ByteSpan image_;
  CachedRvaToOffset target_rva_to_offset_;
  CachedOffsetToRva location_offset_to_rva_;
  offset_t hi_;
  std::vector<offset_t>::const_iterator current_;
  std::vector<offset_t>::const_iterator end_;
};

// Writes RVA(target) - RVA(location) - 4 at the location. A reference whose
// location or target has no RVA, or whose field does not lie wholly inside
// the image, is skipped.
class X86Rel32Writer : public ReferenceWriter {
 public:
  X86Rel32Writer(MutableByteSpan image, const RvaTranslator& translator);
  ~X86Rel32Writer() override;

  void PutNext(Reference reference) override;

 private:
  MutableByteSpan image_;
  CachedOffsetToRva target_offset_to_rva_;
  CachedOffsetToRva location_offset_to_rva_;
};

}  // namespace gorlami

#endif  // COMPONENTS_GORLAMI_REL32_UTILS_H_
