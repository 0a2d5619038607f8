/*
 * Maps a binary SID to the name, domain and kind of the account it stands for. LookupAccountSidW
 * checks its arguments, turns the SID into its text form, narrows that text to ASCII and passes it
 * to FindAccount. FindAccount first tries a fixed table of well-known SIDs, then the
 * "S-1-22-1-<uid>" and "S-1-22-2-<gid>" forms, which it resolves through the passwd and group
 * databases. The strings are copied out only when both caller buffers are large enough; otherwise
 * both needed sizes are returned so the caller can size its buffers and call again.
 */
#include "winsys/security/account.h"

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "winsys/base/local_memory.h"
#include "winsys/base/text_util.h"
#include "winsys/security/sid.h"

namespace winsys {
namespace {

// The result of a lookup: display name, domain (empty for "Everyone") and kind. `use` is always
// overwritten by FindAccount on success.
struct Account {
  std::u16string name;
  std::u16string domain;
  SID_NAME_USE use = SidTypeUser;
};

// Any UTF-16 unit above 0x7F makes the result empty, which matches no table entry and no prefix,
// so such text ends in ERROR_NONE_MAPPED.
std::string Narrow(std::u16string_view text) {
  std::string narrow;
  for (char16_t unit : text) {
    if (unit > 0x7F)
      return std::string();
    narrow.push_back(static_cast<char>(unit));
  }
  return narrow;
}

// The id after `prefix` in `text`, when `text` is exactly the prefix and a
// decimal 32-bit number.
bool IdAfter(std::string_view text, std::string_view prefix, unsigned* id) {
  if (text.substr(0, prefix.size()) != prefix)
    return false;
  const std::string_view digits = text.substr(prefix.size());
  if (digits.empty())
    return false;
  // from_chars into an unsigned value accepts no sign, and a value past the type's range gives
  // result_out_of_range; both fail here. Trailing text fails the end check, so "S-1-22-1-12x" is
  // rejected.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), *id);
  return error == std::errc() && end == digits.data() + digits.size();
}

bool FindAccount(std::string_view sid_text, Account* account) {
  struct WellKnown {
    const char* sid;
    const char16_t* name;
    const char16_t* domain;
    SID_NAME_USE use;
  };
  // Matched by exact text, and before the Unix forms, so these SIDs never reach the account
  // databases.
  static constexpr WellKnown kWellKnown[] = {
      {"S-1-5-18", u"SYSTEM", u"NT AUTHORITY", SidTypeWellKnownGroup},
      {"S-1-5-32-544", u"Administrators", u"BUILTIN", SidTypeAlias},
      {"S-1-1-0", u"Everyone", u"", SidTypeWellKnownGroup},
      {"S-1-5-11", u"Authenticated Users", u"NT AUTHORITY", SidTypeWellKnownGroup},
  };
  for (const WellKnown& known : kWellKnown) {
    if (sid_text == known.sid) {
      *account = Account{known.name, known.domain, known.use};
      return true;
    }
  }
  unsigned id = 0;
  // The reentrant lookups keep the entry's strings in this buffer. A nonzero return, such as an
  // entry too large for 16384 bytes, and a null `found` for an unknown id both report no account.
  std::vector<char> buffer(16384);
  if (IdAfter(sid_text, "S-1-22-1-", &id)) {
    passwd entry;
    passwd* found = nullptr;
    if (getpwuid_r(static_cast<uid_t>(id), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        !found) {
      return false;
    }
    *account = Account{Utf8ToUtf16(found->pw_name), u"Unix User", SidTypeUser};
    return true;
  }
  if (IdAfter(sid_text, "S-1-22-2-", &id)) {
    group entry;
    group* found = nullptr;
    if (getgrgid_r(static_cast<gid_t>(id), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        !found) {
      return false;
    }
    *account = Account{Utf8ToUtf16(found->gr_name), u"Unix Group", SidTypeGroup};
    return true;
  }
  return false;
}

}  // namespace

BOOL LookupAccountSidW(const char16_t* system_name,
                       const void* sid,
                       char16_t* name,
                       DWORD* name_size,
                       char16_t* domain,
                       DWORD* domain_size,
                       SID_NAME_USE* use) {
  // Argument errors are reported before the SID is examined.
  if ((system_name && *system_name) || !name_size || !domain_size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!sid || !IsValidSid(sid)) {
    SetLastError(ERROR_INVALID_SID);
    return 0;
  }
  char16_t* text = nullptr;
  // Failure returns 0 and sets no error here.
  if (!ConvertSidToStringSidW(sid, &text))
    return 0;
  // Narrow copies the text, so it can be released right away.
  const std::string sid_text = Narrow(text);
  LocalFree(text);
  Account account;
  if (!FindAccount(sid_text, &account)) {
    SetLastError(ERROR_NONE_MAPPED);
    return 0;
  }
  // Both sizes count the terminating NUL: "root" needs 5, and an empty domain needs 1.
  const DWORD name_needed = static_cast<DWORD>(account.name.size() + 1);
  const DWORD domain_needed = static_cast<DWORD>(account.domain.size() + 1);
  // Null buffers count as too small. Both sizes are written even when only one buffer is short, so
  // one retry with both sizes is enough.
  if (!name || !domain || *name_size < name_needed || *domain_size < domain_needed) {
    *name_size = name_needed;
    *domain_size = domain_needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(account.name.begin(), account.name.end(), name);
  name[account.name.size()] = 0;
  std::copy(account.domain.begin(), account.domain.end(), domain);
  domain[account.domain.size()] = 0;
  *name_size = name_needed - 1;
  *domain_size = domain_needed - 1;
  // `use` is optional; a null pointer just skips it.
  if (use)
    *use = account.use;
  return 1;
}

}  // namespace winsys
