/*
 * Models access tokens on Linux. A process's identity is built from its effective uid and gid plus
 * WINSYS_NON_ADMIN, then turned into immutable TokenState objects that hold the SIDs in binary
 * form. Those states are exposed through kernel-object handles or three pseudo handles. A non-null
 * token handle is resolved by ResolveToken into a state and the access that handle carries, and
 * the query, duplication and impersonation calls then check that access. Impersonation is a
 * per-thread shared pointer, so handles and threads can share one state, and GetTokenInformation
 * lays out each structure with its SIDs appended in the caller's buffer.
 */
#include "winsys/security/token.h"

#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>

#include "winsys/handles/kernel_object.h"

namespace winsys {
namespace {

using internal::LinuxGroupSid;
using internal::LinuxUserSid;
using internal::SidBytes;

// Pseudo handles are fixed negative values. ResolveToken recognises them by comparison before any
// handle-table lookup.
HANDLE const kProcessTokenPseudoHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4));
HANDLE const kThreadTokenPseudoHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-5));
HANDLE const kEffectiveTokenPseudoHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-6));

// The access every pseudo handle carries. It lacks TOKEN_DUPLICATE and TOKEN_IMPERSONATE, so
// DuplicateTokenEx, SetThreadToken and ImpersonateLoggedOnUser refuse a pseudo handle with
// ERROR_ACCESS_DENIED.
constexpr DWORD kPseudoHandleAccess = TOKEN_QUERY | TOKEN_QUERY_SOURCE;
// Attributes given to every group in TokenGroups; the administrators group additionally gets
// SE_GROUP_OWNER.
constexpr DWORD kGroupAttributes =
    SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED;

// Well-known SID texts, converted to bytes with SidBytes where needed.
constexpr char16_t kEveryone[] = u"S-1-1-0";
constexpr char16_t kAdministrators[] = u"S-1-5-32-544";
constexpr char16_t kAuthenticatedUsers[] = u"S-1-5-11";
constexpr char16_t kHighIntegrity[] = u"S-1-16-12288";
constexpr char16_t kMediumIntegrity[] = u"S-1-16-8192";

// The text of a Linux id's SID.
std::u16string IdSid(std::u16string_view prefix, uint64_t id) {
  // For example, prefix "S-1-22-1-" and id 1000 give "S-1-22-1-1000". The digits are ASCII, so
  // widening each char to char16_t is exact.
  const std::string text = std::to_string(id);
  return std::u16string(prefix) + std::u16string(text.begin(), text.end());
}

// One token: an identity with the SIDs in binary form, and its kind.
struct TokenState {
  // Converts each SID text once, so membership tests and queries copy bytes instead of parsing.
  // `groups` ends up in the same order as identity.group_sids, which TokenGroups relies on to
  // match entries by index. A text that does not parse gives an empty vector.
  TokenState(TokenIdentity id, TOKEN_TYPE token_type, SECURITY_IMPERSONATION_LEVEL token_level)
      : identity(std::move(id)), type(token_type), level(token_level) {
    user = SidBytes(identity.user_sid);
    for (const std::u16string& group : identity.group_sids)
      groups.push_back(SidBytes(group));
  }

  // Compares raw bytes over the SID's own length, so `sid` must already be valid. A length
  // mismatch rules an entry out before memcmp; for example, the 16-byte S-1-5-32-544 matches only
  // a token whose groups include administrators.
  bool HasSid(const void* sid) const {
    const DWORD length = GetLengthSid(sid);
    auto equal = [&](const std::vector<uint8_t>& bytes) {
      return bytes.size() == length && std::memcmp(bytes.data(), sid, length) == 0;
    };
    if (equal(user))
      return true;
    for (const std::vector<uint8_t>& group : groups) {
      if (equal(group))
        return true;
    }
    return false;
  }

  // Worked cases from MakeTokenIdentity: uid 0 without the setting is administrator and elevated,
  // giving Full. uid 0 with WINSYS_NON_ADMIN=1 gives Limited, and any other uid gives Default.
  TOKEN_ELEVATION_TYPE ElevationType() const {
    if (identity.administrator && identity.elevated)
      return TokenElevationTypeFull;
    // Root kept from administration by the test setting can still be
    // elevated, as a split token's limited half can.
    if (identity.uid == 0)
      return TokenElevationTypeLimited;
    return TokenElevationTypeDefault;
  }

  TokenIdentity identity;
  TOKEN_TYPE type;
  // Meaningful only for impersonation tokens; primary states are made with SecurityAnonymous.
  SECURITY_IMPERSONATION_LEVEL level;
  // Binary forms of identity.user_sid and group_sids, kept in step with them by the constructor.
  std::vector<uint8_t> user;
  std::vector<std::vector<uint8_t>> groups;
};

// The object behind a token handle: a shared, read-only state plus the access granted to this one
// handle. Two handles to one state can therefore carry different rights.
class TokenObject : public KernelObject {
 public:
  TokenObject(std::shared_ptr<const TokenState> state, DWORD access)
      : state_(std::move(state)), access_(access) {}

  const std::shared_ptr<const TokenState>& state() const { return state_; }
  DWORD access() const { return access_; }

 private:
  const std::shared_ptr<const TokenState> state_;
  const DWORD access_;
};

// Set by SetProcessIdResolver. The release/acquire pair makes an installed function visible to
// OpenProcessToken on other threads.
std::atomic<ProcessIdResolver> g_process_id_resolver{nullptr};

// The token the calling thread impersonates, if any.
thread_local std::shared_ptr<const TokenState> t_impersonation;

// Reads the identity anew on every call. A handle from OpenProcessToken keeps the state read when
// it was opened, while the process pseudo handle reads it again at each use.
std::shared_ptr<const TokenState> ProcessTokenState() {
  return std::make_shared<TokenState>(CurrentProcessIdentity(), TokenPrimary, SecurityAnonymous);
}

// MAXIMUM_ALLOWED anywhere in the mask grants TOKEN_ALL_ACCESS. Other masks are kept as given, so
// 0 gives a handle that fails every access check made here.
DWORD MapAccess(DWORD desired_access) {
  if (desired_access & MAXIMUM_ALLOWED)
    return TOKEN_ALL_ACCESS;
  return desired_access;
}

HANDLE NewTokenHandle(std::shared_ptr<const TokenState> state, DWORD access) {
  return CreateHandleForObject(std::make_shared<TokenObject>(std::move(state), access));
}

// The token behind `token` and the access the handle carries; null with the
// last error set when it names no token.
std::shared_ptr<const TokenState> ResolveToken(HANDLE token, DWORD* access) {
  // The process pseudo handle always resolves, to a state built from the current identity.
  if (token == kProcessTokenPseudoHandle) {
    *access = kPseudoHandleAccess;
    return ProcessTokenState();
  }
  if (token == kThreadTokenPseudoHandle || token == kEffectiveTokenPseudoHandle) {
    *access = kPseudoHandleAccess;
    // While impersonating, the thread and effective pseudo handles both give that token. Otherwise
    // the effective handle falls back to the process token and the thread handle fails with
    // ERROR_NO_TOKEN.
    if (t_impersonation)
      return t_impersonation;
    if (token == kEffectiveTokenPseudoHandle)
      return ProcessTokenState();
    SetLastError(ERROR_NO_TOKEN);
    return nullptr;
  }
  // Any other value goes to the handle table. An unknown handle, or one naming another kind of
  // object, fails the cast and gives ERROR_INVALID_HANDLE.
  std::shared_ptr<KernelObject> object = ReferenceObjectByHandle(token);
  auto* token_object = dynamic_cast<TokenObject*>(object.get());
  if (!token_object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  *access = token_object->access();
  return token_object->state();
}

// Resolves `token` and checks that the handle grants `needed`.
std::shared_ptr<const TokenState> ResolveTokenFor(HANDLE token, DWORD needed) {
  DWORD access = 0;
  std::shared_ptr<const TokenState> state = ResolveToken(token, &access);
  // A failed resolution passes through with the error ResolveToken set. Only a resolved token is
  // tested, and every bit of `needed` must be present or the call fails with ERROR_ACCESS_DENIED.
  if (state && (access & needed) != needed) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return state;
}

bool IsCurrentThread(HANDLE thread) {
  // Accepts the pseudo handle, or a real handle whose object is the calling thread's own.
  if (thread == GetCurrentThread())
    return true;
  std::shared_ptr<KernelObject> object = ReferenceObjectByHandle(thread);
  return object && object == CurrentThreadObject();
}

// Writes one structure followed by the SIDs it points to. `build` receives
// the buffer and the place of each SID in it.
template <typename Build>
BOOL WriteWithSids(void* information,
                   DWORD length,
                   DWORD* return_length,
                   size_t head_size,
                   const std::vector<const std::vector<uint8_t>*>& sids,
                   Build build) {
  // `needed` is the head plus every SID's length. It is reported before the size check, so a call
  // with a null buffer learns the size. On a 64-bit build, TokenUser for S-1-22-1-1000 needs a
  // 16-byte TOKEN_USER plus a 16-byte SID, 32 bytes in all.
  size_t needed = head_size;
  for (const std::vector<uint8_t>* sid : sids)
    needed += sid->size();
  if (return_length)
    *return_length = static_cast<DWORD>(needed);
  if (!information || length < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  auto* bytes = static_cast<uint8_t*>(information);
  // Zeroing the whole span first leaves padding, and any field `build` does not set, at zero.
  std::memset(bytes, 0, needed);
  std::vector<PSID> places;
  size_t offset = head_size;
  // SIDs are packed back to back after the head, in the order given. `places` holds their
  // addresses inside the caller's buffer, so the pointers `build` stores point into that same
  // buffer.
  for (const std::vector<uint8_t>* sid : sids) {
    std::memcpy(bytes + offset, sid->data(), sid->size());
    places.push_back(bytes + offset);
    offset += sid->size();
  }
  build(places);
  return true;
}

// Used for the fixed-size classes. return_length is always 4, and a short or null buffer fails
// with ERROR_BAD_LENGTH rather than ERROR_INSUFFICIENT_BUFFER.
BOOL WriteDword(void* information, DWORD length, DWORD* return_length, DWORD value) {
  if (return_length)
    *return_length = sizeof(DWORD);
  if (!information || length < sizeof(DWORD)) {
    SetLastError(ERROR_BAD_LENGTH);
    return false;
  }
  std::memcpy(information, &value, sizeof(value));
  return true;
}

// Reads in binary mode so the NUL separators of an environ file survive. Returns false when the
// file cannot be opened or a read fails hard.
bool ReadWholeFile(const std::string& path, std::string* contents) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  contents->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The effective id of a "Uid:" or "Gid:" line of /proc/<pid>/status.
bool EffectiveId(const std::string& status, const std::string& key, unsigned long* id) {
  // Searching with a leading newline matches the key only at the start of a line other than the
  // first.
  const size_t at = status.find("\n" + key);
  if (at == std::string::npos)
    return false;
  // The line lists real, effective and further ids, and the first two are read:
  // "Uid:\t1000\t0\t0\t0" yields effective 0. Extraction skips the whitespace and returns false on
  // a missing or non-numeric field.
  std::istringstream line(status.substr(at + 1 + key.size()));
  unsigned long real = 0;
  return static_cast<bool>(line >> real >> *id);
}

// Only the exact value "1" counts. "true", "0" or an unset variable leave uid 0 an administrator.
bool IsNonAdminSetting(const char* value) {
  return value && std::strcmp(value, "1") == 0;
}

}  // namespace

TokenIdentity MakeTokenIdentity(uid_t uid, gid_t gid, bool non_admin) {
  TokenIdentity identity;
  identity.uid = uid;
  identity.gid = gid;
  // Elevation follows administrator here, so every non-administrator identity starts unelevated.
  // uid 0 with no setting gets four groups; uid 1000 gets three.
  identity.administrator = uid == 0 && !non_admin;
  identity.elevated = identity.administrator;
  identity.user_sid = LinuxUserSid(uid);
  // This push order is the token order that TokenGroups reports and that TokenState mirrors in
  // `groups`.
  identity.group_sids.push_back(kEveryone);
  identity.group_sids.push_back(LinuxGroupSid(gid));
  if (identity.administrator)
    identity.group_sids.push_back(kAdministrators);
  identity.group_sids.push_back(kAuthenticatedUsers);
  return identity;
}

TokenIdentity CurrentProcessIdentity() {
  // Effective ids decide, not the real ones.
  return MakeTokenIdentity(geteuid(), getegid(),
                           IsNonAdminSetting(std::getenv("WINSYS_NON_ADMIN")));
}

bool GetProcessIdentity(pid_t pid, TokenIdentity* out) {
  if (pid <= 0 || !out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const std::string folder = "/proc/" + std::to_string(pid);
  std::string status;
  unsigned long uid = 0;
  unsigned long gid = 0;
  // Any failure to read or parse status, including a process that has exited, is reported as
  // ERROR_INVALID_PARAMETER.
  if (!ReadWholeFile(folder + "/status", &status) || !EffectiveId(status, "Uid:", &uid) ||
      !EffectiveId(status, "Gid:", &gid)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  bool non_admin = false;
  if (uid == 0) {
    // Only root's setting matters; without it the answer would be a guess.
    // A process caught inside execve shows no environment, or none that can
    // be read, for a moment.
    std::string environment;
    // Retries up to 50 times, 1 ms apart, while the file is unreadable or empty. An environment
    // that stays empty is accepted and leaves non_admin false; a file still unreadable gives
    // ERROR_ACCESS_DENIED.
    bool read = ReadWholeFile(folder + "/environ", &environment);
    for (int attempt = 0; (!read || environment.empty()) && attempt < 50; ++attempt) {
      usleep(1000);
      read = ReadWholeFile(folder + "/environ", &environment);
    }
    if (!read) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    size_t start = 0;
    // Each pass takes one NUL-terminated NAME=value entry, and a last entry without a terminator
    // runs to the end. If the variable appears twice, the later entry decides.
    while (start < environment.size()) {
      size_t end = environment.find('\0', start);
      if (end == std::string::npos)
        end = environment.size();
      const std::string entry = environment.substr(start, end - start);
      if (entry.rfind("WINSYS_NON_ADMIN=", 0) == 0)
        non_admin = IsNonAdminSetting(entry.c_str() + sizeof("WINSYS_NON_ADMIN=") - 1);
      start = end + 1;
    }
  }
  *out = MakeTokenIdentity(static_cast<uid_t>(uid), static_cast<gid_t>(gid), non_admin);
  return true;
}

bool GetTokenIdentity(HANDLE token, TokenIdentity* out) {
  DWORD access = 0;
  std::shared_ptr<const TokenState> state = ResolveToken(token, &access);
  if (!state)
    return false;
  // `out` may be null to test only whether the handle names a token; no access bits are checked.
  if (out)
    *out = state->identity;
  return true;
}

// The new handle holds a fresh primary state with full access.
HANDLE CreateTokenForIdentity(const TokenIdentity& identity) {
  return NewTokenHandle(std::make_shared<TokenState>(identity, TokenPrimary, SecurityAnonymous),
                        TOKEN_ALL_ACCESS);
}

void SetProcessIdResolver(ProcessIdResolver resolver) {
  g_process_id_resolver.store(resolver, std::memory_order_release);
}

HANDLE GetCurrentProcessToken() {
  return kProcessTokenPseudoHandle;
}

HANDLE GetCurrentThreadToken() {
  return kThreadTokenPseudoHandle;
}

HANDLE GetCurrentThreadEffectiveToken() {
  return kEffectiveTokenPseudoHandle;
}

BOOL OpenProcessToken(HANDLE process, DWORD desired_access, HANDLE* token) {
  if (!token) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // The current process is served without the resolver, with its identity read now.
  if (process == GetCurrentProcess()) {
    *token = NewTokenHandle(ProcessTokenState(), MapAccess(desired_access));
    return true;
  }
  const ProcessIdResolver resolver = g_process_id_resolver.load(std::memory_order_acquire);
  // With no resolver installed, every other handle maps to pid 0 and fails with
  // ERROR_INVALID_HANDLE.
  const pid_t pid = resolver ? resolver(process) : 0;
  if (pid <= 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  TokenIdentity identity;
  // A real handle to this same process reads the identity in process rather than through /proc.
  if (pid == getpid()) {
    identity = CurrentProcessIdentity();
  } else if (!GetProcessIdentity(pid, &identity)) {
    return false;
  }
  *token = NewTokenHandle(
      std::make_shared<TokenState>(std::move(identity), TokenPrimary, SecurityAnonymous),
      MapAccess(desired_access));
  return true;
}

BOOL OpenThreadToken(HANDLE thread, DWORD desired_access, BOOL open_as_self, HANDLE* token) {
  if (!token) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!IsCurrentThread(thread)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  if (!t_impersonation) {
    SetLastError(ERROR_NO_TOKEN);
    return false;
  }
  *token = NewTokenHandle(t_impersonation, MapAccess(desired_access));
  return true;
}

BOOL SetThreadToken(HANDLE* thread, HANDLE token) {
  // A null `thread` means the calling thread.
  if (thread && !IsCurrentThread(*thread)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  // A null token ends impersonation whether or not any was active, and succeeds.
  if (!token) {
    t_impersonation = nullptr;
    return true;
  }
  std::shared_ptr<const TokenState> state = ResolveTokenFor(token, TOKEN_IMPERSONATE);
  if (!state)
    return false;
  // Only impersonation tokens are taken here; a primary token fails with
  // ERROR_NO_IMPERSONATION_TOKEN.
  if (state->type != TokenImpersonation) {
    SetLastError(ERROR_NO_IMPERSONATION_TOKEN);
    return false;
  }
  t_impersonation = std::move(state);
  return true;
}

BOOL ImpersonateLoggedOnUser(HANDLE token) {
  DWORD access = 0;
  std::shared_ptr<const TokenState> state = ResolveToken(token, &access);
  if (!state)
    return false;
  // A primary token must allow duplication because it is converted, while an impersonation token
  // must allow impersonation; both also need TOKEN_QUERY.
  const DWORD needed =
      state->type == TokenPrimary ? TOKEN_QUERY | TOKEN_DUPLICATE : TOKEN_QUERY | TOKEN_IMPERSONATE;
  if ((access & needed) != needed) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (state->type == TokenPrimary) {
    // The primary token's identity is copied into a new impersonation state at
    // SecurityImpersonation, leaving the source state untouched.
    state =
        std::make_shared<TokenState>(state->identity, TokenImpersonation, SecurityImpersonation);
  }
  t_impersonation = std::move(state);
  return true;
}

BOOL RevertToSelf() {
  t_impersonation = nullptr;
  return true;
}

BOOL GetTokenInformation(HANDLE token,
                         TOKEN_INFORMATION_CLASS information_class,
                         void* information,
                         DWORD length,
                         DWORD* return_length) {
  // TOKEN_QUERY is checked before the class is looked at, so even an unknown class fails with
  // ERROR_ACCESS_DENIED on a handle without it.
  std::shared_ptr<const TokenState> state = ResolveTokenFor(token, TOKEN_QUERY);
  if (!state)
    return false;
  const TokenIdentity& identity = state->identity;
  switch (information_class) {
    case TokenUser:
      return WriteWithSids(information, length, return_length, sizeof(TOKEN_USER), {&state->user},
                           [&](const std::vector<PSID>& sids) {
                             auto* user = static_cast<TOKEN_USER*>(information);
                             user->User.Sid = sids[0];
                             user->User.Attributes = 0;
                           });
    case TokenGroups: {
      std::vector<const std::vector<uint8_t>*> sids;
      for (const std::vector<uint8_t>& group : state->groups)
        sids.push_back(&group);
      // The count field plus one SID_AND_ATTRIBUTES per group, in place of the single declared
      // element. On a 64-bit build, three groups give 8 + 3 × 16 = 56 bytes before the SIDs.
      const size_t head = offsetof(TOKEN_GROUPS, Groups) + sids.size() * sizeof(SID_AND_ATTRIBUTES);
      return WriteWithSids(information, length, return_length, head, sids,
                           [&](const std::vector<PSID>& places) {
                             auto* groups = static_cast<TOKEN_GROUPS*>(information);
                             groups->GroupCount = static_cast<DWORD>(places.size());
                             for (size_t i = 0; i < places.size(); ++i) {
                               groups->Groups[i].Sid = places[i];
                               groups->Groups[i].Attributes = kGroupAttributes;
                               // places[i] corresponds to group_sids[i] because TokenState built
                               // `groups` in that order, so the administrators entry is found by
                               // its text.
                               if (identity.group_sids[i] == kAdministrators)
                                 groups->Groups[i].Attributes |= SE_GROUP_OWNER;
                             }
                           });
    }
    case TokenOwner: {
      // Objects an administrator makes belong to the administrators group.
      const std::vector<uint8_t> administrators = SidBytes(kAdministrators);
      // Otherwise the user owns. `administrators` is a local vector that lives through
      // WriteWithSids, which copies its bytes into the buffer.
      const std::vector<uint8_t>* owner = identity.administrator ? &administrators : &state->user;
      return WriteWithSids(information, length, return_length, sizeof(TOKEN_OWNER), {owner},
                           [&](const std::vector<PSID>& sids) {
                             static_cast<TOKEN_OWNER*>(information)->Owner = sids[0];
                           });
    }
    case TokenPrimaryGroup: {
      // The primary group is rebuilt from gid rather than taken from `groups`.
      const std::vector<uint8_t> group = SidBytes(LinuxGroupSid(identity.gid));
      return WriteWithSids(information, length, return_length, sizeof(TOKEN_PRIMARY_GROUP),
                           {&group}, [&](const std::vector<PSID>& sids) {
                             static_cast<TOKEN_PRIMARY_GROUP*>(information)->PrimaryGroup = sids[0];
                           });
    }
    case TokenIntegrityLevel: {
      const std::vector<uint8_t> label =
          SidBytes(identity.elevated ? kHighIntegrity : kMediumIntegrity);
      return WriteWithSids(information, length, return_length, sizeof(TOKEN_MANDATORY_LABEL),
                           {&label}, [&](const std::vector<PSID>& sids) {
                             auto* mandatory = static_cast<TOKEN_MANDATORY_LABEL*>(information);
                             mandatory->Label.Sid = sids[0];
                             mandatory->Label.Attributes =
                                 SE_GROUP_INTEGRITY | SE_GROUP_INTEGRITY_ENABLED;
                           });
    }
    case TokenType:
      return WriteDword(information, length, return_length, state->type);
    case TokenImpersonationLevel:
      if (state->type != TokenImpersonation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
      }
      return WriteDword(information, length, return_length, state->level);
    case TokenElevationType:
      return WriteDword(information, length, return_length, state->ElevationType());
    case TokenElevation:
      // TOKEN_ELEVATION is a single DWORD, so it uses the fixed-size writer: 1 when elevated, else
      // 0.
      return WriteDword(information, length, return_length, identity.elevated ? 1 : 0);
  }
  // Reached for class values outside those handled above.
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

BOOL DuplicateTokenEx(HANDLE existing,
                      DWORD desired_access,
                      SECURITY_ATTRIBUTES* attributes,
                      SECURITY_IMPERSONATION_LEVEL impersonation_level,
                      TOKEN_TYPE token_type,
                      HANDLE* new_token) {
  // Arguments are checked before the handle, so a bad type fails with ERROR_INVALID_PARAMETER even
  // when the handle is unusable.
  if (!new_token || (token_type != TokenPrimary && token_type != TokenImpersonation)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  DWORD access = 0;
  std::shared_ptr<const TokenState> state = ResolveToken(existing, &access);
  if (!state)
    return false;
  if (!(access & TOKEN_DUPLICATE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  // The level is range-checked even when a primary token is requested, though it is then
  // discarded.
  if (impersonation_level < SecurityAnonymous || impersonation_level > SecurityDelegation) {
    SetLastError(ERROR_BAD_IMPERSONATION_LEVEL);
    return false;
  }
  // An impersonation token cannot be raised above its own level.
  if (state->type == TokenImpersonation && impersonation_level > state->level) {
    SetLastError(ERROR_BAD_IMPERSONATION_LEVEL);
    return false;
  }
  // Primary copies always get SecurityAnonymous. An impersonation token at SecurityImpersonation
  // can be copied at SecurityIdentification but not at SecurityDelegation. desired_access 0 keeps
  // the source handle's access; other masks go through MapAccess.
  const SECURITY_IMPERSONATION_LEVEL level =
      token_type == TokenImpersonation ? impersonation_level : SecurityAnonymous;
  *new_token = NewTokenHandle(std::make_shared<TokenState>(state->identity, token_type, level),
                              desired_access == 0 ? access : MapAccess(desired_access));
  return true;
}

BOOL CheckTokenMembership(HANDLE token, PSID sid, BOOL* is_member) {
  if (!is_member) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // Validated before the token is resolved, so HasSid can rely on GetLengthSid.
  if (!IsValidSid(sid)) {
    SetLastError(ERROR_INVALID_SID);
    return false;
  }
  std::shared_ptr<const TokenState> state;
  // A null token uses the effective token and skips the type, level and access checks.
  if (!token) {
    state = t_impersonation ? t_impersonation : ProcessTokenState();
  } else {
    state = ResolveTokenFor(token, TOKEN_QUERY);
    if (!state)
      return false;
    if (state->type != TokenImpersonation) {
      SetLastError(ERROR_NO_IMPERSONATION_TOKEN);
      return false;
    }
    // SecurityAnonymous is the only level below identification, and it fails here.
    if (state->level < SecurityIdentification) {
      SetLastError(ERROR_BAD_IMPERSONATION_LEVEL);
      return false;
    }
  }
  *is_member = state->HasSid(sid);
  return true;
}

BOOL IsUserAnAdmin() {
  // Reads `administrator`, not `elevated`, so uid 0 under WINSYS_NON_ADMIN=1 is not an admin here.
  const std::shared_ptr<const TokenState> state =
      t_impersonation ? t_impersonation : ProcessTokenState();
  return state->identity.administrator;
}

namespace internal {

// uid is widened to uint64_t for IdSid, so any uid prints in full decimal.
std::u16string LinuxUserSid(uid_t uid) {
  return IdSid(kLinuxUserSidPrefix, uid);
}

std::u16string LinuxGroupSid(gid_t gid) {
  return IdSid(kLinuxGroupSidPrefix, gid);
}

}  // namespace internal

}  // namespace winsys
