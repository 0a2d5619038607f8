/*
 * Implements the abs32 helpers. The codec bounds-checks and copies 4- or 8-byte bodies through its
 * single value_ slot. The scanner walks a sorted range of locations and turns each readable body
 * into an RVA. The reader and the writer pair the scanner or the codec with cached translators to
 * convert between RVAs and target offsets. The two Drop functions shrink a sorted location list,
 * and DropUntranslatableAbs32 reuses the reader so that its survivors match what reading yields.
 */
#include "components/gorlami/abs32_utils.h"

#include <string.h>

#include <algorithm>
#include <utility>

#include "base/check.h"

namespace gorlami {

namespace {

// The largest RVA an address may stand for.
constexpr uint64_t kMaxRva = 0x7FFFFFFE;

// Compares width with the room left after offset instead of forming offset + width, so an offset
// near 2^32 cannot wrap. With size 16 and width 4, offset 12 passes (4 <= 4) and offset 13 fails
// (4 > 3).
bool BodyFits(offset_t offset, size_t width, size_t image_size) {
  return offset < image_size && width <= image_size - offset;
}

}  // namespace

// value_ starts as the image base, so a failed Read leaves the base in value().
AbsAddressCodec::AbsAddressCodec(uint8_t width, uint64_t image_base)
    : width_(width), image_base_(image_base), value_(image_base) {
  // Only 4- and 8-byte bodies exist, and a 4-byte body cannot hold a base above 32 bits; either
  // violation fails a CHECK.
  CHECK(width == 4 || width == 8);
  CHECK(width == 8 || image_base <= 0xFFFFFFFFu);
}

bool AbsAddressCodec::Read(offset_t offset, ByteSpan image) {
  if (!BodyFits(offset, width_, image.size()))
    return false;
  // memcpy copies the body without alignment demands; a 4-byte body goes through a 32-bit
  // temporary, so the upper half of value_ becomes zero.
  if (width_ == 4) {
    uint32_t value;
    memcpy(&value, image.data() + offset, sizeof(value));
    value_ = value;
  } else {
    memcpy(&value_, image.data() + offset, sizeof(value_));
  }
  return true;
}

bool AbsAddressCodec::Write(offset_t offset, MutableByteSpan image) const {
  if (!BodyFits(offset, width_, image.size()))
    return false;
  // Truncation keeps only the low 32 bits, so 0x1122334455667788 writes 0x55667788.
  if (width_ == 4) {
    const uint32_t value = static_cast<uint32_t>(value_);
    memcpy(image.data() + offset, &value, sizeof(value));
  } else {
    memcpy(image.data() + offset, &value_, sizeof(value_));
  }
  return true;
}

// Both bounds come from binary search, so locations must be sorted ascending. end_ searches from
// current_ for max(lo, hi), so hi < lo gives an empty range. For example, {0x10, 0x20, 0x30} with
// lo 0x11 and hi 0x30 covers only 0x20.
Abs32TargetScanner::Abs32TargetScanner(ByteSpan image,
                                       AbsAddressCodec codec,
                                       const std::vector<offset_t>& locations,
                                       offset_t lo,
                                       offset_t hi)
    : image_(image),
      codec_(codec),
      current_(std::lower_bound(locations.begin(), locations.end(), lo)),
      end_(std::lower_bound(current_, locations.end(), std::max(lo, hi))) {}

std::optional<Abs32TargetScanner::Unit> Abs32TargetScanner::Next() {
  while (current_ != end_) {
    // The iterator advances before any check, so a skipped location is not retried on the next
    // call.
    const offset_t location = *current_++;
    if (!codec_.Read(location, image_))
      continue;
    const uint64_t value = codec_.value();
    // The subtraction runs only once value >= base is known, so it cannot wrap. With base
    // 0x140000000, base + 0x7FFFFFFE passes and base + 0x7FFFFFFF is skipped.
    if (value < codec_.image_base() || value - codec_.image_base() > kMaxRva)
      continue;
    return Unit{location, static_cast<rva_t>(value - codec_.image_base())};
  }
  return std::nullopt;
}

Abs32Reader::Abs32Reader(Abs32TargetScanner scanner, const RvaTranslator& translator)
    : scanner_(std::move(scanner)), target_rva_to_offset_(translator) {}

Abs32Reader::~Abs32Reader() = default;

std::optional<Reference> Abs32Reader::GetNext() {
  while (std::optional<Abs32TargetScanner::Unit> unit = scanner_.Next()) {
    // Dangling RVAs come back as fake offsets and are kept; only RVAs outside every mapping give
    // kUnmappedOffset and are skipped.
    const offset_t target = target_rva_to_offset_.Convert(unit->target_rva);
    if (target != kUnmappedOffset)
      return Reference{unit->location, target};
  }
  return std::nullopt;
}

Abs32Writer::Abs32Writer(MutableByteSpan image,
                         AbsAddressCodec codec,
                         const RvaTranslator& translator)
    : image_(image), codec_(codec), target_offset_to_rva_(translator) {}

Abs32Writer::~Abs32Writer() = default;

void Abs32Writer::PutNext(Reference reference) {
  const rva_t rva = target_offset_to_rva_.Convert(reference.target);
  if (rva == kUnmappedRva || rva > kMaxRva)
    return;
  const uint64_t base = codec_.image_base();
  // For width 4 the sum is taken modulo 2^32 because only 32 bits reach the body. Base 0xFFFFF000
  // plus RVA 0x1020 truncates to 0x20, which is below the base, so it wraps; base 0xFFFFE000 gives
  // 0xFFFFF020 and passes.
  const bool wraps =
      codec_.width() == 4 ? static_cast<uint32_t>(base + rva) < base : base + rva < base;
  // An address that wraps cannot stand for the target; writing any other
  // value instead would corrupt the body.
  if (wraps)
    return;
  // value_ is set only after every skip check, so a skipped reference cannot leave the previous
  // reference's value to be written.
  codec_.set_value(base + rva);
  // The result of Write is ignored, so a body past the image end is skipped without notice.
  codec_.Write(reference.location, image_);
}

size_t DropUntranslatableAbs32(ByteSpan image,
                               const AbsAddressCodec& codec,
                               const RvaTranslator& translator,
                               std::vector<offset_t>* locations) {
  std::vector<offset_t> kept;
  {
    // The reader sits in its own block because its scanner holds iterators into *locations; it
    // must be destroyed before *locations is replaced below.
    Abs32Reader reader(
        Abs32TargetScanner(image, codec, *locations, 0, static_cast<offset_t>(image.size())),
        translator);
    while (std::optional<Reference> reference = reader.GetNext())
      kept.push_back(reference->location);
  }
  // kept is a subsequence of *locations, so the size difference is the count dropped. For example,
  // {0x10, 0x20, 0x30, 0x40, 0xFD} reduced to {0x10, 0x40} gives 3.
  const size_t removed = locations->size() - kept.size();
  *locations = std::move(kept);
  return removed;
}

size_t DropOverlappingAbs32(uint32_t width, std::vector<offset_t>* locations) {
  // Zero or one location cannot overlap anything.
  if (locations->size() < 2)
    return 0;
  const size_t before = locations->size();
  // kept_end ends the compacted prefix, and the first location is kept unconditionally. Each later
  // location is compared with the last one kept, not the last one seen. With width 4, {0, 3, 5, 8}
  // keeps 0, drops 3 (3 < 4), keeps 5 (5 >= 4) and drops 8 (8 < 9).
  auto kept_end = locations->begin() + 1;
  for (auto it = locations->begin() + 1; it != locations->end(); ++it) {
    // Both below 2^32, so the sum needs 64 bits only at the very top.
    if (uint64_t{*it} >= uint64_t{*(kept_end - 1)} + width)
      *kept_end++ = *it;
  }
  // The survivors are already packed at the front in their original order; only the leftover tail
  // is erased.
  locations->erase(kept_end, locations->end());
  return before - locations->size();
}

}  // namespace gorlami
