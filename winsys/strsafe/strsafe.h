// Bounded wide formatting into a caller's buffer (the safe-string calls).
//
// The format is printf's, read as the platform reads it: "%s" and "%c" take
// wide (char16_t) text, "%hs" and "%hc" narrow text; "l" means 32 bits (a
// Windows long), "ll" and "I64" 64 bits, "I" and "z" the size of a pointer,
// "h" 16 bits and "hh" 8 bits. Conversions: d i u x X o c s and "%%", with
// the flags "-", "0", "+", " ", "#", a width and a precision ("*" takes
// either from the arguments). Floating point is not offered.

#ifndef WINSYS_STRSAFE_STRSAFE_H_
#define WINSYS_STRSAFE_STRSAFE_H_

#include <cstdarg>
#include <cstddef>

#include "winsys/base/win_types.h"

namespace winsys {

// The largest buffer, in characters, the calls accept.
inline constexpr size_t STRSAFE_MAX_CCH = 2147483647;

inline constexpr HRESULT STRSAFE_E_INVALID_PARAMETER = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT STRSAFE_E_INSUFFICIENT_BUFFER = static_cast<HRESULT>(0x8007007A);

// Formats into `dest`, which holds `dest_size` characters, always ending it
// with a NUL when `dest_size` is accepted. S_OK when the whole text fits;
// STRSAFE_E_INSUFFICIENT_BUFFER when it does not (the text is cut to
// `dest_size` - 1 characters); STRSAFE_E_INVALID_PARAMETER, writing nothing,
// for a null `dest` or a size of 0 or above STRSAFE_MAX_CCH;
// STRSAFE_E_INVALID_PARAMETER with an empty `dest` for a null format or one
// that cannot be read.
HRESULT StringCchPrintfW(char16_t* dest, size_t dest_size, const char16_t* format, ...);
HRESULT StringCchVPrintfW(char16_t* dest,
                          size_t dest_size,
                          const char16_t* format,
                          va_list arguments);

}  // namespace winsys

#endif  // WINSYS_STRSAFE_STRSAFE_H_
