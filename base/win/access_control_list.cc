/*
 * Builds and edits owned ACL buffers. CopyAcl duplicates a platform ACL by its AclSize, and the
 * constructors and FromAcl produce an empty, copied or null list. SetEntries turns each
 * ExplicitAccessEntry into an EXPLICIT_ACCESS_W and lets SetEntriesInAclW merge them with the
 * current list. It then copies the platform-allocated result into the owned buffer and frees it.
 */
#include "base/win/access_control_list.h"

#include <cstring>
#include <limits>

#include "base/check.h"
#include "winsys/base/local_memory.h"

namespace base::win {
namespace {

std::unique_ptr<uint8_t[]> CopyAcl(const winsys::ACL* acl) {
  // A null ACL stays null, which is how a null list is represented.
  if (!acl)
    return nullptr;
  // AclSize covers the header and every entry, so the copy holds the whole list.
  auto copy = std::make_unique<uint8_t[]>(acl->AclSize);
  std::memcpy(copy.get(), acl, acl->AclSize);
  return copy;
}

winsys::ACCESS_MODE ToAccessMode(SecurityAccessMode mode) {
  switch (mode) {
    case SecurityAccessMode::kGrant:
      return winsys::GRANT_ACCESS;
    case SecurityAccessMode::kSet:
      return winsys::SET_ACCESS;
    case SecurityAccessMode::kRevoke:
      return winsys::REVOKE_ACCESS;
    // kDeny, and any value outside the enum, falls through to DENY_ACCESS.
    case SecurityAccessMode::kDeny:
      break;
  }
  return winsys::DENY_ACCESS;
}

}  // namespace

ExplicitAccessEntry::ExplicitAccessEntry(const Sid& sid,
                                         SecurityAccessMode mode,
                                         uint32_t access_mask,
                                         uint32_t inheritance)
    : sid_(sid.Clone()), mode_(mode), access_mask_(access_mask), inheritance_(inheritance) {}

std::optional<AccessControlList> AccessControlList::FromAcl(const winsys::ACL* acl) {
  // Null is taken as a null ACL; only a non-null ACL is validated.
  if (acl && !winsys::IsValidAcl(acl)) {
    winsys::SetLastError(winsys::ERROR_INVALID_ACL);
    return std::nullopt;
  }
  return AccessControlList(acl);
}

AccessControlList::AccessControlList() : acl_(std::make_unique<uint8_t[]>(sizeof(winsys::ACL))) {
  // The fields in ACL order are revision, padding, AclSize 8, zero entries and padding, which
  // gives the bytes 2,0,8,0,0,0,0,0.
  const winsys::ACL empty = {winsys::ACL_REVISION, 0, sizeof(winsys::ACL), 0, 0};
  std::memcpy(acl_.get(), &empty, sizeof(empty));
}

AccessControlList::AccessControlList(const winsys::ACL* acl) : acl_(CopyAcl(acl)) {}

AccessControlList::~AccessControlList() = default;

AccessControlList AccessControlList::Clone() const {
  return AccessControlList(get());
}

bool AccessControlList::SetEntries(const std::vector<ExplicitAccessEntry>& entries) {
  // Returning before the platform call keeps a null list null.
  if (entries.empty())
    return true;
  CHECK(entries.size() <= std::numeric_limits<winsys::ULONG>::max());
  std::vector<winsys::EXPLICIT_ACCESS_W> accesses(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    winsys::EXPLICIT_ACCESS_W& access = accesses[i];
    access.grfAccessPermissions = entries[i].access_mask();
    access.grfAccessMode = ToAccessMode(entries[i].mode());
    access.grfInheritance = entries[i].inheritance();
    // The trustee points at the SID inside entries[i], which lives until SetEntriesInAclW returns.
    winsys::BuildTrusteeWithSidW(&access.Trustee, entries[i].sid().GetPSID());
  }
  winsys::PACL merged = nullptr;
  // A null get() is accepted as the old list, so merging into a null list yields a real one.
  const winsys::DWORD error = winsys::SetEntriesInAclW(static_cast<winsys::ULONG>(accesses.size()),
                                                       accesses.data(), get(), &merged);
  if (error != winsys::ERROR_SUCCESS) {
    winsys::SetLastError(error);
    return false;
  }
  // The merged list is allocated by the platform: it is copied into owned memory, then freed. On
  // failure acl_ is never touched.
  acl_ = CopyAcl(merged);
  winsys::LocalFree(merged);
  return true;
}

}  // namespace base::win
