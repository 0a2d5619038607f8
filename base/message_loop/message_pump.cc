/*
 * Creates the message pump for a pump type and decides when a delayed task should wake the thread.
 * That decision uses a leeway and an alignment switch packed into one constant.
 */
#include "base/message_loop/message_pump.h"

#include "base/logging/check_error.h"
#include "base/message_loop/message_pump_default.h"
#include "base/message_loop/message_pump_win.h"

namespace base {

namespace {

// Bit 0: align wake-ups to a grid of the leeway; bits 1-63: the default
// leeway in milliseconds.
constexpr uint64_t kTimerLeewayWord = 16u << 1;
// Short leeways let a task run at its earliest time.
constexpr bool kEarlyRunForShortLeeway = true;
constexpr TimeDelta kShortLeewayLimit = TimeDelta::Milliseconds(16);

// Reads bit 0 of kTimerLeewayWord. With 16u << 1 that bit is 0, so alignment is off.
bool AlignWakeUps() {
  return kTimerLeewayWord & 1;
}

}  // namespace

// static
std::unique_ptr<MessagePump> MessagePump::Create(MessagePumpType type) {
  switch (type) {
    case MessagePumpType::kDefault:
      return std::make_unique<MessagePumpDefault>();
    case MessagePumpType::kUi:
      return std::make_unique<MessagePumpForUI>();
    case MessagePumpType::kIo:
      return std::make_unique<MessagePumpForIO>();
    default:
      break;
  }
  // Any type not listed in the switch falls through to here.
  TriggerNotReached();
  return nullptr;
}

TimeTicks MessagePump::AdjustDelayedRunTime(TimeTicks earliest_time,
                                            TimeTicks run_time,
                                            TimeTicks latest_time) {
  const TimeDelta leeway = GetTaskLeewayForCurrentThread();
  // The default leeway of 16 ms equals the 16 ms limit, so the earliest time is returned and the
  // later branches do not run.
  if (kEarlyRunForShortLeeway && leeway <= kShortLeewayLimit)
    return earliest_time;
  if (AlignWakeUps()) {
    // Rounds earliest_time up to the next multiple of the leeway counted from a zero TimeTicks,
    // capped at latest_time.
    const TimeTicks aligned = earliest_time.SnappedToNextTick(TimeTicks(), leeway);
    return aligned < latest_time ? aligned : latest_time;
  }
  return run_time;
}

TimeDelta GetDefaultTaskLeeway() {
  // Shifting out the alignment bit gives 32 >> 1 = 16 ms. A count above INT64_MAX / 1000 is
  // clamped to TimeDelta::Max().
  const uint64_t milliseconds = kTimerLeewayWord >> 1;
  if (milliseconds > static_cast<uint64_t>(INT64_MAX / 1000))
    return TimeDelta::Max();
  return TimeDelta::Milliseconds(static_cast<int64_t>(milliseconds));
}

TimeDelta GetTaskLeewayForCurrentThread() {
  return GetDefaultTaskLeeway();
}

}  // namespace base
