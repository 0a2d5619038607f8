// RecordingBlockingObserver: a BlockingObserver for tests that writes each
// call it gets into a text ("start(may),upgrade,end,").

#ifndef BASE_THREADING_RECORDING_BLOCKING_OBSERVER_H_
#define BASE_THREADING_RECORDING_BLOCKING_OBSERVER_H_

#include <string>

#include "base/threading/scoped_blocking_call.h"

namespace base::test {

class RecordingBlockingObserver : public BlockingObserver {
 public:
  void BlockingStarted(BlockingType type) override {
    log += type == BlockingType::kMayBlock ? "start(may)," : "start(will),";
  }
  void BlockingTypeUpgraded() override { log += "upgrade,"; }
  void BlockingEnded() override { log += "end,"; }

  std::string log;
};

// Makes `observer` the calling thread's observer for the scope.
class ScopedBlockingObserver {
 public:
  explicit ScopedBlockingObserver(BlockingObserver* observer) {
    SetBlockingObserverForCurrentThread(observer);
  }
  ScopedBlockingObserver(const ScopedBlockingObserver&) = delete;
  ScopedBlockingObserver& operator=(const ScopedBlockingObserver&) = delete;
  ~ScopedBlockingObserver() { SetBlockingObserverForCurrentThread(nullptr); }
};

}  // namespace base::test

#endif  // BASE_THREADING_RECORDING_BLOCKING_OBSERVER_H_
