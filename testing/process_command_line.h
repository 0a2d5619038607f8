// Makes a text the process's command line for a test, as a program's entry
// would read it (the stand-in's command-line text and base::CommandLine),
// and forgets it when the test is done.

#ifndef TESTING_PROCESS_COMMAND_LINE_H_
#define TESTING_PROCESS_COMMAND_LINE_H_

#include <string_view>

#include "base/command_line.h"
#include "winsys/base/command_line_text.h"

namespace winsys::test {

inline void SetProcessCommandLine(std::u16string_view text) {
  SetCommandLineForTesting(text);
  if (base::CommandLine::IsInitializedForCurrentProcess())
    base::CommandLine::ResetForCurrentProcessForTesting();
  base::CommandLine::InitForCurrentProcess();
}

// The process command line is `text` while this lives.
class ScopedProcessCommandLine {
 public:
  explicit ScopedProcessCommandLine(std::u16string_view text) { SetProcessCommandLine(text); }
  ScopedProcessCommandLine(const ScopedProcessCommandLine&) = delete;
  ScopedProcessCommandLine& operator=(const ScopedProcessCommandLine&) = delete;
  ~ScopedProcessCommandLine() { base::CommandLine::ResetForCurrentProcessForTesting(); }
};

}  // namespace winsys::test

#endif  // TESTING_PROCESS_COMMAND_LINE_H_
