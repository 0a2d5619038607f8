/*
 * Implements the non-owning string view and the conversion back to std::string, stopping the
 * process on input that would make a view name the wrong bytes.
 */
#include "drav/network/oxlen_string.h"

#include <limits>

namespace drav::net {

OxlenString::OxlenString() = default;

// Keeps only text.data(): changing or destroying the string leaves the view pointing at stale
// bytes.
OxlenString::OxlenString(const std::string& text) : text_(text.data()) {
  // Cut to 32 bits, the length would name other bytes than the string's.
  if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    __builtin_trap();
  length_ = static_cast<int32_t>(text.size());
}

OxlenString::~OxlenString() = default;

std::string OxlenString::ToStdString(const oxlen::StringRef& ref) {
  return ToStdString(&ref);
}

std::string OxlenString::ToStdString(const oxlen::StringRef* ref) {
  if (!ref)
    __builtin_trap();
  const int length = ref->length();
  const char* text = ref->c_str();
  // A null text with a negative length already traps here; length 0 with a null text passes both
  // checks and returns an empty string.
  if (length != 0 && !text)
    __builtin_trap();
  if (length < 0)
    __builtin_trap();
  if (length == 0)
    return std::string();
  return std::string(text, static_cast<size_t>(length));
}

const char* OxlenString::c_str() const {
  return text_;
}

int OxlenString::length() const {
  return length_;
}

void OxlenString::assign(const char* text, int length) {
  text_ = text;
  length_ = length;
}

}  // namespace drav::net
