// Prints the calling process's token as the token calls see it, one fact per
// line, so that a test can check the token of a real child process.

#include <cstdio>
#include <string>

#include "winsys/base/local_memory.h"
#include "winsys/security/sid.h"
#include "winsys/security/token.h"

namespace {

// main opens its own process token for query, reads the user, the groups, the elevation type and
// the elevation flag in turn, and prints each. Text turns a SID into its string form by narrowing
// each UTF-16 unit to one char, which keeps SID text intact. Text gives "?" when conversion fails.
std::string Text(winsys::PSID sid) {
  char16_t* text = nullptr;
  if (!winsys::ConvertSidToStringSidW(sid, &text))
    return "?";
  std::string result;
  for (const char16_t* c = text; *c; ++c)
    result += static_cast<char>(*c);
  winsys::LocalFree(text);
  return result;
}

}  // namespace

int main() {
  winsys::HANDLE token = nullptr;
  // Each failing step exits with its own code from 1 to 5, so a nonzero exit tells which query
  // failed.
  if (!winsys::OpenProcessToken(winsys::GetCurrentProcess(), winsys::TOKEN_QUERY, &token))
    return 1;
  alignas(8) unsigned char buffer[512];
  winsys::DWORD size = 0;
  if (!winsys::GetTokenInformation(token, winsys::TokenUser, buffer, sizeof(buffer), &size))
    return 2;
  std::printf("user=%s\n", Text(reinterpret_cast<winsys::TOKEN_USER*>(buffer)->User.Sid).c_str());
  // The groups overwrite the user in the same buffer, which is why the user is printed first.
  if (!winsys::GetTokenInformation(token, winsys::TokenGroups, buffer, sizeof(buffer), &size))
    return 3;
  const auto* groups = reinterpret_cast<winsys::TOKEN_GROUPS*>(buffer);
  for (winsys::DWORD i = 0; i < groups->GroupCount; ++i)
    std::printf("group=%s\n", Text(groups->Groups[i].Sid).c_str());
  winsys::DWORD value = 0;
  if (!winsys::GetTokenInformation(token, winsys::TokenElevationType, &value, sizeof(value), &size))
    return 4;
  std::printf("elevation_type=%u\n", value);
  if (!winsys::GetTokenInformation(token, winsys::TokenElevation, &value, sizeof(value), &size))
    return 5;
  std::printf("elevated=%u\n", value);
  std::printf("admin=%d\n", winsys::IsUserAnAdmin() ? 1 : 0);
  winsys::CloseHandle(token);
  return 0;
}
