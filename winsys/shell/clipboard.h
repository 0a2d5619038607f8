// The clipboard (OpenClipboard, CloseClipboard, EmptyClipboard,
// SetClipboardData, GetClipboardData) and the global memory blocks it trades
// in (GlobalAlloc, GlobalFree, GlobalLock, GlobalUnlock, GlobalSize).
//
// There is no desktop here: the clipboard is a folder below the current
// user's root, "<user root>/clipboard". Whoever has the clipboard open holds
// an exclusive lock on its file "lock" (released when the holder closes it or
// its process ends), so one thread of one process at a time has it open, as
// on the desktop. The data of each format lives in the file
// "format-<decimal format>" (CF_UNICODETEXT: "format-13", UTF-16LE text with
// its terminating NUL), so another process, or a script, can put data there;
// it is replaced whole, never seen half-written.
//
// Not here: delayed rendering (a null data handle), clipboard owners and
// viewers, format registration and enumeration, synthesized formats (text in
// one format is not offered in another).

#ifndef WINSYS_SHELL_CLIPBOARD_H_
#define WINSYS_SHELL_CLIPBOARD_H_

#include <cstddef>

#include "winsys/base/last_error.h"
#include "winsys/handles/handles.h"
#include "winsys/msg/msg.h"

namespace winsys {

// A global memory block. It is not a kernel object: CloseHandle does not
// take it, GlobalFree does.
using HGLOBAL = HANDLE;
using SIZE_T = size_t;

// Clipboard formats.
inline constexpr UINT CF_UNICODETEXT = 13;

// GlobalAlloc flags. Blocks are always zero-filled here.
inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

inline constexpr DWORD ERROR_CLIPBOARD_NOT_OPEN = 1418;

// The largest clipboard data read back from its file; larger data is
// refused (ERROR_NOT_ENOUGH_MEMORY) rather than loaded whole.
inline constexpr SIZE_T kMaxClipboardDataSize = 64 * 1024 * 1024;

// A block of `bytes` bytes, zero-filled. With GMEM_MOVEABLE the handle is not
// a pointer: GlobalLock gives the block's address. With GMEM_FIXED the
// handle is the address. Null with ERROR_INVALID_PARAMETER for flags other
// than those above, ERROR_NOT_ENOUGH_MEMORY when it cannot be had.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);

// Frees the block. Null on success (also for a null `memory`); `memory`
// itself, with ERROR_INVALID_HANDLE, for a value that is not a live block.
// A block handed to SetClipboardData belongs to the clipboard and must not
// be freed by the caller.
HGLOBAL GlobalFree(HGLOBAL memory);

// The block's address; a movable block counts one lock more. Null with
// ERROR_INVALID_HANDLE for a value that is not a live block.
void* GlobalLock(HGLOBAL memory);

// Counts one lock of a movable block less. Nonzero while it stays locked;
// 0 with ERROR_SUCCESS when this was its last lock; 0 with ERROR_NOT_LOCKED
// when it was not locked (a fixed block never is), and 0 with
// ERROR_INVALID_HANDLE for a value that is not a live block.
BOOL GlobalUnlock(HGLOBAL memory);

// The block's size in bytes, as allocated; 0 with ERROR_INVALID_HANDLE for a
// value that is not a live block.
SIZE_T GlobalSize(HGLOBAL memory);

// Opens the clipboard for the calling thread (`owner` is accepted and
// ignored). Fails with ERROR_ACCESS_DENIED while another thread of any
// process has it open; succeeds again for the thread that has it open.
BOOL OpenClipboard(HWND owner);

// Closes the clipboard that the calling thread opened; the data handles it
// gave out become invalid. ERROR_CLIPBOARD_NOT_OPEN when the calling thread
// does not have it open.
BOOL CloseClipboard();

// Removes the data of every format. The clipboard must be open
// (ERROR_CLIPBOARD_NOT_OPEN).
BOOL EmptyClipboard();

// Makes the bytes of the block `memory` the clipboard's data of `format`,
// replacing what it held. On success the clipboard owns the block (it is
// freed when the clipboard closes) and `memory` is returned; on failure null
// and the caller keeps it: ERROR_CLIPBOARD_NOT_OPEN, ERROR_INVALID_PARAMETER
// for a null `memory`, ERROR_INVALID_HANDLE for a value that is not a live
// block, or the error of the write.
HANDLE SetClipboardData(UINT format, HANDLE memory);

// The clipboard's data of `format` as a movable block that the clipboard
// owns until it is closed or emptied (do not free it). Null when there is
// none (ERROR_SUCCESS), when the clipboard is not open
// (ERROR_CLIPBOARD_NOT_OPEN), when the data is larger than
// kMaxClipboardDataSize (ERROR_NOT_ENOUGH_MEMORY) or cannot be read.
HANDLE GetClipboardData(UINT format);

}  // namespace winsys

#endif  // WINSYS_SHELL_CLIPBOARD_H_
