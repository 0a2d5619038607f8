/*
 * Chooses a translation from a caller's sorted table of language tags for an ordered list of
 * candidate names, and reads the thread's preferred UI languages from the MUI layer. Table wraps
 * the caller's span without copying it. It checks the order and the en-us entry once, then answers
 * exact lookups by binary search. FindAlias and FindWildcard map a lower-cased name to a fixed
 * target and look that target up. SelectUiLanguage makes two passes over the candidates and falls
 * back to en-us.
 */
#include "base/i18n/ui_language_selection.h"

#include <algorithm>
#include <optional>

#include "base/check.h"
#include "winsys/mui/mui.h"

namespace base {

namespace {

// Lower case because the table tags are lower case. The constructor requires this entry, and the
// last step of SelectUiLanguage relies on it.
constexpr std::u16string_view kFallbackLanguage = u"en-us";

// Only A to Z change; every other code unit, non-ASCII letters included, is compared as given.
std::u16string AsciiLower(std::u16string_view text) {
  std::u16string lower(text);
  for (char16_t& c : lower) {
    if (c >= u'A' && c <= u'Z')
      c = static_cast<char16_t>(c + (u'a' - u'A'));
  }
  return lower;
}

bool IsOneOf(std::u16string_view text, std::initializer_list<std::u16string_view> set) {
  return std::find(set.begin(), set.end(), text) != set.end();
}

class Table {
 public:
  explicit Table(std::span<const LanguageOffsetPair> entries) : entries_(entries) {
    // The order is ascending by code unit using operator<, so equal neighbours pass; Find then
    // returns the first of them.
    CHECK(std::is_sorted(entries.begin(), entries.end(),
                         [](const LanguageOffsetPair& a, const LanguageOffsetPair& b) {
                           return a.language < b.language;
                         }));
    CHECK(Find(kFallbackLanguage));
  }

  // Finds an exact, case-sensitive match by binary search. Callers pass lower-cased tags, and a
  // missing tag gives null.
  const LanguageOffsetPair* Find(std::u16string_view tag) const {
    auto it = std::lower_bound(
        entries_.begin(), entries_.end(), tag,
        [](const LanguageOffsetPair& entry, std::u16string_view t) { return entry.language < t; });
    return (it != entries_.end() && it->language == tag) ? &*it : nullptr;
  }

 private:
  std::span<const LanguageOffsetPair> entries_;
};

// The entry an alias of `candidate` (lower case) selects, or null.
const LanguageOffsetPair* FindAlias(const Table& table, std::u16string_view candidate) {
  // An alias counts only when its target is in the table. Exact lookup runs first, so a table's
  // own nb is chosen before the nb-to-no alias applies.
  std::u16string_view target;
  if (IsOneOf(candidate, {u"en-au", u"en-ca", u"en-nz", u"en-za"}))
    target = u"en-gb";
  else if (candidate == u"es-es")
    target = u"es";
  else if (candidate == u"he")
    target = u"iw";
  else if (candidate == u"nb")
    target = u"no";
  else if (candidate == u"tl")
    target = u"fil";
  else if (IsOneOf(candidate, {u"zh-sg", u"zh-chs", u"zh-hans"}))
    target = u"zh-cn";
  else if (IsOneOf(candidate, {u"zh-hk", u"zh-mo", u"zh-cht", u"zh-hant"}))
    target = u"zh-tw";
  return target.empty() ? nullptr : table.Find(target);
}

// The regional variant a bare language (lower-case primary subtag) falls
// back to, or null.
const LanguageOffsetPair* FindWildcard(const Table& table, std::u16string_view primary) {
  std::u16string_view target;
  if (primary == u"en")
    target = u"en-us";
  else if (primary == u"es")
    target = u"es-419";
  else if (primary == u"pt")
    target = u"pt-br";
  else if (primary == u"zh")
    target = u"zh-cn";
  return target.empty() ? nullptr : table.Find(target);
}

UiLanguageSelection Selected(std::u16string_view candidate, const LanguageOffsetPair& entry) {
  return UiLanguageSelection{std::u16string(candidate), std::u16string(entry.language),
                             entry.offset};
}

}  // namespace

bool GetThreadPreferredUiLanguageList(std::vector<std::u16string>* languages) {
  constexpr winsys::DWORD kFlags = winsys::MUI_LANGUAGE_NAME | winsys::MUI_MERGE_SYSTEM_FALLBACK |
                                   winsys::MUI_MERGE_USER_FALLBACK;
  winsys::ULONG count = 0;
  winsys::ULONG size = 0;
  if (!winsys::GetThreadPreferredUILanguages(kFlags, &count, nullptr, &size) || size == 0)
    return false;
  std::u16string buffer(size, u'\0');
  if (!winsys::GetThreadPreferredUILanguages(kFlags, &count, buffer.data(), &size) || count == 0)
    return false;
  // Without the list's final NUL; white space is kept, empty pieces dropped.
  std::u16string_view text(buffer.data(), std::min<size_t>(size, buffer.size()) - 1);
  while (!text.empty()) {
    const size_t end = text.find(u'\0');
    const std::u16string_view name = text.substr(0, end);
    if (!name.empty())
      languages->emplace_back(name);
    text = end == std::u16string_view::npos ? std::u16string_view() : text.substr(end + 1);
  }
  return true;
}

UiLanguageSelection SelectUiLanguage(const std::vector<std::u16string>& candidates,
                                     std::span<const LanguageOffsetPair> available) {
  const Table table(available);
  // The first pass tries every candidate by exact tag or alias before any wildcard, so the list
  // pt-PT, fr selects fr rather than pt-br.
  for (const std::u16string& candidate : candidates) {
    const std::u16string lower = AsciiLower(candidate);
    const LanguageOffsetPair* entry = table.Find(lower);
    if (!entry)
      entry = FindAlias(table, lower);
    if (entry)
      return Selected(candidate, *entry);
  }
  for (const std::u16string& candidate : candidates) {
    const std::u16string lower = AsciiLower(candidate);
    // The primary subtag is everything before the first hyphen, or the whole name if it has none.
    // For example, zh-Hant-TW has no exact or alias entry, so here zh gives zh-cn.
    const std::u16string_view primary = std::u16string_view(lower).substr(0, lower.find(u'-'));
    if (const LanguageOffsetPair* entry = FindWildcard(table, primary))
      return Selected(candidate, *entry);
  }
  // Find cannot return null here because the constructor checked for en-us; the matched candidate
  // is reported as en-us as well.
  return Selected(kFallbackLanguage, *table.Find(kFallbackLanguage));
}

}  // namespace base
