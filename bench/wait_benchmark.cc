// Waits on the stand-in's events from 1, 2, 4 and 8 threads at once, to show
// whether signals and waits on unrelated objects get in each other's way. No
// peer: the figure to read is how items/s grows with the thread count (each
// thread does the same work, so with no shared lock the rate should rise with
// the threads until the cores run out).
//
// - SelfSignalWait: each thread signals its own automatic event and waits
//   for it (the signal is taken at once; no sleep).
// - WaitableEventSelfSignalWait: the same through base::WaitableEvent, which
//   the task loops and the pool use.
// - PingPong: each benchmark thread and a partner thread of its own pass the
//   turn back and forth through two automatic events: two sleeps and two
//   wake-ups per item.
// - SignaledManualWait/{shared,private}: waits on a manual event that is
//   already signaled, one event for all threads or one per thread.
// - TimedWaitTimeout/{shared,private}: a 0 ms wait on an unsignaled event.
// - TimedWaitSucceeds/{shared,private}: a 1 s wait on a signaled manual
//   event (returns at once).
//
// Runs are timed in real time: throughput across threads is the point, and
// a thread that sleeps in PingPong uses little CPU.

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "base/synchronization/waitable_event.h"
#include "winsys/handles/handles.h"
#include "winsys/sync/sync.h"

namespace {

using winsys::HANDLE;

HANDLE NewEvent(bool manual, bool signaled) {
  return winsys::CreateEventW(nullptr, manual ? 1 : 0, signaled ? 1 : 0, nullptr);
}

// One event for every thread of every run; never closed, since threads of a
// run may still use it while the next one starts.
HANDLE SharedEvent(bool signaled) {
  static HANDLE const signaled_event = NewEvent(true, true);
  static HANDLE const unsignaled_event = NewEvent(true, false);
  return signaled ? signaled_event : unsignaled_event;
}

void SetItems(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void SelfSignalWait(benchmark::State& state) {
  HANDLE event = NewEvent(false, false);
  for (auto _ : state) {
    winsys::SetEvent(event);
    if (winsys::WaitForSingleObject(event, winsys::INFINITE) != winsys::WAIT_OBJECT_0) {
      state.SkipWithError("wait failed");
      break;
    }
  }
  winsys::CloseHandle(event);
  SetItems(state);
}

void WaitableEventSelfSignalWait(benchmark::State& state) {
  base::WaitableEvent event(base::WaitableEvent::ResetPolicy::kAutomatic);
  for (auto _ : state) {
    event.Signal();
    event.Wait();
  }
  SetItems(state);
}

void PingPong(benchmark::State& state) {
  HANDLE ping = NewEvent(false, false);
  HANDLE pong = NewEvent(false, false);
  std::atomic<bool> stop{false};
  std::thread partner([&] {
    for (;;) {
      winsys::WaitForSingleObject(ping, winsys::INFINITE);
      if (stop.load(std::memory_order_acquire))
        return;
      winsys::SetEvent(pong);
    }
  });
  for (auto _ : state) {
    winsys::SetEvent(ping);
    winsys::WaitForSingleObject(pong, winsys::INFINITE);
  }
  stop.store(true, std::memory_order_release);
  winsys::SetEvent(ping);
  partner.join();
  winsys::CloseHandle(ping);
  winsys::CloseHandle(pong);
  SetItems(state);
}

// Waits for `milliseconds` on an event in `signaled` state, shared by all
// threads when `shared`; each wait must give `expected`.
void WaitOn(benchmark::State& state, bool shared, bool signaled, winsys::DWORD milliseconds) {
  HANDLE event = shared ? SharedEvent(signaled) : NewEvent(true, signaled);
  const winsys::DWORD expected = signaled ? winsys::WAIT_OBJECT_0 : winsys::WAIT_TIMEOUT;
  for (auto _ : state) {
    if (winsys::WaitForSingleObject(event, milliseconds) != expected) {
      state.SkipWithError("unexpected wait result");
      break;
    }
  }
  if (!shared)
    winsys::CloseHandle(event);
  SetItems(state);
}

void SignaledManualWaitShared(benchmark::State& state) {
  WaitOn(state, true, true, winsys::INFINITE);
}
void SignaledManualWaitPrivate(benchmark::State& state) {
  WaitOn(state, false, true, winsys::INFINITE);
}
void TimedWaitTimeoutShared(benchmark::State& state) {
  WaitOn(state, true, false, 0);
}
void TimedWaitTimeoutPrivate(benchmark::State& state) {
  WaitOn(state, false, false, 0);
}
void TimedWaitSucceedsShared(benchmark::State& state) {
  WaitOn(state, true, true, 1000);
}
void TimedWaitSucceedsPrivate(benchmark::State& state) {
  WaitOn(state, false, true, 1000);
}

#define KV_WAIT_BENCHMARK(function, name) \
  BENCHMARK(function)->Name(name)->ThreadRange(1, 8)->UseRealTime()

KV_WAIT_BENCHMARK(SelfSignalWait, "Wait/SelfSignalWait");
KV_WAIT_BENCHMARK(WaitableEventSelfSignalWait, "Wait/WaitableEventSelfSignalWait");
KV_WAIT_BENCHMARK(PingPong, "Wait/PingPong");
KV_WAIT_BENCHMARK(SignaledManualWaitShared, "Wait/SignaledManualWait/shared");
KV_WAIT_BENCHMARK(SignaledManualWaitPrivate, "Wait/SignaledManualWait/private");
KV_WAIT_BENCHMARK(TimedWaitTimeoutShared, "Wait/TimedWaitTimeout/shared");
KV_WAIT_BENCHMARK(TimedWaitTimeoutPrivate, "Wait/TimedWaitTimeout/private");
KV_WAIT_BENCHMARK(TimedWaitSucceedsShared, "Wait/TimedWaitSucceeds/shared");
KV_WAIT_BENCHMARK(TimedWaitSucceedsPrivate, "Wait/TimedWaitSucceeds/private");

}  // namespace
