/*
 * Reads the user's preferred UI language names from the MUI layer and builds the candidate list
 * for choosing a translation. The system is queried twice: first with no buffer to learn the size,
 * then to fill a buffer of that size.
 */
#include "base/i18n/preferred_ui_languages.h"

#include <string_view>

#include "winsys/mui/mui.h"

namespace base {

bool GetUserPreferredUILanguageList(std::vector<std::u16string>* languages) {
  winsys::ULONG count = 0;
  winsys::ULONG size = 0;
  if (!winsys::GetUserPreferredUILanguages(winsys::MUI_LANGUAGE_NAME, &count, nullptr, &size) ||
      size == 0) {
    return false;
  }
  std::u16string buffer(size, u'\0');
  if (!winsys::GetUserPreferredUILanguages(winsys::MUI_LANGUAGE_NAME, &count, buffer.data(),
                                           &size) ||
      count == 0) {
    return false;
  }
  // Drop the list's final terminator; empty pieces are not names.
  std::u16string_view text(buffer.data(), size > 0 ? size - 1 : 0);
  while (!text.empty()) {
    const size_t end = text.find(u'\0');
    std::u16string_view name = text.substr(0, end);
    if (!name.empty())
      languages->emplace_back(name);
    text = end == std::u16string_view::npos ? std::u16string_view() : text.substr(end + 1);
  }
  return true;
}

UiLanguageSelection SelectPreferredUiLanguage(std::u16string_view requested,
                                              std::span<const LanguageOffsetPair> available) {
  std::vector<std::u16string> candidates;
  if (!requested.empty())
    candidates.emplace_back(requested);
  // Its result is not checked. If there is no thread list, the candidates may be empty, and
  // SelectUiLanguage then returns en-us.
  GetThreadPreferredUiLanguageList(&candidates);
  return SelectUiLanguage(candidates, available);
}

}  // namespace base
