/*
 * Parses and rewrites the base relocation table of a PE image. ScanRelocBlocks checks the region
 * once and records where each block starts. RelocEntryReader walks the 16-bit entries of those
 * blocks within an offset range, loading each next block where the previous one ends.
 * PeRelocReader filters those entries by type and target to yield references. PeRelocWriter uses
 * the same block offsets to find an entry's page and re-encode the entry for a new target.
 */
#include "components/gorlami/reloc_win32.h"

#include <string.h>

#include <algorithm>

#include "base/strings/stringprintf.h"
#include "components/gorlami/fixed_location_logging.h"

namespace gorlami {

namespace {

constexpr char kRelocLogSource[] = "reloc_win32";

// The block header: PageRVA, SizeOfBlock.
constexpr uint64_t kBlockHeaderSize = 8;
constexpr uint64_t kEntrySize = 2;

// No bounds check here: each caller first makes sure the bytes lie inside the image.
uint32_t ReadUInt32(ByteSpan image, uint64_t offset) {
  uint32_t value;
  memcpy(&value, image.data() + offset, sizeof(value));
  return value;
}

uint16_t ReadUInt16(ByteSpan image, uint64_t offset) {
  uint16_t value;
  memcpy(&value, image.data() + offset, sizeof(value));
  return value;
}

}  // namespace

// The output is cleared first, so a failed scan never keeps offsets from an earlier call. On
// failure, the offset of the refused block is still listed, because it is pushed before its size
// is checked.
bool ScanRelocBlocks(ByteSpan image, RelocRegion region, std::vector<offset_t>* block_offsets) {
  block_offsets->clear();
  // Written as a subtraction so that a huge size cannot wrap offset + size past the image end.
  if (region.offset > image.size() || region.size > image.size() - region.offset)
    return false;
  uint64_t position = region.offset;
  uint64_t remaining = region.size;
  while (remaining >= kBlockHeaderSize) {
    block_offsets->push_back(static_cast<offset_t>(position));
    const uint32_t size_of_block = ReadUInt32(image, position + 4);
    // These checks keep the walk inside the region and moving forward; a size of 0 would loop in
    // place. One block with a single entry has size 10, not a multiple of 4, so it is refused.
    if (size_of_block > remaining || size_of_block < kBlockHeaderSize || size_of_block % 4 != 0)
      return false;
    position += size_of_block;
    remaining -= size_of_block;
  }
  return remaining == 0;
}

// Clamps lo and hi into the region, then starts in the block holding lo, which is the last block
// offset not above lo. If nothing can be read, current_ and block_end_ stay on end_, so GetNext
// answers none at once.
RelocEntryReader::RelocEntryReader(ByteSpan image,
                                   RelocRegion region,
                                   const std::vector<offset_t>& block_offsets,
                                   offset_t lo,
                                   offset_t hi)
    : image_(image) {
  // Never past the image, whatever region was passed.
  const uint64_t region_begin = std::min<uint64_t>(region.offset, image.size());
  const uint64_t region_end =
      region_begin + std::min<uint64_t>(region.size, image.size() - region_begin);
  const uint64_t clamped_lo = std::clamp<uint64_t>(lo, region_begin, region_end);
  end_ = std::clamp<uint64_t>(std::max(lo, hi), region_begin, region_end);
  current_ = block_end_ = end_;
  if (block_offsets.empty())
    return;
  auto block = std::upper_bound(block_offsets.begin(), block_offsets.end(), clamped_lo);
  if (block == block_offsets.begin())
    return;
  --block;
  if (!LoadBlock(*block))
    return;
  // The block at 0x100 gives current_ 0x108. lo 0x109 makes skip (1 + 1) & ~1 = 2, so reading
  // begins at 0x10A. A lo past the block's entries clamps current_ to block_end_, and GetNext
  // moves on.
  if (clamped_lo > current_) {
    // Round up to whole entries so that the first entry read starts at or
    // after lo.
    const uint64_t skip = (clamped_lo - current_ + 1) & ~uint64_t{1};
    current_ = std::min(current_ + skip, block_end_);
  }
}

// SizeOfBlock may carry block_end_ past end_ when hi cuts a block; GetNext checks each entry
// against end_ for that reason.
bool RelocEntryReader::LoadBlock(uint64_t block) {
  if (block > end_ || end_ - block < kBlockHeaderSize + kEntrySize)
    return false;
  const uint32_t size_of_block = ReadUInt32(image_, block + 4);
  if (size_of_block < kBlockHeaderSize || size_of_block % 2 != 0)
    return false;
  page_rva_ = ReadUInt32(image_, block);
  current_ = block + kBlockHeaderSize;
  block_end_ = block + size_of_block;
  return true;
}

// Blocks lie back to back, so the next one is loaded at block_end_, and header-only blocks are
// passed over by the loop. At the end, current_ and block_end_ are parked on end_, so later calls
// keep answering none.
std::optional<RelocEntry> RelocEntryReader::GetNext() {
  while (block_end_ - current_ < kEntrySize) {
    if (!LoadBlock(block_end_)) {
      current_ = block_end_ = end_;
      return std::nullopt;
    }
  }
  // With end_ 0x11A and a block ending at 0x11C, the entry at 0x118 is read but the one at 0x11A
  // is not.
  if (current_ > end_ || end_ - current_ < kEntrySize) {
    current_ = block_end_ = end_;
    return std::nullopt;
  }
  const uint16_t entry = ReadUInt16(image_, current_);
  // The high 4 bits are the type and the low 12 bits the offset in the page: 0xA020 in page 0x1000
  // gives type 10 and RVA 0x1020.
  const RelocEntry result{static_cast<uint8_t>(entry >> 12), static_cast<offset_t>(current_),
                          page_rva_ + (entry & 0xFFFu)};
  current_ += kEntrySize;
  return result;
}

PeRelocReader::PeRelocReader(RelocEntryReader entries,
                             uint16_t entry_type,
                             offset_t target_bound,
                             const RvaTranslator& translator)
    : entries_(entries),
      entry_type_(entry_type),
      target_bound_(target_bound),
      target_rva_to_offset_(translator) {}

PeRelocReader::~PeRelocReader() = default;

// Padding, other types and targets with no offset or at or past target_bound_ are passed over
// without ending the walk.
std::optional<Reference> PeRelocReader::GetNext() {
  while (std::optional<RelocEntry> entry = entries_.GetNext()) {
    if (entry->type != entry_type_)
      continue;
    const offset_t target = target_rva_to_offset_.Convert(entry->target_rva);
    if (target == kUnmappedOffset || target >= target_bound_)
      continue;
    return Reference{entry->location, target};
  }
  return std::nullopt;
}

PeRelocWriter::PeRelocWriter(uint32_t entry_type,
                             MutableByteSpan image,
                             const std::vector<offset_t>& block_offsets,
                             const RvaTranslator& translator)
    : entry_type_(entry_type),
      image_(image),
      block_offsets_(block_offsets),
      target_offset_to_rva_(translator) {}

PeRelocWriter::~PeRelocWriter() = default;

// The entry's block is the last block offset not above the location; its PageRVA is the base for
// the new in-page offset.
void PeRelocWriter::PutNext(Reference reference) {
  const uint64_t location = reference.location;
  // Both bytes of the entry must lie in the image; otherwise the reference is dropped without a
  // log.
  if (location > image_.size() || image_.size() - location < kEntrySize)
    return;
  auto block = std::upper_bound(block_offsets_.begin(), block_offsets_.end(), reference.location);
  if (block == block_offsets_.begin())
    return;
  --block;
  if (*block > image_.size() || image_.size() - *block < 4)
    return;
  const rva_t page_rva = ReadUInt32(image_, *block);
  const rva_t target_rva = target_offset_to_rva_.Convert(reference.target);
  // Adding the masked offset back gives the target only when it lies in [page_rva, page_rva +
  // 0xFFF]. With page 0x2000, RVA 0x2ABC gives 0xABC and passes. RVA 0x1FFF gives 0xFFF, and
  // 0x2FFF is not 0x1FFF, so it is logged.
  const uint32_t in_page = (target_rva - page_rva) & 0xFFF;
  if (page_rva + in_page != target_rva) {
    GORLAMI_LOG_AT(ERROR, kRelocLogSource, 193)
        << base::FormatString("Invalid RVA at %08X.", reference.location);
    return;
  }
  // The writer's type replaces the entry's old type: type 10 with in-page offset 0xF00 writes
  // 0xAF00.
  const uint16_t entry = static_cast<uint16_t>((entry_type_ << 12) | in_page);
  memcpy(image_.data() + location, &entry, sizeof(entry));
}

}  // namespace gorlami
