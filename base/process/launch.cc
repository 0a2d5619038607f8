/*
 * Starts child processes on Windows. LaunchProcess turns LaunchOptions into startup information
 * with an optional attribute list, creation flags and an environment block. It calls
 * CreateProcessAsUserW when a user token is given and CreateProcessW otherwise, then applies job
 * assignment, the foreground grant and the wait. Elevated launches go through ShellExecuteExW with
 * the "runas" verb instead. Failures that return give an empty Process; in the token and job
 * paths, the last error is restored first.
 */
#include "base/process/launch.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/check.h"
#include "base/logging/check_error.h"
#include "base/process/scoped_process_information.h"
#include "base/process/startup_information.h"
#include "base/system/os_info.h"
#include "base/threading/platform_thread.h"
#include "base/threading/scoped_blocking_call.h"
#include "base/trace_event/trace_event.h"
#include "winsys/process/environment.h"
#include "winsys/process/job.h"
#include "winsys/process/process.h"
#include "winsys/process/shell.h"
#include "winsys/sync/sync.h"

namespace base {
namespace {

// User shadow stacks can be turned off per process from Windows 10 build
// 19041 on.
bool ShadowStackPolicyAvailable() {
  return OsInfo::GetInstance()->version() >= WindowsVersion::kWin10_20H1;
}

}  // namespace

LaunchOptions::LaunchOptions() = default;
LaunchOptions::LaunchOptions(const LaunchOptions&) = default;
LaunchOptions& LaunchOptions::operator=(const LaunchOptions&) = default;
LaunchOptions::~LaunchOptions() = default;

Process LaunchProcess(std::u16string_view command_line, const LaunchOptions& options) {
  // Kept on the stack for a crash dump.
  char16_t command_line_copy[200] = {};
  // At most 199 characters are copied, so the last element stays 0 and the copy is always
  // terminated; a longer command line is cut.
  const size_t copied = std::min<size_t>(command_line.size(), 199);
  std::copy(command_line.begin(), command_line.begin() + static_cast<ptrdiff_t>(copied),
            command_line_copy);
  // The empty asm statement takes the array as an input and clobbers memory, so the otherwise
  // unused copy is not optimized away.
  asm volatile("" : : "r"(command_line_copy) : "memory");

  // This path uses only start_hidden and wait; handles, environment, job and the other options
  // have no effect here.
  if (options.elevated) {
    return LaunchElevatedProcess(CommandLine::FromText(command_line), options.start_hidden,
                                 options.wait);
  }
  TRACE_EVENT("base", "LaunchProcess");
  // Static, so one flag is shared by every call in the process.
  static std::atomic<bool> launched_before{false};
  ScopedMayLoadLibraryAtBackgroundPriority priority(FROM_HERE, &launched_before);

  StartupInformation startup_info_wrapper;
  winsys::STARTUPINFOW* startup_info = startup_info_wrapper.startup_info();
  winsys::DWORD flags = 0;
  bool inherit_handles = options.inherit_mode == LaunchOptions::Inherit::kAll;

  const bool disable_shadow_stacks = options.disable_shadow_stacks && ShadowStackPolicyAvailable();
  // The attribute list must be sized for every attribute added below: one for a handle list, one
  // for the mitigation policy. With both, the count is 2. With neither, no list is made and no
  // extended startup info is flagged.
  uint32_t attribute_count = 0;
  if (!options.handles_to_inherit.empty())
    ++attribute_count;
  if (disable_shadow_stacks)
    ++attribute_count;
  if (attribute_count > 0) {
    if (!startup_info_wrapper.InitializeProcThreadAttributeList(attribute_count))
      return Process();
    flags |= winsys::EXTENDED_STARTUPINFO_PRESENT;
  }

  // Two 64-bit policy words: the first is left 0 and the second carries the shadow-stack bit. All
  // 16 bytes are passed.
  uint64_t mitigations[2] = {
      0, winsys::PROCESS_CREATION_MITIGATION_POLICY2_CET_USER_SHADOW_STACKS_ALWAYS_OFF};
  if (disable_shadow_stacks &&
      !startup_info_wrapper.UpdateProcThreadAttribute(
          winsys::PROC_THREAD_ATTRIBUTE_MITIGATION_POLICY, mitigations, sizeof(mitigations))) {
    return Process();
  }

  if (!options.handles_to_inherit.empty()) {
    // Computed in 64 bits so a very long handle list cannot wrap before the size check.
    const uint64_t bytes = uint64_t{options.handles_to_inherit.size()} * sizeof(winsys::HANDLE);
    if (bytes > 0xFFFFFFF8u)
      return Process();
    for (winsys::HANDLE handle : options.handles_to_inherit) {
      // The list only names handles, so each must also be marked inheritable. A failure here fails
      // the check instead of returning.
      PCHECK(winsys::SetHandleInformation(handle, winsys::HANDLE_FLAG_INHERIT,
                                          winsys::HANDLE_FLAG_INHERIT));
    }
    if (!startup_info_wrapper.UpdateProcThreadAttribute(
            winsys::PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
            const_cast<winsys::HANDLE*>(options.handles_to_inherit.data()),
            static_cast<size_t>(bytes))) {
      return Process();
    }
    // A handle list takes effect only with handle inheritance on, so inheritance is forced even
    // when inherit_mode is not kAll.
    inherit_handles = true;
  }

  if (options.feedback_cursor_off)
    startup_info->dwFlags |= winsys::STARTF_FORCEOFFFEEDBACK;
  // Static, so the pointer stored in the startup info stays valid past this block.
  static char16_t empty_desktop[] = u"";
  if (options.empty_desktop_name)
    startup_info->lpDesktop = empty_desktop;
  startup_info->dwFlags |= winsys::STARTF_USESHOWWINDOW;
  // STARTF_USESHOWWINDOW is always set, so wShowWindow always applies, either hidden or normal.
  startup_info->wShowWindow = options.start_hidden ? winsys::SW_HIDE : winsys::SW_SHOWNORMAL;

  if (options.stdin_handle || options.stdout_handle || options.stderr_handle) {
    // Without a handle list the standard handles go as a set.
    if (options.handles_to_inherit.empty()) {
      // With a handle list, any of the three may be null; without one, all three must be given or
      // the check fails.
      CHECK(options.stdin_handle && options.stdout_handle && options.stderr_handle);
    }
    startup_info->dwFlags |= winsys::STARTF_USESTDHANDLES;
    startup_info->hStdInput = options.stdin_handle;
    startup_info->hStdOutput = options.stdout_handle;
    startup_info->hStdError = options.stderr_handle;
  }

  if (options.break_away_from_job)
    flags |= winsys::CREATE_BREAKAWAY_FROM_JOB;

  // An empty directory passes null, so the child starts in the parent's current directory.
  const char16_t* current_directory =
      options.current_directory.empty() ? nullptr : options.current_directory.value().c_str();
  // CreateProcess may write into the command-line buffer, so a writable copy is passed.
  std::u16string writable_command_line(command_line);

  winsys::PROCESS_INFORMATION temp_process_info;
  if (options.user_token) {
    void* environment_block = nullptr;
    // The token path builds that user's environment block; options.environment and
    // clear_environment are not used here.
    if (!winsys::CreateEnvironmentBlock(&environment_block, options.user_token, 0))
      return Process();
    const winsys::BOOL created = winsys::CreateProcessAsUserW(
        options.user_token, nullptr, writable_command_line.data(), nullptr, nullptr,
        inherit_handles, flags | winsys::CREATE_UNICODE_ENVIRONMENT, environment_block,
        current_directory, startup_info, &temp_process_info);
    // DestroyEnvironmentBlock may change the last error, so the creation error is saved and
    // restored for the caller.
    const winsys::DWORD error = winsys::GetLastError();
    winsys::DestroyEnvironmentBlock(environment_block);
    winsys::SetLastError(error);
    if (!created)
      return Process();
  } else {
    std::u16string new_environment;
    void* environment_block = nullptr;
    if (options.clear_environment || !options.environment.empty()) {
      if (options.clear_environment) {
        // A block holding a single NUL is an empty environment, so only the requested changes
        // appear.
        static const char16_t kEmptyEnvironment[] = {u'\0'};
        new_environment = AlterEnvironment(kEmptyEnvironment, options.environment);
      } else {
        char16_t* old_environment = winsys::GetEnvironmentStringsW();
        if (!old_environment)
          return Process();
        new_environment = AlterEnvironment(old_environment, options.environment);
        winsys::FreeEnvironmentStringsW(old_environment);
      }
      // new_environment stays in scope through CreateProcessW, which keeps the block valid. The
      // flag marks the block as UTF-16.
      environment_block = new_environment.data();
      flags |= winsys::CREATE_UNICODE_ENVIRONMENT;
    }
    if (!winsys::CreateProcessW(nullptr, writable_command_line.data(), nullptr, nullptr,
                                inherit_handles, flags, environment_block, current_directory,
                                startup_info, &temp_process_info)) {
      return Process();
    }
  }
  // Holds the handles returned by creation; the process handle is taken out only when a Process is
  // returned.
  ScopedProcessInformation process_info(temp_process_info);

  if (options.job_handle &&
      !winsys::AssignProcessToJobObject(options.job_handle, process_info.process_handle())) {
    // Leave no child behind; the caller reads why the assignment failed.
    const winsys::DWORD error = winsys::GetLastError();
    Process scoped_process(process_info.TakeProcessHandle());
    scoped_process.Terminate(1, true);
    winsys::SetLastError(error);
    return Process();
  }

  // The child's process ID is read from its handle.
  if (options.grant_foreground_privilege)
    winsys::AllowSetForegroundWindow(GetProcId(process_info.process_handle()));

  if (options.wait) {
    ScopedBlockingCall scoped_blocking_call(FROM_HERE, BlockingType::kMayBlock);
    // With wait set, this blocks until the child exits; the returned Process still holds the
    // child's handle.
    winsys::WaitForSingleObject(process_info.process_handle(), winsys::INFINITE);
  }
  return Process(process_info.TakeProcessHandle());
}

Process LaunchProcess(const CommandLine& command_line, const LaunchOptions& options) {
  // Checked here too, so the elevated path gets the CommandLine as it is rather than text parsed
  // again by FromText.
  if (options.elevated)
    return LaunchElevatedProcess(command_line, options.start_hidden, options.wait);
  return LaunchProcess(command_line.GetCommandLineString(), options);
}

Process LaunchElevatedProcess(const CommandLine& command_line, bool start_hidden, bool wait) {
  TRACE_EVENT("base", "LaunchElevatedProcess");
  const std::u16string file = command_line.GetProgram().value();
  const std::u16string arguments = command_line.GetArgumentsString();

  winsys::SHELLEXECUTEINFOW shex_info;
  shex_info.cbSize = sizeof(shex_info);
  // SEE_MASK_NOCLOSEPROCESS has ShellExecuteExW fill hProcess, which becomes the returned Process.
  shex_info.fMask = winsys::SEE_MASK_NOCLOSEPROCESS;
  shex_info.hwnd = winsys::GetActiveWindow();
  // The "runas" verb asks for elevation. file and arguments are locals that live until this
  // function returns, past the call.
  shex_info.lpVerb = u"runas";
  shex_info.lpFile = file.c_str();
  shex_info.lpParameters = arguments.c_str();
  shex_info.lpDirectory = nullptr;
  shex_info.nShow = start_hidden ? winsys::SW_HIDE : winsys::SW_SHOWNORMAL;
  shex_info.hInstApp = nullptr;
  if (!winsys::ShellExecuteExW(&shex_info))
    return Process();
  if (wait) {
    ScopedBlockingCall scoped_blocking_call(FROM_HERE, BlockingType::kMayBlock);
    winsys::WaitForSingleObject(shex_info.hProcess, winsys::INFINITE);
  }
  return Process(shex_info.hProcess);
}

// `environment` is a block of NUL-terminated name=value strings ended by an extra NUL. Entries
// whose name is a key of `changes` are dropped. Each change with a non-empty value is then
// appended, so an empty value removes a variable. For example, "A=1\0B=2\0\0" with B -> "" and C
// -> "3" gives "A=1\0C=3\0\0".
std::u16string AlterEnvironment(const char16_t* environment, const EnvironmentMap& changes) {
  std::u16string result;
  for (const char16_t* entry = environment; *entry;) {
    const std::u16string_view text(entry);
    // The name is the text before the first '='. An entry without '=' uses its whole text as the
    // name; one starting with '=' has an empty name.
    const std::u16string_view name = text.substr(0, text.find(u'='));
    if (changes.find(std::u16string(name)) == changes.end()) {
      result.append(text);
      result.push_back(u'\0');
    }
    entry += text.size() + 1;
  }
  for (const auto& [name, value] : changes) {
    // An embedded NUL would split the entry inside the block, so it fails the check.
    CHECK(name.find(u'\0') == std::u16string::npos);
    CHECK(value.find(u'\0') == std::u16string::npos);
    if (value.empty())
      continue;
    result.append(name);
    result.push_back(u'=');
    result.append(value);
    result.push_back(u'\0');
  }
  // This is the block's closing NUL; with no entries, the result is a single NUL.
  result.push_back(u'\0');
  return result;
}

}  // namespace base
