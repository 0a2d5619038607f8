/*
 * Resolves overlaps among equivalences, which pair source ranges with destination ranges, and maps
 * old-image offsets to new-image offsets through them. PruneEquivalences sorts the equivalences,
 * lets longer ranges keep contested source bytes, trims or zeroes the rest and erases empty ones.
 * OffsetProjector copies the cursor's equivalences once, prunes them, then answers single offsets
 * by the nearest equivalence and lists of offsets by exact cover only.
 */
#include "components/gorlami/equivalence_map.h"

#include <stdint.h>

#include <algorithm>
#include <tuple>

#include "base/check.h"

namespace gorlami {

void PruneEquivalences(std::deque<Equivalence>* equivalences) {
  std::sort(
      equivalences->begin(), equivalences->end(), [](const Equivalence& a, const Equivalence& b) {
        // Orders by source start, then by length descending (negating the unsigned length reverses
        // its order), then by destination, so at equal starts the longer one comes first.
        return std::make_tuple(a.src_offset, static_cast<offset_t>(0u - a.length), a.dst_offset) <
               std::make_tuple(b.src_offset, static_cast<offset_t>(0u - b.length), b.dst_offset);
      });

  auto end = equivalences->end();
  auto current = equivalences->begin();
  while (current != end) {
    if (current->length == 0) {
      ++current;
      continue;
    }
    const offset_t current_end = current->src_end();
    auto next = current + 1;
    auto winner = end;
    // Example: current at 10 with length 20 ends at 30. A later one at 25 with length 30 wins,
    // current shrinks to 15 and the entries between are zeroed.
    for (; next != end && next->src_offset < current_end; ++next) {
      if (next->length > current->length) {
        winner = next;
        break;
      }
    }
    if (winner != end) {
      // The longer one keeps the overlap; everything between is covered by
      // one of the two and goes.
      current->length = winner->src_offset - current->src_offset;
      for (auto it = current + 1; it != winner; ++it)
        it->length = 0;
      current = winner;
      continue;
    }
    // With no longer rival, each overlapping follower loses its front up to current_end and its
    // destination moves by the same amount. For example, one at 20 with length 15 becomes one at
    // 30 with length 5.
    for (auto it = current + 1; it != next; ++it) {
      const offset_t cut = std::min(current_end - it->src_offset, it->length);
      it->length -= cut;
      it->dst_offset += cut;
      it->src_offset = current_end;
    }
    ++current;
  }

  equivalences->erase(std::remove_if(equivalences->begin(), equivalences->end(),
                                     [](const Equivalence& e) { return e.length == 0; }),
                      equivalences->end());
  equivalences->shrink_to_fit();
}

OffsetProjector::OffsetProjector(EquivalenceCursor equivalences,
                                 offset_t old_image_size,
                                 offset_t new_image_size)
    : old_image_size_(old_image_size), new_image_size_(new_image_size) {
  while (std::optional<Equivalence> equivalence = equivalences.GetNext())
    equivalences_.push_back(*equivalence);
  PruneEquivalences(&equivalences_);
}

OffsetProjector::~OffsetProjector() = default;

offset_t OffsetProjector::Project(offset_t offset) const {
  if (offset >= old_image_size_) {
    // Outside the old bytes: keep the distance above the image size.
    const offset_t distance = offset - old_image_size_;
    // Offsets past the old image keep their distance above the new size, saturating at
    // kOffsetLimit - 1.
    if (distance < (new_image_size_ ^ kOffsetLimit))
      return new_image_size_ + distance;
    return kOffsetLimit - 1;
  }
  CHECK(!equivalences_.empty());
  CHECK_GT(new_image_size_, 0u);
  // Finds the first equivalence starting after offset. The one before it wins if it covers offset,
  // if no later one exists, or if offset is strictly nearer its end. For example, with end 110 and
  // next start 130, offset 115 goes to the earlier one.
  auto after =
      std::upper_bound(equivalences_.begin(), equivalences_.end(), offset,
                       [](offset_t value, const Equivalence& e) { return value < e.src_offset; });
  auto chosen = after;
  if (after != equivalences_.begin()) {
    auto before = after - 1;
    if (after == equivalences_.end() || offset < before->src_end() ||
        offset - before->src_end() < after->src_offset - offset) {
      chosen = before;
    }
  }
  // Applies the chosen shift in 64 bits, then clamps into the new image, so offsets before the
  // first equivalence can land on 0.
  const int64_t projected =
      int64_t{chosen->dst_offset} + int64_t{offset} - int64_t{chosen->src_offset};
  return static_cast<offset_t>(std::clamp<int64_t>(projected, 0, int64_t{new_image_size_} - 1));
}

void OffsetProjector::ProjectAll(std::deque<offset_t>* offsets) const {
  auto equivalence = equivalences_.begin();
  // Makes one forward pass over both lists, so offsets must be ascending. Uncovered offsets become
  // kUnmappedOffset and are erased, so the list can shrink.
  for (offset_t& offset : *offsets) {
    while (equivalence != equivalences_.end() && equivalence->src_end() <= offset)
      ++equivalence;
    if (equivalence == equivalences_.end() || offset < equivalence->src_offset)
      offset = kUnmappedOffset;
    else
      offset = offset - equivalence->src_offset + equivalence->dst_offset;
  }
  offsets->erase(std::remove(offsets->begin(), offsets->end(), kUnmappedOffset), offsets->end());
  offsets->shrink_to_fit();
}

}  // namespace gorlami
