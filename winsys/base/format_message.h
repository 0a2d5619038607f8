// FormatMessageW: the text of a system error number.
//
// The system's message table holds the English texts of the error numbers
// the system meets, each ending in "\r\n" as stored on the platform.
// Modules of the stand-in carry no message tables: a lookup in a module
// (FORMAT_MESSAGE_FROM_HMODULE) finds nothing there and, when
// FORMAT_MESSAGE_FROM_SYSTEM is given too, goes on in the system's table, as
// the platform does for a module without the message.
//
// Supported: FORMAT_MESSAGE_FROM_SYSTEM and/or FORMAT_MESSAGE_FROM_HMODULE,
// FORMAT_MESSAGE_ALLOCATE_BUFFER (release with LocalFree), and a maximum
// width of 0 (the text as stored) or FORMAT_MESSAGE_MAX_WIDTH_MASK (each
// line break becomes one blank). Inserts are never filled, so
// FORMAT_MESSAGE_IGNORE_INSERTS must be given. Languages: 0 (default) and
// English (United States, 0x409).

#ifndef WINSYS_BASE_FORMAT_MESSAGE_H_
#define WINSYS_BASE_FORMAT_MESSAGE_H_

#include <cstdarg>

#include "winsys/base/last_error.h"

namespace winsys {

inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
inline constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
inline constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;
inline constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;

// No message of that number in the table searched.
inline constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;

// Writes the text of `message_id` and returns its length in units (without
// the NUL); 0 on failure with the last error: ERROR_MR_MID_NOT_FOUND for an
// unknown number, ERROR_INVALID_PARAMETER for flags outside those above
// (or without FORMAT_MESSAGE_IGNORE_INSERTS, or a width between 1 and 254),
// or a null `buffer`, 15100
// (ERROR_MUI_FILE_NOT_FOUND) for another language, ERROR_INSUFFICIENT_BUFFER
// when the text and its NUL do not fit `size` units. With
// FORMAT_MESSAGE_ALLOCATE_BUFFER, `buffer` is really a `char16_t**` that
// receives a LocalAlloc buffer of at least `size` units. `arguments` is
// ignored.
DWORD FormatMessageW(DWORD flags,
                     const void* source,
                     DWORD message_id,
                     DWORD language_id,
                     char16_t* buffer,
                     DWORD size,
                     va_list* arguments);

}  // namespace winsys

#endif  // WINSYS_BASE_FORMAT_MESSAGE_H_
