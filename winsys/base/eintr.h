// Retrying system calls that a signal interrupted.

#ifndef WINSYS_BASE_EINTR_H_
#define WINSYS_BASE_EINTR_H_

#include <errno.h>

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

}  // namespace winsys

#endif  // WINSYS_BASE_EINTR_H_
