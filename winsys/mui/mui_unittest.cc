/*
 * Tests the preferred-UI-language calls against the locale environment. The fixture saves and
 * clears LANGUAGE, LC_ALL, LC_MESSAGES and LANG around each test. Read turns a call's multi-string
 * into "count:name|name|" text by asking for the size first and then filling a buffer of that
 * size. The cases cover how the messages locale gates LANGUAGE, the merge flags of the thread
 * list, rejected flags and null arguments, and a buffer one unit too short.
 */
#include "winsys/mui/mui.h"

#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace winsys {
namespace {

// Kept in a fixed order: saved_ in the fixture and each case's values array are indexed in step
// with this list.
constexpr const char* kVariables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

// Runs each test with only the locale variables it sets.
class MuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) {
      const char* value = getenv(name);
      // An unset variable is kept as nullopt, so TearDown unsets it again instead of setting it to
      // an empty string.
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  void TearDown() override {
    for (size_t i = 0; i < std::size(kVariables); ++i) {
      if (saved_[i])
        setenv(kVariables[i], saved_[i]->c_str(), 1);
      else
        unsetenv(kVariables[i]);
    }
  }

  // The languages as one text: names joined by "|".
  static std::string Read(BOOL (*get)(DWORD, ULONG*, char16_t*, ULONG*), DWORD flags) {
    // Two calls: the first, with a null buffer, gives the count and size; the second fills a
    // buffer of that size. A count that differs between them counts as a failure.
    ULONG count = 0;
    ULONG size = 0;
    if (!get(flags, &count, nullptr, &size))
      return "<failed>";
    // Filled with '?', so any unit the call leaves unwritten shows up in the text.
    std::u16string buffer(size, u'?');
    ULONG count_again = 0;
    if (!get(flags, &count_again, buffer.data(), &size) || count != count_again)
      return "<failed>";
    // The last NUL closes the list and every other NUL ends a name, so u"de-DE\0\0" (size 7) reads
    // as "1:de-DE|".
    if (buffer.size() < 1 || buffer.back() != u'\0')
      return "<unterminated>";
    std::string text;
    // Stopping at i + 1 skips only the closing NUL; each name's own NUL becomes '|'. Narrowing to
    // char is enough for the ASCII names in these cases.
    for (size_t i = 0; i + 1 < buffer.size(); ++i) {
      text += buffer[i] == u'\0' ? '|' : static_cast<char>(buffer[i]);
    }
    return std::to_string(count) + ":" + text;
  }

 private:
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(MuiTest, UserLanguagesFollowTheLocaleEnvironment) {
  struct Case {
    const char* language;
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    const char* expected;
  };
  // Columns are LANGUAGE, LC_ALL, LC_MESSAGES, LANG, then the expected text; nullptr leaves a
  // variable unset. Empty LC_ALL and LC_MESSAGES fall through to LANG, and "de__DE" is malformed,
  // so it yields the en-US fallback.
  const Case kCases[] = {
      {nullptr, nullptr, nullptr, nullptr, "1:en-US|"},
      {nullptr, nullptr, nullptr, "C", "1:en-US|"},
      {nullptr, nullptr, nullptr, "POSIX", "1:en-US|"},
      {nullptr, nullptr, nullptr, "de_DE.UTF-8", "1:de-DE|"},
      {nullptr, "fr_FR@euro", nullptr, "de_DE", "1:fr-FR|"},
      {nullptr, nullptr, "pt_BR", "de", "1:pt-BR|"},
      {nullptr, "", "", "sv_SE", "1:sv-SE|"},
      {"de_DE:en_US", nullptr, nullptr, "de_DE.UTF-8", "2:de-DE|en-US|"},
      // LANGUAGE counts only under a real messages locale.
      {"de:en", nullptr, nullptr, "C", "1:en-US|"},
      {"de:en", nullptr, nullptr, nullptr, "1:en-US|"},
      {"::bad!name:de:DE:_x:x_", nullptr, nullptr, "fr_FR", "1:de|"},
      {"x!y", nullptr, nullptr, "es_ES.UTF-8", "1:es-ES|"},
      {nullptr, nullptr, nullptr, "de__DE", "1:en-US|"},
  };
  // All four variables are set or unset on every case, so no case inherits the previous one's
  // environment.
  for (const Case& c : kCases) {
    const char* values[] = {c.language, c.lc_all, c.lc_messages, c.lang};
    for (size_t i = 0; i < std::size(kVariables); ++i) {
      if (values[i])
        setenv(kVariables[i], values[i], 1);
      else
        unsetenv(kVariables[i]);
    }
    EXPECT_EQ(c.expected, Read(&GetUserPreferredUILanguages, MUI_LANGUAGE_NAME))
        << (c.language ? c.language : "-") << " " << (c.lc_all ? c.lc_all : "-") << " "
        << (c.lc_messages ? c.lc_messages : "-") << " " << (c.lang ? c.lang : "-");
  }
}

// 0x38 is MUI_LANGUAGE_NAME | MUI_MERGE_SYSTEM_FALLBACK | MUI_MERGE_USER_FALLBACK. With both
// merges, en-US is already among the user's names and is not repeated, which gives 3 names.
TEST_F(MuiTest, ThreadLanguagesMergeTheFallbacksAsAsked) {
  setenv("LANG", "de_DE.UTF-8", 1);
  setenv("LANGUAGE", "de_DE:en_US:fr", 1);
  struct Case {
    DWORD flags;
    const char* expected;
  };
  const Case kCases[] = {
      {0x38, "3:de-DE|en-US|fr|"},
      {MUI_LANGUAGE_NAME | MUI_MERGE_SYSTEM_FALLBACK, "1:en-US|"},
      {MUI_LANGUAGE_NAME | MUI_MERGE_USER_FALLBACK, "3:de-DE|en-US|fr|"},
      {MUI_LANGUAGE_NAME, "0:"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.expected, Read(&GetThreadPreferredUILanguages, c.flags)) << c.flags;
  // With only "it" in LANGUAGE, the system fallback adds en-US after it, which gives 2 names.
  setenv("LANGUAGE", "it", 1);
  EXPECT_EQ("2:it|en-US|", Read(&GetThreadPreferredUILanguages, 0x38));
}

TEST_F(MuiTest, BadArgumentsAndShortBuffersFail) {
  setenv("LANG", "de_DE", 1);
  ULONG count = 0;
  ULONG size = 0;
  // The last entry is valid for the thread call but rejected by the user call.
  const DWORD kBadFlags[] = {0, 0x4, MUI_LANGUAGE_NAME | MUI_MERGE_USER_FALLBACK};
  for (DWORD flags : kBadFlags) {
    SetLastError(0);
    EXPECT_EQ(0, GetUserPreferredUILanguages(flags, &count, nullptr, &size)) << flags;
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError()) << flags;
  }
  EXPECT_EQ(0, GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, nullptr, nullptr, &size));
  // 0x30 has both merge flags but lacks MUI_LANGUAGE_NAME.
  EXPECT_EQ(0, GetThreadPreferredUILanguages(0x30, &count, nullptr, &size));

  // "de-DE" needs 5 units, plus its NUL and the closing NUL, for 7 in all. A size of 6 is one
  // short, and the failing call stores the 7 it needs.
  char16_t buffer[6] = {};
  size = 6;
  SetLastError(0);
  EXPECT_EQ(0, GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer, &size));
  EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
  EXPECT_EQ(7u, size);
  char16_t fits[7];
  EXPECT_NE(0, GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, fits, &size));
  // The length is given explicitly so that the two trailing NULs are compared too.
  EXPECT_EQ(std::u16string(u"de-DE\0\0", 7), std::u16string(fits, 7));
}

}  // namespace
}  // namespace winsys
