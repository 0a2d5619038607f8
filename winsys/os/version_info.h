// The exact version of the running system and version tests against it:
// RtlGetVersion, VerSetConditionMask and VerifyVersionInfoW, answered from
// the facts table (os_facts.h).
//
// Supported tests: major, minor, service-pack major and minor (compared
// together, most significant first, with the condition of the most
// significant one given), build number, platform id and product type (each
// on its own). Conditions VER_EQUAL to VER_LESS_EQUAL; the suite mask and
// VER_AND / VER_OR are not supported.

#ifndef WINSYS_OS_VERSION_INFO_H_
#define WINSYS_OS_VERSION_INFO_H_

#include <cstdint>

#include "winsys/base/last_error.h"
#include "winsys/base/win_types.h"
#include "winsys/os/os_facts.h"

namespace winsys {

using ULONGLONG = uint64_t;
using NTSTATUS = int32_t;

inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000D);

// Type mask bits.
inline constexpr DWORD VER_MINORVERSION = 0x0000001;
inline constexpr DWORD VER_MAJORVERSION = 0x0000002;
inline constexpr DWORD VER_BUILDNUMBER = 0x0000004;
inline constexpr DWORD VER_PLATFORMID = 0x0000008;
inline constexpr DWORD VER_SERVICEPACKMINOR = 0x0000010;
inline constexpr DWORD VER_SERVICEPACKMAJOR = 0x0000020;
inline constexpr DWORD VER_PRODUCT_TYPE = 0x0000080;

// Conditions: "running system <condition> given value".
inline constexpr BYTE VER_EQUAL = 1;
inline constexpr BYTE VER_GREATER = 2;
inline constexpr BYTE VER_GREATER_EQUAL = 3;
inline constexpr BYTE VER_LESS = 4;
inline constexpr BYTE VER_LESS_EQUAL = 5;

inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

// VerifyVersionInfoW's answer when the system does not meet the test.
inline constexpr DWORD ERROR_OLD_WIN_VERSION = 1150;
inline constexpr DWORD ERROR_BAD_ARGUMENTS = 160;

// Fills `info` with the running system's version; its size field must be
// that of OSVERSIONINFOEXW. 0 (STATUS_SUCCESS) or STATUS_INVALID_PARAMETER.
// Unlike GetVersionExW it never fails otherwise.
NTSTATUS RtlGetVersion(OSVERSIONINFOEXW* info);

// `condition_mask` with `condition` recorded for every bit of `type_mask`
// that is supported (3 bits per type); a condition of 0 or above
// VER_LESS_EQUAL leaves the mask unchanged.
ULONGLONG VerSetConditionMask(ULONGLONG condition_mask, DWORD type_mask, BYTE condition);

// Whether the running system meets `info` in the fields of `type_mask` with
// the conditions of `condition_mask`. FALSE with ERROR_OLD_WIN_VERSION when
// it does not, ERROR_BAD_ARGUMENTS for an empty or unsupported type mask or
// a type without a condition, ERROR_INVALID_PARAMETER for a null `info` or
// a wrong size field.
BOOL VerifyVersionInfoW(OSVERSIONINFOEXW* info, DWORD type_mask, ULONGLONG condition_mask);

}  // namespace winsys

#endif  // WINSYS_OS_VERSION_INFO_H_
