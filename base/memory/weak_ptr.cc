#include "base/memory/weak_ptr.h"

namespace base {

namespace internal {

WeakFlagOwner::WeakFlagOwner() : flag_(MakeRefCounted<WeakFlag>()) {}

WeakFlagOwner::~WeakFlagOwner() {
  flag_->Invalidate();
}

void WeakFlagOwner::Invalidate() {
  flag_->Invalidate();
  // The old flag stays alive for the WeakPtrs that still reference it.
  flag_ = MakeRefCounted<WeakFlag>();
}

}  // namespace internal

WeakSelfBase::WeakSelfBase() : weak_factory_(this) {}

WeakSelfBase::~WeakSelfBase() = default;

}  // namespace base
