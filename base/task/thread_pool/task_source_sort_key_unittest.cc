/*
 * Tests the sort key. A table of key pairs checks the comparison in both directions at each of its
 * three levels, and a second test checks that the constructor's worker count defaults to zero.
 */
#include "base/task/thread_pool/task_source_sort_key.h"

#include "gtest/gtest.h"

namespace base::internal {
namespace {

// Builds a time that many microseconds after the null TimeTicks, so that cases depend only on
// relative order: At(1) is earlier than At(9).
TimeTicks At(int64_t us) {
  return TimeTicks() + TimeDelta::Microseconds(us);
}

TEST(TaskSourceSortKey, PriorityThenWorkersThenReadyTime) {
  struct Case {
    const char* what;
    TaskSourceSortKey a;
    TaskSourceSortKey b;
    bool a_less_important;
  };
  // Each level has a pair of cases with the roles swapped. In the first case, best effort loses
  // even though its earlier time and zero workers would otherwise win.
  const Case kCases[] = {
      {"lower priority loses despite earlier time and fewer workers",
       {TaskPriority::BEST_EFFORT, At(1), 0},
       {TaskPriority::USER_VISIBLE, At(9), 5},
       true},
      {"higher priority wins",
       {TaskPriority::USER_BLOCKING, At(9), 5},
       {TaskPriority::USER_VISIBLE, At(1), 0},
       false},
      {"three workers rank below two",
       {TaskPriority::USER_VISIBLE, At(1), 3},
       {TaskPriority::USER_VISIBLE, At(9), 2},
       true},
      {"two workers rank above three",
       {TaskPriority::USER_VISIBLE, At(9), 2},
       {TaskPriority::USER_VISIBLE, At(1), 3},
       false},
      {"later ready time loses",
       {TaskPriority::BEST_EFFORT, At(5), 1},
       {TaskPriority::BEST_EFFORT, At(4), 1},
       true},
      {"earlier ready time wins",
       {TaskPriority::BEST_EFFORT, At(4), 1},
       {TaskPriority::BEST_EFFORT, At(5), 1},
       false},
      {"equal keys: neither is less important",
       {TaskPriority::USER_BLOCKING, At(7), 1},
       {TaskPriority::USER_BLOCKING, At(7), 1},
       false},
  };
  // For the equal-key case both checks expect false: a_less_important is false, and because a == b
  // the reverse expectation is false too.
  for (const Case& c : kCases) {
    EXPECT_EQ(c.a_less_important, c.a.IsLessImportantThan(c.b)) << c.what;
    // The reverse question: true only when the keys differ and `a` wins.
    EXPECT_EQ(!(c.a == c.b) && !c.a_less_important, c.b.IsLessImportantThan(c.a)) << c.what;
  }
}

TEST(TaskSourceSortKey, WorkerCountDefaultsToZero) {
  const TaskSourceSortKey key(TaskPriority::USER_VISIBLE, At(3));
  EXPECT_EQ(TaskPriority::USER_VISIBLE, key.priority());
  EXPECT_EQ(0, key.worker_count());
  EXPECT_EQ(At(3), key.ready_time());
}

}  // namespace
}  // namespace base::internal
