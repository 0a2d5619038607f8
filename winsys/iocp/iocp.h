// I/O completion ports: process-local queues of completion packets that
// threads post to and wait on.
//
// A port is a kernel-object handle (closed with CloseHandle). A packet is
// {bytes transferred, completion key, OVERLAPPED pointer, status}; packets
// come out in the order they went in, each to exactly one waiter. The
// pointers are only carried, never read. A waiting thread sleeps in epoll on
// the port's eventfd, which counts the queued packets.
//
// Not here: associating file handles with a port (I/O completes at once in
// this layer, see winsys/files), and limiting how many threads a port
// releases at a time (the concurrency value is accepted and not enforced).
// Closing a port while another thread waits on it does not end that wait
// early: the wait ends at its time-out or with a packet posted through
// another handle of the port.

#ifndef WINSYS_IOCP_IOCP_H_
#define WINSYS_IOCP_IOCP_H_

#include <cstdint>

#include "winsys/base/last_error.h"
#include "winsys/handles/handles.h"
#include "winsys/sync/sync.h"

namespace winsys {

using ULONG_PTR = uintptr_t;

// Defined in winsys/files/files.h; ports only carry pointers to it.
struct OVERLAPPED;

// Makes a new port. `file_handle` must be INVALID_HANDLE_VALUE and
// `existing_port` null (`completion_key` is then unused). Returns the port's
// handle, or null with ERROR_INVALID_PARAMETER (an existing port without a
// file), ERROR_NOT_SUPPORTED (a file to associate) or the error of creating
// the eventfd / epoll descriptors.
HANDLE CreateIoCompletionPort(HANDLE file_handle,
                              HANDLE existing_port,
                              ULONG_PTR completion_key,
                              DWORD number_of_concurrent_threads);

// Queues a successful packet. 0 with ERROR_INVALID_HANDLE when `port` is
// not a port.
BOOL PostQueuedCompletionStatus(HANDLE port,
                                DWORD bytes_transferred,
                                ULONG_PTR completion_key,
                                OVERLAPPED* overlapped);

// Takes the oldest packet, waiting up to `milliseconds` (0: only looks;
// INFINITE: no limit). For a successful packet: nonzero, the three outputs
// filled. For a packet of a failed I/O: 0 with the outputs filled (the
// OVERLAPPED pointer is then not null) and the packet's error as the last
// error. Without a packet: 0 with `*overlapped` null and the last error
// WAIT_TIMEOUT (time-out), ERROR_INVALID_HANDLE (not a port) or
// ERROR_INVALID_PARAMETER (a null output).
BOOL GetQueuedCompletionStatus(HANDLE port,
                               DWORD* bytes_transferred,
                               ULONG_PTR* completion_key,
                               OVERLAPPED** overlapped,
                               DWORD milliseconds);

// For the stand-in's own I/O code: queues the packet of an I/O that ended
// with `error` (0 for success), which GetQueuedCompletionStatus reports as
// above. 0 with ERROR_INVALID_HANDLE when `port` is not a port.
BOOL PostCompletionPacket(HANDLE port,
                          DWORD bytes_transferred,
                          ULONG_PTR completion_key,
                          OVERLAPPED* overlapped,
                          DWORD error);

}  // namespace winsys

#endif  // WINSYS_IOCP_IOCP_H_
