// Internal to base/win: the initialize spy that keeps a thread's COM
// apartment alive while the ScopedComInitializer that entered it lives.
//
// Other code on the thread may call CoUninitialize once too often; when that
// call would end the apartment (the thread's count is 1), the balancer
// enters the apartment once more first, so the apartment ends only when the
// scope itself leaves it. It is a COM object with a reference count, counted
// in the process's COM module when there is one.

#ifndef BASE_WIN_COM_INIT_BALANCER_H_
#define BASE_WIN_COM_INIT_BALANCER_H_

#include <atomic>

#include "winsys/com/com.h"
#include "winsys/com/com_module.h"

namespace base::win::internal {

class ComInitBalancer final : public winsys::IInitializeSpy {
 public:
  // A balancer for apartments entered with `co_init`, registered on the
  // calling thread when COM accepts it. The caller holds its one reference.
  static ComInitBalancer* Create(winsys::DWORD co_init);

  ComInitBalancer(const ComInitBalancer&) = delete;
  ComInitBalancer& operator=(const ComInitBalancer&) = delete;

  // Revokes the registration; the balancer then does nothing more. Must run
  // on the thread that made it.
  void Disable();

  bool registered() const { return spy_registered_; }
  // The thread's apartment count as COM last reported it.
  winsys::DWORD GetReferenceCountForTesting() const { return reference_count_; }

  // IUnknown. QueryInterface answers IUnknown and IInitializeSpy.
  winsys::HRESULT QueryInterface(winsys::REFIID iid, void** object) override;
  winsys::ULONG AddRef() override;
  winsys::ULONG Release() override;

  // IInitializeSpy.
  winsys::HRESULT PreInitialize(winsys::DWORD co_init, winsys::DWORD cur_apt_refs) override;
  winsys::HRESULT PostInitialize(winsys::HRESULT hr_co_init,
                                 winsys::DWORD co_init,
                                 winsys::DWORD new_apt_refs) override;
  winsys::HRESULT PreUninitialize(winsys::DWORD cur_apt_refs) override;
  winsys::HRESULT PostUninitialize(winsys::DWORD new_apt_refs) override;

 private:
  explicit ComInitBalancer(winsys::DWORD co_init);
  ~ComInitBalancer();

  std::atomic<winsys::ULONG> ref_count_{1};
  const winsys::DWORD co_init_;
  winsys::DWORD reference_count_ = 0;
  winsys::ULARGE_INTEGER spy_cookie_ = {0};
  bool spy_registered_ = false;
  // The module this object counts in; the same one is told when it goes,
  // even if the process's module changed meanwhile.
  winsys::ComModule* const module_;
};

}  // namespace base::win::internal

#endif  // BASE_WIN_COM_INIT_BALANCER_H_
