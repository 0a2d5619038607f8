/*
 * Tests the blocking-call scopes against a recording observer installed on the test thread. The
 * cases cover nesting and upgrade reports, errno and last error surviving the scope's end, the
 * observer being per thread, the trace slices each scope kind writes, and hang watching having no
 * effect. The fixture sets its observer in SetUp and clears it in TearDown, so no later test on
 * the thread reaches a destroyed observer. The trace and hang-watch tests use no fixture, so their
 * scopes run with no observer.
 */
#include "base/threading/scoped_blocking_call.h"

#include <errno.h>

#include <string>
#include <thread>

#include "base/threading/hang_watcher.h"
#include "base/threading/recording_blocking_observer.h"
#include "base/trace_event/trace_recorder.h"
#include "gtest/gtest.h"
#include "winsys/base/last_error.h"

namespace base {
namespace {

// Records the calls, and leaves errors behind at the end as an observer
// taking the pool's lock might.
class RecordingObserver : public test::RecordingBlockingObserver {
 public:
  // Records the call, then overwrites both error values, so the error test can show that the
  // scope's end restores what the blocking call left.
  void BlockingEnded() override {
    test::RecordingBlockingObserver::BlockingEnded();
    errno_seen_at_end = errno;
    errno = EBADF;
    winsys::SetLastError(winsys::ERROR_ACCESS_DENIED);
  }

  // -1 tells "never ended" apart from an errno of 0 seen at the end.
  int errno_seen_at_end = -1;
};

class ScopedBlockingCallTest : public testing::Test {
 protected:
  void SetUp() override { SetBlockingObserverForCurrentThread(&observer_); }
  void TearDown() override { SetBlockingObserverForCurrentThread(nullptr); }

  // A member, so it outlives every scope a test opens.
  RecordingObserver observer_;
};

TEST_F(ScopedBlockingCallTest, OnlyTheOutermostScopeReportsAndUpgradesOnce) {
  struct Case {
    const char* name;
    BlockingType outer;
    BlockingType inner;
    BlockingType innermost;
    const char* log;
  };
  // Take "will in may in will": the outer will-block scope starts with "start(will)". The
  // may-block inner scope inherits will-block, so the innermost will-block scope sees a will-block
  // previous scope and adds no upgrade, which leaves "start(will),end,".
  const Case kCases[] = {
      {"may in may", BlockingType::kMayBlock, BlockingType::kMayBlock, BlockingType::kMayBlock,
       "start(may),end,"},
      {"will in may", BlockingType::kMayBlock, BlockingType::kWillBlock, BlockingType::kMayBlock,
       "start(may),upgrade,end,"},
      // Once upgraded, a deeper will-block scope adds nothing.
      {"will in will in may", BlockingType::kMayBlock, BlockingType::kWillBlock,
       BlockingType::kWillBlock, "start(may),upgrade,end,"},
      {"may in will", BlockingType::kWillBlock, BlockingType::kMayBlock, BlockingType::kMayBlock,
       "start(will),end,"},
      {"will in may in will", BlockingType::kWillBlock, BlockingType::kMayBlock,
       BlockingType::kWillBlock, "start(will),end,"},
  };
  // The three scopes end at the block's close in reverse declaration order, as the scopes require.
  for (const Case& c : kCases) {
    observer_.log.clear();
    {
      ScopedBlockingCall outer(FROM_HERE, c.outer);
      // Mixing both scope kinds shows that they share one per-thread stack.
      ScopedBlockingCallWithBaseSyncPrimitives inner(FROM_HERE, c.inner);
      ScopedBlockingCall innermost(FROM_HERE, c.innermost);
    }
    EXPECT_EQ(c.log, observer_.log) << c.name;
  }
  // Consecutive outermost scopes each report.
  observer_.log.clear();
  { ScopedBlockingCall first(FROM_HERE, BlockingType::kWillBlock); }
  { ScopedBlockingCall second(FROM_HERE, BlockingType::kMayBlock); }
  // After the first scope ends, the stack is empty again, so the second scope is outermost and
  // reports its own start and end.
  EXPECT_EQ("start(will),end,start(may),end,", observer_.log);
}

TEST_F(ScopedBlockingCallTest, ErrorsOfTheBlockingCallSurviveTheScope) {
  {
    ScopedBlockingCall scope(FROM_HERE, BlockingType::kMayBlock);
    // Stands in for a failed blocking call. The observer then writes EBADF and ERROR_ACCESS_DENIED
    // at the end, and the test expects both of those to be undone.
    errno = ENOENT;
    winsys::SetLastError(winsys::ERROR_FILE_NOT_FOUND);
  }
  EXPECT_EQ(ENOENT, errno);
  EXPECT_EQ(winsys::ERROR_FILE_NOT_FOUND, winsys::GetLastError());
  // The observer ran with both cleared.
  EXPECT_EQ(0, observer_.errno_seen_at_end);
}

TEST_F(ScopedBlockingCallTest, ObserverIsPerThread) {
  std::string other_log = "unset";
  // The new thread has its own thread-local observer, which is null, so its will-block scope
  // reports nowhere and the fixture's log stays empty.
  std::thread other([&] {
    EXPECT_EQ(nullptr, GetBlockingObserverForCurrentThread());
    ScopedBlockingCall scope(FROM_HERE, BlockingType::kWillBlock);
    other_log = "ran";
  });
  other.join();
  EXPECT_EQ("ran", other_log);
  EXPECT_EQ("", observer_.log);
}

TEST(ScopedBlockingCallTraceTest, ScopesWriteTheirSlices) {
  trace_event::ScopedTraceRecording recording("base");
  const Location here("Reader", "base\\files\\reader", 12);
  {
    ScopedBlockingCall blocking(here, BlockingType::kMayBlock);
    ScopedBlockingCallWithBaseSyncPrimitives sync(here, BlockingType::kMayBlock);
    ScopedAllowBaseSyncPrimitivesOutsideBlockingScope allow(here);
  }
  const std::vector<trace_event::TraceEventRecord> events = recording.GetEvents();
  // Three begins in opening order, then three ends in reverse order: events[3] closes the last
  // scope opened (allow) and events[5] the first (blocking).
  ASSERT_EQ(6u, events.size());
  EXPECT_EQ("ScopedBlockingCall", events[0].name);
  EXPECT_EQ("ScopedBlockingCallWithBaseSyncPrimitives", events[1].name);
  EXPECT_EQ("ScopedAllowBaseSyncPrimitivesOutsideBlockingScope", events[2].name);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(trace_event::TracePhase::kSliceBegin, events[i].phase) << i;
  for (int i = 3; i < 6; ++i)
    EXPECT_EQ(trace_event::TracePhase::kSliceEnd, events[i].phase) << i;
  EXPECT_EQ("ScopedAllowBaseSyncPrimitivesOutsideBlockingScope", events[3].name);
  EXPECT_EQ("ScopedBlockingCall", events[5].name);

  // The blocking and allowing scopes intern their location; the sync one
  // writes file and function into the event.
  const auto interned =
      recording.recorder().GetInternedSourceLocation(events[0].source_location_iid);
  ASSERT_TRUE(interned.has_value());
  EXPECT_EQ("Reader", interned->function_name);
  EXPECT_EQ(12, interned->line_number);
  EXPECT_FALSE(events[0].has_inline_source_location);
  EXPECT_TRUE(events[1].has_inline_source_location);
  // An inline location carries no intern id; the allowing scope's nonzero id below shows that it
  // interns.
  EXPECT_EQ(0u, events[1].source_location_iid);
  EXPECT_EQ("base\\files\\reader", events[1].inline_source_location.file_name);
  EXPECT_EQ("Reader", events[1].inline_source_location.function_name);
  EXPECT_NE(0u, events[2].source_location_iid);
}

// Registration yields a null handle and a ten-second watch scope reports it took no effect.
TEST(HangWatcherTest, NothingIsEverWatched) {
  EXPECT_FALSE(HangWatcher::IsThreadPoolHangWatchingEnabled());
  EXPECT_TRUE(HangWatcher::RegisterThread(HangWatcher::ThreadType::kThreadPoolThread).is_null());
  HangWatchScope scope(TimeDelta::Seconds(10));
  EXPECT_FALSE(scope.took_effect());
}

}  // namespace
}  // namespace base
