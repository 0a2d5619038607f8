// ScopedHandle and ScopedGenericHandle: single owners of one winsys HANDLE.
//
// ScopedHandle is the owner of every kernel-object handle the system keeps
// (events, threads, processes, files, mappings). It reports each handle it
// adopts and releases to the process's handle verifier and closes through it,
// so a handle adopted twice or closed behind its owner's back stops the
// process. Null and INVALID_HANDLE_VALUE both mean "no handle".
//
// ScopedGenericHandle is the plain owner used for thread tokens: null means
// no handle and it closes with CloseHandle directly, without the verifier.
//
// Both belong to one thread at a time.

#ifndef BASE_WIN_SCOPED_HANDLE_H_
#define BASE_WIN_SCOPED_HANDLE_H_

#include "winsys/handles/handles.h"

namespace base::win {

class ScopedHandle {
 public:
  using Handle = winsys::HANDLE;

  // No handle.
  ScopedHandle() = default;
  // Adopts `handle` (an invalid one leaves the holder empty).
  explicit ScopedHandle(Handle handle);
  ScopedHandle(ScopedHandle&& other);
  ScopedHandle& operator=(ScopedHandle&& other);
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  // Closes the held handle.
  ~ScopedHandle();

  // True for anything but null and INVALID_HANDLE_VALUE.
  static bool IsHandleValid(Handle handle) {
    return handle != nullptr && handle != winsys::INVALID_HANDLE_VALUE;
  }

  bool is_valid() const { return IsHandleValid(handle_); }
  bool IsValid() const { return is_valid(); }

  // The held handle; null when empty (still owned).
  Handle get() const { return handle_; }
  Handle Get() const { return handle_; }

  // Closes the held handle and adopts `handle`. Keeps the thread's last error
  // unchanged, so a caller may set the result of a failed open and then read
  // why it failed. Setting the handle already held does nothing.
  void Set(Handle handle);

  // Gives up ownership without closing; the holder becomes empty.
  [[nodiscard]] Handle Take();
  Handle release() { return Take(); }

  // Closes the held handle through the verifier; the holder becomes empty.
  void Close();

 private:
  Handle handle_ = nullptr;
};

class ScopedGenericHandle {
 public:
  using Handle = winsys::HANDLE;

  ScopedGenericHandle() = default;
  explicit ScopedGenericHandle(Handle handle) : handle_(handle) {}
  ScopedGenericHandle(const ScopedGenericHandle&) = delete;
  ScopedGenericHandle& operator=(const ScopedGenericHandle&) = delete;
  // Closes the held handle. Stops the process while a receiver is attached.
  virtual ~ScopedGenericHandle();

  bool is_valid() const { return handle_ != nullptr; }
  Handle get() const { return handle_; }

  // Closes the held handle (plain CloseHandle) and holds `handle`. Resetting
  // to the non-null handle already held stops the process, since closing it
  // first would leave the holder owning a closed handle.
  void Reset(Handle handle = nullptr);

  // Gives up ownership without closing.
  [[nodiscard]] Handle Release();

  // An out-parameter for a call that hands back a new handle: the held one is
  // closed now and the holder adopts whatever the call stores once the
  // receiver is destroyed (at the end of the full expression).
  class Receiver {
   public:
    explicit Receiver(ScopedGenericHandle& owner);
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver();
    Handle* get() { return &value_; }
    operator Handle*() { return &value_; }

   private:
    ScopedGenericHandle& owner_;
    Handle value_ = nullptr;
  };
  Receiver Receive() { return Receiver(*this); }

 private:
  Handle handle_ = nullptr;
  bool receiver_attached_ = false;
};

}  // namespace base::win

#endif  // BASE_WIN_SCOPED_HANDLE_H_
