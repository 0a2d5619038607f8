#include "components/gorlami/reloc_elf.h"

#include <string.h>

#include <algorithm>

#include "base/check.h"
#include "base/logging/logging.h"
#include "components/gorlami/type_elf.h"

namespace gorlami {

namespace {

// The first section whose offset exceeds `offset`.
std::vector<RelocSection>::const_iterator FirstSectionAfter(
    const std::vector<RelocSection>& sections,
    uint64_t offset) {
  return std::upper_bound(
      sections.begin(), sections.end(), offset,
      [](uint64_t value, const RelocSection& section) { return value < section.offset; });
}

// The first entry boundary of `section` at or after `offset` (which is at or
// after the section's start).
uint64_t NextEntryBoundary(const RelocSection& section, uint64_t offset) {
  const uint64_t entries = (offset - section.offset + section.entry_size - 1) / section.entry_size;
  return section.offset + entries * section.entry_size;
}

// Section offsets and sizes lie inside the image, which is below 4 GiB;
// boundaries snapped past an end are clamped to the offset limit, where no
// entry starts.
offset_t ToOffset(uint64_t value) {
  return static_cast<offset_t>(std::min<uint64_t>(value, 0xFFFFFFFF));
}

}  // namespace

ElfRelocReader::ElfRelocReader(ByteSpan image,
                               uint8_t bitness,
                               const std::vector<RelocSection>& sections,
                               uint32_t rel_type,
                               offset_t lo,
                               offset_t hi,
                               const RvaTranslator& translator)
    : image_(image),
      bitness_(bitness),
      rel_type_(rel_type),
      sections_(sections),
      target_rva_to_offset_(translator) {
  CHECK(!sections_.empty());
  CHECK(bitness_ == 4 || bitness_ == 8);

  current_ = FirstSectionAfter(sections_, lo);
  if (current_ != sections_.begin())
    --current_;
  uint64_t cursor = current_->offset;
  if (cursor < lo)
    cursor = NextEntryBoundary(*current_, lo);
  cursor_ = ToOffset(cursor);

  hi_ = hi;
  end_ = hi;
  auto last = FirstSectionAfter(sections_, hi);
  if (last != sections_.begin()) {
    --last;
    if (hi - last->offset < last->size)
      end_ = ToOffset(NextEntryBoundary(*last, hi));
  }
}

ElfRelocReader::~ElfRelocReader() = default;

std::optional<Reference> ElfRelocReader::GetNext() {
  uint64_t entry_size = current_->entry_size;
  uint64_t section_end = current_->offset + current_->size;
  const size_t read_size = bitness_ == 4 ? sizeof(elf::Elf32_Rel) : sizeof(elf::Elf64_Rel);

  while (uint64_t{cursor_} + entry_size <= end_) {
    if (cursor_ >= section_end) {
      ++current_;
      if (current_ == sections_.end())
        return std::nullopt;
      // Sections that overlap, or end inside their last entry, could lead
      // the walk back over entries it has passed; it only goes forward.
      const uint64_t start = std::max<uint64_t>(cursor_, current_->offset);
      cursor_ = ToOffset(NextEntryBoundary(*current_, start));
      entry_size = current_->entry_size;
      if (uint64_t{cursor_} + entry_size > end_)
        return std::nullopt;
      section_end = current_->offset + current_->size;
      continue;
    }

    const offset_t location = cursor_;
    // The end snapped to the entry that hi falls into may reach into a
    // following section, whose entries there begin at or after hi.
    if (location >= hi_)
      return std::nullopt;
    cursor_ = ToOffset(uint64_t{cursor_} + entry_size);
    // A last partial entry of a section that ends at the image end.
    if (read_size > image_.size() || location > image_.size() - read_size)
      continue;

    uint64_t r_offset;
    uint32_t type;
    if (bitness_ == 4) {
      elf::Elf32_Rel rel;
      memcpy(&rel, image_.data() + location, sizeof(rel));
      r_offset = rel.r_offset;
      type = elf::ELF32_R_TYPE(rel.r_info);
    } else {
      elf::Elf64_Rel rel;
      memcpy(&rel, image_.data() + location, sizeof(rel));
      r_offset = rel.r_offset;
      type = elf::ELF64_R_TYPE(rel.r_info);
    }
    if (type != rel_type_)
      continue;
    if (r_offset > 0xFFFFFFFF) {
      LOG(WARNING) << "Warning: Skipping r_offset whose value exceeds 32-bits.";
      continue;
    }
    const rva_t rva = static_cast<rva_t>(r_offset);
    if (rva == kUnmappedRva)
      continue;
    const offset_t target = target_rva_to_offset_.Convert(rva);
    if (target == kUnmappedOffset || target > image_.size() || image_.size() - target < bitness_)
      continue;
    return Reference{location, target};
  }
  return std::nullopt;
}

ElfRelocWriter::ElfRelocWriter(MutableByteSpan image,
                               uint8_t bitness,
                               const RvaTranslator& translator)
    : image_(image), bitness_(bitness), target_offset_to_rva_(translator) {
  CHECK(bitness_ == 4 || bitness_ == 8);
}

ElfRelocWriter::~ElfRelocWriter() = default;

void ElfRelocWriter::PutNext(Reference reference) {
  if (bitness_ > image_.size() || reference.location > image_.size() - bitness_)
    return;
  const rva_t rva = target_offset_to_rva_.Convert(reference.target);
  uint8_t* r_offset = image_.data() + reference.location;
  if (bitness_ == 4) {
    const elf::Elf32_Addr value = rva;
    memcpy(r_offset, &value, sizeof(value));
  } else {
    const elf::Elf64_Addr value = rva;
    memcpy(r_offset, &value, sizeof(value));
  }
}

}  // namespace gorlami
