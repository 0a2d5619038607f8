/*
 * Implements the reference counting of CallbackBase handles: copies add a checked reference, moves
 * hand the pointer over without touching the count, and each path that drops a state goes through
 * ReleaseIfAny so null handles are skipped.
 */
#include "base/functional/callback_internal.h"

#include <utility>

namespace base::internal {

namespace {

void ReleaseIfAny(CallbackState* state) {
  if (state)
    state->Release();
}

}  // namespace

bool CallbackState::DefaultCancellationQuery(const CallbackState* state,
                                             CancellationQueryMode mode) {
  // Ordinary callbacks answer false to kIsCancelled and true to kMightStillRun.
  return mode == CancellationQueryMode::kMightStillRun;
}

CallbackBase::CallbackBase(const CallbackBase& other) : state_(other.state_) {
  if (state_)
    state_->AddRefChecked();
}

CallbackBase::CallbackBase(CallbackBase&& other) : state_(std::exchange(other.state_, nullptr)) {}

CallbackBase& CallbackBase::operator=(const CallbackBase& other) {
  CallbackState* incoming = other.state_;
  if (incoming)
    incoming->AddRefChecked();
  // Adding the new reference before releasing the old keeps self-assignment from freeing the
  // state, and the exchange replaces the handle before Release can run destructors that look at
  // it.
  ReleaseIfAny(std::exchange(state_, incoming));
  return *this;
}

CallbackBase& CallbackBase::operator=(CallbackBase&& other) {
  // Taking first makes a move into itself a no-op.
  CallbackState* incoming = std::exchange(other.state_, nullptr);
  ReleaseIfAny(std::exchange(state_, incoming));
  return *this;
}

CallbackBase::~CallbackBase() {
  ReleaseIfAny(state_);
}

void CallbackBase::Reset() {
  ReleaseIfAny(std::exchange(state_, nullptr));
}

bool CallbackBase::IsCancelled() const {
  CHECK(state_);
  return state_->IsCancelled();
}

bool CallbackBase::MightStillRun() const {
  CHECK(state_);
  return state_->MightStillRun();
}

}  // namespace base::internal
