/*
 * Checks CircularDeque's growth and shrink sizes, element order across wraparound and
 * reallocation, and that every element is destroyed exactly once. Tracked counts live objects in
 * one static counter shared by all tests, so a test that expects zero must have destroyed
 * everything it made. Contents reads the values front to back through operator[].
 */
#include "base/containers/circular_deque.h"

#include <stddef.h>

#include <memory>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

// Counts live instances so that a test sees every element destroyed once.
class Tracked {
 public:
  explicit Tracked(int value) : value_(std::make_unique<int>(value)) { ++live_; }
  // Moving takes the pointer and leaves the source with a null value_, so value() must only be
  // called on an element still held in a deque.
  Tracked(Tracked&& other) noexcept : value_(std::move(other.value_)) { ++live_; }
  Tracked& operator=(Tracked&&) = delete;
  ~Tracked() { --live_; }

  int value() const { return *value_; }
  static int live() { return live_; }

 private:
  std::unique_ptr<int> value_;
  // Raised by every construction, moves included, and lowered by every destruction, so it returns
  // to zero once all objects are gone.
  static inline int live_ = 0;
};

std::vector<int> Contents(CircularDeque<Tracked>& deque) {
  std::vector<int> values;
  for (size_t i = 0; i < deque.size(); ++i)
    values.push_back(deque[i].value());
  return values;
}

// Growth uses max(capacity + capacity / 4, size + 1) with a floor of 3. Below 4, capacity / 4 is
// zero, so each push adds one. The ninth push at capacity 8 gives 8 + 2 = 10, the eleventh at 10
// gives 12, and the thirteenth at 12 gives 15.
TEST(CircularDequeTest, GrowsByAQuarterFromThree) {
  // Capacity after the n-th push into an empty deque.
  const size_t kCapacityAfterPush[] = {3, 3, 3, 4, 5, 6, 7, 8, 10, 10, 12, 12, 15};
  CircularDeque<Tracked> deque;
  EXPECT_EQ(0u, deque.capacity());
  for (size_t n = 0; n < std::size(kCapacityAfterPush); ++n) {
    deque.PushBack(Tracked(static_cast<int>(n)));
    EXPECT_EQ(kCapacityAfterPush[n], deque.capacity()) << "after push " << n + 1;
    EXPECT_EQ(n + 1, deque.size());
    EXPECT_EQ(static_cast<int>(n), deque.back().value());
  }
  EXPECT_EQ(0, deque.front().value());
}

// A shrink needs at least 5 slots and at least as many free places as elements. The new capacity
// is count + count / 4, with a floor of 3. So 7 of 15 shrinks to 8, 4 of 8 to 5, and 2 of 5 to 3.
// Capacity 3 has only 4 slots, so it stays.
TEST(CircularDequeTest, PopBackShrinksWhenHalfEmptyAndLargeEnough) {
  CircularDeque<Tracked> deque;
  for (int i = 0; i < 13; ++i)
    deque.PushBack(Tracked(i));
  ASSERT_EQ(15u, deque.capacity());

  struct Case {
    size_t size_after_pop;
    size_t capacity;
  };
  const Case kCases[] = {
      {12, 15}, {11, 15}, {10, 15}, {9, 15}, {8, 15}, {7, 8}, {6, 8},
      {5, 8},   {4, 5},   {3, 5},   {2, 3},  {1, 3},  {0, 3},
  };
  for (const Case& c : kCases) {
    const int expected_back = static_cast<int>(c.size_after_pop) - 1;
    deque.PopBack();
    EXPECT_EQ(c.size_after_pop, deque.size());
    EXPECT_EQ(c.capacity, deque.capacity()) << "size " << c.size_after_pop;
    if (!deque.empty()) {
      EXPECT_EQ(expected_back, deque.back().value()) << "size " << c.size_after_pop;
    }
  }
  EXPECT_TRUE(deque.empty());
  EXPECT_EQ(0, Tracked::live());
}

// After three front pops the elements occupy slots 3 to 7 of 9. Value 8 takes slot 8, and values 9
// and 10 wrap into slots 0 and 1. Pushing 11 finds 8 of 8 in use and grows to max(8 + 2, 9) = 10,
// copying the wrapped range out in two pieces.
TEST(CircularDequeTest, GrowingAWrappedDequeKeepsOrder) {
  CircularDeque<Tracked> deque;
  for (int i = 0; i < 8; ++i)
    deque.PushBack(Tracked(i));
  ASSERT_EQ(8u, deque.capacity());
  for (int i = 0; i < 3; ++i)
    deque.PopFront();
  ASSERT_EQ(8u, deque.capacity());
  // These wrap around the end of the storage; the last one forces a move.
  for (int i = 8; i < 12; ++i)
    deque.PushBack(Tracked(i));

  EXPECT_EQ(10u, deque.capacity());
  EXPECT_EQ((std::vector<int>{3, 4, 5, 6, 7, 8, 9, 10, 11}), Contents(deque));
  // Nine live objects means the move during growth neither leaked nor duplicated an element.
  EXPECT_EQ(9, Tracked::live());
}

TEST(CircularDequeTest, PopFrontShrinksLikePopBack) {
  CircularDeque<Tracked> deque;
  for (int i = 0; i < 8; ++i)
    deque.PushBack(Tracked(i));
  for (int i = 0; i < 3; ++i)
    deque.PopFront();
  // With 5 of 8 in use only 3 places are free, fewer than 5, so these pops leave the capacity
  // alone.
  EXPECT_EQ(8u, deque.capacity());
  deque.PopFront();  // 4 of 8 in use: shrinks to 4 + 4 / 4.
  EXPECT_EQ(5u, deque.capacity());
  EXPECT_EQ((std::vector<int>{4, 5, 6, 7}), Contents(deque));
}

// Moving hands over the storage and leaves the source with zero capacity. Move assignment destroys
// the target's own element first, so five objects stay live, and the scope's end destroys the
// rest.
TEST(CircularDequeTest, DestructionAndMoveReleaseEveryElement) {
  {
    CircularDeque<Tracked> deque;
    for (int i = 0; i < 6; ++i)
      deque.PushBack(Tracked(i));
    deque.PopFront();

    CircularDeque<Tracked> moved(std::move(deque));
    EXPECT_TRUE(deque.empty());
    EXPECT_EQ(0u, deque.capacity());
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), Contents(moved));

    CircularDeque<Tracked> assigned;
    assigned.PushBack(Tracked(100));
    assigned = std::move(moved);
    EXPECT_EQ(0u, moved.capacity());
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), Contents(assigned));
    EXPECT_EQ(5, Tracked::live());

    deque.PushBack(Tracked(7));  // A moved-from deque is usable again.
    EXPECT_EQ(7, deque.back().value());
  }
  EXPECT_EQ(0, Tracked::live());
}

// Each out-of-range access fails a CHECK and ends the process; the empty pattern accepts any death
// message.
TEST(CircularDequeDeathTest, AccessOutsideTheElementsStops) {
  CircularDeque<int> deque;
  EXPECT_DEATH(deque.PopBack(), "");
  EXPECT_DEATH(deque.PopFront(), "");
  EXPECT_DEATH(deque.back(), "");
  deque.PushBack(1);
  EXPECT_DEATH(deque[1], "");
}

}  // namespace
}  // namespace base
