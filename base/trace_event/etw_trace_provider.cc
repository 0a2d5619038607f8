/*
 * Base provider for event tracing. Register hands the system a static control callback with this
 * object as its context. That callback stores the enabling session's handle, flags and level in
 * atomic fields and runs the derived hooks around each change. Log reads those fields from any
 * thread and drops events above the session's level. A disable request, Unregister and the
 * destructor all clear the same three fields, but only the first two run the hooks around the
 * clearing.
 */
#include "base/trace_event/etw_trace_provider.h"

#include "winsys/base/last_error.h"

namespace base::trace_event {

namespace {

// The provider registers no event class of its own.
const winsys::GUID kNoEventClass = {};

}  // namespace

EtwTraceProvider::EtwTraceProvider() = default;

EtwTraceProvider::~EtwTraceProvider() {
  // A derived provider is already gone: its hooks must not run.
  if (session_handle())
    ClearSession();
  // Ending the registration keeps later enable or disable requests from calling back into this
  // object once its memory is gone.
  if (registration_handle_) {
    winsys::UnregisterTraceGuids(registration_handle_);
    registration_handle_ = 0;
  }
}

winsys::ULONG EtwTraceProvider::Register() {
  // The all-zero GUID is refused before any system call, and registration_handle_ stays 0.
  if (provider_name_ == winsys::GUID{})
    return winsys::ERROR_INVALID_NAME;
  winsys::TRACE_GUID_REGISTRATION registration = {&kNoEventClass, nullptr};
  // The callback gets `this` as its context and casts it back, so the object must not move or die
  // while registered.
  return winsys::RegisterTraceGuidsW(&EtwTraceProvider::ControlCallback, this, &provider_name_, 1,
                                     &registration, nullptr, nullptr, &registration_handle_);
}

winsys::ULONG EtwTraceProvider::Unregister() {
  // Unregistering while enabled runs the same sequence as a disable request. A derived provider
  // can then undo its enable-time changes, for example a restored log severity.
  if (session_handle()) {
    OnEventsDisabled();
    ClearSession();
    PostEventsDisabled();
  }
  const winsys::ULONG result = winsys::UnregisterTraceGuids(registration_handle_);
  registration_handle_ = 0;
  return result;
}

winsys::ULONG EtwTraceProvider::Log(winsys::EVENT_TRACE_HEADER* event) {
  // With no session the level is 0, so any event of level 1 or higher returns success without
  // calling TraceEvent. At level 4, an event of level 5 is dropped the same way.
  if (enable_level() < event->Class.Level)
    return winsys::ERROR_SUCCESS;
  return winsys::TraceEvent(session_handle(), event);
}

winsys::ULONG EtwTraceProvider::ControlCallback(winsys::WMIDPREQUESTCODE request,
                                                void* context,
                                                winsys::ULONG* buffer_size,
                                                void* buffer) {
  auto* provider = static_cast<EtwTraceProvider*>(context);
  switch (request) {
    case winsys::WMI_ENABLE_EVENTS: {
      const winsys::TRACEHANDLE session = winsys::GetTraceLoggerHandle(buffer);
      // A zero handle means the buffer names no live session. The thread's last error is returned,
      // and the previously stored handle, flags and level stay as they were.
      if (session == 0)
        return winsys::GetLastError();
      provider->session_handle_.store(session, std::memory_order_relaxed);
      provider->enable_flags_.store(winsys::GetTraceEnableFlags(session),
                                    std::memory_order_relaxed);
      provider->enable_level_.store(winsys::GetTraceEnableLevel(session),
                                    std::memory_order_relaxed);
      // The hook runs after all three fields are stored, so it can read the new level.
      provider->OnEventsEnabled();
      return winsys::ERROR_SUCCESS;
    }
    case winsys::WMI_DISABLE_EVENTS:
      provider->OnEventsDisabled();
      provider->ClearSession();
      provider->PostEventsDisabled();
      return winsys::ERROR_SUCCESS;
  }
  return winsys::ERROR_INVALID_PARAMETER;
}

// Shared by the disable path, Unregister and the destructor; callers decide whether hooks run
// around it.
void EtwTraceProvider::ClearSession() {
  enable_level_.store(0, std::memory_order_relaxed);
  enable_flags_.store(0, std::memory_order_relaxed);
  session_handle_.store(0, std::memory_order_relaxed);
}

}  // namespace base::trace_event
