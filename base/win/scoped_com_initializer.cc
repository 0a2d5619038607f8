#include "base/win/scoped_com_initializer.h"

#include "base/check.h"
#include "base/win/com_init_balancer.h"

namespace base::win {

namespace {

// ERROR_NOT_ENOUGH_MEMORY as an HRESULT.
constexpr winsys::HRESULT kNotEnoughMemory = static_cast<winsys::HRESULT>(0x80070008);

}  // namespace

ScopedComInitializer::ScopedComInitializer(Uninitialization uninitialization) {
  Initialize(kStaFlags, uninitialization);
  // A single-threaded apartment that could not be made for lack of memory
  // leaves the thread unable to do its work.
  CHECK_NE(hr_, kNotEnoughMemory);
}

ScopedComInitializer::ScopedComInitializer(SelectMTA, Uninitialization uninitialization) {
  Initialize(kMtaFlags, uninitialization);
}

ScopedComInitializer::~ScopedComInitializer() {
  CHECK(thread_ == std::this_thread::get_id());
  // The balancer goes even when the entry failed: left registered, it would
  // keep another owner's apartment alive after this scope ended.
  if (balancer_) {
    balancer_->Disable();
    balancer_->Release();
    balancer_ = nullptr;
  }
  if (Succeeded())
    winsys::CoUninitialize();
}

bool ScopedComInitializer::Succeeded() const {
  return winsys::SUCCEEDED(hr_);
}

void ScopedComInitializer::Initialize(winsys::DWORD init, Uninitialization uninitialization) {
  if (uninitialization == kBlockPremature)
    balancer_ = internal::ComInitBalancer::Create(init);
  hr_ = winsys::CoInitializeEx(nullptr, init);
}

}  // namespace base::win
