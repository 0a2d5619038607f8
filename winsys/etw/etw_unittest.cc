/*
 * Tests the event-tracing calls through one session started per test and two recording providers,
 * checking both what each control callback sees and what the session receives. RecordingProvider
 * passes itself as the callback context, so every WMI_ENABLE_EVENTS request stores the logger
 * handle, flags and level read from the request buffer. The tests then send events on that stored
 * logger handle and read them back with TakeTraceEvents. TearDown stops the session before
 * unregistering, so the disable callbacks still reach providers that are alive.
 */
#include "winsys/etw/etw.h"

#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace winsys {
namespace {

// Each test uses GUIDs of its own: the controller is process-wide.
GUID MakeGuid(uint32_t n) {
  // Only the last byte varies, so each n below 256 gives a distinct GUID.
  return GUID{0x5e55104e, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, static_cast<uint8_t>(n)}};
}

// A provider that records the requests its callback gets and what the
// session-state calls answered inside it.
struct RecordingProvider {
  struct Request {
    WMIDPREQUESTCODE code;
    TRACEHANDLE logger;
    ULONG flags;
    UCHAR level;
  };

  // `context` is the `this` that Register passes. Flags and level are queried only for an enable
  // request, because a disable buffer carries no logger handle. Disable requests are recorded with
  // zeros.
  static ULONG Callback(WMIDPREQUESTCODE code, void* context, ULONG*, void* buffer) {
    auto* self = static_cast<RecordingProvider*>(context);
    Request request{code, 0, 0, 0};
    if (code == WMI_ENABLE_EVENTS) {
      request.logger = GetTraceLoggerHandle(buffer);
      request.flags = GetTraceEnableFlags(request.logger);
      request.level = GetTraceEnableLevel(request.logger);
      // Kept so that the test can send events on the handle of the latest enable.
      self->logger = request.logger;
    }
    self->requests.push_back(request);
    return ERROR_SUCCESS;
  }

  ULONG Register(const GUID& guid) {
    TRACE_GUID_REGISTRATION registration = {&kEventClass, nullptr};
    return RegisterTraceGuidsW(&Callback, this, &guid, 1, &registration, nullptr, nullptr,
                               &registration_handle);
  }

  static constexpr GUID kEventClass = {};
  TRACEHANDLE registration_handle = 0;
  TRACEHANDLE logger = 0;
  std::vector<Request> requests;
};

class EtwTest : public testing::Test {
 protected:
  // A capacity of 100 is far above the few events any one test sends.
  void SetUp() override { ASSERT_EQ(ERROR_SUCCESS, StartTraceW(&session_, u"test", 100)); }
  void TearDown() override {
    // The result is ignored because a test may already have stopped the session itself, and a
    // second stop gives ERROR_INVALID_HANDLE.
    StopTrace(session_);
    for (RecordingProvider* provider : {&provider_, &other_provider_}) {
      // Zero means the provider never registered, or the test already unregistered it and cleared
      // the handle.
      if (provider->registration_handle)
        UnregisterTraceGuids(provider->registration_handle);
    }
  }

  TRACEHANDLE session_ = 0;
  RecordingProvider provider_;
  RecordingProvider other_provider_;
};

// An event of two MOF fields.
struct TwoFieldEvent {
  EVENT_TRACE_HEADER header;
  MOF_FIELD fields[2];
};

TwoFieldEvent MakeEvent(const void* a, ULONG a_length, const void* b, ULONG b_length) {
  TwoFieldEvent event = {};
  // sizeof(event) is 48 + 2 * 16 = 80, so TraceEvent reads (80 - 48) / 16 = 2 MOF_FIELD
  // descriptors.
  event.header.Size = sizeof(event);
  event.header.Class.Type = 10;
  event.header.Class.Level = 4;
  event.header.Flags = WNODE_FLAG_TRACED_GUID | WNODE_FLAG_USE_MOF_PTR;
  event.fields[0] = {reinterpret_cast<uintptr_t>(a), a_length, 0};
  event.fields[1] = {reinterpret_cast<uintptr_t>(b), b_length, 0};
  return event;
}

TEST_F(EtwTest, EnableRunsTheCallbackAndEventsReachTheSession) {
  const GUID guid = MakeGuid(1);
  ASSERT_EQ(ERROR_SUCCESS, provider_.Register(guid));
  EXPECT_NE(0u, provider_.registration_handle);
  // No session has the GUID enabled yet, so registration runs no callback.
  EXPECT_TRUE(provider_.requests.empty());

  ASSERT_EQ(ERROR_SUCCESS, EnableTrace(1, 0x3, TRACE_LEVEL_WARNING, &guid, session_));
  ASSERT_EQ(1u, provider_.requests.size());
  EXPECT_EQ(WMI_ENABLE_EVENTS, provider_.requests[0].code);
  EXPECT_NE(0u, provider_.requests[0].logger);
  EXPECT_EQ(0x3u, provider_.requests[0].flags);
  EXPECT_EQ(TRACE_LEVEL_WARNING, provider_.requests[0].level);

  const uint32_t number = 0x01020304;
  const char text[] = "hi";
  TwoFieldEvent event = MakeEvent(&number, sizeof(number), text, sizeof(text));
  ASSERT_EQ(ERROR_SUCCESS, TraceEvent(provider_.logger, &event.header));
  std::vector<TracedEvent> events = TakeTraceEvents(session_);
  ASSERT_EQ(1u, events.size());
  // A byte-wise comparison shows the header is stored exactly as sent, Size 80 and flags included.
  EXPECT_EQ(0, std::memcmp(&event.header, &events[0].header, sizeof(EVENT_TRACE_HEADER)));
  ASSERT_EQ(2u, events[0].fields.size());
  // On a little-endian machine 0x01020304 is stored as the bytes 04 03 02 01.
  EXPECT_EQ((std::vector<uint8_t>{4, 3, 2, 1}), events[0].fields[0]);
  // sizeof(text) is 3 because it counts the terminating zero.
  EXPECT_EQ((std::vector<uint8_t>{'h', 'i', 0}), events[0].fields[1]);
  // Taking moves the events out, so a second take finds none.
  EXPECT_TRUE(TakeTraceEvents(session_).empty());

  // Enabling again updates level and flags.
  ASSERT_EQ(ERROR_SUCCESS, EnableTrace(1, 0, TRACE_LEVEL_VERBOSE, &guid, session_));
  // The second enable runs the callback again rather than failing.
  ASSERT_EQ(2u, provider_.requests.size());
  EXPECT_EQ(TRACE_LEVEL_VERBOSE, provider_.requests[1].level);
  EXPECT_EQ(0u, provider_.requests[1].flags);

  ASSERT_EQ(ERROR_SUCCESS, EnableTrace(0, 0, 0, &guid, session_));
  ASSERT_EQ(3u, provider_.requests.size());
  EXPECT_EQ(WMI_DISABLE_EVENTS, provider_.requests[2].code);
  // The handle the provider held is dead now.
  EXPECT_EQ(ERROR_INVALID_HANDLE, TraceEvent(provider_.logger, &event.header));
  // Clearing the last error first shows that the getter itself set ERROR_INVALID_HANDLE.
  SetLastError(0);
  EXPECT_EQ(0u, GetTraceEnableFlags(provider_.logger));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  SetLastError(0);
  EXPECT_EQ(0u, GetTraceEnableLevel(provider_.logger));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

TEST_F(EtwTest, ProviderRegisteringWhileEnabledIsEnabledAtOnce) {
  const GUID guid = MakeGuid(2);
  ASSERT_EQ(ERROR_SUCCESS, EnableTrace(1, 7, TRACE_LEVEL_ERROR, &guid, session_));
  // The provider is enabled inside its own registration, using the flags and level given before it
  // registered.
  ASSERT_EQ(ERROR_SUCCESS, provider_.Register(guid));
  ASSERT_EQ(1u, provider_.requests.size());
  EXPECT_EQ(WMI_ENABLE_EVENTS, provider_.requests[0].code);
  EXPECT_EQ(7u, provider_.requests[0].flags);
  EXPECT_EQ(TRACE_LEVEL_ERROR, provider_.requests[0].level);

  // Two providers of one GUID are both told; stopping the session disables
  // them.
  ASSERT_EQ(ERROR_SUCCESS, other_provider_.Register(guid));
  ASSERT_EQ(ERROR_SUCCESS, StopTrace(session_));
  EXPECT_EQ(WMI_DISABLE_EVENTS, provider_.requests.back().code);
  EXPECT_EQ(WMI_DISABLE_EVENTS, other_provider_.requests.back().code);
  // The stopped session is unknown now, so TearDown's later StopTrace fails the same way and is
  // ignored.
  EXPECT_EQ(ERROR_INVALID_HANDLE, StopTrace(session_));
}

TEST_F(EtwTest, OneSessionPerGuid) {
  const GUID guid = MakeGuid(3);
  TRACEHANDLE second = 0;
  ASSERT_EQ(ERROR_SUCCESS, StartTraceW(&second, u"second", 10));
  ASSERT_EQ(ERROR_SUCCESS, EnableTrace(1, 0, TRACE_LEVEL_INFORMATION, &guid, session_));
  EXPECT_EQ(ERROR_ALREADY_EXISTS, EnableTrace(1, 0, TRACE_LEVEL_INFORMATION, &guid, second));
  // Disabling a GUID that another session enabled fails like enabling it, unlike disabling a GUID
  // no session enabled.
  EXPECT_EQ(ERROR_ALREADY_EXISTS, EnableTrace(0, 0, 0, &guid, second));
  // Disabling what a session never enabled does nothing.
  const GUID unused = MakeGuid(4);
  EXPECT_EQ(ERROR_SUCCESS, EnableTrace(0, 0, 0, &unused, second));
  EXPECT_EQ(ERROR_INVALID_HANDLE, EnableTrace(1, 0, 1, &guid, 0xdead0000));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, EnableTrace(1, 0, 1, nullptr, session_));
  ASSERT_EQ(ERROR_SUCCESS, StopTrace(second));
}

TEST_F(EtwTest, UnregisteredProvidersAreNotCalled) {
  const GUID guid = MakeGuid(5);
  ASSERT_EQ(ERROR_SUCCESS, provider_.Register(guid));
  ASSERT_EQ(ERROR_SUCCESS, UnregisterTraceGuids(provider_.registration_handle));
  // A handle is unknown after its first unregister.
  EXPECT_EQ(ERROR_INVALID_HANDLE, UnregisterTraceGuids(provider_.registration_handle));
  // Cleared so that TearDown does not unregister it a second time.
  provider_.registration_handle = 0;
  ASSERT_EQ(ERROR_SUCCESS, EnableTrace(1, 0, 4, &guid, session_));
  EXPECT_TRUE(provider_.requests.empty());
}

TEST_F(EtwTest, RegistrationRejectsMissingArguments) {
  const GUID guid = MakeGuid(6);
  TRACE_GUID_REGISTRATION registration = {&RecordingProvider::kEventClass, nullptr};
  TRACEHANDLE handle = 0;
  struct Case {
    const char* what;
    WMIDPREQUEST callback;
    const GUID* guid;
    ULONG count;
    TRACE_GUID_REGISTRATION* registration;
    TRACEHANDLE* handle;
  };
  const Case kCases[] = {
      {"callback", nullptr, &guid, 1, &registration, &handle},
      {"guid", &RecordingProvider::Callback, nullptr, 1, &registration, &handle},
      {"count", &RecordingProvider::Callback, &guid, 0, &registration, &handle},
      {"registration", &RecordingProvider::Callback, &guid, 1, nullptr, &handle},
      {"handle", &RecordingProvider::Callback, &guid, 1, &registration, nullptr},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              RegisterTraceGuidsW(c.callback, &provider_, c.guid, c.count, c.registration, nullptr,
                                  nullptr, c.handle))
        << c.what;
  }
  // No failing case wrote to the handle.
  EXPECT_EQ(0u, handle);
}

TEST_F(EtwTest, LoggerHandleComesOnlyFromARequestBuffer) {
  SetLastError(0);
  EXPECT_EQ(0u, GetTraceLoggerHandle(nullptr));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  // These bytes did not come from an enable request, so no live session handle is found in them.
  uint64_t garbage[2] = {0x1111, 0x2222};
  SetLastError(0);
  EXPECT_EQ(0u, GetTraceLoggerHandle(garbage));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

TEST_F(EtwTest, TraceEventRejectsBadEvents) {
  const GUID guid = MakeGuid(7);
  ASSERT_EQ(ERROR_SUCCESS, provider_.Register(guid));
  ASSERT_EQ(ERROR_SUCCESS, EnableTrace(1, 0, 4, &guid, session_));
  const char data[] = "abc";

  TwoFieldEvent short_event = MakeEvent(data, 1, data, 1);
  short_event.header.Size = 47;
  TwoFieldEvent null_field = MakeEvent(data, 1, nullptr, 3);
  TwoFieldEvent good = MakeEvent(data, 1, data, 2);
  struct Case {
    const char* what;
    TRACEHANDLE handle;
    EVENT_TRACE_HEADER* header;
    ULONG result;
  };
  // The session's own handle is not a logger handle from an enable request, so TraceEvent rejects
  // it like handle 0.
  const Case kCases[] = {
      {"null header", provider_.logger, nullptr, ERROR_INVALID_PARAMETER},
      {"short size", provider_.logger, &short_event.header, ERROR_INVALID_PARAMETER},
      {"null data", provider_.logger, &null_field.header, ERROR_INVALID_PARAMETER},
      {"handle 0", 0, &good.header, ERROR_INVALID_HANDLE},
      {"the session's own handle", session_, &good.header, ERROR_INVALID_HANDLE},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.result, TraceEvent(c.handle, c.header)) << c.what;
  // No rejected event reached the session.
  EXPECT_TRUE(TakeTraceEvents(session_).empty());

  // An empty field with a null pointer is fine.
  TwoFieldEvent empty_field = MakeEvent(data, 1, nullptr, 0);
  // A null pointer with length 0 is accepted and recorded as an empty field.
  EXPECT_EQ(ERROR_SUCCESS, TraceEvent(provider_.logger, &empty_field.header));
  std::vector<TracedEvent> events = TakeTraceEvents(session_);
  ASSERT_EQ(1u, events.size());
  EXPECT_TRUE(events[0].fields[1].empty());
}

TEST_F(EtwTest, InlineDataAndAFullSession) {
  const GUID guid = MakeGuid(8);
  TRACEHANDLE small = 0;
  // This session keeps at most 2 events, so a third event cannot fit.
  ASSERT_EQ(ERROR_SUCCESS, StartTraceW(&small, u"small", 2));
  ASSERT_EQ(ERROR_SUCCESS, provider_.Register(guid));
  ASSERT_EQ(ERROR_SUCCESS, EnableTrace(1, 0, 4, &guid, small));

  struct {
    EVENT_TRACE_HEADER header;
    char data[4];
  } inline_event = {};
  // Size 52 without WNODE_FLAG_USE_MOF_PTR makes the 4 bytes after the header a single inline
  // field.
  inline_event.header.Size = sizeof(EVENT_TRACE_HEADER) + 4;
  std::memcpy(inline_event.data, "wxyz", 4);
  EXPECT_EQ(ERROR_SUCCESS, TraceEvent(provider_.logger, &inline_event.header));
  EXPECT_EQ(ERROR_SUCCESS, TraceEvent(provider_.logger, &inline_event.header));
  // The session already holds 2 events, so the third is lost with ERROR_NOT_ENOUGH_MEMORY.
  EXPECT_EQ(ERROR_NOT_ENOUGH_MEMORY, TraceEvent(provider_.logger, &inline_event.header));

  std::vector<TracedEvent> events = TakeTraceEvents(small);
  ASSERT_EQ(2u, events.size());
  ASSERT_EQ(1u, events[0].fields.size());
  EXPECT_EQ((std::vector<uint8_t>{'w', 'x', 'y', 'z'}), events[0].fields[0]);
  // Reading made room again.
  EXPECT_EQ(ERROR_SUCCESS, TraceEvent(provider_.logger, &inline_event.header));
  ASSERT_EQ(ERROR_SUCCESS, StopTrace(small));
  // Stopping dropped the remaining event, and the handle is unknown now, so the take is empty.
  EXPECT_TRUE(TakeTraceEvents(small).empty());
}

}  // namespace
}  // namespace winsys
