// Events and semaphores, and the waits for any waitable handle (events,
// semaphores, mutexes, threads).
//
// Unnamed events and semaphores live in this process only; a named event is
// shared with other processes (winsys/sync/named_objects.h, which also has
// the mutexes). Naming a semaphore is not supported (the creation fails with
// ERROR_INVALID_PARAMETER). Handles are
// closed with CloseHandle (winsys/handles/handles.h). Timeouts are whole
// milliseconds on the monotonic clock; INFINITE waits without limit.

#ifndef WINSYS_SYNC_SYNC_H_
#define WINSYS_SYNC_SYNC_H_

#include <cstdint>
#include <memory>

#include "winsys/handles/handles.h"

namespace winsys {

using LONG = int32_t;

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x80;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
// The most handles one WaitForMultipleObjects call takes.
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

inline constexpr DWORD ERROR_TOO_MANY_POSTS = 298;

// Defined in winsys/sync/named_objects.h; only named objects use it.
struct SECURITY_ATTRIBUTES;

// Creates an event: with `manual_reset` it stays signaled until ResetEvent,
// else a satisfied wait resets it and one waiter is released per signal.
// A non-empty `name` creates or opens a named event, as CreateMutexW does
// (winsys/sync/named_objects.h). Returns the handle, or null with the last
// error set.
HANDLE CreateEventW(SECURITY_ATTRIBUTES* attributes,
                    BOOL manual_reset,
                    BOOL initial_state,
                    const char16_t* name);

// Signals / unsignals an event. 0 with ERROR_INVALID_HANDLE for a handle
// that is not an event.
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Creates a semaphore with `initial_count` of `maximum_count` (0 <= initial
// <= maximum, maximum > 0, else ERROR_INVALID_PARAMETER). `name` must be null.
HANDLE CreateSemaphoreW(SECURITY_ATTRIBUTES* attributes,
                        LONG initial_count,
                        LONG maximum_count,
                        const char16_t* name);

// Adds `release_count` (> 0) to the semaphore's count and stores the count
// before the release in `previous_count` when it is not null. Going above
// the maximum changes nothing and fails with ERROR_TOO_MANY_POSTS.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LONG* previous_count);

// Waits until `handle` is signaled (WAIT_OBJECT_0, taking the signal of an
// automatic event or one semaphore count, or the ownership of a mutex;
// WAIT_ABANDONED_0 for a mutex whose owner ended without releasing it) or
// `milliseconds` pass (WAIT_TIMEOUT). 0 only tests. WAIT_FAILED with ERROR_INVALID_HANDLE for a
// handle that cannot be waited for.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Waits for any (WAIT_OBJECT_0 + the lowest signaled index, or
// WAIT_ABANDONED_0 + it for an abandoned mutex) or, with `wait_all`, all of
// the `count` handles at once (WAIT_ABANDONED_0 + the index of an abandoned
// mutex among them); WAIT_TIMEOUT when
// `milliseconds` pass first. WAIT_FAILED with ERROR_INVALID_PARAMETER for a
// count of 0 or above MAXIMUM_WAIT_OBJECTS, or the same object twice in a
// wait for all; with ERROR_INVALID_HANDLE for a handle that cannot be waited
// for.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds);

class KernelObject;

// The event behind a handle, looked up once, for a caller that signals and
// waits for the same event very often (base::WaitableEvent): its calls skip
// the handle table. Set, Reset and Wait give the results and last errors of
// SetEvent, ResetEvent and WaitForSingleObject on the handle, which the
// caller keeps open while it uses the reference. An unnamed event's object
// is held by the reference itself (so it outlives the handle); any other
// handle (a named event, another kind, an invalid value) is passed to those
// calls as it is.
class EventReference {
 public:
  EventReference() = default;
  explicit EventReference(HANDLE event);
  EventReference(EventReference&&) noexcept;
  EventReference& operator=(EventReference&&) noexcept;
  ~EventReference();

  BOOL Set() const;
  BOOL Reset() const;
  DWORD Wait(DWORD milliseconds) const;

 private:
  HANDLE handle_ = nullptr;
  std::shared_ptr<KernelObject> object_;  // Null unless an unnamed event.
};

}  // namespace winsys

#endif  // WINSYS_SYNC_SYNC_H_
