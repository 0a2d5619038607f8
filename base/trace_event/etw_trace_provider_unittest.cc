/*
 * Tests EtwTraceProvider against a trace session started for each test. A derived provider records
 * every hook together with the enable level it saw. The tests check registration of the all-zero
 * GUID, level filtering in Log, the hook order around the session state, the control callback's
 * answers to unknown requests and bad buffers, and that destroying a provider ends its
 * registration without running hooks.
 */
#include "base/trace_event/etw_trace_provider.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "winsys/base/last_error.h"

namespace base::trace_event {
namespace {

using winsys::ERROR_SUCCESS;

// Any non-zero GUID works here. The fixture enables and disables exactly this GUID on its session.
constexpr winsys::GUID kProviderGuid = {0x0a11ce00,
                                        0x1111,
                                        0x2222,
                                        {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0x01}};

// Records the hooks in order, with the level each one saw.
class HookRecordingProvider : public EtwTraceProvider {
 public:
  explicit HookRecordingProvider(std::vector<std::string>* calls) : calls_(calls) {
    set_provider_name(kProviderGuid);
  }

 protected:
  void OnEventsEnabled() override { Record("enabled"); }
  void OnEventsDisabled() override { Record("disabled"); }
  void PostEventsDisabled() override { Record("post"); }

 private:
  // Appending the level makes the order of state changes visible. "disabled3" shows the level is
  // still set when OnEventsDisabled runs, and "post0" shows it has been cleared before
  // PostEventsDisabled.
  void Record(const char* hook) { calls_->push_back(hook + std::to_string(enable_level())); }
  std::vector<std::string>* calls_;
};

struct BareEvent {
  winsys::EVENT_TRACE_HEADER header;
};

// Builds a header-only event whose Size covers just the header. Only Class.Level matters to Log's
// filter.
BareEvent EventOfLevel(winsys::UCHAR level) {
  BareEvent event = {};
  event.header.Size = sizeof(event.header);
  event.header.Class.Level = level;
  event.header.Class.Type = 1;
  return event;
}

class EtwTraceProviderTest : public testing::Test {
 protected:
  // Each test gets its own session. An assert failing in SetUp skips the test body.
  void SetUp() override { ASSERT_EQ(ERROR_SUCCESS, winsys::StartTraceW(&session_, u"test", 1000)); }
  void TearDown() override { winsys::StopTrace(session_); }

  // Passing 1 enables the provider GUID on the session at the given level and flags, and the
  // Disable helper passes 0. A registered provider receives both as control callback requests.
  winsys::ULONG Enable(winsys::UCHAR level, winsys::ULONG flags) {
    return winsys::EnableTrace(1, flags, level, &kProviderGuid, session_);
  }
  winsys::ULONG Disable() { return winsys::EnableTrace(0, 0, 0, &kProviderGuid, session_); }

  winsys::TRACEHANDLE session_ = 0;
  std::vector<std::string> calls_;
};

TEST_F(EtwTraceProviderTest, AllZeroGuidIsNotRegistered) {
  EtwTraceProvider provider;
  EXPECT_EQ(winsys::GUID{}, provider.provider_name());
  // Register fails before any system call, so no handle is ever written.
  EXPECT_EQ(winsys::ERROR_INVALID_NAME, provider.Register());
  EXPECT_EQ(0u, provider.registration_handle());
}

TEST_F(EtwTraceProviderTest, NothingIsSentBeforeASessionEnables) {
  HookRecordingProvider provider(&calls_);
  ASSERT_EQ(ERROR_SUCCESS, provider.Register());
  EXPECT_NE(0u, provider.registration_handle());
  // Without a session the enable level is 0, so every one of these levels, even 1, is above it.
  // Log still answers ERROR_SUCCESS and the session receives nothing.
  for (winsys::UCHAR level : {1, 4, 5, 255}) {
    BareEvent event = EventOfLevel(level);
    EXPECT_EQ(ERROR_SUCCESS, provider.Log(&event.header)) << int{level};
  }
  EXPECT_TRUE(winsys::TakeTraceEvents(session_).empty());
}

TEST_F(EtwTraceProviderTest, SessionLevelBoundsTheEventsSent) {
  HookRecordingProvider provider(&calls_);
  ASSERT_EQ(ERROR_SUCCESS, provider.Register());
  ASSERT_EQ(ERROR_SUCCESS, Enable(winsys::TRACE_LEVEL_INFORMATION, 0x5));
  EXPECT_NE(0u, provider.session_handle());
  EXPECT_EQ(0x5u, provider.enable_flags());
  EXPECT_EQ(winsys::TRACE_LEVEL_INFORMATION, provider.enable_level());

  // At session level 4, levels 1 to 4 each produce one event, while 5 and 6 produce none. Log
  // answers success either way.
  for (winsys::UCHAR level = 1; level <= 6; ++level) {
    BareEvent event = EventOfLevel(level);
    EXPECT_EQ(ERROR_SUCCESS, provider.Log(&event.header)) << int{level};
    EXPECT_EQ(level <= 4 ? 1u : 0u, winsys::TakeTraceEvents(session_).size()) << int{level};
  }
}

TEST_F(EtwTraceProviderTest, HooksRunAroundTheSessionState) {
  HookRecordingProvider provider(&calls_);
  ASSERT_EQ(ERROR_SUCCESS, provider.Register());
  ASSERT_EQ(ERROR_SUCCESS, Enable(3, 0));
  ASSERT_EQ(ERROR_SUCCESS, Disable());
  EXPECT_EQ((std::vector<std::string>{"enabled3", "disabled3", "post0"}), calls_);
  EXPECT_EQ(0u, provider.session_handle());
  EXPECT_EQ(0u, provider.enable_flags());

  // Unregistering an enabled provider disables it first.
  calls_.clear();
  // A different level and flags show that Unregister runs the same hooks as a disable request and
  // then clears the state.
  ASSERT_EQ(ERROR_SUCCESS, Enable(2, 1));
  EXPECT_EQ(ERROR_SUCCESS, provider.Unregister());
  EXPECT_EQ((std::vector<std::string>{"enabled2", "disabled2", "post0"}), calls_);
  EXPECT_EQ(0u, provider.registration_handle());
  EXPECT_EQ(0u, provider.enable_level());
  // No longer registered: the session's requests do not reach it.
  calls_.clear();
  // Both requests succeed on the session but run no hook, because the GUID has no registration
  // left.
  ASSERT_EQ(ERROR_SUCCESS, Disable());
  ASSERT_EQ(ERROR_SUCCESS, Enable(4, 0));
  EXPECT_TRUE(calls_.empty());
}

TEST_F(EtwTraceProviderTest, ControlCallbackRejectsUnknownRequestsAndBadBuffers) {
  HookRecordingProvider provider(&calls_);
  ASSERT_EQ(ERROR_SUCCESS, provider.Register());
  ASSERT_EQ(ERROR_SUCCESS, Enable(4, 9));
  const winsys::TRACEHANDLE session = provider.session_handle();
  calls_.clear();

  winsys::ULONG size = 0;
  // Request code 6 is neither enable nor disable. The callback answers ERROR_INVALID_PARAMETER and
  // touches nothing.
  EXPECT_EQ(winsys::ERROR_INVALID_PARAMETER,
            EtwTraceProvider::ControlCallback(static_cast<winsys::WMIDPREQUESTCODE>(6), &provider,
                                              &size, nullptr));
  // An enable request whose buffer carries no live session answers the last
  // error and keeps the state.
  uint64_t garbage[2] = {1, 2};
  // The made-up buffer yields no session handle, and the test expects ERROR_INVALID_HANDLE as the
  // thread's last error. The flags 9 and level 4 from the earlier enable must survive.
  EXPECT_EQ(
      winsys::ERROR_INVALID_HANDLE,
      EtwTraceProvider::ControlCallback(winsys::WMI_ENABLE_EVENTS, &provider, &size, garbage));
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(session, provider.session_handle());
  EXPECT_EQ(9u, provider.enable_flags());
  EXPECT_EQ(4u, provider.enable_level());
}

TEST_F(EtwTraceProviderTest, DestructionUnregistersWithoutHooks) {
  auto provider = std::make_unique<HookRecordingProvider>(&calls_);
  ASSERT_EQ(ERROR_SUCCESS, provider->Register());
  ASSERT_EQ(ERROR_SUCCESS, Enable(4, 0));
  calls_.clear();
  // Destroying the provider while a session listens clears the state directly, so no hook is
  // recorded.
  provider.reset();
  EXPECT_TRUE(calls_.empty());
  // A later request must not reach the destroyed provider (the sanitizer
  // would catch the use after free).
  EXPECT_EQ(ERROR_SUCCESS, Disable());
  EXPECT_EQ(ERROR_SUCCESS, Enable(4, 0));
  EXPECT_TRUE(calls_.empty());
}

}  // namespace
}  // namespace base::trace_event
