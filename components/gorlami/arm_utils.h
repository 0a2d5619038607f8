// The branch instructions of ARM (ARM and THUMB2 code) and AArch64 images
// that count as relative references: one codec per branch form that reads
// and rewrites a displacement or a target address exactly as the processor
// encodes it, the scanners that find such branches in executable sections,
// and per form a reference reader, a writer and a byte mixer for the ARM
// variants of the ELF disassembler.
//
// Address arithmetic is on unsigned 32-bit values that wrap; displacements
// are signed 32-bit values. Code units are little-endian: an ARM or AArch64
// word, a 16-bit THUMB halfword, or for 32-bit THUMB2 instructions two
// halfwords whose code value is (first << 16) | second.

#ifndef COMPONENTS_GORLAMI_ARM_UTILS_H_
#define COMPONENTS_GORLAMI_ARM_UTILS_H_

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "components/gorlami/address_translator.h"
#include "components/gorlami/buffer_view.h"
#include "components/gorlami/image_utils.h"
#include "components/gorlami/rel32_utils.h"

namespace gorlami {

// The branch forms of 32-bit ARM images; the number selects the location
// list and the reference type of the form.
enum ArmBranchForm : uint8_t {
  kArm24 = 0,    // ARM B, BL (condition not 1111) and BLX immediate
  kThumb8 = 1,   // THUMB B with condition, 16-bit
  kThumb11 = 2,  // THUMB B, 16-bit
  kThumb20 = 3,  // THUMB2 B with condition, 32-bit
  kThumb24 = 4,  // THUMB2 B, BL and BLX immediate, 32-bit
  kNumArmBranchForms = 5,
  kNoArmBranchForm = 0xFF,
};

// The branch forms of AArch64 images.
enum A64BranchForm : uint8_t {
  kA64Imm14 = 0,  // TBZ, TBNZ
  kA64Imm19 = 1,  // B with condition, CBZ, CBNZ
  kA64Imm26 = 2,  // B, BL
  kNumA64BranchForms = 3,
  kNoA64BranchForm = 0xFF,
};

// The instruction set that a branch target runs, as ReadDisp tells it; also
// the alignment the target needs.
using ArmMode = uint32_t;
inline constexpr ArmMode kArmModeNone = 0;   // the code is not of the form
inline constexpr ArmMode kArmModeThumb = 2;  // the target runs THUMB code
inline constexpr ArmMode kArmModeArm = 4;    // the target runs ARM or AArch64 code

namespace internal {

// A 32-bit ARM or AArch64 instruction word.
struct WordCodeUnit {
  using Code = uint32_t;
  static constexpr uint32_t kWidth = 4;
  static Code Fetch(ByteSpan image, offset_t at);
  static void Store(MutableByteSpan image, offset_t at, Code code);
};

// A 16-bit THUMB instruction.
struct HalfwordCodeUnit {
  using Code = uint16_t;
  static constexpr uint32_t kWidth = 2;
  static Code Fetch(ByteSpan image, offset_t at);
  static void Store(MutableByteSpan image, offset_t at, Code code);
};

// A 32-bit THUMB2 instruction: two halfwords, the one at the lower address
// in the upper half of the code value.
struct Thumb2CodeUnit {
  using Code = uint32_t;
  static constexpr uint32_t kWidth = 4;
  static Code Fetch(ByteSpan image, offset_t at);
  static void Store(MutableByteSpan image, offset_t at, Code code);
};

}  // namespace internal

// The codec of each form. All of them offer:
//   ReadDisp(code, &disp): the displacement and the mode of the target
//     (kArmModeArm or kArmModeThumb), or kArmModeNone when the code is not
//     of the form (disp untouched).
//   WriteDisp(disp, &code): replaces the displacement bits; false when the
//     code is not of the form or disp is out of range or misaligned.
//   ReadTarget(instr, code, &target): the target RVA of the instruction at
//     RVA instr; false when instr is misaligned or the code is not of the form.
//   WriteTarget(instr, target, &code): makes the instruction at instr branch
//     to target; false when it cannot.
// On failure nothing is changed.

struct Arm24Codec : internal::WordCodeUnit {
  static constexpr uint8_t kForm = kArm24;
  static ArmMode ReadDisp(Code code, int32_t* disp);
  static bool WriteDisp(int32_t disp, Code* code);
  static bool ReadTarget(rva_t instr, Code code, rva_t* target);
  static bool WriteTarget(rva_t instr, rva_t target, Code* code);
};

struct Thumb8Codec : internal::HalfwordCodeUnit {
  static constexpr uint8_t kForm = kThumb8;
  static ArmMode ReadDisp(Code code, int32_t* disp);
  static bool WriteDisp(int32_t disp, Code* code);
  static bool ReadTarget(rva_t instr, Code code, rva_t* target);
  static bool WriteTarget(rva_t instr, rva_t target, Code* code);
};

struct Thumb11Codec : internal::HalfwordCodeUnit {
  static constexpr uint8_t kForm = kThumb11;
  static ArmMode ReadDisp(Code code, int32_t* disp);
  static bool WriteDisp(int32_t disp, Code* code);
  static bool ReadTarget(rva_t instr, Code code, rva_t* target);
  static bool WriteTarget(rva_t instr, rva_t target, Code* code);
};

struct Thumb20Codec : internal::Thumb2CodeUnit {
  static constexpr uint8_t kForm = kThumb20;
  static ArmMode ReadDisp(Code code, int32_t* disp);
  static bool WriteDisp(int32_t disp, Code* code);
  static bool ReadTarget(rva_t instr, Code code, rva_t* target);
  static bool WriteTarget(rva_t instr, rva_t target, Code* code);
};

struct Thumb24Codec : internal::Thumb2CodeUnit {
  static constexpr uint8_t kForm = kThumb24;
  static ArmMode ReadDisp(Code code, int32_t* disp);
  static bool WriteDisp(int32_t disp, Code* code);
  static bool ReadTarget(rva_t instr, Code code, rva_t* target);
  static bool WriteTarget(rva_t instr, rva_t target, Code* code);
};

struct A64Imm14Codec : internal::WordCodeUnit {
  static constexpr uint8_t kForm = kA64Imm14;
  static ArmMode ReadDisp(Code code, int32_t* disp);
  static bool WriteDisp(int32_t disp, Code* code);
  static bool ReadTarget(rva_t instr, Code code, rva_t* target);
  static bool WriteTarget(rva_t instr, rva_t target, Code* code);
};

struct A64Imm19Codec : internal::WordCodeUnit {
  static constexpr uint8_t kForm = kA64Imm19;
  static ArmMode ReadDisp(Code code, int32_t* disp);
  static bool WriteDisp(int32_t disp, Code* code);
  static bool ReadTarget(rva_t instr, Code code, rva_t* target);
  static bool WriteTarget(rva_t instr, rva_t target, Code* code);
};

struct A64Imm26Codec : internal::WordCodeUnit {
  static constexpr uint8_t kForm = kA64Imm26;
  static ArmMode ReadDisp(Code code, int32_t* disp);
  static bool WriteDisp(int32_t disp, Code* code);
  static bool ReadTarget(rva_t instr, Code code, rva_t* target);
  static bool WriteTarget(rva_t instr, rva_t target, Code* code);
};

// Finds the branches of one executable section of a 32-bit ARM image, in
// ARM code (words at multiples of 4 from the image start) or in THUMB2 code
// (halfwords at even offsets; a first halfword at or above 0xE800 starts a
// 32-bit instruction). A candidate's form field holds its ArmBranchForm;
// after a candidate, accepted or not, the search goes on past the whole
// instruction.
class Rel32ScannerArm32 : public Rel32Scanner {
 public:
  // `translator` must outlive the scanner.
  Rel32ScannerArm32(ByteSpan image, const RvaTranslator& translator, bool is_thumb2);

 protected:
  std::optional<Found> Scan(offset_t begin, offset_t end) override;

 private:
  std::optional<Found> ScanArm(offset_t begin, offset_t end);
  std::optional<Found> ScanThumb2(offset_t begin, offset_t end);

  const bool is_thumb2_;
};

// Finds the branches of one executable section of an AArch64 image (words at
// multiples of 4 from the image start); a candidate's form field holds its
// A64BranchForm.
class Rel32ScannerAArch64 : public Rel32Scanner {
 public:
  Rel32ScannerAArch64(ByteSpan image, const RvaTranslator& translator);

 protected:
  std::optional<Found> Scan(offset_t begin, offset_t end) override;
};

// The branches of one form found at a sorted list of instruction locations
// in [lo, hi): {instruction location, offset of its target}. A location whose
// code no longer decodes, or whose target has no offset, is skipped.
template <class Codec>
class ArmRel32Reader : public ReferenceReader {
 public:
  // `translator` and `locations` must outlive the reader.
  ArmRel32Reader(const RvaTranslator& translator,
                 ByteSpan image,
                 const std::vector<offset_t>& locations,
                 offset_t lo,
                 offset_t hi);
  ArmRel32Reader(const ArmRel32Reader&) = delete;
  ArmRel32Reader& operator=(const ArmRel32Reader&) = delete;
  ~ArmRel32Reader() override;

  std::optional<Reference> GetNext() override;

 private:
  const ByteSpan image_;
  const offset_t hi_;
  std::vector<offset_t>::const_iterator current_;
  const std::vector<offset_t>::const_iterator end_;
  CachedOffsetToRva offset_to_rva_;
  CachedRvaToOffset rva_to_offset_;
};

// Rewrites branches of one form to new targets. A branch that cannot reach
// its new target stays as it was and is logged at ERROR; a code unit that
// would cross the image end is left alone.
template <class Codec>
class ArmRel32Writer : public ReferenceWriter {
 public:
  // `translator` must outlive the writer.
  ArmRel32Writer(MutableByteSpan image, const RvaTranslator& translator);
  ArmRel32Writer(const ArmRel32Writer&) = delete;
  ArmRel32Writer& operator=(const ArmRel32Writer&) = delete;
  ~ArmRel32Writer() override;

  void PutNext(Reference reference) override;

 private:
  const MutableByteSpan image_;
  CachedOffsetToRva offset_to_rva_;
};

// Mixes the bytes of two references of one type: the instruction of the new
// image with the displacement of the old image's instruction.
class ReferenceByteMixer {
 public:
  virtual ~ReferenceByteMixer();

  // The code unit at `new_offset` of the new image with the displacement of
  // the code unit at `old_offset` of the old image; the new image's bytes
  // unchanged when the two do not mix (a failure, logged at WARNING for the
  // first ten in the process), and empty when the new image holds no whole
  // code unit there. Valid until the next Mix.
  virtual ByteSpan Mix(offset_t old_offset, offset_t new_offset) = 0;
};

template <class Codec>
class ArmReferenceByteMixer : public ReferenceByteMixer {
 public:
  // Borrows both images.
  ArmReferenceByteMixer(ByteSpan old_image, ByteSpan new_image);
  ~ArmReferenceByteMixer() override;

  ByteSpan Mix(offset_t old_offset, offset_t new_offset) override;

 private:
  const ByteSpan old_image_;
  const ByteSpan new_image_;
  std::array<uint8_t, 4> buffer_ = {};
};

namespace internal {

// Logs a failed mix of form `form` while the process has logged fewer than
// ten; the tenth is followed by "(Additional output suppressed)".
void ReportMixFailure(uint8_t form);

// Logs a branch that could not be pointed at its new target.
void LogWriteError(offset_t location, uint32_t code, uint32_t code_width, offset_t target);

// Whether `width` bytes from `offset` lie inside `size` bytes.
inline bool Fits(size_t size, offset_t offset, uint32_t width) {
  return width <= size && offset <= size - width;
}

}  // namespace internal

template <class Codec>
ArmRel32Reader<Codec>::ArmRel32Reader(const RvaTranslator& translator,
                                      ByteSpan image,
                                      const std::vector<offset_t>& locations,
                                      offset_t lo,
                                      offset_t hi)
    : image_(image),
      hi_(hi),
      current_(std::lower_bound(locations.begin(), locations.end(), lo)),
      end_(locations.end()),
      offset_to_rva_(translator),
      rva_to_offset_(translator) {}

template <class Codec>
ArmRel32Reader<Codec>::~ArmRel32Reader() = default;

template <class Codec>
std::optional<Reference> ArmRel32Reader<Codec>::GetNext() {
  for (; current_ != end_ && *current_ < hi_; ++current_) {
    const offset_t location = *current_;
    if (!internal::Fits(image_.size(), location, Codec::kWidth))
      continue;
    rva_t target_rva;
    if (!Codec::ReadTarget(offset_to_rva_.Convert(location), Codec::Fetch(image_, location),
                           &target_rva)) {
      continue;
    }
    const offset_t target = rva_to_offset_.Convert(target_rva);
    if (target == kUnmappedOffset)
      continue;
    ++current_;
    return Reference{location, target};
  }
  return std::nullopt;
}

template <class Codec>
ArmRel32Writer<Codec>::ArmRel32Writer(MutableByteSpan image, const RvaTranslator& translator)
    : image_(image), offset_to_rva_(translator) {}

template <class Codec>
ArmRel32Writer<Codec>::~ArmRel32Writer() = default;

template <class Codec>
void ArmRel32Writer<Codec>::PutNext(Reference reference) {
  if (!internal::Fits(image_.size(), reference.location, Codec::kWidth))
    return;
  const typename Codec::Code code = Codec::Fetch(image_, reference.location);
  const rva_t instr = offset_to_rva_.Convert(reference.location);
  const rva_t target = offset_to_rva_.Convert(reference.target);
  typename Codec::Code new_code = code;
  if (Codec::WriteTarget(instr, target, &new_code))
    Codec::Store(image_, reference.location, new_code);
  else
    internal::LogWriteError(reference.location, code, Codec::kWidth, reference.target);
}

template <class Codec>
ArmReferenceByteMixer<Codec>::ArmReferenceByteMixer(ByteSpan old_image, ByteSpan new_image)
    : old_image_(old_image), new_image_(new_image) {}

template <class Codec>
ArmReferenceByteMixer<Codec>::~ArmReferenceByteMixer() = default;

template <class Codec>
ByteSpan ArmReferenceByteMixer<Codec>::Mix(offset_t old_offset, offset_t new_offset) {
  if (!internal::Fits(new_image_.size(), new_offset, Codec::kWidth))
    return ByteSpan();
  const MutableByteSpan buffer(buffer_.data(), Codec::kWidth);
  typename Codec::Code code = Codec::Fetch(new_image_, new_offset);
  int32_t disp;
  if (internal::Fits(old_image_.size(), old_offset, Codec::kWidth) &&
      Codec::ReadDisp(Codec::Fetch(old_image_, old_offset), &disp) != kArmModeNone &&
      Codec::WriteDisp(disp, &code)) {
    Codec::Store(buffer, 0, code);
  } else {
    internal::ReportMixFailure(Codec::kForm);
    Codec::Store(buffer, 0, Codec::Fetch(new_image_, new_offset));
  }
  return buffer;
}

}  // namespace gorlami

#endif  // COMPONENTS_GORLAMI_ARM_UTILS_H_
