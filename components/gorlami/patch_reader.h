// PatchReader: parses and checks a whole executable-aware patch before any
// output byte is written, and hands out cursors over its sections.
//
// Layout: a 24-byte PatchFileHeader, a 32-bit element count, then per
// element a 22-byte record, three equivalence buffers (source deltas as
// VarInts, destination gaps and lengths as VarUInts), the extra data buffer,
// two raw delta buffers (gaps as VarUInts, difference bytes), the reference
// delta buffer (VarInts) and the extra target lists (a 32-bit count, then per
// list a pool tag byte and a buffer of VarUInt gaps). A buffer is a 32-bit
// byte count followed by the bytes. Nothing may follow the last element.
//
// Cursors point into the patch bytes and copy nothing, so the patch bytes
// must outlive the reader and every cursor taken from it. Each cursor answers
// none both at its normal end and at an item it cannot decode; Done() tells
// the two apart for the callers that must consume everything.

#ifndef COMPONENTS_GORLAMI_PATCH_READER_H_
#define COMPONENTS_GORLAMI_PATCH_READER_H_

#include <stdint.h>

#include <map>
#include <optional>
#include <vector>

#include "components/gorlami/buffer_view.h"
#include "components/gorlami/image_utils.h"
#include "components/gorlami/patch_utils.h"

namespace gorlami {

// The equivalences of one element, decoded from their three buffers.
class EquivalenceCursor {
 public:
  EquivalenceCursor() = default;
  EquivalenceCursor(ByteSpan src_deltas, ByteSpan dst_gaps, ByteSpan lengths);

  // The next equivalence, while all three buffers still hold bytes.
  std::optional<Equivalence> GetNext();
  // True when all three buffers are consumed.
  bool Done() const;

 private:
  ByteCursor src_deltas_;
  ByteCursor dst_gaps_;
  ByteCursor lengths_;
  offset_t previous_src_end_ = 0;
  offset_t previous_dst_end_ = 0;
  // A source end past 4 GiB makes every later item unreadable.
  bool source_overflowed_ = false;
};

// The bytes that fill the new element between equivalences.
class ExtraDataCursor {
 public:
  ExtraDataCursor() = default;
  explicit ExtraDataCursor(ByteSpan extra_data) : extra_data_(extra_data) {}

  // The next `size` bytes, when that many remain.
  std::optional<ByteSpan> GetNext(size_t size);
  bool Done() const { return extra_data_.empty(); }

 private:
  ByteCursor extra_data_;
};

// One byte difference: `copy_offset` counts bytes of the concatenated
// destination ranges of the element's equivalences, in patch order.
struct RawDeltaUnit {
  offset_t copy_offset;
  uint8_t diff;

  friend bool operator==(const RawDeltaUnit&, const RawDeltaUnit&) = default;
};

class RawDeltaCursor {
 public:
  RawDeltaCursor() = default;
  RawDeltaCursor(ByteSpan gaps, ByteSpan diffs);

  // The next unit, while both buffers still hold bytes. Copy offsets rise
  // strictly; a difference of 0 is undecodable.
  std::optional<RawDeltaUnit> GetNext();
  bool Done() const { return gaps_.empty() && diffs_.empty(); }

 private:
  ByteCursor gaps_;
  ByteCursor diffs_;
  // Kept wide so that a unit at 0xFFFFFFFF cannot wrap the next one to 0.
  uint64_t next_copy_offset_ = 0;
};

class ReferenceDeltaCursor {
 public:
  ReferenceDeltaCursor() = default;
  explicit ReferenceDeltaCursor(ByteSpan deltas) : deltas_(deltas) {}

  // The next delta, while bytes remain.
  std::optional<int32_t> GetNext();
  bool Done() const { return deltas_.empty(); }

 private:
  ByteCursor deltas_;
};

// The extra targets of one pool, rising strictly.
class TargetCursor {
 public:
  TargetCursor() = default;
  explicit TargetCursor(ByteSpan gaps) : gaps_(gaps) {}

  std::optional<offset_t> GetNext();
  bool Done() const { return gaps_.empty(); }

 private:
  ByteCursor gaps_;
  uint64_t next_target_ = 0;
};

// One element of a patch: its regions and its section cursors at their
// starts. Every getter gives a fresh, independent copy.
class PatchElement {
 public:
  PatchElement();
  PatchElement(const PatchElement&);
  PatchElement& operator=(const PatchElement&);
  ~PatchElement();

  // Reads and checks one element (record, sections, the equivalences against
  // the element sizes and the amount of extra data). Logs the first failure.
  bool ReadFrom(ByteCursor* source);

  const ElementMatch& element_match() const { return element_match_; }
  const Element& old_element() const { return element_match_.old_element; }
  const Element& new_element() const { return element_match_.new_element; }
  ExecutableType exe_type() const { return element_match_.exe_type(); }

  EquivalenceCursor GetEquivalenceCursor() const { return equivalences_; }
  ExtraDataCursor GetExtraDataCursor() const { return extra_data_; }
  RawDeltaCursor GetRawDeltaCursor() const { return raw_delta_; }
  ReferenceDeltaCursor GetReferenceDeltaCursor() const { return reference_delta_; }
  // The extra targets of `pool_tag`, or an empty cursor for a pool without a
  // list.
  TargetCursor GetExtraTargetCursor(PoolTag pool_tag) const;

 private:
  bool ReadElementMatch(ByteCursor* source);
  bool ValidateEquivalencesAndExtraData() const;
  bool ReadExtraTargets(ByteCursor* source);

  ElementMatch element_match_;
  EquivalenceCursor equivalences_;
  ExtraDataCursor extra_data_;
  size_t extra_data_size_ = 0;
  RawDeltaCursor raw_delta_;
  ReferenceDeltaCursor reference_delta_;
  std::map<PoolTag, TargetCursor> extra_targets_;
};

class PatchReader {
 public:
  PatchReader(const PatchReader&);
  PatchReader(PatchReader&&);
  PatchReader& operator=(const PatchReader&);
  PatchReader& operator=(PatchReader&&);
  ~PatchReader();

  // Parses and checks the whole of `patch`; nothing after logging the first
  // failure at ERROR.
  static std::optional<PatchReader> Create(ByteSpan patch);

  const PatchFileHeader& header() const { return header_; }
  const std::vector<PatchElement>& elements() const { return elements_; }

 private:
  PatchReader();

  bool Parse(ByteSpan patch);

  PatchFileHeader header_ = {};
  std::vector<PatchElement> elements_;
};

}  // namespace gorlami

#endif  // COMPONENTS_GORLAMI_PATCH_READER_H_
