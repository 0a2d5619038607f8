// EtwTraceProvider: the base of an event-tracing provider. It registers under
// a provider GUID, follows the enable and disable requests of a trace
// session, remembers the session's flags and level, and sends events to the
// session while enabled.
//
// A derived provider sets its GUID, calls Register, and overrides the hooks
// to react when a session starts or stops listening. The session state is
// written by the control callback and read by any thread that logs, without a
// lock (each field is atomic on its own; a reader may see a level of one
// enablement with flags of the next, which costs at most one event).

#ifndef BASE_TRACE_EVENT_ETW_TRACE_PROVIDER_H_
#define BASE_TRACE_EVENT_ETW_TRACE_PROVIDER_H_

#include <stdint.h>

#include <atomic>

#include "winsys/etw/etw.h"

namespace base::trace_event {

class EtwTraceProvider {
 public:
  // Every field 0: no GUID, not registered, not enabled.
  EtwTraceProvider();
  EtwTraceProvider(const EtwTraceProvider&) = delete;
  EtwTraceProvider& operator=(const EtwTraceProvider&) = delete;

  // Clears the session state without running the hooks, then unregisters.
  virtual ~EtwTraceProvider();

  // Registers under the provider GUID with the control callback and this
  // provider as its context. ERROR_INVALID_NAME (123) without registering
  // when the GUID is all zero; otherwise the registration's Windows error.
  // A session that already enables the GUID enables the provider during the
  // call.
  winsys::ULONG Register();

  // When a session has the provider enabled: runs OnEventsDisabled, clears
  // level, flags and session handle, runs PostEventsDisabled. Then ends the
  // registration; the registration's Windows error is the result and the
  // registration handle becomes 0.
  winsys::ULONG Unregister();

  // Sends the event to the session: 0 without sending when the event's level
  // (its header's Class.Level) is above the enable level (which includes not
  // being enabled, level 0, for events of level 1 and up); otherwise the
  // result of TraceEvent on the session handle.
  winsys::ULONG Log(winsys::EVENT_TRACE_HEADER* event);

  // The control callback: WMI_ENABLE_EVENTS stores the session handle from
  // the buffer (when there is none: answers the thread's last error and
  // changes nothing), its flags and level, runs OnEventsEnabled and answers
  // 0; WMI_DISABLE_EVENTS runs OnEventsDisabled, clears level, flags and
  // session handle, runs PostEventsDisabled and answers 0; any other request
  // answers ERROR_INVALID_PARAMETER (87) and changes nothing.
  static winsys::ULONG ControlCallback(winsys::WMIDPREQUESTCODE request,
                                       void* context,
                                       winsys::ULONG* buffer_size,
                                       void* buffer);

  void set_provider_name(const winsys::GUID& provider_name) { provider_name_ = provider_name; }
  const winsys::GUID& provider_name() const { return provider_name_; }
  winsys::TRACEHANDLE registration_handle() const { return registration_handle_; }
  winsys::TRACEHANDLE session_handle() const {
    return session_handle_.load(std::memory_order_relaxed);
  }
  winsys::ULONG enable_flags() const { return enable_flags_.load(std::memory_order_relaxed); }
  winsys::UCHAR enable_level() const { return enable_level_.load(std::memory_order_relaxed); }

 protected:
  // Run after a session enabled the provider (flags and level stored).
  virtual void OnEventsEnabled() {}
  // Run before the session state is cleared on disable.
  virtual void OnEventsDisabled() {}
  // Run after the session state was cleared on disable.
  virtual void PostEventsDisabled() {}

 private:
  // Clears level, flags and session handle.
  void ClearSession();

  winsys::GUID provider_name_ = {};
  winsys::TRACEHANDLE registration_handle_ = 0;
  std::atomic<winsys::TRACEHANDLE> session_handle_{0};
  std::atomic<winsys::ULONG> enable_flags_{0};
  std::atomic<winsys::UCHAR> enable_level_{0};
};

}  // namespace base::trace_event

#endif  // BASE_TRACE_EVENT_ETW_TRACE_PROVIDER_H_
