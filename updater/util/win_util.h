// Named objects of the updater and the identity they are tied to: the full
// names and security attributes of cross-process objects by install scope,
// the text SID of the user that runs the process, the updater's shutdown
// event, and the conversion of the thread's last error into an HRESULT that
// every updater helper reports.
//
// A user-scope object is named "Global\G" + base name + the process user's
// SID text and is usable by that user only; a system-scope object is named
// "Global\G" + base name and is usable by LocalSystem and Administrators.
// Nothing here waits or holds objects; see updater/util/lock.h for the lock
// built on these names.

#ifndef UPDATER_UTIL_WIN_UTIL_H_
#define UPDATER_UTIL_WIN_UTIL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/callback_helpers.h"
#include "base/win/security_descriptor.h"
#include "winsys/base/win_types.h"
#include "winsys/security/security_descriptor.h"
#include "winsys/services/services.h"
#include "winsys/sync/named_objects.h"
#include "winsys/wts/wts.h"

namespace updater {

// Defined with the scope rules (updater/util/util.h): 1 user, 2 system. Every
// value but 1 is treated as system here.
enum class UpdaterScope : int32_t;

using winsys::HRESULT;

// The prefix of every named object of the updater.
inline constexpr char16_t kGlobalPrefix[] = u"Global\\G";

// The base name of the updater's shutdown event.
inline constexpr char16_t kShutdownEventName[] = u"{A0C1F415-D2CE-4ddc-9B48-14E56FD55162}";

// GENERIC_ALL, the right the updater's descriptors grant.
inline constexpr uint32_t kGenericAll = 0x10000000;

// The full name of a named object and the security attributes to create it
// with. `sa.lpSecurityDescriptor` points into this object's own
// self-relative copy of the descriptor (null when there is none), so the
// attributes stay valid as long as this object, also after a move.
// `sa.bInheritHandle` is always 0.
struct NamedObjectAttributes {
  // `descriptor`, when given, is copied in self-relative form.
  NamedObjectAttributes(std::u16string name, const base::win::SecurityDescriptor* descriptor);
  NamedObjectAttributes(NamedObjectAttributes&& other);
  NamedObjectAttributes& operator=(NamedObjectAttributes&& other);
  NamedObjectAttributes(const NamedObjectAttributes&) = delete;
  NamedObjectAttributes& operator=(const NamedObjectAttributes&) = delete;
  ~NamedObjectAttributes();

  // Copies a self-relative descriptor byte for byte (an invalid one, or null,
  // leaves none) and points `sa` at the copy.
  void SetSelfRelativeDescriptor(const void* descriptor);

  std::u16string name;
  winsys::SECURITY_ATTRIBUTES sa;
  std::vector<uint8_t> descriptor;  // Self-relative; empty when none.
};

// The name and attributes of the object `name` (which must not be null; a
// null name stops the process) for `scope`. User scope: "Global\G", the name
// and the process user's SID text (nothing when the SID cannot be read), with
// the current user's default descriptor (none when it cannot be built).
// System scope: "Global\G" and the name, with the Administrators descriptor
// granting GENERIC_ALL.
NamedObjectAttributes GetNamedObjectAttributes(const char16_t* name, UpdaterScope scope);

// A descriptor from the process token: owner the token's owner, group its
// primary group, DACL its default DACL followed by an entry that allows the
// token's user GENERIC_ALL. None when the token cannot be opened or read.
std::optional<base::win::SecurityDescriptor> GetCurrentUserDefaultSecurityDescriptor();

// A descriptor whose DACL allows `access_mask` to LocalSystem ("S-1-5-18")
// and then to the Administrators group ("S-1-5-32-544"), no inheritance;
// owner and group are the Administrators group.
base::win::SecurityDescriptor GetAdminDaclSecurityDescriptor(uint32_t access_mask);

// Creates (or opens) the manual-reset shutdown event of `scope` and signals
// it. The returned runner owns the event: when it runs (at the latest when
// destroyed) it resets the event and closes it. When the event cannot be
// created, logs why at verbose level 1 and returns a runner that does
// nothing.
base::ScopedCallbackRunner SignalShutdownEvent(UpdaterScope scope);

// The process user: its account name, domain and SID text, each only when
// its pointer is not null. An account that the system cannot map gives an
// empty name and domain. Returns the failure of GetProcessUserSid, else S_OK.
HRESULT GetProcessUser(std::u16string* name, std::u16string* domain, std::u16string* sid);

// The process token's user SID into `sid`. HRESULTFromLastError() when the
// token cannot be opened or read.
HRESULT GetProcessUserSid(std::optional<base::win::Sid>* sid);

// The SID text of the calling thread's impersonation token. Fails with the
// HRESULT of ERROR_NO_TOKEN (0x800703F0) while the thread impersonates no one.
HRESULT GetThreadUserSid(std::u16string* sid);

// The thread's last error as an HRESULT: 0 gives E_FAIL, a positive error
// the Win32 HRESULT 0x8007xxxx of its low 16 bits, and a negative value (an
// HRESULT already) itself.
HRESULT HRESULTFromLastError();

// Owns memory that a Terminal Services call handed back; frees it with
// WTSFreeMemory.
template <typename T>
class ScopedWtsMemory {
 public:
  ScopedWtsMemory() = default;
  explicit ScopedWtsMemory(T* memory) : memory_(memory) {}
  ScopedWtsMemory(const ScopedWtsMemory&) = delete;
  ScopedWtsMemory& operator=(const ScopedWtsMemory&) = delete;
  ~ScopedWtsMemory() { winsys::WTSFreeMemory(memory_); }

  T* get() const { return memory_; }
  // For the call's out-parameter; frees what is held first.
  T** Receive() {
    winsys::WTSFreeMemory(memory_);
    memory_ = nullptr;
    return &memory_;
  }

 private:
  T* memory_ = nullptr;
};

// Owns a service-control-manager handle; closing it keeps the thread's last
// error, so a failure is still readable after the handle goes.
class ScopedScHandle {
 public:
  ScopedScHandle() = default;
  explicit ScopedScHandle(winsys::SC_HANDLE handle) : handle_(handle) {}
  ScopedScHandle(const ScopedScHandle&) = delete;
  ScopedScHandle& operator=(const ScopedScHandle&) = delete;
  ~ScopedScHandle();

  bool IsValid() const { return handle_ != nullptr; }
  winsys::SC_HANDLE Get() const { return handle_; }

 private:
  winsys::SC_HANDLE handle_ = nullptr;
};

}  // namespace updater

#endif  // UPDATER_UTIL_WIN_UTIL_H_
