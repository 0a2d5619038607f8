// Starting processes: LaunchOptions says how, LaunchProcess starts a
// command line (through CreateProcessW, or CreateProcessAsUserW for another
// user's token), and LaunchElevatedProcess starts one through the shell's
// "runas" verb. AlterEnvironment builds the environment block of a child.
//
// Every launch failure gives an invalid Process; the reason is the thread's
// last error (winsys::GetLastError). A launch logs nothing.

#ifndef BASE_PROCESS_LAUNCH_H_
#define BASE_PROCESS_LAUNCH_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/command_line.h"
#include "base/files/file_path.h"
#include "base/process/process.h"
#include "winsys/handles/handles.h"

namespace base {

// Wide name -> wide value. A non-empty value sets the variable, an empty
// one removes it.
using EnvironmentMap = std::map<std::u16string, std::u16string>;

struct LaunchOptions {
  enum class Inherit : uint32_t {
    // Only the handles of handles_to_inherit (none when it is empty).
    kSpecific = 0,
    // Every inheritable handle of the caller.
    kAll = 1,
  };
  using HandlesToInheritVector = std::vector<winsys::HANDLE>;

  LaunchOptions();
  LaunchOptions(const LaunchOptions&);
  LaunchOptions& operator=(const LaunchOptions&);
  ~LaunchOptions();

  // Wait without limit until the new process has exited.
  bool wait = false;
  // The child's working folder; empty: the caller's.
  FilePath current_directory;
  // Show the child's first window hidden.
  bool start_hidden = false;
  // Start through the shell's "runas" verb; only start_hidden and wait apply.
  bool elevated = false;
  // Turn the start-up feedback cursor off.
  bool feedback_cursor_off = false;
  Inherit inherit_mode = Inherit::kSpecific;
  // Passed to the child through a handle-list attribute (and made
  // inheritable); with a list, only these handles are inherited.
  HandlesToInheritVector handles_to_inherit;
  // Start as this token's user, with that user's environment (environment
  // and clear_environment do not apply then). Not owned.
  winsys::HANDLE user_token = nullptr;
  // Give the child an empty desktop name.
  bool empty_desktop_name = false;
  // Put the child into this job; a child that cannot be put into it is
  // terminated and the launch fails. Not owned.
  winsys::HANDLE job_handle = nullptr;
  // The child's standard handles: all three, or any of them together with
  // handles_to_inherit. Not owned.
  winsys::HANDLE stdin_handle = nullptr;
  winsys::HANDLE stdout_handle = nullptr;
  winsys::HANDLE stderr_handle = nullptr;
  // Start the child outside the caller's job.
  bool break_away_from_job = false;
  // Allow the child to take the foreground.
  bool grant_foreground_privilege = false;
  // Turn user shadow stacks off for the child (Windows 10 build 19041 on).
  bool disable_shadow_stacks = false;
  // Environment changes over the caller's environment (or an empty one).
  EnvironmentMap environment;
  bool clear_environment = false;
};

// Starts `command_line` (program and arguments as one text) as `options`
// say. Returns a valid Process on success.
Process LaunchProcess(std::u16string_view command_line, const LaunchOptions& options);

// With `options.elevated`, LaunchElevatedProcess; otherwise the text form
// with the command line's full text.
Process LaunchProcess(const CommandLine& command_line, const LaunchOptions& options);

// Starts the program of `command_line` with its arguments through the
// shell's "runas" verb, hidden when `start_hidden`; with `wait`, waits
// without limit for it to exit. Invalid when the shell failed (the user
// declined: ERROR_CANCELLED) or gave no process handle.
Process LaunchElevatedProcess(const CommandLine& command_line, bool start_hidden, bool wait);

// A new environment block: the entries of `environment` (a block of
// NUL-terminated "name=value" entries ended by an empty entry) whose names
// are not keys of `changes`, in block order, then, in key order, every
// change with a non-empty value as "name=value", and a final NUL. An entry's
// name is its text up to the first "=" (all of it when there is none);
// names compare exactly. A NUL inside a change is a broken invariant and
// stops the process.
std::u16string AlterEnvironment(const char16_t* environment, const EnvironmentMap& changes);

}  // namespace base

#endif  // BASE_PROCESS_LAUNCH_H_
