// ScopedComInitializer: the calling thread is in a COM apartment for the
// scope's life.
//
// The default form enters the single-threaded apartment, the kMTA form the
// multithreaded one (both with OLE1 DDE disabled). When the entry succeeded
// the scope leaves the apartment at its end; a failed entry (the thread is
// already in an apartment of the other model) is kept in Succeeded() and
// nothing is left at the end. With kBlockPremature, a CoUninitialize by
// other code on the thread cannot end the apartment before the scope does.
//
// A scope lives on the stack of the thread it entered and ends on it.

#ifndef BASE_WIN_SCOPED_COM_INITIALIZER_H_
#define BASE_WIN_SCOPED_COM_INITIALIZER_H_

#include <thread>

#include "winsys/com/com.h"

namespace base::win {

namespace internal {
class ComInitBalancer;
}  // namespace internal

class ScopedComInitializer {
 public:
  enum Uninitialization { kAllow = 0, kBlockPremature = 1 };
  enum SelectMTA { kMTA };

  // The flags each form enters with.
  static constexpr winsys::DWORD kStaFlags =
      winsys::COINIT_APARTMENTTHREADED | winsys::COINIT_DISABLE_OLE1DDE;
  static constexpr winsys::DWORD kMtaFlags = winsys::COINIT_DISABLE_OLE1DDE;

  // The single-threaded apartment. A result of "not enough memory"
  // (0x80070008) stops the process at once.
  explicit ScopedComInitializer(Uninitialization uninitialization = kAllow);
  // The multithreaded apartment.
  explicit ScopedComInitializer(SelectMTA mta, Uninitialization uninitialization = kAllow);

  ScopedComInitializer(const ScopedComInitializer&) = delete;
  ScopedComInitializer& operator=(const ScopedComInitializer&) = delete;

  // Leaves the apartment when the entry succeeded. Ending on another thread
  // than the one that entered stops the process.
  virtual ~ScopedComInitializer();

  // Whether the entry succeeded (S_OK or S_FALSE).
  virtual bool Succeeded() const;

  // The CoInitializeEx result.
  winsys::HRESULT hr() const { return hr_; }

 private:
  void Initialize(winsys::DWORD init, Uninitialization uninitialization);

  winsys::HRESULT hr_ = winsys::S_OK;
  internal::ComInitBalancer* balancer_ = nullptr;  // One reference, or null.
  const std::thread::id thread_ = std::this_thread::get_id();
};

}  // namespace base::win

#endif  // BASE_WIN_SCOPED_COM_INITIALIZER_H_
