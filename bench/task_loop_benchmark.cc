// The per-thread task loop (base::Thread: a sequence manager with one queue
// over the default pump) against Boost.Asio's io_context run on one thread
// and a plain mutex + condition-variable queue of std::function, on the same
// work in the same run:
//
// - PostAndRun: the benchmark thread posts kTasks empty tasks, then waits
//   until the loop ran them all (throughput of cross-thread posting).
// - PostAndRunSameThread: a task reposts itself until kTasks have run, so
//   posting and running both happen on the loop's thread.
// - WakeUpLatency: one task that signals back, posted to an idle (sleeping)
//   loop and waited for; one round trip, i.e. two wake-ups, per iteration.
// - DelayedTasksIncreasing, DelayedTasksDecreasing: kDelayedTasks tasks with
//   distinct delays (1..kDelayedTasks us, in that order or the reverse)
//   posted while the loop is held inside a task; the wait until they are all
//   due is not timed, then the loop is released and runs them. This measures
//   the delayed-task bookkeeping, not the timer's resolution (ours waits in
//   milliseconds). The order matters to Asio, which re-arms its timer
//   whenever a post brings the next expiry forward.
//
// Every peer reports completion through the same Signal, so the waiting
// costs the same everywhere. Tasks per iteration are fixed (kTasks) rather
// than a range, so that the names stay "<case>/ours" and "<case>/<peer>";
// for the same reason the runs are not switched to real time (that adds
// "/real_time" to the names), so the library sizes them by the benchmark
// thread's CPU time, bounded by its real-time limit: a run may take a few
// seconds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/functional/location.h"
#include "base/memory/scoped_refptr.h"
#include "base/task/task_runner.h"
#include "base/threading/thread.h"
#include "base/time/time.h"

namespace {

constexpr int kTasks = 100'000;
constexpr int kDelayedTasks = 1'000;

// A counter that the loop's thread raises and the benchmark thread sleeps on
// (a spinning waiter slowed the loop's thread down several times on the
// shared virtual machine this was written on). Monotonic, so nothing needs resetting
// between rounds.
class Signal {
 public:
  void Notify() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++count_;
    }
    cv_.notify_one();
  }

  // Returns once Notify was called `target` times in all.
  void WaitFor(uint64_t target) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return count_ >= target; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t count_ = 0;
};

using Clock = std::chrono::steady_clock;

// The benchmark thread sleeps while the loop works, so its CPU time says
// little; the "Time" column is real time, and so is this rate of tasks.
void SetTasksPerRealSecond(benchmark::State& state, int64_t tasks, Clock::duration timed) {
  const double seconds = std::chrono::duration<double>(timed).count();
  if (seconds > 0)
    state.counters["tasks_per_s"] = benchmark::Counter(static_cast<double>(tasks) / seconds);
}

// Ours: a named thread with its own task loop.
class OursLoop {
 public:
  OursLoop() : thread_("ThreadPoolServiceThread") {
    thread_.StartWithOptions(base::Thread::Options());
    thread_.WaitUntilThreadStarted();
    runner_ = thread_.task_runner();
  }
  ~OursLoop() {
    runner_ = nullptr;
    thread_.Stop();
  }

  template <typename F>
  void Post(F&& task) {
    runner_->PostTask(FROM_HERE, base::BindOneShot(std::forward<F>(task)));
  }

  // Sets up what PostDelayed needs for `count` tasks (nothing here).
  void PrepareDelayed(int) {}

  template <typename F>
  void PostDelayed(int, F&& task, std::chrono::microseconds delay) {
    runner_->PostDelayedTask(FROM_HERE, base::BindOneShot(std::forward<F>(task)),
                             base::TimeDelta::Microseconds(delay.count()));
  }

 private:
  base::Thread thread_;
  base::scoped_refptr<base::SingleThreadTaskRunner> runner_;
};

// Boost.Asio: io_context::run on one thread, kept running by a work guard.
// Concurrency hint 1 is the documented setting for a single running thread.
class AsioLoop {
 public:
  AsioLoop() : io_(1), guard_(boost::asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~AsioLoop() {
    guard_.reset();
    thread_.join();
  }

  template <typename F>
  void Post(F&& task) {
    boost::asio::post(io_, std::forward<F>(task));
  }

  // One timer per delayed task, made outside the timed part (this spares
  // Asio an allocation per delayed post that ours pays).
  void PrepareDelayed(int count) {
    while (timers_.size() < static_cast<size_t>(count))
      timers_.push_back(std::make_unique<boost::asio::steady_timer>(io_));
  }

  template <typename F>
  void PostDelayed(int index, F&& task, std::chrono::microseconds delay) {
    boost::asio::steady_timer& timer = *timers_[static_cast<size_t>(index)];
    timer.expires_after(delay);
    timer.async_wait(
        [task = std::forward<F>(task)](const boost::system::error_code&) mutable { task(); });
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::vector<std::unique_ptr<boost::asio::steady_timer>> timers_;
  std::thread thread_;
};

// The plain baseline: one worker thread takes tasks one at a time from a
// deque guarded by a mutex, sleeping on a condition variable when it is
// empty. No delayed tasks.
class CvQueueLoop {
 public:
  CvQueueLoop() : thread_([this] { Work(); }) {}
  ~CvQueueLoop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }

  void Post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
  }

 private:
  // Runs tasks until stopped and drained.
  void Work() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty())
          return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

template <typename Loop>
void PostAndRun(benchmark::State& state) {
  Loop loop;
  Signal done;
  uint64_t rounds = 0;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    for (int i = 0; i < kTasks; ++i)
      loop.Post([] {});
    // The loops run in posting order: the last task ends the round.
    loop.Post([&done] { done.Notify(); });
    done.WaitFor(++rounds);
  }
  SetTasksPerRealSecond(state, state.iterations() * kTasks, Clock::now() - start);
}

// A task that posts its successor to the loop it runs on until `remaining`
// tasks have run.
template <typename Loop>
struct Chain {
  void Step() {
    if (--remaining > 0)
      loop->Post([this] { Step(); });
    else
      done.Notify();
  }

  Loop* loop = nullptr;
  int remaining = 0;
  Signal done;
};

template <typename Loop>
void PostAndRunSameThread(benchmark::State& state) {
  Loop loop;
  Chain<Loop> chain;
  chain.loop = &loop;
  uint64_t rounds = 0;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    // Set before the first post; the loop thread sees it through the
    // queue's synchronisation.
    chain.remaining = kTasks;
    loop.Post([&chain] { chain.Step(); });
    chain.done.WaitFor(++rounds);
  }
  SetTasksPerRealSecond(state, state.iterations() * kTasks, Clock::now() - start);
}

template <typename Loop>
void WakeUpLatency(benchmark::State& state) {
  Loop loop;
  Signal reply;
  uint64_t rounds = 0;
  for (auto _ : state) {
    loop.Post([&reply] { reply.Notify(); });
    reply.WaitFor(++rounds);
  }
}

// `kDecreasing`: the longest delay is posted first, so every post brings the
// loop's next wake-up forward; otherwise the first post sets it.
template <typename Loop, bool kDecreasing>
void DelayedTasks(benchmark::State& state) {
  // Enough for a due task to be seen as due by every clock involved.
  constexpr auto kMargin = std::chrono::microseconds(200);
  Loop loop;
  loop.PrepareDelayed(kDelayedTasks);
  Signal held;
  Signal done;
  std::mutex gate_mutex;
  std::condition_variable gate_cv;
  bool gate_open = false;
  int ran = 0;  // Touched on the loop thread only.
  uint64_t rounds = 0;
  Clock::duration timed{};
  for (auto _ : state) {
    state.PauseTiming();
    ++rounds;
    gate_open = false;
    ran = 0;
    // Hold the loop inside a task so that the posts below only queue.
    loop.Post([&] {
      held.Notify();
      std::unique_lock<std::mutex> lock(gate_mutex);
      gate_cv.wait(lock, [&] { return gate_open; });
    });
    held.WaitFor(rounds);
    state.ResumeTiming();

    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kDelayedTasks; ++i) {
      loop.PostDelayed(
          i,
          [&] {
            if (++ran == kDelayedTasks)
              done.Notify();
          },
          std::chrono::microseconds(kDecreasing ? kDelayedTasks - i : i + 1));
    }
    const Clock::time_point posted = Clock::now();
    timed += posted - start;

    state.PauseTiming();
    std::this_thread::sleep_until(
        std::max(start + std::chrono::microseconds(kDelayedTasks), posted) + kMargin);
    state.ResumeTiming();

    const Clock::time_point released = Clock::now();
    {
      std::lock_guard<std::mutex> lock(gate_mutex);
      gate_open = true;
    }
    gate_cv.notify_one();
    done.WaitFor(rounds);
    timed += Clock::now() - released;
  }
  SetTasksPerRealSecond(state, state.iterations() * kDelayedTasks, timed);
}

BENCHMARK(PostAndRun<OursLoop>)->Name("PostAndRun/ours")->UseRealTime();
BENCHMARK(PostAndRun<AsioLoop>)->Name("PostAndRun/asio")->UseRealTime();
BENCHMARK(PostAndRun<CvQueueLoop>)->Name("PostAndRun/cv_queue")->UseRealTime();

BENCHMARK(PostAndRunSameThread<OursLoop>)->Name("PostAndRunSameThread/ours")->UseRealTime();
BENCHMARK(PostAndRunSameThread<AsioLoop>)->Name("PostAndRunSameThread/asio")->UseRealTime();
BENCHMARK(PostAndRunSameThread<CvQueueLoop>)->Name("PostAndRunSameThread/cv_queue")->UseRealTime();

BENCHMARK(WakeUpLatency<OursLoop>)->Name("WakeUpLatency/ours")->UseRealTime();
BENCHMARK(WakeUpLatency<AsioLoop>)->Name("WakeUpLatency/asio")->UseRealTime();
BENCHMARK(WakeUpLatency<CvQueueLoop>)->Name("WakeUpLatency/cv_queue")->UseRealTime();

// The plain queue has no delayed tasks.
BENCHMARK(DelayedTasks<OursLoop, false>)->Name("DelayedTasksIncreasing/ours")->UseRealTime();
BENCHMARK(DelayedTasks<AsioLoop, false>)->Name("DelayedTasksIncreasing/asio")->UseRealTime();
BENCHMARK(DelayedTasks<OursLoop, true>)->Name("DelayedTasksDecreasing/ours")->UseRealTime();
BENCHMARK(DelayedTasks<AsioLoop, true>)->Name("DelayedTasksDecreasing/asio")->UseRealTime();

}  // namespace
