// The process-wide thread pool (sized as the setup program sizes it) against
// oneTBB (a task_group's tasks enqueued in a task_arena) and Boost.Asio's
// thread_pool, each with the same number of workers, on the same work in the
// same run:
//
// - MillionEmptyTasksOnePoster: the benchmark thread posts kTasks empty
//   tasks, then waits until they all ran.
// - MillionEmptyTasksEightPosters: the same tasks split across kPosters
//   threads released together; the time covers posting and running.
// - SequencedThroughput: kSequencedTasks tasks posted to one sequence (ours:
//   a sequenced runner; Asio: a strand on the pool; oneTBB, which has no
//   sequence of its own: a serial queue that puts one draining task at a time
//   into the task_group). Each task checks that it runs in posting order.
// - TaskAndReplyRoundTrip: from a single-thread loop, a task is posted to the
//   pool whose reply comes back to that loop, which then starts the next;
//   kRoundTrips of them in a row. Ours: PostTaskAndReply from a
//   base::Thread; the peers post to their pool a task that posts the reply
//   to an io_context run by one thread.
//
// Every empty task counts down one shared counter, and the last one wakes
// the benchmark thread once (no spinning waiter), so waiting costs the same
// everywhere. oneTBB gets its work as task_arena::enqueue(task_group::defer(
// task)): enqueue is its way for a thread that does not wait in the arena to
// hand it work. (task_group::run inside task_arena::execute, the poster
// leaving the arena at once, was faster but hung now and then: the spawned
// work was never taken, every worker asleep.)
// An arena of concurrency 1 does not keep posting order (its queue has
// several lanes), so it cannot stand in for a sequence. Every pool runs a
// round of tasks before the timed loop so that its workers exist.

#include <benchmark/benchmark.h>

#include <oneapi/tbb/concurrent_queue.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>
#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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
#include "base/task/task_traits.h"
#include "base/task/thread_pool.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/threading/thread.h"

namespace {

constexpr int kTasks = 1'000'000;
constexpr int kPosters = 8;
constexpr int kSequencedTasks = 100'000;
constexpr int kRoundTrips = 1'000;
constexpr int kWarmUpTasks = 10'000;

static_assert(kTasks % kPosters == 0);

int NumProcessors() {
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

base::ThreadPoolInstance::InitParams OurInitParams() {
  return base::ThreadPoolInstance::SetupProgramInitParams(NumProcessors());
}

// The workers of the peers: our pool's foreground maximum, which runs the
// tasks of the default traits.
size_t PeerWorkers() {
  return OurInitParams().max_num_foreground_threads;
}

// A counter that other threads raise and the benchmark thread sleeps on.
// Monotonic, so nothing needs resetting between rounds.
class Signal {
 public:
  // Notifies under the lock: the waiter, which may destroy this as soon as
  // it returns, cannot return before the notifier is done with it.
  void Notify() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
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

// Tasks of a round count down; the last one wakes the waiter.
class Countdown {
 public:
  // Before the round's first post (the posting publishes the count).
  void Start(int64_t tasks) {
    left_.store(tasks, std::memory_order_relaxed);
    ++rounds_;
  }

  void Arrive() {
    if (left_.fetch_sub(1, std::memory_order_acq_rel) == 1)
      done_.Notify();
  }

  // Returns once the round begun by the last Start has ended.
  void Wait() { done_.WaitFor(rounds_); }

 private:
  std::atomic<int64_t> left_{0};
  uint64_t rounds_ = 0;
  Signal done_;
};

// Ours: the process-wide pool, created and started as the setup program does.
class OursPool {
 public:
  class Sequence {
   public:
    Sequence() : runner_(base::ThreadPool::CreateSequencedTaskRunner({})) {}

    template <typename F>
    void Post(F&& task) {
      runner_->PostTask(FROM_HERE, base::BindOneShot(std::forward<F>(task)));
    }

   private:
    base::scoped_refptr<base::SequencedTaskRunner> runner_;
  };

  OursPool() {
    base::ThreadPoolInstance::Create("installer");
    base::ThreadPoolInstance::Get()->Start(OurInitParams());
  }
  ~OursPool() { base::ThreadPoolInstance::ShutDownJoinAndClear(); }

  template <typename F>
  void Post(F&& task) {
    base::ThreadPool::PostTask(FROM_HERE, base::BindOneShot(std::forward<F>(task)));
  }

  // Posts `count` copies of `task` from the calling thread.
  template <typename F>
  void PostMany(int count, const F& task) {
    for (int i = 0; i < count; ++i)
      Post(task);
  }

  Sequence CreateSequence() { return Sequence(); }
};

// Boost.Asio: a thread_pool of the same size; sequences are strands on it.
class AsioPool {
 public:
  class Sequence {
   public:
    explicit Sequence(boost::asio::thread_pool& pool) : strand_(boost::asio::make_strand(pool)) {}

    template <typename F>
    void Post(F&& task) {
      boost::asio::post(strand_, std::forward<F>(task));
    }

   private:
    boost::asio::strand<boost::asio::thread_pool::executor_type> strand_;
  };

  AsioPool() : pool_(PeerWorkers()) {}
  ~AsioPool() { pool_.join(); }

  template <typename F>
  void Post(F&& task) {
    boost::asio::post(pool_, std::forward<F>(task));
  }

  template <typename F>
  void PostMany(int count, const F& task) {
    for (int i = 0; i < count; ++i)
      Post(task);
  }

  Sequence CreateSequence() { return Sequence(pool_); }

 private:
  boost::asio::thread_pool pool_;
};

// oneTBB: at most PeerWorkers() workers in the process, all of them for one
// arena whose slots are all theirs; the tasks of one task_group are
// enqueued there.
class TbbPool {
 public:
  // Tasks run one at a time in posting order: a queue, and at most one
  // task in the group that drains it.
  class Sequence {
   public:
    explicit Sequence(TbbPool& pool) : pool_(pool) {}
    // The drain that ran the last task may still be counting down.
    ~Sequence() { pool_.Wait(); }

    template <typename F>
    void Post(F&& task) {
      tasks_.push(std::function<void()>(std::forward<F>(task)));
      if (pending_.fetch_add(1, std::memory_order_acq_rel) == 0)
        pool_.Post([this] { Drain(); });
    }

   private:
    // Runs the tasks counted so far, then those counted meanwhile, until none.
    void Drain() {
      int64_t batch = pending_.load(std::memory_order_acquire);
      std::function<void()> task;
      while (batch > 0) {
        for (int64_t i = 0; i < batch; ++i) {
          // Counted after being pushed: the pop finds it.
          while (!tasks_.try_pop(task)) {
          }
          task();
        }
        batch = pending_.fetch_sub(batch, std::memory_order_acq_rel) - batch;
      }
    }

    TbbPool& pool_;
    tbb::concurrent_queue<std::function<void()>> tasks_;
    std::atomic<int64_t> pending_{0};
  };

  TbbPool()
      : control_(tbb::global_control::max_allowed_parallelism, PeerWorkers() + 1),
        arena_(static_cast<int>(PeerWorkers()), /*reserved_for_masters=*/0) {}
  ~TbbPool() { Wait(); }

  // Returns once every task of the group ended.
  void Wait() {
    arena_.execute([this] { group_.wait(); });
  }

  template <typename F>
  void Post(F&& task) {
    arena_.enqueue(group_.defer(std::forward<F>(task)));
  }

  template <typename F>
  void PostMany(int count, const F& task) {
    for (int i = 0; i < count; ++i)
      Post(task);
  }

  Sequence CreateSequence() { return Sequence(*this); }

 private:
  tbb::global_control control_;
  tbb::task_arena arena_;
  tbb::task_group group_;
};

void SetTasksPerSecond(benchmark::State& state, int tasks) {
  // Divided by the real time, which the benchmarks report.
  state.counters["tasks_per_s"] =
      benchmark::Counter(tasks, benchmark::Counter::kIsIterationInvariantRate);
}

// One untimed round, so that the pool's workers are running.
template <typename Pool>
void WarmUp(Pool& pool) {
  Countdown countdown;
  countdown.Start(kWarmUpTasks);
  pool.PostMany(kWarmUpTasks, [&countdown] { countdown.Arrive(); });
  countdown.Wait();
}

template <typename Pool>
void MillionEmptyTasksOnePoster(benchmark::State& state) {
  Pool pool;
  WarmUp(pool);
  Countdown countdown;
  for (auto _ : state) {
    countdown.Start(kTasks);
    pool.PostMany(kTasks, [&countdown] { countdown.Arrive(); });
    countdown.Wait();
  }
  SetTasksPerSecond(state, kTasks);
}

// Threads that each run `work` once per Release, all released together.
class Posters {
 public:
  Posters(int count, std::function<void()> work) : work_(std::move(work)) {
    for (int i = 0; i < count; ++i)
      threads_.emplace_back([this] { Run(); });
  }
  ~Posters() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (std::thread& thread : threads_)
      thread.join();
  }

  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++generation_;
    }
    cv_.notify_all();
  }

 private:
  void Run() {
    uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_)
          return;
        seen = generation_;
      }
      work_();
    }
  }

  const std::function<void()> work_;
  std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t generation_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

template <typename Pool>
void MillionEmptyTasksEightPosters(benchmark::State& state) {
  Pool pool;
  WarmUp(pool);
  Countdown countdown;
  Posters posters(kPosters,
                  [&] { pool.PostMany(kTasks / kPosters, [&countdown] { countdown.Arrive(); }); });
  for (auto _ : state) {
    // The release publishes the count to the posters.
    countdown.Start(kTasks);
    posters.Release();
    countdown.Wait();
  }
  SetTasksPerSecond(state, kTasks);
}

template <typename Pool>
void SequencedThroughput(benchmark::State& state) {
  Pool pool;
  WarmUp(pool);
  auto sequence = pool.CreateSequence();
  Countdown countdown;
  // Touched by the sequence's tasks only, and by this thread between rounds.
  int next = 0;
  int64_t out_of_order = 0;
  for (auto _ : state) {
    next = 0;
    countdown.Start(kSequencedTasks);
    for (int i = 0; i < kSequencedTasks; ++i) {
      sequence.Post([&, i] {
        if (i != next)
          ++out_of_order;
        next = i + 1;
        countdown.Arrive();
      });
    }
    countdown.Wait();
  }
  if (out_of_order != 0)
    state.SkipWithError("tasks of the sequence ran out of posting order");
  SetTasksPerSecond(state, kSequencedTasks);
}

// kRoundTrips round trips, one after the other; the last reply signals.
struct RoundTrips {
  int remaining = 0;
  Signal done;
};

void SetTimePerRoundTrip(benchmark::State& state) {
  state.counters["round_trip"] = benchmark::Counter(
      kRoundTrips, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Ours: a base::Thread posts with PostTaskAndReply, which brings the reply
// back to that thread's runner.
void OursStep(RoundTrips* trips) {
  if (trips->remaining-- == 0) {
    trips->done.Notify();
    return;
  }
  base::ThreadPool::PostTaskAndReply(FROM_HERE, {}, base::BindOneShot([] {}),
                                     base::BindOneShot([trips] { OursStep(trips); }));
}

void TaskAndReplyRoundTripOurs(benchmark::State& state) {
  OursPool pool;
  WarmUp(pool);
  base::Thread thread("ReplyThread");
  thread.StartWithOptions(base::Thread::Options());
  thread.WaitUntilThreadStarted();
  base::scoped_refptr<base::SingleThreadTaskRunner> runner = thread.task_runner();
  RoundTrips trips;
  uint64_t rounds = 0;
  for (auto _ : state) {
    trips.remaining = kRoundTrips;
    runner->PostTask(FROM_HERE, base::BindOneShot([&trips] { OursStep(&trips); }));
    trips.done.WaitFor(++rounds);
  }
  runner = nullptr;
  thread.Stop();
  SetTimePerRoundTrip(state);
}

// The peers: an io_context run by one thread posts to the pool a task that
// posts the reply back to the io_context.
class ReplyLoop {
 public:
  ReplyLoop() : io_(1), guard_(boost::asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~ReplyLoop() {
    guard_.reset();
    thread_.join();
  }

  template <typename F>
  void Post(F&& task) {
    boost::asio::post(io_, std::forward<F>(task));
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::thread thread_;
};

template <typename Pool>
struct PeerRoundTrips : RoundTrips {
  void Step() {
    if (remaining-- == 0) {
      done.Notify();
      return;
    }
    pool->Post([this] { loop->Post([this] { Step(); }); });
  }

  Pool* pool = nullptr;
  ReplyLoop* loop = nullptr;
};

template <typename Pool>
void TaskAndReplyRoundTripPeer(benchmark::State& state) {
  Pool pool;
  WarmUp(pool);
  ReplyLoop loop;
  PeerRoundTrips<Pool> trips;
  trips.pool = &pool;
  trips.loop = &loop;
  uint64_t rounds = 0;
  for (auto _ : state) {
    trips.remaining = kRoundTrips;
    loop.Post([&trips] { trips.Step(); });
    trips.done.WaitFor(++rounds);
  }
  SetTimePerRoundTrip(state);
}

BENCHMARK(MillionEmptyTasksOnePoster<OursPool>)
    ->Name("MillionEmptyTasksOnePoster/ours")
    ->UseRealTime();
BENCHMARK(MillionEmptyTasksOnePoster<TbbPool>)
    ->Name("MillionEmptyTasksOnePoster/tbb")
    ->UseRealTime();
BENCHMARK(MillionEmptyTasksOnePoster<AsioPool>)
    ->Name("MillionEmptyTasksOnePoster/asio")
    ->UseRealTime();

BENCHMARK(MillionEmptyTasksEightPosters<OursPool>)
    ->Name("MillionEmptyTasksEightPosters/ours")
    ->UseRealTime();
BENCHMARK(MillionEmptyTasksEightPosters<TbbPool>)
    ->Name("MillionEmptyTasksEightPosters/tbb")
    ->UseRealTime();
BENCHMARK(MillionEmptyTasksEightPosters<AsioPool>)
    ->Name("MillionEmptyTasksEightPosters/asio")
    ->UseRealTime();

BENCHMARK(SequencedThroughput<OursPool>)->Name("SequencedThroughput/ours")->UseRealTime();
BENCHMARK(SequencedThroughput<TbbPool>)->Name("SequencedThroughput/tbb")->UseRealTime();
BENCHMARK(SequencedThroughput<AsioPool>)->Name("SequencedThroughput/asio")->UseRealTime();

BENCHMARK(TaskAndReplyRoundTripOurs)->Name("TaskAndReplyRoundTrip/ours")->UseRealTime();
BENCHMARK(TaskAndReplyRoundTripPeer<TbbPool>)->Name("TaskAndReplyRoundTrip/tbb")->UseRealTime();
BENCHMARK(TaskAndReplyRoundTripPeer<AsioPool>)->Name("TaskAndReplyRoundTrip/asio")->UseRealTime();

}  // namespace
