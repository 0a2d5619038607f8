// Version: a dotted version number such as "2.0.0.7".
//
// Parses the text of product, updater and component versions, says whether
// it was valid, prints itself and orders versions component by component,
// with missing trailing components counting as zero (1.0 == 1.0.0).

#ifndef BASE_VERSION_VERSION_H_
#define BASE_VERSION_VERSION_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Splits `text` at '.' into unsigned 32-bit decimal components. Fails for an
// empty text, an empty component, a component with a sign, white space or any
// other non-digit, a component above 4294967295, or a leading zero in the
// first component (a lone "0" is fine; later components may have leading
// zeros). On failure `*components` holds no meaningful value.
bool ParseVersionComponents(std::string_view text, std::vector<uint32_t>* components);

// Compares two component lists: -1, 0 or 1. The first differing shared
// component decides; otherwise the longer list is greater only when one of
// its extra components is non-zero. An empty list compares as all zeros.
int CompareVersionComponents(const std::vector<uint32_t>& components,
                             const std::vector<uint32_t>& other);

class Version {
 public:
  // An invalid version (no components).
  Version() = default;
  // Parses `text` (see ParseVersionComponents); invalid when that fails.
  explicit Version(std::string_view text);

  Version(const Version&) = default;
  Version& operator=(const Version&) = default;
  Version(Version&&) = default;
  Version& operator=(Version&&) = default;
  ~Version() = default;

  // True when the version has at least one component.
  bool IsValid() const { return !components_.empty(); }

  // "invalid" for a version without components; otherwise the components in
  // decimal, without leading zeros, joined by ".".
  std::string GetString() const;

  // -1, 0 or 1 as this version is lower than, equal to or higher than
  // `other` (CompareVersionComponents). Validity is not checked: an invalid
  // version compares as 0.
  int CompareTo(const Version& other) const;

  bool operator==(const Version& other) const { return CompareTo(other) == 0; }
  bool operator!=(const Version& other) const { return CompareTo(other) != 0; }
  bool operator<(const Version& other) const { return CompareTo(other) == -1; }
  bool operator>(const Version& other) const { return CompareTo(other) == 1; }
  bool operator>=(const Version& other) const { return CompareTo(other) != -1; }

  const std::vector<uint32_t>& components() const { return components_; }

 private:
  std::vector<uint32_t> components_;
};

// Writes version.GetString().
std::ostream& operator<<(std::ostream& stream, const Version& version);

}  // namespace base

#endif  // BASE_VERSION_VERSION_H_
