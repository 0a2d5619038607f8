/*
 * Exercises the trace-event macros end to end through the process-wide TraceRecorder. Each test
 * starts a recording with a category filter, usually through ScopedTraceRecording, then runs trace
 * points. It then reads back the kept TraceEventRecords and the recorder's intern tables. The
 * checks cover category filtering and lazy arguments, slice nesting per thread and per track, flow
 * ids, timestamp conversion and saturation, argument kinds, interning of locations and log
 * messages, the bounded ring, and Start/Stop while other threads trace. The recorder is a
 * singleton, so each test relies on Start clearing whatever an earlier test left behind.
 */
#include "base/trace_event/trace_event.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "base/logging/logging.h"
#include "base/trace_event/trace_recorder.h"
#include "base/trace_event/traced_json_value.h"
#include "base/values/values.h"
#include "gtest/gtest.h"

namespace base::trace_event {
namespace {

using Phase = TracePhase;

// Counts how often a trace argument was built.
int g_argument_evaluations = 0;
// Returns 1, 2, 3, ... so that g_argument_evaluations shows whether an argument expression ran at
// all.
int CountedArgument() {
  return ++g_argument_evaluations;
}

// Reduces records to (phase, name) pairs so that a whole sequence compares in one EXPECT_EQ,
// ignoring timestamps, threads and arguments.
std::vector<std::pair<Phase, std::string>> PhasesAndNames(
    const std::vector<TraceEventRecord>& events) {
  std::vector<std::pair<Phase, std::string>> result;
  for (const TraceEventRecord& event : events)
    result.emplace_back(event.phase, event.name);
  return result;
}

// With only "log" on, every macro kind must skip both recording and building its arguments; a
// count of 0 proves the category test comes before argument evaluation.
TEST(TraceEventTest, DisabledCategoryRecordsNothingAndBuildsNoArgument) {
  g_argument_evaluations = 0;
  ScopedTraceRecording recording("log");  // "base" and "test" stay off
  {
    TRACE_EVENT("base", "Scoped", "n", CountedArgument());
    TRACE_EVENT_INSTANT("base", "Instant", "n", CountedArgument());
    TRACE_EVENT_BEGIN("test", "Begin", "n", CountedArgument());
    TRACE_EVENT_END("test", "n", CountedArgument());
    TRACE_COUNTER("base", "Counter", CountedArgument());
  }
  EXPECT_EQ(0, g_argument_evaluations);
  EXPECT_TRUE(recording.GetEvents().empty());
}

// Stop clears the recorder bit of every category, so with nothing recording no index reads as
// enabled; the streamed name identifies a failing category.
TEST(TraceEventTest, NoRecordingLeavesEveryCategoryOff) {
  TraceRecorder::Get().Stop();
  for (size_t i = 0; i < kCategoryCount; ++i)
    EXPECT_FALSE(IsCategoryIndexEnabled(i)) << kCategoryNames[i];
}

// Matching is whole-entry equality per comma-separated part. "*" skips disabled-by-default
// categories. A comma-joined category is on when either part is named. "toplevel" does not match
// "toplevel.flow", and "bas" does not match "base". An empty filter enables nothing.
TEST(TraceEventTest, FilterSelectsCategories) {
  struct Case {
    const char* filter;
    const char* category;
    bool enabled;
  };
  const Case kCases[] = {
      {"base", "base", true},
      {"base", "log", false},
      {"log, base", "base", true},
      {"*", "sequence_manager", true},
      {"*", "disabled-by-default-base", false},
      {"disabled-by-default-*", "disabled-by-default-base", true},
      {"disabled-by-default-*", "base", false},
      {"disabled-by-default-base", "disabled-by-default-base", true},
      {"toplevel.flow", "wakeup.flow,toplevel.flow", true},
      {"wakeup.flow", "wakeup.flow,toplevel.flow", true},
      {"toplevel", "wakeup.flow,toplevel.flow", false},
      {"toplevel", "base,toplevel", true},
      {"", "base", false},
      {"bas", "base", false},
  };
  for (const Case& c : kCases) {
    // Each Start rewrites the bit of every category, so one case's filter does not leak into the
    // next.
    TraceRecorder::Get().Start(c.filter);
    // The dereference assumes every category in the table is a known one.
    EXPECT_EQ(c.enabled, IsCategoryIndexEnabled(*FindCategoryIndex(c.category)))
        << c.filter << " / " << c.category;
  }
  TraceRecorder::Get().Stop();
  // An unknown name yields an empty optional rather than an index.
  EXPECT_FALSE(FindCategoryIndex("no-such-category").has_value());
}

// TRACE_EVENT_END carries no name; the recorder gives it the name of the innermost open slice on
// the thread. Scoped slices end in reverse order of construction: Inner closes before Manual
// begins, and Outer closes last.
TEST(TraceEventTest, ScopedSlicesNestAndEndsNameTheSliceTheyClose) {
  ScopedTraceRecording recording("base");
  {
    TRACE_EVENT("base", "Outer");
    {
      TRACE_EVENT("base", "Inner");
      TRACE_EVENT_INSTANT("base", "Point");
    }
    TRACE_EVENT_BEGIN("base", "Manual");
    TRACE_EVENT_END("base");
  }
  const std::vector<std::pair<Phase, std::string>> expected = {
      {Phase::kSliceBegin, "Outer"}, {Phase::kSliceBegin, "Inner"},  {Phase::kInstant, "Point"},
      {Phase::kSliceEnd, "Inner"},   {Phase::kSliceBegin, "Manual"}, {Phase::kSliceEnd, "Manual"},
      {Phase::kSliceEnd, "Outer"},
  };
  const std::vector<TraceEventRecord> events = recording.GetEvents();
  EXPECT_EQ(expected, PhasesAndNames(events));
  // Every event comes from this one thread, which stamps its events in order from a monotonic
  // clock, so timestamps never go backwards.
  for (const TraceEventRecord& event : events) {
    EXPECT_STREQ("base", event.category);
    EXPECT_EQ(gettid(), event.thread_id);
  }
  for (size_t i = 1; i < events.size(); ++i)
    EXPECT_LE(events[i - 1].timestamp_ns, events[i].timestamp_ns);
}

TEST(TraceEventTest, SlicesNestPerThread) {
  ScopedTraceRecording recording("base");
  // Two threads with interleaved slices: each end closes its own thread's.
  std::atomic<int> step{0};
  // Spins on `step` to force the order: A begins, then B begins and ends, then A ends. The
  // expected ends are therefore B followed by A.
  auto wait_for = [&](int value) {
    while (step.load() != value)
      std::this_thread::yield();
  };
  std::thread a([&] {
    TRACE_EVENT("base", "A");
    step = 1;
    wait_for(2);
  });
  std::thread b([&] {
    wait_for(1);
    { TRACE_EVENT("base", "B"); }
    step = 2;
  });
  a.join();
  b.join();
  std::vector<std::pair<Phase, std::string>> ends;
  for (const TraceEventRecord& event : recording.GetEvents()) {
    if (event.phase == Phase::kSliceEnd)
      ends.emplace_back(event.phase, event.name);
  }
  const std::vector<std::pair<Phase, std::string>> expected = {{Phase::kSliceEnd, "B"},
                                                               {Phase::kSliceEnd, "A"}};
  EXPECT_EQ(expected, ends);
}

// A scoped slice emits an end only if it emitted a begin. The first block began while off, so the
// Start inside it records nothing. The second block began while on, but Stop comes before its end,
// and the recorder drops events after Stop. That leaves only the begin.
TEST(TraceEventTest, ScopedSliceEndsOnlyWhenItBegan) {
  TraceRecorder::Get().Stop();
  {
    TRACE_EVENT("base", "BeganWhileOff");
    TraceRecorder::Get().Start("base");
  }
  EXPECT_TRUE(TraceRecorder::Get().GetEvents().empty());

  {
    TRACE_EVENT("base", "EndsWhileOff");
    TraceRecorder::Get().Stop();
  }
  EXPECT_EQ((std::vector<std::pair<Phase, std::string>>{{Phase::kSliceBegin, "EndsWhileOff"}}),
            PhasesAndNames(TraceRecorder::Get().TakeEvents()));
}

// The filter names one part of the comma-joined category, which is enough to enable it. The
// recorded category is still the full joined string.
TEST(TraceEventTest, FlowsFromPointersUseTheSalt) {
  ScopedTraceRecording recording("wakeup.flow");
  int object = 0;
  TRACE_EVENT_INSTANT("wakeup.flow,toplevel.flow", "WaitableEvent::Signal",
                      Flow::FromPointer(&object));
  TRACE_EVENT_INSTANT("wakeup.flow,toplevel.flow", "WaitableEvent::Wait Complete",
                      TerminatingFlow::FromPointer(&object));
  const std::vector<TraceEventRecord> events = recording.GetEvents();
  ASSERT_EQ(2u, events.size());
  // A pointer's flow id is its address XOR the process-wide salt. Flow fills flow_ids, and
  // TerminatingFlow fills terminating_flow_ids.
  const uint64_t id = reinterpret_cast<uintptr_t>(&object) ^ TraceSalt();
  EXPECT_EQ(id, PointerTraceId(&object));
  EXPECT_EQ(std::vector<uint64_t>{id}, events[0].flow_ids);
  EXPECT_TRUE(events[0].terminating_flow_ids.empty());
  EXPECT_EQ(std::vector<uint64_t>{id}, events[1].terminating_flow_ids);
  EXPECT_TRUE(events[1].flow_ids.empty());
  EXPECT_STREQ("wakeup.flow,toplevel.flow", events[0].category);
}

// Ticks are read as whole microseconds and multiplied by 1000. Products past the int64 range
// saturate. For example, max/1000 microseconds gives max/1000*1000 exactly, while one microsecond
// more gives int64 max.
TEST(TraceEventTest, ExplicitTimestampsAreNanosecondsAndSaturate) {
  struct Case {
    TimeTicks ticks;
    int64_t nanoseconds;
  };
  const Case kCases[] = {
      {TimeTicks() + TimeDelta::Microseconds(1), 1000},
      {TimeTicks() + TimeDelta::Microseconds(-7), -7000},
      {TimeTicks() + TimeDelta::Microseconds(std::numeric_limits<int64_t>::max() / 1000),
       std::numeric_limits<int64_t>::max() / 1000 * 1000},
      {TimeTicks() + TimeDelta::Microseconds(std::numeric_limits<int64_t>::max() / 1000 + 1),
       std::numeric_limits<int64_t>::max()},
      {TimeTicks::Max(), std::numeric_limits<int64_t>::max()},
      {TimeTicks::Min(), std::numeric_limits<int64_t>::min()},
  };
  ScopedTraceRecording recording("test");
  for (const Case& c : kCases) {
    // Used only to label a failing case.
    const int64_t us = (c.ticks - TimeTicks()).InMicroseconds();
    EXPECT_EQ(c.nanoseconds, TimeTicksToTraceNanoseconds(c.ticks)) << us;
    TRACE_EVENT_INSTANT("test", "At", c.ticks);
    ASSERT_EQ(1u, recording.GetEvents().size()) << us;
    // TakeEvents empties the ring, so each case sees exactly its own single event.
    EXPECT_EQ(c.nanoseconds, recording.TakeEvents()[0].timestamp_ns) << us;
  }
}

// The recorder stamps events with CLOCK_MONOTONIC nanoseconds, while TimeTicks readings are
// truncated to microseconds. So `before` is at or below the stamp, and `after` may trail true time
// by up to 999 ns, hence the bound of `after + 1000`.
TEST(TraceEventTest, CurrentTimestampsShareTheTickClock) {
  if (!TimeTicks::IsHighResolution())
    GTEST_SKIP() << "the tick clock is not the monotonic counter here";
  ScopedTraceRecording recording("test");
  const int64_t before = TimeTicksToTraceNanoseconds(TimeTicks::Now());
  TRACE_EVENT_INSTANT("test", "Now");
  const int64_t after = TimeTicksToTraceNanoseconds(TimeTicks::Now());
  const int64_t stamp = recording.GetEvents().at(0).timestamp_ns;
  EXPECT_LE(before, stamp);
  EXPECT_LT(stamp, after + 1000);  // TimeTicks drops the sub-microsecond part
}

// The underlying value 2 checks that enums are recorded as their unsigned number.
enum class Color : uint8_t { kRed = 2 };

// Its appended text should be kept as raw bytes, whether it is passed by value or through a
// unique_ptr.
class Json : public ConvertableToTraceFormat {
 public:
  void AppendAsTraceFormat(std::string* out) const override { *out += "{\"a\":1}"; }
};

// Expected mapping: signed integers widen to int64, unsigned integers and enums to uint64. A null
// C string becomes the text "NULL". A pointer keeps its address, and a Location becomes a
// TracedLocation. Convertibles become the text they append.
TEST(TraceEventTest, DebugAnnotationsKeepTheirKinds) {
  ScopedTraceRecording recording("test");
  const char* null_text = nullptr;
  int local = 0;
  const Location location("Function", "dir/file.cc", 42);
  TRACE_EVENT_INSTANT("test", "Args", "bool", true, "int", -5, "unsigned", 7u, "enum", Color::kRed,
                      "double", 2.5, "text", "hello", "null_text", null_text, "string",
                      std::string("owned"), "pointer", &local, "location", location, "json", Json(),
                      "json_ptr", std::make_unique<Json>());
  const std::vector<TraceEventRecord> events = recording.GetEvents();
  ASSERT_EQ(1u, events.size());
  const TraceEventRecord& event = events[0];
  struct Case {
    const char* name;
    TraceArgValue value;
  };
  const Case kCases[] = {
      {"bool", true},
      {"int", int64_t{-5}},
      {"unsigned", uint64_t{7}},
      {"enum", uint64_t{2}},
      {"double", 2.5},
      {"text", std::string("hello")},
      {"null_text", std::string("NULL")},
      {"string", std::string("owned")},
      {"pointer", static_cast<const void*>(&local)},
      {"location", TracedLocation{"Function", "dir/file.cc", 42}},
      {"json", TracedBytes{"{\"a\":1}"}},
      {"json_ptr", TracedBytes{"{\"a\":1}"}},
  };
  // The count check ensures no extra argument was recorded beyond the table.
  ASSERT_EQ(std::size(kCases), event.args.size());
  for (const Case& c : kCases) {
    const TraceArgValue* value = event.FindArg(c.name);
    ASSERT_NE(nullptr, value) << c.name;
    EXPECT_TRUE(*value == c.value) << c.name;
  }
  EXPECT_EQ(nullptr, event.FindArg("missing"));
}

// The dictionary was filled "b" then "a", yet its JSON comes out with "a" first. A none value is
// written as "{}".
TEST(TraceEventTest, ValueArgumentsAreTheirJsonText) {
  ScopedTraceRecording recording("test");
  ValueDictionary dictionary;
  dictionary.SetString("b", "x");
  dictionary.SetInteger("a", 1);
  TRACE_EVENT_INSTANT("test", "Values", "dict", TracedJsonValue(Value(std::move(dictionary))),
                      "none", TracedJsonValue(Value(ValueKind::kNone)));
  const std::vector<TraceEventRecord> events = recording.GetEvents();
  ASSERT_EQ(1u, events.size());
  EXPECT_TRUE(*events[0].FindArg("dict") == TraceArgValue(TracedBytes{R"({"a":1,"b":"x"})"}));
  EXPECT_TRUE(*events[0].FindArg("none") == TraceArgValue(TracedBytes{"{}"}));
}

// The same Location, interned twice, shares one nonzero iid, and a different line gets a new iid.
// Lookups return function, file and line with an empty module. Id 99 is unknown because only two
// entries exist. An inline location has iid 0 and keeps function and file, but line -1.
TEST(TraceEventTest, SourceLocationsAreInternedOrInline) {
  ScopedTraceRecording recording("base");
  const Location first("Run", "base/a.cc", 10);
  const Location other("Run", "base/a.cc", 11);
  for (int i = 0; i < 2; ++i)
    TRACE_EVENT_INSTANT("base", "Interned", InternedSourceLocation(first));
  TRACE_EVENT_INSTANT("base", "Interned", InternedSourceLocation(other));
  TRACE_EVENT_INSTANT("base", "Inline", InlineSourceLocation(first));

  const std::vector<TraceEventRecord> events = recording.GetEvents();
  ASSERT_EQ(4u, events.size());
  EXPECT_NE(0u, events[0].source_location_iid);
  EXPECT_EQ(events[0].source_location_iid, events[1].source_location_iid);
  EXPECT_NE(events[0].source_location_iid, events[2].source_location_iid);
  EXPECT_EQ((InternedLocation{"Run", "base/a.cc", 10, "", 0}),
            recording.recorder().GetInternedSourceLocation(events[0].source_location_iid));
  EXPECT_EQ((InternedLocation{"Run", "base/a.cc", 11, "", 0}),
            recording.recorder().GetInternedSourceLocation(events[2].source_location_iid));
  EXPECT_FALSE(recording.recorder().GetInternedSourceLocation(99).has_value());

  EXPECT_EQ(0u, events[3].source_location_iid);
  EXPECT_TRUE(events[3].has_inline_source_location);
  EXPECT_EQ((TracedLocation{"Run", "base/a.cc", -1}), events[3].inline_source_location);
}

// A Location with no function or file is interned by program counter. The recorder finds the
// module holding the counter, here the test binary (paths compared in canonical form), and stores
// the offset from that module's base. That offset differs from the raw address.
TEST(TraceEventTest, ProgramCounterLocationsInternTheirModule) {
  ScopedTraceRecording recording("base");
  const Location pc_only(nullptr, nullptr, 0);
  TRACE_EVENT_INSTANT("base", "Unsymbolized", InternedSourceLocation(pc_only));
  const std::vector<TraceEventRecord> events = recording.GetEvents();
  ASSERT_EQ(1u, events.size());
  const std::optional<InternedLocation> interned =
      recording.recorder().GetInternedSourceLocation(events[0].source_location_iid);
  ASSERT_TRUE(interned.has_value());
  EXPECT_TRUE(interned->function_name.empty());
  EXPECT_EQ(std::filesystem::canonical("/proc/self/exe").string(),
            std::filesystem::canonical(interned->module_path).string());
  EXPECT_NE(0u, interned->module_offset);
  EXPECT_NE(reinterpret_cast<uintptr_t>(pc_only.program_counter()), interned->module_offset);
}

// Each LOG line while "log" is on becomes an instant "LogMessage" event. The loop logs from one
// source line with one body, so both events share iids; the WARNING differs in both. The interned
// body keeps its trailing newline. The reset before and after keeps the handler from reaching
// other tests.
TEST(TraceEventTest, LogMessagesCarryInternedSourceAndBody) {
  ScopedTraceRecording recording("log");
  ResetLoggingForTesting();
  SetLogMessageHandler([](LogSeverity, const char*, int, size_t, const std::string&) {
    return true;  // keep test output clean
  });
  for (int i = 0; i < 2; ++i)
    LOG(INFO) << "same words";
  LOG(WARNING) << "other words";
  ResetLoggingForTesting();

  const std::vector<TraceEventRecord> events = recording.GetEvents();
  ASSERT_EQ(3u, events.size());
  for (const TraceEventRecord& event : events) {
    EXPECT_EQ("LogMessage", event.name);
    EXPECT_EQ(Phase::kInstant, event.phase);
  }
  EXPECT_EQ(events[0].log_message_body_iid, events[1].log_message_body_iid);
  EXPECT_EQ(events[0].log_message_source_iid, events[1].log_message_source_iid);
  EXPECT_NE(events[0].log_message_body_iid, events[2].log_message_body_iid);
  EXPECT_NE(events[0].log_message_source_iid, events[2].log_message_source_iid);
  EXPECT_EQ("same words\n",
            recording.recorder().GetInternedLogMessageBody(events[0].log_message_body_iid));
  EXPECT_EQ("other words\n",
            recording.recorder().GetInternedLogMessageBody(events[2].log_message_body_iid));
  const auto source =
      recording.recorder().GetInternedLogMessageSource(events[2].log_message_source_iid);
  ASSERT_TRUE(source.has_value());
  EXPECT_EQ(std::string(__FILE__), source->first);
  EXPECT_GT(source->second, 0);
}

// With only "base" on, a LOG line produces no trace event.
TEST(TraceEventTest, LogLinesWithTracingOffRecordNothing) {
  ScopedTraceRecording recording("base");
  ResetLoggingForTesting();
  SetLogMessageHandler(
      [](LogSeverity, const char*, int, size_t, const std::string&) { return true; });
  LOG(ERROR) << "not traced";
  ResetLoggingForTesting();
  EXPECT_TRUE(recording.GetEvents().empty());
}

// Track::Named is deterministic in name and id, and a different id gives a different uuid. The
// five events are the counter, two begins and two ends. The thread's end comes first yet closes
// "OnThread" rather than the later "OnTrack", so each track keeps its own open-slice stack. A
// counter value is stored as a double.
TEST(TraceEventTest, CountersAndNamedTracks) {
  ScopedTraceRecording recording("disabled-by-default-sequence_manager,base");
  TRACE_COUNTER("disabled-by-default-sequence_manager", "queue", 3);
  const Track track = Track::Named("ThreadController active", 7);
  EXPECT_EQ(track.uuid, Track::Named("ThreadController active", 7).uuid);
  EXPECT_NE(track.uuid, Track::Named("ThreadController active", 8).uuid);
  // A slice on a track is closed by an end on that track, not by the
  // thread's.
  TRACE_EVENT_BEGIN("base", "OnThread");
  TRACE_EVENT_BEGIN("base", "OnTrack", track);
  TRACE_EVENT_END("base");
  TRACE_EVENT_END("base", track);

  const std::vector<TraceEventRecord> events = recording.GetEvents();
  ASSERT_EQ(5u, events.size());
  EXPECT_EQ(Phase::kCounter, events[0].phase);
  EXPECT_EQ("queue", events[0].name);
  EXPECT_EQ(3.0, events[0].counter_value);
  EXPECT_EQ("OnThread", events[3].name);
  EXPECT_EQ(0u, events[3].track_uuid);
  EXPECT_EQ("OnTrack", events[4].name);
  EXPECT_EQ(track.uuid, events[4].track_uuid);
  EXPECT_EQ("ThreadController active", recording.recorder().GetTrackName(track.uuid));
}

// With capacity 3 and five events, the first two are overwritten. The ring then holds i = 2, 3, 4,
// oldest first, and counts 2 dropped. After TakeEvents the ring is empty, but recording continues.
TEST(TraceEventTest, RingKeepsTheNewestEvents) {
  ScopedTraceRecording recording("test", 3);
  for (int i = 0; i < 5; ++i)
    TRACE_EVENT_INSTANT("test", "E", "i", i);
  const std::vector<TraceEventRecord> events = recording.GetEvents();
  ASSERT_EQ(3u, events.size());
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(*events[i].FindArg("i") == TraceArgValue(int64_t{i + 2})) << i;
  EXPECT_EQ(2u, recording.recorder().dropped_event_count());
  EXPECT_EQ(3u, recording.TakeEvents().size());
  EXPECT_TRUE(recording.GetEvents().empty());
  TRACE_EVENT_INSTANT("test", "After");
  EXPECT_EQ(1u, recording.GetEvents().size());
}

TEST(TraceEventDeathTest, RecordingWithoutRoomStops) {
  // Start CHECKs that the capacity is at least 1, so 0 must abort.
  EXPECT_DEATH(TraceRecorder::Get().Start("test", 0), "");
}

// A slice may begin in one recording and end in the next. Start clears the open-slice stacks, so
// such an end finds no open slice and gets an empty name. Any named end must therefore be "Work".
// Each pass restarts with a 256-event ring.
TEST(TraceEventTest, ThreadsTraceWhileRecordingsStartAndStop) {
  // Recording state changes under threads that trace; every kept slice end
  // names a slice its thread began.
  TraceRecorder::Get().Start("base");
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&stop] {
      while (!stop.load()) {
        TRACE_EVENT("base", "Work", "value", 1);
        TRACE_EVENT_INSTANT("base", "Tick");
      }
    });
  }
  for (int i = 0; i < 50; ++i) {
    TraceRecorder::Get().Start("base", 256);
    std::this_thread::yield();
    TraceRecorder::Get().Stop();
  }
  stop = true;
  for (std::thread& thread : threads)
    thread.join();
  // Reads what the last recording kept; the final Stop leaves its events readable.
  for (const TraceEventRecord& event : TraceRecorder::Get().TakeEvents()) {
    if (event.phase == Phase::kSliceEnd) {
      EXPECT_TRUE(event.name.empty() || event.name == "Work") << event.name;
    }
  }
}

}  // namespace
}  // namespace base::trace_event
