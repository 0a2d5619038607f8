// The base relocation table of PE images: the check that splits it into
// blocks, the walk over its 2-byte entries, and the reader and writer of the
// relocation reference type, whose location is an entry and whose target is
// the address body the entry patches.
//
// A block is {PageRVA, SizeOfBlock} followed by 16-bit entries: 4 bits of
// type, 12 bits of offset within the page. x86 images use type 3 (32-bit
// address), x64 images type 10 (64-bit); other entries (such as the type 0
// padding) are walked over but never reported.

#ifndef COMPONENTS_GORLAMI_RELOC_WIN32_H_
#define COMPONENTS_GORLAMI_RELOC_WIN32_H_

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <vector>

#include "components/gorlami/address_translator.h"
#include "components/gorlami/buffer_view.h"
#include "components/gorlami/image_utils.h"

namespace gorlami {

// Where the relocation table lies in the image.
struct RelocRegion {
  uint64_t offset = kUnmappedOffset;
  uint64_t size = 0;
};

struct RelocEntry {
  uint8_t type;
  // Offset of the 2-byte entry.
  offset_t location;
  // PageRVA + the entry's low 12 bits.
  rva_t target_rva;
};

// Splits `region` (inside `image`) into blocks and fills `block_offsets`
// with their offsets, ascending. False when a SizeOfBlock is below 8, not a
// multiple of 4 or larger than what remains, or when 1 to 7 bytes trail the
// last block; an empty region has no blocks and succeeds.
bool ScanRelocBlocks(ByteSpan image, RelocRegion region, std::vector<offset_t>* block_offsets);

// Walks the entries whose locations lie in [lo, hi) of a region that
// ScanRelocBlocks accepted, in order.
class RelocEntryReader {
 public:
  // `block_offsets` must outlive the reader; lo <= hi.
  RelocEntryReader(ByteSpan image,
                   RelocRegion region,
                   const std::vector<offset_t>& block_offsets,
                   offset_t lo,
                   offset_t hi);

  std::optional<RelocEntry> GetNext();

 private:
  // Makes the block at `block` current; false when it does not fit before
  // the scan end with at least one entry, or its size is odd or below 8.
  bool LoadBlock(uint64_t block);

  ByteSpan image_;
  uint64_t end_;
  uint64_t current_;
  uint64_t block_end_;
  rva_t page_rva_ = 0;
};

// The relocation references: entries of one type whose target converts to
// an offset below `target_bound` (so that the whole address body lies in the
// image).
class PeRelocReader : public ReferenceReader {
 public:
  PeRelocReader(RelocEntryReader entries,
                uint16_t entry_type,
                offset_t target_bound,
                const RvaTranslator& translator);
  ~PeRelocReader() override;

  std::optional<Reference> GetNext() override;

 private:
  RelocEntryReader entries_;
  uint16_t entry_type_;
  offset_t target_bound_;
  CachedRvaToOffset target_rva_to_offset_;
};

// Rewrites an entry so that it points at the reference's target, which must
// lie in the page of the entry's block; otherwise logs "Invalid RVA at
// <location>." and leaves the entry. An entry outside the image, or before
// the first block, is skipped.
class PeRelocWriter : public ReferenceWriter {
 public:
  // `block_offsets` and `translator` must outlive the writer.
  PeRelocWriter(uint32_t entry_type,
                MutableByteSpan image,
                const std::vector<offset_t>& block_offsets,
                const RvaTranslator& translator);
  ~PeRelocWriter() override;

  void PutNext(Reference reference) override;

 private:
  uint32_t entry_type_;
  MutableByteSpan image_;
  const std::vector<offset_t>& block_offsets_;
  CachedOffsetToRva target_offset_to_rva_;
};

// A writer that ignores every reference, for types whose data cannot be
// found.
class EmptyReferenceWriter : public ReferenceWriter {
 public:
  void PutNext(Reference) override {}
};

}  // namespace gorlami

#endif  // COMPONENTS_GORLAMI_RELOC_WIN32_H_
