/*
 * Decodes and re-encodes the PC-relative branch displacements of ARM, THUMB, THUMB2 and AArch64
 * branches, and scans code sections for them. Each codec's ReadDisp matches the form's fixed
 * opcode bits and gathers its scattered immediate into a signed displacement. ReadTarget adds the
 * form's PC bias (8 for ARM, 4 for THUMB, 0 for AArch64) and alignment mask. WriteTarget inverts
 * that and hands the displacement to WriteDisp, which rejects misaligned or unreachable values
 * before touching the code. The scanners walk a section at instruction alignment and stop at the
 * first offset some codec of the architecture accepts.
 */
#include "components/gorlami/arm_utils.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "base/logging/logging.h"

namespace gorlami {

namespace {

// The low kBits bits of `value` as a two's complement number.
template <int kBits>
int32_t SignExtend(uint32_t value) {
  static_assert(kBits > 0 && kBits < 32);
  // Shifting left puts bit kBits-1 in bit 31, and the signed right shift copies it down; e.g.
  // kBits 8, value 0xFF gives 0xFF000000, which is -1, and shifting back right by 24 leaves -1.
  return static_cast<int32_t>(value << (32 - kBits)) >> (32 - kBits);
}

uint32_t Bit(uint32_t value, int bit) {
  return (value >> bit) & 1;
}

bool InRange(int32_t value, int32_t lo, int32_t hi) {
  return lo <= value && value <= hi;
}

// instr + offset + disp, wrapping.
rva_t Add(rva_t instr, uint32_t offset, int32_t disp) {
  // Unsigned arithmetic makes a negative disp subtract modulo 2^32; e.g. instr 0x1000, offset 8,
  // disp -16 gives 0xFF8.
  return instr + offset + static_cast<uint32_t>(disp);
}

// target - instr as a signed distance, wrapping.
int32_t Distance(rva_t instr, rva_t target) {
  // The unsigned difference is reinterpreted as signed; e.g. instr 0x1000, target 0xFF0 gives
  // 0xFFFFFFF0, which is -16.
  return static_cast<int32_t>(target - instr);
}

}  // namespace

namespace internal {

WordCodeUnit::Code WordCodeUnit::Fetch(ByteSpan image, offset_t at) {
  Code code;
  // memcpy lets `at` be unaligned; the bytes are read in host byte order.
  memcpy(&code, image.SubSpan(at, kWidth).data(), kWidth);
  return code;
}

void WordCodeUnit::Store(MutableByteSpan image, offset_t at, Code code) {
  memcpy(image.SubSpan(at, kWidth).data(), &code, kWidth);
}

HalfwordCodeUnit::Code HalfwordCodeUnit::Fetch(ByteSpan image, offset_t at) {
  Code code;
  memcpy(&code, image.SubSpan(at, kWidth).data(), kWidth);
  return code;
}

void HalfwordCodeUnit::Store(MutableByteSpan image, offset_t at, Code code) {
  memcpy(image.SubSpan(at, kWidth).data(), &code, kWidth);
}

Thumb2CodeUnit::Code Thumb2CodeUnit::Fetch(ByteSpan image, offset_t at) {
  const uint16_t first = HalfwordCodeUnit::Fetch(image, at);
  const uint16_t second = HalfwordCodeUnit::Fetch(image, at + 2);
  // E.g. halfwords 0xF000 then 0xB800 become 0xF000B800, so the masks below read in the
  // architecture's first:second order.
  return (Code{first} << 16) | second;
}

void Thumb2CodeUnit::Store(MutableByteSpan image, offset_t at, Code code) {
  HalfwordCodeUnit::Store(image, at, static_cast<uint16_t>(code >> 16));
  // The exact inverse of Fetch: the upper 16 bits go to the lower address.
  HalfwordCodeUnit::Store(image, at + 2, static_cast<uint16_t>(code & 0xFFFF));
}

}  // namespace internal

// ARM B, BL and BLX: cond 101L imm24 (BLX: 1111 101H imm24).

namespace {

bool IsArm24(uint32_t code) {
  // Checks only bits 27..25 for 101, so any condition, 1111 included, passes.
  return (code & 0x0E000000) == 0x0A000000;
}

// Condition 1111: BLX, whose target runs THUMB code.
bool IsArm24Blx(uint32_t code) {
  // Only condition 1111 reaches 0xF0000000 or above.
  return code >= 0xF0000000;
}

}  // namespace

ArmMode Arm24Codec::ReadDisp(Code code, int32_t* disp) {
  if (!IsArm24(code))
    return kArmModeNone;
  // imm24 counts words, so the reach is -0x2000000 to 0x1FFFFFC.
  const int32_t imm = SignExtend<24>(code & 0xFFFFFF) * 4;
  // The H bit (bit 24) adds 2, letting BLX reach halfword-aligned THUMB targets.
  if (IsArm24Blx(code)) {
    *disp = imm + static_cast<int32_t>(Bit(code, 24) * 2);
    return kArmModeThumb;
  }
  *disp = imm;
  return kArmModeArm;
}

bool Arm24Codec::WriteDisp(int32_t disp, Code* code) {
  if (!IsArm24(*code))
    return false;
  if (IsArm24Blx(*code)) {
    // The BLX range is imm24*4 plus H*2, up to 0x7FFFFF*4+2 = 0x1FFFFFE; disp bit 1 becomes H and
    // the rest becomes imm24, e.g. disp 6 gives H 1, imm24 1, which reads back as 4+2 = 6.
    if (disp % 2 != 0 || !InRange(disp, -0x2000000, 0x1FFFFFE))
      return false;
    *code = (*code & 0xFE000000) | (Bit(static_cast<uint32_t>(disp), 1) << 24) |
            (static_cast<uint32_t>(disp >> 2) & 0xFFFFFF);
    return true;
  }
  // Keeps condition, opcode and L bit (bits 31..24) and replaces only imm24.
  if (disp % 4 != 0 || !InRange(disp, -0x2000000, 0x1FFFFFC))
    return false;
  *code = (*code & 0xFF000000) | (static_cast<uint32_t>(disp >> 2) & 0xFFFFFF);
  return true;
}

bool Arm24Codec::ReadTarget(rva_t instr, Code code, rva_t* target) {
  int32_t disp;
  if (instr % 4 != 0)
    return false;
  const ArmMode mode = ReadDisp(code, &disp);
  if (mode == kArmModeNone)
    return false;
  // E.g. BL 0xEB000002 at 0x1000 has disp 8, so the target is 0x1000+8+8 = 0x1010; THUMB targets
  // keep bit 1 and drop only bit 0.
  const rva_t mask = mode == kArmModeArm ? ~rva_t{3} : ~rva_t{1};
  *target = Add(instr, 8, disp) & mask;
  return true;
}

bool Arm24Codec::WriteTarget(rva_t instr, rva_t target, Code* code) {
  if (instr % 4 != 0 || !IsArm24(*code))
    return false;
  const rva_t alignment = IsArm24Blx(*code) ? 2 : 4;
  if (target % alignment != 0)
    return false;
  // The inverse of ReadTarget; e.g. target 0x1010 from 0x1000 gives disp 8, and WriteDisp rejects
  // anything past ±32 MB.
  return WriteDisp(static_cast<int32_t>(target - instr - 8), code);
}

// THUMB B<c> (16-bit): 1101 cond imm8, cond not 1111.

namespace {

bool IsThumb8(uint16_t code) {
  // Top nibble 1101 with any condition except 1111.
  return (code & 0xF000) == 0xD000 && (code & 0x0F00) != 0x0F00;
}

}  // namespace

// imm8 counts halfwords, giving -256 to 254.
ArmMode Thumb8Codec::ReadDisp(Code code, int32_t* disp) {
  if (!IsThumb8(code))
    return kArmModeNone;
  *disp = SignExtend<8>(code & 0xFF) * 2;
  return kArmModeThumb;
}

bool Thumb8Codec::WriteDisp(int32_t disp, Code* code) {
  // The mask keeps the 1101 opcode and the condition of an IsThumb8 code; only imm8 changes.
  if (!IsThumb8(*code) || disp % 2 != 0 || !InRange(disp, -256, 254))
    return false;
  *code = static_cast<Code>((*code & 0xDF00) | ((disp >> 1) & 0xFF));
  return true;
}

bool Thumb8Codec::ReadTarget(rva_t instr, Code code, rva_t* target) {
  int32_t disp;
  if (instr % 2 != 0 || ReadDisp(code, &disp) == kArmModeNone)
    return false;
  *target = Add(instr, 4, disp);
  return true;
}

bool Thumb8Codec::WriteTarget(rva_t instr, rva_t target, Code* code) {
  if (instr % 2 != 0 || target % 2 != 0)
    return false;
  const int32_t distance = Distance(instr, target);
  // Even instr and target make the distance even, so the bound 259 admits at most 258 = 254 + 4,
  // and -252 = -256 + 4.
  if (!InRange(distance, -252, 259))
    return false;
  return WriteDisp(distance - 4, code);
}

// THUMB B (16-bit): 11100 imm11.

namespace {

bool IsThumb11(uint16_t code) {
  return (code & 0xF800) == 0xE000;
}

}  // namespace

ArmMode Thumb11Codec::ReadDisp(Code code, int32_t* disp) {
  if (!IsThumb11(code))
    return kArmModeNone;
  *disp = SignExtend<11>(code & 0x7FF) * 2;
  return kArmModeThumb;
}

bool Thumb11Codec::WriteDisp(int32_t disp, Code* code) {
  // The form has no field besides imm11, so the halfword is rebuilt from 0xE000.
  if (!IsThumb11(*code) || disp % 2 != 0 || !InRange(disp, -2048, 2046))
    return false;
  *code = static_cast<Code>(0xE000 | ((disp >> 1) & 0x7FF));
  return true;
}

bool Thumb11Codec::ReadTarget(rva_t instr, Code code, rva_t* target) {
  int32_t disp;
  if (instr % 2 != 0 || ReadDisp(code, &disp) == kArmModeNone)
    return false;
  *target = Add(instr, 4, disp);
  return true;
}

bool Thumb11Codec::WriteTarget(rva_t instr, rva_t target, Code* code) {
  if (instr % 2 != 0 || target % 2 != 0)
    return false;
  const int32_t distance = Distance(instr, target);
  // As in Thumb8Codec::WriteTarget: a distance of -2044 to 2050 is imm11's -2048 to 2046 plus the
  // PC bias 4.
  if (!InRange(distance, -2044, 2051))
    return false;
  return WriteDisp(distance - 4, code);
}

// THUMB2 B<c> (32-bit): 11110 S cond imm6 | 10 J1 0 J2 imm11, cond not 1111.

namespace {

bool IsThumb20(uint32_t code) {
  // Needs 11110 in the first halfword, 10x0 in bits 15, 14 and 12 of the second, and condition
  // bits 25..22 other than 1111.
  return (code & 0xF800D000) == 0xF0008000 && (code & 0x03C00000) != 0x03C00000;
}

}  // namespace

ArmMode Thumb20Codec::ReadDisp(Code code, int32_t* disp) {
  if (!IsThumb20(code))
    return kArmModeNone;
  // Displacement bits are S:J2:J1:imm6:imm11:0; note that J2 (bit 11) sits above J1 (bit 13).
  const uint32_t bits = (Bit(code, 26) << 20) | (Bit(code, 11) << 19) | (Bit(code, 13) << 18) |
                        (((code >> 16) & 0x3F) << 12) | ((code & 0x7FF) << 1);
  *disp = SignExtend<21>(bits);
  return kArmModeThumb;
}

bool Thumb20Codec::WriteDisp(int32_t disp, Code* code) {
  if (!IsThumb20(*code) || disp % 2 != 0 || !InRange(disp, -0x100000, 0xFFFFE))
    return false;
  const uint32_t d = static_cast<uint32_t>(disp);
  *code = (*code & 0xF3C08000) | (Bit(d, 20) << 26) | (((d >> 12) & 0x3F) << 16) |
          (Bit(d, 18) << 13) | (Bit(d, 19) << 11) | ((d >> 1) & 0x7FF);
  return true;
}

bool Thumb20Codec::ReadTarget(rva_t instr, Code code, rva_t* target) {
  int32_t disp;
  if (instr % 2 != 0 || ReadDisp(code, &disp) == kArmModeNone)
    return false;
  *target = Add(instr, 4, disp) & ~rva_t{1};
  return true;
}

bool Thumb20Codec::WriteTarget(rva_t instr, rva_t target, Code* code) {
  if (instr % 2 != 0 || target % 2 != 0)
    return false;
  // The wrapped difference is range-checked in WriteDisp, so a target beyond ±1 MB is refused.
  return WriteDisp(static_cast<int32_t>(target - instr - 4), code);
}

// THUMB2 B, BL and BLX (32-bit): 11110 S imm10 | 1 J1 x J2 imm11, with
// I1 = NOT(J1 XOR S) and I2 = NOT(J2 XOR S).

namespace {

bool IsThumb24BranchOrLink(uint32_t code) {
  // Bits 15 and 12 set: B when bit 14 is 0, BL when it is 1.
  return (code & 0xF8009000) == 0xF0009000;
}

bool IsThumb24Blx(uint32_t code) {
  // Bit 14 set, bit 12 clear and bit 0 clear; a set bit 0 is not taken as BLX.
  return (code & 0xF800D000) == 0xF000C000 && (code & 1) == 0;
}

}  // namespace

ArmMode Thumb24Codec::ReadDisp(Code code, int32_t* disp) {
  const bool blx = IsThumb24Blx(code);
  if (!blx && !IsThumb24BranchOrLink(code))
    return kArmModeNone;
  const uint32_t s = Bit(code, 26);
  // I1 and I2 restore displacement bits 23 and 22 from J1, J2 and S; e.g. S 0 with J1 = J2 = 1
  // gives I1 = I2 = 0.
  const uint32_t i1 = ~(Bit(code, 13) ^ s) & 1;
  const uint32_t i2 = ~(Bit(code, 11) ^ s) & 1;
  const uint32_t bits =
      (s << 24) | (i1 << 23) | (i2 << 22) | (((code >> 16) & 0x3FF) << 12) | ((code & 0x7FF) << 1);
  *disp = SignExtend<25>(bits);
  // BLX switches the target to ARM code and so reports the ARM mode.
  return blx ? kArmModeArm : kArmModeThumb;
}

bool Thumb24Codec::WriteDisp(int32_t disp, Code* code) {
  const bool blx = IsThumb24Blx(*code);
  if (!blx && !IsThumb24BranchOrLink(*code))
    return false;
  // BLX needs disp divisible by 4 because disp bit 1 lands in code bit 0, and a set bit 0 would no
  // longer decode as BLX.
  if (disp % (blx ? 4 : 2) != 0 || !InRange(disp, -0x1000000, 0xFFFFFE))
    return false;
  const uint32_t d = static_cast<uint32_t>(disp);
  const uint32_t s = Bit(d, 24);
  *code = (*code & 0xF800D000) | (s << 26) | (((d >> 12) & 0x3FF) << 16) |
          ((~(Bit(d, 23) ^ s) & 1) << 13) | ((~(Bit(d, 22) ^ s) & 1) << 11) | ((d >> 1) & 0x7FF);
  return true;
}

bool Thumb24Codec::ReadTarget(rva_t instr, Code code, rva_t* target) {
  int32_t disp;
  if (instr % 2 != 0)
    return false;
  const ArmMode mode = ReadDisp(code, &disp);
  if (mode == kArmModeNone)
    return false;
  // For BLX, e.g. instr 0x1002 with disp 8: (0x1002+4+8) & ~3 = 0x100C, the same as aligning
  // 0x1006 down to 0x1004 and adding 8.
  const rva_t mask = mode == kArmModeArm ? ~rva_t{3} : ~rva_t{1};
  *target = Add(instr, 4, disp) & mask;
  return true;
}

bool Thumb24Codec::WriteTarget(rva_t instr, rva_t target, Code* code) {
  int32_t unused;
  if (instr % 2 != 0)
    return false;
  const ArmMode mode = ReadDisp(*code, &unused);
  // The mode doubles as the target alignment: 4 for BLX, 2 otherwise.
  if (mode == kArmModeNone || target % mode != 0)
    return false;
  // For BLX the processor aligns (instr + 4) down to 4 before adding.
  const uint32_t distance = target - instr;
  // For THUMB targets the added term is 0 because the distance is even. For BLX it lifts disp to a
  // multiple of 4: instr 0x1002, target 0x100C gives distance 10 and (4-10)&3 = 2, so disp 8.
  const uint32_t disp = distance - 4 + ((4 - distance) & (mode - 1));
  return WriteDisp(static_cast<int32_t>(disp), code);
}

// AArch64 TBZ, TBNZ: b5 011011 op b40 imm14 Rt.

namespace {

bool IsA64Imm14(uint32_t code) {
  // Bits 30..25 equal 011011; b5 and op are left free.
  return (code & 0x7E000000) == 0x36000000;
}

bool IsA64Imm19(uint32_t code) {
  // B.cond has top byte 0x54 and bit 4 clear; CBZ and CBNZ have bits 30..25 equal to 011010.
  return (code & 0xFF000010) == 0x54000000 || (code & 0x7E000000) == 0x34000000;
}

bool IsA64Imm26(uint32_t code) {
  // Bits 30..26 equal 00101; bit 31 (B or BL) is left free.
  return (code & 0x7C000000) == 0x14000000;
}

// The AArch64 forms count from the instruction itself, whose address and
// target are word aligned; each form's WriteDisp checks its reach.
template <class Codec>
bool ReadA64Target(rva_t instr, typename Codec::Code code, rva_t* target) {
  int32_t disp;
  // The AArch64 PC is the instruction's own address, so the bias is 0.
  if (instr % 4 != 0 || Codec::ReadDisp(code, &disp) == kArmModeNone)
    return false;
  *target = Add(instr, 0, disp);
  return true;
}

template <class Codec>
bool WriteA64Target(rva_t instr, rva_t target, typename Codec::Code* code) {
  if (instr % 4 != 0 || target % 4 != 0)
    return false;
  // The signed distance is the displacement itself.
  return Codec::WriteDisp(Distance(instr, target), code);
}

}  // namespace

// imm14 sits at bits 18..5 and counts words, giving ±32 KB.
ArmMode A64Imm14Codec::ReadDisp(Code code, int32_t* disp) {
  if (!IsA64Imm14(code))
    return kArmModeNone;
  *disp = SignExtend<14>((code >> 5) & 0x3FFF) * 4;
  return kArmModeArm;
}

bool A64Imm14Codec::WriteDisp(int32_t disp, Code* code) {
  if (!IsA64Imm14(*code) || disp % 4 != 0 || !InRange(disp, -32768, 32764))
    return false;
  *code = (*code & 0xB7F8001F) | ((static_cast<uint32_t>(disp) & 0xFFFC) << 3);
  return true;
}

bool A64Imm14Codec::ReadTarget(rva_t instr, Code code, rva_t* target) {
  return ReadA64Target<A64Imm14Codec>(instr, code, target);
}

bool A64Imm14Codec::WriteTarget(rva_t instr, rva_t target, Code* code) {
  return WriteA64Target<A64Imm14Codec>(instr, target, code);
}

// AArch64 B<c> (01010100 imm19 0 cond), CBZ and CBNZ (sf 011010 op imm19 Rt).

ArmMode A64Imm19Codec::ReadDisp(Code code, int32_t* disp) {
  if (!IsA64Imm19(code))
    return kArmModeNone;
  *disp = SignExtend<19>((code >> 5) & 0x7FFFF) * 4;
  return kArmModeArm;
}

bool A64Imm19Codec::WriteDisp(int32_t disp, Code* code) {
  if (!IsA64Imm19(*code) || disp % 4 != 0 || !InRange(disp, -0x100000, 0xFFFFC))
    return false;
  *code = (*code & 0xFF00001F) | ((static_cast<uint32_t>(disp) & 0x1FFFFC) << 3);
  return true;
}

bool A64Imm19Codec::ReadTarget(rva_t instr, Code code, rva_t* target) {
  return ReadA64Target<A64Imm19Codec>(instr, code, target);
}

bool A64Imm19Codec::WriteTarget(rva_t instr, rva_t target, Code* code) {
  return WriteA64Target<A64Imm19Codec>(instr, target, code);
}

// AArch64 B, BL: op 00101 imm26.

ArmMode A64Imm26Codec::ReadDisp(Code code, int32_t* disp) {
  if (!IsA64Imm26(code))
    return kArmModeNone;
  *disp = SignExtend<26>(code & 0x3FFFFFF) * 4;
  return kArmModeArm;
}

bool A64Imm26Codec::WriteDisp(int32_t disp, Code* code) {
  if (!IsA64Imm26(*code) || disp % 4 != 0 || !InRange(disp, -0x8000000, 0x7FFFFFC))
    return false;
  *code = (*code & 0x94000000) | (static_cast<uint32_t>(disp >> 2) & 0x3FFFFFF);
  return true;
}

bool A64Imm26Codec::ReadTarget(rva_t instr, Code code, rva_t* target) {
  return ReadA64Target<A64Imm26Codec>(instr, code, target);
}

bool A64Imm26Codec::WriteTarget(rva_t instr, rva_t target, Code* code) {
  return WriteA64Target<A64Imm26Codec>(instr, target, code);
}

// Scanners.

namespace {

// `offset` rounded up to a multiple of `alignment` (a power of two), as a
// 64-bit value so that it cannot wrap.
uint64_t AlignUp(offset_t offset, uint32_t alignment) {
  // E.g. offset 5 with alignment 4 gives 8; near 2^32 the result exceeds 32 bits instead of
  // wrapping to 0.
  return (uint64_t{offset} + alignment - 1) & ~uint64_t{alignment - 1};
}

}  // namespace

Rel32ScannerArm32::Rel32ScannerArm32(ByteSpan image,
                                     const RvaTranslator& translator,
                                     bool is_thumb2)
    : Rel32Scanner(image, translator), is_thumb2_(is_thumb2) {}

std::optional<Rel32Scanner::Found> Rel32ScannerArm32::Scan(offset_t begin, offset_t end) {
  return is_thumb2_ ? ScanThumb2(begin, end) : ScanArm(begin, end);
}

std::optional<Rel32Scanner::Found> Rel32ScannerArm32::ScanArm(offset_t begin, offset_t end) {
  // The position is 64-bit so pos + 4 cannot wrap. Alignment is by file offset, while ReadTarget
  // also checks the RVA.
  for (uint64_t pos = AlignUp(begin, 4); pos + 4 <= end; pos += 4) {
    const offset_t at = static_cast<offset_t>(pos);
    rva_t target;
    if (Arm24Codec::ReadTarget(offset_to_rva().Convert(at), Arm24Codec::Fetch(image(), at),
                               &target)) {
      // Both trailing values are the offset just past the 4-byte instruction.
      return Found{{at, target, false, kArm24}, at + 4, at + 4};
    }
  }
  return std::nullopt;
}

std::optional<Rel32Scanner::Found> Rel32ScannerArm32::ScanThumb2(offset_t begin, offset_t end) {
  for (uint64_t pos = AlignUp(begin, 2); pos + 2 <= end;) {
    const offset_t at = static_cast<offset_t>(pos);
    const uint16_t first = internal::HalfwordCodeUnit::Fetch(image(), at);
    // First halfwords with top five bits 11101, 11110 or 11111 begin 32-bit instructions.
    const uint32_t size = first < 0xE800 ? 2 : 4;
    const rva_t instr = offset_to_rva().Convert(at);
    rva_t target;
    uint8_t form = kNoArmBranchForm;
    // Thumb8 and Thumb11 patterns are disjoint (1101 versus 11100), so the order of the tests does
    // not matter.
    if (size == 2) {
      if (Thumb8Codec::ReadTarget(instr, first, &target))
        form = kThumb8;
      else if (Thumb11Codec::ReadTarget(instr, first, &target))
        form = kThumb11;
    } else if (pos + 4 <= end) {
      const uint32_t code = internal::Thumb2CodeUnit::Fetch(image(), at);
      // Thumb20 needs bit 12 and bit 14 clear, which no Thumb24 code has, so at most one codec
      // accepts.
      if (Thumb20Codec::ReadTarget(instr, code, &target))
        form = kThumb20;
      else if (Thumb24Codec::ReadTarget(instr, code, &target))
        form = kThumb24;
    }
    if (form != kNoArmBranchForm)
      return Found{{at, target, false, form}, at + size, at + size};
    // A rejected instruction of either size is skipped whole, never at a halfword inside it.
    pos += size;
  }
  return std::nullopt;
}

Rel32ScannerAArch64::Rel32ScannerAArch64(ByteSpan image, const RvaTranslator& translator)
    : Rel32Scanner(image, translator) {}

std::optional<Rel32Scanner::Found> Rel32ScannerAArch64::Scan(offset_t begin, offset_t end) {
  for (uint64_t pos = AlignUp(begin, 4); pos + 4 <= end; pos += 4) {
    const offset_t at = static_cast<offset_t>(pos);
    const uint32_t code = internal::WordCodeUnit::Fetch(image(), at);
    const rva_t instr = offset_to_rva().Convert(at);
    rva_t target;
    uint8_t form = kNoA64BranchForm;
    // The three bit patterns are disjoint, so at most one codec accepts a word.
    if (A64Imm14Codec::ReadTarget(instr, code, &target))
      form = kA64Imm14;
    else if (A64Imm19Codec::ReadTarget(instr, code, &target))
      form = kA64Imm19;
    else if (A64Imm26Codec::ReadTarget(instr, code, &target))
      form = kA64Imm26;
    if (form != kNoA64BranchForm)
      return Found{{at, target, false, form}, at + 4, at + 4};
  }
  return std::nullopt;
}

// Readers, writers and mixers.

ReferenceByteMixer::~ReferenceByteMixer() = default;

namespace internal {

void ReportMixFailure(uint8_t form) {
  // Shared by every mixer of the process and never reset.
  static std::atomic<int> failures_left{10};
  // Checking first stops the count from falling further once the budget is spent.
  if (failures_left.load(std::memory_order_relaxed) <= 0)
    return;
  LOG(WARNING) << "Reference byte mix failed with type = " << int{form} << ".";
  // The call whose decrement takes the count from 1 to 0 also prints the suppression note.
  if (failures_left.fetch_sub(1, std::memory_order_relaxed) == 1)
    LOG(WARNING) << "(Additional output suppressed)";
}

void LogWriteError(offset_t location, uint32_t code, uint32_t code_width, offset_t target) {
  // Skips the formatting when ERROR messages are filtered out.
  if (!base::ShouldLogAtSeverity(base::LOGGING_ERROR))
    return;
  char text[64];
  // The code is printed as code_width*2 hex digits: 4 for a halfword, 8 for a word.
  snprintf(text, sizeof(text), "Write error: %08X: %0*X <= %08X.", location,
           static_cast<int>(code_width * 2), code, target);
  LOG(ERROR) << text;
}

}  // namespace internal

}  // namespace gorlami
