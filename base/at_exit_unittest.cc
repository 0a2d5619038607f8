/*
 * Tests AtExitRegistry with closures that append their names to a shared journal. The tests cover
 * run order, emptying after a pass, registration during a pass, nesting and registration from
 * several threads. They also cover the not-reached reports given when no registry exists; the
 * fixture's log capture shows whether any report was logged.
 */
#include "base/at_exit.h"

#include <string>
#include <thread>
#include <vector>

#include "base/logging/test_log_capture.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// The line each not-reached report logs, as the capture records it.
constexpr char kNotReachedMessage[] =
    "Check failed: false. NOTREACHED log messages are omitted in official builds. Sorry!\n";

// What the registered closures did, in order.
std::vector<std::string>& Journal() {
  // Shared by every registered closure; SetUp empties it before each test.
  static std::vector<std::string> journal;
  return journal;
}

void Record(void* name) {
  Journal().push_back(static_cast<const char*>(name));
}

// Registers Record("late") while it runs.
void RegisterLate(void* name) {
  Record(name);
  AtExitRegistry::RegisterCallback(&Record, const_cast<char*>("late"));
}

// CallbackFunction takes a void*, so literals are passed without const; Record only reads them.
void* Name(const char* name) {
  return const_cast<char*>(name);
}

class AtExitRegistryTest : public testing::Test {
 protected:
  void SetUp() override { Journal().clear(); }

  test::ScopedLogCapture capture_;
};

TEST_F(AtExitRegistryTest, RunsLastRegisteredFirstAndEmpties) {
  AtExitRegistry registry;
  for (const char* name : {"A", "B", "C", "D", "E"})
    AtExitRegistry::RegisterCallback(&Record, Name(name));

  AtExitRegistry::ProcessCallbacksNow();
  EXPECT_EQ((std::vector<std::string>{"E", "D", "C", "B", "A"}), Journal());
  // The first pass emptied the registry, so this pass runs nothing and the journal keeps five
  // entries.
  AtExitRegistry::ProcessCallbacksNow();
  EXPECT_EQ(5u, Journal().size());
  EXPECT_TRUE(capture_.lines.empty());
}

TEST_F(AtExitRegistryTest, ClosuresRegisteredWhileRunningWaitForTheNextPass) {
  {
    AtExitRegistry registry;
    AtExitRegistry::RegisterCallback(&Record, Name("A"));
    AtExitRegistry::RegisterCallback(&RegisterLate, Name("B"));
    AtExitRegistry::ProcessCallbacksNow();
    EXPECT_EQ((std::vector<std::string>{"B", "A"}), Journal());
    // Only now does "late", registered by B during the first pass, run.
    AtExitRegistry::ProcessCallbacksNow();
    EXPECT_EQ((std::vector<std::string>{"B", "A", "late"}), Journal());

    Journal().clear();
    AtExitRegistry::RegisterCallback(&RegisterLate, Name("C"));
  }
  // The destructor's pass ran C; what C registered was released unrun.
  EXPECT_EQ((std::vector<std::string>{"C"}), Journal());
  EXPECT_TRUE(capture_.lines.empty());
}

TEST_F(AtExitRegistryTest, NestedRegistryShadowsTheOuterOne) {
  {
    AtExitRegistry outer;
    AtExitRegistry::RegisterCallback(&Record, Name("outer 1"));
    {
      AtExitRegistry inner;
      AtExitRegistry::RegisterCallback(&Record, Name("inner"));
    }
    // Destroying the inner registry ran only its own closure; "outer 1" still waits in the
    // shadowed registry.
    EXPECT_EQ((std::vector<std::string>{"inner"}), Journal());
    AtExitRegistry::RegisterCallback(&Record, Name("outer 2"));
  }
  EXPECT_EQ((std::vector<std::string>{"inner", "outer 2", "outer 1"}), Journal());
  EXPECT_TRUE(capture_.lines.empty());
}

TEST_F(AtExitRegistryTest, WithoutARegistryReportsAndRunsNothing) {
  AtExitRegistry::RegisterCallback(&Record, Name("dropped"));
  AtExitRegistry::ProcessCallbacksNow();
  {
    AtExitRegistry registry;  // Must not inherit the dropped closure.
  }
  EXPECT_TRUE(Journal().empty());

  // One report comes from RegisterCallback and one from ProcessCallbacksNow; constructing and
  // destroying the registry adds none.
  ASSERT_EQ(2u, capture_.lines.size());
  for (const test::CapturedLine& line : capture_.lines) {
    EXPECT_EQ(LOGGING_ERROR, line.severity);
    EXPECT_EQ(kNotReachedMessage, line.message());
  }
}

TEST_F(AtExitRegistryTest, RegistersFromManyThreads) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  // Static, because a lambda converts to the CallbackFunction pointer only when it captures
  // nothing.
  static std::atomic<int> runs{0};
  runs = 0;
  {
    AtExitRegistry registry;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([] {
        for (int i = 0; i < kPerThread; ++i)
          AtExitRegistry::RegisterCallback([](void*) { ++runs; }, nullptr);
      });
    }
    for (std::thread& thread : threads)
      thread.join();
  }
  // 4 threads × 200 registrations = 800 closures pushed concurrently under the lock, all run by
  // the registry's destructor.
  EXPECT_EQ(kThreads * kPerThread, runs.load());
}

}  // namespace
}  // namespace base
