/*
 * Owns Windows handles in two forms. ScopedHandle registers each handle that passes IsHandleValid
 * with the verifier, unregisters it on Take or Close, and closes it through the verifier.
 * ScopedGenericHandle closes directly; its Receiver empties the owner, marks it attached while a
 * value is received, and hands that value to the owner when the Receiver is destroyed.
 */
#include "base/win/scoped_handle.h"

#include "base/check.h"
#include "base/functional/location.h"
#include "base/win/handle_verifier.h"
#include "winsys/base/last_error.h"

namespace base::win {

ScopedHandle::ScopedHandle(Handle handle) {
  Set(handle);
}

ScopedHandle::ScopedHandle(ScopedHandle&& other) {
  Set(other.Take());
}

ScopedHandle& ScopedHandle::operator=(ScopedHandle&& other) {
  if (this != &other)
    Set(other.Take());
  return *this;
}

ScopedHandle::~ScopedHandle() {
  Close();
}

void ScopedHandle::Set(Handle handle) {
  // Setting the held handle again returns early, so it is neither closed nor tracked twice.
  if (handle == handle_)
    return;
  // Closing may change the last error that the caller's failed open left.
  const winsys::DWORD last_error = winsys::GetLastError();
  Close();
  if (IsHandleValid(handle)) {
    handle_ = handle;
    GetVerifier()->StartTracking(handle, this, GetProgramCounter(), __builtin_return_address(0));
  }
  winsys::SetLastError(last_error);
}

ScopedHandle::Handle ScopedHandle::Take() {
  Handle handle = handle_;
  if (IsHandleValid(handle))
    GetVerifier()->StopTracking(handle, this);
  handle_ = nullptr;
  return handle;
}

void ScopedHandle::Close() {
  if (!IsHandleValid(handle_))
    return;
  HandleVerifier* verifier = GetVerifier();
  verifier->StopTracking(handle_, this);
  verifier->CloseHandle(handle_);
  handle_ = nullptr;
}

ScopedGenericHandle::~ScopedGenericHandle() {
  CHECK(!receiver_attached_);
  Reset();
}

void ScopedGenericHandle::Reset(Handle handle) {
  // Passing the held non-null handle back in stops the process, since closing it first would leave
  // the owner holding a closed handle.
  CHECK(handle_ == nullptr || handle_ != handle);
  if (handle_)
    winsys::CloseHandle(handle_);
  handle_ = handle;
}

ScopedGenericHandle::Handle ScopedGenericHandle::Release() {
  Handle handle = handle_;
  handle_ = nullptr;
  return handle;
}

ScopedGenericHandle::Receiver::Receiver(ScopedGenericHandle& owner) : owner_(owner) {
  // Only one receiver may be attached at a time, and the owner's destructor checks that none
  // remains.
  CHECK(!owner_.receiver_attached_);
  owner_.Reset();
  owner_.receiver_attached_ = true;
}

ScopedGenericHandle::Receiver::~Receiver() {
  owner_.receiver_attached_ = false;
  owner_.Reset(value_);
}

}  // namespace base::win
