// The small Windows value types that several stand-in services share: the
// integer names, HRESULT and its common codes, and GUID.

#ifndef WINSYS_BASE_WIN_TYPES_H_
#define WINSYS_BASE_WIN_TYPES_H_

#include <cstdint>

namespace winsys {

using BOOL = int;
using BYTE = uint8_t;
using WORD = uint16_t;
using USHORT = uint16_t;
using ULONG = uint32_t;
using HRESULT = int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];

  friend bool operator==(const GUID&, const GUID&) = default;
};

}  // namespace winsys

#endif  // WINSYS_BASE_WIN_TYPES_H_
