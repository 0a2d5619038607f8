// Environment blocks: the calling process's environment as one block, and
// the environment a program of another user starts with.
//
// A block is a sequence of UTF-16 "name=value" entries, each ended by a NUL,
// and an empty entry (one more NUL) at the end. Blocks handed out here are
// freed with the matching free call.

#ifndef WINSYS_PROCESS_ENVIRONMENT_H_
#define WINSYS_PROCESS_ENVIRONMENT_H_

#include "winsys/base/last_error.h"
#include "winsys/handles/handles.h"

namespace winsys {

// The calling process's environment as a new block (free it with
// FreeEnvironmentStringsW). Null with ERROR_NOT_ENOUGH_MEMORY when it cannot
// be allocated.
char16_t* GetEnvironmentStringsW();

// Frees a block of GetEnvironmentStringsW; null does nothing.
BOOL FreeEnvironmentStringsW(char16_t* block);

// The environment that a program of the user of `token` (null: the calling
// process's effective user) starts with, as a new block for
// CreateProcessAsUserW with CREATE_UNICODE_ENVIRONMENT (free it with
// DestroyEnvironmentBlock): HOME, USER, LOGNAME and SHELL from the user's
// account (HOME "/" and the uid as the name when the account is unknown), a
// standard PATH, and the stand-in's own machine setting WINSYS_ROOT when the
// caller has it. With `inherit` the caller's variables come first and the
// user's replace those of the same name. ERROR_INVALID_HANDLE for a handle
// that is not a token; ERROR_INVALID_PARAMETER for a null `environment`.
BOOL CreateEnvironmentBlock(void** environment, HANDLE token, BOOL inherit);

// Frees a block of CreateEnvironmentBlock; null fails with
// ERROR_INVALID_PARAMETER.
BOOL DestroyEnvironmentBlock(void* environment);

}  // namespace winsys

#endif  // WINSYS_PROCESS_ENVIRONMENT_H_
