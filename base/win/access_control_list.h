// Owned access-control lists, and the explicit access entries that extend
// them.
//
// An AccessControlList owns one complete ACL in the platform's binary form
// (header and entries, as long as its header says) or stands for a null ACL
// (which allows everything where it is a DACL). SetEntries merges entries
// into it as the platform does: denials first, then grants, then what was
// inherited.

#ifndef BASE_WIN_ACCESS_CONTROL_LIST_H_
#define BASE_WIN_ACCESS_CONTROL_LIST_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/win/sid.h"
#include "winsys/security/acl.h"

namespace base::win {

// How an entry changes a list.
enum class SecurityAccessMode : uint32_t {
  kGrant = 0,
  kSet = 1,
  kDeny = 2,
  kRevoke = 3,
};

// One explicit access entry: a SID, what to do with it, the rights and the
// inheritance flags (winsys OBJECT_INHERIT_ACE and CONTAINER_INHERIT_ACE, or
// 0).
class ExplicitAccessEntry {
 public:
  ExplicitAccessEntry(const Sid& sid,
                      SecurityAccessMode mode,
                      uint32_t access_mask,
                      uint32_t inheritance);
  ExplicitAccessEntry(const ExplicitAccessEntry&) = default;
  ExplicitAccessEntry& operator=(const ExplicitAccessEntry&) = default;
  ~ExplicitAccessEntry() = default;

  const Sid& sid() const { return sid_; }
  SecurityAccessMode mode() const { return mode_; }
  uint32_t access_mask() const { return access_mask_; }
  uint32_t inheritance() const { return inheritance_; }

 private:
  Sid sid_;
  SecurityAccessMode mode_;
  uint32_t access_mask_;
  uint32_t inheritance_;
};

class AccessControlList {
 public:
  // A copy of `acl`; a null ACL for null. An ACL that IsValidAcl rejects
  // gives nothing, with the last error ERROR_INVALID_ACL (1336).
  static std::optional<AccessControlList> FromAcl(const winsys::ACL* acl);

  // A new empty ACL: the 8-byte header only (revision 2, no entries).
  AccessControlList();
  AccessControlList(AccessControlList&&) = default;
  AccessControlList& operator=(AccessControlList&&) = default;
  AccessControlList(const AccessControlList&) = delete;
  AccessControlList& operator=(const AccessControlList&) = delete;
  ~AccessControlList();

  // Merges `entries` in order into the list (a null ACL becomes a real one).
  // An empty list changes nothing and succeeds. On failure the list is
  // unchanged and the platform's error is the last error. More than
  // 4,294,967,295 entries stop the process.
  bool SetEntries(const std::vector<ExplicitAccessEntry>& entries);

  // A copy of this list.
  AccessControlList Clone() const;

  // The ACL for the platform's calls; null for a null ACL.
  winsys::ACL* get() const { return reinterpret_cast<winsys::ACL*>(acl_.get()); }
  bool is_null() const { return !acl_; }

 private:
  explicit AccessControlList(const winsys::ACL* acl);

  std::unique_ptr<uint8_t[]> acl_;
};

}  // namespace base::win

#endif  // BASE_WIN_ACCESS_CONTROL_LIST_H_
