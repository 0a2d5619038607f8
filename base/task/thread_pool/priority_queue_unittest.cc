/*
 * Checks PriorityQueue against sequences built here without a TaskTracker. The properties covered
 * are pop order by sort key, the per-sequence heap handle, the per-priority counts, removal and
 * re-sorting of queued and unqueued sources, swap, destruction and the fatal misuse cases.
 * PopOrder and the random-operations driver push fresh parallel sequences and read results back
 * through source pointers. Counts reports the three priority counts as one array so a whole state
 * can be compared in one expectation.
 */
#include "base/task/thread_pool/priority_queue.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/functional/location.h"
#include "base/memory/scoped_refptr.h"
#include "base/task/thread_pool/sequence.h"
#include "base/task/thread_pool/task_tracker.h"
#include "gtest/gtest.h"

namespace base::internal {
namespace {

// Builds a time `us` microseconds after the null TimeTicks, so ready times compare like the plain
// integers: At(10) is earlier than At(30).
TimeTicks At(int64_t us) {
  return TimeTicks() + TimeDelta::Microseconds(us);
}

// The traits priority does not decide queue order here; the tests set order only through the sort
// key given to Push.
scoped_refptr<Sequence> MakeSequence(TaskPriority priority = TaskPriority::USER_VISIBLE) {
  return MakeRefCounted<Sequence>(TaskTraits(priority), nullptr,
                                  TaskSourceExecutionMode::kParallel);
}

// Wraps the sequence in a registration without going through a TaskTracker, so tests can push
// sources without admitting any work.
RegisteredTaskSource Registered(scoped_refptr<Sequence> sequence) {
  return RegisteredTaskSource::CreateForTesting(std::move(sequence));
}

// The array is indexed BEST_EFFORT, USER_VISIBLE, USER_BLOCKING. The random test indexes it by the
// priority's integer value, so it relies on those enumerators being 0, 1 and 2.
std::array<size_t, 3> Counts(const PriorityQueue& queue) {
  return {queue.GetNumTaskSourcesWithPriority(TaskPriority::BEST_EFFORT),
          queue.GetNumTaskSourcesWithPriority(TaskPriority::USER_VISIBLE),
          queue.GetNumTaskSourcesWithPriority(TaskPriority::USER_BLOCKING)};
}

// Pushes `keys` in order and returns the indexes of the keys in pop order.
std::vector<int> PopOrder(const std::vector<TaskSourceSortKey>& keys) {
  PriorityQueue queue;
  // Maps each source back to the position of its key in `keys`. The lookup runs while the popped
  // registration is still alive in the full expression.
  std::map<const TaskSource*, int> index_of;
  for (size_t i = 0; i < keys.size(); ++i) {
    scoped_refptr<Sequence> sequence = MakeSequence();
    index_of[sequence.get()] = static_cast<int>(i);
    queue.Push(Registered(sequence), keys[i]);
  }
  std::vector<int> order;
  while (!queue.IsEmpty())
    order.push_back(index_of[queue.PopTaskSource().get()]);
  return order;
}

TEST(PriorityQueue, PopsMostImportantFirst) {
  using P = TaskPriority;
  struct Case {
    const char* what;
    std::vector<TaskSourceSortKey> keys;
    std::vector<int> order;
  };
  // Each case lists keys in push order and the expected pop order as push indexes. In "fewer
  // workers first", the keys have worker counts 3, 2 and 0 with ready times 1, 9 and 5. They pop
  // 2, 1, 0, so the worker count outranks the ready time. In "mixed", USER_BLOCKING at 2 and 9
  // gives 4 then 2, USER_VISIBLE at 3 and 8 gives 3 then 1, and BEST_EFFORT at 0 and 1 gives 5
  // then 0.
  const Case kCases[] = {
      {"equal priority: ready time order, whatever the push order",
       {{P::USER_VISIBLE, At(30)}, {P::USER_VISIBLE, At(10)}, {P::USER_VISIBLE, At(20)}},
       {1, 2, 0}},
      {"user blocking pushed after best effort comes first",
       {{P::BEST_EFFORT, At(1)}, {P::USER_BLOCKING, At(50)}},
       {1, 0}},
      {"all three priorities, reversed",
       {{P::BEST_EFFORT, At(1)}, {P::USER_VISIBLE, At(2)}, {P::USER_BLOCKING, At(3)}},
       {2, 1, 0}},
      {"fewer workers first at equal priority",
       {{P::USER_BLOCKING, At(1), 3}, {P::USER_BLOCKING, At(9), 2}, {P::USER_BLOCKING, At(5), 0}},
       {2, 1, 0}},
      {"mixed",
       {{P::BEST_EFFORT, At(1)},
        {P::USER_VISIBLE, At(8)},
        {P::USER_BLOCKING, At(9)},
        {P::USER_VISIBLE, At(3)},
        {P::USER_BLOCKING, At(2)},
        {P::BEST_EFFORT, At(0)}},
       {4, 2, 3, 1, 5, 0}},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.order, PopOrder(c.keys)) << c.what;
}

TEST(PriorityQueue, HeapHandlesAndCountsFollowPushAndPop) {
  PriorityQueue queue;
  scoped_refptr<Sequence> only = MakeSequence();
  // -1 is the handle of a sequence in no queue.
  EXPECT_EQ(-1, only->immediate_heap_handle());

  // The pushed source gets a real handle and lands in the USER_VISIBLE count only.
  queue.Push(Registered(only), {TaskPriority::USER_VISIBLE, At(1)});
  EXPECT_NE(-1, only->immediate_heap_handle());
  EXPECT_EQ((std::array<size_t, 3>{0, 1, 0}), Counts(queue));
  EXPECT_EQ(only.get(), queue.PeekTaskSource().get());
  EXPECT_EQ(TaskSourceSortKey(TaskPriority::USER_VISIBLE, At(1)), queue.PeekSortKey());

  // Popping the only entry leaves everything as before the push.
  RegisteredTaskSource popped = queue.PopTaskSource();
  EXPECT_EQ(only.get(), popped.get());
  EXPECT_TRUE(queue.IsEmpty());
  EXPECT_EQ(0u, queue.Size());
  EXPECT_EQ((std::array<size_t, 3>{0, 0, 0}), Counts(queue));
  EXPECT_EQ(-1, only->immediate_heap_handle());
}

// `elsewhere` holds the same handle value as `a`, but in another queue. Removal and re-sorting
// must therefore check that the slot the handle names holds this very source. If they trusted the
// handle alone, they would remove `a`, or re-sort it, by mistake.
TEST(PriorityQueue, RemovingASourceNotQueuedChangesNothing) {
  PriorityQueue queue;
  PriorityQueue other_queue;
  scoped_refptr<Sequence> a = MakeSequence();
  scoped_refptr<Sequence> b = MakeSequence();
  scoped_refptr<Sequence> elsewhere = MakeSequence();
  scoped_refptr<Sequence> nowhere = MakeSequence();
  queue.Push(Registered(a), {TaskPriority::USER_VISIBLE, At(1)});
  queue.Push(Registered(b), {TaskPriority::BEST_EFFORT, At(2)});
  // A handle like a's, but of the other queue.
  other_queue.Push(Registered(elsewhere), {TaskPriority::USER_BLOCKING, At(0)});
  const int64_t elsewhere_handle = elsewhere->immediate_heap_handle();
  ASSERT_EQ(a->immediate_heap_handle(), elsewhere_handle);

  // A source that was never pushed yields an empty registration.
  EXPECT_FALSE(queue.RemoveTaskSource(*nowhere));
  EXPECT_FALSE(queue.RemoveTaskSource(*elsewhere));
  // Re-sorting a foreign source must leave both queues and the source's handle untouched, as the
  // checks below show.
  queue.UpdateSortKey(*elsewhere, {TaskPriority::BEST_EFFORT, At(9)});
  EXPECT_EQ(2u, queue.Size());
  EXPECT_EQ((std::array<size_t, 3>{1, 1, 0}), Counts(queue));
  EXPECT_EQ(a.get(), queue.PeekTaskSource().get());
  EXPECT_EQ(elsewhere_handle, elsewhere->immediate_heap_handle());
  EXPECT_EQ(TaskSourceSortKey(TaskPriority::USER_BLOCKING, At(0)), other_queue.PeekSortKey());

  // A real removal clears the handle and lowers the USER_VISIBLE count.
  RegisteredTaskSource removed = queue.RemoveTaskSource(*a);
  EXPECT_EQ(a.get(), removed.get());
  EXPECT_EQ(-1, a->immediate_heap_handle());
  EXPECT_EQ((std::array<size_t, 3>{1, 0, 0}), Counts(queue));
  EXPECT_EQ(b.get(), queue.PeekTaskSource().get());
  EXPECT_EQ(b.get(), queue.RemoveTaskSource(*b).get());
  EXPECT_TRUE(queue.IsEmpty());
  // A second removal finds nothing.
  EXPECT_FALSE(queue.RemoveTaskSource(*a));
}

// Moving a source up and then down checks that UpdateSortKey moves it in the heap and also moves
// its count between priorities.
TEST(PriorityQueue, PriorityChangeMovesSourceAndCounts) {
  PriorityQueue queue;
  scoped_refptr<Sequence> a = MakeSequence();
  scoped_refptr<Sequence> b = MakeSequence();
  scoped_refptr<Sequence> c = MakeSequence();
  queue.Push(Registered(a), {TaskPriority::USER_BLOCKING, At(1)});
  queue.Push(Registered(b), {TaskPriority::USER_VISIBLE, At(2)});
  queue.Push(Registered(c), {TaskPriority::BEST_EFFORT, At(3)});
  EXPECT_EQ((std::array<size_t, 3>{1, 1, 1}), Counts(queue));

  // Up: the best-effort source overtakes the others.
  queue.UpdateSortKey(*c, {TaskPriority::USER_BLOCKING, At(0)});
  EXPECT_EQ(c.get(), queue.PeekTaskSource().get());
  EXPECT_NE(-1, c->immediate_heap_handle());
  // `c` was counted as BEST_EFFORT and is now counted as USER_BLOCKING, next to `a`.
  EXPECT_EQ((std::array<size_t, 3>{0, 1, 2}), Counts(queue));

  // Down: the top falls to the bottom.
  queue.UpdateSortKey(*c, {TaskPriority::BEST_EFFORT, At(0)});
  // Priority outranks ready time: `c` at At(0) now pops last, after `a` at At(1) and `b` at At(2).
  EXPECT_EQ(a.get(), queue.PeekTaskSource().get());
  EXPECT_EQ((std::array<size_t, 3>{1, 1, 1}), Counts(queue));

  std::vector<TaskSource*> order;
  while (!queue.IsEmpty())
    order.push_back(queue.PopTaskSource().get());
  EXPECT_EQ((std::vector<TaskSource*>{a.get(), b.get(), c.get()}), order);
}

// Random pushes, pops, removals and re-sorts checked against a plain model:
// each pop yields a most important key, every source's handle names its own
// slot (removal by handle finds it), and the counts match. Keys come either at
// random or mostly in posting order (later ready times, most at one
// priority), as the pool's own posts do; the latter keeps most sources in the
// queue's in-order run, so removals and re-sorts hit its front, its back and
// its middle.
void RandomOperationsKeepTheQueueConsistent(bool posting_order) {
  PriorityQueue queue;
  std::map<TaskSource*, TaskSourceSortKey> model;
  std::vector<scoped_refptr<Sequence>> sources;
  uint32_t seed = 12345;
  // A fixed linear congruential generator keeps every run identical, so a failing step number
  // reproduces. It uses the high bits because the low bits of this kind of generator repeat with
  // short periods.
  auto next = [&seed](uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % bound;
  };
  int64_t clock = 0;
  // In posting order, 7 draws in 8 (next(8) != 0) give a USER_VISIBLE key at a clock raised by 0
  // to 2 µs. These keys never go back in time and often tie. The rest give a random priority 0 to
  // 2, a time 0 to 19 and a worker count 0 to 2.
  auto random_key = [&next, &clock, posting_order]() {
    if (posting_order && next(8) != 0) {
      clock += next(3);
      return TaskSourceSortKey(TaskPriority::USER_VISIBLE, At(clock));
    }
    return TaskSourceSortKey(static_cast<TaskPriority>(next(3)), At(next(20)),
                             static_cast<uint8_t>(next(3)));
  };
  // Compares the whole queue with the model. It checks the size, the per-priority counts, that
  // each handle is non-negative and unique, that no key outranks the top, and that the top is a
  // modelled source under its modelled key.
  auto check = [&](int step) {
    ASSERT_EQ(model.size(), queue.Size()) << step;
    std::array<size_t, 3> counts = {};
    std::set<int64_t> handles;
    for (const auto& [source, key] : model) {
      ++counts[static_cast<size_t>(key.priority())];
      const int64_t handle = source->immediate_heap_handle();
      ASSERT_GE(handle, 0) << step;
      ASSERT_TRUE(handles.insert(handle).second) << step;
      // Nothing outranks the top.
      ASSERT_FALSE(queue.PeekSortKey().IsLessImportantThan(key)) << step;
    }
    ASSERT_EQ(counts, Counts(queue)) << step;
    if (!model.empty()) {
      // The top is a queued source under its own key.
      const auto top = model.find(queue.PeekTaskSource().get());
      ASSERT_NE(model.end(), top) << step;
      ASSERT_EQ(top->second, queue.PeekSortKey()) << step;
    }
  };

  for (int step = 0; step < 2000; ++step) {
    // ops 0 to 3 push, 4 and 5 pop, 6 and 7 remove a random source, 8 and 9 re-sort it. An empty
    // model always pushes, since the other operations need a source.
    const uint32_t op = next(10);
    if (op < 4 || model.empty()) {
      scoped_refptr<Sequence> sequence = MakeSequence();
      const TaskSourceSortKey key = random_key();
      model[sequence.get()] = key;
      queue.Push(Registered(sequence), key);
      sources.push_back(std::move(sequence));
    } else {
      auto it = model.begin();
      // Advancing a map iterator is linear, which is acceptable at this size. It picks a uniformly
      // random queued source.
      std::advance(it, next(static_cast<uint32_t>(model.size())));
      TaskSource* source = it->first;
      if (op < 6) {
        // A pop ignores the chosen source: it must return the source whose modelled key is the key
        // peeked just before.
        const TaskSourceSortKey top = queue.PeekSortKey();
        RegisteredTaskSource popped = queue.PopTaskSource();
        ASSERT_EQ(top, model.at(popped.get())) << step;
        EXPECT_EQ(-1, popped->immediate_heap_handle());
        model.erase(popped.get());
      } else if (op < 8) {
        RegisteredTaskSource removed = queue.RemoveTaskSource(*source);
        ASSERT_EQ(source, removed.get()) << step;
        EXPECT_EQ(-1, source->immediate_heap_handle());
        model.erase(it);
      } else {
        const TaskSourceSortKey key = random_key();
        queue.UpdateSortKey(*source, key);
        it->second = key;
      }
    }
    check(step);
    // An ASSERT inside `check` returns only from the lambda, so the loop stops here on its own.
    if (::testing::Test::HasFatalFailure())
      return;
  }

  // Draining yields keys in non-increasing importance.
  TaskSourceSortKey previous;
  // `first` keeps the default-constructed `previous` out of any comparison.
  bool first = true;
  while (!queue.IsEmpty()) {
    const TaskSourceSortKey key = queue.PeekSortKey();
    if (!first) {
      EXPECT_FALSE(previous.IsLessImportantThan(key));
    }
    previous = key;
    first = false;
    queue.PopTaskSource();
  }
}

TEST(PriorityQueue, RandomOperationsKeepTheQueueConsistent) {
  for (const bool posting_order : {false, true}) {
    // Labels any failure with the key mode, since both modes share one test body.
    SCOPED_TRACE(posting_order ? "keys mostly in posting order" : "random keys");
    RandomOperationsKeepTheQueueConsistent(posting_order);
  }
}

// After the swap, `first` holds only `c` and `second` holds `a` and `b`.
TEST(PriorityQueue, SwapExchangesContentsAndKeepsHandles) {
  PriorityQueue first;
  PriorityQueue second;
  scoped_refptr<Sequence> a = MakeSequence();
  scoped_refptr<Sequence> b = MakeSequence();
  scoped_refptr<Sequence> c = MakeSequence();
  first.Push(Registered(a), {TaskPriority::USER_BLOCKING, At(1)});
  first.Push(Registered(b), {TaskPriority::BEST_EFFORT, At(1)});
  second.Push(Registered(c), {TaskPriority::USER_VISIBLE, At(1)});

  first.swap(second);
  EXPECT_EQ(1u, first.Size());
  EXPECT_EQ((std::array<size_t, 3>{0, 1, 0}), Counts(first));
  EXPECT_EQ((std::array<size_t, 3>{1, 0, 1}), Counts(second));
  // The moved sources can be removed from their new queue by handle.
  EXPECT_EQ(b.get(), second.RemoveTaskSource(*b).get());
  EXPECT_EQ(c.get(), first.RemoveTaskSource(*c).get());
  EXPECT_EQ(a.get(), second.PopTaskSource().get());
}

// Counts the destruction of a task's bound argument.
struct DestructionCounter {
  explicit DestructionCounter(int* destroyed) : destroyed(destroyed) {}
  DestructionCounter(DestructionCounter&& other)
      : destroyed(std::exchange(other.destroyed, nullptr)) {}
  ~DestructionCounter() {
    if (destroyed)
      ++*destroyed;
  }
  int* destroyed;
};

// The result of WillPushImmediateTask is ignored because the test registers and queues the
// sequence itself. The task only increments `ran`.
void PushTask(Sequence& sequence, int* destroyed, int* ran) {
  TaskSource::Transaction transaction = sequence.BeginTransaction();
  sequence.WillPushImmediateTask(transaction);
  sequence.PushImmediateTask(transaction,
                             Task(FROM_HERE,
                                  BindOneShot([](int* ran, DestructionCounter) { ++*ran; }, ran,
                                              DestructionCounter(destroyed)),
                                  TimeTicks::Now()));
}

// Two tasks go to `first` and one to `second`. Destroying the queue must release both
// registrations either way. Only with EnableClearSourcesOnDestroy are the three tasks' arguments
// destroyed. Without it they stay in the sequences, which the test still references.
TEST(PriorityQueue, DestructionReleasesRegistrationsAndOptionallyClears) {
  for (const bool clear : {false, true}) {
    SCOPED_TRACE(clear ? "clear on destroy" : "plain destroy");
    TaskTracker tracker;
    scoped_refptr<Sequence> first = MakeSequence();
    scoped_refptr<Sequence> second = MakeSequence();
    int destroyed = 0;
    int ran = 0;
    PushTask(*first, &destroyed, &ran);
    PushTask(*first, &destroyed, &ran);
    PushTask(*second, &destroyed, &ran);
    {
      PriorityQueue queue;
      queue.Push(tracker.RegisterTaskSource(first), first->GetSortKey());
      queue.Push(tracker.RegisterTaskSource(second), second->GetSortKey());
      EXPECT_EQ(2, tracker.NumIncompleteTaskSourcesForTesting());
      if (clear)
        queue.EnableClearSourcesOnDestroy();
    }
    EXPECT_EQ(0, tracker.NumIncompleteTaskSourcesForTesting());
    // No task runs in either mode; clearing only destroys them.
    EXPECT_EQ(0, ran);
    EXPECT_EQ(clear ? 3 : 0, destroyed);
    // Neither source keeps a handle into the queue that is gone.
    EXPECT_EQ(-1, first->immediate_heap_handle());
    EXPECT_EQ(-1, second->immediate_heap_handle());
  }
}

// Each misuse must stop the process: pushing a source that already sits in another queue, peeking
// or popping an empty queue, and a priority value one past the last enumerator. An empty pattern
// accepts any message.
TEST(PriorityQueueDeathTest, EmptyPeekBadPriorityAndDoublePushStopTheProcess) {
  PriorityQueue queue;
  PriorityQueue other_queue;
  scoped_refptr<Sequence> queued = MakeSequence();
  other_queue.Push(Registered(queued), {TaskPriority::USER_VISIBLE, At(1)});
  EXPECT_DEATH(queue.Push(Registered(queued), {TaskPriority::USER_VISIBLE, At(1)}), "");
  EXPECT_DEATH(queue.PeekSortKey(), "");
  EXPECT_DEATH(queue.PopTaskSource(), "");
  EXPECT_DEATH(queue.Push(Registered(MakeSequence()),
                          TaskSourceSortKey(static_cast<TaskPriority>(3), TimeTicks())),
               "");
}

}  // namespace
}  // namespace base::internal
