/*
 * Finds, reads and writes the 32-bit relative displacements of x86 and x64 code.
 * ScanRel32InSection asks Abs32GapIterator for each stretch between absolute-address bodies and
 * hands it to a scanner through SetRegion. It then loops FindNext, calling Accept on each
 * candidate whose target passes the RVA checks. A scanner keeps its scan, accept and region-end
 * positions between calls, so SetRegion must come first and Accept only applies to the last
 * FindNext. The sorted locations found this way feed X86Rel32Reader, which turns them into
 * location/target-offset pairs. X86Rel32Writer does the reverse, turning a target offset back into
 * a displacement.
 */
#include "components/gorlami/rel32_utils.h"

#include <string.h>

#include <algorithm>

namespace gorlami {

namespace {

// The caller must ensure four bytes lie past `location`; memcpy avoids any alignment requirement
// on the field.
int32_t ReadDisplacement(ByteSpan image, offset_t location) {
  int32_t displacement;
  memcpy(&displacement, image.data() + location, sizeof(displacement));
  return displacement;
}

// Testing `location < image_size` first keeps `image_size - location` from wrapping; e.g. size 10,
// location 7 leaves 3 bytes, so the field does not fit.
bool FieldFits(offset_t location, size_t image_size) {
  return location < image_size && image_size - location >= 4;
}

}  // namespace

Rel32Scanner::Rel32Scanner(ByteSpan image, const RvaTranslator& translator)
    : image_(image), offset_to_rva_(translator) {}

Rel32Scanner::~Rel32Scanner() = default;

void Rel32Scanner::SetRegion(OffsetRange region) {
  // The region is clipped to both the image and kOffsetLimit. A region starting past the end gets
  // begin == end, and FindNext then finds nothing.
  const offset_t image_end = static_cast<offset_t>(std::min<size_t>(image_.size(), kOffsetLimit));
  region_end_ = std::min(region.end, image_end);
  scan_position_ = accept_position_ = std::min(region.begin, region_end_);
}

bool Rel32Scanner::FindNext() {
  std::optional<Found> found = Scan(scan_position_, region_end_);
  if (!found) {
    // Parking at the region end makes every later FindNext fail at once until SetRegion is called
    // again.
    scan_position_ = region_end_;
    return false;
  }
  candidate_ = found->candidate;
  scan_position_ = found->next_position;
  accept_position_ = found->accept_position;
  return true;
}

void Rel32Scanner::Accept() {
  // Without this call, the next search resumes at next_position, so patterns overlapping a
  // rejected candidate are still tried.
  scan_position_ = accept_position_;
}

Rel32Scanner::Found Rel32ScannerX86Base::MakeCandidate(offset_t opcode_position,
                                                       offset_t opcode_length,
                                                       bool may_leave_section) {
  // Example: E8 at 0x100 whose location 0x101 has RVA 0x1101 and displacement 0x10 gives target
  // 0x1115, next position 0x101 and accept position 0x105. A negative displacement such as
  // 0xFFFFFFF0 wraps to 0x10F5.
  const offset_t location = opcode_position + opcode_length;
  const rva_t location_rva = offset_to_rva().Convert(location);
  const uint32_t displacement = static_cast<uint32_t>(ReadDisplacement(image(), location));
  Found found;
  found.candidate.location = location;
  found.candidate.target_rva = location_rva + 4 + displacement;
  found.candidate.may_leave_section = may_leave_section;
  found.next_position = opcode_position + 1;
  found.accept_position = location + 4;
  return found;
}

std::optional<Rel32Scanner::Found> Rel32ScannerX86::Scan(offset_t begin, offset_t end) {
  const uint8_t* bytes = image().data();
  for (offset_t p = begin; p < end; ++p) {
    const offset_t room = end - p;
    // `room >= 5` keeps the opcode and its 4-byte field inside [begin, end); the two-byte 0F 8x
    // form needs 6.
    if ((bytes[p] == 0xE8 || bytes[p] == 0xE9) && room >= 5)
      return MakeCandidate(p, 1, false);
    if (bytes[p] == 0x0F && room >= 6 && (bytes[p + 1] & 0xF0) == 0x80)
      return MakeCandidate(p, 2, false);
  }
  return std::nullopt;
}

std::optional<Rel32Scanner::Found> Rel32ScannerX64::Scan(offset_t begin, offset_t end) {
  const uint8_t* bytes = image().data();
  for (offset_t p = begin; p < end; ++p) {
    const offset_t room = end - p;
    const uint8_t op = bytes[p];
    if ((op == 0xE8 || op == 0xE9) && room >= 5)
      return MakeCandidate(p, 1, false);
    // Every remaining form is two opcode bytes plus a 4-byte field.
    if (room < 6)
      continue;
    const uint8_t next = bytes[p + 1];
    // MOV r/m,r; MOV r,r/m; LEA with a RIP-relative operand (mod 00, r/m 101).
    if ((op == 0x89 || op == 0x8B || op == 0x8D) && (next & 0xC7) == 0x05)
      return MakeCandidate(p, 2, true);
    // CALL and JMP through a RIP-relative pointer.
    if (op == 0xFF && (next == 0x15 || next == 0x25))
      return MakeCandidate(p, 2, true);
    if (op == 0x0F && (next & 0xF0) == 0x80)
      return MakeCandidate(p, 2, false);
  }
  return std::nullopt;
}

// lower_bound finds the first body at or after region.begin. The 64-bit `current_` keeps `location
// + width` from overflowing near the offset limit.
Abs32GapIterator::Abs32GapIterator(OffsetRange region,
                                   const std::vector<offset_t>& locations,
                                   uint32_t width)
    : region_end_(region.end),
      current_(region.begin),
      location_(std::lower_bound(locations.begin(), locations.end(), region.begin)),
      locations_end_(locations.end()),
      width_(width) {
  // A body that starts before the region may reach into it.
  if (location_ != locations.begin())
    current_ = std::max<uint64_t>(region.begin, uint64_t{*(location_ - 1)} + width_);
}

std::optional<OffsetRange> Abs32GapIterator::Next() {
  // Example: region [0, 20), bodies at 4 and 8 of width 4 give [0, 4), skip the empty [8, 8), then
  // the tail [12, 20). A body crossing region_end leaves current_ past it, so no tail is returned.
  while (location_ != locations_end_ && *location_ < region_end_) {
    const uint64_t gap_begin = current_;
    const offset_t gap_end = *location_;
    current_ = uint64_t{gap_end} + width_;
    ++location_;
    if (gap_begin < gap_end)
      return OffsetRange{static_cast<offset_t>(gap_begin), gap_end};
  }
  if (current_ < region_end_) {
    const OffsetRange gap{static_cast<offset_t>(current_), region_end_};
    current_ = region_end_;
    return gap;
  }
  return std::nullopt;
}

void ScanRel32InSection(Rel32Scanner* scanner,
                        const RvaTranslator& translator,
                        OffsetRange region,
                        rva_t section_rva,
                        rva_t section_rva_size,
                        const std::vector<offset_t>& abs32_locations,
                        uint32_t abs32_width,
                        std::vector<offset_t>* out) {
  CachedRvaToOffset target_rva_to_offset(translator);
  Abs32GapIterator gaps(region, abs32_locations, abs32_width);
  while (std::optional<OffsetRange> gap = gaps.Next()) {
    scanner->SetRegion(*gap);
    while (scanner->FindNext()) {
      const Rel32Candidate& candidate = scanner->candidate();
      // `continue` without Accept rejects the candidate; the scanner resumes one byte past its
      // opcode.
      if (!target_rva_to_offset.IsValid(candidate.target_rva))
        continue;
      // The unsigned subtraction wraps for targets below section_rva, so one comparison rejects
      // both sides of the section.
      if (!candidate.may_leave_section && candidate.target_rva - section_rva >= section_rva_size)
        continue;
      // Accept comes before recording, so bytes inside this displacement are not scanned again as
      // opcodes.
      scanner->Accept();
      out->push_back(candidate.location);
    }
  }
}

X86Rel32Reader::X86Rel32Reader(ByteSpan image,
                               offset_t lo,
                               offset_t hi,
                               const std::vector<offset_t>& locations,
                               const RvaTranslator& translator)
    : image_(image),
      target_rva_to_offset_(translator),
      location_offset_to_rva_(translator),
      hi_(hi),
      current_(std::lower_bound(locations.begin(), locations.end(), lo)),
      end_(locations.end()) {}

X86Rel32Reader::~X86Rel32Reader() = default;

std::optional<Reference> X86Rel32Reader::GetNext() {
  // Starting at lower_bound(lo) on the sorted list, the loop stops at the first location at or
  // beyond hi_.
  while (current_ != end_ && *current_ < hi_) {
    const offset_t location = *current_++;
    // Locations come from a scan of this image; a list made for another
    // image must not lead the read outside it.
    if (!FieldFits(location, image_.size()))
      continue;
    const rva_t target_rva = location_offset_to_rva_.Convert(location) + 4 +
                             static_cast<uint32_t>(ReadDisplacement(image_, location));
    return Reference{location, target_rva_to_offset_.Convert(target_rva)};
  }
  return std::nullopt;
}

X86Rel32Writer::X86Rel32Writer(MutableByteSpan image, const RvaTranslator& translator)
    : image_(image), target_offset_to_rva_(translator), location_offset_to_rva_(translator) {}

X86Rel32Writer::~X86Rel32Writer() = default;

void X86Rel32Writer::PutNext(Reference reference) {
  if (!FieldFits(reference.location, image_.size()))
    return;
  const rva_t target_rva = target_offset_to_rva_.Convert(reference.target);
  const rva_t location_rva = location_offset_to_rva_.Convert(reference.location);
  // A displacement computed from a missing RVA would send the branch anywhere.
  if (target_rva == kUnmappedRva || location_rva == kUnmappedRva)
    return;
  // This inverts the reader: target RVA 0x1115 at location RVA 0x1101 writes 0x10.
  const uint32_t displacement = target_rva - location_rva - 4;
  memcpy(image_.data() + reference.location, &displacement, sizeof(displacement));
}

}  // namespace gorlami
