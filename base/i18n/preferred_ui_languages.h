// The user's preferred UI languages, as language names ("de-DE", "en-US"),
// most preferred first.

#ifndef BASE_I18N_PREFERRED_UI_LANGUAGES_H_
#define BASE_I18N_PREFERRED_UI_LANGUAGES_H_

#include <string>
#include <vector>

namespace base {

// Appends the user's preferred UI language names, in order, to `languages`.
// False, with nothing appended, when the system cannot tell or lists none.
bool GetUserPreferredUILanguageList(std::vector<std::u16string>* languages);

}  // namespace base

#endif  // BASE_I18N_PREFERRED_UI_LANGUAGES_H_
