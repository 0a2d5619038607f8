/*
 * Tracks per thread the COM call being served, so that CoImpersonateClient and CoRevertToSelf can
 * reach its client token. Each ScopedComServerCall links itself over the outer scope on
 * construction and restores that outer scope on destruction, closing its duplicated token.
 */
#include "winsys/com_call/com_call.h"

namespace winsys {
namespace {

thread_local ScopedComServerCall* t_current_call = nullptr;

}  // namespace

ScopedComServerCall::ScopedComServerCall(HANDLE client_token, SECURITY_IMPERSONATION_LEVEL level)
    : level_(level), outer_(t_current_call) {
  // Below SecurityIdentification, or with no token or a failed duplicate, client_token_ stays
  // null, and impersonating just drops any thread token.
  if (level >= SecurityIdentification && client_token) {
    HANDLE duplicate = nullptr;
    if (DuplicateTokenEx(client_token, TOKEN_ALL_ACCESS, nullptr, level, TokenImpersonation,
                         &duplicate)) {
      client_token_ = duplicate;
    }
  }
  t_current_call = this;
}

ScopedComServerCall::~ScopedComServerCall() {
  if (impersonating_)
    RevertToSelf();
  t_current_call = outer_;
  if (client_token_)
    CloseHandle(client_token_);
}

HRESULT CoImpersonateClient() {
  ScopedComServerCall* call = t_current_call;
  if (!call)
    return RPC_E_CALL_COMPLETE;
  if (call->client_token_) {
    if (!SetThreadToken(nullptr, call->client_token_))
      return HRESULT_FROM_WIN32(GetLastError() ? GetLastError() : ERROR_INVALID_HANDLE);
  } else {
    // An anonymous client leaves nothing to open.
    RevertToSelf();
  }
  call->impersonating_ = true;
  return S_OK;
}

HRESULT CoRevertToSelf() {
  ScopedComServerCall* call = t_current_call;
  if (!call)
    return RPC_E_CALL_COMPLETE;
  RevertToSelf();
  call->impersonating_ = false;
  return S_OK;
}

}  // namespace winsys
