// OffsetProjector: predicts where an offset of the old element lands in the
// new element, through the element's equivalences.
//
// The equivalences are pruned first (PruneEquivalences) so that each covered
// old byte is mapped by exactly one of them. They are kept in a deque, which
// grows in fixed-size blocks, so a long list never needs one large
// contiguous allocation.

#ifndef COMPONENTS_GORLAMI_EQUIVALENCE_MAP_H_
#define COMPONENTS_GORLAMI_EQUIVALENCE_MAP_H_

#include <deque>

#include "components/gorlami/image_utils.h"
#include "components/gorlami/patch_reader.h"

namespace gorlami {

// Sorts `equivalences` by (src_offset, the 32-bit negation of length,
// dst_offset) and trims them until no two overlap in their source ranges,
// dropping those left empty. The union of the source ranges is unchanged; an
// overlapped byte goes to the strictly longer equivalence, on a tie to the
// earlier one.
void PruneEquivalences(std::deque<Equivalence>* equivalences);

class OffsetProjector {
 public:
  // Reads every equivalence `equivalences` yields, then prunes them.
  OffsetProjector(EquivalenceCursor equivalences, offset_t old_image_size, offset_t new_image_size);
  OffsetProjector(const OffsetProjector&) = delete;
  OffsetProjector& operator=(const OffsetProjector&) = delete;
  ~OffsetProjector();

  // The predicted new offset of `offset`. An offset at or above the old size
  // keeps its distance above the size (capped at kOffsetLimit - 1); any
  // other goes through the nearest equivalence (the earlier one on a tie),
  // clamped into [0, new size). Needs at least one equivalence for offsets
  // below the old size.
  offset_t Project(offset_t offset) const;

  // Maps in place every offset of the ascending `offsets` that lies inside
  // an equivalence's source range, and removes the others, keeping order.
  void ProjectAll(std::deque<offset_t>* offsets) const;

  const std::deque<Equivalence>& equivalences() const { return equivalences_; }

 private:
  const offset_t old_image_size_;
  const offset_t new_image_size_;
  std::deque<Equivalence> equivalences_;
};

}  // namespace gorlami

#endif  // COMPONENTS_GORLAMI_EQUIVALENCE_MAP_H_
