// Security identifiers: the binary form, its "S-R-I-S..." text and the SDDL
// two-letter aliases of the well-known ones.
//
// The binary form is the platform's: revision (1), sub-authority count (at
// most 15), a 48-bit identifier authority stored big-endian in six bytes, then
// the sub-authorities as 32-bit little-endian words. Buffers handed out by the
// conversions are released with LocalFree.

#ifndef WINSYS_SECURITY_SID_H_
#define WINSYS_SECURITY_SID_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "winsys/base/last_error.h"
#include "winsys/base/win_types.h"

namespace winsys {

using PSID = void*;

inline constexpr DWORD ERROR_INVALID_SID = 1337;

inline constexpr uint8_t SID_REVISION = 1;
inline constexpr uint8_t SID_MAX_SUB_AUTHORITIES = 15;
inline constexpr DWORD SECURITY_MAX_SID_SIZE = 8 + 4 * SID_MAX_SUB_AUTHORITIES;

// Parses a SID text ("S-1-5-18", "S-1-0x1234567890AB-1") or an SDDL alias
// ("WD", "SY", "BA", ...) into a new buffer. ERROR_INVALID_SID when it is
// neither.
BOOL ConvertStringSidToSidW(std::u16string_view text, PSID* sid);

// The text form of `sid`, NUL-terminated, in a new buffer.
BOOL ConvertSidToStringSidW(const void* sid, char16_t** text);

// Revision 1 and no more than 15 sub-authorities.
BOOL IsValidSid(const void* sid);

// The byte length of a valid SID.
DWORD GetLengthSid(const void* sid);

BOOL EqualSid(const void* a, const void* b);

namespace internal {

// The binary form of a SID text or alias, as ConvertStringSidToSidW parses
// it; empty (and ERROR_INVALID_SID as the last error) when it is neither.
std::vector<uint8_t> SidBytes(std::u16string_view text);

}  // namespace internal

}  // namespace winsys

#endif  // WINSYS_SECURITY_SID_H_
