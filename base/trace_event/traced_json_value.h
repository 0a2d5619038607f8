// TracedJsonValue: a value tree as a trace argument, written as its compact
// JSON text ("{}" for a None value) when the event is written.
//
//   TRACE_EVENT_INSTANT("base", "Snapshot", "state",
//                       TracedJsonValue(std::move(description)));
//
// Header-only so that the trace library itself need not depend on the JSON
// writer; a user of this file links base_json.

#ifndef BASE_TRACE_EVENT_TRACED_JSON_VALUE_H_
#define BASE_TRACE_EVENT_TRACED_JSON_VALUE_H_

#include <string>
#include <utility>

#include "base/json/json_writer.h"
#include "base/trace_event/trace_event.h"
#include "base/values/values.h"

namespace base::trace_event {

class TracedJsonValue : public ConvertableToTraceFormat {
 public:
  explicit TracedJsonValue(Value value) : value_(std::move(value)) {}

  // Appends the JSON text of the value, even when the writer gave up part
  // way (e.g. nesting deeper than 200).
  void AppendAsTraceFormat(std::string* out) const override { AppendValueAsJson(value_, out); }

 private:
  Value value_;
};

}  // namespace base::trace_event

#endif  // BASE_TRACE_EVENT_TRACED_JSON_VALUE_H_
