/*
 * Implements ComInitBalancer, an IInitializeSpy registered on one thread, which COM tells of every
 * apartment entry and exit. The Post callbacks record the thread's new apartment count.
 * PreUninitialize uses that count to re-enter the apartment when it is about to drop from 1.
 * Disable revokes the spy, and the object deletes itself when its COM reference count reaches 0.
 */
#include "base/win/com_init_balancer.h"

namespace base::win::internal {

ComInitBalancer* ComInitBalancer::Create(winsys::DWORD co_init) {
  auto* balancer = new ComInitBalancer(co_init);
  // On registration failure the balancer is still returned, with registered() false, and it never
  // balances anything.
  if (winsys::SUCCEEDED(winsys::CoRegisterInitializeSpy(balancer, &balancer->spy_cookie_)))
    balancer->spy_registered_ = true;
  return balancer;
}

ComInitBalancer::ComInitBalancer(winsys::DWORD co_init)
    : co_init_(co_init), module_(winsys::ComModule::Get()) {
  if (module_)
    module_->IncrementObjectCount();
}

ComInitBalancer::~ComInitBalancer() {
  if (module_)
    module_->DecrementObjectCount();
}

void ComInitBalancer::Disable() {
  if (spy_registered_) {
    winsys::CoRevokeInitializeSpy(spy_cookie_);
    // With spy_registered_ false, PreUninitialize no longer re-enters the apartment.
    reference_count_ = 0;
    spy_registered_ = false;
  }
}

winsys::HRESULT ComInitBalancer::QueryInterface(winsys::REFIID iid, void** object) {
  if (!object)
    return winsys::E_POINTER;
  // Both interfaces hand out the same IInitializeSpy pointer, with a new reference for the caller.
  if (iid == winsys::IID_IUnknown || iid == winsys::IID_IInitializeSpy) {
    AddRef();
    *object = static_cast<winsys::IInitializeSpy*>(this);
    return winsys::S_OK;
  }
  *object = nullptr;
  return winsys::E_NOINTERFACE;
}

winsys::ULONG ComInitBalancer::AddRef() {
  return ref_count_.fetch_add(1, std::memory_order_relaxed) + 1;
}

winsys::ULONG ComInitBalancer::Release() {
  // acq_rel ordering makes every earlier use through other references visible before the delete.
  const winsys::ULONG refs = ref_count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (refs == 0)
    delete this;
  return refs;
}

winsys::HRESULT ComInitBalancer::PreInitialize(winsys::DWORD, winsys::DWORD) {
  return winsys::S_OK;
}

winsys::HRESULT ComInitBalancer::PostInitialize(winsys::HRESULT hr_co_init,
                                                winsys::DWORD,
                                                winsys::DWORD new_apt_refs) {
  // Recorded so that PreUninitialize can tell whether the next CoUninitialize is the last. The
  // initialize result passes through unchanged.
  reference_count_ = new_apt_refs;
  return hr_co_init;
}

// Example: the count is 1 and a stray CoUninitialize arrives. CoInitializeEx raises the count to
// 2, the uninitialize brings it back to 1, and PostUninitialize records 1.
winsys::HRESULT ComInitBalancer::PreUninitialize(winsys::DWORD) {
  // This call would end the apartment the scope still needs: enter it once
  // more, so the CoUninitialize in progress only takes that entry away.
  if (reference_count_ == 1 && spy_registered_)
    winsys::CoInitializeEx(nullptr, co_init_);
  return winsys::S_OK;
}

winsys::HRESULT ComInitBalancer::PostUninitialize(winsys::DWORD new_apt_refs) {
  reference_count_ = new_apt_refs;
  return winsys::S_OK;
}

}  // namespace base::win::internal
