/*
 * Reads only a path's DACL, merges one entry per SID through SecurityDescriptor, and writes only
 * the DACL back; owner, group and SACL are never read or written.
 */
#include "base/win/security_util.h"

#include <optional>

#include "base/threading/scoped_blocking_call.h"
#include "base/win/scoped_handle.h"
#include "base/win/security_descriptor.h"
#include "winsys/files/files.h"
#include "winsys/security/acl.h"

namespace base::win {

bool AddACEToPath(const FilePath& path,
                  const std::vector<Sid>& sids,
                  uint32_t access_mask,
                  uint32_t inheritance,
                  bool recursive,
                  SecurityAccessMode access_mode) {
  // Returning before the blocking-call scope and any file access means an empty list succeeds even
  // for a missing path.
  if (sids.empty())
    return true;
  // Marks the thread as about to block on the file reads and writes below.
  ScopedBlockingCall scoped_blocking_call(FROM_HERE, BlockingType::kMayBlock);

  std::optional<SecurityDescriptor> descriptor =
      SecurityDescriptor::FromFile(path, winsys::DACL_SECURITY_INFORMATION);
  if (!descriptor)
    return false;
  std::vector<ExplicitAccessEntry> entries;
  entries.reserve(sids.size());
  for (const Sid& sid : sids)
    entries.emplace_back(sid, access_mode, access_mask, inheritance);
  // A rejected merge, such as bad inheritance flags, returns before any write, so the path keeps
  // its old descriptor.
  if (!descriptor->SetDaclEntries(entries))
    return false;

  if (recursive)
    return descriptor->WriteToFile(path, winsys::DACL_SECURITY_INFORMATION);

  // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a folder as well as a file; ScopedHandle
  // closes the handle on every return.
  ScopedHandle handle(winsys::CreateFileW(path.value(), winsys::WRITE_DAC, 0, nullptr,
                                          winsys::OPEN_EXISTING, winsys::FILE_FLAG_BACKUP_SEMANTICS,
                                          nullptr));
  if (!handle.is_valid())
    return false;
  return descriptor->WriteToHandle(handle.get(), SecurityObjectType::kFile,
                                   winsys::DACL_SECURITY_INFORMATION);
}

bool DenyAccessToPath(const FilePath& path,
                      const std::vector<Sid>& sids,
                      uint32_t access_mask,
                      uint32_t inheritance,
                      bool recursive) {
  return AddACEToPath(path, sids, access_mask, inheritance, recursive, SecurityAccessMode::kDeny);
}

}  // namespace base::win
