// An owned, self-contained copy of a security descriptor's parts: owner,
// group, DACL and SACL with their protection, and the operations that read
// a file's descriptor and write one back to a named object or to a handle.
//
// Failures answer false or nothing, always with the thread's last error set
// to the platform's error; nothing is logged.

#ifndef BASE_WIN_SECURITY_DESCRIPTOR_H_
#define BASE_WIN_SECURITY_DESCRIPTOR_H_

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/files/file_path.h"
#include "base/win/access_control_list.h"
#include "base/win/sid.h"
#include "winsys/handles/handles.h"
#include "winsys/security/security_descriptor.h"

namespace base::win {

// The kinds of object a descriptor can be written to.
enum class SecurityObjectType : uint32_t {
  kFile = 0,
  kRegistry = 1,
  kWindowStation = 2,
  kDesktop = 3,
  kKernel = 4,
};

class SecurityDescriptor {
 public:
  // A copy of the parts of `security_descriptor`. Null or invalid: nothing,
  // with the last error ERROR_INVALID_SECURITY_DESCR (1338). An ACL the
  // descriptor says is present but that is invalid stays absent.
  static std::optional<SecurityDescriptor> FromPointer(const void* security_descriptor);

  // The parts of `path`'s descriptor that `security_info` selects.
  static std::optional<SecurityDescriptor> FromFile(const FilePath& path,
                                                    winsys::SECURITY_INFORMATION security_info);

  // Nothing at all: no owner, group, DACL or SACL.
  SecurityDescriptor();
  SecurityDescriptor(SecurityDescriptor&&);
  SecurityDescriptor& operator=(SecurityDescriptor&&);
  ~SecurityDescriptor();

  // Writes the parts `security_info` selects to a file, a named object of
  // `object_type` or an open handle. The DACL and SACL are written with
  // their protection (protected or unprotected, as set here); absent parts
  // are passed as null.
  bool WriteToFile(const FilePath& path, winsys::SECURITY_INFORMATION security_info) const;
  bool WriteToObject(std::u16string_view name,
                     SecurityObjectType object_type,
                     winsys::SECURITY_INFORMATION security_info) const;
  bool WriteToHandle(winsys::HANDLE handle,
                     SecurityObjectType object_type,
                     winsys::SECURITY_INFORMATION security_info) const;

  // Merges `entries` into the DACL, giving the descriptor an empty one
  // first when it has none.
  bool SetDaclEntries(const std::vector<ExplicitAccessEntry>& entries);

  const std::optional<Sid>& owner() const { return owner_; }
  void set_owner(const Sid& owner) { owner_ = owner.Clone(); }
  const std::optional<Sid>& group() const { return group_; }
  void set_group(const Sid& group) { group_ = group.Clone(); }
  const std::optional<AccessControlList>& dacl() const { return dacl_; }
  void set_dacl(AccessControlList dacl) { dacl_ = std::move(dacl); }
  bool dacl_protected() const { return dacl_protected_; }
  void set_dacl_protected(bool value) { dacl_protected_ = value; }
  const std::optional<AccessControlList>& sacl() const { return sacl_; }
  void set_sacl(AccessControlList sacl) { sacl_ = std::move(sacl); }
  bool sacl_protected() const { return sacl_protected_; }
  void set_sacl_protected(bool value) { sacl_protected_ = value; }

 private:
  std::optional<Sid> owner_;
  std::optional<Sid> group_;
  std::optional<AccessControlList> dacl_;
  bool dacl_protected_ = false;
  std::optional<AccessControlList> sacl_;
  bool sacl_protected_ = false;
};

}  // namespace base::win

#endif  // BASE_WIN_SECURITY_DESCRIPTOR_H_
