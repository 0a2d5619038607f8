// Choosing which built-in translation to show.
//
// SelectUiLanguage picks, from a candidate list of language names (most
// wanted first), the first one that a table of available languages
// supports: by exact tag, then through a fixed set of aliases ("he" is "iw",
// "nb" is "no", "en-au" is "en-gb", ...), then through a fixed set of
// fall-backs from a bare language to one regional variant ("en" -> "en-us",
// "es" -> "es-419", "pt" -> "pt-br", "zh" -> "zh-cn"). When nothing fits,
// American English is chosen. There are no other fall-backs: "fr-CA" does
// not select "fr".

#ifndef BASE_I18N_UI_LANGUAGE_SELECTION_H_
#define BASE_I18N_UI_LANGUAGE_SELECTION_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// One available language: its tag in lower case and the number the caller
// attaches to it (an index into its string table, say).
struct LanguageOffsetPair {
  std::u16string_view language;
  int offset;
};

// The choice: the candidate that matched, as the caller gave it; the table's
// tag; and that entry's offset.
struct UiLanguageSelection {
  std::u16string matched_candidate;
  std::u16string selected_language;
  int offset;
};

// Appends the calling thread's preferred UI language names, with the user's
// and the system's fall-backs, in order. False when the system lists none.
bool GetThreadPreferredUiLanguageList(std::vector<std::u16string>* languages);

// Picks from `available`, which must be sorted by tag (UTF-16 code units,
// ascending) and must hold "en-us"; a table that breaks either stops the
// process. Candidates are compared in ASCII lower case.
UiLanguageSelection SelectUiLanguage(const std::vector<std::u16string>& candidates,
                                     std::span<const LanguageOffsetPair> available);

}  // namespace base

#endif  // BASE_I18N_UI_LANGUAGE_SELECTION_H_
