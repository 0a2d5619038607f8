// The relative relocations of ELF images as references: each entry of a
// SHT_REL or SHT_RELA section whose type is the architecture's relative type
// is a reference located at the entry, targeting the image offset of the
// word the loader patches. ElfRelocReader walks the entries of a range;
// ElfRelocWriter points an entry's r_offset at a new target.
//
// Only r_offset and the type part of r_info are read; addends are never
// read or written. Entries of other types, r_offsets without a file offset
// and patched words that would cross the image end are skipped.

#ifndef COMPONENTS_GORLAMI_RELOC_ELF_H_
#define COMPONENTS_GORLAMI_RELOC_ELF_H_

#include <stdint.h>

#include <optional>
#include <vector>

#include "components/gorlami/address_translator.h"
#include "components/gorlami/buffer_view.h"
#include "components/gorlami/image_utils.h"

namespace gorlami {

// One relocation section of an image: its file range and entry size.
struct RelocSection {
  uint64_t offset;      // sh_offset
  uint64_t size;        // sh_size
  uint32_t entry_size;  // sh_entsize: 8, 12, 16 or 24
};

class ElfRelocReader : public ReferenceReader {
 public:
  // A reader over the entries of `sections` (not empty, sorted by offset,
  // each inside `image`) that begin in [lo, hi) snapped to whole entries: an
  // entry that starts before lo is left out, one that starts before hi is
  // read whole. The walk never goes back: entries of a section that begin
  // before the end of an entry already walked are left out. `bitness` is 4
  // for 32-bit and 8 for 64-bit images; `rel_type` the relative relocation
  // type. Borrows `image`, `sections` and `translator`.
  ElfRelocReader(ByteSpan image,
                 uint8_t bitness,
                 const std::vector<RelocSection>& sections,
                 uint32_t rel_type,
                 offset_t lo,
                 offset_t hi,
                 const RvaTranslator& translator);
  ElfRelocReader(const ElfRelocReader&) = delete;
  ElfRelocReader& operator=(const ElfRelocReader&) = delete;
  ~ElfRelocReader() override;

  // The next relative entry whose patched word lies inside the image:
  // {location = the entry's offset, target = the word's offset}.
  std::optional<Reference> GetNext() override;

 private:
  const ByteSpan image_;
  const uint8_t bitness_;
  const uint32_t rel_type_;
  const std::vector<RelocSection>& sections_;
  std::vector<RelocSection>::const_iterator current_;
  offset_t hi_;
  offset_t end_;
  offset_t cursor_;
  CachedRvaToOffset target_rva_to_offset_;
};

class ElfRelocWriter : public ReferenceWriter {
 public:
  // Borrows `image` and `translator`.
  ElfRelocWriter(MutableByteSpan image, uint8_t bitness, const RvaTranslator& translator);
  ElfRelocWriter(const ElfRelocWriter&) = delete;
  ElfRelocWriter& operator=(const ElfRelocWriter&) = delete;
  ~ElfRelocWriter() override;

  // Writes the address of `reference.target` (kUnmappedRva when no mapping
  // holds it) into r_offset of the entry at `reference.location`, 32-bit or
  // zero-extended to 64-bit. An entry whose r_offset would cross the image
  // end is left alone.
  void PutNext(Reference reference) override;

 private:
  const MutableByteSpan image_;
  const uint8_t bitness_;
  CachedOffsetToRva target_offset_to_rva_;
};

}  // namespace gorlami

#endif  // COMPONENTS_GORLAMI_RELOC_ELF_H_
