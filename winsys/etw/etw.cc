/*
 * Keeps an in-process model of event tracing. Sessions collect events, enablements tie one control
 * GUID to one session with flags and a level, and registrations hold provider callbacks per GUID.
 * A controller calls StartTraceW and then EnableTrace, which calls every provider of the GUID with
 * WMI_ENABLE_EVENTS and a marked request carrying the enablement handle. A provider turns that
 * into a session handle with GetTraceLoggerHandle, reads flags and level, and sends events through
 * TraceEvent. StopTrace and EnableTrace(0) remove enablements and send WMI_DISABLE_EVENTS.
 * Sessions, enablements and registrations draw handles from one counter, and callbacks run with
 * the control mutex held but never the data mutex.
 */
#include "winsys/etw/etw.h"

#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace winsys {

namespace {

// What a session keeps.
struct Session {
  // TraceEvent refuses events once this many are held; 0 refuses every event.
  size_t max_events = 0;
  // Copies of each event's header and fields; TakeTraceEvents drains them.
  std::vector<TracedEvent> events;
};

// A session's enabling of one control GUID. Its handle is what the
// providers of that GUID receive as their session handle.
struct Enablement {
  GUID guid;
  // The session that receives events sent under this enablement's handle.
  TRACEHANDLE session;
  ULONG flags;
  UCHAR level;
};

// Copied out of the table before its callback runs, so the callback still works if the
// registration is removed meanwhile.
struct Registration {
  WMIDPREQUEST callback;
  void* context;
  GUID guid;
};

// The request buffer of WMI_ENABLE_EVENTS: marked so that a stray pointer is
// not taken for one.
struct EnableRequest {
  static constexpr uint64_t kMagic = 0x454e41424c455251;  // "ENABLERQ"
  uint64_t magic = kMagic;
  // The enablement handle, which GetTraceLoggerHandle returns after checking that it is live.
  TRACEHANDLE logger_handle = 0;
};

struct Controller {
  // Serialises control: enabling, disabling and unregistering, so that a
  // callback never runs for a registration being removed. Recursive because a
  // callback may itself register or unregister.
  std::recursive_mutex control_mutex;
  // Guards the tables below; never held while a callback runs.
  std::mutex data_mutex;
  // Starts at 1 so that 0 can mean no handle. Handles only grow, so a stale one never matches a
  // newer entry.
  TRACEHANDLE next_handle = 1;
  std::map<TRACEHANDLE, Session> sessions;
  std::map<TRACEHANDLE, Enablement> enablements;
  std::map<TRACEHANDLE, Registration> registrations;

  TRACEHANDLE NewHandle() { return next_handle++; }

  // The live enablement of `guid`, or 0.
  TRACEHANDLE FindEnablement(const GUID& guid) {
    // A linear scan. EnableTrace keeps at most one enablement per GUID, so the first match is the
    // only one.
    for (const auto& [handle, enablement] : enablements) {
      if (enablement.guid == guid)
        return handle;
    }
    return 0;
  }

  std::vector<Registration> RegistrationsOf(const GUID& guid) {
    std::vector<Registration> result;
    for (const auto& [handle, registration] : registrations) {
      if (registration.guid == guid)
        result.push_back(registration);
    }
    return result;
  }
};

Controller& GetController() {
  // Never destroyed: providers may unregister during process exit.
  static Controller* const controller = new Controller;
  return *controller;
}

void CallEnable(const Registration& registration, TRACEHANDLE logger_handle) {
  EnableRequest request;
  request.logger_handle = logger_handle;
  ULONG size = sizeof(request);
  // The request lives on this frame, so a provider must read the logger handle during the
  // callback.
  registration.callback(WMI_ENABLE_EVENTS, registration.context, &size, &request);
}

void CallDisable(const Registration& registration) {
  ULONG size = 0;
  registration.callback(WMI_DISABLE_EVENTS, registration.context, &size, nullptr);
}

// Removes the enablement and tells the GUID's providers. Control mutex held.
void Disable(Controller& controller, TRACEHANDLE enablement_handle) {
  // The providers are copied and the enablement erased under the data mutex, and the callbacks run
  // after it is released. From then on, queries on that handle fail.
  std::vector<Registration> providers;
  {
    std::lock_guard<std::mutex> lock(controller.data_mutex);
    auto it = controller.enablements.find(enablement_handle);
    if (it == controller.enablements.end())
      return;
    providers = controller.RegistrationsOf(it->second.guid);
    controller.enablements.erase(it);
  }
  for (const Registration& registration : providers)
    CallDisable(registration);
}

// The enablement behind a session handle that a provider holds, or null.
// Data mutex held.
Enablement* FindLive(Controller& controller, TRACEHANDLE handle) {
  auto it = controller.enablements.find(handle);
  return it == controller.enablements.end() ? nullptr : &it->second;
}

}  // namespace

ULONG RegisterTraceGuidsW(WMIDPREQUEST request_address,
                          void* request_context,
                          const GUID* control_guid,
                          ULONG guid_count,
                          TRACE_GUID_REGISTRATION* trace_guid_registration,
                          const char16_t* mof_image_path,
                          const char16_t* mof_resource_name,
                          TRACEHANDLE* registration_handle) {
  if (!request_address || !control_guid || guid_count == 0 || !trace_guid_registration ||
      !registration_handle) {
    return ERROR_INVALID_PARAMETER;
  }
  Controller& controller = GetController();
  std::lock_guard<std::recursive_mutex> control(controller.control_mutex);
  Registration registration{request_address, request_context, *control_guid};
  TRACEHANDLE enabled_by = 0;
  {
    std::lock_guard<std::mutex> lock(controller.data_mutex);
    const TRACEHANDLE handle = controller.NewHandle();
    controller.registrations.emplace(handle, registration);
    *registration_handle = handle;
    // Every trace GUID entry gets the same registration handle, stored as a pointer.
    for (ULONG i = 0; i < guid_count; ++i)
      trace_guid_registration[i].RegHandle = reinterpret_cast<void*>(handle);
    // A provider registering for a GUID that is already enabled is told at once, with the live
    // enablement handle, after the data mutex is released.
    enabled_by = controller.FindEnablement(*control_guid);
  }
  if (enabled_by)
    CallEnable(registration, enabled_by);
  return ERROR_SUCCESS;
}

ULONG UnregisterTraceGuids(TRACEHANDLE registration_handle) {
  Controller& controller = GetController();
  std::lock_guard<std::recursive_mutex> control(controller.control_mutex);
  std::lock_guard<std::mutex> lock(controller.data_mutex);
  // Only forgets the callback. An enablement of its GUID stays, and no disable call is made.
  return controller.registrations.erase(registration_handle) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

TRACEHANDLE GetTraceLoggerHandle(void* buffer) {
  if (!buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  EnableRequest request;
  // Reads sizeof(EnableRequest) bytes, so the buffer must be at least that large. The magic and
  // liveness checks reject anything that is not a current request.
  std::memcpy(&request, buffer, sizeof(request));
  Controller& controller = GetController();
  std::lock_guard<std::mutex> lock(controller.data_mutex);
  if (request.magic != EnableRequest::kMagic || !FindLive(controller, request.logger_handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return request.logger_handle;
}

ULONG GetTraceEnableFlags(TRACEHANDLE session_handle) {
  Controller& controller = GetController();
  std::lock_guard<std::mutex> lock(controller.data_mutex);
  if (const Enablement* enablement = FindLive(controller, session_handle))
    return enablement->flags;
  SetLastError(ERROR_INVALID_HANDLE);
  return 0;
}

UCHAR GetTraceEnableLevel(TRACEHANDLE session_handle) {
  Controller& controller = GetController();
  std::lock_guard<std::mutex> lock(controller.data_mutex);
  if (const Enablement* enablement = FindLive(controller, session_handle))
    return enablement->level;
  SetLastError(ERROR_INVALID_HANDLE);
  return 0;
}

ULONG TraceEvent(TRACEHANDLE session_handle, EVENT_TRACE_HEADER* event_trace) {
  // Size counts the header plus what follows it. A Size smaller than the header is refused before
  // anything is read.
  if (!event_trace || event_trace->Size < sizeof(EVENT_TRACE_HEADER))
    return ERROR_INVALID_PARAMETER;
  TracedEvent event;
  std::memcpy(&event.header, event_trace, sizeof(EVENT_TRACE_HEADER));
  const size_t extra = event_trace->Size - sizeof(EVENT_TRACE_HEADER);
  const auto* after_header = reinterpret_cast<const uint8_t*>(event_trace + 1);
  // Here the bytes after the header are MOF_FIELD entries pointing at data, which is copied now. A
  // Size of the header plus 2 * sizeof(MOF_FIELD) gives two fields, and a partial trailing entry
  // is dropped by the division.
  if (event_trace->Flags & WNODE_FLAG_USE_MOF_PTR) {
    const size_t count = extra / sizeof(MOF_FIELD);
    for (size_t i = 0; i < count; ++i) {
      MOF_FIELD field;
      std::memcpy(&field, after_header + i * sizeof(MOF_FIELD), sizeof(field));
      // A null pointer with a nonzero length rejects the whole event; a null pointer with zero
      // length gives an empty field.
      if (field.DataPtr == 0 && field.Length != 0)
        return ERROR_INVALID_PARAMETER;
      const auto* data = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(field.DataPtr));
      event.fields.emplace_back(data, data + field.Length);
    }
  } else if (extra != 0) {
    // Inline bytes after the header become a single field.
    event.fields.emplace_back(after_header, after_header + extra);
  }

  // All copying happens before the lock, so the lock covers only the lookup and the append.
  Controller& controller = GetController();
  std::lock_guard<std::mutex> lock(controller.data_mutex);
  const Enablement* enablement = FindLive(controller, session_handle);
  if (!enablement)
    return ERROR_INVALID_HANDLE;
  // StopTrace removes a session's enablements before erasing the session, so a live enablement
  // always finds its session.
  Session& session = controller.sessions.at(enablement->session);
  if (session.events.size() >= session.max_events)
    return ERROR_NOT_ENOUGH_MEMORY;
  session.events.push_back(std::move(event));
  return ERROR_SUCCESS;
}

ULONG StartTraceW(TRACEHANDLE* session_handle, const char16_t* session_name, size_t max_events) {
  if (!session_handle)
    return ERROR_INVALID_PARAMETER;
  Controller& controller = GetController();
  std::lock_guard<std::mutex> lock(controller.data_mutex);
  const TRACEHANDLE handle = controller.NewHandle();
  // The session starts with no events. Nothing enables it until EnableTrace names its handle.
  controller.sessions[handle].max_events = max_events;
  *session_handle = handle;
  return ERROR_SUCCESS;
}

ULONG StopTrace(TRACEHANDLE session_handle) {
  Controller& controller = GetController();
  std::lock_guard<std::recursive_mutex> control(controller.control_mutex);
  std::vector<TRACEHANDLE> enabled;
  {
    std::lock_guard<std::mutex> lock(controller.data_mutex);
    if (!controller.sessions.count(session_handle))
      return ERROR_INVALID_HANDLE;
    for (const auto& [handle, enablement] : controller.enablements) {
      if (enablement.session == session_handle)
        enabled.push_back(handle);
    }
  }
  // Enablements are collected first and disabled one by one, so providers hear WMI_DISABLE_EVENTS
  // before the session they fed is erased.
  for (TRACEHANDLE handle : enabled)
    Disable(controller, handle);
  std::lock_guard<std::mutex> lock(controller.data_mutex);
  controller.sessions.erase(session_handle);
  return ERROR_SUCCESS;
}

ULONG EnableTrace(ULONG enable,
                  ULONG enable_flags,
                  ULONG level,
                  const GUID* control_guid,
                  TRACEHANDLE session_handle) {
  if (!control_guid)
    return ERROR_INVALID_PARAMETER;
  Controller& controller = GetController();
  std::lock_guard<std::recursive_mutex> control(controller.control_mutex);
  TRACEHANDLE enablement_handle = 0;
  std::vector<Registration> providers;
  {
    std::lock_guard<std::mutex> lock(controller.data_mutex);
    if (!controller.sessions.count(session_handle))
      return ERROR_INVALID_HANDLE;
    enablement_handle = controller.FindEnablement(*control_guid);
    // A GUID enabled by another session is refused. Enabling again from the same session updates
    // the flags and level in place and calls the providers again with the same handle.
    if (enablement_handle &&
        controller.enablements.at(enablement_handle).session != session_handle) {
      return ERROR_ALREADY_EXISTS;
    }
    if (enable) {
      if (!enablement_handle) {
        enablement_handle = controller.NewHandle();
        controller.enablements.emplace(enablement_handle,
                                       Enablement{*control_guid, session_handle, 0, 0});
      }
      Enablement& enablement = controller.enablements.at(enablement_handle);
      enablement.flags = enable_flags;
      // Only the low 8 bits are kept, so a level of 0x105 is stored as 5.
      enablement.level = static_cast<UCHAR>(level);
      providers = controller.RegistrationsOf(*control_guid);
    }
  }
  if (!enable) {
    // When the GUID was not enabled, the handle is 0 and Disable finds nothing, so disabling still
    // reports success.
    Disable(controller, enablement_handle);
    return ERROR_SUCCESS;
  }
  for (const Registration& registration : providers)
    CallEnable(registration, enablement_handle);
  return ERROR_SUCCESS;
}

std::vector<TracedEvent> TakeTraceEvents(TRACEHANDLE session_handle) {
  Controller& controller = GetController();
  std::lock_guard<std::mutex> lock(controller.data_mutex);
  auto it = controller.sessions.find(session_handle);
  if (it == controller.sessions.end())
    return {};
  // Hands over the events and leaves the session empty and still able to collect. An unknown
  // handle gives an empty list.
  return std::exchange(it->second.events, {});
}

}  // namespace winsys
