/*
 * Provides GetNamedSecurityInfoW, SetNamedSecurityInfoW, GetSecurityInfo and SetSecurityInfo for
 * files and registry keys, each naming the object by name or by handle. All four forward to
 * GetInfo or SetInfo, which check the object type and open the object through OpenObject with the
 * rights the selected parts need. Reads parse the stored descriptor into SecurityParts, and
 * HandOut copies the selected parts into a new LocalAlloc block, pointing the out pointers inside
 * it. Writes first check and copy the caller's parts in GivenParts, then store them. Errors are
 * returned as values with the last error restored; only the named set propagates to children.
 */
#include "winsys/security/security_info.h"

#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "winsys/base/local_memory.h"
#include "winsys/files/files.h"
#include "winsys/paths/paths.h"
#include "winsys/security/file_security.h"
#include "winsys/security/registry_security.h"

namespace winsys {
namespace {

using internal::SecurityParts;

// Returns nullopt for a null or invalid SID; otherwise copies exactly GetLengthSid bytes.
std::optional<std::vector<uint8_t>> CopySid(PSID sid) {
  if (!sid || !IsValidSid(sid))
    return std::nullopt;
  const auto* bytes = static_cast<const uint8_t*>(sid);
  return std::vector<uint8_t>(bytes, bytes + GetLengthSid(sid));
}

// The parts a write gives; ERROR_SUCCESS or the error of a bad part.
DWORD GivenParts(SECURITY_INFORMATION information,
                 PSID owner,
                 PSID group,
                 const ACL* dacl,
                 const ACL* sacl,
                 SecurityParts* parts) {
  // Both SIDs are checked before either is copied, so a bad group leaves no owner copied into
  // parts.
  if ((information & OWNER_SECURITY_INFORMATION) && !IsValidSid(owner))
    return ERROR_INVALID_OWNER;
  if ((information & GROUP_SECURITY_INFORMATION) && !IsValidSid(group))
    return ERROR_INVALID_PRIMARY_GROUP;
  if (information & OWNER_SECURITY_INFORMATION)
    parts->owner = CopySid(owner);
  if (information & GROUP_SECURITY_INFORMATION)
    parts->group = CopySid(group);
  // Runs the same steps for the DACL and the SACL, writing through pointers into parts.
  const struct {
    SECURITY_INFORMATION bit;
    const ACL* acl;
    bool* present;
    std::optional<std::vector<uint8_t>>* list;
  } lists[] = {{DACL_SECURITY_INFORMATION, dacl, &parts->dacl_present, &parts->dacl},
               {SACL_SECURITY_INFORMATION, sacl, &parts->sacl_present, &parts->sacl}};
  for (const auto& list : lists) {
    if (!(information & list.bit))
      continue;
    *list.present = true;
    // A selected list with a null pointer stays present with no bytes, so it is written as a null
    // DACL or SACL.
    if (!list.acl)
      continue;
    if (!IsValidAcl(list.acl))
      return ERROR_INVALID_ACL;
    const auto* bytes = reinterpret_cast<const uint8_t*>(list.acl);
    *list.list = std::vector<uint8_t>(bytes, bytes + list.acl->AclSize);
  }
  return ERROR_SUCCESS;
}

// Hands out the selected parts of `full` as a new descriptor.
DWORD HandOut(const SecurityParts& full,
              SECURITY_INFORMATION information,
              PSID* owner,
              PSID* group,
              PACL* dacl,
              PACL* sacl,
              PSECURITY_DESCRIPTOR* descriptor) {
  SecurityParts selected;
  if (information & OWNER_SECURITY_INFORMATION)
    selected.owner = full.owner;
  if (information & GROUP_SECURITY_INFORMATION)
    selected.group = full.group;
  if (information & DACL_SECURITY_INFORMATION) {
    selected.dacl_present = full.dacl_present;
    selected.dacl = full.dacl;
    // Only the protection and auto-inherit bits of a selected list are carried over; other control
    // bits come from the builder.
    selected.control |= full.control & (SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED);
  }
  if (information & SACL_SECURITY_INFORMATION) {
    selected.sacl_present = full.sacl_present;
    selected.sacl = full.sacl;
    selected.control |= full.control & (SE_SACL_PROTECTED | SE_SACL_AUTO_INHERITED);
  }
  const std::vector<uint8_t> bytes = internal::BuildSecurityDescriptor(selected);
  // The descriptor and its parts share one block, so the out pointers stay valid only as long as
  // the returned descriptor.
  void* buffer = LocalAlloc(bytes.size());
  if (!buffer)
    return ERROR_NOT_ENOUGH_MEMORY;
  std::memcpy(buffer, bytes.data(), bytes.size());
  BOOL present = false;
  PSID sid = nullptr;
  PACL acl = nullptr;
  // Each out pointer is optional. A getter that fails leaves its pointer as the caller set it.
  if (owner && GetSecurityDescriptorOwner(buffer, &sid, nullptr))
    *owner = sid;
  if (group && GetSecurityDescriptorGroup(buffer, &sid, nullptr))
    *group = sid;
  if (dacl && GetSecurityDescriptorDacl(buffer, &present, &acl, nullptr))
    *dacl = acl;
  if (sacl && GetSecurityDescriptorSacl(buffer, &present, &acl, nullptr))
    *sacl = acl;
  *descriptor = buffer;
  return ERROR_SUCCESS;
}

// Files and registry keys are handled. The other listed types return ERROR_NOT_SUPPORTED, and any
// unknown type returns ERROR_INVALID_PARAMETER.
DWORD CheckObjectType(SE_OBJECT_TYPE type) {
  switch (type) {
    case SE_FILE_OBJECT:
    case SE_REGISTRY_KEY:
      return ERROR_SUCCESS;
    case SE_SERVICE:
    case SE_PRINTER:
    case SE_LMSHARE:
    case SE_KERNEL_OBJECT:
    case SE_WINDOW_OBJECT:
      return ERROR_NOT_SUPPORTED;
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

// The host path of a file name, or the error.
DWORD HostPathOf(std::u16string_view name, std::string* path) {
  // An empty name is refused without conversion. A failure that left no last error falls back to
  // ERROR_INVALID_NAME.
  std::optional<std::string> host = name.empty() ? std::nullopt : ToLinuxPath(name);
  if (!host) {
    const DWORD error = GetLastError();
    return error ? error : ERROR_INVALID_NAME;
  }
  *path = *host;
  return ERROR_SUCCESS;
}

// Whether `needed` is within what a file handle was opened with.
bool HandleGrants(HANDLE file, DWORD needed) {
  DWORD access = FileAccessForHandle(file);
  // Generic bits in the handle's access are mapped first, so a handle opened with GENERIC_READ
  // counts as FILE_GENERIC_READ. Every needed bit must then be present.
  MapGenericMask(&access, &kFileGenericMapping);
  return (access & needed) == needed;
}

// The path the descriptor behind a file handle has now.
std::string PathOfDescriptor(int fd) {
  char buffer[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  // readlink doesn't null-terminate, so the string is built from the returned length. Any failure
  // gives an empty path.
  const ssize_t length = readlink(link.c_str(), buffer, sizeof(buffer));
  return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

// The object a call names: a file or registry key by name, or an open
// handle to one.
using ObjectRef = std::variant<std::u16string_view, HANDLE>;

// An object opened for reading or writing its descriptor: a registry key,
// or a file by path and, when open, its descriptor.
class OpenObject {
 public:
  OpenObject() = default;
  OpenObject(const OpenObject&) = delete;
  OpenObject& operator=(const OpenObject&) = delete;
  ~OpenObject() {
    // Only keys opened here by name are closed; a key passed in as a handle stays the caller's.
    if (owns_key_)
      internal::CloseRegistryKey(key_);
  }

  // Opens a named object for `rights`, or checks that a handle is of
  // `type` and was opened with them. ERROR_SUCCESS or the error.
  DWORD Open(const ObjectRef& object, SE_OBJECT_TYPE type, DWORD rights) {
    // A named file is checked by path and keeps fd_ at -1. A file handle keeps its descriptor and
    // finds its path through /proc.
    if (const std::u16string_view* name = std::get_if<std::u16string_view>(&object)) {
      if (type == SE_REGISTRY_KEY) {
        is_key_ = true;
        if (const DWORD error = internal::OpenRegistryKeyByName(*name, rights, &key_))
          return error;
        owns_key_ = true;
        return ERROR_SUCCESS;
      }
      if (const DWORD error = HostPathOf(*name, &path_))
        return error;
      return internal::CheckFileOpenAccess(path_, rights) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
    }
    const HANDLE handle = std::get<HANDLE>(object);
    if (type == SE_REGISTRY_KEY) {
      if (!internal::IsRegistryKey(handle))
        return ERROR_INVALID_HANDLE;
      is_key_ = true;
      key_ = handle;
      return ERROR_SUCCESS;
    }
    fd_ = FileDescriptorForHandle(handle);
    if (fd_ < 0)
      return ERROR_INVALID_HANDLE;
    if (!HandleGrants(handle, rights))
      return ERROR_ACCESS_DENIED;
    path_ = PathOfDescriptor(fd_);
    return ERROR_SUCCESS;
  }

  // The descriptor: a file's whole, a key's with the parts `information`
  // selects.
  DWORD Read(SECURITY_INFORMATION information, SecurityParts* parts) const {
    // For a file, information is ignored and the whole descriptor is read. A key's bytes are
    // checked against their size before they are parsed.
    if (!is_key_)
      return internal::ReadFileSecurity(path_, fd_, parts);
    std::vector<uint8_t> bytes;
    if (const DWORD error = internal::ReadRegistryKeySecurity(key_, information, &bytes))
      return error;
    if (!internal::IsValidSecurityDescriptorOfSize(bytes.data(), bytes.size()))
      return ERROR_INVALID_SECURITY_DESCR;
    *parts = internal::ParseSecurityDescriptor(bytes.data());
    return ERROR_SUCCESS;
  }

  // Writes the parts `information` selects; `propagate` carries a folder's
  // inheritable entries down to its children.
  DWORD Write(SECURITY_INFORMATION information, const SecurityParts& parts, bool propagate) const {
    if (is_key_) {
      return internal::WriteRegistryKeySecurity(key_, information,
                                                internal::BuildSecurityDescriptor(parts));
    }
    return internal::WriteFileSecurity(path_, fd_, information, parts, propagate);
  }

 private:
  bool is_key_ = false;
  HANDLE key_ = nullptr;
  bool owns_key_ = false;
  std::string path_;
  int fd_ = -1;
};

// Runs `call` with the last error kept as it was.
template <typename Call>
DWORD KeepingLastError(Call call) {
  // Internal calls may change the last error; these functions report errors only by return value,
  // so the caller's last error is put back.
  const DWORD saved = GetLastError();
  const DWORD result = call();
  SetLastError(saved);
  return result;
}

// GetNamedSecurityInfoW and GetSecurityInfo.
DWORD GetInfo(const ObjectRef& object,
              SE_OBJECT_TYPE object_type,
              SECURITY_INFORMATION information,
              PSID* owner,
              PSID* group,
              PACL* dacl,
              PACL* sacl,
              PSECURITY_DESCRIPTOR* descriptor) {
  return KeepingLastError([&]() -> DWORD {
    if (const DWORD error = CheckObjectType(object_type))
      return error;
    if (!descriptor)
      return ERROR_INVALID_PARAMETER;
    *descriptor = nullptr;
    OpenObject opened;
    if (const DWORD error =
            opened.Open(object, object_type, internal::RightsToReadSecurity(information)))
      return error;
    SecurityParts parts;
    if (const DWORD error = opened.Read(information, &parts))
      return error;
    return HandOut(parts, information, owner, group, dacl, sacl, descriptor);
  });
}

// SetNamedSecurityInfoW and SetSecurityInfo.
DWORD SetInfo(const ObjectRef& object,
              SE_OBJECT_TYPE object_type,
              SECURITY_INFORMATION information,
              PSID owner,
              PSID group,
              PACL dacl,
              PACL sacl,
              bool propagate) {
  return KeepingLastError([&]() -> DWORD {
    if (const DWORD error = CheckObjectType(object_type))
      return error;
    SecurityParts parts;
    // The caller's parts are checked before the object is opened, so bad input fails without
    // touching the object.
    if (const DWORD error = GivenParts(information, owner, group, dacl, sacl, &parts))
      return error;
    OpenObject opened;
    if (const DWORD error =
            opened.Open(object, object_type, internal::RightsToWriteSecurity(information)))
      return error;
    return opened.Write(information, parts, propagate);
  });
}

}  // namespace

DWORD GetNamedSecurityInfoW(std::u16string_view object_name,
                            SE_OBJECT_TYPE object_type,
                            SECURITY_INFORMATION information,
                            PSID* owner,
                            PSID* group,
                            PACL* dacl,
                            PACL* sacl,
                            PSECURITY_DESCRIPTOR* descriptor) {
  return GetInfo(object_name, object_type, information, owner, group, dacl, sacl, descriptor);
}

DWORD SetNamedSecurityInfoW(std::u16string_view object_name,
                            SE_OBJECT_TYPE object_type,
                            SECURITY_INFORMATION information,
                            PSID owner,
                            PSID group,
                            PACL dacl,
                            PACL sacl) {
  // Setting by name carries a folder's inheritable entries down to its children.
  return SetInfo(object_name, object_type, information, owner, group, dacl, sacl,
                 /*propagate=*/true);
}

DWORD GetSecurityInfo(HANDLE handle,
                      SE_OBJECT_TYPE object_type,
                      SECURITY_INFORMATION information,
                      PSID* owner,
                      PSID* group,
                      PACL* dacl,
                      PACL* sacl,
                      PSECURITY_DESCRIPTOR* descriptor) {
  return GetInfo(handle, object_type, information, owner, group, dacl, sacl, descriptor);
}

DWORD SetSecurityInfo(HANDLE handle,
                      SE_OBJECT_TYPE object_type,
                      SECURITY_INFORMATION information,
                      PSID owner,
                      PSID group,
                      PACL dacl,
                      PACL sacl) {
  // Setting by handle writes only the object itself, without propagating to children.
  return SetInfo(handle, object_type, information, owner, group, dacl, sacl,
                 /*propagate=*/false);
}

}  // namespace winsys
