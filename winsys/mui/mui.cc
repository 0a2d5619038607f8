/*
 * Reports the user's and the thread's preferred UI language names as double-null-terminated UTF-16
 * lists built from POSIX locale variables. UserLanguages takes the locale from LC_ALL,
 * LC_MESSAGES, then LANG. If that converts to a name, the LANGUAGE list, deduplicated with bad
 * entries dropped, comes first, falling back to the locale's own name; otherwise kSystemUiLanguage
 * is used. Both public calls validate their flags, build a list and pass it to WriteMultiString,
 * which handles size queries and short buffers.
 */
#include "winsys/mui/mui.h"

#include <stdlib.h>

#include <string>
#include <string_view>
#include <vector>

namespace winsys {

namespace {

// Longest language name accepted (the platform's locale-name limit less its
// terminator).
constexpr size_t kMaxNameLength = 84;

// Treats unset and empty variables alike, so an empty LC_ALL falls through to the next variable.
const char* NonEmptyEnv(const char* name) {
  const char* value = getenv(name);
  return value && *value ? value : nullptr;
}

// "ll_CC.codeset@modifier" -> "ll-CC"; empty for "C", "POSIX" or anything
// that is not letters, digits and separators.
std::u16string LanguageNameFromLocale(std::string_view locale) {
  // Cuts off the codeset and modifier; when neither is present, npos keeps the whole string.
  // Example: "de_AT.UTF-8" becomes "de_AT", then u"de-AT".
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX" || locale.size() > kMaxNameLength)
    return {};
  std::u16string name;
  for (char c : locale) {
    const bool letter_or_digit =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (c == '_' || c == '-') {
      // A separator cannot lead or repeat, so "_US" and "en__US" are refused.
      if (name.empty() || name.back() == u'-')
        return {};
      name += u'-';
    } else if (letter_or_digit) {
      name += static_cast<char16_t>(c);
    } else {
      return {};
    }
  }
  // name is non-empty here because each character was either appended or caused a return; a
  // trailing separator, as in "en_", is refused.
  if (name.back() == u'-')
    return {};
  return name;
}

bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Folds only ASCII A to Z by adding 32; any other character must match exactly.
    char16_t x = a[i] >= u'A' && a[i] <= u'Z' ? a[i] + 32 : a[i];
    char16_t y = b[i] >= u'A' && b[i] <= u'Z' ? b[i] + 32 : b[i];
    if (x != y)
      return false;
  }
  return true;
}

// Drops empty names (locales that failed to convert) and case-insensitive duplicates, keeping the
// first spelling.
void AddUnique(std::vector<std::u16string>* names, std::u16string name) {
  if (name.empty())
    return;
  for (const std::u16string& existing : *names) {
    if (EqualsIgnoringAsciiCase(existing, name))
      return;
  }
  names->push_back(std::move(name));
}

std::vector<std::u16string> UserLanguages() {
  std::vector<std::u16string> names;
  const char* locale = NonEmptyEnv("LC_ALL");
  if (!locale)
    locale = NonEmptyEnv("LC_MESSAGES");
  if (!locale)
    locale = NonEmptyEnv("LANG");
  const std::u16string locale_name = locale ? LanguageNameFromLocale(locale) : std::u16string();
  if (!locale_name.empty()) {
    // LANGUAGE is consulted only when the locale itself converted, so LANG=C yields the system
    // language whatever LANGUAGE says.
    if (const char* language = NonEmptyEnv("LANGUAGE")) {
      std::string_view list(language);
      while (!list.empty()) {
        const size_t colon = list.find(':');
        AddUnique(&names, LanguageNameFromLocale(list.substr(0, colon)));
        // One entry per pass: "fr:de" adds u"fr" then u"de", and the empty entry in "fr::de" is
        // dropped by AddUnique.
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
      }
    }
    if (names.empty())
      names.push_back(locale_name);
  }
  if (names.empty())
    names.push_back(kSystemUiLanguage);
  return names;
}

// Each name is followed by a null, plus one final null: {u"en-US", u"fr"} needs 6 + 3 + 1 = 10
// units. A null buffer only reports the sizes. A short buffer receives the needed size and
// ERROR_INSUFFICIENT_BUFFER, and num_languages is left unset.
BOOL WriteMultiString(const std::vector<std::u16string>& names,
                      ULONG* num_languages,
                      char16_t* buffer,
                      ULONG* buffer_size) {
  std::u16string text;
  for (const std::u16string& name : names) {
    text += name;
    text += u'\0';
  }
  text += u'\0';
  const ULONG needed = static_cast<ULONG>(text.size());
  if (buffer) {
    if (*buffer_size < needed) {
      *buffer_size = needed;
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    text.copy(buffer, text.size());
  }
  *num_languages = static_cast<ULONG>(names.size());
  *buffer_size = needed;
  return 1;
}

bool ValidArguments(DWORD flags, DWORD allowed, ULONG* num_languages, ULONG* buffer_size) {
  // Requires both output pointers and MUI_LANGUAGE_NAME, and rejects any bit outside allowed.
  if (!num_languages || !buffer_size || !(flags & MUI_LANGUAGE_NAME) || (flags & ~allowed) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

}  // namespace

BOOL GetUserPreferredUILanguages(DWORD flags,
                                 ULONG* num_languages,
                                 char16_t* buffer,
                                 ULONG* buffer_size) {
  if (!ValidArguments(flags, MUI_LANGUAGE_NAME, num_languages, buffer_size))
    return 0;
  return WriteMultiString(UserLanguages(), num_languages, buffer, buffer_size);
}

BOOL GetThreadPreferredUILanguages(DWORD flags,
                                   ULONG* num_languages,
                                   char16_t* buffer,
                                   ULONG* buffer_size) {
  // The list holds only the merged fallbacks: user languages, then the system language, each once.
  // With neither merge flag it is empty, and the output is the single final null.
  const DWORD allowed = MUI_LANGUAGE_NAME | MUI_MERGE_SYSTEM_FALLBACK | MUI_MERGE_USER_FALLBACK;
  if (!ValidArguments(flags, allowed, num_languages, buffer_size))
    return 0;
  std::vector<std::u16string> names;
  if (flags & MUI_MERGE_USER_FALLBACK) {
    for (std::u16string& name : UserLanguages())
      AddUnique(&names, std::move(name));
  }
  if (flags & MUI_MERGE_SYSTEM_FALLBACK)
    AddUnique(&names, kSystemUiLanguage);
  return WriteMultiString(names, num_languages, buffer, buffer_size);
}

}  // namespace winsys
