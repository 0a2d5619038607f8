// An owned copy of a security identifier.

#ifndef BASE_WIN_SID_H_
#define BASE_WIN_SID_H_

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "winsys/security/sid.h"

namespace base::win {

class Sid {
 public:
  // From the "S-1-5-18" text form or an SDDL alias such as "WD" (Everyone);
  // none when the text is not a valid SID.
  static std::optional<Sid> FromSddlString(std::u16string_view sddl_sid);

  // A copy of the SID at `sid`; none for null or an invalid SID.
  static std::optional<Sid> FromPSID(const void* sid);

  // One SID per text, in order; none at all when any text fails.
  static std::optional<std::vector<Sid>> FromSddlStringVector(
      const std::vector<std::u16string_view>& sddl_sids);

  Sid(const Sid&) = default;
  Sid& operator=(const Sid&) = default;
  Sid(Sid&&) = default;
  Sid& operator=(Sid&&) = default;
  ~Sid() = default;

  Sid Clone() const { return *this; }

  // The SID's bytes, for the platform's calls.
  winsys::PSID GetPSID() const { return const_cast<uint8_t*>(sid_.data()); }
  size_t size() const { return sid_.size(); }

  friend bool operator==(const Sid&, const Sid&) = default;

 private:
  explicit Sid(const void* sid, size_t length);

  std::vector<uint8_t> sid_;
};

}  // namespace base::win

#endif  // BASE_WIN_SID_H_
