/*
 * Holds copies of a security descriptor's owner, group, access lists and protection flags. They
 * are read from a raw descriptor or a file and written back to a named object or an open handle.
 * FromPointer validates the descriptor and copies each part it finds. FromFile fetches a
 * descriptor from the system, copies it through FromPointer and frees the system's buffer. The
 * write paths share one conversion, and failures come back as false or none with the error in the
 * thread's last error.
 */
#include "base/win/security_descriptor.h"

#include <utility>

#include "winsys/base/local_memory.h"
#include "winsys/security/security_info.h"

namespace base::win {
namespace {

// Window stations and desktops share the window object type. The return after the switch covers a
// value outside the listed cases.
winsys::SE_OBJECT_TYPE ToObjectType(SecurityObjectType type) {
  switch (type) {
    case SecurityObjectType::kFile:
      return winsys::SE_FILE_OBJECT;
    case SecurityObjectType::kRegistry:
      return winsys::SE_REGISTRY_KEY;
    case SecurityObjectType::kWindowStation:
    case SecurityObjectType::kDesktop:
      return winsys::SE_WINDOW_OBJECT;
    case SecurityObjectType::kKernel:
      return winsys::SE_KERNEL_OBJECT;
  }
  return winsys::SE_UNKNOWN_OBJECT_TYPE;
}

// The requested bits without their top four, plus the protection flags of
// the lists being written.
winsys::SECURITY_INFORMATION WithProtection(winsys::SECURITY_INFORMATION security_info,
                                            bool dacl_protected,
                                            bool sacl_protected) {
  // Protection comes from the held flags, not from the caller's bits. With DACL requested and
  // dacl_protected_ set, PROTECTED_DACL_SECURITY_INFORMATION is added; otherwise the unprotected
  // flag is added.
  winsys::SECURITY_INFORMATION bits = security_info & 0x0FFFFFFF;
  if (bits & winsys::DACL_SECURITY_INFORMATION) {
    bits |= dacl_protected ? winsys::PROTECTED_DACL_SECURITY_INFORMATION
                           : winsys::UNPROTECTED_DACL_SECURITY_INFORMATION;
  }
  if (bits & winsys::SACL_SECURITY_INFORMATION) {
    bits |= sacl_protected ? winsys::PROTECTED_SACL_SECURITY_INFORMATION
                           : winsys::UNPROTECTED_SACL_SECURITY_INFORMATION;
  }
  return bits;
}

winsys::PSID SidOrNull(const std::optional<Sid>& sid) {
  return sid ? sid->GetPSID() : nullptr;
}

winsys::PACL AclOrNull(const std::optional<AccessControlList>& acl) {
  return acl ? acl->get() : nullptr;
}

// The named and handle security calls return their error code. Storing it as the last error lets
// every failure path of this class be read the same way.
bool Succeeded(winsys::DWORD error) {
  if (error == winsys::ERROR_SUCCESS)
    return true;
  winsys::SetLastError(error);
  return false;
}

}  // namespace

std::optional<SecurityDescriptor> SecurityDescriptor::FromPointer(const void* security_descriptor) {
  if (!security_descriptor || !winsys::IsValidSecurityDescriptor(security_descriptor)) {
    // A null pointer and a malformed descriptor both report ERROR_INVALID_SECURITY_DESCR.
    winsys::SetLastError(winsys::ERROR_INVALID_SECURITY_DESCR);
    return std::nullopt;
  }
  winsys::SECURITY_DESCRIPTOR_CONTROL control = 0;
  winsys::DWORD revision = 0;
  // Here the last error is left as the failed control query set it.
  if (!winsys::GetSecurityDescriptorControl(security_descriptor, &control, &revision))
    return std::nullopt;

  SecurityDescriptor result;
  winsys::PSID sid = nullptr;
  winsys::BOOL defaulted = false;
  // An owner that cannot be read or is absent leaves owner_ empty instead of failing the whole
  // read.
  if (winsys::GetSecurityDescriptorOwner(security_descriptor, &sid, &defaulted) && sid)
    result.owner_ = Sid::FromPSID(sid);
  // Cleared so a failed group query cannot leave the owner's pointer to be copied as the group.
  sid = nullptr;
  if (winsys::GetSecurityDescriptorGroup(security_descriptor, &sid, &defaulted) && sid)
    result.group_ = Sid::FromPSID(sid);
  winsys::BOOL present = false;
  winsys::PACL acl = nullptr;
  // Only the present flag decides whether a list is copied; a present list reaches FromAcl even
  // when its pointer is null.
  if (winsys::GetSecurityDescriptorDacl(security_descriptor, &present, &acl, &defaulted) &&
      present) {
    result.dacl_ = AccessControlList::FromAcl(acl);
  }
  present = false;
  acl = nullptr;
  if (winsys::GetSecurityDescriptorSacl(security_descriptor, &present, &acl, &defaulted) &&
      present) {
    result.sacl_ = AccessControlList::FromAcl(acl);
  }
  // The protection bits from the control word are kept so that WithProtection can restore them on
  // every write.
  result.dacl_protected_ = (control & winsys::SE_DACL_PROTECTED) != 0;
  result.sacl_protected_ = (control & winsys::SE_SACL_PROTECTED) != 0;
  return result;
}

std::optional<SecurityDescriptor> SecurityDescriptor::FromFile(
    const FilePath& path,
    winsys::SECURITY_INFORMATION security_info) {
  winsys::PSECURITY_DESCRIPTOR descriptor = nullptr;
  const winsys::DWORD error =
      winsys::GetNamedSecurityInfoW(path.value(), winsys::SE_FILE_OBJECT, security_info, nullptr,
                                    nullptr, nullptr, nullptr, &descriptor);
  if (!Succeeded(error))
    return std::nullopt;
  // FromPointer copies what it needs, so the system's buffer is freed right after, whether or not
  // that copy succeeded.
  std::optional<SecurityDescriptor> result = FromPointer(descriptor);
  winsys::LocalFree(descriptor);
  return result;
}

SecurityDescriptor::SecurityDescriptor() = default;
SecurityDescriptor::SecurityDescriptor(SecurityDescriptor&&) = default;
SecurityDescriptor& SecurityDescriptor::operator=(SecurityDescriptor&&) = default;
SecurityDescriptor::~SecurityDescriptor() = default;

bool SecurityDescriptor::WriteToFile(const FilePath& path,
                                     winsys::SECURITY_INFORMATION security_info) const {
  return WriteToObject(path.value(), SecurityObjectType::kFile, security_info);
}

bool SecurityDescriptor::WriteToObject(std::u16string_view name,
                                       SecurityObjectType object_type,
                                       winsys::SECURITY_INFORMATION security_info) const {
  // Absent parts are passed as null; the bits in security_info choose which parts the system
  // writes.
  return Succeeded(winsys::SetNamedSecurityInfoW(
      name, ToObjectType(object_type),
      WithProtection(security_info, dacl_protected_, sacl_protected_), SidOrNull(owner_),
      SidOrNull(group_), AclOrNull(dacl_), AclOrNull(sacl_)));
}

bool SecurityDescriptor::WriteToHandle(winsys::HANDLE handle,
                                       SecurityObjectType object_type,
                                       winsys::SECURITY_INFORMATION security_info) const {
  return Succeeded(winsys::SetSecurityInfo(
      handle, ToObjectType(object_type),
      WithProtection(security_info, dacl_protected_, sacl_protected_), SidOrNull(owner_),
      SidOrNull(group_), AclOrNull(dacl_), AclOrNull(sacl_)));
}

bool SecurityDescriptor::SetDaclEntries(const std::vector<ExplicitAccessEntry>& entries) {
  // Without a DACL an empty list is made first, so entries can always be set; the result of
  // SetEntries is returned.
  if (!dacl_)
    dacl_.emplace();
  return dacl_->SetEntries(entries);
}

}  // namespace base::win
