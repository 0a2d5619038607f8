/*
 * Builds UTF-16 environment blocks. MakeBlock turns a list of UTF-8 "name=value" entries into one
 * NUL-separated array allocated with new[]. GetEnvironmentStringsW passes it the current
 * environment. CreateEnvironmentBlock first merges account-derived variables into an optional copy
 * of that environment. Both free functions release blocks with delete[].
 */
#include "winsys/process/environment.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "winsys/base/text_util.h"
#include "winsys/process/process_internal.h"
#include "winsys/security/token.h"

namespace winsys {
namespace {

using process_internal::Fail;
using process_internal::RemoveVariable;

// A new block of `entries`; null when it cannot be allocated.
char16_t* MakeBlock(const std::vector<std::string>& entries) {
  // Each entry is converted and followed by its own NUL. For example, {"A=1"} gives "A=1\0", then
  // the final NUL below, five units in all.
  std::u16string block;
  for (const std::string& entry : entries) {
    block += Utf8ToUtf16(entry);
    block.push_back(u'\0');
  }
  block.push_back(u'\0');
  // With no entries the block holds two NULs rather than one.
  if (entries.empty())
    block.push_back(u'\0');
  // The nothrow new turns a failed allocation into null, which both callers report as
  // ERROR_NOT_ENOUGH_MEMORY.
  char16_t* copy = new (std::nothrow) char16_t[block.size()];
  if (copy)
    std::copy(block.begin(), block.end(), copy);
  return copy;
}

}  // namespace

char16_t* GetEnvironmentStringsW() {
  char16_t* block = MakeBlock(process_internal::CurrentEnvironment());
  if (!block)
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

BOOL FreeEnvironmentStringsW(char16_t* block) {
  // delete[] of null does nothing, so this reports success for any argument.
  delete[] block;
  return 1;
}

BOOL CreateEnvironmentBlock(void** environment, HANDLE token, BOOL inherit) {
  if (!environment)
    return Fail(ERROR_INVALID_PARAMETER);
  *environment = nullptr;
  // Without a token, the block is built for this process's effective uid.
  uid_t uid = geteuid();
  if (token) {
    TokenIdentity identity;
    if (!GetTokenIdentity(token, &identity))
      return Fail(ERROR_INVALID_HANDLE);
    uid = identity.uid;
  }

  std::vector<std::string> user;
  passwd account;
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // getpwuid_r stores the account's strings inside `buffer`, so they are copied into entries
  // before it goes away. A missing account or any error, including a buffer too small, takes the
  // fallback branch.
  if (getpwuid_r(uid, &account, buffer.data(), buffer.size(), &found) == 0 && found) {
    user.push_back(std::string("HOME=") + account.pw_dir);
    user.push_back(std::string("USER=") + account.pw_name);
    user.push_back(std::string("LOGNAME=") + account.pw_name);
    user.push_back(std::string("SHELL=") +
                   (account.pw_shell && *account.pw_shell ? account.pw_shell : "/bin/sh"));
  } else {
    // In the fallback the numeric uid stands for the name; for example, uid 1001 gives USER=1001
    // and LOGNAME=1001.
    user.push_back("HOME=/");
    user.push_back("USER=" + std::to_string(uid));
    user.push_back("LOGNAME=" + std::to_string(uid));
    user.push_back("SHELL=/bin/sh");
  }
  // Only uid 0 gets the sbin folders in its PATH.
  user.push_back(uid == 0 ? "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
                          : "PATH=/usr/local/bin:/usr/bin:/bin");
  if (const char* root = getenv("WINSYS_ROOT"))
    user.push_back(std::string("WINSYS_ROOT=") + root);

  std::vector<std::string> entries;
  if (inherit)
    entries = process_internal::CurrentEnvironment();
  for (const std::string& entry : user) {
    // Each name is the text before the first '=', for example "HOME" for "HOME=/". The name goes
    // to RemoveVariable before the entry is appended, so the account values end up after any
    // inherited ones.
    RemoveVariable(&entries, std::string_view(entry).substr(0, entry.find('=')));
    entries.push_back(entry);
  }
  char16_t* block = MakeBlock(entries);
  if (!block)
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  *environment = block;
  return 1;
}

BOOL DestroyEnvironmentBlock(void* environment) {
  if (!environment)
    return Fail(ERROR_INVALID_PARAMETER);
  delete[] static_cast<char16_t*>(environment);
  return 1;
}

}  // namespace winsys
