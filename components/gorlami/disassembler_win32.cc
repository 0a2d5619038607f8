/*
 * Parses 32- and 64-bit PE images and hands out readers and writers for three kinds of references;
 * the template is built once for each traits type. ParseImage checks the headers and section
 * table, fills the RVA translator and trims the image to its furthest section data. References are
 * found lazily afterwards. Reloc entries are parsed on first demand, abs32 locations come from
 * reloc targets, and rel32 locations come from scanning code sections with the abs32 list passed
 * in. Each step triggers the one before it and caches its result behind a flag.
 */
#include "components/gorlami/disassembler_win32.h"

#include <string.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "components/gorlami/abs32_utils.h"
#include "components/gorlami/fixed_location_logging.h"
#include "components/gorlami/rel32_utils.h"

namespace gorlami {

namespace {

// Source tag attached to every warning this file logs.
constexpr char kWin32LogSource[] = "disassembler_win32";

// The largest SizeOfImage, and every section end, stays below kOffsetLimit.
constexpr uint32_t kMaxSizeOfImage = 0x7FFFFFFE;
// SizeOfOptionalHeader may exceed its minimum by at most this.
constexpr uint32_t kMaxDataDirectoryBytes = 135;
// Ensures the data directory reaches the base relocation entry, which ReadHeaders reads by index.
constexpr uint32_t kMinNumberOfRvaAndSizes = pe::kImageDirectoryEntryBaseReloc + 1;

constexpr uint8_t kMz[] = {'M', 'Z'};
constexpr uint8_t kPeSignature[] = {'P', 'E', 0, 0};

// Runs the signature test; on success `cursor` is at the COFF file header.
bool MatchPeSignature(ByteSpan image, ByteCursor* cursor) {
  // A local cursor is used so that `cursor` changes only when every test passes.
  ByteCursor position(image);
  if (!position.StartsWith(ByteSpan(kMz, sizeof(kMz))))
    return false;
  pe::ImageDOSHeader dos_header;
  if (!position.GetValue(&dos_header))
    return false;
  const uint32_t e_lfanew = dos_header.e_lfanew;
  // The PE header offset must lie beyond the DOS header and be a multiple of 8; 0x80 can pass, but
  // 0x84 never does.
  if (e_lfanew < sizeof(pe::ImageDOSHeader) || e_lfanew % 8 != 0)
    return false;
  // Restarts from the image start, since e_lfanew is an absolute file offset.
  position = ByteCursor(image);
  position.Skip(e_lfanew);
  if (!position.ConsumePrefix(ByteSpan(kPeSignature, sizeof(kPeSignature))))
    return false;
  *cursor = position;
  return true;
}

bool IsCodeSection(const pe::ImageSectionHeader& section) {
  // Both the execute and the read bits must be set, so a section marked execute-only is not
  // treated as code.
  constexpr uint32_t kCode = pe::kImageScnMemExecute | pe::kImageScnMemRead;
  return (section.Characteristics & kCode) == kCode;
}

template <class Traits>
std::unique_ptr<Rel32Scanner> MakeRel32Scanner(ByteSpan image, const RvaTranslator& translator) {
  // The scanner is chosen at compile time: the x86 traits get the x86 scanner, and every other
  // traits type gets the x64 one.
  if constexpr (Traits::kExeType == ExecutableType::kPeX86)
    return std::make_unique<Rel32ScannerX86>(image, translator);
  else
    return std::make_unique<Rel32ScannerX64>(image, translator);
}

}  // namespace

template <class Traits>
PeDisassembler<Traits>::PeDisassembler() = default;

template <class Traits>
PeDisassembler<Traits>::~PeDisassembler() = default;

template <class Traits>
bool PeDisassembler<Traits>::MatchSignature(ByteSpan image) {
  // The cursor is discarded; only the pass or fail of the signature test matters here.
  ByteCursor cursor;
  return MatchPeSignature(image, &cursor);
}

template <class Traits>
ExecutableType PeDisassembler<Traits>::GetExecutableType() const {
  return Traits::kExeType;
}

template <class Traits>
std::string PeDisassembler<Traits>::GetExecutableTypeName() const {
  return std::string(ExecutableTypeName(Traits::kExeType));
}

template <class Traits>
std::vector<ReferenceGroup> PeDisassembler<Traits>::GetReferenceGroups() const {
  using Self = PeDisassembler<Traits>;
  // The abs32 reader collects its locations from the reloc group's reader, and the rel32 reader
  // collects abs32 locations before scanning, so each group builds on the one listed before it.
  return {
      ReferenceGroup::Make<Self>({2, kReloc, kReloc}, &Self::MakeRelocReader,
                                 &Self::MakeRelocWriter),
      ReferenceGroup::Make<Self>({Traits::kVAWidth, kAbs32, kAbs32}, &Self::MakeAbs32Reader,
                                 &Self::MakeAbs32Writer),
      ReferenceGroup::Make<Self>({4, kRel32, kRel32}, &Self::MakeRel32Reader,
                                 &Self::MakeRel32Writer),
  };
}

template <class Traits>
bool PeDisassembler<Traits>::ParseImage(ByteSpan image) {
  // The image is stored first because ReadHeaders works on image_ and may shorten it.
  image_ = image;
  return ReadHeaders();
}

template <class Traits>
bool PeDisassembler<Traits>::ReadHeaders() {
  using OptionalHeader = typename Traits::OptionalHeader;
  ByteCursor cursor;
  if (!MatchPeSignature(image_, &cursor))
    return false;

  pe::ImageFileHeader file_header;
  if (!cursor.GetValue(&file_header))
    return false;
  // The optional header is always read at its full size, and the section
  // table taken right after it, whatever SizeOfOptionalHeader says.
  OptionalHeader optional_header;
  // Rejecting the short case first also keeps the subtraction below from wrapping.
  if (file_header.SizeOfOptionalHeader < Traits::kMinSizeOfOptionalHeader ||
      !cursor.GetValue(&optional_header)) {
    return false;
  }
  if (optional_header.Magic != Traits::kMagic)
    return false;
  const uint32_t data_directory_bytes =
      file_header.SizeOfOptionalHeader - Traits::kMinSizeOfOptionalHeader;
  // The declared entry count must equal the extra bytes divided by 8: 128 extra bytes require
  // exactly 16 entries, and since 135 / 8 is 16, no larger count can pass.
  if (file_header.SizeOfOptionalHeader % 8 != 0 || data_directory_bytes > kMaxDataDirectoryBytes ||
      optional_header.NumberOfRvaAndSizes != data_directory_bytes / 8) {
    return false;
  }
  // The base relocation directory read next must be among the declared entries.
  if (optional_header.NumberOfRvaAndSizes < kMinNumberOfRvaAndSizes)
    return false;
  // Only the reloc directory and the image base are kept; the directory itself is parsed on
  // demand.
  base_relocation_directory_ = optional_header.DataDirectory[pe::kImageDirectoryEntryBaseReloc];
  image_base_ = optional_header.ImageBase;
  const uint32_t size_of_image = optional_header.SizeOfImage;
  if (size_of_image > kMaxSizeOfImage)
    return false;

  // The count is checked against the bytes there before anything is copied.
  const size_t section_table_offset = image_.size() - cursor.Remaining();
  ByteSpan section_table;
  // Widened to size_t so that count times header size cannot overflow; if too few bytes remain,
  // the parse fails.
  if (!cursor.TakeSpan(size_t{file_header.NumberOfSections} * sizeof(pe::ImageSectionHeader),
                       &section_table)) {
    return false;
  }
  sections_.resize(file_header.NumberOfSections);
  // With zero sections, data() may be null, so the copy is skipped.
  if (!sections_.empty())
    memcpy(sections_.data(), section_table.data(), section_table.size());

  const size_t image_size = image_.size();
  std::vector<RvaTranslator::Mapping> mappings;
  mappings.reserve(sections_.size());
  uint32_t previous_rva = 0;
  // Extent starts at the section table offset and grows to the furthest raw data end; for example,
  // sections ending at 0x3400 and 0x5200 give 0x5200.
  size_t extent = section_table_offset;
  bool has_code = false;
  for (size_t i = 0; i < sections_.size(); ++i) {
    const pe::ImageSectionHeader& section = sections_[i];
    // The start is bounded first and the size is then checked against what remains, so a large
    // pointer plus size cannot wrap.
    if (section.PointerToRawData > image_size ||
        section.SizeOfRawData > image_size - section.PointerToRawData) {
      return false;
    }
    // The virtual range must fit within the capped SizeOfImage; a section starting exactly at
    // SizeOfImage is rejected.
    if (section.VirtualAddress >= size_of_image ||
        section.VirtualSize > size_of_image - section.VirtualAddress) {
      return false;
    }
    // Out-of-order virtual addresses are only logged, and parsing continues.
    if (section.VirtualAddress < previous_rva)
      GORLAMI_LOG_AT(WARNING, kWin32LogSource, 267) << "RVA anomaly found for Section " << i;
    previous_rva = section.VirtualAddress;
    mappings.push_back({section.PointerToRawData, section.SizeOfRawData, section.VirtualAddress,
                        section.VirtualSize});
    extent = std::max(extent, size_t{section.PointerToRawData} + section.SizeOfRawData);
    has_code = has_code || IsCodeSection(section);
  }
  // At least one section, and at least one section with both execute and read bits, are required.
  if (sections_.empty() || extent > image_size || !has_code)
    return false;
  // If the translator rejects the mappings, parsing fails and image_ keeps its full length.
  if (translator_.Initialize(std::move(mappings)) != RvaTranslator::kOk)
    return false;
  // Bytes beyond the extent are dropped: a 0x6000-byte file whose last section ends at 0x5200 is
  // kept as 0x5200 bytes.
  image_ = ByteSpan(image_.data(), extent);
  return true;
}

template <class Traits>
bool PeDisassembler<Traits>::ParseRelocations() {
  // The first call's outcome is kept; later calls report success only if that call stored a
  // region.
  if (relocations_attempted_)
    return reloc_region_.offset != kUnmappedOffset;
  relocations_attempted_ = true;

  // The directory holds an RVA, so it must map to a file offset through the sections.
  const offset_t offset = translator_.RvaToOffset(base_relocation_directory_.VirtualAddress);
  if (offset == kUnmappedOffset)
    return false;
  const uint32_t size = base_relocation_directory_.Size;
  // The offset is bounded first and the size is then checked against what remains, so the sum
  // cannot wrap.
  if (offset > image_.size() || size > image_.size() - offset)
    return false;
  // Entry locations are offsets, which stay below kOffsetLimit.
  if (uint64_t{offset} + size > kOffsetLimit)
    return false;
  const RelocRegion region{offset, size};
  // The block offsets are cleared on failure, so no partly filled list survives a failed scan.
  if (!ScanRelocBlocks(image_, region, &reloc_block_offsets_)) {
    reloc_block_offsets_.clear();
    return false;
  }
  // The region is stored only after a successful scan, and later calls test for it.
  reloc_region_ = region;
  return true;
}

template <class Traits>
std::unique_ptr<ReferenceReader> PeDisassembler<Traits>::MakeRelocReader(offset_t lo, offset_t hi) {
  // Without relocations an empty reader is returned, so abs32 collection then finds no locations.
  if (!ParseRelocations())
    return std::make_unique<EmptyReferenceReader>();
  // The whole address body must lie in the image.
  const size_t size = image_.size();
  // Bounds targets so that a whole address body fits: with 4-byte addresses and a 0x1000-byte
  // image the bound is 0xFFD, and an image shorter than the width minus one gets 0.
  const offset_t target_bound =
      size >= Traits::kVAWidth - 1u ? static_cast<offset_t>(size - (Traits::kVAWidth - 1u)) : 0;
  return std::make_unique<PeRelocReader>(
      RelocEntryReader(image_, reloc_region_, reloc_block_offsets_, lo, hi), Traits::kRelocType,
      target_bound, translator_);
}

template <class Traits>
std::unique_ptr<ReferenceWriter> PeDisassembler<Traits>::MakeRelocWriter(MutableByteSpan image) {
  // A failed parse gives an empty writer, just as the reader falls back to an empty reader.
  if (!ParseRelocations())
    return std::make_unique<EmptyReferenceWriter>();
  return std::make_unique<PeRelocWriter>(Traits::kRelocType, image, reloc_block_offsets_,
                                         translator_);
}

template <class Traits>
std::unique_ptr<ReferenceReader> PeDisassembler<Traits>::MakeAbs32Reader(offset_t lo, offset_t hi) {
  // Collection runs once over the whole image; the scanner is then limited to lo and hi.
  CollectAbs32Locations();
  return std::make_unique<Abs32Reader>(
      Abs32TargetScanner(image_, AbsAddressCodec(Traits::kVAWidth, image_base_), abs32_locations_,
                         lo, hi),
      translator_);
}

template <class Traits>
std::unique_ptr<ReferenceWriter> PeDisassembler<Traits>::MakeAbs32Writer(MutableByteSpan image) {
  // Writing needs no location list, only the address codec and the translator.
  return std::make_unique<Abs32Writer>(image, AbsAddressCodec(Traits::kVAWidth, image_base_),
                                       translator_);
}

template <class Traits>
std::unique_ptr<ReferenceReader> PeDisassembler<Traits>::MakeRel32Reader(offset_t lo, offset_t hi) {
  CollectRel32Locations();
  // The same cached rel32 list serves every requested range.
  return std::make_unique<X86Rel32Reader>(image_, lo, hi, rel32_locations_, translator_);
}

template <class Traits>
std::unique_ptr<ReferenceWriter> PeDisassembler<Traits>::MakeRel32Writer(MutableByteSpan image) {
  return std::make_unique<X86Rel32Writer>(image, translator_);
}

template <class Traits>
void PeDisassembler<Traits>::CollectAbs32Locations() {
  if (abs32_collected_)
    return;
  // The flag is set before the work, so the list is built only once, even if it ends up empty.
  abs32_collected_ = true;

  // Every reloc entry over the whole image is read, and its target is the offset where an abs32
  // body sits.
  std::unique_ptr<ReferenceReader> relocs =
      MakeRelocReader(0, static_cast<offset_t>(image_.size()));
  while (std::optional<Reference> reference = relocs->GetNext())
    abs32_locations_.push_back(reference->target);
  // The list is sorted before both drop passes, so they receive it in offset order.
  std::sort(abs32_locations_.begin(), abs32_locations_.end());

  const size_t untranslatable = DropUntranslatableAbs32(
      image_, AbsAddressCodec(Traits::kVAWidth, image_base_), translator_, &abs32_locations_);
  if (untranslatable > 0) {
    GORLAMI_LOG_AT(WARNING, kWin32LogSource, 343)
        << "Removed " << untranslatable << " untranslatable abs32 references.";
  }
  // Overlap is judged using the address width; for example, with 8-byte bodies, locations 0x100
  // and 0x104 overlap.
  const size_t overlapping = DropOverlappingAbs32(Traits::kVAWidth, &abs32_locations_);
  if (overlapping > 0) {
    GORLAMI_LOG_AT(WARNING, kWin32LogSource, 349)
        << "Removed " << overlapping << " abs32 references with overlapping bodies.";
  }
}

template <class Traits>
void PeDisassembler<Traits>::CollectRel32Locations() {
  if (rel32_collected_)
    return;
  rel32_collected_ = true;

  // Abs32 locations are collected first because they are passed to each section scan.
  CollectAbs32Locations();
  std::unique_ptr<Rel32Scanner> scanner = MakeRel32Scanner<Traits>(image_, translator_);
  for (const pe::ImageSectionHeader& section : sections_) {
    if (!IsCodeSection(section))
      continue;
    // Only the bytes both in the file and in memory hold code.
    const offset_t begin = section.PointerToRawData;
    // For example, 0x1200 raw bytes with a 0x1000 virtual size scan only 0x1000 bytes, leaving the
    // file padding out.
    const offset_t end = begin + std::min(section.SizeOfRawData, section.VirtualSize);
    ScanRel32InSection(scanner.get(), translator_, OffsetRange{begin, end}, section.VirtualAddress,
                       section.VirtualSize, abs32_locations_, Traits::kVAWidth, &rel32_locations_);
  }
  // Sections are scanned in table order, which need not be offset order, so the combined list is
  // sorted.
  std::sort(rel32_locations_.begin(), rel32_locations_.end());
  // Overlapping code sections (only a damaged image has them) scan the same
  // bytes twice; a reader yields each location once.
  rel32_locations_.erase(std::unique(rel32_locations_.begin(), rel32_locations_.end()),
                         rel32_locations_.end());
}

// Explicit instantiations for the two traits types, so the template bodies can stay in this file.
template class PeDisassembler<PeX86Traits>;
template class PeDisassembler<PeX64Traits>;

}  // namespace gorlami
