/*
 * Parses dotted version text into unsigned 32-bit components, compares component lists and formats
 * them back as text. The Version constructor parses into a local vector and moves it into
 * components_ only on success. CompareTo and operator<< delegate to the free comparison and to
 * GetString.
 */
#include "base/version/version.h"

#include <algorithm>
#include <utility>

#include "base/strings/number_conversions.h"
#include "base/strings/string_split.h"

namespace base {

bool ParseVersionComponents(std::string_view text, std::vector<uint32_t>* components) {
  const std::vector<std::string_view> pieces = SplitStringPieces(
      text, ".", WhitespaceHandling::KEEP_WHITESPACE, SplitResult::SPLIT_WANT_ALL);
  if (pieces.empty())
    return false;
  components->clear();
  for (size_t i = 0; i < pieces.size(); ++i) {
    const std::string_view piece = pieces[i];
    // The number parser would skip a leading '+'; a version must not.
    if (!piece.empty() && piece.front() == '+')
      return false;
    uint32_t value;
    if (!DecimalToUint(piece, &value))
      return false;
    // Only the first component must be written without leading zeros.
    if (i == 0 && piece != FormatDecimal(value))
      return false;
    components->push_back(value);
  }
  return true;
}

int CompareVersionComponents(const std::vector<uint32_t>& components,
                             const std::vector<uint32_t>& other) {
  const size_t shared = std::min(components.size(), other.size());
  for (size_t i = 0; i < shared; ++i) {
    if (components[i] != other[i])
      return components[i] > other[i] ? 1 : -1;
  }
  auto any_non_zero = [shared](const std::vector<uint32_t>& list) {
    return std::any_of(list.begin() + static_cast<ptrdiff_t>(shared), list.end(),
                       [](uint32_t component) { return component != 0; });
  };
  if (any_non_zero(components))
    return 1;
  if (any_non_zero(other))
    return -1;
  return 0;
}

Version::Version(std::string_view text) {
  // A failed parse may leave parsed partly filled, so it is not written into components_ directly.
  std::vector<uint32_t> parsed;
  if (ParseVersionComponents(text, &parsed))
    components_ = std::move(parsed);
}

std::string Version::GetString() const {
  if (!IsValid())
    return "invalid";
  std::string text;
  for (size_t i = 0; i < components_.size(); ++i) {
    if (i > 0)
      text += '.';
    text += FormatDecimal(components_[i]);
  }
  return text;
}

int Version::CompareTo(const Version& other) const {
  return CompareVersionComponents(components_, other.components_);
}

std::ostream& operator<<(std::ostream& stream, const Version& version) {
  return stream << version.GetString();
}

}  // namespace base
