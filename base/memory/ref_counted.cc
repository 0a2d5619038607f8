/*
 * Performs the checked count changes behind RefCounted and AtomicRefCounted. Each ReleaseImpl
 * returns true only when its own call dropped the last reference.
 */
#include "base/memory/ref_counted.h"

#include <limits>

#include "base/check.h"

namespace base::internal {

void RefCountedBase::AddRefImpl() const {
  CHECK_NE(ref_count_, std::numeric_limits<uint32_t>::max());
  ++ref_count_;
}

bool RefCountedBase::ReleaseImpl() const {
  CHECK_NE(ref_count_, 0u);
  return --ref_count_ == 0;
}

void AtomicRefCountedBase::AddRefImpl() const {
  // fetch_add returns the prior value, so this check runs after the increment has already
  // happened.
  const int32_t before = ref_count_.fetch_add(1);
  CHECK_NE(before, std::numeric_limits<int32_t>::max());
}

bool AtomicRefCountedBase::ReleaseImpl() const {
  return ref_count_.fetch_sub(1) == 1;
}

}  // namespace base::internal
