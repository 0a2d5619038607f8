// The disassemblers of little-endian ELF executables and shared objects for
// Intel 386, x86-64, ARM (ARM and THUMB2 code) and AArch64.
//
// ParseImage checks the file header, the section and program header tables,
// maps file offsets to addresses through the section headers, and trims the
// element to the bytes that the header tables, the program headers and the
// file-backed sections cover. It then finds three kinds of references: the
// relative relocation entries, the absolute addresses those entries patch
// (abs32), and the relative displacements of branches (and of RIP-relative
// accesses on x86-64) in executable sections (rel32; one type per branch
// form on ARM and AArch64). Every variant has the target pools 0
// (relocations), 1 (abs32) and 2 (all rel32 types). A parsed disassembler
// does not change; its readers and writers borrow it.

#ifndef COMPONENTS_GORLAMI_DISASSEMBLER_ELF_H_
#define COMPONENTS_GORLAMI_DISASSEMBLER_ELF_H_

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "components/gorlami/address_translator.h"
#include "components/gorlami/arm_utils.h"
#include "components/gorlami/buffer_view.h"
#include "components/gorlami/disassembler.h"
#include "components/gorlami/image_utils.h"
#include "components/gorlami/rel32_utils.h"
#include "components/gorlami/reloc_elf.h"
#include "components/gorlami/type_elf.h"

namespace gorlami {

// What each section's header says about its use, found while the headers are
// read. Only 0, kVerdictSane, kVerdictSane | kVerdictMapped and all four
// bits occur.
using SectionVerdict = uint32_t;
// Address and file ranges are acceptable; without it the parse fails.
inline constexpr SectionVerdict kVerdictSane = 1;
// The section is a mapping of the address translation.
inline constexpr SectionVerdict kVerdictMapped = 2;
// Its file range counts towards the image's extent.
inline constexpr SectionVerdict kVerdictFileBacked = 4;
// It may be a relocation section or an executable section.
inline constexpr SectionVerdict kVerdictScannable = 8;

// The bound on every section's address range, and on the file range of
// SHT_NOBITS sections.
inline constexpr uint64_t kSectionAddressLimit = 0x7FFF0000;

// The per-class layouts.
struct Elf32Traits {
  using Ehdr = elf::Elf32_Ehdr;
  using Shdr = elf::Elf32_Shdr;
  using Phdr = elf::Elf32_Phdr;
  static constexpr uint8_t kClass = elf::ELFCLASS32;
  // Bytes of an address: the relocation entry layout and the abs32 width.
  static constexpr uint8_t kBitness = 4;
  static constexpr uint32_t kRelEntrySize = sizeof(elf::Elf32_Rel);
  static constexpr uint32_t kRelaEntrySize = sizeof(elf::Elf32_Rela);
};

struct Elf64Traits {
  using Ehdr = elf::Elf64_Ehdr;
  using Shdr = elf::Elf64_Shdr;
  using Phdr = elf::Elf64_Phdr;
  static constexpr uint8_t kClass = elf::ELFCLASS64;
  static constexpr uint8_t kBitness = 8;
  static constexpr uint32_t kRelEntrySize = sizeof(elf::Elf64_Rel);
  static constexpr uint32_t kRelaEntrySize = sizeof(elf::Elf64_Rela);
};

// The per-architecture facts.
struct ElfX86Traits : Elf32Traits {
  static constexpr ExecutableType kExeType = ExecutableType::kElfX86;
  static constexpr uint16_t kMachine = elf::EM_386;
  static constexpr uint32_t kRelativeType = elf::R_386_RELATIVE;
};

struct ElfX64Traits : Elf64Traits {
  static constexpr ExecutableType kExeType = ExecutableType::kElfX64;
  static constexpr uint16_t kMachine = elf::EM_X86_64;
  static constexpr uint32_t kRelativeType = elf::R_X86_64_RELATIVE;
};

struct ElfArm32Traits : Elf32Traits {
  static constexpr ExecutableType kExeType = ExecutableType::kElfArm32;
  static constexpr uint16_t kMachine = elf::EM_ARM;
  static constexpr uint32_t kRelativeType = elf::R_ARM_RELATIVE;
};

struct ElfAArch64Traits : Elf64Traits {
  static constexpr ExecutableType kExeType = ExecutableType::kElfArm64;
  static constexpr uint16_t kMachine = elf::EM_AARCH64;
  static constexpr uint32_t kRelativeType = elf::R_AARCH64_RELATIVE;
};

// The parts that every variant shares: header checks, address translation,
// relocations and abs32 references. The variants add the rel32 scan and the
// reference groups.
template <class Traits>
class ElfDisassembler : public Disassembler {
 public:
  using Shdr = typename Traits::Shdr;

  ~ElfDisassembler() override;

  ExecutableType GetExecutableType() const override;
  std::string GetExecutableTypeName() const override;
  bool ParseImage(ByteSpan image) override;

  // Whether `image` starts with an ELF file header of this variant: magic,
  // class, little-endian data, ET_EXEC or ET_DYN, version 1, machine and
  // section header size.
  static bool MatchHeader(ByteSpan image);

  // Group 0: the relative relocation entries of [lo, hi).
  std::unique_ptr<ReferenceReader> MakeReadRelocs(offset_t lo, offset_t hi);
  std::unique_ptr<ReferenceWriter> MakeWriteRelocs(MutableByteSpan image);
  // Group 1: the absolute addresses that relative relocations patch.
  std::unique_ptr<ReferenceReader> MakeReadAbs32(offset_t lo, offset_t hi);
  std::unique_ptr<ReferenceWriter> MakeWriteAbs32(MutableByteSpan image);

  // Whether an image offset lies inside an executable section.
  bool IsInExecSection(offset_t offset) const;

  const RvaTranslator& translator() const { return translator_; }
  const std::vector<offset_t>& abs32_locations() const { return abs32_locations_; }

 protected:
  ElfDisassembler();

  // Finds the rel32 references of one executable section.
  virtual void ScanExecSection(const Shdr& section) = 0;
  // Sorts the rel32 location lists once every section is scanned.
  virtual void FinishScan() = 0;

  // The file range of `section`, which the verdicts checked to fit.
  static OffsetRange FileRange(const Shdr& section);

 private:
  bool ReadHeaders();
  void CollectSections();
  void CollectAbs32();

  // The section header table, copied out of the image.
  std::vector<Shdr> sections_;
  std::vector<SectionVerdict> section_verdicts_;
  RvaTranslator translator_;
  std::vector<RelocSection> reloc_sections_;
  // Indexes into sections_ of the executable sections, by sh_offset.
  std::vector<size_t> exec_sections_;
  std::vector<offset_t> abs32_locations_;
};

// x86 and x64: one rel32 type, the 32-bit displacements of E8, E9 and
// 0F 80-8F (and, on x64, RIP-relative accesses).
template <class Traits, class Scanner>
class ElfDisassemblerIntel : public ElfDisassembler<Traits> {
 public:
  using Shdr = typename Traits::Shdr;

  ElfDisassemblerIntel();
  ~ElfDisassemblerIntel() override;

  std::vector<ReferenceGroup> GetReferenceGroups() const override;

  // Group 2.
  std::unique_ptr<ReferenceReader> MakeReadRel32(offset_t lo, offset_t hi);
  std::unique_ptr<ReferenceWriter> MakeWriteRel32(MutableByteSpan image);

 protected:
  void ScanExecSection(const Shdr& section) override;
  void FinishScan() override;

 private:
  std::vector<offset_t> rel32_locations_;
};

class ElfDisassemblerX86 : public ElfDisassemblerIntel<ElfX86Traits, Rel32ScannerX86> {
 public:
  ElfDisassemblerX86();
  ~ElfDisassemblerX86() override;
};

class ElfDisassemblerX64 : public ElfDisassemblerIntel<ElfX64Traits, Rel32ScannerX64> {
 public:
  ElfDisassemblerX64();
  ~ElfDisassemblerX64() override;
};

// ARM and AArch64: one rel32 type (and one location list) per branch form.
template <class Traits, size_t kNumForms>
class ElfDisassemblerArm : public ElfDisassembler<Traits> {
 public:
  using Shdr = typename Traits::Shdr;

  ~ElfDisassemblerArm() override;

 protected:
  ElfDisassemblerArm();

  // The scanner of one executable section.
  virtual std::unique_ptr<Rel32Scanner> MakeRel32Scanner(const Shdr& section) = 0;

  void ScanExecSection(const Shdr& section) override;
  void FinishScan() override;

  // The group of form Codec::kForm: {width, type tag 2 + form, pool 2}.
  template <class Codec>
  static ReferenceGroup MakeGroup();

 private:
  // The groups of the branch forms.
  template <class Codec>
  std::unique_ptr<ReferenceReader> MakeReadRel32(offset_t lo, offset_t hi);
  template <class Codec>
  std::unique_ptr<ReferenceWriter> MakeWriteRel32(MutableByteSpan image);

  std::array<std::vector<offset_t>, kNumForms> rel32_locations_;
};

class ElfDisassemblerArm32 : public ElfDisassemblerArm<ElfArm32Traits, kNumArmBranchForms> {
 public:
  ElfDisassemblerArm32();
  ~ElfDisassemblerArm32() override;

  std::vector<ReferenceGroup> GetReferenceGroups() const override;

  // Whether a section holds THUMB2 code: when its address or size is not a
  // multiple of 4, or when fewer than 40 % of its words carry the ARM
  // condition "always" (0xE in the top four bits). Logs the count at INFO.
  static bool IsThumb2Section(ByteSpan image, const elf::Elf32_Shdr& section);

 protected:
  std::unique_ptr<Rel32Scanner> MakeRel32Scanner(const elf::Elf32_Shdr& section) override;
};

class ElfDisassemblerAArch64 : public ElfDisassemblerArm<ElfAArch64Traits, kNumA64BranchForms> {
 public:
  ElfDisassemblerAArch64();
  ~ElfDisassemblerAArch64() override;

  std::vector<ReferenceGroup> GetReferenceGroups() const override;

 protected:
  std::unique_ptr<Rel32Scanner> MakeRel32Scanner(const elf::Elf64_Shdr& section) override;
};

}  // namespace gorlami

#endif  // COMPONENTS_GORLAMI_DISASSEMBLER_ELF_H_
