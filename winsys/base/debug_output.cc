/*
 * Routes OutputDebugStringA text to an installed sink, or else appends it to the file named by
 * WINSYS_DEBUG_OUTPUT. errno is saved and restored around either path, so callers see it
 * unchanged.
 */
#include "winsys/base/debug_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "winsys/base/eintr.h"

namespace winsys {
namespace {

std::atomic<DebugOutputSink> g_sink{nullptr};

void WriteToOutputFile(std::string_view text) {
  const char* path = std::getenv("WINSYS_DEBUG_OUTPUT");
  if (!path || !*path)
    return;
  // The file is opened and closed for each text, so a changed or unset variable takes effect on
  // the next call.
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0)
    return;
  // One write per text keeps concurrent writers' texts whole (O_APPEND).
  HandleEintr([&] { return write(fd, text.data(), text.size()); });
  close(fd);
}

}  // namespace

void OutputDebugStringA(const char* text) {
  if (!text)
    return;
  int saved_errno = errno;
  std::string_view view(text, std::strlen(text));
  if (DebugOutputSink sink = g_sink.load(std::memory_order_acquire))
    sink(view);
  else
    WriteToOutputFile(view);
  errno = saved_errno;
}

DebugOutputSink SetDebugOutputSink(DebugOutputSink sink) {
  return g_sink.exchange(sink, std::memory_order_acq_rel);
}

}  // namespace winsys
