/*
 * Parses little-endian ELF executables for x86, x64, ARM and AArch64 and offers their references
 * to the apply. ParseImage runs its steps in a fixed order, and each later step reads state the
 * earlier ones filled. ReadHeaders checks the header, bounds the section and segment tables, rates
 * each section and builds the address translator, then trims the image to what they cover.
 * CollectSections picks relocation and executable sections sorted by offset. CollectAbs32 turns
 * relocation targets into absolute-address locations. Each executable section is then scanned for
 * relative branches, which FinishScan sorts and dedups. The Intel and Arm subclasses supply the
 * scanning and their reference groups.
 */
#include "components/gorlami/disassembler_elf.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <utility>

#include "base/logging/logging.h"
#include "components/gorlami/abs32_utils.h"

namespace gorlami {

namespace {

// A copy of the record of type T at `offset` of `image`; the caller has
// checked that it lies inside.
template <class T>
T ReadRecord(ByteSpan image, uint64_t offset) {
  T record;
  // SubSpan checks the bounds and stops the process when they fail. memcpy makes no alignment
  // assumption about the record's place in the image.
  memcpy(&record, image.SubSpan(static_cast<size_t>(offset), sizeof(T)).data(), sizeof(T));
  return record;
}

// Whether a table of `count` entries of `entry_size` bytes fits in the image
// from `offset` (clamped to the image size) on; if so, its start and end.
bool TableFits(size_t image_size,
               uint64_t offset,
               uint64_t count,
               uint64_t entry_size,
               uint64_t* start,
               uint64_t* end) {
  *start = std::min<uint64_t>(offset, image_size);
  // start is at most image_size, so the subtraction cannot wrap. Example: size 100, offset 200,
  // count 0 gives start 100; 0 > 0 is false, so the table fits with end 100, while any non-empty
  // table there fails.
  if (count * entry_size > image_size - *start)
    return false;
  *end = *start + count * entry_size;
  return true;
}

// Executable sections that overlap are scanned twice where they overlap;
// each location is kept once, so that readers yield it once.
void SortAndUniquify(std::vector<offset_t>* locations) {
  // Sorting brings duplicates together so unique can drop them.
  std::sort(locations->begin(), locations->end());
  locations->erase(std::unique(locations->begin(), locations->end()), locations->end());
  locations->shrink_to_fit();
}

}  // namespace

// ElfDisassembler

template <class Traits>
ElfDisassembler<Traits>::ElfDisassembler() = default;

template <class Traits>
ElfDisassembler<Traits>::~ElfDisassembler() = default;

template <class Traits>
ExecutableType ElfDisassembler<Traits>::GetExecutableType() const {
  return Traits::kExeType;
}

template <class Traits>
std::string ElfDisassembler<Traits>::GetExecutableTypeName() const {
  return std::string(ExecutableTypeName(Traits::kExeType));
}

template <class Traits>
bool ElfDisassembler<Traits>::MatchHeader(ByteSpan image) {
  // The magic is tested first, so short non-ELF input is rejected before the size test.
  static constexpr uint8_t kMagic[] = {0x7F, 'E', 'L', 'F'};
  ByteCursor cursor(image);
  if (!cursor.StartsWith(ByteSpan(kMagic, sizeof(kMagic))))
    return false;
  if (image.size() < sizeof(typename Traits::Ehdr))
    return false;
  const auto header = ReadRecord<typename Traits::Ehdr>(image, 0);
  // All conditions must hold: the class, little-endian data, an executable or shared object, the
  // current version in both fields, the machine, and a section entry size equal to sizeof(Shdr),
  // which the table copy in ReadHeaders relies on.
  return header.e_ident[elf::EI_CLASS] == Traits::kClass &&
         header.e_ident[elf::EI_DATA] == elf::ELFDATA2LSB &&
         (header.e_type == elf::ET_EXEC || header.e_type == elf::ET_DYN) &&
         header.e_version == elf::EV_CURRENT &&
         header.e_ident[elf::EI_VERSION] == elf::EV_CURRENT &&
         header.e_machine == Traits::kMachine && header.e_shentsize == sizeof(Shdr);
}

template <class Traits>
bool ElfDisassembler<Traits>::ParseImage(ByteSpan image) {
  // Stored before ReadHeaders, which reads image_ and on success replaces it with the trimmed
  // span.
  image_ = image;
  if (!ReadHeaders())
    return false;
  // CollectAbs32 needs the relocation sections that CollectSections found. The scans need the
  // abs32 locations and the executable sections.
  CollectSections();
  CollectAbs32();
  for (size_t index : exec_sections_)
    ScanExecSection(sections_[index]);
  FinishScan();
  return true;
}

template <class Traits>
bool ElfDisassembler<Traits>::ReadHeaders() {
  using Phdr = typename Traits::Phdr;
  const size_t size = image_.size();
  // File offsets and sizes are later narrowed to 32-bit offset_t and rva_t, so larger images are
  // refused.
  if (uint64_t{size} > 0xFFFFFFFF)
    return false;
  if (!MatchHeader(image_))
    return false;
  const auto header = ReadRecord<typename Traits::Ehdr>(image_, 0);

  // Both tables must lie inside the image before their counts drive a loop.
  uint64_t sections_start, sections_end;
  if (!TableFits(size, header.e_shoff, header.e_shnum, sizeof(Shdr), &sections_start,
                 &sections_end)) {
    return false;
  }
  uint64_t segments_start, segments_end;
  if (!TableFits(size, header.e_phoff, header.e_phnum, sizeof(Phdr), &segments_start,
                 &segments_end)) {
    return false;
  }
  // The name table index must be a real section; this also rejects any image with zero sections,
  // since 0 >= 0.
  if (header.e_shstrndx >= header.e_shnum)
    return false;

  sections_.resize(header.e_shnum);
  // An empty table is skipped.
  if (!sections_.empty()) {
    memcpy(sections_.data(), image_.data() + sections_start, sections_.size() * sizeof(Shdr));
  }

  const Shdr& names = sections_[header.e_shstrndx];
  // A non-empty name table must lie inside the image and end in a zero byte, so that every name in
  // it is terminated.
  if (names.sh_size != 0) {
    const uint64_t names_start = std::min<uint64_t>(names.sh_offset, size);
    if (names.sh_size > size - names_start || image_[names_start + names.sh_size - 1] != 0)
      return false;
  }

  // extent grows to the end of anything the file covers. Every end added is first checked to be at
  // most the size, so the trim below cannot fail its check.
  uint64_t extent = std::max(sections_end, segments_end);

  for (uint16_t i = 0; i < header.e_phnum; ++i) {
    const Phdr segment = ReadRecord<Phdr>(image_, segments_start + uint64_t{i} * sizeof(Phdr));
    const uint64_t offset = segment.p_offset;
    const uint64_t file_size = segment.p_filesz;
    // Each value is at most 0xFFFFFFFF as a uint64_t, so the sum cannot wrap and is checked
    // against the 32-bit limit.
    if (offset > 0xFFFFFFFF || file_size > 0xFFFFFFFF || offset + file_size > 0xFFFFFFFF)
      return false;
    if (offset > size || file_size > size - offset)
      return false;
    extent = std::max(extent, offset + file_size);
  }

  std::vector<RvaTranslator::Mapping> mappings;
  section_verdicts_.reserve(sections_.size());
  for (const Shdr& section : sections_) {
    const uint64_t addr = section.sh_addr;
    const uint64_t offset = section.sh_offset;
    const uint64_t section_size = section.sh_size;
    SectionVerdict verdict;
    // SHT_NOBITS sections occupy no file bytes, so their offset and size are bounded by
    // kSectionAddressLimit rather than by the file size.
    const uint64_t file_limit = section.sh_type == elf::SHT_NOBITS ? kSectionAddressLimit : size;
    // A verdict of 0 lacks kVerdictSane, so one such section rejects the whole image at the check
    // below.
    if (addr > kSectionAddressLimit || section_size > kSectionAddressLimit - addr) {
      verdict = 0;
    } else if (offset > file_limit || section_size > file_limit - offset) {
      verdict = 0;
    } else if (section_size == 0 || addr == 0) {
      verdict = kVerdictSane;
    } else if (section.sh_type == elf::SHT_NOBITS) {
      // TLS NOBITS sections are only sane; other NOBITS sections get address space but no file
      // bytes.
      verdict = (section.sh_flags & elf::SHF_TLS) ? kVerdictSane : kVerdictSane | kVerdictMapped;
    } else {
      verdict = kVerdictSane | kVerdictMapped | kVerdictFileBacked | kVerdictScannable;
    }
    section_verdicts_.push_back(verdict);
    // The verdict is pushed before this test, so section_verdicts_ stays index-aligned with
    // sections_ when parsing continues.
    if (!(verdict & kVerdictSane))
      return false;
    if (verdict & kVerdictMapped) {
      mappings.push_back({static_cast<offset_t>(offset), static_cast<offset_t>(section_size),
                          static_cast<rva_t>(addr), static_cast<rva_t>(section_size)});
    }
    if (verdict & kVerdictFileBacked)
      extent = std::max(extent, offset + section_size);
  }

  // Any error from the translator over these mappings rejects the image.
  if (translator_.Initialize(std::move(mappings)) != RvaTranslator::kOk)
    return false;
  image_ = image_.SubSpan(0, static_cast<size_t>(extent));
  return true;
}

template <class Traits>
OffsetRange ElfDisassembler<Traits>::FileRange(const Shdr& section) {
  // Meaningful only for sections whose range ReadHeaders checked, which holds for the scannable
  // sections passed here.
  return {static_cast<offset_t>(section.sh_offset),
          static_cast<offset_t>(section.sh_offset + section.sh_size)};
}

template <class Traits>
void ElfDisassembler<Traits>::CollectSections() {
  for (size_t i = 0; i < sections_.size(); ++i) {
    // Only file-backed, non-empty, addressed, non-NOBITS sections are considered.
    if (!(section_verdicts_[i] & kVerdictScannable))
      continue;
    const Shdr& section = sections_[i];
    // The entry size must match the traits so that the reader steps through whole records.
    if ((section.sh_type == elf::SHT_RELA && section.sh_entsize == Traits::kRelaEntrySize) ||
        (section.sh_type == elf::SHT_REL && section.sh_entsize == Traits::kRelEntrySize)) {
      reloc_sections_.push_back(
          {section.sh_offset, section.sh_size, static_cast<uint32_t>(section.sh_entsize)});
    } else if (section.sh_type == elf::SHT_PROGBITS && (section.sh_flags & elf::SHF_EXECINSTR)) {
      exec_sections_.push_back(i);
    }
  }
  // Stable, so that sections at one offset keep their table order.
  std::stable_sort(
      reloc_sections_.begin(), reloc_sections_.end(),
      [](const RelocSection& a, const RelocSection& b) { return a.offset < b.offset; });
  // Sorting by offset lets IsInExecSection binary-search this list.
  std::stable_sort(exec_sections_.begin(), exec_sections_.end(), [this](size_t a, size_t b) {
    return sections_[a].sh_offset < sections_[b].sh_offset;
  });
}

template <class Traits>
void ElfDisassembler<Traits>::CollectAbs32() {
  // Reads relocations over the whole trimmed image; each relocation's target becomes a candidate
  // abs32 location.
  std::unique_ptr<ReferenceReader> relocs = MakeReadRelocs(0, static_cast<offset_t>(size()));
  while (std::optional<Reference> reloc = relocs->GetNext())
    abs32_locations_.push_back(reloc->target);
  std::sort(abs32_locations_.begin(), abs32_locations_.end());

  // Locations whose stored address the translator cannot map are removed, and the count is logged.
  const size_t untranslatable = DropUntranslatableAbs32(
      image_, AbsAddressCodec(Traits::kBitness, 0), translator_, &abs32_locations_);
  if (untranslatable > 0)
    LOG(WARNING) << "Removed " << untranslatable << " untranslatable abs32 references.";
  // Locations whose bodies overlap are removed next, and that count is logged too.
  const size_t overlapping = DropOverlappingAbs32(Traits::kBitness, &abs32_locations_);
  if (overlapping > 0)
    LOG(WARNING) << "Removed " << overlapping << " abs32 references with overlapping bodies.";
  abs32_locations_.shrink_to_fit();
}

template <class Traits>
bool ElfDisassembler<Traits>::IsInExecSection(offset_t offset) const {
  // upper_bound finds the first section that starts after offset, so the one before it is the last
  // section starting at or before offset. Example: sections at 0x100 (size 0x50) and 0x200, with
  // offset 0x180: 0x180 - 0x100 = 0x80 is not below 0x50, so the result is false.
  auto it = std::upper_bound(
      exec_sections_.begin(), exec_sections_.end(), offset,
      [this](offset_t value, size_t index) { return value < sections_[index].sh_offset; });
  if (it == exec_sections_.begin())
    return false;
  const Shdr& section = sections_[*(it - 1)];
  // offset is at least sh_offset here, so the unsigned difference does not wrap.
  return offset - section.sh_offset < section.sh_size;
}

template <class Traits>
std::unique_ptr<ReferenceReader> ElfDisassembler<Traits>::MakeReadRelocs(offset_t lo, offset_t hi) {
  // Without relocation sections, an empty reader is returned.
  if (reloc_sections_.empty())
    return std::make_unique<EmptyReferenceReader>();
  return std::make_unique<ElfRelocReader>(image_, Traits::kBitness, reloc_sections_,
                                          Traits::kRelativeType, lo, hi, translator_);
}

template <class Traits>
std::unique_ptr<ReferenceWriter> ElfDisassembler<Traits>::MakeWriteRelocs(MutableByteSpan image) {
  return std::make_unique<ElfRelocWriter>(image, Traits::kBitness, translator_);
}

template <class Traits>
std::unique_ptr<ReferenceReader> ElfDisassembler<Traits>::MakeReadAbs32(offset_t lo, offset_t hi) {
  // Reads the abs32 locations that lie between lo and hi, decoding each with the bitness-specific
  // codec.
  Abs32TargetScanner scanner(image_, AbsAddressCodec(Traits::kBitness, 0), abs32_locations_, lo,
                             hi);
  return std::make_unique<Abs32Reader>(std::move(scanner), translator_);
}

template <class Traits>
std::unique_ptr<ReferenceWriter> ElfDisassembler<Traits>::MakeWriteAbs32(MutableByteSpan image) {
  return std::make_unique<Abs32Writer>(image, AbsAddressCodec(Traits::kBitness, 0), translator_);
}

// ElfDisassemblerIntel

template <class Traits, class Scanner>
ElfDisassemblerIntel<Traits, Scanner>::ElfDisassemblerIntel() = default;

template <class Traits, class Scanner>
ElfDisassemblerIntel<Traits, Scanner>::~ElfDisassemblerIntel() = default;

template <class Traits, class Scanner>
std::vector<ReferenceGroup> ElfDisassemblerIntel<Traits, Scanner>::GetReferenceGroups() const {
  using Self = ElfDisassemblerIntel<Traits, Scanner>;
  using Base = ElfDisassembler<Traits>;
  std::vector<ReferenceGroup> groups;
  // The second field of the type traits is the type tag; tags 0, 1 and 2 equal the group
  // positions, as GetReferenceGroups requires.
  groups.push_back(ReferenceGroup::Make<Base>({Traits::kBitness, 0, 0}, &Base::MakeReadRelocs,
                                              &Base::MakeWriteRelocs));
  groups.push_back(ReferenceGroup::Make<Base>({Traits::kBitness, 1, 1}, &Base::MakeReadAbs32,
                                              &Base::MakeWriteAbs32));
  // Relative branches are 4 bytes wide on both x86 and x64.
  groups.push_back(
      ReferenceGroup::Make<Self>({4, 2, 2}, &Self::MakeReadRel32, &Self::MakeWriteRel32));
  return groups;
}

template <class Traits, class Scanner>
std::unique_ptr<ReferenceReader> ElfDisassemblerIntel<Traits, Scanner>::MakeReadRel32(offset_t lo,
                                                                                      offset_t hi) {
  // this-> is needed to reach members of the dependent base class.
  return std::make_unique<X86Rel32Reader>(this->image(), lo, hi, rel32_locations_,
                                          this->translator());
}

template <class Traits, class Scanner>
std::unique_ptr<ReferenceWriter> ElfDisassemblerIntel<Traits, Scanner>::MakeWriteRel32(
    MutableByteSpan image) {
  return std::make_unique<X86Rel32Writer>(image, this->translator());
}

template <class Traits, class Scanner>
void ElfDisassemblerIntel<Traits, Scanner>::ScanExecSection(const Shdr& section) {
  // Each section gets a fresh scanner over the trimmed image.
  Scanner scanner(this->image(), this->translator());
  // rel32_locations_ gathers the hits of every section; overlapping sections can add a location
  // twice until FinishScan.
  ScanRel32InSection(&scanner, this->translator(), this->FileRange(section),
                     static_cast<rva_t>(section.sh_addr), static_cast<rva_t>(section.sh_size),
                     this->abs32_locations(), Traits::kBitness, &rel32_locations_);
}

template <class Traits, class Scanner>
void ElfDisassemblerIntel<Traits, Scanner>::FinishScan() {
  SortAndUniquify(&rel32_locations_);
}

// ElfDisassemblerArm

template <class Traits, size_t kNumForms>
ElfDisassemblerArm<Traits, kNumForms>::ElfDisassemblerArm() = default;

template <class Traits, size_t kNumForms>
ElfDisassemblerArm<Traits, kNumForms>::~ElfDisassemblerArm() = default;

template <class Traits, size_t kNumForms>
void ElfDisassemblerArm<Traits, kNumForms>::ScanExecSection(const Shdr& section) {
  // The subclass picks the scanner per section, such as ARM or Thumb-2 on ARM32.
  std::unique_ptr<Rel32Scanner> scanner = MakeRel32Scanner(section);
  // Caches translator lookups across all candidates of this section.
  CachedRvaToOffset target_rva_to_offset(this->translator());
  // Only the stretches of the section between abs32 bodies are searched for branches.
  Abs32GapIterator gaps(this->FileRange(section), this->abs32_locations(), Traits::kBitness);
  while (std::optional<OffsetRange> gap = gaps.Next()) {
    scanner->SetRegion(*gap);
    while (scanner->FindNext()) {
      const Rel32Candidate& candidate = scanner->candidate();
      const offset_t target = target_rva_to_offset.Convert(candidate.target_rva);
      // A candidate whose target is unmapped or lies outside executable sections is skipped
      // without Accept.
      if (target == kUnmappedOffset || !this->IsInExecSection(target))
        continue;
      scanner->Accept();
      // Locations are kept per branch form, matching that form's reader and writer.
      rel32_locations_[candidate.form].push_back(candidate.location);
    }
  }
}

template <class Traits, size_t kNumForms>
void ElfDisassemblerArm<Traits, kNumForms>::FinishScan() {
  // Each form's list is sorted and deduplicated on its own.
  for (std::vector<offset_t>& locations : rel32_locations_)
    SortAndUniquify(&locations);
}

template <class Traits, size_t kNumForms>
template <class Codec>
std::unique_ptr<ReferenceReader> ElfDisassemblerArm<Traits, kNumForms>::MakeReadRel32(offset_t lo,
                                                                                      offset_t hi) {
  // The reader walks only the locations of this codec's form.
  return std::make_unique<ArmRel32Reader<Codec>>(this->translator(), this->image(),
                                                 rel32_locations_[Codec::kForm], lo, hi);
}

template <class Traits, size_t kNumForms>
template <class Codec>
std::unique_ptr<ReferenceWriter> ElfDisassemblerArm<Traits, kNumForms>::MakeWriteRel32(
    MutableByteSpan image) {
  return std::make_unique<ArmRel32Writer<Codec>>(image, this->translator());
}

template <class Traits, size_t kNumForms>
template <class Codec>
ReferenceGroup ElfDisassemblerArm<Traits, kNumForms>::MakeGroup() {
  using Self = ElfDisassemblerArm<Traits, kNumForms>;
  // The tag is 2 + the form, after relocations (0) and abs32 (1). Positions then match tags only
  // when the groups are pushed in order of kForm.
  const ReferenceTypeTraits traits = {Codec::kWidth, static_cast<TypeTag>(2 + Codec::kForm), 2};
  return ReferenceGroup(
      traits,
      [](Disassembler* disasm, offset_t lo, offset_t hi) {
        return static_cast<Self*>(disasm)->template MakeReadRel32<Codec>(lo, hi);
      },
      [](MutableByteSpan image, Disassembler* disasm) {
        return static_cast<Self*>(disasm)->template MakeWriteRel32<Codec>(image);
      },
      [](Disassembler*, ByteSpan old_image, ByteSpan new_image) {
        return std::unique_ptr<ReferenceByteMixer>(
            std::make_unique<ArmReferenceByteMixer<Codec>>(old_image, new_image));
      });
}

// The variants.

template class ElfDisassembler<ElfX86Traits>;
// The templates are defined in this file, so each variant used elsewhere is instantiated here.
template class ElfDisassembler<ElfX64Traits>;
template class ElfDisassembler<ElfArm32Traits>;
template class ElfDisassembler<ElfAArch64Traits>;
template class ElfDisassemblerIntel<ElfX86Traits, Rel32ScannerX86>;
template class ElfDisassemblerIntel<ElfX64Traits, Rel32ScannerX64>;
template class ElfDisassemblerArm<ElfArm32Traits, kNumArmBranchForms>;
template class ElfDisassemblerArm<ElfAArch64Traits, kNumA64BranchForms>;

ElfDisassemblerX86::ElfDisassemblerX86() = default;
ElfDisassemblerX86::~ElfDisassemblerX86() = default;
ElfDisassemblerX64::ElfDisassemblerX64() = default;
ElfDisassemblerX64::~ElfDisassemblerX64() = default;

// ElfDisassemblerArm32

ElfDisassemblerArm32::ElfDisassemblerArm32() = default;
ElfDisassemblerArm32::~ElfDisassemblerArm32() = default;

// Relocations and abs32 are 4 bytes wide, followed by the five Arm branch forms as groups 2 to 6.
std::vector<ReferenceGroup> ElfDisassemblerArm32::GetReferenceGroups() const {
  using Base = ElfDisassembler<ElfArm32Traits>;
  std::vector<ReferenceGroup> groups;
  groups.push_back(
      ReferenceGroup::Make<Base>({4, 0, 0}, &Base::MakeReadRelocs, &Base::MakeWriteRelocs));
  groups.push_back(
      ReferenceGroup::Make<Base>({4, 1, 1}, &Base::MakeReadAbs32, &Base::MakeWriteAbs32));
  groups.push_back(MakeGroup<Arm24Codec>());
  groups.push_back(MakeGroup<Thumb8Codec>());
  groups.push_back(MakeGroup<Thumb11Codec>());
  groups.push_back(MakeGroup<Thumb20Codec>());
  groups.push_back(MakeGroup<Thumb24Codec>());
  return groups;
}

bool ElfDisassemblerArm32::IsThumb2Section(ByteSpan image, const elf::Elf32_Shdr& section) {
  // A section whose address or size is not a multiple of 4 is treated as Thumb-2 at once.
  if (section.sh_addr % 4 != 0 || section.sh_size % 4 != 0)
    return true;
  // Only scannable executable sections reach here, and ReadHeaders checked that their range lies
  // inside the image.
  const ByteSpan bytes = image.SubSpan(section.sh_offset, section.sh_size);
  const uint32_t words = section.sh_size / 4;
  uint32_t always = 0;
  for (uint32_t i = 0; i < words; ++i) {
    // The top four bits of a little-endian word are in its last byte.
    if ((bytes[i * 4 + 3] >> 4) == 0xE)
      ++always;
  }
  // words > 0 keeps the percentage from dividing by zero; formatting happens only when info
  // logging is on.
  if (words > 0 && base::ShouldLogAtSeverity(base::LOGGING_INFO)) {
    char text[80];
    snprintf(text, sizeof(text), "Section scan: %u / %u => %.2f%%", always, words,
             always * 100.0 / words);
    LOG(INFO) << text;
  }
  // The section counts as Thumb-2 when fewer than 40% of its words carry that condition. For
  // example, 100 words with 30 hits gives 40 > 30, so Thumb-2, while 50 hits gives ARM; an empty
  // section gives 0 > 0, so ARM.
  return words * 0.4 > always;
}

std::unique_ptr<Rel32Scanner> ElfDisassemblerArm32::MakeRel32Scanner(
    const elf::Elf32_Shdr& section) {
  // The scanner is told per section whether to decode Thumb-2 or ARM.
  return std::make_unique<Rel32ScannerArm32>(image(), translator(),
                                             IsThumb2Section(image(), section));
}

// ElfDisassemblerAArch64

ElfDisassemblerAArch64::ElfDisassemblerAArch64() = default;
ElfDisassemblerAArch64::~ElfDisassemblerAArch64() = default;

// On AArch64, relocations and abs32 are 8 bytes wide, followed by the three A64 branch forms as
// groups 2 to 4.
std::vector<ReferenceGroup> ElfDisassemblerAArch64::GetReferenceGroups() const {
  using Base = ElfDisassembler<ElfAArch64Traits>;
  std::vector<ReferenceGroup> groups;
  groups.push_back(
      ReferenceGroup::Make<Base>({8, 0, 0}, &Base::MakeReadRelocs, &Base::MakeWriteRelocs));
  groups.push_back(
      ReferenceGroup::Make<Base>({8, 1, 1}, &Base::MakeReadAbs32, &Base::MakeWriteAbs32));
  groups.push_back(MakeGroup<A64Imm14Codec>());
  groups.push_back(MakeGroup<A64Imm19Codec>());
  groups.push_back(MakeGroup<A64Imm26Codec>());
  return groups;
}

std::unique_ptr<Rel32Scanner> ElfDisassemblerAArch64::MakeRel32Scanner(
    const elf::Elf64_Shdr& /*section*/) {
  // One scanner kind serves all AArch64 sections, so the section is not inspected.
  return std::make_unique<Rel32ScannerAArch64>(image(), translator());
}

}  // namespace gorlami
