#include "winsys/iocp/iocp.h"

#include <errno.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "winsys/base/eintr.h"
#include "winsys/handles/kernel_object.h"

namespace winsys {
namespace {

using Clock = std::chrono::steady_clock;

struct Packet {
  DWORD bytes_transferred = 0;
  ULONG_PTR completion_key = 0;
  OVERLAPPED* overlapped = nullptr;
  DWORD error = 0;
};

// The packets sit in a deque under a lock; the eventfd (in semaphore mode)
// holds one count per queued packet, so a waiter that reads a count owns one
// packet of the deque.
class CompletionPort : public KernelObject {
 public:
  // Null with the last error set when a descriptor cannot be made.
  static std::shared_ptr<CompletionPort> Create() {
    auto port = std::shared_ptr<CompletionPort>(new CompletionPort);
    port->event_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
    if (port->event_fd_ < 0) {
      SetLastError(ErrorFromErrno(errno));
      return nullptr;
    }
    port->epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    if (port->epoll_fd_ < 0) {
      SetLastError(ErrorFromErrno(errno));
      return nullptr;
    }
    epoll_event event = {};
    event.events = EPOLLIN;
    if (epoll_ctl(port->epoll_fd_, EPOLL_CTL_ADD, port->event_fd_, &event) != 0) {
      SetLastError(ErrorFromErrno(errno));
      return nullptr;
    }
    return port;
  }

  ~CompletionPort() override {
    if (epoll_fd_ >= 0)
      close(epoll_fd_);
    if (event_fd_ >= 0)
      close(event_fd_);
  }

  bool Post(const Packet& packet) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      packets_.push_back(packet);
    }
    // The count goes up only after the packet is in the deque.
    const uint64_t one = 1;
    if (HandleEintr([&] { return write(event_fd_, &one, sizeof(one)); }) < 0) {
      // The counter cannot overflow before memory for the deque runs out;
      // take the packet back rather than leave it uncounted.
      const DWORD error = ErrorFromErrno(errno);
      std::lock_guard<std::mutex> hold(lock_);
      packets_.pop_back();
      SetLastError(error);
      return false;
    }
    return true;
  }

  // The oldest packet, waiting up to `milliseconds`; nothing on time-out.
  std::optional<Packet> Take(DWORD milliseconds) {
    std::optional<Clock::time_point> deadline;
    if (milliseconds != INFINITE)
      deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
      if (std::optional<Packet> packet = TryTake())
        return packet;
      int timeout = -1;
      if (deadline) {
        const auto left = *deadline - Clock::now();
        if (left <= Clock::duration::zero())
          return std::nullopt;
        // Rounded up, so that the wait never ends before the deadline.
        const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        timeout = left_ms > INT_MAX ? INT_MAX : static_cast<int>(left_ms);
      }
      epoll_event event;
      // A count read by another waiter first sends this one round again.
      epoll_wait(epoll_fd_, &event, 1, timeout);
    }
  }

 private:
  CompletionPort() = default;

  std::optional<Packet> TryTake() {
    uint64_t count = 0;
    if (read(event_fd_, &count, sizeof(count)) != sizeof(count))
      return std::nullopt;
    std::lock_guard<std::mutex> hold(lock_);
    Packet packet = packets_.front();
    packets_.pop_front();
    return packet;
  }

  int event_fd_ = -1;
  int epoll_fd_ = -1;
  std::mutex lock_;
  std::deque<Packet> packets_;
};

std::shared_ptr<CompletionPort> ReferencePort(HANDLE handle) {
  std::shared_ptr<CompletionPort> port =
      std::dynamic_pointer_cast<CompletionPort>(ReferenceObjectByHandle(handle));
  if (!port)
    SetLastError(ERROR_INVALID_HANDLE);
  return port;
}

}  // namespace

HANDLE CreateIoCompletionPort(HANDLE file_handle,
                              HANDLE existing_port,
                              ULONG_PTR completion_key,
                              DWORD number_of_concurrent_threads) {
  if (file_handle != INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (existing_port) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<CompletionPort> port = CompletionPort::Create();
  if (!port)
    return nullptr;
  return CreateHandleForObject(std::move(port));
}

BOOL PostQueuedCompletionStatus(HANDLE port,
                                DWORD bytes_transferred,
                                ULONG_PTR completion_key,
                                OVERLAPPED* overlapped) {
  return PostCompletionPacket(port, bytes_transferred, completion_key, overlapped, ERROR_SUCCESS);
}

BOOL PostCompletionPacket(HANDLE port,
                          DWORD bytes_transferred,
                          ULONG_PTR completion_key,
                          OVERLAPPED* overlapped,
                          DWORD error) {
  std::shared_ptr<CompletionPort> object = ReferencePort(port);
  if (!object)
    return 0;
  return object->Post({bytes_transferred, completion_key, overlapped, error}) ? 1 : 0;
}

BOOL GetQueuedCompletionStatus(HANDLE port,
                               DWORD* bytes_transferred,
                               ULONG_PTR* completion_key,
                               OVERLAPPED** overlapped,
                               DWORD milliseconds) {
  if (!bytes_transferred || !completion_key || !overlapped) {
    if (overlapped)
      *overlapped = nullptr;
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  *overlapped = nullptr;
  std::shared_ptr<CompletionPort> object = ReferencePort(port);
  if (!object)
    return 0;
  std::optional<Packet> packet = object->Take(milliseconds);
  if (!packet) {
    SetLastError(WAIT_TIMEOUT);
    return 0;
  }
  *bytes_transferred = packet->bytes_transferred;
  *completion_key = packet->completion_key;
  *overlapped = packet->overlapped;
  if (packet->error != ERROR_SUCCESS) {
    SetLastError(packet->error);
    return 0;
  }
  return 1;
}

}  // namespace winsys
