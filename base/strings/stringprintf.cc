#include "base/strings/stringprintf.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "winsys/base/last_error.h"

namespace base {

namespace {

// Saves errno and the Windows last error, clears both while formatting, and
// puts the saved values back whatever the outcome.
class ScopedClearErrors {
 public:
  ScopedClearErrors() : saved_errno_(errno), saved_last_error_(winsys::GetLastError()) {
    errno = 0;
    winsys::SetLastError(0);
  }
  ScopedClearErrors(const ScopedClearErrors&) = delete;
  ScopedClearErrors& operator=(const ScopedClearErrors&) = delete;
  ~ScopedClearErrors() {
    errno = saved_errno_;
    winsys::SetLastError(saved_last_error_);
  }

 private:
  const int saved_errno_;
  const winsys::DWORD saved_last_error_;
};

// Like vsnprintf, but leaves the caller's argument list untouched.
int FormatWithCopy(char* buffer, size_t size, const char* format, va_list ap)
    __attribute__((format(printf, 3, 0)));
int FormatWithCopy(char* buffer, size_t size, const char* format, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  const int result = vsnprintf(buffer, size, format, copy);
  va_end(copy);
  return result;
}

}  // namespace

void StringAppendV(std::string* dst, const char* format, va_list ap) {
  ScopedClearErrors clear_errors;

  // Most text fits on the stack and is formatted once. vsnprintf reports the
  // full length even when it cut the text, so no separate measuring call is
  // needed.
  char stack_buffer[1024];
  int length = FormatWithCopy(stack_buffer, sizeof(stack_buffer), format, ap);
  if (length < 0)
    return;
  if (static_cast<size_t>(length) < sizeof(stack_buffer)) {
    dst->append(stack_buffer, static_cast<size_t>(length));
    return;
  }

  // Longer text gets a heap buffer of the exact size. The length is asked
  // again if the second pass disagrees (an argument changed in between).
  while (length >= 0 && static_cast<size_t>(length) <= kMaxFormattedLength) {
    std::vector<char> heap_buffer(static_cast<size_t>(length) + 1);
    const int result = FormatWithCopy(heap_buffer.data(), heap_buffer.size(), format, ap);
    if (result >= 0 && result <= length) {
      dst->append(heap_buffer.data(), static_cast<size_t>(result));
      return;
    }
    length = result;
  }
}

std::string FormatString(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string result;
  StringAppendV(&result, format, ap);
  va_end(ap);
  return result;
}

void AppendFormat(std::string* dst, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  StringAppendV(dst, format, ap);
  va_end(ap);
}

std::u16string ReplaceStringPlaceholders(std::u16string_view pattern,
                                         const std::vector<std::u16string>& texts) {
  size_t reserved = pattern.size();
  for (const std::u16string& text : texts)
    reserved += text.size();
  std::u16string result;
  result.reserve(reserved);

  const size_t n = pattern.size();
  for (size_t i = 0; i < n; ++i) {
    const char16_t unit = pattern[i];
    if (unit != u'$') {
      result.push_back(unit);
      continue;
    }
    if (i + 1 == n)
      break;
    const char16_t next = pattern[++i];
    if (next == u'$') {
      // A run of n dollar signs gives n - 1.
      result.push_back(u'$');
      while (i + 1 < n && pattern[i + 1] == u'$') {
        result.push_back(u'$');
        ++i;
      }
    } else if (next >= u'1' && next <= u'9') {
      const size_t index = static_cast<size_t>(next - u'1');
      if (index < texts.size())
        result.append(texts[index]);
    }
  }
  return result;
}

}  // namespace base
