// A module carrying its own copy of the handle verifier code, as a library
// built from the same sources would. Linked to bind its own symbols first.

#include "base/win/handle_verifier.h"

extern "C" {

// This module's own record of the installed verifier (null until first use).
__attribute__((visibility("default"))) void* KvModuleInstalledVerifier() {
  return base::win::HandleVerifier::Installed();
}

// The verifier this module's handles would use, found on first call.
__attribute__((visibility("default"))) void* KvModuleGetVerifier() {
  return base::win::GetVerifier();
}

// 1 when the verifier this module uses tracks handles, else 0.
__attribute__((visibility("default"))) int KvModuleVerifierTracks() {
  return base::win::GetVerifier()->enabled() ? 1 : 0;
}

}  // extern "C"
