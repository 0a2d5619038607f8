// The user's preferred UI languages, as language names ("de-DE", "en-US"),
// most preferred first, and the choice of a translation that follows them.

#ifndef BASE_I18N_PREFERRED_UI_LANGUAGES_H_
#define BASE_I18N_PREFERRED_UI_LANGUAGES_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/i18n/ui_language_selection.h"

namespace base {

// Appends the user's preferred UI language names, in order, to `languages`.
// False, with nothing appended, when the system cannot tell or lists none.
bool GetUserPreferredUILanguageList(std::vector<std::u16string>* languages);

// Chooses from `available` (see SelectUiLanguage) for the candidates
// `requested` (when not empty) followed by the calling thread's preferred UI
// languages.
UiLanguageSelection SelectPreferredUiLanguage(std::u16string_view requested,
                                              std::span<const LanguageOffsetPair> available);

}  // namespace base

#endif  // BASE_I18N_PREFERRED_UI_LANGUAGES_H_
