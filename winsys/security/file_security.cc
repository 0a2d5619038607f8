/*
 * Keeps Windows-style security descriptors for Linux files in an extended attribute and maps them
 * onto the file's ids and mode bits. Reading joins the stored parts with owner and group taken
 * from st_uid and st_gid, plus a DACL built from the permission bits when none was stored. Writing
 * chowns for owner and group and merges the given explicit entries with inheritable ones from the
 * parent folder's stored list. It stores the result without owner and group, clears execute bits
 * the DACL denies, and can push inherited entries down a folder tree. Access checks, inheritance
 * for new files and raw copies of the attribute use the same helpers.
 */
#include "winsys/security/file_security.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "winsys/base/access_rights.h"
#include "winsys/base/local_memory.h"
#include "winsys/security/token.h"

namespace winsys::internal {
namespace {

// Deeper folder trees than this are not walked by a recursive write.
constexpr int kMaxDepth = 256;

// The number after `prefix` in the text of `sid`, if it has that form.
std::optional<unsigned long> IdFromSid(const std::vector<uint8_t>& sid,
                                       std::u16string_view prefix) {
  // The SID is turned into text and the digits after the prefix are parsed; any other character,
  // or no digit at all, yields nothing.
  char16_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid.data(), &text))
    return std::nullopt;
  std::u16string value(text);
  LocalFree(text);
  if (value.size() <= prefix.size() || value.compare(0, prefix.size(), prefix) != 0)
    return std::nullopt;
  unsigned long id = 0;
  for (char16_t c : value.substr(prefix.size())) {
    // The guard stops before id * 10 once id exceeds 0xFFFFFFFF / 10 = 429496729, so over-long
    // numbers are refused while parsing.
    if (c < u'0' || c > u'9' || id > 0xFFFFFFFFul / 10)
      return std::nullopt;
    id = id * 10 + (c - u'0');
  }
  if (id > 0xFFFFFFFEul)  // -1 means "unchanged" to chown.
    return std::nullopt;
  return id;
}

// For example, with mode 0640 and the user bits, read and write give FILE_GENERIC_READ,
// FILE_GENERIC_WRITE and DELETE; a folder also gets FILE_DELETE_CHILD.
DWORD RightsFromBits(mode_t mode, mode_t read, mode_t write, mode_t execute, bool folder) {
  DWORD rights = 0;
  if (mode & read)
    rights |= FILE_GENERIC_READ;
  if (mode & write)
    rights |= FILE_GENERIC_WRITE | DELETE | (folder ? FILE_DELETE_CHILD : 0);
  if (mode & execute)
    rights |= FILE_GENERIC_EXECUTE;
  return rights;
}

// The S-1-5-32-544 SID always gets full access, then owner, group and S-1-1-0 each get the rights
// from their bit triple. A triple with no bits adds no entry, so mode 0700 on a file gives just
// two entries.
std::vector<AceEntry> EntriesFromMode(const struct stat& info) {
  const bool folder = S_ISDIR(info.st_mode);
  std::vector<AceEntry> entries;
  auto add = [&](std::vector<uint8_t> sid, DWORD mask) {
    if (!mask)
      return;
    AceEntry entry;
    entry.type = ACCESS_ALLOWED_ACE_TYPE;
    entry.mask = mask;
    entry.sid = std::move(sid);
    entries.push_back(std::move(entry));
  };
  add(SidBytes(u"S-1-5-32-544"), FILE_ALL_ACCESS);
  add(SidBytes(LinuxUserSid(info.st_uid)),
      RightsFromBits(info.st_mode, S_IRUSR, S_IWUSR, S_IXUSR, folder));
  add(SidBytes(LinuxGroupSid(info.st_gid)),
      RightsFromBits(info.st_mode, S_IRGRP, S_IWGRP, S_IXGRP, folder));
  add(SidBytes(u"S-1-1-0"), RightsFromBits(info.st_mode, S_IROTH, S_IWOTH, S_IXOTH, folder));
  return entries;
}

// An open descriptor takes precedence over the path.
bool StatPath(const std::string& path, int fd, struct stat* info) {
  return (fd >= 0 ? fstat(fd, info) : stat(path.c_str(), info)) == 0;
}

// Declared ahead because StatError needs it before its definition.
std::string ParentOf(const std::string& path);

// The error of a failed stat, telling a missing file from a missing folder
// on the way.
DWORD StatError(const std::string& path) {
  // errno must still hold the failed stat's value, so this has to run straight after the stat. For
  // "/a/b" with no b, an existing folder /a gives ERROR_FILE_NOT_FOUND, otherwise
  // ERROR_PATH_NOT_FOUND.
  if (errno != ENOENT)
    return ErrorFromErrno(errno);
  struct stat parent;
  return stat(ParentOf(path).c_str(), &parent) == 0 && S_ISDIR(parent.st_mode)
             ? ERROR_FILE_NOT_FOUND
             : ERROR_PATH_NOT_FOUND;
}

// The stored descriptor; none when nothing was written (or the file system
// keeps no attributes). Error numbers for other failures.
DWORD ReadStored(const std::string& path, int fd, std::optional<SecurityParts>* stored) {
  // Cleared first so that every early return leaves no stale descriptor behind.
  stored->reset();
  std::vector<uint8_t> bytes(256);
  while (true) {
    const ssize_t size =
        fd >= 0 ? fgetxattr(fd, kFileSecurityAttribute, bytes.data(), bytes.size())
                : getxattr(path.c_str(), kFileSecurityAttribute, bytes.data(), bytes.size());
    if (size >= 0) {
      bytes.resize(static_cast<size_t>(size));
      break;
    }
    if (errno == ERANGE) {
      // The buffer grows 256, 1024 and so on up to 1048576; the next step, 4194304, exceeds 1 <<
      // 20 and counts as a damaged descriptor.
      bytes.resize(bytes.size() * 4);
      if (bytes.size() > (1u << 20))
        return ERROR_INVALID_SECURITY_DESCR;
      continue;
    }
    // No attribute, or a file system without attributes, both mean nothing stored, not an error.
    if (errno == ENODATA || errno == ENOTSUP)
      return ERROR_SUCCESS;
    return ErrorFromErrno(errno);
  }
  // The descriptor is checked against the byte count actually read before it is parsed.
  if (!IsValidSecurityDescriptorOfSize(bytes.data(), bytes.size()))
    return ERROR_INVALID_SECURITY_DESCR;
  *stored = ParseSecurityDescriptor(bytes.data());
  return ERROR_SUCCESS;
}

DWORD WriteStored(const std::string& path, int fd, const SecurityParts& parts) {
  // Owner and group are dropped because they live in st_uid and st_gid, and Compose always
  // overwrites them when reading.
  SecurityParts kept = parts;
  kept.owner.reset();
  kept.group.reset();
  const std::vector<uint8_t> bytes = BuildSecurityDescriptor(kept);
  const int result =
      fd >= 0 ? fsetxattr(fd, kFileSecurityAttribute, bytes.data(), bytes.size(), 0)
              : setxattr(path.c_str(), kFileSecurityAttribute, bytes.data(), bytes.size(), 0);
  if (result == 0)
    return ERROR_SUCCESS;
  return errno == ENOTSUP ? ERROR_NOT_SUPPORTED : ErrorFromErrno(errno);
}

// The descriptor of a file: stored parts, or the DACL its bits give.
SecurityParts Compose(const struct stat& info, const std::optional<SecurityParts>& stored) {
  // A stored DACL marked present wins even when it is a null list; the mode-bit DACL is built only
  // when no DACL was marked present.
  SecurityParts parts;
  if (stored)
    parts = *stored;
  parts.owner = SidBytes(LinuxUserSid(info.st_uid));
  parts.group = SidBytes(LinuxGroupSid(info.st_gid));
  if (!parts.dacl_present) {
    parts.dacl_present = true;
    parts.dacl = EncodeAcl(EntriesFromMode(info));
  }
  return parts;
}

std::vector<AceEntry> Entries(const std::optional<std::vector<uint8_t>>& acl) {
  // A null or absent list decodes as no entries.
  return acl ? DecodeAcl(reinterpret_cast<const ACL*>(acl->data())) : std::vector<AceEntry>{};
}

// Inherited entries are removed so they can be recomputed from the parent.
std::vector<AceEntry> Explicit(const std::vector<AceEntry>& entries) {
  std::vector<AceEntry> result;
  for (const AceEntry& entry : entries) {
    if (!(entry.flags & INHERITED_ACE))
      result.push_back(entry);
  }
  return result;
}

// Explicit entries come first and inherited ones after, which keeps the canonical order.
std::vector<AceEntry> Join(std::vector<AceEntry> first, const std::vector<AceEntry>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Trailing slashes are ignored except for a lone "/". For example "a/b/" gives "a", "/a" gives
// "/", and "a" gives ".".
std::string ParentOf(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/')
    --end;
  const size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The inheritable entries the parent folder's written list passes to a child.
std::vector<AceEntry> FromParent(const std::string& path, bool child_is_folder, bool sacl) {
  std::optional<SecurityParts> parent;
  // A parent that is unreadable, damaged or has nothing stored passes no entries.
  if (ReadStored(ParentOf(path), -1, &parent) != ERROR_SUCCESS || !parent)
    return {};
  return InheritedEntries(Entries(sacl ? parent->sacl : parent->dacl), child_is_folder);
}

// Takes the execute bits away when the list denies execution to everyone
// or to this process.
void ApplyExecuteDenial(const std::string& path,
                        int fd,
                        const struct stat& info,
                        const std::optional<std::vector<uint8_t>>& dacl) {
  // Only regular files that still have an execute bit and carry a DACL are considered.
  if (!S_ISREG(info.st_mode) || !dacl || !(info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)))
    return;
  TokenIdentity identity;
  if (!GetTokenIdentity(GetCurrentThreadEffectiveToken(), &identity))
    return;
  const std::vector<uint8_t> everyone = SidBytes(u"S-1-1-0");
  for (const AceEntry& entry : Entries(dacl)) {
    // Entries are skipped if they are not denies, are inherit-only and so do not apply to this
    // file, or deny no execute-related right.
    if (entry.type != ACCESS_DENIED_ACE_TYPE || (entry.flags & INHERIT_ONLY_ACE) ||
        !(entry.mask & (FILE_EXECUTE | GENERIC_EXECUTE | GENERIC_ALL))) {
      continue;
    }
    if (entry.sid == everyone || IdentityHasSid(identity, entry.sid)) {
      // All three execute bits are cleared while the other permission bits and the special bits
      // are kept, e.g. 0755 becomes 0644; the chmod result is not checked.
      const mode_t mode = info.st_mode & 07777 & ~(S_IXUSR | S_IXGRP | S_IXOTH);
      if (fd >= 0)
        fchmod(fd, mode);
      else
        chmod(path.c_str(), mode);
      return;
    }
  }
}

// Recomputes the inherited entries of everything in `folder` from its list.
void Propagate(const std::string& folder, const std::vector<AceEntry>& dacl, int depth) {
  if (depth > kMaxDepth)
    return;
  DIR* dir = opendir(folder.c_str());
  if (!dir)
    return;
  // Names are collected and the folder closed before recursing, so no directory handle stays open
  // during the descent.
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..")
      names.push_back(name);
  }
  closedir(dir);
  for (const std::string& name : names) {
    const std::string child = folder + "/" + name;
    struct stat info;
    // lstat is used so that symbolic links are skipped rather than followed; only regular files
    // and folders are updated.
    if (lstat(child.c_str(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)))
      continue;
    std::optional<SecurityParts> stored;
    // Children whose stored descriptor cannot be read or is damaged are left untouched.
    if (ReadStored(child, -1, &stored) != ERROR_SUCCESS)
      continue;
    SecurityParts parts = Compose(info, stored);
    if ((parts.control & SE_DACL_PROTECTED) || !parts.dacl)
      continue;  // Nothing flows into a protected list, nor below it.
    const bool is_folder = S_ISDIR(info.st_mode);
    const std::vector<AceEntry> inherited = InheritedEntries(dacl, is_folder);
    // A child that never had a DACL written and inherits nothing stays so;
    // nothing below it can hold entries inherited through it.
    if (!stored && inherited.empty())
      continue;
    // The child's own explicit entries stay; its inherited part is replaced by what the new parent
    // list passes on.
    const std::vector<AceEntry> entries = Join(Explicit(Entries(parts.dacl)), inherited);
    const std::vector<uint8_t> encoded = EncodeAcl(entries);
    if (encoded.empty())
      continue;
    parts.dacl = encoded;
    // A child whose write fails is not descended into.
    if (WriteStored(child, -1, parts) != ERROR_SUCCESS)
      continue;
    ApplyExecuteDenial(child, -1, info, parts.dacl);
    if (is_folder)
      Propagate(child, entries, depth + 1);
  }
}

}  // namespace

// Unlike a write, a damaged stored descriptor makes the read fail.
DWORD ReadFileSecurity(const std::string& linux_path, int fd, SecurityParts* parts) {
  struct stat info;
  if (!StatPath(linux_path, fd, &info))
    return StatError(linux_path);
  std::optional<SecurityParts> stored;
  if (const DWORD error = ReadStored(linux_path, fd, &stored))
    return error;
  *parts = Compose(info, stored);
  return ERROR_SUCCESS;
}

DWORD WriteFileSecurity(const std::string& linux_path,
                        int fd,
                        SECURITY_INFORMATION information,
                        const SecurityParts& given,
                        bool propagate) {
  struct stat info;
  if (!StatPath(linux_path, fd, &info))
    return StatError(linux_path);
  const bool is_folder = S_ISDIR(info.st_mode);

  // Owner and group are the file's Linux ids.
  uid_t uid = static_cast<uid_t>(-1);
  // -1 tells chown to leave that id as it is, so owner and group can change independently.
  gid_t gid = static_cast<gid_t>(-1);
  // The owner must be a SID in Linux-user form with a valid id; anything else fails before any
  // change is made.
  if (information & OWNER_SECURITY_INFORMATION) {
    std::optional<unsigned long> id;
    if (given.owner)
      id = IdFromSid(*given.owner, kLinuxUserSidPrefix);
    if (!id)
      return ERROR_INVALID_OWNER;
    uid = static_cast<uid_t>(*id);
  }
  if (information & GROUP_SECURITY_INFORMATION) {
    std::optional<unsigned long> id;
    if (given.group)
      id = IdFromSid(*given.group, kLinuxGroupSidPrefix);
    if (!id)
      return ERROR_INVALID_PRIMARY_GROUP;
    gid = static_cast<gid_t>(*id);
  }
  // chown runs only when at least one id was asked for.
  if (uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1)) {
    const int result = fd >= 0 ? fchown(fd, uid, gid) : chown(linux_path.c_str(), uid, gid);
    if (result != 0)
      return ErrorFromErrno(errno);
  }
  // A request for owner or group alone never touches the stored attribute.
  if (!(information & (DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION)))
    return ERROR_SUCCESS;

  // A damaged stored descriptor is replaced by what is written now.
  std::optional<SecurityParts> stored;
  const DWORD read_error = ReadStored(linux_path, fd, &stored);
  // Other read errors abort, while a damaged descriptor is replaced by empty parts.
  if (read_error && read_error != ERROR_INVALID_SECURITY_DESCR)
    return read_error;
  SecurityParts parts = stored.value_or(SecurityParts());

  // Describes one of the two lists, so a single loop handles both; the pointers point into given
  // and parts.
  struct ListWrite {
    SECURITY_INFORMATION bit;
    SECURITY_INFORMATION protect;
    SECURITY_INFORMATION unprotect;
    WORD protected_control;
    bool given_present;
    const std::optional<std::vector<uint8_t>>* given_list;
    bool* present;
    std::optional<std::vector<uint8_t>>* list;
    bool sacl;
  };
  const ListWrite writes[] = {
      {DACL_SECURITY_INFORMATION, PROTECTED_DACL_SECURITY_INFORMATION,
       UNPROTECTED_DACL_SECURITY_INFORMATION, SE_DACL_PROTECTED, given.dacl_present, &given.dacl,
       &parts.dacl_present, &parts.dacl, false},
      {SACL_SECURITY_INFORMATION, PROTECTED_SACL_SECURITY_INFORMATION,
       UNPROTECTED_SACL_SECURITY_INFORMATION, SE_SACL_PROTECTED, given.sacl_present, &given.sacl,
       &parts.sacl_present, &parts.sacl, true},
  };
  for (const ListWrite& write : writes) {
    if (!(information & write.bit))
      continue;
    // If both the protect and unprotect bits are set, protection wins; with neither set, the
    // stored control is kept.
    if (information & write.protect)
      parts.control |= write.protected_control;
    else if (information & write.unprotect)
      parts.control &= ~write.protected_control;
    *write.present = true;
    // A given null list is stored as a present but null list, and no inheritance is added to it.
    if (!*write.given_list) {
      write.list->reset();  // A null list.
      continue;
    }
    // Any inherited entries in the given list are dropped and, unless the list is protected,
    // rebuilt from the parent.
    std::vector<AceEntry> entries = Explicit(Entries(*write.given_list));
    if (!(parts.control & write.protected_control))
      entries = Join(std::move(entries), FromParent(linux_path, is_folder, write.sacl));
    std::vector<uint8_t> encoded = EncodeAcl(entries);
    // Returning here writes nothing, since the attribute is only stored after the loop.
    if (encoded.empty())
      return ERROR_INVALID_ACL;
    *write.list = std::move(encoded);
  }
  // Both lists go into the attribute in a single write.
  if (const DWORD error = WriteStored(linux_path, fd, parts))
    return error;
  if (information & DACL_SECURITY_INFORMATION) {
    ApplyExecuteDenial(linux_path, fd, info, parts.dacl);
    // Propagation needs a non-null DACL and is done only when the caller asks for it.
    if (propagate && is_folder && parts.dacl)
      Propagate(linux_path, Entries(parts.dacl), 0);
  }
  return ERROR_SUCCESS;
}

bool CheckFileOpenAccess(const std::string& linux_path, DWORD desired_access) {
  // No requested rights, or MAXIMUM_ALLOWED, passes without a check.
  if (desired_access == 0 || (desired_access & MAXIMUM_ALLOWED))
    return true;
  struct stat info;
  if (stat(linux_path.c_str(), &info) != 0)
    return true;
  std::optional<SecurityParts> stored;
  const DWORD read_error = ReadStored(linux_path, -1, &stored);
  if (read_error == ERROR_INVALID_SECURITY_DESCR) {
    // A damaged descriptor counts as an empty DACL: only the owner may
    // read and replace it.
    stored.emplace();
    stored->dacl_present = true;
    stored->dacl = EncodeAcl({});
  } else if (read_error) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  // Without a stored DACL this check grants access and leaves the mode bits to decide.
  if (!stored || !stored->dacl_present)
    return true;
  TokenIdentity identity;
  if (!GetTokenIdentity(GetCurrentThreadEffectiveToken(), &identity))
    return true;
  DWORD desired = desired_access;
  // Generic bits are mapped through kFileGenericMapping, so CheckAccess compares specific rights
  // only.
  MapGenericMask(&desired, &kFileGenericMapping);
  DWORD granted = 0;
  // Compose supplies the owner and group from stat, so rules that depend on the owner see the
  // file's real owner.
  if (CheckAccess(Compose(info, stored), identity, desired, &granted))
    return true;
  SetLastError(ERROR_ACCESS_DENIED);
  return false;
}

// Any stored descriptor is ignored; the explicit part is the mode-bit DACL, followed by what the
// parent passes. If the parent passes nothing, nothing is written.
void InheritFileSecurity(const std::string& linux_path) {
  struct stat info;
  if (stat(linux_path.c_str(), &info) != 0)
    return;
  const bool is_folder = S_ISDIR(info.st_mode);
  const std::vector<AceEntry> inherited = FromParent(linux_path, is_folder, false);
  if (inherited.empty())
    return;
  SecurityParts parts = Compose(info, std::nullopt);
  const std::vector<uint8_t> encoded = EncodeAcl(Join(Explicit(Entries(parts.dacl)), inherited));
  if (encoded.empty())
    return;
  parts.dacl = encoded;
  if (WriteStored(linux_path, -1, parts) == ERROR_SUCCESS)
    ApplyExecuteDenial(linux_path, -1, info, parts.dacl);
}

// The attribute bytes are copied as they are, without validation. A first read of 4096 bytes is
// retried once at the size the source reports. If the source has no attribute, the target's is
// removed. On other errors the target is left as it was, and the results of setxattr and
// removexattr are not checked.
void CopyFileSecurity(const std::string& from, const std::string& to) {
  std::vector<uint8_t> bytes(4096);
  ssize_t size = getxattr(from.c_str(), kFileSecurityAttribute, bytes.data(), bytes.size());
  if (size < 0 && errno == ERANGE) {
    size = getxattr(from.c_str(), kFileSecurityAttribute, nullptr, 0);
    if (size > 0) {
      bytes.resize(static_cast<size_t>(size));
      size = getxattr(from.c_str(), kFileSecurityAttribute, bytes.data(), bytes.size());
    }
  }
  if (size >= 0)
    setxattr(to.c_str(), kFileSecurityAttribute, bytes.data(), static_cast<size_t>(size), 0);
  else if (errno == ENODATA)
    removexattr(to.c_str(), kFileSecurityAttribute);
}

}  // namespace winsys::internal
