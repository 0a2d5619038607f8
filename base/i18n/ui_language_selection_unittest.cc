#include "base/i18n/ui_language_selection.h"

#include <stdlib.h>

#include <string>
#include <vector>

#include "base/i18n/preferred_ui_languages.h"
#include "gtest/gtest.h"

namespace base {
namespace {

std::string U8(std::u16string_view text) {
  return std::string(text.begin(), text.end());
}

std::string Join(const std::vector<std::u16string>& list) {
  std::string out;
  for (const std::u16string& item : list)
    out += U8(item) + ",";
  return out;
}

// Sorted by tag; the offsets are arbitrary so that a test sees which entry
// was taken.
constexpr LanguageOffsetPair kTable[] = {
    {u"de", 10}, {u"en-gb", 11}, {u"en-us", 12}, {u"es", 13},    {u"es-419", 14}, {u"fil", 15},
    {u"fr", 16}, {u"iw", 17},    {u"no", 18},    {u"pt-br", 19}, {u"zh-cn", 20},  {u"zh-tw", 21},
};

// Without the aliased and wildcard targets.
constexpr LanguageOffsetPair kSmallTable[] = {
    {u"de", 1},
    {u"en-us", 2},
    {u"nb", 3},
    {u"pt-pt", 4},
};

TEST(SelectUiLanguageTest, ExactAliasWildcardAndFallback) {
  struct Case {
    std::vector<std::u16string> candidates;
    const char16_t* matched;
    const char16_t* selected;
    int offset;
  };
  const Case kCases[] = {
      {{u"fr-CA", u"de-DE"}, u"en-us", u"en-us", 12},
      {{u"EN-AU"}, u"EN-AU", u"en-gb", 11},
      {{u"en-CA"}, u"en-CA", u"en-gb", 11},
      {{u"pt-PT", u"es-MX"}, u"pt-PT", u"pt-br", 19},
      {{u"zh-Hant-TW"}, u"zh-Hant-TW", u"zh-cn", 20},
      {{u"zh-Hant"}, u"zh-Hant", u"zh-tw", 21},
      {{u"zh-HK"}, u"zh-HK", u"zh-tw", 21},
      {{u"zh-Hans"}, u"zh-Hans", u"zh-cn", 20},
      {{u"he"}, u"he", u"iw", 17},
      {{u"nb"}, u"nb", u"no", 18},
      {{u"tl"}, u"tl", u"fil", 15},
      {{u"es-ES"}, u"es-ES", u"es", 13},
      {{u"es-MX"}, u"es-MX", u"es-419", 14},
      {{u"en"}, u"en", u"en-us", 12},
      {{u"DE"}, u"DE", u"de", 10},
      // An exact or alias match later in the list beats a wildcard earlier.
      {{u"pt-PT", u"fr"}, u"fr", u"fr", 16},
      {{u"es-AR", u"he"}, u"he", u"iw", 17},
      {{}, u"en-us", u"en-us", 12},
      {{u"", u"x-klingon"}, u"en-us", u"en-us", 12},
  };
  for (const Case& c : kCases) {
    const UiLanguageSelection selection = SelectUiLanguage(c.candidates, kTable);
    EXPECT_EQ(c.matched, selection.matched_candidate) << Join(c.candidates);
    EXPECT_EQ(c.selected, selection.selected_language) << Join(c.candidates);
    EXPECT_EQ(c.offset, selection.offset) << Join(c.candidates);
  }
}

TEST(SelectUiLanguageTest, AliasesAndWildcardsNeedTheirTarget) {
  struct Case {
    std::vector<std::u16string> candidates;
    const char16_t* selected;
    int offset;
  };
  const Case kCases[] = {
      {{u"en-AU"}, u"en-us", 2},  // no en-gb: the wildcard "en" applies
      {{u"nb"}, u"nb", 3},        // the table's own "nb", by exact match
      {{u"he"}, u"en-us", 2},     // no iw
      {{u"pt-BR"}, u"en-us", 2},  // no pt-br, and "pt-pt" is no wildcard target
      {{u"zh-TW"}, u"en-us", 2},
  };
  for (const Case& c : kCases) {
    const UiLanguageSelection selection = SelectUiLanguage(c.candidates, kSmallTable);
    EXPECT_EQ(c.selected, selection.selected_language) << Join(c.candidates);
    EXPECT_EQ(c.offset, selection.offset) << Join(c.candidates);
  }
}

TEST(SelectUiLanguageDeathTest, TableMustBeSortedAndHoldAmericanEnglish) {
  constexpr LanguageOffsetPair kUnsorted[] = {{u"fr", 0}, {u"en-us", 1}};
  constexpr LanguageOffsetPair kNoEnglish[] = {{u"de", 0}, {u"fr", 1}};
  EXPECT_DEATH(SelectUiLanguage({u"fr"}, kUnsorted), "");
  EXPECT_DEATH(SelectUiLanguage({u"fr"}, kNoEnglish), "");
}

// The thread's list comes from the locale environment (see winsys/mui).
class PreferredLanguageEnvironmentTest : public testing::Test {
 protected:
  void SetUp() override {
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
  }
};

TEST_F(PreferredLanguageEnvironmentTest, ThreadListAddsTheSystemFallback) {
  setenv("LANG", "de_DE.UTF-8", 1);
  setenv("LANGUAGE", "de_DE:fr", 1);
  std::vector<std::u16string> languages = {u"kept"};
  ASSERT_TRUE(GetThreadPreferredUiLanguageList(&languages));
  EXPECT_EQ((std::vector<std::u16string>{u"kept", u"de-DE", u"fr", u"en-US"}), languages);
}

TEST_F(PreferredLanguageEnvironmentTest, SelectPreferredUiLanguage) {
  setenv("LANG", "de_AT.UTF-8", 1);
  setenv("LANGUAGE", "de_AT:de", 1);
  // Nothing requested: the thread's languages decide.
  UiLanguageSelection selection = SelectPreferredUiLanguage(u"", kTable);
  EXPECT_EQ(u"de", selection.matched_candidate);
  EXPECT_EQ(10, selection.offset);
  // A requested language comes first.
  selection = SelectPreferredUiLanguage(u"fr", kTable);
  EXPECT_EQ(u"fr", selection.matched_candidate);
  EXPECT_EQ(16, selection.offset);
  // A requested language that fits nothing leaves the choice to the others.
  selection = SelectPreferredUiLanguage(u"x-none", kTable);
  EXPECT_EQ(u"de", selection.selected_language);
  // The system's own language is always on the thread's list, so it wins
  // over a mere wildcard.
  setenv("LANGUAGE", "pt_PT", 1);
  selection = SelectPreferredUiLanguage(u"", kTable);
  EXPECT_EQ(u"en-US", selection.matched_candidate);
  EXPECT_EQ(u"en-us", selection.selected_language);
}

}  // namespace
}  // namespace base
