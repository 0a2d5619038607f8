// The process's COM module object: the count of the COM objects the process
// has alive, which a COM server watches to know when it may end.
//
// A process has at most one module, made by ComModule::Create; processes
// that serve no COM have none, and objects then count nowhere. Objects add
// one when they are made and take one when they are destroyed; taking one
// from zero is a broken invariant and stops the process. The count may be
// changed from any thread.

#ifndef WINSYS_COM_COM_MODULE_H_
#define WINSYS_COM_COM_MODULE_H_

#include <atomic>

#include "winsys/base/win_types.h"

namespace winsys {

class ComModule {
 public:
  ComModule(const ComModule&) = delete;
  ComModule& operator=(const ComModule&) = delete;

  // The process's module, made on the first call.
  static ComModule& Create();

  // The process's module, or null when none was made.
  static ComModule* Get();

  // Drops the module (tests only). Its count must be zero.
  static void ResetForTesting();

  // Add or take one object; each answers the count after the change.
  ULONG IncrementObjectCount();
  ULONG DecrementObjectCount();

  ULONG GetObjectCount() const;

 private:
  ComModule() = default;
  ~ComModule() = default;

  std::atomic<ULONG> object_count_{0};
};

}  // namespace winsys

#endif  // WINSYS_COM_COM_MODULE_H_
