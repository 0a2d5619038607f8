/*
 * Implements the Windows registry calls over hive files: HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT
 * live in the machine hive, HKEY_CURRENT_USER in the calling user's hive, and HKEY_USERS is a
 * container outside any hive whose subkeys are user SIDs. Each call turns its root or handle into
 * a Location through StartOf or Locate and splits the sub-key path. Resolve then walks that path
 * inside hive transactions, applying the 32-bit view once, following link keys across hives and
 * creating keys when asked. Opened keys become KeyObject handles that hold a location and rights,
 * and value, enumeration and security calls run through OnKey, which checks those rights and
 * commits writes only on success. A small NT layer maps key deletion to NTSTATUS codes and exposes
 * it through a name lookup whose entries tests can hide.
 */
#include "winsys/registry/registry.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "winsys/base/file_time.h"
#include "winsys/base/system_root.h"
#include "winsys/handles/kernel_object.h"
#include "winsys/registry/hive.h"
#include "winsys/security/token.h"

namespace winsys {
namespace {

using internal::SecurityParts;
using registry_internal::FoldName;
using registry_internal::Hive;
using registry_internal::HiveKind;
using registry_internal::kErrorCannotDelete;
using registry_internal::KeyCounts;
using registry_internal::KeyRecord;
using registry_internal::NamesEqual;
using registry_internal::ValueRecord;

// Every right a key handle can carry; the predefined roots are given all of them, and SplitAccess
// masks each request down to this set.
constexpr REGSAM kKeyRights = KEY_ALL_ACCESS | ACCESS_SYSTEM_SECURITY;

// Limits in UTF-16 units (names) and components (depth); the path bound in SplitKeyPath is derived
// from the first and third.
constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;
constexpr size_t kMaxPathDepth = 512;
// Cap on links followed in one Resolve; a longer chain, such as a link that points at itself, ends
// with ERROR_CANT_RESOLVE_FILENAME.
constexpr int kMaxLinkHops = 32;

// Returned by RtlNtStatusToDosError for any status missing from its table.
constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017);
constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034);

// The value of a link key that holds its target path as REG_LINK text.
constexpr std::u16string_view kLinkValueName = u"SymbolicLinkValue";

// ---------------------------------------------------------------------------
// Text.

std::u16string Widen(std::string_view ascii) {
  // Copies each char into one UTF-16 unit unchanged, so only ASCII text comes through as the same
  // characters.
  return std::u16string(ascii.begin(), ascii.end());
}

// Reads the bytes as UTF-16 units in host byte order; an odd last byte is dropped, so 5 bytes give
// 2 units.
std::u16string TextOfBytes(const std::string& bytes) {
  std::u16string text(bytes.size() / 2, u'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  return text;
}

// Counts units up to the first NUL but stops after bound + 1, so a result above `bound` means the
// text is too long and no more than bound + 1 units are read. With bound 3, "abcde" gives 4.
size_t BoundedLength(const char16_t* text, size_t bound) {
  size_t length = 0;
  while (length <= bound && text[length])
    ++length;
  return length;
}

// Splits a key path into its components.
DWORD SplitKeyPath(std::u16string_view path, std::vector<std::u16string>* components) {
  // Components are appended to what `components` already holds, so the depth limit also counts any
  // prefix the caller put there (HKEY_CLASSES_ROOT's two names). An empty path adds nothing and
  // opens the start key itself.
  if (path.empty())
    return ERROR_SUCCESS;
  if (path.front() == u'\\')
    return ERROR_INVALID_PARAMETER;
  // Only one trailing backslash is dropped; "A\\\\" still ends in an empty component and is
  // refused, as is "A\\\\B".
  if (path.back() == u'\\')
    path.remove_suffix(1);
  size_t start = 0;
  // Walks one component per pass: "A\\B" gives "A" (start moves to 2), then "B" with end at the
  // size 3; start becomes 4 and the loop ends.
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos)
      end = path.size();
    const size_t length = end - start;
    if (length == 0 || length > kMaxKeyNameLength || components->size() >= kMaxPathDepth)
      return ERROR_INVALID_PARAMETER;
    components->emplace_back(path.substr(start, length));
    start = end + 1;
  }
  return ERROR_SUCCESS;
}

// A null path, like an empty one, adds no components.
DWORD SplitKeyPath(const char16_t* path, std::vector<std::u16string>* components) {
  if (!path)
    return ERROR_SUCCESS;
  // A path longer than the deepest path of longest names is refused unread.
  const size_t bound = kMaxPathDepth * (kMaxKeyNameLength + 1);
  const size_t length = BoundedLength(path, bound);
  if (length > bound)
    return ERROR_INVALID_PARAMETER;
  return SplitKeyPath(std::u16string_view(path, length), components);
}

// A null name gives an empty view; a name of more than 16383 units, counted without its NUL, is
// refused.
DWORD CheckValueName(const char16_t* name, std::u16string_view* out) {
  if (!name) {
    *out = {};
    return ERROR_SUCCESS;
  }
  const size_t length = BoundedLength(name, kMaxValueNameLength);
  if (length > kMaxValueNameLength)
    return ERROR_INVALID_PARAMETER;
  *out = std::u16string_view(name, length);
  return ERROR_SUCCESS;
}

// Copies `text` and its NUL into a buffer of `*size` units. When it does not
// fit: ERROR_MORE_DATA, `*size` unchanged.
DWORD CopyName(std::u16string_view text, char16_t* buffer, DWORD* size) {
  // `*size` comes in as a capacity that counts the NUL and goes out as a length that does not:
  // "abc" fits 4 units and leaves 3, but not 3 units.
  if (text.size() + 1 > *size)
    return ERROR_MORE_DATA;
  std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
  buffer[text.size()] = u'\0';
  *size = static_cast<DWORD>(text.size());
  return ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------
// Hives and users.

std::u16string UserSid(uid_t uid) {
  // Builds the SID form HKEY_USERS uses for a uid, "S-1-22-1-" then the decimal uid, e.g. uid 1000
  // gives "S-1-22-1-1000".
  return u"S-1-22-1-" + Widen(std::to_string(uid));
}

// The inverse of UserSid: at least one digit, at most ten, no leading zero except a lone "0", and
// a value below 0xFFFFFFFF. "S-1-22-1-01" and "S-1-22-1-" are refused. The sum is kept in 64 bits
// so ten nines cannot overflow before the range test.
std::optional<uid_t> ParseUserSid(std::u16string_view name) {
  constexpr std::u16string_view kPrefix = u"S-1-22-1-";
  if (name.size() <= kPrefix.size() || !NamesEqual(name.substr(0, kPrefix.size()), kPrefix))
    return std::nullopt;
  const std::u16string_view digits = name.substr(kPrefix.size());
  if (digits.size() > 10 || (digits.size() > 1 && digits[0] == u'0'))
    return std::nullopt;
  uint64_t uid = 0;
  for (char16_t c : digits) {
    if (c < u'0' || c > u'9')
      return std::nullopt;
    uid = uid * 10 + (c - u'0');
  }
  if (uid >= 0xFFFFFFFF)
    return std::nullopt;
  return static_cast<uid_t>(uid);
}

// The WINSYS_ROOT variable with trailing slashes removed, keeping a lone "/"; unset or empty gives
// nothing.
std::optional<std::string> PrivateRootFolder() {
  const char* root = std::getenv("WINSYS_ROOT");
  if (!root || !*root)
    return std::nullopt;
  std::string folder(root);
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  return folder;
}

constexpr const char* kHiveFolder = "/registry";

// Picks the hive file in order: the current user's own root, then the private root's per-uid
// folder, then a fixed folder under the home directory from the password database. That directory
// must be absolute, and an empty string means no file could be named.
std::string UserHiveFile(uid_t uid) {
  if (uid == getuid())
    return UserRoot() + kHiveFolder + "/user.db";
  if (std::optional<std::string> root = PrivateRootFolder())
    return *root + "/users/" + std::to_string(uid) + kHiveFolder + "/user.db";
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/') {
    return std::string(found->pw_dir) + "/.local/share/kavenset" + kHiveFolder + "/user.db";
  }
  return {};
}

// The current user's hive is counted without touching the disk; any other needs a regular file at
// its path.
bool UserHiveExists(uid_t uid) {
  if (uid == getuid())
    return true;
  const std::string file = UserHiveFile(uid);
  struct stat info {};
  return !file.empty() && stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::shared_ptr<Hive> MachineHive() {
  return Hive::Get(MachineRoot() + kHiveFolder + "/machine.db", HiveKind::kMachine);
}

std::shared_ptr<Hive> UserHive(uid_t uid) {
  return Hive::Get(UserHiveFile(uid), HiveKind::kUser);
}

// The names of HKEY_USERS in enumeration order: the current user's hive and,
// in a private system root, every other user hive there.
std::vector<std::u16string> UserHiveNames() {
  // The set drops duplicates and always holds the current uid; names are sorted afterwards by
  // folded text, not by uid, so 1000 comes before 999.
  std::set<uid_t> uids = {getuid()};
  if (std::optional<std::string> root = PrivateRootFolder()) {
    const std::string users = *root + "/users";
    if (DIR* dir = opendir(users.c_str())) {
      while (dirent* entry = readdir(dir)) {
        // Each directory entry is tried as a uid by giving it the SID prefix, so ".", ".." and
        // names that are not plain uids fail ParseUserSid.
        const std::u16string sid = u"S-1-22-1-" + Widen(entry->d_name);
        if (std::optional<uid_t> uid = ParseUserSid(sid); uid && UserHiveExists(*uid))
          uids.insert(*uid);
      }
      closedir(dir);
    }
  }
  std::vector<std::u16string> names;
  for (uid_t uid : uids)
    names.push_back(UserSid(uid));
  std::sort(names.begin(), names.end(), [](const std::u16string& a, const std::u16string& b) {
    return FoldName(a) < FoldName(b);
  });
  return names;
}

// ---------------------------------------------------------------------------
// Security descriptors.

// Control bits beyond those of winsys/security.
constexpr uint16_t kDaclAutoInheritRequired = 0x100;
// The four DACL and the four SACL control bits are copied as one group with their list, so a part
// taken from one descriptor brings its own defaulted, inherit and protected flags.
constexpr uint16_t kSaclAutoInheritRequired = 0x200;

// The control bits that go with each list (presence is kept apart).
constexpr uint16_t kDaclControl =
    SE_DACL_DEFAULTED | kDaclAutoInheritRequired | SE_DACL_AUTO_INHERITED | SE_DACL_PROTECTED;
constexpr uint16_t kSaclControl =
    SE_SACL_DEFAULTED | kSaclAutoInheritRequired | SE_SACL_AUTO_INHERITED | SE_SACL_PROTECTED;

// RegSetKeySecurity needs at least one of these four parts to be named.
constexpr SECURITY_INFORMATION kKnownParts = OWNER_SECURITY_INFORMATION |
                                             GROUP_SECURITY_INFORMATION |
                                             DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION;

// The parts of a key's stored descriptor: none stored gives no parts;
// nothing for damaged bytes.
std::optional<SecurityParts> StoredParts(const std::string& stored) {
  // A key that has never had a descriptor stored gives default parts, not a failure.
  if (stored.empty())
    return SecurityParts();
  if (!internal::IsValidSecurityDescriptorOfSize(stored.data(), stored.size()))
    return std::nullopt;
  return internal::ParseSecurityDescriptor(stored.data());
}

// The parts of a caller's descriptor, which has no stated size: it is read
// as far as its offsets and sizes reach, each at most 64 KiB. Nothing when
// it is not a valid self-relative descriptor.
std::optional<SecurityParts> GivenParts(const void* descriptor) {
  SECURITY_DESCRIPTOR_RELATIVE header;
  // Only the header is read here; an offset of a list whose present bit is clear is taken as 0,
  // since it is not used.
  std::memcpy(&header, descriptor, sizeof(header));
  const DWORD offsets[] = {header.Owner, header.Group,
                           (header.Control & SE_SACL_PRESENT) ? header.Sacl : 0,
                           (header.Control & SE_DACL_PRESENT) ? header.Dacl : 0};
  for (DWORD offset : offsets) {
    // Each used offset must lie within the first 64 KiB before the descriptor is read.
    if (offset > 0xFFFF)
      return std::nullopt;
  }
  // No part begins past 64 KiB, and none is longer, so 128 KiB holds them.
  if (!internal::IsValidSecurityDescriptorOfSize(descriptor, 0x20000))
    return std::nullopt;
  return internal::ParseSecurityDescriptor(descriptor);
}

// The parts `information` names, taken from `from` into `into`.
void CopyParts(const SecurityParts& from, SECURITY_INFORMATION information, SecurityParts* into) {
  // Only the named parts and their control bits change; every other field of `into` stays as it
  // was. With only DACL_SECURITY_INFORMATION the owner, group, SACL and their flags are untouched.
  if (information & OWNER_SECURITY_INFORMATION) {
    into->owner = from.owner;
    into->control = (into->control & ~SE_OWNER_DEFAULTED) | (from.control & SE_OWNER_DEFAULTED);
  }
  if (information & GROUP_SECURITY_INFORMATION) {
    into->group = from.group;
    into->control = (into->control & ~SE_GROUP_DEFAULTED) | (from.control & SE_GROUP_DEFAULTED);
  }
  if (information & DACL_SECURITY_INFORMATION) {
    into->dacl_present = from.dacl_present;
    into->dacl = from.dacl;
    into->control = (into->control & ~kDaclControl) | (from.control & kDaclControl);
  }
  if (information & SACL_SECURITY_INFORMATION) {
    into->sacl_present = from.sacl_present;
    into->sacl = from.sacl;
    into->control = (into->control & ~kSaclControl) | (from.control & kSaclControl);
  }
}

// ---------------------------------------------------------------------------
// Keys and handles.

// Where a key lies: a hive and the key's id and path in it. A null hive is
// HKEY_USERS itself, the container of the user hives.
struct Location {
  // Shared with every handle and walk on the same hive.
  std::shared_ptr<Hive> hive;
  // The key's id in its hive; kRootId when the location is the hive's root.
  int64_t id = Hive::kRootId;
  // The key's names from the hive root, used when the 32-bit view has to be applied below an
  // opened key.
  std::vector<std::u16string> path;
};

// What a key handle refers to; both fields are fixed at open, so a handle never changes key or
// rights.
class KeyObject : public KernelObject {
 public:
  KeyObject(Location location, REGSAM access) : location(std::move(location)), access(access) {}

  const Location location;
  const REGSAM access;  // Key rights, view bits removed.
};

// The key and access a handle stands for.
struct Target {
  // For a predefined root, the root's location with all key rights; for a handle, the handle's
  // own.
  Location location;
  REGSAM access = 0;
};

bool IsPredefined(HKEY key) {
  return key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE ||
         key == HKEY_USERS;
}

// Gives null for null and predefined handles and for handles of any other kind of object.
std::shared_ptr<KeyObject> KeyFromHandle(HKEY key) {
  if (!key || IsPredefined(key))
    return nullptr;
  // Looking a handle up must not change the caller's last error.
  const DWORD last_error = GetLastError();
  std::shared_ptr<KernelObject> object = ReferenceObjectByHandle(reinterpret_cast<HANDLE>(key));
  SetLastError(last_error);
  return std::dynamic_pointer_cast<KeyObject>(object);
}

// Splits a request into rights and a view. Setting both view bits is refused. Generic bits and
// MAXIMUM_ALLOWED are widened to key rights, and the final mask drops the generic bits themselves.
// GENERIC_READ | KEY_WOW64_32KEY gives rights KEY_READ and view KEY_WOW64_32KEY.
DWORD SplitAccess(REGSAM desired, REGSAM* rights, REGSAM* view) {
  *view = desired & KEY_WOW64_RES;
  if (*view == KEY_WOW64_RES)
    return ERROR_INVALID_PARAMETER;
  REGSAM access = desired & ~KEY_WOW64_RES;
  if (access & GENERIC_READ)
    access |= KEY_READ;
  if (access & GENERIC_WRITE)
    access |= KEY_WRITE;
  if (access & GENERIC_EXECUTE)
    access |= KEY_EXECUTE;
  if (access & (GENERIC_ALL | MAXIMUM_ALLOWED))
    access |= KEY_ALL_ACCESS;
  *rights = access & kKeyRights;
  return ERROR_SUCCESS;
}

// The path that `path` (from a hive's root) stands for in `view`: in the
// 32-bit view the machine's SOFTWARE key and what lies below it, except the
// shared Classes key, are those below SOFTWARE\WOW6432Node.
std::vector<std::u16string> Redirect(HiveKind kind, std::vector<std::u16string> path, REGSAM view) {
  // Only the machine hive's SOFTWARE in the 32-bit view is redirected. ["SOFTWARE","Foo"] becomes
  // ["SOFTWARE","WOW6432Node","Foo"], ["SOFTWARE"] alone becomes ["SOFTWARE","WOW6432Node"], and
  // paths already under WOW6432Node or Classes stay as they are.
  if (view != KEY_WOW64_32KEY || kind != HiveKind::kMachine || path.empty() ||
      !NamesEqual(path[0], u"SOFTWARE")) {
    return path;
  }
  if (path.size() >= 2 && (NamesEqual(path[1], u"WOW6432Node") || NamesEqual(path[1], u"Classes")))
    return path;
  path.insert(path.begin() + 1, u"WOW6432Node");
  return path;
}

// The start of a link's target path ("\REGISTRY\MACHINE\..." or
// "\REGISTRY\USER\..."); false for any other text.
// `*machine` tells which: the machine hive or HKEY_USERS.
bool ParseLinkTarget(std::u16string target, bool* machine, std::vector<std::u16string>* rest) {
  // Trailing NULs of the stored text are dropped; a NUL left inside the text refuses it.
  while (!target.empty() && target.back() == u'\0')
    target.pop_back();
  if (target.empty() || target.front() != u'\\' || target.find(u'\0') != std::u16string::npos)
    return false;
  std::vector<std::u16string> components;
  // "\\REGISTRY\\MACHINE\\SOFTWARE\\X" gives machine true and rest ["SOFTWARE","X"];
  // "\\REGISTRY\\USER" gives machine false and an empty rest, which is HKEY_USERS itself.
  if (SplitKeyPath(std::u16string_view(target).substr(1), &components) != ERROR_SUCCESS ||
      components.size() < 2 || !NamesEqual(components[0], u"REGISTRY")) {
    return false;
  }
  if (NamesEqual(components[1], u"MACHINE"))
    *machine = true;
  else if (NamesEqual(components[1], u"USER"))
    *machine = false;
  else
    return false;
  rest->assign(components.begin() + 2, components.end());
  return true;
}

// Options of one Resolve walk; open_last_link and make_link apply only when the component being
// looked at is the last one left.
struct ResolveRequest {
  bool create = false;
  bool open_last_link = false;  // The last component names a link key itself.
  bool make_link = false;       // A new last key is a link key.
  // Stored only on a key created as the last component.
  std::u16string_view class_name;
};

// Walks `components` from `start` in `view`, following links, creating
// missing keys when asked.
DWORD Resolve(Location start,
              const std::vector<std::u16string>& components,
              REGSAM view,
              const ResolveRequest& request,
              Location* out,
              DWORD* disposition) {
  // Each pass of the outer loop walks one hive in one transaction, from `current` until `rest` is
  // used up or a link is met. A link's target path is pushed onto the front of `rest` and the next
  // pass starts at the machine hive root or at HKEY_USERS.
  Location current = std::move(start);
  std::deque<std::u16string> rest(components.begin(), components.end());
  bool redirect_pending = true;
  bool created_last = false;
  int links = 0;
  for (;;) {
    // Inside HKEY_USERS the next component must name an existing user hive. It cannot be made, so
    // a create gets ERROR_ACCESS_DENIED, and a walk that ends here returns HKEY_USERS itself.
    if (!current.hive) {
      if (rest.empty()) {
        *out = current;
        *disposition = REG_OPENED_EXISTING_KEY;
        return ERROR_SUCCESS;
      }
      std::optional<uid_t> uid = ParseUserSid(rest.front());
      if (!uid || !UserHiveExists(*uid))
        return request.create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
      current = Location{UserHive(*uid), Hive::kRootId, {}};
      rest.pop_front();
    }
    if (redirect_pending) {
      // The view applies to the path as the caller gave it, not to link
      // targets.
      redirect_pending = false;
      // The view is applied to the start key's path together with the rest. If it changes a name
      // in the start key's own path, the walk restarts from the hive root. A handle at
      // ["SOFTWARE","Foo"] opened in the 32-bit view gives ["SOFTWARE","WOW6432Node","Foo",...];
      // index 1 differs, so the whole redirected path is walked from the root.
      std::vector<std::u16string> full = current.path;
      full.insert(full.end(), rest.begin(), rest.end());
      std::vector<std::u16string> redirected = Redirect(current.hive->kind(), full, view);
      const size_t base = current.path.size();
      bool keeps_base = redirected.size() >= base;
      for (size_t i = 0; keeps_base && i < base; ++i)
        keeps_base = NamesEqual(redirected[i], current.path[i]);
      if (!keeps_base) {
        current.id = Hive::kRootId;
        current.path.clear();
      }
      rest.assign(redirected.begin() + static_cast<ptrdiff_t>(current.path.size()),
                  redirected.end());
    }

    bool link_to_machine = false;
    {
      // A create needs a write transaction, since keys may be made during the walk.
      Hive::Transaction transaction(*current.hive, request.create);
      if (transaction.status() != ERROR_SUCCESS)
        return transaction.status();
      // The start key may have been deleted since its handle was opened; that is reported as
      // ERROR_KEY_DELETED rather than not found.
      if (current.id != Hive::kRootId) {
        KeyRecord self;
        const DWORD error = transaction.GetKey(current.id, &self);
        if (error != ERROR_SUCCESS)
          return error == ERROR_FILE_NOT_FOUND ? ERROR_KEY_DELETED : error;
      }
      bool followed_link = false;
      while (!rest.empty() && !followed_link) {
        const bool last = rest.size() == 1;
        KeyRecord child;
        DWORD error = transaction.FindChild(current.id, rest.front(), &child);
        if (error == ERROR_FILE_NOT_FOUND && request.create) {
          error = transaction.CreateChild(current.id, rest.front(),
                                          last ? request.class_name : std::u16string_view(),
                                          last && request.make_link, &child);
          // Only the last component's creation counts toward the disposition; intermediate keys
          // made on the way are not reported.
          created_last = last && error == ERROR_SUCCESS;
        }
        if (error != ERROR_SUCCESS)
          return error;
        rest.pop_front();
        current.id = child.id;
        current.path.push_back(child.name);
        // A link key is followed unless it is the last component and the caller asked for the link
        // itself; following it needs a REG_LINK target that ParseLinkTarget accepts, otherwise the
        // walk fails with ERROR_FILE_NOT_FOUND.
        if (!child.is_link || (last && request.open_last_link))
          continue;

        ValueRecord target;
        error = transaction.GetValue(child.id, kLinkValueName, &target);
        if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND)
          return error;
        std::vector<std::u16string> target_path;
        if (error == ERROR_FILE_NOT_FOUND || target.type != REG_LINK ||
            !ParseLinkTarget(TextOfBytes(target.data), &link_to_machine, &target_path)) {
          return ERROR_FILE_NOT_FOUND;
        }
        if (++links > kMaxLinkHops)
          return ERROR_CANT_RESOLVE_FILENAME;
        rest.insert(rest.begin(), target_path.begin(), target_path.end());
        followed_link = true;
      }
      // Keys created before a link are committed before the walk goes on to the link's target.
      if (const DWORD commit = transaction.Commit(); commit != ERROR_SUCCESS)
        return commit;
      if (!followed_link) {
        *out = std::move(current);
        *disposition = created_last ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        return ERROR_SUCCESS;
      }
    }
    // On at the link's target; hives are looked up with no hive held.
    current =
        link_to_machine ? Location{MachineHive(), Hive::kRootId, {}} : Location{nullptr, 0, {}};
    // After a link the key found is a different one, so an earlier creation no longer decides the
    // disposition.
    created_last = false;
  }
}

// Where paths below `key` start: the key's location, with the components of
// HKEY_CLASSES_ROOT in front of the caller's for that root.
DWORD StartOf(HKEY key, Target* start, std::vector<std::u16string>* prefix) {
  // Predefined roots are given every key right; a handle keeps the rights it was opened with.
  start->access = kKeyRights;
  if (key == HKEY_LOCAL_MACHINE) {
    start->location = Location{MachineHive(), Hive::kRootId, {}};
  } else if (key == HKEY_CURRENT_USER) {
    start->location = Location{UserHive(getuid()), Hive::kRootId, {}};
  } else if (key == HKEY_USERS) {
    start->location = Location{nullptr, 0, {}};
  } else if (key == HKEY_CLASSES_ROOT) {
    // HKEY_CLASSES_ROOT is the machine's SOFTWARE\\Classes; its two names go in front of the
    // caller's components.
    start->location = Location{MachineHive(), Hive::kRootId, {}};
    *prefix = {u"SOFTWARE", u"Classes"};
  } else {
    std::shared_ptr<KeyObject> object = KeyFromHandle(key);
    if (!object)
      return ERROR_INVALID_HANDLE;
    start->location = object->location;
    start->access = object->access;
  }
  return ERROR_SUCCESS;
}

// The key a handle (or root) stands for itself.
DWORD Locate(HKEY key, Target* target) {
  std::vector<std::u16string> prefix;
  if (const DWORD error = StartOf(key, target, &prefix); error != ERROR_SUCCESS)
    return error;
  if (prefix.empty())
    return ERROR_SUCCESS;
  DWORD disposition = 0;
  Location start = target->location;
  return Resolve(std::move(start), prefix, 0, ResolveRequest(), &target->location, &disposition);
}

DWORD CheckAccess(const Target& target, REGSAM needed) {
  // All the bits of `needed` must have been granted when the handle was opened.
  return (target.access & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Runs `body(transaction, key id)` in a transaction on the hive of the key
// at `location` (in a hive), once the key is found still there. A write is
// committed when `body` gives ERROR_SUCCESS and rolled back otherwise.
template <typename Body>
DWORD InTransaction(const Location& location, bool write, Body&& body) {
  // A read or write transaction on the key's hive; the key is checked again inside it, since
  // another handle may have deleted it.
  Hive::Transaction transaction(*location.hive, write);
  if (const DWORD error = transaction.status(); error != ERROR_SUCCESS)
    return error;
  KeyRecord key;
  if (const DWORD error = transaction.GetKey(location.id, &key); error != ERROR_SUCCESS)
    return error == ERROR_FILE_NOT_FOUND ? ERROR_KEY_DELETED : error;
  const DWORD error = body(transaction, location.id);
  if (error != ERROR_SUCCESS || !write)
    return error;
  return transaction.Commit();
}

// Runs `body(transaction, key id)` on the key a handle (or root) stands for,
// which must have been opened with `needed`, as InTransaction does; for
// HKEY_USERS itself, which lies in no hive, `body(nullptr, 0)`.
template <typename Body>
DWORD OnKey(HKEY key, REGSAM needed, bool write, Body&& body) {
  // The rights are checked against those of the handle, not against the stored descriptor.
  Target target;
  if (const DWORD error = Locate(key, &target); error != ERROR_SUCCESS)
    return error;
  if (const DWORD error = CheckAccess(target, needed); error != ERROR_SUCCESS)
    return error;
  if (!target.location.hive)
    return body(nullptr, 0);
  // Adapts `body` to take a pointer, so the same callable also serves HKEY_USERS through null.
  return InTransaction(target.location, write, [&body](Hive::Transaction& transaction, int64_t id) {
    return body(&transaction, id);
  });
}

// Copies a value's bytes out as RegQueryValueExW does: only the size when
// `data` is null, ERROR_MORE_DATA and the size when they do not fit.
DWORD CopyData(const std::string& bytes, BYTE* data, DWORD* data_size) {
  // A null size means nothing is copied or reported and the call succeeds.
  if (!data_size)
    return ERROR_SUCCESS;
  const DWORD size = static_cast<DWORD>(bytes.size());
  if (data && *data_size < size) {
    *data_size = size;
    return ERROR_MORE_DATA;
  }
  if (data && size)
    std::memcpy(data, bytes.data(), size);
  *data_size = size;
  return ERROR_SUCCESS;
}

// Deletes the key at `location` (in a hive) in a write of its own.
DWORD DeleteKeyAt(const Location& location) {
  // A delete of its own; it fails with ERROR_KEY_DELETED when the key is already gone, and the
  // hive's refusal passes up as kErrorCannotDelete.
  return InTransaction(location, true, [](Hive::Transaction& transaction, int64_t id) {
    return transaction.DeleteKey(id);
  });
}

// Whether the caller's token gets `rights` on the key at `location` under the
// descriptor stored with it; a key without one, or without a DACL, allows
// everything.
DWORD CheckStoredSecurity(const Location& location, REGSAM rights) {
  // HKEY_USERS has no descriptor to check, and asking for no rights always passes.
  if (!location.hive || rights == 0)
    return ERROR_SUCCESS;
  std::string stored;
  // The descriptor is read in its own read transaction, after Resolve's transaction has ended.
  if (const DWORD error = InTransaction(location, false,
                                        [&stored](Hive::Transaction& transaction, int64_t id) {
                                          return transaction.GetSecurity(id, &stored);
                                        });
      error != ERROR_SUCCESS) {
    return error;
  }
  const std::optional<SecurityParts> parts = StoredParts(stored);
  // A damaged descriptor opens nothing.
  if (!parts)
    return ERROR_ACCESS_DENIED;
  if (!parts->dacl_present)
    return ERROR_SUCCESS;
  TokenIdentity identity;
  // The thread's effective token gives the identity matched against the DACL.
  if (!GetTokenIdentity(GetCurrentThreadEffectiveToken(), &identity))
    return ERROR_ACCESS_DENIED;
  DWORD granted = 0;
  return internal::CheckAccess(*parts, identity, rights, &granted) ? ERROR_SUCCESS
                                                                   : ERROR_ACCESS_DENIED;
}

DWORD OpenOrCreate(HKEY key,
                   const char16_t* sub_key,
                   REGSAM desired_access,
                   const ResolveRequest& request,
                   HKEY* result,
                   DWORD* disposition) {
  // `components` starts with any HKEY_CLASSES_ROOT prefix, and the caller's sub-key names are
  // appended after it.
  Target start;
  std::vector<std::u16string> components;
  if (const DWORD error = StartOf(key, &start, &components); error != ERROR_SUCCESS)
    return error;
  REGSAM rights = 0;
  REGSAM view = 0;
  if (DWORD error = SplitAccess(desired_access, &rights, &view); error != ERROR_SUCCESS)
    return error;
  if (DWORD error = SplitKeyPath(sub_key, &components); error != ERROR_SUCCESS)
    return error;
  Location location;
  DWORD made = 0;
  // Only the final key's descriptor is checked, with the rights the caller asked for, and the new
  // handle holds those rights.
  if (const DWORD error =
          Resolve(std::move(start.location), components, view, request, &location, &made);
      error != ERROR_SUCCESS) {
    return error;
  }
  // A key made just now belongs to its maker.
  if (made != REG_CREATED_NEW_KEY) {
    if (const DWORD error = CheckStoredSecurity(location, rights); error != ERROR_SUCCESS)
      return error;
  }
  *result = reinterpret_cast<HKEY>(
      CreateHandleForObject(std::make_shared<KeyObject>(std::move(location), rights)));
  if (disposition)
    *disposition = made;
  return ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------
// The exports of "ntdll.dll".

struct NtdllExports {
  // Guards `hidden`, which lookups and tests may use from different threads.
  std::mutex lock;
  std::set<std::string> hidden;
};

NtdllExports& Ntdll() {
  // Allocated once and never freed, so it stays valid during static destruction.
  static NtdllExports* const exports = new NtdllExports;
  return *exports;
}

}  // namespace

LONG RegCreateKeyExW(HKEY key,
                     const char16_t* sub_key,
                     DWORD reserved,
                     const char16_t* class_name,
                     DWORD options,
                     REGSAM desired_access,
                     const SECURITY_ATTRIBUTES* security_attributes,
                     HKEY* result,
                     DWORD* disposition) {
  // A null key is rejected before any output is touched; every later failure leaves `*result`
  // null.
  if (!key)
    return ERROR_INVALID_HANDLE;
  // Security attributes are refused, and options may hold only the volatile and create-link bits.
  if (!result || reserved != 0 || security_attributes ||
      (options & ~(REG_OPTION_VOLATILE | REG_OPTION_CREATE_LINK)) != 0) {
    return ERROR_INVALID_PARAMETER;
  }
  *result = nullptr;
  std::u16string_view class_text;
  if (class_name) {
    const size_t length = BoundedLength(class_name, kMaxValueNameLength);
    if (length > kMaxValueNameLength)
      return ERROR_INVALID_PARAMETER;
    class_text = std::u16string_view(class_name, length);
  }
  ResolveRequest request;
  request.create = true;
  // Creating a link also opens an existing link at the last component as itself instead of
  // following it.
  request.make_link = (options & REG_OPTION_CREATE_LINK) != 0;
  request.open_last_link = request.make_link;
  request.class_name = class_text;
  return static_cast<LONG>(
      OpenOrCreate(key, sub_key, desired_access, request, result, disposition));
}

LONG RegOpenKeyExW(HKEY key,
                   const char16_t* sub_key,
                   DWORD options,
                   REGSAM desired_access,
                   HKEY* result) {
  if (!key)
    return ERROR_INVALID_HANDLE;
  if (!result || (options & ~REG_OPTION_OPEN_LINK) != 0)
    return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  ResolveRequest request;
  // With REG_OPTION_OPEN_LINK the last component, if it is a link, is opened as itself.
  request.open_last_link = (options & REG_OPTION_OPEN_LINK) != 0;
  return static_cast<LONG>(OpenOrCreate(key, sub_key, desired_access, request, result, nullptr));
}

LONG RegCloseKey(HKEY key) {
  // Predefined roots are never really opened, so closing one does nothing and succeeds.
  if (IsPredefined(key))
    return ERROR_SUCCESS;
  if (!KeyFromHandle(key))
    return ERROR_INVALID_HANDLE;
  // Closing must not change the caller's last error.
  const DWORD last_error = GetLastError();
  CloseHandle(reinterpret_cast<HANDLE>(key));
  SetLastError(last_error);
  return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY key,
                      const char16_t* value_name,
                      DWORD* reserved,
                      DWORD* type,
                      BYTE* data,
                      DWORD* data_size) {
  // A data buffer without a size is refused; a size without a buffer asks only for the size.
  if (reserved || (data && !data_size))
    return ERROR_INVALID_PARAMETER;
  std::u16string_view name;
  if (const DWORD error = CheckValueName(value_name, &name); error != ERROR_SUCCESS)
    return error;
  ValueRecord value;
  if (const DWORD error = OnKey(key, KEY_QUERY_VALUE, false,
                                [&](Hive::Transaction* transaction, int64_t id) {
                                  // HKEY_USERS itself holds no values.
                                  return transaction ? transaction->GetValue(id, name, &value)
                                                     : ERROR_FILE_NOT_FOUND;
                                });
      error != ERROR_SUCCESS) {
    return error;
  }
  // The type is written even when CopyData then returns ERROR_MORE_DATA.
  if (type)
    *type = value.type;
  return CopyData(value.data, data, data_size);
}

LONG RegSetValueExW(HKEY key,
                    const char16_t* value_name,
                    DWORD reserved,
                    DWORD type,
                    const BYTE* data,
                    DWORD data_size) {
  if (!data && data_size)
    return ERROR_INVALID_PARAMETER;
  std::u16string_view name;
  if (const DWORD error = CheckValueName(value_name, &name); error != ERROR_SUCCESS)
    return error;
  // A null buffer with a zero size stores an empty value.
  const std::string_view bytes(reinterpret_cast<const char*>(data), data ? data_size : 0);
  return OnKey(key, KEY_SET_VALUE, true, [&](Hive::Transaction* transaction, int64_t id) {
    // HKEY_USERS takes no values.
    return transaction ? transaction->SetValue(id, name, type, bytes) : ERROR_ACCESS_DENIED;
  });
}

LONG RegDeleteValueW(HKEY key, const char16_t* value_name) {
  std::u16string_view name;
  if (const DWORD error = CheckValueName(value_name, &name); error != ERROR_SUCCESS)
    return error;
  return OnKey(key, KEY_SET_VALUE, true, [&](Hive::Transaction* transaction, int64_t id) {
    return transaction ? transaction->DeleteValue(id, name) : ERROR_FILE_NOT_FOUND;
  });
}

// Deletes through a handle of its own. The sub-key is opened with DELETE and the caller's view
// bits, the object is kept while that handle is closed, and the key it names is deleted. A null or
// empty sub-key names `key` itself.
LONG RegDeleteKeyExW(HKEY key, const char16_t* sub_key, REGSAM view_access, DWORD reserved) {
  if (!key)
    return ERROR_INVALID_HANDLE;
  HKEY opened = nullptr;
  const LONG open = RegOpenKeyExW(key, sub_key, 0, DELETE | (view_access & KEY_WOW64_RES), &opened);
  if (open != ERROR_SUCCESS)
    return open;
  std::shared_ptr<KeyObject> object = KeyFromHandle(opened);
  RegCloseKey(opened);
  // HKEY_USERS itself cannot be deleted.
  if (!object || !object->location.hive)
    return ERROR_ACCESS_DENIED;
  const DWORD error = DeleteKeyAt(object->location);
  // The hive's refusal to delete is reported as access denied, as STATUS_CANNOT_DELETE is in
  // RtlNtStatusToDosError.
  return error == kErrorCannotDelete ? ERROR_ACCESS_DENIED : error;
}

LONG RegEnumValueW(HKEY key,
                   DWORD index,
                   char16_t* value_name,
                   DWORD* value_name_size,
                   DWORD* reserved,
                   DWORD* type,
                   BYTE* data,
                   DWORD* data_size) {
  if (!value_name || !value_name_size || reserved || (data && !data_size))
    return ERROR_INVALID_PARAMETER;
  ValueRecord value;
  if (const DWORD error = OnKey(key, KEY_QUERY_VALUE, false,
                                [&](Hive::Transaction* transaction, int64_t id) {
                                  // HKEY_USERS has no values, so its enumeration is empty from
                                  // index 0.
                                  return transaction ? transaction->EnumValue(id, index, &value)
                                                     : ERROR_NO_MORE_ITEMS;
                                });
      error != ERROR_SUCCESS) {
    return error;
  }
  const DWORD size = static_cast<DWORD>(value.data.size());
  if (type)
    *type = value.type;
  // When the name does not fit, only the type and data size are reported and no data is copied.
  if (CopyName(value.name, value_name, value_name_size) != ERROR_SUCCESS) {
    if (data_size)
      *data_size = size;
    return ERROR_MORE_DATA;
  }
  return CopyData(value.data, data, data_size);
}

LONG RegEnumKeyExW(HKEY key,
                   DWORD index,
                   char16_t* name,
                   DWORD* name_size,
                   DWORD* reserved,
                   char16_t* class_name,
                   DWORD* class_size,
                   FILETIME* last_write_time) {
  if (!name || !name_size || reserved || (class_name && !class_size))
    return ERROR_INVALID_PARAMETER;
  KeyRecord sub_key;
  // Under HKEY_USERS the list of user hives is rebuilt on each call, so an index refers to the
  // list as it is at that moment.
  const auto enum_key = [&](Hive::Transaction* transaction, int64_t id) {
    if (transaction)
      return transaction->EnumKey(id, index, &sub_key);
    const std::vector<std::u16string> users = UserHiveNames();
    if (index >= users.size())
      return ERROR_NO_MORE_ITEMS;
    sub_key.name = users[index];
    return ERROR_SUCCESS;
  };
  if (const DWORD error = OnKey(key, KEY_ENUMERATE_SUB_KEYS, false, enum_key);
      error != ERROR_SUCCESS) {
    return error;
  }
  // A name that does not fit leaves `*name_size` as given, without the needed length.
  if (CopyName(sub_key.name, name, name_size) != ERROR_SUCCESS)
    return ERROR_MORE_DATA;
  if (class_name && CopyName(sub_key.class_name, class_name, class_size) != ERROR_SUCCESS)
    return ERROR_MORE_DATA;
  if (last_write_time)
    *last_write_time = Uint64ToFileTime(static_cast<uint64_t>(sub_key.last_write));
  return ERROR_SUCCESS;
}

LONG RegQueryInfoKeyW(HKEY key,
                      char16_t* class_name,
                      DWORD* class_size,
                      DWORD* reserved,
                      DWORD* sub_keys,
                      DWORD* max_sub_key_length,
                      DWORD* max_class_length,
                      DWORD* values,
                      DWORD* max_value_name_length,
                      DWORD* max_value_length,
                      DWORD* security_descriptor_size,
                      FILETIME* last_write_time) {
  if (reserved || (class_name && !class_size))
    return ERROR_INVALID_PARAMETER;
  KeyRecord self;
  KeyCounts counts;
  std::string descriptor;
  // HKEY_USERS reports only its subkey count and longest name; every other count stays at its
  // default.
  const auto read_key = [&](Hive::Transaction* transaction, int64_t id) {
    if (!transaction) {
      const std::vector<std::u16string> users = UserHiveNames();
      counts.sub_keys = static_cast<DWORD>(users.size());
      for (const std::u16string& user : users)
        counts.max_sub_key_length = std::max(counts.max_sub_key_length, DWORD(user.size()));
      return ERROR_SUCCESS;
    }
    DWORD error = transaction->GetKey(id, &self);
    if (error == ERROR_SUCCESS)
      error = transaction->Counts(id, &counts);
    if (error == ERROR_SUCCESS)
      error = transaction->GetSecurity(id, &descriptor);
    return error;
  };
  if (const DWORD error = OnKey(key, KEY_QUERY_VALUE, false, read_key); error != ERROR_SUCCESS)
    return error;
  if (class_name) {
    // A local copy keeps `*class_size` until the outcome is known: it gets the length on success
    // and the needed length, without its NUL, when the buffer is too small.
    DWORD capacity = *class_size;
    if (CopyName(self.class_name, class_name, &capacity) != ERROR_SUCCESS) {
      *class_size = static_cast<DWORD>(self.class_name.size());
      return ERROR_MORE_DATA;
    }
    *class_size = capacity;
  } else if (class_size) {
    *class_size = static_cast<DWORD>(self.class_name.size());
  }
  if (sub_keys)
    *sub_keys = counts.sub_keys;
  if (max_sub_key_length)
    *max_sub_key_length = counts.max_sub_key_length;
  if (max_class_length)
    *max_class_length = counts.max_class_length;
  if (values)
    *values = counts.values;
  if (max_value_name_length)
    *max_value_name_length = counts.max_value_name_length;
  if (max_value_length)
    *max_value_length = counts.max_value_length;
  // A key with no stored descriptor reports the size of an empty self-relative header.
  if (security_descriptor_size) {
    *security_descriptor_size =
        descriptor.empty() ? DWORD(sizeof(SECURITY_DESCRIPTOR_RELATIVE)) : DWORD(descriptor.size());
  }
  if (last_write_time)
    *last_write_time = Uint64ToFileTime(static_cast<uint64_t>(self.last_write));
  return ERROR_SUCCESS;
}

LONG RegGetKeySecurity(HKEY key,
                       SECURITY_INFORMATION information,
                       void* descriptor,
                       DWORD* descriptor_size) {
  if (!descriptor_size)
    return ERROR_INVALID_PARAMETER;
  std::string stored;
  // The rights needed depend on which parts are asked for, as RightsToReadSecurity gives them.
  if (const DWORD error = OnKey(key, internal::RightsToReadSecurity(information), false,
                                [&stored](Hive::Transaction* transaction, int64_t id) {
                                  // HKEY_USERS gives an empty descriptor, so default parts are
                                  // built for it.
                                  return transaction ? transaction->GetSecurity(id, &stored)
                                                     : ERROR_SUCCESS;
                                });
      error != ERROR_SUCCESS) {
    return error;
  }
  const std::optional<SecurityParts> parts = StoredParts(stored);
  // Stored bytes that are not a valid descriptor give ERROR_BADDB.
  if (!parts)
    return ERROR_BADDB;
  SecurityParts wanted;
  // Only the asked-for parts are copied into an otherwise default descriptor before it is built.
  CopyParts(*parts, information, &wanted);
  const std::vector<uint8_t> bytes = internal::BuildSecurityDescriptor(wanted);
  // A null buffer or one too small gets the needed size and ERROR_INSUFFICIENT_BUFFER.
  if (!descriptor || *descriptor_size < bytes.size()) {
    *descriptor_size = static_cast<DWORD>(bytes.size());
    return ERROR_INSUFFICIENT_BUFFER;
  }
  std::memcpy(descriptor, bytes.data(), bytes.size());
  *descriptor_size = static_cast<DWORD>(bytes.size());
  return ERROR_SUCCESS;
}

LONG RegSetKeySecurity(HKEY key, SECURITY_INFORMATION information, const void* descriptor) {
  if (!descriptor || (information & kKnownParts) == 0)
    return ERROR_INVALID_PARAMETER;
  // The caller's descriptor is checked before any transaction starts, so a bad one changes
  // nothing.
  const std::optional<SecurityParts> given = GivenParts(descriptor);
  if (!given)
    return ERROR_INVALID_SECURITY_DESCR;
  const auto set_security = [&](Hive::Transaction* transaction, int64_t id) {
    if (!transaction)
      return ERROR_ACCESS_DENIED;
    std::string stored;
    if (const DWORD error = transaction->GetSecurity(id, &stored); error != ERROR_SUCCESS)
      return error;
    // A damaged stored descriptor is replaced by what is given.
    SecurityParts parts = StoredParts(stored).value_or(SecurityParts());
    CopyParts(*given, information, &parts);
    // The protected flags, when named, override the protected bits that came with the copied
    // lists; asking for PROTECTED wins over asking for UNPROTECTED.
    if (information & PROTECTED_DACL_SECURITY_INFORMATION)
      parts.control |= SE_DACL_PROTECTED;
    else if (information & UNPROTECTED_DACL_SECURITY_INFORMATION)
      parts.control &= static_cast<uint16_t>(~SE_DACL_PROTECTED);
    if (information & PROTECTED_SACL_SECURITY_INFORMATION)
      parts.control |= SE_SACL_PROTECTED;
    else if (information & UNPROTECTED_SACL_SECURITY_INFORMATION)
      parts.control &= static_cast<uint16_t>(~SE_SACL_PROTECTED);
    const std::vector<uint8_t> bytes = internal::BuildSecurityDescriptor(parts);
    return transaction->SetSecurity(
        id, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  };
  // A write transaction, committed only when SetSecurity succeeds.
  return OnKey(key, internal::RightsToWriteSecurity(information), true, set_security);
}

NTSTATUS NtDeleteKey(HANDLE key) {
  std::shared_ptr<KeyObject> object = KeyFromHandle(reinterpret_cast<HKEY>(key));
  if (!object)
    return STATUS_INVALID_HANDLE;
  // Needs DELETE among the rights the handle was opened with; no descriptor is checked here.
  if (!(object->access & DELETE))
    return STATUS_ACCESS_DENIED;
  // The HKEY_USERS container cannot be deleted.
  if (!object->location.hive)
    return STATUS_CANNOT_DELETE;
  // Maps the hive's errors to NT statuses; any error not listed becomes STATUS_REGISTRY_IO_FAILED.
  switch (DeleteKeyAt(object->location)) {
    case ERROR_SUCCESS:
      return STATUS_SUCCESS;
    case kErrorCannotDelete:
      return STATUS_CANNOT_DELETE;
    case ERROR_KEY_DELETED:
      return STATUS_KEY_DELETED;
    case ERROR_ACCESS_DENIED:
      return STATUS_ACCESS_DENIED;
    case ERROR_DISK_FULL:
      return STATUS_DISK_FULL;
    case ERROR_NOT_ENOUGH_MEMORY:
      return STATUS_NO_MEMORY;
    case ERROR_BADDB:
    case ERROR_REGISTRY_CORRUPT:
      return STATUS_REGISTRY_CORRUPT;
    default:
      return STATUS_REGISTRY_IO_FAILED;
  }
}

ULONG RtlNtStatusToDosError(NTSTATUS status) {
  struct Mapping {
    NTSTATUS status;
    DWORD error;
  };
  // Each status maps to one error, with STATUS_CANNOT_DELETE becoming access denied like
  // RegDeleteKeyExW; any status not in the table gives ERROR_MR_MID_NOT_FOUND.
  static constexpr Mapping kMappings[] = {
      {STATUS_SUCCESS, ERROR_SUCCESS},
      {STATUS_INVALID_HANDLE, ERROR_INVALID_HANDLE},
      {STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
      {STATUS_NO_MEMORY, ERROR_NOT_ENOUGH_MEMORY},
      {STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {STATUS_OBJECT_NAME_NOT_FOUND, ERROR_FILE_NOT_FOUND},
      {STATUS_DISK_FULL, ERROR_DISK_FULL},
      {STATUS_CANNOT_DELETE, ERROR_ACCESS_DENIED},
      {STATUS_REGISTRY_CORRUPT, ERROR_BADDB},
      {STATUS_REGISTRY_IO_FAILED, ERROR_REGISTRY_IO_FAILED},
      {STATUS_KEY_DELETED, ERROR_KEY_DELETED},
  };
  for (const Mapping& mapping : kMappings) {
    if (mapping.status == status)
      return mapping.error;
  }
  return ERROR_MR_MID_NOT_FOUND;
}

// Only NtDeleteKey and RtlNtStatusToDosError can be found, and a name hidden for testing is found
// as missing.
void* GetNtdllProcAddress(const char* name) {
  if (!name)
    return nullptr;
  NtdllExports& exports = Ntdll();
  std::lock_guard<std::mutex> guard(exports.lock);
  if (exports.hidden.count(name))
    return nullptr;
  if (std::strcmp(name, "NtDeleteKey") == 0)
    return reinterpret_cast<void*>(&NtDeleteKey);
  if (std::strcmp(name, "RtlNtStatusToDosError") == 0)
    return reinterpret_cast<void*>(&RtlNtStatusToDosError);
  return nullptr;
}

// Changes which names GetNtdllProcAddress withholds, under the same lock as lookups; hiding a name
// twice or showing one never hidden has no further effect.
void SetNtdllExportHiddenForTesting(const char* name, bool hidden) {
  NtdllExports& exports = Ntdll();
  std::lock_guard<std::mutex> guard(exports.lock);
  if (hidden)
    exports.hidden.insert(name);
  else
    exports.hidden.erase(name);
}

}  // namespace winsys
