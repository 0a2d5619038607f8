// The start and the end of a program of ours, as a parent of ours sees them.
//
// At start (before main) a child started by winsys/process re-creates the
// handles it inherited, at the handle values its parent gave them, and
// takes the descriptor on which its exit code goes back to the parent. Both
// arrive through environment variables that are removed from the
// environment at once, so the program's own children never see them.
//
// At the end the full 32-bit exit code goes to that parent: through
// ExitProcess, through RaiseException, and through exit() or a return from
// main (the C library's exit status is an int, so every code fits). A
// parent that is not ours sees only the low 8 bits, as the exit status.
//
// A program takes part by linking this library and calling ReturnFromMain
// (or any function of this header), which brings the start-up code in.

#ifndef WINSYS_PROCESS_EXIT_H_
#define WINSYS_PROCESS_EXIT_H_

#include <cstdint>

#include "winsys/base/last_error.h"
#include "winsys/paths/paths.h"

namespace winsys {

// RaiseException flags.
inline constexpr DWORD EXCEPTION_NONCONTINUABLE = 0x1;
inline constexpr DWORD EXCEPTION_MAXIMUM_PARAMETERS = 15;

// Ends the process at once with `exit_code`: the code is sent to a parent
// of ours, standard streams are flushed, and no exit handler or destructor
// runs.
[[noreturn]] void ExitProcess(UINT exit_code);

// Raises a structured exception. No handler exists here, so every
// exception is unhandled and ends the process as ExitProcess does, with the
// exception code as the exit code (0xE0000008 for running out of memory).
// The parameters are kept on the stack for a crash dump.
[[noreturn]] void RaiseException(DWORD exception_code,
                                 DWORD exception_flags,
                                 DWORD number_of_arguments,
                                 const uintptr_t* arguments);

// For main: `return winsys::ReturnFromMain(code);`. Sends `exit_code` to a
// parent of ours and gives it back as main's result.
int ReturnFromMain(DWORD exit_code);

// Whether this process was started by a parent of ours that waits for its
// exit record.
bool HasExitCodeChannel();

}  // namespace winsys

#endif  // WINSYS_PROCESS_EXIT_H_
