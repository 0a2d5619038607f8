/*
 * Checks the localized string lookup against the module's string table. Each message has a base
 * id, and a language's copy lives at the base id plus that language's offset in
 * kLanguageOffsetPairs, stored in resource blocks of sixteen entries. The fixture clears the
 * locale variables before each test and restores them after, so the preferred UI languages come
 * only from what SetLocale sets. The tests cover the language table's order, texts by language
 * with aliases and fallbacks, the raw block layout, the completeness of every translation, damaged
 * or missing entries that must log exactly one NOTREACHED line, placeholder replacement and the
 * choice of language from the locale.
 */
#include "updater/util/l10n_util.h"

#include <stdlib.h>

#include <climits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/logging/logging.h"
#include "base/logging/test_log_capture.h"
#include "base/strings/utf_string_conversions.h"
#include "gtest/gtest.h"
#include "winsys/resources/resources.h"

namespace updater {
namespace {

// The exact text that each lookup of a missing or damaged entry must log, once and at error
// severity, trailing newline included.
constexpr char kNotReached[] =
    "Check failed: false. NOTREACHED log messages are omitted in official builds. Sorry!\n";

// The English texts by base id: the contract of the string table.
const std::map<int, std::u16string>& EnglishTexts() {
  // Base ids step by 82, so a base id plus any language offset from 0 up to zu's 81 stays below
  // the next base id (1600 + 81 = 1681 < 1682). There are 70 messages, which the counts of 69 and
  // 68 differing texts below rely on; ids 1928 and 7094 carry the same text.
  static const std::map<int, std::u16string> texts = {
      {1600,
       u"Install error: Your network administrator has applied a Group Policy that "
       u"prevents installation: $1"},
      {1682, u"Installation complete."},
      {1764, u"Canceling..."},
      {1846, u"Cancel Installation"},
      {1928, u"Close"},
      {2010, u"Downloading..."},
      {2092, u"Download complete."},
      {2174, u"Downloading... $1 minute(s) remaining"},
      {2256, u"Downloading... $1 second(s) remaining"},
      {2338, u"Downloading... $1 hour(s) remaining"},
      {2420, u"The downloaded file failed verification."},
      {2502, u"Vorel can only be installed for you or for all users"},
      {2584, u"Choose installation mode"},
      {2666, u"Install for all users"},
      {2748, u"Select installation program mode"},
      {2830, u"Install for me only (recommended option)"},
      {2912,
       u"Unable to connect to the Internet. HTTP 403 Forbidden. Please check your proxy "
       u"configuration."},
      {2994, u"Unable to connect to the Internet. Proxy server requires authentication."},
      {3076,
       u"Unable to connect to the Internet. HTTP 401 Unauthorized. Please check your proxy "
       u"configuration."},
      {3158, u"Extra code: $1."},
      {3240, u"Corvane"},
      {3322, u"Download error: $1."},
      {3404, u"Install error: $1"},
      {3486, u"Service error: $1."},
      {3568, u"Unpack error: $1."},
      {3650, u"Update check error: $1."},
      {3732, u"Help"},
      {3814,
       u"Installation failed because your computer does not meet the minimum hardware "
       u"requirements."},
      {3896, u"Initializing..."},
      {3978, u"Installation Stopped."},
      {4060, u"$1 Installer"},
      {4142, u"Install error: The installer process failed to start."},
      {4224, u"Install error: The installer did not complete. The installation has been aborted."},
      {4306, u"Installing..."},
      {4388, u"install failed"},
      {4470, u"Corvane requires Windows 10 or higher."},
      {4552, u"Reboot required: $1"},
      {4634, u"Installation not complete. Are you sure you want to cancel?"},
      {4716, u"Installation failed. Please try again."},
      {4798, u"Installation failed because of an update server internal error."},
      {4880, u"Install error: The installer filename is invalid or unsupported."},
      {4962, u"Minimize"},
      {5044, u"Installer is running, retry after exit."},
      {5126, u"Install failed, guide to official website"},
      {5208, u"Guide to official website link"},
      {5290, u"key file missing"},
      {5372, u"Not enough installation space, retry after clean up."},
      {5454, u"Not enough disk space, retry after clean up"},
      {5536,
       u"Installation failed because the update server does not have any hash data for the "
       u"application."},
      {5618,
       u"Unable to connect to the Internet. If you use a firewall, please ensure $1 is in "
       u"the allowlist."},
      {5700, u"No update is available."},
      {5782,
       u"Installation failed because this version of the operating system is not "
       u"supported."},
      {5864, u"installer will overwrite local version, continue?"},
      {5946, u"Overwrite installer env error"},
      {6028, u"information"},
      {6110, u"install service not available now"},
      {6192, u"Restart Later"},
      {6274, u"Restart Now"},
      {6356, u"Installation failed because access is restricted in this country."},
      {6438, u"Resume Installation"},
      {6520, u"On your marks..."},
      {6602, u"Thanks for installing. You must restart all your browsers before using $1."},
      {6684, u"Thanks for installing. You must restart your browser before using $1."},
      {6766, u"Thanks for installing. You must restart your computer before using $1."},
      {6848, u"Unable to install, the application is unknown to the server."},
      {6930, u"Failed to cache the downloaded installer. Error: $1."},
      {7012, u"Installation failed because of an unsupported protocol error."},
      {7094, u"Close"},
      {7176, u"Connecting to the Internet..."},
      {7258, u"Waiting to install..."},
  };
  return texts;
}

// The German text of 5454, shared by the lookup cases and the preferred-language cases.
const std::u16string kGerman5454 =
    u"Nicht genügend Speicherplatz auf dem Datenträger. Geben Sie Speicherplatz frei und "
    u"versuchen Sie es erneut";

// Sets the locale environment that the preferred UI languages come from,
// and puts the old one back afterwards.
class L10nTest : public testing::Test {
 protected:
  // The locale variables the fixture saves and restores; saved_ keeps one slot per entry in this
  // order, so TearDown can pair them by index.
  static constexpr const char* kVariables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

  void SetUp() override {
    for (const char* name : kVariables) {
      const char* value = getenv(name);
      // An unset variable is kept as nullopt, so TearDown unsets it again rather than setting it
      // to an empty value.
      saved_.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
    // Starts every test with no locale at all, so the preferred UI language is the system's en-US
    // until a test calls SetLocale.
    SetLocale(nullptr, nullptr);
    // Logging is reset before and after each test, so one test's log capture does not see lines
    // from another.
    base::ResetLoggingForTesting();
  }
  void TearDown() override {
    for (size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i])
        setenv(kVariables[i], saved_[i]->c_str(), 1);
      else
        unsetenv(kVariables[i]);
    }
    base::ResetLoggingForTesting();
  }

  // LANG and LANGUAGE as given (null: unset); the other variables unset. No
  // locale at all leaves the system UI language ("en-US") alone.
  static void SetLocale(const char* lang, const char* language) {
    // LC_ALL and LC_MESSAGES are always cleared, so only LANG and LANGUAGE can steer the preferred
    // language.
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    lang ? setenv("LANG", lang, 1) : unsetenv("LANG");
    language ? setenv("LANGUAGE", language, 1) : unsetenv("LANGUAGE");
  }

 private:
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(L10nTest, LanguageTableIsSortedWithEnglishAtSixteen) {
  // Each offset must equal its index and the names must rise strictly, so the table holds no
  // duplicates; the fixed indexes checked below (de 13, en-us 16, zh-cn 78, zu 81) are the offsets
  // that the id arithmetic in the later tests uses.
  for (size_t i = 0; i < kLanguageCount; ++i) {
    EXPECT_EQ(static_cast<int>(i), kLanguageOffsetPairs[i].offset);
    if (i > 0) {
      EXPECT_LT(kLanguageOffsetPairs[i - 1].language, kLanguageOffsetPairs[i].language) << i;
    }
  }
  EXPECT_EQ(u"en-us", kLanguageOffsetPairs[16].language);
  EXPECT_EQ(u"de", kLanguageOffsetPairs[13].language);
  EXPECT_EQ(u"zh-cn", kLanguageOffsetPairs[78].language);
  EXPECT_EQ(u"zu", kLanguageOffsetPairs[81].language);
}

TEST_F(L10nTest, MessagesThroughTheModulesStringTable) {
  struct Case {
    const char16_t* lang;
    int base_id;
    std::u16string text;
  };
  // A case's real id is the base id plus the language's offset: en-us at 16 turns 5044 into 5060,
  // and de at 13 turns 5454 into 5467. The uppercase DE shows that names match without regard to
  // case. fr-CA and sw get the English text, while xx and an empty name fall through to the
  // preferred languages, which are en-US here because of SetUp.
  const Case kCases[] = {
      {u"en-us", 5044, u"Installer is running, retry after exit."},  // Id 5060.
      {u"de", 5454, kGerman5454},                                    // Id 5467.
      {u"DE", 5454, kGerman5454},
      {u"zh-cn", 5044, u"安装程序正在运行，请在其退出后重试。"},
      {u"zh-cn", 4470, u"Corvane 需要 Windows 10 或更高版本。"},
      {u"fr", 1846, u"Annuler l'installation"},
      {u"ja", 3732, u"ヘルプ"},
      {u"es", 7258, u"Esperando para instalar..."},
      // Aliases, and the wildcard of a bare language.
      {u"zh-Hans", 1682, u"安装完成。"},
      {u"zh-SG", 1682, u"安装完成。"},
      {u"zh-MO", 1682, u"安裝完成。"},
      {u"ko", 5044, u"설치 프로그램이 실행 중입니다. 종료한 후 다시 시도하세요."},
      // The wildcards apply only when no candidate matched, and the system's
      // "en-US" always follows the caller's choice.
      {u"zh-Hant-TW", 1682, u"Installation complete."},
      {u"en-AU", 1764, u"Cancelling..."},
      // No wildcard from a regional German: the preferred "en-US" wins.
      {u"de-DE", 5454, u"Not enough disk space, retry after clean up"},
      // A language without a translation of its own shows the English text.
      {u"fr-CA", 1682, u"Installation complete."},
      {u"sw", 5290, u"key file missing"},
      // An unknown or no language: the preferred UI languages, then en-us.
      {u"xx", 5044, u"Installer is running, retry after exit."},
      {u"", 5044, u"Installer is running, retry after exit."},
  };
  // The capture starts before the loop: none of these lookups may log anything, the fallbacks
  // included.
  base::test::ScopedLogCapture capture;
  for (const Case& c : kCases)
    EXPECT_EQ(c.text, GetLocalizedString(c.base_id, c.lang)) << base::WideToUtf8(c.lang);
  EXPECT_TRUE(capture.lines.empty());
}

TEST_F(L10nTest, StringsAreStoredInSixteenEntryBlocks) {
  // Id 5060 = 5044 + 16 is entry 4 of block 317, after the ids 5056 to 5059
  // (5044 in da, de, el and en-gb).
  winsys::HMODULE module = nullptr;
  // The table is looked up in whichever module holds the code of GetLocalizedString.
  ASSERT_TRUE(winsys::GetModuleHandleExW(winsys::GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                         reinterpret_cast<const char16_t*>(&GetLocalizedString),
                                         &module));
  // Block n holds ids (n - 1) * 16 to n * 16 - 1, so block 317 holds 5056 to 5071 (316 * 16 =
  // 5056).
  winsys::HRSRC block =
      winsys::FindResourceExW(module, winsys::RT_STRING, winsys::MAKEINTRESOURCEW(317), 1033);
  ASSERT_NE(nullptr, block);
  std::u16string expected;
  // Entries 0 to 4 are the da, de, el, en-gb and en-us copies of 5044; every one of them except de
  // carries the English text.
  for (const std::u16string& text :
       {EnglishTexts().at(5044), GetLocalizedString(5044, u"de"), EnglishTexts().at(5044),
        EnglishTexts().at(5044), EnglishTexts().at(5044)}) {
    // Each entry is its length in UTF-16 units followed by that many units with no terminator, so
    // the five entries lie back to back.
    expected += static_cast<char16_t>(text.size());
    expected += text;
  }
  const auto* data =
      static_cast<const char16_t*>(winsys::LockResource(winsys::LoadResource(module, block)));
  // Checked before reading, so the comparison below stays inside the resource; the size is in
  // bytes, two per unit.
  ASSERT_GE(winsys::SizeofResource(module, block), expected.size() * 2);
  EXPECT_EQ(expected, std::u16string(data, expected.size()));
  // The German entry must really differ, or the layout check could pass with five identical texts.
  EXPECT_NE(EnglishTexts().at(5044), GetLocalizedString(5044, u"de"));
}

TEST_F(L10nTest, EveryMessageExistsInEveryLanguage) {
  base::test::ScopedLogCapture capture;
  // English lookups must match the contract text. Every language, even one without a translation,
  // must return a non-empty text that holds $1 exactly when English does, so placeholder
  // replacement works in every language.
  for (const auto& [base_id, english] : EnglishTexts()) {
    EXPECT_EQ(english, GetLocalizedString(base_id, u"en-us")) << base_id;
    for (const base::LanguageOffsetPair& language : kLanguageOffsetPairs) {
      const std::u16string text = GetLocalizedString(base_id, std::u16string(language.language));
      EXPECT_FALSE(text.empty()) << base_id << " " << base::WideToUtf8(language.language);
      EXPECT_EQ(english.find(u"$1") != std::u16string::npos,
                text.find(u"$1") != std::u16string::npos)
          << base_id << " " << base::WideToUtf8(language.language);
    }
  }
  // No fallback in the sweep above may log.
  EXPECT_TRUE(capture.lines.empty());
  // The languages translated in full differ from English in every message
  // but the product name ("information" is French as well).
  struct Translated {
    const char16_t* language;
    int differing;
  };
  // Of the 70 messages, 69 means every one except the product name Corvane differs; French also
  // keeps "information", which gives 68.
  const Translated kTranslated[] = {
      {u"de", 69}, {u"es", 69},    {u"fr", 68}, {u"it", 69},    {u"ja", 69},
      {u"ko", 69}, {u"pt-br", 69}, {u"ru", 69}, {u"zh-cn", 69}, {u"zh-tw", 69},
  };
  for (const Translated& t : kTranslated) {
    int differing = 0;
    for (const auto& [base_id, english] : EnglishTexts())
      differing += GetLocalizedString(base_id, t.language) != english;
    EXPECT_EQ(t.differing, differing) << base::WideToUtf8(t.language);
  }
}

TEST_F(L10nTest, MissingMessagesGiveEmptyTextAndANotReachedLine) {
  struct Case {
    int base_id;
    const char16_t* lang;
    const char* why;
  };
  // A case's real id is its base id plus 16 for en-us or 81 for zu. So 1500 gives 1516 in block 95
  // (1516 / 16 = 94, plus 1), -16 gives id 0, and 65520 gives 65536, one past the largest 16-bit
  // id. The cases from 7984 on hit blocks whose entries are broken as each reason says.
  const Case kCases[] = {
      {1500, u"en-us", "below the table: block 95 is missing"},
      {7259, u"zu", "id 7340: an empty entry of the last block"},
      {-16, u"en-us", "id 0: block 1 is missing"},
      {-100, u"en-us", "a negative id"},
      {INT_MAX, u"zu", "an id past 16 bits"},
      {65535 - 16 + 1, u"en-us", "id 65536"},
      {7968, u"en-us", "id 7984: the entry runs past its block"},
      {7985, u"en-us", "id 8001: the entry's length is cut"},
      {8000, u"en-us", "id 8016: the entry claims 65535 units"},
      {8003, u"en-us", "id 8019: the walk passes the block's end"},
  };
  // After the loop, id 8000 (entry 0 of block 501, whose entry 1 has a cut length) must still read
  // as A: a damaged entry fails alone, not the whole block.
  for (const Case& c : kCases) {
    // A fresh capture for each case, so every failure must log exactly one line of its own.
    base::test::ScopedLogCapture capture;
    EXPECT_EQ(u"", GetLocalizedString(c.base_id, c.lang)) << c.why;
    ASSERT_EQ(1u, capture.lines.size()) << c.why;
    EXPECT_EQ(base::LOGGING_ERROR, capture.lines[0].severity) << c.why;
    EXPECT_EQ(kNotReached, capture.lines[0].message()) << c.why;
  }
  // The damaged block's sound entry still reads.
  EXPECT_EQ(u"A", GetLocalizedString(7984, u"en-us"));
}

TEST_F(L10nTest, PlaceholdersAreReplaced) {
  // GetLocalizedStringF takes one replacement or a vector of them; $1 becomes the replacement in
  // the text of the requested language.
  EXPECT_EQ(
      u"Install error: Your network administrator has applied a Group Policy that prevents "
      u"installation: no-install policy",
      GetLocalizedStringF(1600, u"no-install policy", u"en-us"));
  EXPECT_EQ(u"Corvane 安装程序", GetLocalizedStringF(4060, u"Corvane", u"zh-cn"));
  EXPECT_EQ(u"Fehler bei der Suche nach Updates: 0x80040801.",
            GetLocalizedStringF(3650, std::vector<std::u16string>{u"0x80040801"}, u"de"));
  // A replacement is not itself expanded.
  EXPECT_EQ(u"Reboot required: $1 $$", GetLocalizedStringF(4552, u"$1 $$", u"en-us"));
  // A message without a placeholder stays as it is.
  EXPECT_EQ(u"Help", GetLocalizedStringF(3732, u"unused", u"en-us"));
  // A missing message stays empty with placeholders as well, and logs the same single line.
  base::test::ScopedLogCapture capture;
  EXPECT_EQ(u"", GetLocalizedStringF(1500, u"x", u"en-us"));
  EXPECT_EQ(1u, capture.lines.size());
}

TEST_F(L10nTest, PreferredLanguagesDecideWhenTheCallerNamesNone) {
  struct Case {
    const char* lang;
    const char* language;
    std::u16string preferred;
    const char16_t* requested;
    std::u16string text;  // Of 5454.
  };
  // LANGUAGE, a colon-separated list, takes precedence over LANG; underscores become hyphens and
  // LANG's encoding suffix is dropped, so de_DE.UTF-8 gives de-DE. The languages are tried in
  // turn: de-DE, which has no wildcard, falls through to zh_CN, or to en-US when alone. The
  // unknown xx_YY is still reported as preferred but falls through to fr. A LANG of C counts as no
  // locale.
  const Case kCases[] = {
      // No locale: the system UI language.
      {nullptr, nullptr, u"en-US", u"", EnglishTexts().at(5454)},
      {"C", nullptr, u"en-US", u"", EnglishTexts().at(5454)},
      {"de_DE.UTF-8", "de", u"de", u"", kGerman5454},
      {"de_DE.UTF-8", nullptr, u"de-DE", u"", EnglishTexts().at(5454)},
      {"de_DE.UTF-8", "de_DE:zh_CN", u"de-DE", u"", u"磁盘空间不足，请清理后重试"},
      {"fr_FR.UTF-8", "xx_YY:fr", u"xx-YY", u"",
       u"Espace disque insuffisant. Libérez de l'espace, puis réessayez"},
      // A language named by the caller comes first.
      {"fr_FR.UTF-8", "fr", u"fr", u"de", kGerman5454},
      // Aliases apply to the preferred languages too.
      {"zh_SG.UTF-8", nullptr, u"zh-SG", u"", u"磁盘空间不足，请清理后重试"},
  };
  for (const Case& c : kCases) {
    // The variables are set again for each case, so no case inherits another's locale.
    SetLocale(c.lang, c.language);
    const std::string where =
        std::string(c.lang ? c.lang : "-") + " / " + (c.language ? c.language : "-");
    // GetPreferredLanguage gives only the first preferred language.
    EXPECT_EQ(c.preferred, GetPreferredLanguage()) << where;
    EXPECT_EQ(c.text, GetLocalizedString(5454, c.requested)) << where;
  }
}

}  // namespace
}  // namespace updater
