// ScopedBstr: the single owner of one BSTR (a length-prefixed UTF-16 string
// of the automation calls), freed when the owner goes.
//
// Allocation failure is not a result here: running out of memory ends the
// process (TerminateBecauseOutOfMemory) with the size that was asked for.

#ifndef BASE_WIN_SCOPED_BSTR_H_
#define BASE_WIN_SCOPED_BSTR_H_

#include <cstddef>
#include <string_view>

#include "winsys/com/oleauto.h"

namespace base::win {

class ScopedBstr {
 public:
  ScopedBstr() = default;
  // A BSTR copy of `non_bstr` (any length, NULs included; an empty text
  // gives an empty, non-null BSTR).
  explicit ScopedBstr(std::u16string_view non_bstr);
  ScopedBstr(const ScopedBstr&) = delete;
  ScopedBstr& operator=(const ScopedBstr&) = delete;
  ScopedBstr(ScopedBstr&& other) noexcept;
  ScopedBstr& operator=(ScopedBstr&& other) noexcept;
  ~ScopedBstr();

  // Takes `bstr`, freeing the held one unless it is the same.
  void Reset(winsys::BSTR bstr = nullptr);

  // Gives the held BSTR to the caller, leaving the owner empty.
  [[nodiscard]] winsys::BSTR Release();

  // Replaces the held BSTR with a copy of `str` and returns it.
  winsys::BSTR AllocateFromString(std::u16string_view str);

  // Replaces the held BSTR with a new zeroed one of `bytes` bytes (an odd
  // count allowed) and returns it, for the caller to fill.
  winsys::BSTR AllocateBytes(size_t bytes);

  // Frees the held BSTR and gives its slot, for a call that returns a new
  // BSTR through an out-parameter.
  winsys::BSTR* Receive();

  void Swap(ScopedBstr& other);

  winsys::BSTR Get() const { return bstr_; }
  // The length in characters and in bytes (0 when empty).
  size_t Length() const { return winsys::SysStringLen(bstr_); }
  size_t ByteLength() const { return winsys::SysStringByteLen(bstr_); }

 private:
  winsys::BSTR bstr_ = nullptr;
};

namespace internal {

// A new BSTR copy of `text`; out of memory ends the process with the size
// 2 x length + 2.
winsys::BSTR AllocateBstrOrDie(std::u16string_view text);

}  // namespace internal

}  // namespace base::win

#endif  // BASE_WIN_SCOPED_BSTR_H_
