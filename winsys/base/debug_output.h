// The debugger-output sink: where OutputDebugStringA text goes.
//
// On Windows the text reaches an attached debugger. Here it goes to the sink a
// test installs, else it is appended to the file named by the environment
// variable WINSYS_DEBUG_OUTPUT, else it is dropped (no debugger is attached).

#ifndef WINSYS_BASE_DEBUG_OUTPUT_H_
#define WINSYS_BASE_DEBUG_OUTPUT_H_

#include <string_view>

namespace winsys {

void OutputDebugStringA(const char* text);

using DebugOutputSink = void (*)(std::string_view text);

// Replaces the sink (null restores the default); returns the previous one.
DebugOutputSink SetDebugOutputSink(DebugOutputSink sink);

}  // namespace winsys

#endif  // WINSYS_BASE_DEBUG_OUTPUT_H_
