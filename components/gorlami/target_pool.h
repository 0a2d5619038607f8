// TargetPool: the sorted targets of one pool, in which a target is named by
// its index (its key). A reference delta of the patch is a difference of
// keys, so a well-predicted reference costs a delta of 0.
//
// The pool first holds old-element targets; ProjectAndFilter maps them into
// the new element and drops those no equivalence covers, and the patch's
// extra targets (new-element offsets) are added afterwards.

#ifndef COMPONENTS_GORLAMI_TARGET_POOL_H_
#define COMPONENTS_GORLAMI_TARGET_POOL_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>

#include "components/gorlami/equivalence_map.h"
#include "components/gorlami/image_utils.h"
#include "components/gorlami/patch_reader.h"

namespace gorlami {

class TargetPool {
 public:
  TargetPool();
  TargetPool(const TargetPool&) = delete;
  TargetPool& operator=(const TargetPool&) = delete;
  ~TargetPool();

  // Add the target of every reference the reader yields, or every target the
  // cursor yields until it answers none; then sort and drop duplicates.
  void InsertTargets(ReferenceReader* reader);
  void InsertTargets(TargetCursor* cursor);

  // Maps the targets into the new element and drops those that no
  // equivalence covers (among them every target at or above the old size).
  void ProjectAndFilter(const OffsetProjector& projector);

  // The key of the target nearest to `offset`, the lower key on a tie; 0 for
  // an empty pool.
  uint32_t KeyForNearestTarget(offset_t offset) const;

  // The target named by `key`; the caller checks key < size() first.
  offset_t TargetForKey(uint32_t key) const;

  size_t size() const { return targets_.size(); }
  const std::deque<offset_t>& targets() const { return targets_; }

 private:
  void SortAndUniquify();

  std::deque<offset_t> targets_;
};

}  // namespace gorlami

#endif  // COMPONENTS_GORLAMI_TARGET_POOL_H_
