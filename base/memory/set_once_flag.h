// SetOnceFlag: a one-byte flag that goes from unset to set exactly once.
//
// Any thread may read it without a lock. Setting publishes every write made
// before it to a thread that then sees the flag set (release/acquire). It is
// never cleared; setting it again changes nothing.

#ifndef BASE_MEMORY_SET_ONCE_FLAG_H_
#define BASE_MEMORY_SET_ONCE_FLAG_H_

#include <atomic>
#include <cstdint>

namespace base {

class SetOnceFlag {
 public:
  // Unset.
  SetOnceFlag() = default;
  SetOnceFlag(const SetOnceFlag&) = delete;
  SetOnceFlag& operator=(const SetOnceFlag&) = delete;

  // Sets the flag; a second call has no further effect.
  void Set() { flag_.store(1, std::memory_order_release); }

  // Whether Set() has been called, as seen from this thread.
  bool IsSet() const { return flag_.load(std::memory_order_acquire) != 0; }

 private:
  std::atomic<uint8_t> flag_{0};
};

}  // namespace base

#endif  // BASE_MEMORY_SET_ONCE_FLAG_H_
