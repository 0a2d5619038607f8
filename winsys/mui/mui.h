// The user's and the thread's preferred UI languages.
//
// The preferred languages come from the POSIX locale environment, read as
// gettext reads it: the colon-separated LANGUAGE list, unless the messages
// locale (LC_ALL, else LC_MESSAGES, else LANG) is unset, "C" or "POSIX", in
// which case only that locale counts. Locale names become language names
// ("de_DE.UTF-8@euro" gives "de-DE"); malformed entries and repeats are
// dropped. With nothing usable the user's list is the system UI language,
// "en-US". No thread ever sets languages of its own.
//
// The lists are multi-strings: each name followed by a NUL, and one more NUL
// at the end. Buffer sizes count char16_t units including every NUL.

#ifndef WINSYS_MUI_MUI_H_
#define WINSYS_MUI_MUI_H_

#include <cstdint>

#include "winsys/base/last_error.h"

namespace winsys {

using BOOL = int;
using ULONG = uint32_t;

// Language names rather than numeric identifiers (the only form offered).
inline constexpr DWORD MUI_LANGUAGE_NAME = 0x8;
// Thread lists: add the system's fallback languages / the user's languages.
inline constexpr DWORD MUI_MERGE_SYSTEM_FALLBACK = 0x10;
inline constexpr DWORD MUI_MERGE_USER_FALLBACK = 0x20;

// The language the system's own texts are in.
inline constexpr char16_t kSystemUiLanguage[] = u"en-US";

// The user's preferred UI languages. With a null `buffer`, stores the count
// and the size needed in `*buffer_size`; otherwise fills `buffer` when
// `*buffer_size` is large enough (else ERROR_INSUFFICIENT_BUFFER with the
// size needed stored). `flags` must be MUI_LANGUAGE_NAME; anything else, or a
// null count or size, gives ERROR_INVALID_PARAMETER. Returns nonzero on
// success.
BOOL GetUserPreferredUILanguages(DWORD flags,
                                 ULONG* num_languages,
                                 char16_t* buffer,
                                 ULONG* buffer_size);

// The calling thread's preferred UI languages, the same way. Since no thread
// has languages of its own, the list is the user's languages when
// MUI_MERGE_USER_FALLBACK is given, followed by the system UI language when
// MUI_MERGE_SYSTEM_FALLBACK is given (each name once); without either it is
// empty. MUI_LANGUAGE_NAME is required.
BOOL GetThreadPreferredUILanguages(DWORD flags,
                                   ULONG* num_languages,
                                   char16_t* buffer,
                                   ULONG* buffer_size);

}  // namespace winsys

#endif  // WINSYS_MUI_MUI_H_
