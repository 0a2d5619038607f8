// The serving side of a COM call as far as a server asks who called it:
// CoImpersonateClient and CoRevertToSelf.
//
// A thread serves a call while a ScopedComServerCall lives on it; the object
// that carries calls to a server (the COM server of the updater) makes one
// for each call, with the client's token taken from the connection. Outside
// such a scope both calls answer RPC_E_CALL_COMPLETE, as they do on a thread
// that is not serving a call.
//
// The client's impersonation level decides what impersonating gives the
// thread: an impersonation token at SecurityIdentification or above; an
// anonymous client (SecurityAnonymous) gives the thread no token to open,
// so OpenThreadToken fails with ERROR_NO_TOKEN.

#ifndef WINSYS_COM_CALL_COM_CALL_H_
#define WINSYS_COM_CALL_COM_CALL_H_

#include "winsys/base/win_types.h"
#include "winsys/com/com.h"
#include "winsys/handles/handles.h"
#include "winsys/security/token.h"

namespace winsys {

// The thread is not serving a COM call.
inline constexpr HRESULT RPC_E_CALL_COMPLETE = static_cast<HRESULT>(0x80010117);

// Marks the calling thread as serving a call of the client whose identity
// `client_token` (any token handle, not owned; duplicated here) gives, at
// `level`. A thread serves one call at a time; scopes nest for calls made
// from inside a call. Ending the scope ends an impersonation still running.
class ScopedComServerCall {
 public:
  ScopedComServerCall(HANDLE client_token, SECURITY_IMPERSONATION_LEVEL level);
  ScopedComServerCall(const ScopedComServerCall&) = delete;
  ScopedComServerCall& operator=(const ScopedComServerCall&) = delete;
  ~ScopedComServerCall();

  // Whether the thread impersonates this call's client now.
  bool impersonating() const { return impersonating_; }

 private:
  friend HRESULT CoImpersonateClient();
  friend HRESULT CoRevertToSelf();

  HANDLE client_token_ = nullptr;  // Impersonation token; null when anonymous or unusable.
  SECURITY_IMPERSONATION_LEVEL level_;
  bool impersonating_ = false;
  ScopedComServerCall* outer_;
};

// Makes the calling thread impersonate the client of the call it serves.
// RPC_E_CALL_COMPLETE outside a call; the HRESULT of the error when the
// client's token cannot be taken.
HRESULT CoImpersonateClient();

// Ends the impersonation of the client (the thread takes back its own
// identity). RPC_E_CALL_COMPLETE outside a call.
HRESULT CoRevertToSelf();

}  // namespace winsys

#endif  // WINSYS_COM_CALL_COM_CALL_H_
