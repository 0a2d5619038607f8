/*
 * Keeps a moved-in string for the object's life and answers data and size from it; c_str supplies
 * the NUL after size() bytes.
 */
#include "drav/cache/string_ref_impl.h"

#include <utility>

namespace drav::cache {

StringRefImpl::StringRefImpl(std::string text) : text_(std::move(text)) {}

StringRefImpl::~StringRefImpl() = default;

const char* StringRefImpl::data() const {
  return text_.c_str();
}

size_t StringRefImpl::size() const {
  return text_.size();
}

}  // namespace drav::cache
