// TlsSlot: one of the process's 256 thread-local slots, each holding a
// pointer per thread, with an optional destructor that runs for a thread's
// non-null value when the thread ends.
//
// At a thread's end the values it still holds are passed to their slots'
// destructors, the most recently claimed slot first, in repeated passes so
// that values a destructor stores are destroyed too (at most 257 passes,
// after which a not-reached report is made). A slot is claimed for the life
// of the process; claiming more than 256 stops the process. After a thread's
// values were destroyed, Get returns null and storing a non-null value stops
// the process.
//
// The compiler's thread_local is simpler where no end-of-thread destructor
// order matters; these slots exist for values that outlive other per-thread
// state or need ordered cleanup.

#ifndef BASE_THREADING_THREAD_LOCAL_STORAGE_H_
#define BASE_THREADING_THREAD_LOCAL_STORAGE_H_

#include <stddef.h>
#include <stdint.h>

namespace base {

class TlsSlot {
 public:
  using TlsDestructor = void (*)(void* value);

  static constexpr size_t kThreadLocalStorageSize = 256;
  // A thread's values are destroyed in at most this many passes.
  static constexpr int kMaxDestructorPasses = 257;

  // Claims a free slot; `destructor` may be null.
  explicit TlsSlot(TlsDestructor destructor = nullptr);
  TlsSlot(const TlsSlot&) = delete;
  TlsSlot& operator=(const TlsSlot&) = delete;
  // The slot stays claimed: slots are never given back.
  ~TlsSlot() = default;

  // The calling thread's value, null when none was stored.
  void* Get() const;

  // Stores the calling thread's value.
  void Set(void* value);

  // The slot's position in the table.
  size_t index() const { return index_; }

 private:
  size_t index_;
  uint32_t version_ = 0;
};

}  // namespace base

#endif  // BASE_THREADING_THREAD_LOCAL_STORAGE_H_
