// Localized messages of the setup program.
//
// Every message the setup program and the updater components built into it
// show to a user exists in 82 languages in one string table of the module
// that holds this code (built from updater/util/strings/ into the module by
// kv_add_resources). A message is addressed by its base id; its text in the
// language at offset k of kLanguageOffsetPairs has the id base + k.
//
// The language a caller names is only a first choice: the user's preferred
// UI languages follow it, aliases and regional fall-backs apply (see
// base/i18n/ui_language_selection.h), and American English is the last
// resort. A missing message is reported as a not-reached event (a log line)
// and gives an empty text.

#ifndef UPDATER_UTIL_L10N_UTIL_H_
#define UPDATER_UTIL_L10N_UTIL_H_

#include <cstddef>
#include <string>
#include <vector>

#include "base/i18n/ui_language_selection.h"

namespace updater {

// The languages of the string table: lower-case names in ascending order,
// each with its offset (its position). "en-us" has offset 16.
inline constexpr size_t kLanguageCount = 82;
extern const base::LanguageOffsetPair kLanguageOffsetPairs[kLanguageCount];

// The first of the user's preferred UI languages, as a language name
// ("de-DE"); "en-us" when the system lists none.
std::u16string GetPreferredLanguage();

// The message with `base_message_id` in the language chosen for `lang` (may
// be empty: the user's preferred languages alone decide). Empty, after a
// not-reached log line, when the string table has no such message.
std::u16string GetLocalizedString(int base_message_id, const std::u16string& lang);

// GetLocalizedString with "$1" replaced by `replacement` ("$$" gives "$").
std::u16string GetLocalizedStringF(int base_message_id,
                                   const std::u16string& replacement,
                                   const std::u16string& lang);

// GetLocalizedString with "$1" ... "$9" replaced by the first to ninth of
// `replacements`; a placeholder without a replacement gives nothing.
std::u16string GetLocalizedStringF(int base_message_id,
                                   const std::vector<std::u16string>& replacements,
                                   const std::u16string& lang);

}  // namespace updater

#endif  // UPDATER_UTIL_L10N_UTIL_H_
