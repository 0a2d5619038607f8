/*
 * Implements the shell launch entry point: it checks a SHELLEXECUTEINFOW, maps its verb to a plain
 * or elevated start, builds a process_internal::LaunchRequest, and reports each failure through
 * both the last error and an SE_ERR_ code in hInstApp. It also keeps a mutex-guarded set of
 * process ids that have been granted the foreground, which the testing helpers read and clear.
 */
#include "winsys/process/shell.h"

#include <unistd.h>

#include <mutex>
#include <set>
#include <string>

#include "winsys/process/process.h"
#include "winsys/process/process_internal.h"

namespace winsys {
namespace {

std::mutex g_foreground_lock;
std::set<DWORD>& ForegroundGrants() {
  // Allocated once and never destroyed, so calls made during static teardown still find a live
  // set.
  static auto* const grants = new std::set<DWORD>;
  return *grants;
}

// Folds only ASCII A–Z to lower case, and every other character must match exactly; "RunAs" equals
// "runas".
bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z')
      x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z')
      y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y)
      return false;
  }
  return true;
}

// Errors without a specific code, such as ERROR_CANCELLED or ERROR_INVALID_PARAMETER, fall to
// SE_ERR_ACCESSDENIED.
intptr_t ShellErrorFor(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return SE_ERR_FNF;
    case ERROR_PATH_NOT_FOUND:
      return SE_ERR_PNF;
    case ERROR_NOT_ENOUGH_MEMORY:
      return SE_ERR_OOM;
    case ERROR_NO_ASSOCIATION:
      return SE_ERR_NOASSOC;
    default:
      return SE_ERR_ACCESSDENIED;
  }
}

BOOL FailShell(SHELLEXECUTEINFOW* info, DWORD error) {
  if (info)
    info->hInstApp = reinterpret_cast<HINSTANCE>(ShellErrorFor(error));
  SetLastError(error);
  return 0;
}

}  // namespace

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
  // These checks run before hProcess is cleared, so a rejected call leaves hProcess as the caller
  // set it.
  if (!info || info->cbSize != sizeof(SHELLEXECUTEINFOW) || !info->lpFile || !*info->lpFile)
    return FailShell(info, ERROR_INVALID_PARAMETER);
  info->hProcess = nullptr;
  // A null verb becomes empty, and an empty verb is handled like "open".
  const std::u16string_view verb = info->lpVerb ? info->lpVerb : u"";
  const bool elevate = EqualsIgnoringCase(verb, u"runas");
  if (!verb.empty() && !elevate && !EqualsIgnoringCase(verb, u"open"))
    return FailShell(info, ERROR_NO_ASSOCIATION);
  if (elevate && geteuid() != 0)
    return FailShell(info, ERROR_CANCELLED);

  process_internal::LaunchRequest request;
  const std::u16string_view file = info->lpFile;
  request.application_name = std::u16string(file);
  // Quoting keeps a path with blanks as one token: "my app" with parameters "-v" gives the command
  // line "my app" in quotes, followed by -v.
  const bool quote = file.find_first_of(u" \t") != std::u16string_view::npos;
  request.command_line = quote ? u"\"" + std::u16string(file) + u"\"" : std::u16string(file);
  if (info->lpParameters && *info->lpParameters)
    request.command_line += u" " + std::u16string(info->lpParameters);
  if (info->lpDirectory && *info->lpDirectory)
    request.current_directory = std::u16string(info->lpDirectory);
  // Dropping the non-admin setting is what lets the child see the elevated token.
  if (elevate)
    request.non_admin = process_internal::NonAdminSetting::kRemove;

  std::shared_ptr<process_internal::ProcessObject> process = process_internal::Launch(request);
  if (!process)
    return FailShell(info, GetLastError());
  if (info->fMask & SEE_MASK_NOCLOSEPROCESS)
    info->hProcess = process_internal::CreateProcessHandle(process, PROCESS_ALL_ACCESS, false);
  // Any value above 32 marks success for callers that test hInstApp.
  info->hInstApp = reinterpret_cast<HINSTANCE>(intptr_t{42});
  SetLastError(ERROR_SUCCESS);
  return 1;
}

BOOL AllowSetForegroundWindow(DWORD process_id) {
  std::lock_guard<std::mutex> hold(g_foreground_lock);
  // ASFW_ANY is stored like any other id, and a repeated grant changes nothing.
  ForegroundGrants().insert(process_id);
  return 1;
}

bool IsForegroundAllowedForTesting(DWORD process_id) {
  std::lock_guard<std::mutex> hold(g_foreground_lock);
  return ForegroundGrants().count(process_id) || ForegroundGrants().count(ASFW_ANY);
}

void ResetForegroundGrantsForTesting() {
  std::lock_guard<std::mutex> hold(g_foreground_lock);
  ForegroundGrants().clear();
}

HWND GetActiveWindow() {
  return nullptr;
}

}  // namespace winsys
