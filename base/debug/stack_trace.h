// StackTrace: the calling thread's stack, captured now and printed with
// symbol names later.
//
// Capturing takes no lock and allocates nothing. Printing resolves each frame
// to "function [0xADDRESS+displacement]" from the dynamic symbols and the ELF
// symbol tables of the loaded modules (names demangled), or "(No symbol)
// [0xADDRESS]" for a frame no module describes. Source lines are not
// resolved. Symbol lookups are serialised by one process-wide lock.

#ifndef BASE_DEBUG_STACK_TRACE_H_
#define BASE_DEBUG_STACK_TRACE_H_

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>

namespace base::debug {

class StackTrace {
 public:
  static constexpr size_t kMaxTraces = 250;

  // Captures the calling thread's stack (innermost frame first, this
  // constructor included), at most kMaxTraces frames.
  StackTrace();
  // A trace of the given addresses (at most kMaxTraces are kept).
  StackTrace(const void* const* addresses, size_t count);

  // The captured code addresses.
  std::span<const void* const> addresses() const { return {frames_, count_}; }

  // Writes one line per frame: `prefix` (when not null), a tab, the symbol
  // and "\n". Stops early when the stream goes bad. When symbols could not be
  // initialised, writes "Error initializing symbols (N).  Dumping unresolved
  // backtrace:\n" and bare addresses instead. Writes "Backtrace suppressed."
  // only through operator<< while traces are suppressed.
  void OutputToStream(std::ostream* os, const char* prefix = nullptr) const;

  // The output of OutputToStream as a string.
  std::string ToString(const char* prefix = nullptr) const;

  // While suppressed, stream output of a trace writes "Backtrace
  // suppressed." instead of the frames. Off unless a test turns it on.
  static void SetSuppressedForTesting(bool suppressed);
  static bool IsSuppressed();

 private:
  const void* frames_[kMaxTraces];
  uint64_t count_ = 0;
};

// OutputToStream with no line prefix.
void OutputStackTrace(const StackTrace& trace, std::ostream* os);

// The trace's output, or "Backtrace suppressed." while traces are suppressed.
std::ostream& operator<<(std::ostream& os, const StackTrace& trace);

// Makes symbol initialisation report `error` (a Windows error number; 0
// restores normal symbols). For tests of the unresolved output.
void SetSymbolInitializationErrorForTesting(uint32_t error);

}  // namespace base::debug

#endif  // BASE_DEBUG_STACK_TRACE_H_
