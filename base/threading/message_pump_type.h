// MessagePumpType: the kind of message pump a thread's task loop runs.
//
// Only the default pump is created in this system; the others exist because
// thread creation and thread types carry the value through.

#ifndef BASE_THREADING_MESSAGE_PUMP_TYPE_H_
#define BASE_THREADING_MESSAGE_PUMP_TYPE_H_

#include <cstdint>

namespace base {

enum class MessagePumpType : int32_t {
  kDefault = 0,
  kUi = 1,
  // Supplied by the thread's own pump factory.
  kCustom = 2,
  kIo = 3,
};

}  // namespace base

#endif  // BASE_THREADING_MESSAGE_PUMP_TYPE_H_
