#include "updater/util/lock.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "base/logging/logging.h"
#include "base/win/sid.h"
#include "updater/util/win_util.h"
#include "winsys/security/token.h"
#include "winsys/sync/named_objects.h"
#include "winsys/sync/sync.h"

namespace updater {
namespace {

bool IsUserScope(UpdaterScope scope) {
  return static_cast<int>(scope) == 1;
}

const char* ScopeText(UpdaterScope scope) {
  return IsUserScope(scope) ? "User" : "System";
}

// The wait for `timeout`: whole milliseconds rounded toward zero; the
// largest delta waits without limit, anything at or below zero only tests,
// and a finite delta beyond the range stays finite.
winsys::DWORD TimeoutMilliseconds(base::TimeDelta timeout) {
  if (timeout.is_max())
    return winsys::INFINITE;
  const int64_t milliseconds = timeout.InMicroseconds() / 1000;
  if (milliseconds <= 0)
    return 0;
  if (milliseconds >= static_cast<int64_t>(winsys::INFINITE))
    return winsys::INFINITE - 1;
  return static_cast<winsys::DWORD>(milliseconds);
}

// The owner of the object behind `handle`; none when it cannot be read.
std::optional<base::win::Sid> ObjectOwner(winsys::HANDLE handle) {
  winsys::DWORD needed = 0;
  winsys::GetKernelObjectSecurity(handle, winsys::OWNER_SECURITY_INFORMATION, nullptr, 0, &needed);
  if (needed == 0)
    return std::nullopt;
  std::vector<uint8_t> descriptor(needed);
  if (!winsys::GetKernelObjectSecurity(handle, winsys::OWNER_SECURITY_INFORMATION,
                                       descriptor.data(), needed, &needed)) {
    return std::nullopt;
  }
  winsys::PSID owner = nullptr;
  if (!winsys::GetSecurityDescriptorOwner(descriptor.data(), &owner, nullptr) || !owner)
    return std::nullopt;
  return base::win::Sid::FromPSID(owner);
}

// Whether an existing lock object belongs to someone this caller shares the
// lock with: for a user's lock the user (or the owner the user's own objects
// get, the Administrators group for an administrator); for a system lock
// LocalSystem or the Administrators group, which only they can set.
bool IsOwnedByLockPeer(winsys::HANDLE handle, UpdaterScope scope) {
  const std::optional<base::win::Sid> owner = ObjectOwner(handle);
  if (!owner)
    return false;
  std::vector<std::u16string> peers;
  if (IsUserScope(scope)) {
    std::u16string user_sid;
    if (GetProcessUser(nullptr, nullptr, &user_sid) < 0)
      return false;
    peers.push_back(user_sid);
    const std::optional<base::win::SecurityDescriptor> own =
        GetCurrentUserDefaultSecurityDescriptor();
    if (own && own->owner()) {
      if (*own->owner() == *owner)
        return true;
    }
  } else {
    peers = {u"S-1-5-18", u"S-1-5-32-544"};
  }
  for (const std::u16string& peer : peers) {
    const std::optional<base::win::Sid> sid = base::win::Sid::FromSddlString(peer);
    if (sid && *sid == *owner)
      return true;
  }
  return false;
}

}  // namespace

NamedLock::NamedLock() = default;

NamedLock::~NamedLock() {
  Release();
}

void NamedLock::Release() {
  if (!handle_.is_valid())
    return;
  if (owned_) {
    winsys::ReleaseMutex(handle_.get());
    owned_ = false;
    VLOG(2) << "Lock released.";
  }
  handle_.Close();
}

std::unique_ptr<NamedLock> CreateNamedLock(const std::string& name,
                                           UpdaterScope scope,
                                           base::TimeDelta timeout,
                                           NamedLockFailure* failure) {
  NamedLockFailure ignored;
  if (!failure)
    failure = &ignored;
  *failure = NamedLockFailure::kNone;
  VLOG(2) << "Trying to acquire the lock: " << name << ": " << ScopeText(scope);

  std::u16string wide_name;
  for (char c : name)
    wide_name.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  NamedObjectAttributes attributes = GetNamedObjectAttributes(wide_name.c_str(), scope);

  std::unique_ptr<NamedLock> lock(new NamedLock());
  lock->handle_.Set(
      winsys::CreateMutexW(&attributes.sa, /*initial_owner=*/0, attributes.name.c_str()));
  const winsys::DWORD create_error = winsys::GetLastError();
  if (!lock->handle_.is_valid()) {
    // A name this user may not open is held by someone else.
    const bool foreign =
        create_error == winsys::ERROR_ACCESS_DENIED || create_error == winsys::ERROR_INVALID_HANDLE;
    *failure = foreign ? NamedLockFailure::kForeignOwner : NamedLockFailure::kCreateFailed;
    LOG(ERROR) << "Could not create the lock " << name << ": error " << create_error;
    return nullptr;
  }
  // Someone else made the name first (another user squatting on this
  // user's lock, say): never wait on a lock its rightful holders do not own.
  if (create_error == winsys::ERROR_ALREADY_EXISTS &&
      !IsOwnedByLockPeer(lock->handle_.get(), scope)) {
    *failure = NamedLockFailure::kForeignOwner;
    LOG(ERROR) << "The lock " << name << " belongs to another account.";
    return nullptr;
  }

  const winsys::DWORD result =
      winsys::WaitForSingleObject(lock->handle_.get(), TimeoutMilliseconds(timeout));
  if (result == winsys::WAIT_OBJECT_0 || result == winsys::WAIT_ABANDONED_0) {
    lock->owned_ = true;
    VLOG(2) << "Lock acquired: " << name << ": " << ScopeText(scope);
    return lock;
  }
  *failure = result == winsys::WAIT_TIMEOUT ? NamedLockFailure::kTimedOut
                                            : NamedLockFailure::kCreateFailed;
  return nullptr;
}

}  // namespace updater
