// StringRefImpl, the library's text reference: an owned copy of a text, read
// through its data (zero-terminated) and size. The resource reader hands
// every text out this way; header texts of the memory cache and the shared
// empty header text are such references too.

#ifndef DRAV_CACHE_STRING_REF_IMPL_H_
#define DRAV_CACHE_STRING_REF_IMPL_H_

#include <cstddef>
#include <string>

namespace drav::cache {

class StringRefImpl {
 public:
  explicit StringRefImpl(std::string text);
  virtual ~StringRefImpl();

  StringRefImpl(const StringRefImpl&) = delete;
  StringRefImpl& operator=(const StringRefImpl&) = delete;

  // The first byte of the text, followed by a NUL after size() bytes.
  virtual const char* data() const;
  virtual size_t size() const;

 private:
  const std::string text_;
};

}  // namespace drav::cache

#endif  // DRAV_CACHE_STRING_REF_IMPL_H_
