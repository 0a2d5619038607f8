/*
 * Provides global memory blocks and a clipboard kept in files. Each block is entered in a
 * process-wide map under its handle: a fixed block's handle is its address, while a movable block
 * gets a counter-made value that GlobalLock turns into the address. Opening the clipboard takes an
 * exclusive flock on "<clipboard folder>/lock" and records the opening thread. Every other
 * clipboard call first checks that same thread and that open lock file. Each format's bytes are
 * written to their own file through a temporary file and a rename. Blocks handed to
 * SetClipboardData or made by GetClipboardData go into the clipboard's format map and are freed on
 * close or empty. The clipboard mutex is always taken before the heap mutex, and GlobalFree takes
 * the heap mutex itself.
 */
#include "winsys/shell/clipboard.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "winsys/base/eintr.h"
#include "winsys/base/system_root.h"

namespace winsys {
namespace {

// Global memory.

struct Block {
  // The memory from calloc, which is at least 1 byte even when `size` is 0.
  void* data = nullptr;
  // The size the caller asked for, which GlobalSize reports; it may be 0.
  SIZE_T size = 0;
  bool moveable = false;
  // Counted only for movable blocks, and by GlobalLock and GlobalUnlock alone; GlobalFree frees a
  // block whatever this count is.
  unsigned locks = 0;
};

struct GlobalHeap {
  std::mutex lock;
  std::unordered_map<HGLOBAL, Block> blocks;  // Guarded by `lock`.
  uintptr_t next_moveable = 0;                // Guarded by `lock`.
};

GlobalHeap& Heap() {
  // The heap is made once and never destroyed, so blocks can still be freed while static objects
  // are being torn down at exit.
  static GlobalHeap* const heap = new GlobalHeap;
  return *heap;
}

// The handle of a movable block: never 16-byte aligned, so it is never the
// address of a fixed block.
HGLOBAL NextMoveableHandleLocked(GlobalHeap& heap) {
  // The counter is bumped before the shift, so the first handle is (1 << 4) | 0x4 = 0x14, the next
  // 0x24, and so on; a freed handle value is not handed out again.
  return reinterpret_cast<HGLOBAL>((++heap.next_moveable << 4) | 0x4);
}

// The clipboard of this process: who has it open, and the blocks it owns.

struct ClipboardState {
  std::mutex lock;
  // A flock on this descriptor is what keeps other processes, and other descriptors in this
  // process, from opening the clipboard.
  int lock_fd = -1;              // Guarded by `lock`; open while the clipboard is.
  // The thread that opened the clipboard; it is the default id while the clipboard is closed.
  std::thread::id owner;         // Guarded by `lock`.
  std::map<UINT, HGLOBAL> data;  // Guarded by `lock`; blocks the clipboard owns.
};

ClipboardState& Clipboard() {
  static ClipboardState* const state = new ClipboardState;
  return *state;
}

std::string ClipboardFolder() {
  return UserRoot() + "/clipboard";
}

std::string FormatFile(UINT format) {
  // For CF_UNICODETEXT (13) this gives "<user root>/clipboard/format-13".
  return ClipboardFolder() + "/format-" + std::to_string(format);
}

// Makes `path` and its missing parents.
bool MakeFolders(const std::string& path) {
  struct stat info {};
  // An existing path counts as made only when it is a directory; a file in its place makes this
  // fail.
  if (stat(path.c_str(), &info) == 0)
    return S_ISDIR(info.st_mode);
  const size_t slash = path.rfind('/');
  // Recursion stops at a leading slash (slash == 0), so "/a/b/clipboard" with only "/a" present
  // makes "/a/b" and then "/a/b/clipboard".
  if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash)))
    return false;
  // EEXIST is accepted, since another process may create the same folder between the stat and the
  // mkdir.
  return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

bool OpenedByCallerLocked(const ClipboardState& state) {
  // Both parts are needed: the owner id alone could match a thread while the clipboard is closed,
  // and the descriptor alone says nothing of which thread holds it.
  return state.lock_fd >= 0 && state.owner == std::this_thread::get_id();
}

void FreeDataLocked(ClipboardState& state) {
  // Every block the clipboard owns is freed, so the handles GetClipboardData gave out stop being
  // live blocks.
  for (const auto& [format, memory] : state.data)
    GlobalFree(memory);
  state.data.clear();
}

// Replaces the file of `format` with `size` bytes at `data`; false with the
// last error set.
bool WriteFormatFile(UINT format, const void* data, size_t size) {
  const std::string path = FormatFile(format);
  // The pid suffix gives each process its own temporary file, so two writers in different
  // processes do not write into the same temporary.
  const std::string temporary = path + ".new-" + std::to_string(getpid());
  const int fd = HandleEintr([&] {
    return open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  });
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  // A failed write that leaves errno at 0 is still reported, as EIO.
  int error = WriteAll(fd, data, size) ? 0 : (errno ? errno : EIO);
  // A close error is kept too, since a write error can first show up when the file is closed; a
  // rename after a failed close would install a file that may be incomplete.
  if (close(fd) != 0 && !error)
    error = errno;
  // The rename replaces the format's file in one step, so readers see either the old bytes or the
  // new ones.
  if (!error && rename(temporary.c_str(), path.c_str()) != 0)
    error = errno;
  if (error) {
    // The data held before stays whole.
    unlink(temporary.c_str());
    SetLastError(ErrorFromErrno(error));
    return false;
  }
  return true;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  // Any flag other than GMEM_MOVEABLE and GMEM_ZEROINIT is refused; for example 0x4000 fails with
  // ERROR_INVALID_PARAMETER.
  if (flags & ~(GMEM_MOVEABLE | GMEM_ZEROINIT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // calloc zero-fills every block, with or without GMEM_ZEROINIT. Asking for 0 bytes still gets 1,
  // so a fixed block has a distinct non-null address to serve as its handle.
  void* data = std::calloc(1, bytes ? bytes : 1);
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  GlobalHeap& heap = Heap();
  std::lock_guard<std::mutex> hold(heap.lock);
  const bool moveable = (flags & GMEM_MOVEABLE) != 0;
  HGLOBAL handle = moveable ? NextMoveableHandleLocked(heap) : data;
  heap.blocks[handle] = Block{data, bytes, moveable, 0};
  return handle;
}

HGLOBAL GlobalFree(HGLOBAL memory) {
  if (!memory)
    return nullptr;
  GlobalHeap& heap = Heap();
  void* data = nullptr;
  {
    std::lock_guard<std::mutex> hold(heap.lock);
    auto it = heap.blocks.find(memory);
    if (it == heap.blocks.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return memory;
    }
    data = it->second.data;
    // The entry is erased under the lock, but the memory is freed after the lock is released.
    heap.blocks.erase(it);
  }
  std::free(data);
  return nullptr;
}

void* GlobalLock(HGLOBAL memory) {
  GlobalHeap& heap = Heap();
  std::lock_guard<std::mutex> hold(heap.lock);
  auto it = heap.blocks.find(memory);
  if (it == heap.blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Locking a fixed block returns its address but leaves its lock count at 0.
  if (it->second.moveable)
    ++it->second.locks;
  return it->second.data;
}

BOOL GlobalUnlock(HGLOBAL memory) {
  GlobalHeap& heap = Heap();
  std::lock_guard<std::mutex> hold(heap.lock);
  auto it = heap.blocks.find(memory);
  if (it == heap.blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // A fixed block's count is always 0, so unlocking it always fails here with ERROR_NOT_LOCKED.
  if (it->second.locks == 0) {
    SetLastError(ERROR_NOT_LOCKED);
    return 0;
  }
  // Example: after two GlobalLock calls, the first unlock leaves 1 and returns nonzero; the second
  // leaves 0 and returns 0 with ERROR_SUCCESS.
  if (--it->second.locks > 0)
    return 1;
  SetLastError(ERROR_SUCCESS);
  return 0;
}

SIZE_T GlobalSize(HGLOBAL memory) {
  GlobalHeap& heap = Heap();
  std::lock_guard<std::mutex> hold(heap.lock);
  auto it = heap.blocks.find(memory);
  if (it == heap.blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return it->second.size;
}

BOOL OpenClipboard(HWND /*owner*/) {
  ClipboardState& state = Clipboard();
  std::lock_guard<std::mutex> hold(state.lock);
  if (state.lock_fd >= 0) {
    // A second open by the thread that holds the clipboard succeeds without a second lock, and one
    // CloseClipboard then closes it.
    if (state.owner == std::this_thread::get_id())
      return 1;
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  const std::string folder = ClipboardFolder();
  if (!MakeFolders(folder)) {
    SetLastError(ErrorFromErrno(errno));
    return 0;
  }
  const std::string lock_path = folder + "/lock";
  const int fd = HandleEintr(
      [&] { return open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600); });
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno));
    return 0;
  }
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of blocking, and that becomes
  // ERROR_ACCESS_DENIED. The lock belongs to the descriptor, so it goes when the holder closes it
  // or its process ends.
  if (HandleEintr([&] { return flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    const int error = errno;
    close(fd);
    SetLastError(error == EWOULDBLOCK ? ERROR_ACCESS_DENIED : ErrorFromErrno(error));
    return 0;
  }
  state.lock_fd = fd;
  state.owner = std::this_thread::get_id();
  return 1;
}

BOOL CloseClipboard() {
  ClipboardState& state = Clipboard();
  std::lock_guard<std::mutex> hold(state.lock);
  if (!OpenedByCallerLocked(state)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return 0;
  }
  // The owned blocks are freed before the lock is released.
  FreeDataLocked(state);
  close(state.lock_fd);  // Releases the lock.
  state.lock_fd = -1;
  state.owner = std::thread::id();
  return 1;
}

BOOL EmptyClipboard() {
  ClipboardState& state = Clipboard();
  std::lock_guard<std::mutex> hold(state.lock);
  if (!OpenedByCallerLocked(state)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return 0;
  }
  FreeDataLocked(state);
  const std::string folder = ClipboardFolder();
  // Every file whose name starts with "format-" is removed. A folder that cannot be opened still
  // counts as emptied.
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (std::string_view(entry->d_name).starts_with("format-"))
        unlink((folder + "/" + entry->d_name).c_str());
    }
    closedir(dir);
  }
  return 1;
}

HANDLE SetClipboardData(UINT format, HANDLE memory) {
  ClipboardState& state = Clipboard();
  std::lock_guard<std::mutex> hold(state.lock);
  if (!OpenedByCallerLocked(state)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  if (!memory) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool written = false;
  {
    GlobalHeap& heap = Heap();
    std::lock_guard<std::mutex> hold_heap(heap.lock);
    auto it = heap.blocks.find(memory);
    if (it == heap.blocks.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    // The file is written before the block is taken over, so a failed write returns null while the
    // caller still owns the block and the format's earlier file is left whole.
    written = WriteFormatFile(format, it->second.data, it->second.size);
  }
  if (!written)
    return nullptr;
  // One block under two formats would be freed twice.
  for (auto it = state.data.begin(); it != state.data.end();) {
    if (it->first != format && it->second == memory)
      it = state.data.erase(it);
    else
      ++it;
  }
  HGLOBAL& held = state.data[format];
  // GlobalFree is only called after the heap mutex scope has closed, since it takes that mutex
  // itself. Setting the same block again for the same format keeps it rather than freeing it.
  if (held && held != memory)
    GlobalFree(held);
  held = memory;
  return memory;
}

HANDLE GetClipboardData(UINT format) {
  ClipboardState& state = Clipboard();
  std::lock_guard<std::mutex> hold(state.lock);
  if (!OpenedByCallerLocked(state)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  if (auto it = state.data.find(format); it != state.data.end())
    return it->second;

  const std::string path = FormatFile(format);
  const int fd = HandleEintr([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); });
  if (fd < 0) {
    // No file for the format means no data, which is not an error: the result is null with
    // ERROR_SUCCESS.
    SetLastError(errno == ENOENT ? ERROR_SUCCESS : ErrorFromErrno(errno));
    return nullptr;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    SetLastError(ERROR_INVALID_FUNCTION);
    return nullptr;
  }
  // The size is checked before any allocation, so a file of kMaxClipboardDataSize + 1 bytes is
  // refused without reading any of it.
  if (static_cast<uint64_t>(info.st_size) > kMaxClipboardDataSize) {
    close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const SIZE_T size = static_cast<SIZE_T>(info.st_size);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!memory) {
    close(fd);
    return nullptr;
  }
  auto* bytes = static_cast<uint8_t*>(GlobalLock(memory));
  SIZE_T got = 0;
  while (got < size) {
    const ssize_t n = HandleEintr([&] { return read(fd, bytes + got, size - got); });
    // A read of 0 means the file has become shorter than fstat reported, and the loop stops with
    // `got` short.
    if (n <= 0)
      break;
    got += static_cast<SIZE_T>(n);
  }
  // errno is kept here because GlobalUnlock and close come before it is used.
  const int read_errno = errno;
  GlobalUnlock(memory);
  close(fd);
  if (got != size) {
    // The file changed under us: the writer did not take the lock.
    GlobalFree(memory);
    SetLastError(got < size && read_errno ? ErrorFromErrno(read_errno) : ERROR_INVALID_FUNCTION);
    return nullptr;
  }
  // The block is recorded as the clipboard's, so it is freed on close or empty, and the next call
  // returns it without reading the file again.
  state.data[format] = memory;
  return memory;
}

}  // namespace winsys
