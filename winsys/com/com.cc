#include "winsys/com/com.h"

#include <atomic>
#include <utility>
#include <vector>

namespace winsys {
namespace {

constexpr DWORD kKnownCoinitFlags =
    COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;

struct SpyRegistration {
  uint64_t cookie;
  IInitializeSpy* spy;  // The reference taken at registration.
};

// Each thread's apartment and spies. A cookie carries its thread's serial
// in the high half, so a cookie of another thread is never taken for one of
// this thread's.
class ThreadApartment {
 public:
  ThreadApartment() : serial_(NextSerial()) {}
  ThreadApartment(const ThreadApartment&) = delete;
  ThreadApartment& operator=(const ThreadApartment&) = delete;

  // The thread ends: the spies' references go. A spy's Release may call back
  // into COM, so the list is taken out first.
  ~ThreadApartment() {
    std::vector<SpyRegistration> spies = std::move(spies_);
    spies_.clear();
    for (const SpyRegistration& registration : spies)
      registration.spy->Release();
  }

  DWORD refs() const { return refs_; }
  bool apartment_threaded() const { return apartment_threaded_; }

  void Enter(bool apartment_threaded) {
    if (refs_ == 0)
      apartment_threaded_ = apartment_threaded;
    ++refs_;
  }
  void Leave() { --refs_; }

  uint64_t AddSpy(IInitializeSpy* spy) {
    uint64_t cookie = (static_cast<uint64_t>(serial_) << 32) | ++last_spy_;
    spies_.push_back({cookie, spy});
    return cookie;
  }

  // The registration's spy (removed from the list), or null.
  IInitializeSpy* TakeSpy(uint64_t cookie) {
    for (auto it = spies_.begin(); it != spies_.end(); ++it) {
      if (it->cookie == cookie) {
        IInitializeSpy* spy = it->spy;
        spies_.erase(it);
        return spy;
      }
    }
    return nullptr;
  }

  // The spies to call now, most recent first, each with a reference of its
  // own so that a spy revoked during the calls stays alive until they end.
  std::vector<IInitializeSpy*> SnapshotSpies() const {
    std::vector<IInitializeSpy*> spies;
    spies.reserve(spies_.size());
    for (auto it = spies_.rbegin(); it != spies_.rend(); ++it) {
      it->spy->AddRef();
      spies.push_back(it->spy);
    }
    return spies;
  }

 private:
  static uint32_t NextSerial() {
    static std::atomic<uint32_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
  }

  const uint32_t serial_;
  uint32_t last_spy_ = 0;
  DWORD refs_ = 0;
  bool apartment_threaded_ = false;
  std::vector<SpyRegistration> spies_;
};

ThreadApartment& CurrentApartment() {
  thread_local ThreadApartment apartment;
  return apartment;
}

void ReleaseAll(const std::vector<IInitializeSpy*>& spies) {
  for (IInitializeSpy* spy : spies)
    spy->Release();
}

}  // namespace

HRESULT CoInitializeEx(void* reserved, DWORD coinit) {
  if (reserved || (coinit & ~kKnownCoinitFlags) != 0)
    return E_INVALIDARG;
  ThreadApartment& apartment = CurrentApartment();
  const bool apartment_threaded = (coinit & COINIT_APARTMENTTHREADED) != 0;

  std::vector<IInitializeSpy*> spies = apartment.SnapshotSpies();
  for (IInitializeSpy* spy : spies)
    spy->PreInitialize(coinit, apartment.refs());

  // A spy may have entered or left the apartment; decide on the state now.
  HRESULT hr;
  if (apartment.refs() == 0) {
    apartment.Enter(apartment_threaded);
    hr = S_OK;
  } else if (apartment.apartment_threaded() != apartment_threaded) {
    hr = RPC_E_CHANGED_MODE;
  } else {
    apartment.Enter(apartment_threaded);
    hr = S_FALSE;
  }

  for (IInitializeSpy* spy : spies)
    hr = spy->PostInitialize(hr, coinit, apartment.refs());
  ReleaseAll(spies);
  return hr;
}

void CoUninitialize() {
  ThreadApartment& apartment = CurrentApartment();
  if (apartment.refs() == 0)
    return;

  std::vector<IInitializeSpy*> spies = apartment.SnapshotSpies();
  for (IInitializeSpy* spy : spies)
    spy->PreUninitialize(apartment.refs());

  // A spy may have left the apartment itself; never go below zero.
  if (apartment.refs() > 0)
    apartment.Leave();

  for (IInitializeSpy* spy : spies)
    spy->PostUninitialize(apartment.refs());
  ReleaseAll(spies);
}

HRESULT CoRegisterInitializeSpy(IInitializeSpy* spy, ULARGE_INTEGER* cookie) {
  if (!spy || !cookie)
    return E_INVALIDARG;
  void* interface = nullptr;
  HRESULT hr = spy->QueryInterface(IID_IInitializeSpy, &interface);
  if (FAILED(hr))
    return hr;
  if (!interface)
    return E_NOINTERFACE;
  cookie->QuadPart = CurrentApartment().AddSpy(static_cast<IInitializeSpy*>(interface));
  return S_OK;
}

HRESULT CoRevokeInitializeSpy(ULARGE_INTEGER cookie) {
  IInitializeSpy* spy = CurrentApartment().TakeSpy(cookie.QuadPart);
  if (!spy)
    return E_INVALIDARG;
  spy->Release();
  return S_OK;
}

HRESULT CoGetApartmentType(APTTYPE* type, APTTYPEQUALIFIER* qualifier) {
  if (!type || !qualifier)
    return E_INVALIDARG;
  const ThreadApartment& apartment = CurrentApartment();
  if (apartment.refs() == 0)
    return CO_E_NOTINITIALIZED;
  *type = apartment.apartment_threaded() ? APTTYPE_STA : APTTYPE_MTA;
  *qualifier = APTTYPEQUALIFIER_NONE;
  return S_OK;
}

HRESULT RoInitialize(RO_INIT_TYPE type) {
  switch (type) {
    case RO_INIT_SINGLETHREADED:
      return CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    case RO_INIT_MULTITHREADED:
      return CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  }
  return E_INVALIDARG;
}

void RoUninitialize() {
  CoUninitialize();
}

}  // namespace winsys
