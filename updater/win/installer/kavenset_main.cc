// The setup program Kavenset.

#include <string_view>

#include "updater/win/installer/setup.h"
#include "winsys/base/command_line_text.h"
#include "winsys/process/exit.h"
#include "winsys/resources/resources.h"

namespace {

// The command-line text after the program's name and the blanks that
// follow it, as the start-up code hands it to the program's entry.
const char16_t* TextAfterProgramName(const char16_t* text) {
  if (*text == u'"') {
    ++text;
    while (*text && *text != u'"')
      ++text;
    if (*text == u'"')
      ++text;
  } else {
    while (*text && *text != u' ' && *text != u'\t')
      ++text;
  }
  while (*text == u' ' || *text == u'\t')
    ++text;
  return text;
}

}  // namespace

int main() {
  const char16_t* command_text = TextAfterProgramName(winsys::GetCommandLineW());
  const uint32_t exit_code =
      updater::wWinMain(winsys::GetModuleHandleW(nullptr), nullptr, command_text, 1);
  return winsys::ReturnFromMain(exit_code);
}
