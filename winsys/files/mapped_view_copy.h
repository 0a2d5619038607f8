// Copies through mapped views that survive the loss of the views' storage.
//
// On Windows, touching a page of a file view (MapViewOfFile, files.h) whose
// storage cannot be had (the volume is full, the device failed, the file was
// cut short) raises EXCEPTION_IN_PAGE_ERROR, which the caller catches around
// the access. Linux sends SIGBUS instead. CopyToMappedView catches such a
// fault inside its own copy and fails; the process-wide SIGBUS handler it
// installs on first use hands every other bus error to the handler that was
// there before, so a fault anywhere else still ends the process.

#ifndef WINSYS_FILES_MAPPED_VIEW_COPY_H_
#define WINSYS_FILES_MAPPED_VIEW_COPY_H_

#include <cstddef>

#include "winsys/base/last_error.h"

namespace winsys {

// Copies `size` bytes from `source` to `destination`, either of which may lie
// in a view. False with ERROR_SWAPERROR when a page of either range had no
// storage on the way; which of the bytes were written then is unspecified.
// A bus error does not say why the storage failed: a caller that must tell a
// full volume from a failed device asks the volume. The ranges must not
// overlap. Thread-safe; each thread guards its own copies.
bool CopyToMappedView(void* destination, const void* source, size_t size);

}  // namespace winsys

#endif  // WINSYS_FILES_MAPPED_VIEW_COPY_H_
