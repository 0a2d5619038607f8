/*
 * Builds the names and security attributes that updater processes use to share named kernel
 * objects, and reads the identity of the running process or thread. Descriptors are assembled in
 * absolute form from base::win objects, then flattened to self-relative bytes that
 * NamedObjectAttributes owns, so its `sa` can be passed to any Create* call.
 * GetNamedObjectAttributes picks the name suffix and descriptor by scope, and SignalShutdownEvent
 * uses it to create the shared event. Every failure of a system call is turned into an HRESULT by
 * HRESULTFromLastError, which must run before anything else can overwrite the thread's last error.
 */
#include "updater/util/win_util.h"

#include <cstddef>
#include <cstring>
#include <ios>
#include <memory>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/logging/logging.h"
#include "base/synchronization/waitable_event.h"
#include "base/win/access_control_list.h"
#include "base/win/scoped_handle.h"
#include "winsys/base/local_memory.h"
#include "winsys/security/account.h"
#include "winsys/security/acl.h"
#include "winsys/security/sid.h"
#include "winsys/security/token.h"
#include "winsys/sync/sync.h"

namespace updater {
namespace {

constexpr char16_t kLocalSystemSid[] = u"S-1-5-18";
constexpr char16_t kAdministratorsSid[] = u"S-1-5-32-544";

// The self-relative form of `descriptor`; empty when it cannot be made.
std::vector<uint8_t> MakeSelfRelative(const base::win::SecurityDescriptor& descriptor) {
  // The absolute descriptor only points at the owner, group and ACLs inside `descriptor`, so those
  // must stay alive until MakeSelfRelativeSD has copied them into one block below.
  winsys::SECURITY_DESCRIPTOR absolute;
  if (!winsys::InitializeSecurityDescriptor(&absolute, winsys::SECURITY_DESCRIPTOR_REVISION))
    return {};
  if (descriptor.owner())
    winsys::SetSecurityDescriptorOwner(&absolute, descriptor.owner()->GetPSID(), false);
  if (descriptor.group())
    winsys::SetSecurityDescriptorGroup(&absolute, descriptor.group()->GetPSID(), false);
  if (descriptor.dacl())
    winsys::SetSecurityDescriptorDacl(&absolute, true, descriptor.dacl()->get(), false);
  if (descriptor.sacl())
    winsys::SetSecurityDescriptorSacl(&absolute, true, descriptor.sacl()->get(), false);
  // The mask selects only the two protection bits; each is set when `descriptor` marks its list
  // protected and cleared otherwise.
  winsys::SetSecurityDescriptorControl(
      &absolute, winsys::SE_DACL_PROTECTED | winsys::SE_SACL_PROTECTED,
      (descriptor.dacl_protected() ? winsys::SE_DACL_PROTECTED : 0) |
          (descriptor.sacl_protected() ? winsys::SE_SACL_PROTECTED : 0));
  winsys::DWORD length = 0;
  // This first call passes no buffer; it fails and only reports the byte count needed in `length`.
  winsys::MakeSelfRelativeSD(&absolute, nullptr, &length);
  std::vector<uint8_t> self_relative(length);
  if (length == 0 || !winsys::MakeSelfRelativeSD(&absolute, self_relative.data(), &length))
    return {};
  return self_relative;
}

// The size of an entry allowing access to `sid`: header, mask and the SID.
winsys::DWORD AllowedAceSize(const base::win::Sid& sid) {
  // `SidStart` is where the SID begins inside the entry, so the offset covers the header and mask
  // and the whole SID is added after it.
  return static_cast<winsys::DWORD>(offsetof(winsys::ACCESS_ALLOWED_ACE, SidStart) + sid.size());
}

// One token query of a class that holds a single SID pointer first (user,
// owner, primary group).
std::optional<base::win::Sid> QueryTokenSid(winsys::HANDLE token,
                                            winsys::TOKEN_INFORMATION_CLASS information_class) {
  winsys::DWORD needed = 0;
  // This sizing call passes no buffer; when it fails outright `needed` stays 0 and the check below
  // returns nullopt.
  winsys::GetTokenInformation(token, information_class, nullptr, 0, &needed);
  if (needed < sizeof(winsys::PSID))
    return std::nullopt;
  std::vector<uint8_t> buffer(needed);
  if (!winsys::GetTokenInformation(token, information_class, buffer.data(), needed, &needed))
    return std::nullopt;
  winsys::PSID sid = nullptr;
  // The SID pointer is copied out with memcpy because the byte buffer carries no alignment for a
  // pointer read; it points into `buffer`, so the Sid is built before `buffer` is freed.
  std::memcpy(&sid, buffer.data(), sizeof(sid));
  return base::win::Sid::FromPSID(sid);
}

std::u16string SidText(const base::win::Sid& sid) {
  char16_t* text = nullptr;
  if (!winsys::ConvertSidToStringSidW(sid.GetPSID(), &text))
    return std::u16string();
  std::u16string result(text);
  // ConvertSidToStringSidW allocates the text with LocalAlloc, so it is released with LocalFree
  // once copied.
  winsys::LocalFree(text);
  return result;
}

bool IsUserScope(UpdaterScope scope) {
  // Only value 1 counts as user scope; every other value takes the system path.
  return static_cast<int>(scope) == 1;
}

}  // namespace

NamedObjectAttributes::NamedObjectAttributes(std::u16string name,
                                             const base::win::SecurityDescriptor* descriptor)
    : name(std::move(name)), sa{sizeof(winsys::SECURITY_ATTRIBUTES), nullptr, 0} {
  if (descriptor) {
    const std::vector<uint8_t> self_relative = MakeSelfRelative(*descriptor);
    // `self_relative` is a local copy that is freed on return; SetSelfRelativeDescriptor copies
    // its bytes, and an empty vector leaves no descriptor.
    SetSelfRelativeDescriptor(self_relative.data());
  }
}

NamedObjectAttributes::NamedObjectAttributes(NamedObjectAttributes&& other)
    : name(std::move(other.name)), sa(other.sa), descriptor(std::move(other.descriptor)) {
  // `sa` is re-pointed at this object's own vector, and the source's pointer is cleared because
  // its vector is left without a buffer.
  sa.lpSecurityDescriptor = descriptor.empty() ? nullptr : descriptor.data();
  other.sa.lpSecurityDescriptor = nullptr;
}

NamedObjectAttributes& NamedObjectAttributes::operator=(NamedObjectAttributes&& other) {
  if (this != &other) {
    name = std::move(other.name);
    sa = other.sa;
    descriptor = std::move(other.descriptor);
    // The same re-pointing as the move constructor; the self-check keeps a self-move from clearing
    // its own vector.
    sa.lpSecurityDescriptor = descriptor.empty() ? nullptr : descriptor.data();
    other.sa.lpSecurityDescriptor = nullptr;
  }
  return *this;
}

NamedObjectAttributes::~NamedObjectAttributes() = default;

void NamedObjectAttributes::SetSelfRelativeDescriptor(const void* self_relative) {
  descriptor.clear();
  if (self_relative && winsys::IsValidSecurityDescriptor(self_relative)) {
    const auto* bytes = static_cast<const uint8_t*>(self_relative);
    // GetSecurityDescriptorLength gives the whole self-relative block, so the copy holds the
    // owner, group and lists as well.
    descriptor.assign(bytes, bytes + winsys::GetSecurityDescriptorLength(self_relative));
  }
  // Any clearing or failed copy leaves `lpSecurityDescriptor` null, so creating the object falls
  // back to the default descriptor.
  sa.lpSecurityDescriptor = descriptor.empty() ? nullptr : descriptor.data();
}

NamedObjectAttributes GetNamedObjectAttributes(const char16_t* name, UpdaterScope scope) {
  CHECK(name);
  std::u16string full_name = kGlobalPrefix;
  full_name += name;
  if (IsUserScope(scope)) {
    std::u16string user_sid;
    GetProcessUser(nullptr, nullptr, &user_sid);
    // For example, base "Foo" and user text "S-1-5-21-1-2-3-1001" give
    // "Global\GFooS-1-5-21-1-2-3-1001"; an unreadable SID adds nothing.
    full_name += user_sid;
    const std::optional<base::win::SecurityDescriptor> descriptor =
        GetCurrentUserDefaultSecurityDescriptor();
    // The pointer refers to the local optional, which is valid here because the constructor copies
    // the descriptor before returning.
    return NamedObjectAttributes(std::move(full_name), descriptor ? &*descriptor : nullptr);
  }
  const base::win::SecurityDescriptor descriptor = GetAdminDaclSecurityDescriptor(kGenericAll);
  return NamedObjectAttributes(std::move(full_name), &descriptor);
}

std::optional<base::win::SecurityDescriptor> GetCurrentUserDefaultSecurityDescriptor() {
  base::win::ScopedGenericHandle token;
  if (!winsys::OpenProcessToken(winsys::GetCurrentProcess(), winsys::TOKEN_QUERY,
                                token.Receive())) {
    return std::nullopt;
  }
  std::optional<base::win::Sid> owner = QueryTokenSid(token.get(), winsys::TokenOwner);
  std::optional<base::win::Sid> group = QueryTokenSid(token.get(), winsys::TokenPrimaryGroup);
  std::optional<base::win::Sid> user = QueryTokenSid(token.get(), winsys::TokenUser);
  std::vector<uint8_t> default_dacl;
  // All three SIDs and the default DACL are required; any one missing gives no descriptor at all.
  if (!owner || !group || !user || !winsys::GetTokenDefaultDacl(token.get(), &default_dacl))
    return std::nullopt;
  // The default DACL, then the user's own entry.
  const auto* defaults = reinterpret_cast<const winsys::ACL*>(default_dacl.data());
  if (!winsys::IsValidAcl(defaults))
    return std::nullopt;
  // The new list holds the ACL header, every default entry at its own size and one allowed entry
  // for the user; two defaults of 20 and 24 bytes plus a 36-byte user entry give sizeof(ACL) + 80.
  winsys::DWORD size = sizeof(winsys::ACL) + AllowedAceSize(*user);
  for (winsys::DWORD i = 0; i < defaults->AceCount; ++i) {
    void* ace = nullptr;
    winsys::GetAce(defaults, i, &ace);
    size += static_cast<const winsys::ACE_HEADER*>(ace)->AceSize;
  }
  std::vector<uint8_t> dacl(size);
  auto* list = reinterpret_cast<winsys::ACL*>(dacl.data());
  if (!winsys::InitializeAcl(list, size, winsys::ACL_REVISION))
    return std::nullopt;
  for (winsys::DWORD i = 0; i < defaults->AceCount; ++i) {
    void* ace = nullptr;
    winsys::GetAce(defaults, i, &ace);
    // Index MAXDWORD appends, so the default entries keep their order and the user's entry added
    // next ends up last.
    if (!winsys::AddAce(list, winsys::ACL_REVISION, winsys::MAXDWORD, ace,
                        static_cast<const winsys::ACE_HEADER*>(ace)->AceSize)) {
      return std::nullopt;
    }
  }
  if (!winsys::AddAccessAllowedAce(list, winsys::ACL_REVISION, kGenericAll, user->GetPSID()))
    return std::nullopt;
  std::optional<base::win::AccessControlList> access_list =
      base::win::AccessControlList::FromAcl(list);
  if (!access_list)
    return std::nullopt;
  base::win::SecurityDescriptor descriptor;
  descriptor.set_owner(*owner);
  descriptor.set_group(*group);
  descriptor.set_dacl(std::move(*access_list));
  return descriptor;
}

base::win::SecurityDescriptor GetAdminDaclSecurityDescriptor(uint32_t access_mask) {
  const std::optional<base::win::Sid> system = base::win::Sid::FromSddlString(kLocalSystemSid);
  const std::optional<base::win::Sid> administrators =
      base::win::Sid::FromSddlString(kAdministratorsSid);
  // Any failure in building this descriptor stops the process through CHECK rather than returning
  // an error.
  CHECK(system && administrators);
  const winsys::DWORD size =
      sizeof(winsys::ACL) + AllowedAceSize(*system) + AllowedAceSize(*administrators);
  std::vector<uint8_t> dacl(size);
  auto* acl = reinterpret_cast<winsys::ACL*>(dacl.data());
  CHECK(winsys::InitializeAcl(acl, size, winsys::ACL_REVISION));
  // LocalSystem's entry is added before the Administrators entry, and both grant the same
  // `access_mask`.
  CHECK(winsys::AddAccessAllowedAce(acl, winsys::ACL_REVISION, access_mask, system->GetPSID()));
  CHECK(winsys::AddAccessAllowedAce(acl, winsys::ACL_REVISION, access_mask,
                                    administrators->GetPSID()));
  std::optional<base::win::AccessControlList> list = base::win::AccessControlList::FromAcl(acl);
  CHECK(list);
  base::win::SecurityDescriptor descriptor;
  descriptor.set_owner(*administrators);
  descriptor.set_group(*administrators);
  descriptor.set_dacl(std::move(*list));
  return descriptor;
}

base::ScopedCallbackRunner SignalShutdownEvent(UpdaterScope scope) {
  NamedObjectAttributes attributes = GetNamedObjectAttributes(kShutdownEventName, scope);
  base::win::ScopedHandle handle(winsys::CreateEventW(
      &attributes.sa, /*manual_reset=*/1, /*initial_state=*/0, attributes.name.c_str()));
  if (!handle.is_valid()) {
    // Read first: a log line clears the last error while it is written.
    const HRESULT hr = HRESULTFromLastError();
    VLOG(1) << "SignalShutdownEvent"
            << "Could not create the shutdown event: " << std::hex << hr;
    return base::ScopedCallbackRunner();
  }
  auto event = std::make_unique<base::WaitableEvent>(std::move(handle));
  event->Signal();
  // The callback owns the event: it resets it first so that other holders of the name no longer
  // see it signaled, then closes this handle.
  return base::ScopedCallbackRunner(base::BindOneShot(
      [](std::unique_ptr<base::WaitableEvent> event) {
        event->Reset();
        event.reset();
      },
      std::move(event)));
}

HRESULT GetProcessUser(std::u16string* name, std::u16string* domain, std::u16string* sid) {
  std::optional<base::win::Sid> user_sid;
  const HRESULT hr = GetProcessUserSid(&user_sid);
  // A negative HRESULT is a failure; its code is passed through unchanged.
  if (hr < 0)
    return hr;
  if (sid)
    *sid = SidText(*user_sid);
  if (name || domain) {
    // Sizes are counts of characters; 64 each is a first guess, and on ERROR_INSUFFICIENT_BUFFER
    // the call reports the counts it needs and is tried once more.
    std::u16string account(64, u'\0');
    std::u16string account_domain(64, u'\0');
    winsys::DWORD name_size = static_cast<winsys::DWORD>(account.size());
    winsys::DWORD domain_size = static_cast<winsys::DWORD>(account_domain.size());
    winsys::SID_NAME_USE use;
    bool found = winsys::LookupAccountSidW(nullptr, user_sid->GetPSID(), account.data(), &name_size,
                                           account_domain.data(), &domain_size, &use);
    if (!found && winsys::GetLastError() == winsys::ERROR_INSUFFICIENT_BUFFER) {
      account.resize(name_size);
      account_domain.resize(domain_size);
      found = winsys::LookupAccountSidW(nullptr, user_sid->GetPSID(), account.data(), &name_size,
                                        account_domain.data(), &domain_size, &use);
    }
    if (found) {
      // On success the sizes hold the lengths without the terminator, so resizing trims the
      // padding and the null.
      account.resize(name_size);
      account_domain.resize(domain_size);
    } else {
      // ERROR_NONE_MAPPED and any other failure: an account without a name.
      account.clear();
      account_domain.clear();
    }
    if (name)
      *name = std::move(account);
    if (domain)
      *domain = std::move(account_domain);
  }
  return winsys::S_OK;
}

HRESULT GetProcessUserSid(std::optional<base::win::Sid>* sid) {
  base::win::ScopedGenericHandle token;
  if (!winsys::OpenProcessToken(winsys::GetCurrentProcess(), winsys::TOKEN_QUERY,
                                token.Receive())) {
    return HRESULTFromLastError();
  }
  std::optional<base::win::Sid> user = QueryTokenSid(token.get(), winsys::TokenUser);
  // QueryTokenSid reports no error code, so this reads the last error that its failing token call
  // left.
  if (!user)
    return HRESULTFromLastError();
  *sid = std::move(user);
  return winsys::S_OK;
}

HRESULT GetThreadUserSid(std::u16string* sid) {
  base::win::ScopedGenericHandle token;
  // With open_as_self set, access to the thread token is checked against the process's own
  // identity instead of the impersonated one.
  if (!winsys::OpenThreadToken(winsys::GetCurrentThread(),
                               winsys::TOKEN_QUERY | winsys::READ_CONTROL,
                               /*open_as_self=*/1, token.Receive())) {
    return HRESULTFromLastError();
  }
  std::optional<base::win::Sid> user = QueryTokenSid(token.get(), winsys::TokenUser);
  if (!user)
    return HRESULTFromLastError();
  *sid = SidText(*user);
  return winsys::S_OK;
}

HRESULT HRESULTFromLastError() {
  const winsys::DWORD error = winsys::GetLastError();
  // A zero error still gives a failure, so callers never see S_OK after a failed call.
  if (error == 0)
    return winsys::E_FAIL;
  if (static_cast<int32_t>(error) < 0)
    return static_cast<HRESULT>(error);
  // For example, error 5 becomes 0x80070005; a DWORD such as 0x80070057 is negative as int32 and
  // returns unchanged at the line above.
  return static_cast<HRESULT>(0x80070000u | (error & 0xFFFFu));
}

ScopedScHandle::~ScopedScHandle() {
  if (!handle_)
    return;
  // CloseServiceHandle may overwrite the last error, so it is saved and restored around the close.
  const winsys::DWORD last_error = winsys::GetLastError();
  winsys::CloseServiceHandle(handle_);
  winsys::SetLastError(last_error);
}

}  // namespace updater
