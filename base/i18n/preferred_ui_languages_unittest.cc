#include "base/i18n/preferred_ui_languages.h"

#include <stdlib.h>

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(PreferredUiLanguages, UserListInOrderAppendedToTheOutput) {
  // Each test process runs alone, so the environment is ours to set.
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  setenv("LANG", "de_DE.UTF-8", 1);
  setenv("LANGUAGE", "de_DE:en_US", 1);
  std::vector<std::u16string> languages = {u"kept"};
  ASSERT_TRUE(GetUserPreferredUILanguageList(&languages));
  EXPECT_EQ((std::vector<std::u16string>{u"kept", u"de-DE", u"en-US"}), languages);

  // Nothing configured: the system's language.
  unsetenv("LANGUAGE");
  unsetenv("LANG");
  languages.clear();
  ASSERT_TRUE(GetUserPreferredUILanguageList(&languages));
  EXPECT_EQ((std::vector<std::u16string>{u"en-US"}), languages);
}

}  // namespace
}  // namespace base
