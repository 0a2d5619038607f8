/*
 * Keeps a pool's targets as a sorted deque without duplicates, so that a target's index serves as
 * its key. Each batch is appended, then sorted and deduplicated again; projection rewrites the
 * targets in place and sorts them once more.
 */
#include "components/gorlami/target_pool.h"

#include <algorithm>
#include <optional>

#include "base/check.h"

namespace gorlami {

TargetPool::TargetPool() = default;
TargetPool::~TargetPool() = default;

void TargetPool::InsertTargets(ReferenceReader* reader) {
  while (std::optional<Reference> reference = reader->GetNext())
    targets_.push_back(reference->target);
  SortAndUniquify();
}

void TargetPool::InsertTargets(TargetCursor* cursor) {
  while (std::optional<offset_t> target = cursor->GetNext())
    targets_.push_back(*target);
  SortAndUniquify();
}

void TargetPool::ProjectAndFilter(const OffsetProjector& projector) {
  projector.ProjectAll(&targets_);
  // Pruned equivalences never map two old offsets to one new offset.
  std::sort(targets_.begin(), targets_.end());
}

uint32_t TargetPool::KeyForNearestTarget(offset_t offset) const {
  auto pos = std::lower_bound(targets_.begin(), targets_.end(), offset);
  if (pos != targets_.begin()) {
    // Steps back when no target is at or above offset, or when the one below is at least as near.
    // With targets 10 and 20, offset 15 ties and gets key 0, while offset 16 gets key 1.
    if (pos == targets_.end() || *pos - offset >= offset - *(pos - 1))
      --pos;
  }
  return static_cast<uint32_t>(pos - targets_.begin());
}

offset_t TargetPool::TargetForKey(uint32_t key) const {
  CHECK_LT(key, targets_.size());
  return targets_[key];
}

void TargetPool::SortAndUniquify() {
  std::sort(targets_.begin(), targets_.end());
  targets_.erase(std::unique(targets_.begin(), targets_.end()), targets_.end());
  targets_.shrink_to_fit();
}

}  // namespace gorlami
