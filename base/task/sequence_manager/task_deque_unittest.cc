/*
 * Checks TaskDeque's ring growth, order under front insertion, the shrink rules and swap. Contents
 * are read through ForEach as the sequence numbers that MakeTask gives each task.
 */
#include "base/task/sequence_manager/task_deque.h"

#include <vector>

#include "base/functional/bind.h"
#include "gtest/gtest.h"

namespace base::sequence_manager::internal {
namespace {

// Builds a task with no runner and a callback that does nothing. Its sequence number and enqueue
// order both equal `sequence_number`, so tests can tell tasks apart.
Task MakeTask(int sequence_number) {
  return Task(PostedTask(nullptr, BindOneShot([] {}), FROM_HERE),
              static_cast<EnqueueOrder>(sequence_number),
              static_cast<EnqueueOrder>(sequence_number));
}

std::vector<int> Contents(const TaskDeque& deque) {
  std::vector<int> numbers;
  deque.ForEach([&](const Task& task) { numbers.push_back(task.sequence_num); });
  return numbers;
}

TEST(TaskDequeTest, GrowsByLinkingRingsAndFreesTheHeadRingWhenDrained) {
  TaskDeque deque;
  // A ring holds capacity - 1 tasks. The 4-slot ring takes 3 tasks, the 4th push links an 8-slot
  // ring (4 + 8 = 12), and the 11th push links a 14-slot ring (12 + 14 = 26).
  const size_t kExpectedCapacity[] = {4, 4, 4, 12, 12, 12, 12, 12, 12, 12, 26};
  for (int i = 0; i < 11; ++i) {
    deque.push_back(MakeTask(i));
    EXPECT_EQ(kExpectedCapacity[i], deque.capacity()) << "after push " << i;
  }
  // Rings of 4, 8 and 14 slots: 3 + 7 + 1 tasks.
  for (int i = 0; i < 3; ++i)
    deque.pop_front();
  // Three pops drain the 4-slot ring, which is freed because more rings follow: 26 - 4 = 22.
  EXPECT_EQ(22u, deque.capacity());  // the first ring is gone
  EXPECT_EQ((std::vector<int>{3, 4, 5, 6, 7, 8, 9, 10}), Contents(deque));
  // The next overflow after 14 makes a ring of 23.
  for (int i = 11; i < 25; ++i)
    deque.push_back(MakeTask(i));
  // The 14-slot ring held task 10 and takes 12 more (11 to 22). Tasks 23 and 24 then link a ring
  // of 14 + 7 + 2 = 23 slots.
  EXPECT_EQ(8u + 14u + 23u, deque.capacity());
}

TEST(TaskDequeTest, PushFrontKeepsOrder) {
  TaskDeque deque;
  deque.push_back(MakeTask(2));
  deque.push_front(MakeTask(1));
  deque.push_front(MakeTask(0));
  deque.push_back(MakeTask(3));
  // The first 4-slot ring already holds 2, 1 and 0 and is full, so task 3 went to a linked ring at
  // the back and -1 gets a new ring in front.
  deque.push_front(MakeTask(-1));  // head ring full: a new ring in front
  EXPECT_EQ((std::vector<int>{-1, 0, 1, 2, 3}), Contents(deque));
  EXPECT_EQ(5u, deque.size());
  EXPECT_EQ(-1, deque.take_front().sequence_num);
  EXPECT_EQ(0, deque.front().sequence_num);
}

TEST(TaskDequeTest, ShrinkCheckRebuildsToTheHighWaterMark) {
  TaskDeque deque;
  for (int i = 0; i < 10; ++i)
    deque.push_back(MakeTask(i));
  // Compacts the 10 tasks into one 200-slot ring, leaving a large slack for the shrink check.
  deque.SetCapacity(200);
  EXPECT_EQ(200u, deque.capacity());
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), Contents(deque));
  while (!deque.empty())
    deque.pop_front();
  EXPECT_EQ(10u, deque.max_size());
  deque.MaybeShrinkQueue();
  // A max of 10 gives an 11-slot ring. Since 11 + 16 < 200, the deque is rebuilt and the 5 s wait
  // starts.
  EXPECT_EQ(11u, deque.capacity());
  EXPECT_EQ(0u, deque.max_size());  // reset to the current size

  // A second check within 5 s does nothing, whatever the slack.
  for (int i = 0; i < 40; ++i)
    deque.push_back(MakeTask(i));
  while (!deque.empty())
    deque.pop_front();
  const size_t capacity = deque.capacity();
  deque.MaybeShrinkQueue();
  // Forty pushes link rings well past 20 slots, but this check comes within 5 s of the rebuild and
  // returns before changing anything.
  EXPECT_EQ(capacity, deque.capacity());
}

TEST(TaskDequeTest, SmallSlackIsKept) {
  // max 10: rebuilt only when the rings hold more than 11 + 16 = 27 slots.
  for (size_t rings_capacity : {27u, 28u}) {
    TaskDeque deque;
    for (int i = 0; i < 10; ++i)
      deque.push_back(MakeTask(i));
    deque.SetCapacity(rings_capacity);
    while (!deque.empty())
      deque.pop_front();
    deque.MaybeShrinkQueue();
    // 27 is not more than 11 + 16, so that deque keeps its ring; 28 is, so it shrinks to 11.
    EXPECT_EQ(rings_capacity == 27u ? 27u : 11u, deque.capacity()) << rings_capacity;
  }
}

TEST(TaskDequeTest, SwapExchangesEverything) {
  TaskDeque a;
  TaskDeque b;
  a.push_back(MakeTask(1));
  a.push_back(MakeTask(2));
  b.swap(a);
  EXPECT_TRUE(a.empty());
  // `a` was default-built with no ring, and the swap handed it `b`'s empty state, so its capacity
  // is 0.
  EXPECT_EQ(0u, a.capacity());
  EXPECT_EQ((std::vector<int>{1, 2}), Contents(b));
}

TEST(TaskDequeDeathTest, SetCapacityBelowTheSizeStops) {
  TaskDeque deque;
  for (int i = 0; i < 5; ++i)
    deque.push_back(MakeTask(i));
  // Five tasks need a ring of at least 6 slots, so the CHECK in SetCapacity stops the process.
  EXPECT_DEATH(deque.SetCapacity(5), "");
}

}  // namespace
}  // namespace base::sequence_manager::internal
