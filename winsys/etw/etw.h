// Event tracing: providers register under a control GUID, trace sessions
// enable them at a level with flags, and enabled providers send events to the
// session.
//
// Provider side (the calls a provider makes): RegisterTraceGuidsW with a
// control callback, UnregisterTraceGuids, and, inside the callback,
// GetTraceLoggerHandle / GetTraceEnableFlags / GetTraceEnableLevel on the
// request buffer; TraceEvent sends one event (a header plus data) to the
// enabling session.
//
// Session side (what a consumer, here a test, does): StartTraceW creates a
// session; EnableTrace turns a provider on (level, flags) or off by its GUID,
// which runs the control callback of every provider registered under that
// GUID; TakeTraceEvents reads what the session received. A provider that
// registers while a session has its GUID enabled is enabled at once, during
// its registration. One session at a time may enable a given GUID.
//
// Control callbacks run on the thread that enables or disables the provider,
// one at a time, never while another thread is inside UnregisterTraceGuids.
// Everything else may be called from any thread. Errors are Windows error
// numbers (0 is success).

#ifndef WINSYS_ETW_ETW_H_
#define WINSYS_ETW_ETW_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "winsys/base/last_error.h"
#include "winsys/base/win_types.h"

namespace winsys {

using UCHAR = uint8_t;
using TRACEHANDLE = uint64_t;

// Trace levels.
inline constexpr UCHAR TRACE_LEVEL_NONE = 0;
inline constexpr UCHAR TRACE_LEVEL_FATAL = 1;
inline constexpr UCHAR TRACE_LEVEL_ERROR = 2;
inline constexpr UCHAR TRACE_LEVEL_WARNING = 3;
inline constexpr UCHAR TRACE_LEVEL_INFORMATION = 4;
inline constexpr UCHAR TRACE_LEVEL_VERBOSE = 5;

// Control requests a provider's callback receives.
enum WMIDPREQUESTCODE : uint32_t {
  WMI_ENABLE_EVENTS = 4,
  WMI_DISABLE_EVENTS = 5,
};

// A provider's control callback: (request, the context given at
// registration, size of the buffer, the request buffer) -> Windows error.
using WMIDPREQUEST = ULONG (*)(WMIDPREQUESTCODE request_code,
                               void* request_context,
                               ULONG* buffer_size,
                               void* buffer);

// One event class a provider registers besides its control GUID.
struct TRACE_GUID_REGISTRATION {
  const GUID* Guid;
  void* RegHandle;
};

// Header flags.
inline constexpr ULONG WNODE_FLAG_TRACED_GUID = 0x00020000;
// The header is followed by MOF_FIELD descriptors instead of the data itself.
inline constexpr ULONG WNODE_FLAG_USE_MOF_PTR = 0x00100000;

// The 48-byte header of an event. Size counts the header and what follows it
// in memory (the data, or the MOF_FIELD descriptors).
struct EVENT_TRACE_HEADER {
  uint16_t Size;
  uint16_t FieldTypeFlags;
  struct {
    UCHAR Type;
    UCHAR Level;
    uint16_t Version;
  } Class;
  ULONG ThreadId;
  ULONG ProcessId;
  int64_t TimeStamp;
  GUID Guid;
  ULONG ClientContext;
  ULONG Flags;
};
static_assert(sizeof(EVENT_TRACE_HEADER) == 48);
static_assert(offsetof(EVENT_TRACE_HEADER, Class.Level) == 5);
static_assert(offsetof(EVENT_TRACE_HEADER, Flags) == 44);

// One data field of an event sent with WNODE_FLAG_USE_MOF_PTR.
struct MOF_FIELD {
  uint64_t DataPtr;
  ULONG Length;
  ULONG DataType;
};
static_assert(sizeof(MOF_FIELD) == 16);

// ---- Provider side ----

// Registers a provider under `control_guid`; on success stores a non-zero
// handle in `*registration_handle` and, when a session already has the GUID
// enabled, calls the callback with WMI_ENABLE_EVENTS before returning.
// ERROR_INVALID_PARAMETER when the callback, the GUID, the registration
// array (with `guid_count` of at least 1) or the handle pointer is missing.
// The MOF paths are accepted and not used.
ULONG RegisterTraceGuidsW(WMIDPREQUEST request_address,
                          void* request_context,
                          const GUID* control_guid,
                          ULONG guid_count,
                          TRACE_GUID_REGISTRATION* trace_guid_registration,
                          const char16_t* mof_image_path,
                          const char16_t* mof_resource_name,
                          TRACEHANDLE* registration_handle);

// Ends a registration: its callback is not called any more (a callback that
// is running finishes first). ERROR_INVALID_HANDLE for an unknown handle.
ULONG UnregisterTraceGuids(TRACEHANDLE registration_handle);

// The session handle that a WMI_ENABLE_EVENTS request buffer carries; 0 with
// the last error ERROR_INVALID_HANDLE when the buffer carries none that is
// live (a null buffer gives ERROR_INVALID_PARAMETER).
TRACEHANDLE GetTraceLoggerHandle(void* buffer);

// The flags / level the session enabled the provider with; 0 with the last
// error ERROR_INVALID_HANDLE for a handle that is not live.
ULONG GetTraceEnableFlags(TRACEHANDLE session_handle);
UCHAR GetTraceEnableLevel(TRACEHANDLE session_handle);

// Sends one event to the session: the header and, with
// WNODE_FLAG_USE_MOF_PTR, the bytes of each field that the MOF_FIELD
// descriptors after it point at ((Size - 48) / 16 of them), else the Size - 48
// bytes after the header. ERROR_INVALID_HANDLE for a session handle that is
// not live, ERROR_INVALID_PARAMETER for a missing header, a Size below 48 or a
// field with a null pointer and a non-zero length, ERROR_NOT_ENOUGH_MEMORY
// when the session's buffer is full (the event is lost).
ULONG TraceEvent(TRACEHANDLE session_handle, EVENT_TRACE_HEADER* event_trace);

// ---- Session side ----

// One event a session received: the header as sent and the bytes of each of
// its fields, in order.
struct TracedEvent {
  EVENT_TRACE_HEADER header;
  std::vector<std::vector<uint8_t>> fields;
};

// Starts a session that keeps at most `max_events` events; stores its
// non-zero handle. The name is not used (sessions here are unnamed).
ULONG StartTraceW(TRACEHANDLE* session_handle, const char16_t* session_name, size_t max_events);

// Stops the session: disables every provider it enabled (running their
// callbacks) and drops its events. ERROR_INVALID_HANDLE for an unknown
// session.
ULONG StopTrace(TRACEHANDLE session_handle);

// With `enable` non-zero, enables the providers of `control_guid` for the
// session at `level` with `enable_flags` (again when already enabled by it,
// which updates level and flags); with `enable` 0, disables them. Registered
// providers' callbacks run before it returns. ERROR_ALREADY_EXISTS when
// another session has the GUID enabled, ERROR_INVALID_HANDLE for an unknown
// session, ERROR_INVALID_PARAMETER for a null GUID. Disabling a GUID the
// session has not enabled succeeds and does nothing.
ULONG EnableTrace(ULONG enable,
                  ULONG enable_flags,
                  ULONG level,
                  const GUID* control_guid,
                  TRACEHANDLE session_handle);

// Moves the events the session received out of it, oldest first; empty for
// an unknown session.
std::vector<TracedEvent> TakeTraceEvents(TRACEHANDLE session_handle);

}  // namespace winsys

#endif  // WINSYS_ETW_ETW_H_
