#include "updater/util/elevation.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ios>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/check.h"
#include "base/command_line.h"
#include "base/logging/logging.h"
#include "base/process/kill.h"
#include "base/process/launch.h"
#include "base/process/process.h"
#include "base/strings/utf_ostream_operators.h"
#include "base/win/scoped_handle.h"
#include "updater/util/win_util.h"
#include "winsys/base/command_line_text.h"
#include "winsys/base/local_memory.h"
#include "winsys/msg/msg.h"
#include "winsys/paths/paths.h"
#include "winsys/process/process.h"
#include "winsys/process/shell.h"
#include "winsys/security/sid.h"
#include "winsys/security/token.h"
#include "winsys/shell/desktop_shell.h"

namespace updater {
namespace {

using base::operator<<;

// Shell-execute mask bits and show commands not named by the shell layer.
constexpr winsys::ULONG kSeeMaskNoZoneChecks = 0x00800000;
constexpr int kSwShow = 5;
constexpr int kSwShowNormal = 1;

// Window styles of the elevation prompt's parent window.
constexpr winsys::DWORD kWsExToolWindow = 0x00000080;
constexpr winsys::DWORD kWsPopup = 0x80000000;
constexpr winsys::DWORD kWsVisible = 0x10000000;
constexpr int kCwUseDefault = static_cast<int>(0x80000000);

// The mandatory-label authority and the integrity levels it carries.
constexpr uint8_t kMandatoryLabelAuthority = 16;
constexpr uint32_t kIntegrityStep = 0x1000;
constexpr uint32_t kIntegrityHighest = 0x5000;
constexpr int kHighIntegrity = 3;

// The integrity level of a label SID (rid / 0x1000), when it is one: a valid
// SID of the mandatory-label authority with exactly one sub-authority that
// is a multiple of 0x1000 no greater than 0x5000.
std::optional<int> IntegrityLevelOfLabel(const void* sid) {
  if (!sid || !winsys::IsValidSid(sid))
    return std::nullopt;
  // Revision, sub-authority count, 48-bit big-endian authority, then
  // little-endian 32-bit sub-authorities.
  const auto* bytes = static_cast<const uint8_t*>(sid);
  static constexpr uint8_t kLabelAuthority[6] = {0, 0, 0, 0, 0, kMandatoryLabelAuthority};
  if (memcmp(bytes + 2, kLabelAuthority, sizeof(kLabelAuthority)) != 0 || bytes[1] != 1)
    return std::nullopt;
  const uint32_t rid = static_cast<uint32_t>(bytes[8]) | static_cast<uint32_t>(bytes[9]) << 8 |
                       static_cast<uint32_t>(bytes[10]) << 16 |
                       static_cast<uint32_t>(bytes[11]) << 24;
  if (rid % kIntegrityStep != 0 || rid > kIntegrityHighest)
    return std::nullopt;
  return static_cast<int>(rid / kIntegrityStep);
}

// The integrity level of the token of process `pid`, when it can be read.
std::optional<int> ProcessIntegrityLevel(winsys::DWORD pid) {
  base::win::ScopedHandle process(
      winsys::OpenProcess(winsys::PROCESS_QUERY_INFORMATION, false, pid));
  if (!process.is_valid())
    return std::nullopt;
  winsys::HANDLE token_handle = nullptr;
  if (!winsys::OpenProcessToken(process.get(), winsys::TOKEN_QUERY | winsys::TOKEN_QUERY_SOURCE,
                                &token_handle)) {
    return std::nullopt;
  }
  base::win::ScopedHandle token(token_handle);
  winsys::DWORD size = 0;
  if (winsys::GetTokenInformation(token.get(), winsys::TokenIntegrityLevel, nullptr, 0, &size) ||
      winsys::GetLastError() != winsys::ERROR_INSUFFICIENT_BUFFER || size == 0) {
    return std::nullopt;
  }
  std::vector<uint8_t> buffer(size);
  if (!winsys::GetTokenInformation(token.get(), winsys::TokenIntegrityLevel, buffer.data(), size,
                                   &size)) {
    return std::nullopt;
  }
  const auto* label = reinterpret_cast<const winsys::TOKEN_MANDATORY_LABEL*>(buffer.data());
  return IntegrityLevelOfLabel(label->Label.Sid);
}

// The parent window of the elevation prompt: a visible pop-up tool window,
// destroyed when the launch ends. Visible windows do not exist on every
// desktop; without one the prompt has no owner.
class ScopedPromptParentWindow {
 public:
  ScopedPromptParentWindow() {
    window_ = winsys::CreateWindowExW(kWsExToolWindow, u"STATIC", nullptr, kWsPopup | kWsVisible,
                                      kCwUseDefault, kCwUseDefault, kCwUseDefault, kCwUseDefault,
                                      nullptr, nullptr, nullptr, nullptr);
  }
  ScopedPromptParentWindow(const ScopedPromptParentWindow&) = delete;
  ScopedPromptParentWindow& operator=(const ScopedPromptParentWindow&) = delete;
  ~ScopedPromptParentWindow() {
    if (window_)
      winsys::DestroyWindow(window_);
  }

  winsys::HWND get() const { return window_; }

 private:
  winsys::HWND window_ = nullptr;
};

}  // namespace

PathPrefixProcessFilter::PathPrefixProcessFilter(const base::FilePath& path) : path_(path) {
  // Executable paths come back in the shape the stand-in gives the host path
  // of each file (a drive path for one in a drive folder, else the host
  // path); the folder, in whichever form it was given, is brought to the
  // same shape so the two compare.
  if (!path.IsAbsolute())
    return;
  const winsys::DWORD saved_error = winsys::GetLastError();
  if (const std::optional<std::string> host = winsys::ToLinuxPath(path.value()))
    path_ = base::FilePath(winsys::FromLinuxPath(*host));
  winsys::SetLastError(saved_error);
}

PathPrefixProcessFilter::~PathPrefixProcessFilter() = default;

bool PathPrefixProcessFilter::Includes(const base::ProcessEntry& entry) const {
  base::win::ScopedHandle process(
      winsys::OpenProcess(winsys::PROCESS_QUERY_LIMITED_INFORMATION, false, entry.th32ProcessID));
  if (!process.is_valid())
    return false;
  char16_t image[winsys::MAX_PATH];
  winsys::DWORD size = winsys::MAX_PATH;
  if (!winsys::QueryFullProcessImageNameW(process.get(), 0, image, &size))
    return false;
  return path_.IsParent(base::FilePath(std::u16string_view(image, size)));
}

HResultOr<bool> IsUserAdmin(winsys::HANDLE token) {
  winsys::PSID administrators = nullptr;
  if (!winsys::ConvertStringSidToSidW(u"S-1-5-32-544", &administrators))
    return HResultError(HRESULTFromLastError());
  winsys::BOOL is_member = false;
  const bool checked = winsys::CheckTokenMembership(token, administrators, &is_member);
  const HRESULT hr = checked ? winsys::S_OK : HRESULTFromLastError();
  winsys::LocalFree(administrators);
  if (!checked)
    return HResultError(hr);
  return is_member != 0;
}

bool IsUACOn() {
  winsys::HANDLE token_handle = nullptr;
  if (winsys::OpenProcessToken(winsys::GetCurrentProcess(), winsys::TOKEN_QUERY, &token_handle)) {
    base::win::ScopedHandle token(token_handle);
    winsys::DWORD elevation_type = 0;
    winsys::DWORD size = 0;
    if (winsys::GetTokenInformation(token.get(), winsys::TokenElevationType, &elevation_type,
                                    sizeof(elevation_type), &size)) {
      CHECK(elevation_type >= winsys::TokenElevationTypeDefault &&
            elevation_type <= winsys::TokenElevationTypeLimited);
      // A split token exists only while user account control is on.
      if (elevation_type != winsys::TokenElevationTypeDefault)
        return true;
    }
  }

  // An unsplit token: user account control is on when some desktop shell
  // runs below high integrity.
  base::NamedProcessIterator explorers(u"EXPLORER.EXE", nullptr);
  while (const base::ProcessEntry* entry = explorers.NextProcessEntry()) {
    const std::optional<int> level = ProcessIntegrityLevel(entry->th32ProcessID);
    if (level && *level < kHighIntegrity)
      return true;
  }
  return false;
}

bool IsElevatedWithUACOn() {
  const HResultOr<bool> is_admin = IsUserAdmin(nullptr);
  if (is_admin.has_value() && !is_admin.value())
    return false;
  return IsUACOn();
}

bool WrongUser(UpdaterScope scope) {
  if (scope == UpdaterScope::kSystem)
    return !winsys::IsUserAnAdmin();
  return winsys::IsUserAnAdmin() && IsUACOn();
}

HResultOr<winsys::DWORD> ShellExecuteAndWait(const base::FilePath& file,
                                             const std::u16string& parameters,
                                             const std::u16string& verb) {
  VLOG(1) << "ShellExecuteAndWait"
          << ": path: " << file << ", parameters:" << parameters << ", verb:" << verb;
  CHECK(!file.empty());

  const ScopedPromptParentWindow parent;
  winsys::SHELLEXECUTEINFOW info;
  info.cbSize = sizeof(info);
  info.fMask = winsys::SEE_MASK_NOCLOSEPROCESS | winsys::SEE_MASK_NOASYNC |
               winsys::SEE_MASK_FLAG_NO_UI | kSeeMaskNoZoneChecks;
  info.hwnd = parent.get();
  info.lpVerb = verb.c_str();
  info.lpFile = file.value().c_str();
  info.lpParameters = parameters.c_str();
  info.lpDirectory = nullptr;
  info.nShow = kSwShow;
  if (!winsys::ShellExecuteExW(&info)) {
    const HRESULT hr = HRESULTFromLastError();
    VLOG(1) << "ShellExecuteAndWait"
            << ": ::ShellExecuteEx failed: " << std::hex << hr;
    return HResultError(hr);
  }
  if (!info.hProcess) {
    VLOG(1) << "ShellExecuteAndWait"
            << ": Started process, PID unknown";
    return winsys::DWORD{0};
  }

  const base::Process process(info.hProcess);
  const base::ProcessId pid = process.Pid();
  VLOG(1) << "ShellExecuteAndWait"
          << ": Started process, PID: " << pid;
  if (!winsys::AllowSetForegroundWindow(pid)) {
    VLOG(1) << "ShellExecuteAndWait"
            << ": ::AllowSetForegroundWindow failed: " << winsys::GetLastError();
  }
  int exit_code = 0;
  if (!process.WaitForExit(&exit_code))
    return HResultError(HRESULTFromLastError());
  return static_cast<winsys::DWORD>(exit_code);
}

HResultOr<winsys::DWORD> RunElevated(const base::FilePath& file, const std::u16string& parameters) {
  return ShellExecuteAndWait(file, parameters, u"runas");
}

HRESULT ShellExecuteFromExplorer(const base::FilePath& file, const std::u16string& parameters) {
  HRESULT hr = winsys::FindDesktopShellWindow();
  if (hr == winsys::S_FALSE)
    hr = winsys::E_FAIL;  // No desktop window: no shell runs.
  if (winsys::FAILED(hr))
    return hr;
  // The folder, operation and show command are left to the shell.
  return winsys::ShellDispatchShellExecute(file.value().c_str(), parameters.c_str(), nullptr,
                                           nullptr, kSwShowNormal);
}

HRESULT RunDeElevatedCmdLine(const std::u16string& command_line) {
  if (!IsElevatedWithUACOn()) {
    const base::Process process = base::LaunchProcess(command_line, base::LaunchOptions());
    return process.IsValid() ? winsys::S_OK : HRESULTFromLastError();
  }

  // The splitter reads an empty text as this program's own path; an empty
  // command line names nothing to start.
  const std::vector<std::u16string> argv = command_line.empty()
                                               ? std::vector<std::u16string>()
                                               : winsys::CommandLineToArgvW(command_line);
  if (argv.empty()) {
    LOG(ERROR) << "RunDeElevatedCmdLine"
               << "!argv || num_args < 1: " << argv.size();
    return winsys::E_INVALIDARG;
  }
  std::u16string parameters;
  for (size_t i = 1; i < argv.size(); ++i) {
    if (i > 1)
      parameters += u' ';
    parameters += base::CommandLine::QuoteArgument(argv[i]);
  }
  return ShellExecuteFromExplorer(base::FilePath(argv[0]), parameters);
}

void StopProcessesUnderPath(const base::FilePath& path, base::TimeDelta wait_period) {
  const PathPrefixProcessFilter filter(path);
  std::set<std::u16string> names;
  {
    base::ProcessIterator processes(&filter);
    while (const base::ProcessEntry* entry = processes.NextProcessEntry())
      names.insert(entry->szExeFile);
  }
  const base::TimeTicks deadline = base::TimeTicks::Now() + wait_period;
  for (const std::u16string& name : names) {
    const base::TimeDelta left = std::max(deadline - base::TimeTicks::Now(), base::TimeDelta());
    base::CleanupProcesses(name, left, -1, &filter);
  }
}

}  // namespace updater
