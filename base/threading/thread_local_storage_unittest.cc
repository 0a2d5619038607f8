#include "base/threading/thread_local_storage.h"

#include <string>
#include <thread>
#include <vector>

#include "base/logging/test_log_capture.h"
#include "base/metrics/histogram_base.h"
#include "base/threading/platform_thread.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// Runs `body` on a thread started by PlatformThread::Create and joins it;
// the thread's values are destroyed before the join returns.
template <typename Body>
void RunOnPlatformThread(Body body) {
  class Delegate : public PlatformThread::Delegate {
   public:
    explicit Delegate(Body& body) : body_(body) {}
    void ThreadMain() override { body_(); }

   private:
    Body& body_;
  } delegate(body);
  PlatformThreadHandle handle;
  ASSERT_TRUE(PlatformThread::Create(0, &delegate, &handle));
  PlatformThread::Join(handle);
}

// Destructor calls in order, as "name:value" texts. Only one thread ends
// at a time in these tests.
std::vector<std::string>* g_destroyed = nullptr;

void Record(const char* slot_name, void* value) {
  g_destroyed->push_back(std::string(slot_name) + ":" + static_cast<const char*>(value));
}

void DestroyA(void* value) {
  Record("A", value);
}
void DestroyB(void* value) {
  Record("B", value);
}
void DestroyC(void* value) {
  Record("C", value);
}

class TlsSlotTest : public testing::Test {
 protected:
  void SetUp() override { g_destroyed = &destroyed_; }
  void TearDown() override { g_destroyed = nullptr; }

  std::vector<std::string> destroyed_;
};

TEST_F(TlsSlotTest, ValuesArePerThread) {
  static TlsSlot slot(&DestroyA);
  static char main_value[] = "main";
  static char other_value[] = "other";
  slot.Set(main_value);
  void* seen_at_start = main_value;
  void* seen_after_set = nullptr;
  RunOnPlatformThread([&] {
    seen_at_start = slot.Get();
    slot.Set(other_value);
    seen_after_set = slot.Get();
  });
  EXPECT_EQ(nullptr, seen_at_start);
  EXPECT_EQ(other_value, seen_after_set);
  EXPECT_EQ(main_value, slot.Get());
  EXPECT_EQ(std::vector<std::string>{"A:other"}, destroyed_);
  slot.Set(nullptr);
}

TEST_F(TlsSlotTest, NullValuesAreNotDestroyed) {
  static TlsSlot slot(&DestroyA);
  static char value[] = "cleared";
  RunOnPlatformThread([&] {
    // Storing null on a thread without values stores nothing.
    slot.Set(nullptr);
    EXPECT_EQ(nullptr, slot.Get());
  });
  RunOnPlatformThread([&] {
    slot.Set(value);
    slot.Set(nullptr);
  });
  EXPECT_TRUE(destroyed_.empty());
}

TEST_F(TlsSlotTest, NewestSlotIsDestroyedFirst) {
  static TlsSlot a(&DestroyA);
  static TlsSlot b(&DestroyB);
  static TlsSlot c(&DestroyC);
  static TlsSlot no_destructor(nullptr);
  static char one[] = "1";
  static char two[] = "2";
  static char three[] = "3";
  RunOnPlatformThread([&] {
    b.Set(two);
    no_destructor.Set(one);
    c.Set(three);
    a.Set(one);
  });
  EXPECT_EQ((std::vector<std::string>{"C:3", "B:2", "A:1"}), destroyed_);
}

// A destructor that stores a value in a slot claimed before its own.
TlsSlot* g_earlier_slot = nullptr;
char g_late_value[] = "late";
void DestroyAndStoreEarlier(void* value) {
  Record("late-storer", value);
  g_earlier_slot->Set(g_late_value);
}

TEST_F(TlsSlotTest, ValuesStoredByDestructorsAreDestroyedInALaterPass) {
  static TlsSlot earlier(&DestroyA);
  static TlsSlot storer(&DestroyAndStoreEarlier);
  g_earlier_slot = &earlier;
  static char value[] = "x";
  RunOnPlatformThread([&] { storer.Set(value); });
  EXPECT_EQ((std::vector<std::string>{"late-storer:x", "A:late"}), destroyed_);
}

// A destructor that always stores its value again.
TlsSlot* g_stubborn_slot = nullptr;
int g_stubborn_calls = 0;
void DestroyAndStoreAgain(void* value) {
  ++g_stubborn_calls;
  g_stubborn_slot->Set(value);
}

TEST_F(TlsSlotTest, PassesStopAfter257WithAReport) {
  static TlsSlot stubborn(&DestroyAndStoreAgain);
  g_stubborn_slot = &stubborn;
  g_stubborn_calls = 0;
  static char value[] = "again";
  // The report at the pass limit records a histogram, whose name hash first
  // sets up the TLS library. Done here, that set-up does not leave per-thread
  // state on a thread whose values never settle (no destructor pass could
  // free it there).
  HashMetricName("warm-up");
  test::ScopedLogCapture capture;
  RunOnPlatformThread([&] { stubborn.Set(value); });
  EXPECT_EQ(TlsSlot::kMaxDestructorPasses, g_stubborn_calls);
  ASSERT_EQ(1u, capture.lines.size());
  EXPECT_NE(std::string::npos, capture.lines[0].message().find("NOTREACHED"));
}

TEST_F(TlsSlotTest, ThreadsNotStartedHereAreCleanedUpToo) {
  static TlsSlot a(&DestroyA);
  static TlsSlot b(&DestroyB);
  static char one[] = "1";
  static char two[] = "2";
  std::thread thread([&] {
    a.Set(one);
    b.Set(two);
  });
  thread.join();
  EXPECT_EQ((std::vector<std::string>{"B:2", "A:1"}), destroyed_);
}

// Stores into a slot from a per-thread object's destructor, which runs after
// the thread's slot values were destroyed.
struct LateStore {
  ~LateStore() {
    if (slot)
      slot->Set(this);
  }
  TlsSlot* slot = nullptr;
};
thread_local LateStore t_late_store;

TEST(TlsSlotDeathTest, StoringAfterTheThreadsValuesWereDestroyedStops) {
  static TlsSlot slot(nullptr);
  static char value[] = "v";
  EXPECT_DEATH(
      {
        RunOnPlatformThread([] {
          slot.Set(value);
          t_late_store.slot = &slot;
        });
        // The per-thread objects are destroyed after the join returned; give
        // the thread time to get there before this process ends.
        for (int i = 0; i < 1000; ++i)
          PlatformThread::Sleep(TimeDelta::Milliseconds(10));
      },
      "");
}

TEST(TlsSlotDeathTest, ClaimingMoreThan256SlotsStops) {
  EXPECT_DEATH(
      {
        for (size_t i = 0; i <= TlsSlot::kThreadLocalStorageSize; ++i)
          new TlsSlot(nullptr);
      },
      "");
}

}  // namespace
}  // namespace base
