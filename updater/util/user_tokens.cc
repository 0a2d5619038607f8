/*
 * Answers two questions about users through the system's session, COM and token calls: is the
 * client of the COM call being served an administrator, and what is the primary token of the user
 * at the active desktop. IsCOMCallerAdmin impersonates the client, opens the thread token and
 * reverts before checking group membership. GetLoggedOnUserToken picks a session with
 * ActiveLogonSession, collects desktop shell processes in it, and duplicates the first one's token
 * into a primary token. Each handle is wrapped in a scoped holder as soon as it is opened, so
 * every early return closes it.
 */
#include "updater/util/user_tokens.h"

#include <ios>
#include <optional>
#include <vector>

#include "base/logging/logging.h"
#include "base/process/process_iterator.h"
#include "updater/util/elevation.h"
#include "updater/util/win_util.h"
#include "winsys/com/com.h"
#include "winsys/com_call/com_call.h"
#include "winsys/process/process.h"
#include "winsys/security/token.h"
#include "winsys/wts/wts.h"

namespace updater {
namespace {

// Means "no session" when compared with the console session id. It also seeds each process's
// session, so a failed lookup never matches.
constexpr winsys::DWORD kNoSession = 0xFFFFFFFF;

bool IsSessionActive(winsys::DWORD session) {
  // The system allocates the reply's memory, and ScopedWtsMemory frees it when the function
  // returns.
  ScopedWtsMemory<char16_t> buffer;
  winsys::DWORD bytes = 0;
  if (!winsys::WTSQuerySessionInformationW(winsys::WTS_CURRENT_SERVER_HANDLE, session,
                                           winsys::WTSConnectState, buffer.Receive(), &bytes)) {
    return false;
  }
  // The reply is read as an int only when at least that many bytes came back.
  return bytes >= sizeof(int) && *reinterpret_cast<const int*>(buffer.get()) == winsys::WTSActive;
}

// The console's session when it is active, else the first active one.
std::optional<winsys::DWORD> ActiveLogonSession() {
  const winsys::DWORD console = winsys::WTSGetActiveConsoleSessionId();
  if (console != kNoSession && IsSessionActive(console))
    return console;
  ScopedWtsMemory<winsys::WTS_SESSION_INFOW> sessions;
  winsys::DWORD count = 0;
  // Reserved 0 and version 1 are the values the enumeration call requires.
  if (!winsys::WTSEnumerateSessionsW(winsys::WTS_CURRENT_SERVER_HANDLE, 0, 1, sessions.Receive(),
                                     &count)) {
    return std::nullopt;
  }
  // The first active entry in the system's order is chosen.
  for (winsys::DWORD i = 0; i < count; ++i) {
    if (sessions.get()[i].State == winsys::WTSActive)
      return sessions.get()[i].SessionId;
  }
  return std::nullopt;
}

}  // namespace

HResultOr<bool> IsCOMCallerAdmin() {
  HRESULT hr = winsys::CoImpersonateClient();
  // RPC_E_CALL_COMPLETE means no call is being served on this thread, so the process's own user is
  // checked instead.
  if (hr == winsys::RPC_E_CALL_COMPLETE)
    return winsys::IsUserAnAdmin() != 0;
  if (winsys::FAILED(hr))
    return HResultError(hr);

  winsys::HANDLE token_handle = nullptr;
  const bool opened =
      winsys::OpenThreadToken(winsys::GetCurrentThread(), winsys::TOKEN_QUERY, true, &token_handle);
  // The last error is captured before CoRevertToSelf, which could otherwise overwrite it.
  hr = opened ? winsys::S_OK : HRESULTFromLastError();
  // Reverting on both paths before any return keeps the thread from holding on to the client's
  // identity.
  winsys::CoRevertToSelf();
  if (!opened) {
    LOG(ERROR) << "::OpenThreadToken failed: " << std::hex << hr;
    return HResultError(hr);
  }
  const base::win::ScopedGenericHandle token(token_handle);
  HResultOr<bool> is_admin = IsUserAdmin(token.get());
  if (!is_admin.has_value())
    LOG(ERROR) << "IsTokenAdmin failed: " << std::hex << is_admin.error();
  return is_admin;
}

HResultOr<base::win::ScopedHandle> GetLoggedOnUserToken() {
  std::vector<winsys::DWORD> shells;
  // Only shells in the chosen session are collected; with no active session the list stays empty.
  if (const std::optional<winsys::DWORD> session = ActiveLogonSession()) {
    base::NamedProcessIterator explorers(u"EXPLORER.EXE", nullptr);
    while (const base::ProcessEntry* entry = explorers.NextProcessEntry()) {
      winsys::DWORD process_session = kNoSession;
      if (winsys::ProcessIdToSessionId(entry->th32ProcessID, &process_session) &&
          process_session == *session) {
        shells.push_back(entry->th32ProcessID);
      }
    }
  }
  if (shells.empty())
    return HResultError(winsys::E_UNEXPECTED);

  const winsys::HANDLE process_handle = winsys::OpenProcess(
      winsys::PROCESS_QUERY_INFORMATION | winsys::PROCESS_DUP_HANDLE, true, shells.front());
  if (!process_handle)
    return HResultError(HRESULTFromLastError());
  const base::win::ScopedHandle process(process_handle);

  winsys::HANDLE token_handle = nullptr;
  if (!winsys::OpenProcessToken(process.get(), winsys::TOKEN_DUPLICATE | winsys::TOKEN_QUERY,
                                &token_handle)) {
    return HResultError(HRESULTFromLastError());
  }
  const base::win::ScopedHandle token(token_handle);

  winsys::HANDLE primary = nullptr;
  // The shell's token is duplicated as a primary token that can be assigned to a new process.
  if (!winsys::DuplicateTokenEx(token.get(),
                                winsys::TOKEN_ASSIGN_PRIMARY | winsys::TOKEN_DUPLICATE |
                                    winsys::TOKEN_IMPERSONATE | winsys::TOKEN_QUERY,
                                nullptr, winsys::SecurityImpersonation, winsys::TokenPrimary,
                                &primary)) {
    return HResultError(HRESULTFromLastError());
  }
  return base::win::ScopedHandle(primary);
}

}  // namespace updater
