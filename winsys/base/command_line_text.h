// The process command-line text and the Windows argument splitter.
//
// Windows hands a process one command-line text rather than an argument
// vector; programs split it with CommandLineToArgvW. Here the text is built
// once from the real argument vector (/proc/self/cmdline), each argument quoted
// so that CommandLineToArgvW gives the same items back.
//
// Splitting rules of CommandLineToArgvW (the text ends at its first NUL):
// - Item 0, the program: a double quote toggles quoting and is dropped;
//   backslashes are plain characters; the item ends at the first space or tab
//   outside quotes. A text that starts with a space or tab has an empty item 0.
// - Then, items are separated by runs of spaces and tabs; trailing blanks add
//   no item, and "" gives an empty item.
// - In a later item, 2n backslashes followed by a double quote give n
//   backslashes and the quote toggles quoting; 2n+1 backslashes followed by a
//   double quote give n backslashes and a literal double quote; backslashes
//   not followed by a double quote are kept as they are.
// - Inside quotes, two double quotes in a row (not escaped) give one literal
//   double quote and quoting goes on (the rule of current C run-times).
// - An empty text gives one item: the path of the running program.

#ifndef WINSYS_BASE_COMMAND_LINE_TEXT_H_
#define WINSYS_BASE_COMMAND_LINE_TEXT_H_

#include <string>
#include <string_view>
#include <vector>

namespace winsys {

// The process's command-line text, NUL-terminated; never null. Built on first
// use (thread-safe) from the process's arguments, which are read as UTF-8 (an
// ill-formed byte becomes U+FFFD). The text lives until process exit; a later
// SetCommandLineForTesting call replaces it and invalidates earlier pointers.
const char16_t* GetCommandLineW();

// Makes GetCommandLineW return |text| from now on. Not thread-safe: call it
// while no other thread reads the command line.
void SetCommandLineForTesting(std::u16string_view text);

// Splits |command_line| into items by the rules above.
std::vector<std::u16string> CommandLineToArgvW(std::u16string_view command_line);

// The command-line text that CommandLineToArgvW splits back into |argv|: the
// items joined by single spaces, each quoted only where it must be. Exact for
// every item except a double quote in item 0, which the program rule cannot
// express and which is therefore left out. An empty |argv| gives an empty text.
std::u16string JoinArgvToCommandLine(const std::vector<std::u16string>& argv);

}  // namespace winsys

#endif  // WINSYS_BASE_COMMAND_LINE_TEXT_H_
