/*
 * Checks impersonation through the thread's own token. The thread has none to open before
 * impersonating, has the client's user SID while impersonating, and has none again after reverting
 * or after the scope ends. A SecurityAnonymous client is impersonated with no token at all. Each
 * test closes its client token itself, since the scope holds only a duplicate.
 */
#include "winsys/com_call/com_call.h"

#include <string>

#include "gtest/gtest.h"
#include "winsys/security/sid.h"

namespace winsys {
namespace {

// The user SID text of the thread's impersonation token; empty when the
// thread has none to open.
std::u16string ThreadUser() {
  HANDLE token = nullptr;
  // Opening fails when the thread has no impersonation token, which is what the tests read as
  // empty.
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, true, &token))
    return std::u16string();
  TokenIdentity identity;
  EXPECT_TRUE(GetTokenIdentity(token, &identity));
  CloseHandle(token);
  return identity.user_sid;
}

TEST(ComCallTest, OutsideACallThereIsNoClient) {
  EXPECT_EQ(RPC_E_CALL_COMPLETE, CoImpersonateClient());
  EXPECT_EQ(RPC_E_CALL_COMPLETE, CoRevertToSelf());
}

TEST(ComCallTest, ImpersonatesTheClientUntilReverted) {
  const HANDLE client = CreateTokenForIdentity(MakeTokenIdentity(4321, 4321, true));
  ASSERT_NE(nullptr, client);
  {
    ScopedComServerCall call(client, SecurityImpersonation);
    EXPECT_EQ(u"", ThreadUser());
    ASSERT_EQ(S_OK, CoImpersonateClient());
    EXPECT_TRUE(call.impersonating());
    EXPECT_EQ(u"S-1-22-1-4321", ThreadUser());
    ASSERT_EQ(S_OK, CoRevertToSelf());
    EXPECT_FALSE(call.impersonating());
    EXPECT_EQ(u"", ThreadUser());

    // Ending the call ends an impersonation left running.
    ASSERT_EQ(S_OK, CoImpersonateClient());
  }
  // The scope's destructor ended the impersonation left running and unlinked the call.
  EXPECT_EQ(u"", ThreadUser());
  EXPECT_EQ(RPC_E_CALL_COMPLETE, CoImpersonateClient());
  CloseHandle(client);
}

TEST(ComCallTest, AnonymousClientGivesNoToken) {
  const HANDLE client = CreateTokenForIdentity(MakeTokenIdentity(4321, 4321, true));
  ScopedComServerCall call(client, SecurityAnonymous);
  ASSERT_EQ(S_OK, CoImpersonateClient());
  HANDLE token = nullptr;
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, true, &token));
  EXPECT_EQ(ERROR_NO_TOKEN, GetLastError());
  EXPECT_EQ(S_OK, CoRevertToSelf());
  CloseHandle(client);
}

}  // namespace
}  // namespace winsys
