/*
 * Parses and checks a whole patch before any of it is used. Create runs Parse, which reads the
 * header and the element count and lets each PatchElement read its record and sections. After each
 * element, Parse checks that element's regions against the header sizes, then requires the new
 * regions to follow each other from 0 up to the new size, with no bytes left over. Section bytes
 * stay in byte cursors, which the small cursor classes decode one item at a time from VarInts,
 * each keeping the running offset that the next gap or delta counts from. Parsing decodes only the
 * equivalences.
 */
#include "components/gorlami/patch_reader.h"

#include <utility>

#include "components/gorlami/disassembler.h"
#include "components/gorlami/fixed_location_logging.h"

namespace gorlami {

namespace {

// The log names kPatchReaderLogSource and shows the given number as its position, and the tests
// compare both, instead of this file's own name and place.
#define PATCH_READER_LOG(line) GORLAMI_LOG_AT(ERROR, kPatchReaderLogSource, line)

constexpr uint64_t kMaxUInt32 = 0xFFFFFFFF;

// A 32-bit byte count followed by that many bytes.
bool ReadBuffer(ByteCursor* source, ByteSpan* buffer) {
  uint32_t size = 0;
  if (!source->GetUInt32(&size)) {
    PATCH_READER_LOG(62) << "Impossible to read buffer size from source.";
    return false;
  }
  if (!source->TakeSpan(size, buffer)) {
    PATCH_READER_LOG(66) << "Impossible to read buffer content from source.";
    return false;
  }
  return true;
}

// True when [offset, offset + size) lies inside [0, limit).
bool RegionFits(uint64_t offset, uint64_t size, uint64_t limit) {
  // Checking offset <= limit first keeps limit - offset from underflowing and avoids forming
  // offset + size; offset 0xFFFFFFF9 with size 8 and limit 8 fails here, while a 32-bit sum would
  // wrap to 1 and pass.
  return offset <= limit && size <= limit - offset;
}

}  // namespace

EquivalenceCursor::EquivalenceCursor(ByteSpan src_deltas, ByteSpan dst_gaps, ByteSpan lengths)
    : src_deltas_(src_deltas), dst_gaps_(dst_gaps), lengths_(lengths) {}

std::optional<Equivalence> EquivalenceCursor::GetNext() {
  if (src_deltas_.empty() || dst_gaps_.empty() || lengths_.empty() || source_overflowed_)
    return std::nullopt;
  // The values are read in the order length, source delta, destination gap; a failure on the
  // source side leaves the destination gap unread, so Done() stays false.
  uint32_t length = 0;
  if (!ReadVarUInt(&lengths_, &length))
    return std::nullopt;
  int32_t src_delta = 0;
  if (!ReadVarInt(&src_deltas_, &src_delta))
    return std::nullopt;
  // The source delta is signed and counts from the previous source end, so ranges may go back or
  // overlap; after a range 10..14, a delta of -14 starts the next range at 0.
  const int64_t src_offset = int64_t{previous_src_end_} + src_delta;
  if (src_offset < 0 || static_cast<uint64_t>(src_offset) > kMaxUInt32)
    return std::nullopt;
  const uint64_t src_end = static_cast<uint64_t>(src_offset) + length;
  // A source end past 32 bits sets the sticky flag: 0xFFFFFFFE plus length 2 gives 0x100000000,
  // and every later call returns none even if its own item would fit.
  if (src_end > kMaxUInt32) {
    source_overflowed_ = true;
    return std::nullopt;
  }
  previous_src_end_ = static_cast<offset_t>(src_end);
  uint32_t dst_gap = 0;
  if (!ReadVarUInt(&dst_gaps_, &dst_gap))
    return std::nullopt;
  // The gap is unsigned and counts from the previous destination end, so destination ranges follow
  // each other in order; only the start has to fit in 32 bits.
  const uint64_t dst_offset = uint64_t{previous_dst_end_} + dst_gap;
  if (dst_offset > kMaxUInt32)
    return std::nullopt;
  // The end is kept in 32 bits, so start 0xFFFFFFFF with length 1 makes the next gap count from 0.
  previous_dst_end_ = static_cast<offset_t>(dst_offset + length);
  return Equivalence{static_cast<offset_t>(src_offset), static_cast<offset_t>(dst_offset), length};
}

bool EquivalenceCursor::Done() const {
  return src_deltas_.empty() && dst_gaps_.empty() && lengths_.empty();
}

std::optional<ByteSpan> ExtraDataCursor::GetNext(size_t size) {
  ByteSpan bytes;
  if (!extra_data_.TakeSpan(size, &bytes))
    return std::nullopt;
  return bytes;
}

RawDeltaCursor::RawDeltaCursor(ByteSpan gaps, ByteSpan diffs) : gaps_(gaps), diffs_(diffs) {}

std::optional<RawDeltaUnit> RawDeltaCursor::GetNext() {
  if (gaps_.empty() || diffs_.empty())
    return std::nullopt;
  uint32_t gap = 0;
  if (!ReadVarUInt(&gaps_, &gap))
    return std::nullopt;
  // Gaps count from one past the previous offset, so offsets rise strictly: gaps 0, 0, 3 give 0,
  // 1, 5.
  const uint64_t copy_offset = next_copy_offset_ + gap;
  if (copy_offset > kMaxUInt32)
    return std::nullopt;
  uint8_t diff = 0;
  diffs_.GetUInt8(&diff);
  // The difference byte is read only after the offset check passes, so a gap overflow leaves it
  // unread; a zero difference is rejected after both buffers have advanced.
  if (diff == 0)
    return std::nullopt;
  next_copy_offset_ = copy_offset + 1;
  return RawDeltaUnit{static_cast<offset_t>(copy_offset), diff};
}

std::optional<int32_t> ReferenceDeltaCursor::GetNext() {
  if (deltas_.empty())
    return std::nullopt;
  int32_t delta = 0;
  if (!ReadVarInt(&deltas_, &delta))
    return std::nullopt;
  return delta;
}

std::optional<offset_t> TargetCursor::GetNext() {
  if (gaps_.empty())
    return std::nullopt;
  uint32_t gap = 0;
  if (!ReadVarUInt(&gaps_, &gap))
    return std::nullopt;
  // Targets rise strictly in the same way: gaps 5, 0, 0 give 5, 6, 7, and a gap of 0xFFFFFFFF
  // counted from 8 passes 32 bits.
  const uint64_t target = next_target_ + gap;
  if (target > kMaxUInt32)
    return std::nullopt;
  next_target_ = target + 1;
  return static_cast<offset_t>(target);
}

PatchElement::PatchElement() = default;
PatchElement::PatchElement(const PatchElement&) = default;
PatchElement& PatchElement::operator=(const PatchElement&) = default;
PatchElement::~PatchElement() = default;

bool PatchElement::ReadFrom(ByteCursor* source) {
  if (!ReadElementMatch(source))
    return false;

  ByteSpan src_deltas, dst_gaps, lengths, extra_data;
  if (!ReadBuffer(source, &src_deltas) || !ReadBuffer(source, &dst_gaps) ||
      !ReadBuffer(source, &lengths) || !ReadBuffer(source, &extra_data)) {
    return false;
  }
  equivalences_ = EquivalenceCursor(src_deltas, dst_gaps, lengths);
  extra_data_ = ExtraDataCursor(extra_data);
  extra_data_size_ = extra_data.size();
  // Validation runs before the later sections are read, so an equivalence or extra data fault is
  // logged before any fault further on.
  if (!ValidateEquivalencesAndExtraData())
    return false;

  ByteSpan raw_delta_gaps, raw_delta_diffs, reference_delta;
  if (!ReadBuffer(source, &raw_delta_gaps) || !ReadBuffer(source, &raw_delta_diffs) ||
      !ReadBuffer(source, &reference_delta)) {
    return false;
  }
  raw_delta_ = RawDeltaCursor(raw_delta_gaps, raw_delta_diffs);
  reference_delta_ = ReferenceDeltaCursor(reference_delta);
  return ReadExtraTargets(source);
}

TargetCursor PatchElement::GetExtraTargetCursor(PoolTag pool_tag) const {
  auto it = extra_targets_.find(pool_tag);
  return it == extra_targets_.end() ? TargetCursor() : it->second;
}

bool PatchElement::ReadElementMatch(ByteCursor* source) {
  PatchElementHeader record;
  if (!source->GetValue(&record)) {
    PATCH_READER_LOG(23) << "Impossible to read ElementMatch from source.";
    return false;
  }
  const ExecutableType exe_type = ToExecutableType(record.exe_type);
  if (exe_type == ExecutableType::kUnknown) {
    PATCH_READER_LOG(29) << "Invalid ExecutableType found.";
    return false;
  }
  const uint16_t expected_version = DisassemblerVersion(exe_type);
  if (record.version != expected_version) {
    PATCH_READER_LOG(34) << "Element version doesn't match. Expected: " << expected_version
                         << ", Actual: " << record.version << ".";
    return false;
  }
  if (record.old_length == 0 || record.new_length == 0) {
    PATCH_READER_LOG(39) << "Empty patch element found.";
    return false;
  }
  element_match_.old_element = {record.old_offset, record.old_length, exe_type};
  element_match_.new_element = {record.new_offset, record.new_length, exe_type};
  return true;
}

bool PatchElement::ValidateEquivalencesAndExtraData() const {
  const uint64_t old_size = old_element().size;
  const uint64_t new_size = new_element().size;
  // Walks a copy so that equivalences_ stays at its start for the getters.
  EquivalenceCursor equivalences = equivalences_;
  uint64_t total = 0;
  while (std::optional<Equivalence> equivalence = equivalences.GetNext()) {
    // Each start is checked before it is subtracted, so nothing underflows; a start equal to the
    // size fails even with length 0, so {8, 0, 0} fails in an 8-byte element while {7, 7, 0}
    // passes.
    if (equivalence->src_offset >= old_size ||
        equivalence->length > old_size - equivalence->src_offset ||
        equivalence->dst_offset >= new_size ||
        equivalence->length > new_size - equivalence->dst_offset) {
      PATCH_READER_LOG(300) << "Out of bounds equivalence detected.";
      return false;
    }
    // Once past 32 bits the total stays invalid, whatever follows.
    total += equivalence->length;
  }
  // Extra data must fill exactly the bytes that no equivalence covers: a new size of 8 with
  // lengths totalling 4 needs 4 extra bytes. A decode failure ends the loop early with a smaller
  // total, and the element is then checked as if it had only the items read so far.
  if (total > kMaxUInt32 || total > new_size || extra_data_size_ != new_size - total) {
    PATCH_READER_LOG(315) << "Incorrect amount of extra_data.";
    return false;
  }
  return true;
}

bool PatchElement::ReadExtraTargets(ByteCursor* source) {
  uint32_t pool_count = 0;
  if (!source->GetUInt32(&pool_count)) {
    PATCH_READER_LOG(259) << "Impossible to read pool_count from source.";
    return false;
  }
  // Each list takes at least one byte, so the loop is bounded by the patch.
  for (uint32_t i = 0; i < pool_count; ++i) {
    uint8_t pool_tag = 0;
    if (!source->GetUInt8(&pool_tag)) {
      PATCH_READER_LOG(265) << "Impossible to read pool_tag from source.";
      return false;
    }
    if (pool_tag == kNoPoolTag) {
      PATCH_READER_LOG(270) << "Invalid pool_tag encountered in ExtraTargetList.";
      return false;
    }
    // Lists are keyed by tag in a map, so their order in the patch does not matter, but each tag
    // may appear only once.
    if (extra_targets_.count(pool_tag)) {
      PATCH_READER_LOG(275) << "Multiple ExtraTargetList found for the same pool_tag.";
      return false;
    }
    ByteSpan gaps;
    if (!ReadBuffer(source, &gaps))
      return false;
    extra_targets_.emplace(pool_tag, TargetCursor(gaps));
  }
  return true;
}

PatchReader::PatchReader() = default;
PatchReader::PatchReader(const PatchReader&) = default;
PatchReader::PatchReader(PatchReader&&) = default;
PatchReader& PatchReader::operator=(const PatchReader&) = default;
PatchReader& PatchReader::operator=(PatchReader&&) = default;
PatchReader::~PatchReader() = default;

// static
std::optional<PatchReader> PatchReader::Create(ByteSpan patch) {
  // The constructor is private, so a PatchReader exists only after Parse has accepted the whole
  // patch.
  PatchReader reader;
  if (!reader.Parse(patch))
    return std::nullopt;
  return reader;
}

bool PatchReader::Parse(ByteSpan patch) {
  ByteCursor source(patch);
  if (!source.GetValue(&header_)) {
    PATCH_READER_LOG(338) << "Impossible to read header from source.";
    return false;
  }
  if (header_.magic != kPatchMagic) {
    PATCH_READER_LOG(342) << "Patch contains invalid magic.";
    return false;
  }
  if (header_.major_version != kMajorVersion) {
    PATCH_READER_LOG(346) << "Patch major version doesn't match. Expected: " << kMajorVersion
                          << ", Actual: " << header_.major_version << ".";
    return false;
  }
  uint32_t element_count = 0;
  if (!source.GetUInt32(&element_count)) {
    PATCH_READER_LOG(354) << "Impossible to read element_count from source.";
    return false;
  }

  // The list grows only by elements actually read, so a huge count in a
  // short patch allocates nothing.
  uint64_t next_new_offset = 0;
  for (uint32_t i = 0; i < element_count; ++i) {
    PatchElement element;
    if (!element.ReadFrom(&source))
      return false;
    const Element& old_element = element.old_element();
    const Element& new_element = element.new_element();
    if (!RegionFits(old_element.offset, old_element.size, header_.old_size) ||
        !RegionFits(new_element.offset, new_element.size, header_.new_size)) {
      PATCH_READER_LOG(366) << "Invalid element encountered.";
      return false;
    }
    // New regions must cover the new image in patch order: after an element covering 0..8, the
    // next one must start at exactly 8, so a start of 9 (a gap) or 7 (an overlap) fails.
    if (new_element.offset != next_new_offset) {
      PATCH_READER_LOG(371) << "Invalid element encountered.";
      return false;
    }
    next_new_offset = new_element.EndOffset();
    elements_.push_back(std::move(element));
  }
  if (next_new_offset != header_.new_size) {
    PATCH_READER_LOG(379) << "Patch elements don't fully cover new image file.";
    return false;
  }
  if (!source.empty()) {
    PATCH_READER_LOG(384) << "Patch was not fully consumed.";
    return false;
  }
  return true;
}

}  // namespace gorlami
