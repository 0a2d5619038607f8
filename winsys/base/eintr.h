// Retrying system calls that a signal interrupted, and whole writes.

#ifndef WINSYS_BASE_EINTR_H_
#define WINSYS_BASE_EINTR_H_

#include <errno.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace winsys {

// Calls `f` again for as long as it fails with EINTR; its last result.
template <typename F>
auto HandleEintr(F f) {
  decltype(f()) result;
  do {
    result = f();
  } while (result == -1 && errno == EINTR);
  return result;
}

// Writes all `size` bytes at `data` to `fd`, however many writes it takes;
// false (errno set) when a write fails or writes nothing.
inline bool WriteAll(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t written = HandleEintr([&] { return write(fd, bytes, size); });
    if (written <= 0)
      return false;
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

inline bool WriteAll(int fd, std::string_view data) {
  return WriteAll(fd, data.data(), data.size());
}

}  // namespace winsys

#endif  // WINSYS_BASE_EINTR_H_
