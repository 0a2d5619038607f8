/*
 * These tests exercise PathService through the winsys layer, with Windows-style paths mapped onto
 * the host by ToLinuxPath and FromLinuxPath. The cache and the source-root variable are
 * process-wide, so the fixture clears both before and after each test and restores the working
 * folder. The tests cover the program's own paths, the current user's shell and system folders,
 * and unknown keys. They also cover DIR_CURRENT being asked anew each time, caching until a clear,
 * source-root resolution and ".." resolution. A separate test checks EnvironmentVariables lookups
 * by name case.
 */
#include "base/files/path_service.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/files/environment_variables.h"
#include "base/strings/utf_string_conversions.h"
#include "gtest/gtest.h"
#include "winsys/paths/paths.h"

namespace base {
namespace {

// EXPECT rather than ASSERT: a failed Get reports the key and returns an empty path, and the test
// goes on.
FilePath Answer(int key) {
  FilePath path;
  EXPECT_TRUE(PathService::Get(key, &path)) << key;
  return path;
}

void MakeFolder(const FilePath& path) {
  const std::optional<std::string> host = winsys::ToLinuxPath(path.value());
  // An ASSERT inside a void helper returns only from the helper, not from the test.
  ASSERT_TRUE(host) << path;
  std::filesystem::create_directories(*host);
}

class PathServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    PathService::ClearCacheForTesting();
    unsetenv(kSourceRootVariable);
    // getcwd with a null buffer allocates the string, which is freed once it is copied.
    char* current = getcwd(nullptr, 0);
    saved_cwd_ = current;
    free(current);
  }
  void TearDown() override {
    PathService::ClearCacheForTesting();
    unsetenv(kSourceRootVariable);
    // The working folder is restored because CurrentFolderIsAskedEveryTime changes it.
    ASSERT_EQ(0, chdir(saved_cwd_.c_str()));
  }

  std::string saved_cwd_;
};

TEST_F(PathServiceTest, ProgramPathAndFolder) {
  // realpath resolves the /proc/self/exe link to the program's real host path.
  char* program = realpath("/proc/self/exe", nullptr);
  ASSERT_NE(nullptr, program);
  const FilePath expected(winsys::FromLinuxPath(program));
  free(program);

  EXPECT_EQ(expected, Answer(FILE_EXE));
  EXPECT_EQ(expected.DirName(), Answer(DIR_EXE));
  // The code is linked into the program.
  EXPECT_EQ(expected, Answer(FILE_MODULE));
  EXPECT_EQ(expected.DirName(), Answer(DIR_MODULE));
  EXPECT_EQ(expected.DirName(), Answer(DIR_ASSETS));
  // DIR_OUT_TEST_DATA_ROOT copies DIR_MODULE, so the generated root is the program's folder plus
  // "gen".
  EXPECT_EQ(expected.DirName().Append(u"gen"), Answer(DIR_GEN_TEST_DATA_ROOT));
}

TEST_F(PathServiceTest, SystemAndShellFolders) {
  const std::u16string profile = u"C:\\Users\\" + winsys::GetUserName();
  const std::u16string roaming = profile + u"\\AppData\\Roaming";
  const std::u16string quick_launch = roaming + u"\\Microsoft\\Internet Explorer\\Quick Launch";
  struct Case {
    int key;
    std::u16string expected;
  };
  const Case kCases[] = {
      {DIR_TEMP, profile + u"\\AppData\\Local\\Temp"},
      {DIR_HOME, profile},
      {DIR_USER_DESKTOP, profile + u"\\Desktop"},
      {DIR_WINDOWS, u"C:\\Windows"},
      {DIR_SYSTEM, u"C:\\Windows\\System32"},
      {DIR_PROGRAM_FILES, u"C:\\Program Files"},
      {DIR_PROGRAM_FILESX86, u"C:\\Program Files (x86)"},
      {DIR_PROGRAM_FILES6432, u"C:\\Program Files"},
      {DIR_COMMON_START_MENU, u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"},
      {DIR_START_MENU, roaming + u"\\Microsoft\\Windows\\Start Menu\\Programs"},
      {DIR_USER_STARTUP, roaming + u"\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
      {DIR_ROAMING_APP_DATA, roaming},
      {DIR_LOCAL_APP_DATA, profile + u"\\AppData\\Local"},
      {DIR_COMMON_APP_DATA, u"C:\\ProgramData"},
      {DIR_APP_SHORTCUTS, profile + u"\\AppData\\Local\\Microsoft\\Windows\\Application Shortcuts"},
      {DIR_USER_QUICK_LAUNCH, quick_launch},
      {DIR_TASKBAR_PINS, quick_launch + u"\\User Pinned\\TaskBar"},
      {DIR_IMPLICIT_APP_SHORTCUTS, quick_launch + u"\\User Pinned\\ImplicitAppShortcuts"},
      {DIR_WINDOWS_FONTS, u"C:\\Windows\\Fonts"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.expected, Answer(c.key).value()) << c.key;
}

TEST_F(PathServiceTest, UnknownKeysAnswerFalse) {
  // 0 and -1 lie below the keys, 14 is one past DIR_TEST_DATA, and 100 and 120 lie just outside
  // 101..119. Every provider falls to its default for them.
  for (int key : {0, 14, 100, 120, 200, -1}) {
    FilePath path(u"unchanged");
    EXPECT_FALSE(PathService::Get(key, &path)) << key;
    EXPECT_EQ(u"unchanged", path.value()) << key;
  }
}

TEST_F(PathServiceTest, CurrentFolderIsAskedEveryTime) {
  // Two folders in turn: a cached DIR_CURRENT would still answer the first one.
  for (const char16_t* folder : {u"C:\\one", u"C:\\two"}) {
    MakeFolder(FilePath(folder));
    ASSERT_NE(0, winsys::SetCurrentDirectoryW(folder));
    EXPECT_EQ(folder, Answer(DIR_CURRENT).value());
  }
}

TEST_F(PathServiceTest, AnswersAreCachedUntilCleared) {
  const FilePath first(u"C:\\src\\first");
  const FilePath second(u"C:\\src\\second");
  MakeFolder(first);
  MakeFolder(second);
  setenv(kSourceRootVariable, "C:\\src\\first", 1);
  EXPECT_EQ(first, Answer(DIR_SRC_TEST_DATA_ROOT));
  // A changed variable is not seen: the provider is not asked again.
  setenv(kSourceRootVariable, "C:\\src\\second", 1);
  EXPECT_EQ(first, Answer(DIR_SRC_TEST_DATA_ROOT));
  PathService::ClearCacheForTesting();
  EXPECT_EQ(second, Answer(DIR_SRC_TEST_DATA_ROOT));
}

TEST_F(PathServiceTest, SourceRoot) {
  // Overriding DIR_EXE steers both the relative join and the two-level fallback without touching
  // the real program path.
  PathService::OverrideForTesting(DIR_EXE, FilePath(u"C:\\tree\\out\\bin"));
  MakeFolder(FilePath(u"C:\\tree\\src"));

  // A relative value is taken against the program's folder; ".." is resolved.
  setenv(kSourceRootVariable, "..\\..\\src", 1);
  // C:\tree\out\bin\..\..\src has a ".." component, so Get makes it absolute; it passes because
  // C:\tree\src exists.
  EXPECT_EQ(u"C:\\tree\\src", Answer(DIR_SRC_TEST_DATA_ROOT).value());

  // A folder that does not exist is not taken: two levels above the program.
  PathService::ClearCacheForTesting();
  // The clear also dropped the DIR_EXE override, so it is set again.
  PathService::OverrideForTesting(DIR_EXE, FilePath(u"C:\\tree\\out\\bin"));
  setenv(kSourceRootVariable, "C:\\missing", 1);
  // C:\missing fails the existence check, and the fallback takes C:\tree\out\bin up two levels to
  // C:\tree.
  EXPECT_EQ(u"C:\\tree", Answer(DIR_SRC_TEST_DATA_ROOT).value());

  // The test-data folder is answered only once it exists.
  FilePath path;
  // C:\tree\base\test\data does not exist yet. The failure is not cached, so the second call
  // retries.
  EXPECT_FALSE(PathService::Get(DIR_TEST_DATA, &path));
  MakeFolder(FilePath(u"C:\\tree\\base\\test\\data"));
  EXPECT_EQ(u"C:\\tree\\base\\test\\data", Answer(DIR_TEST_DATA).value());
}

TEST_F(PathServiceTest, ParentReferencesAreResolved) {
  MakeFolder(FilePath(u"C:\\a\\b"));
  // Get(DIR_MODULE) would return this override unchanged from the cache. Resolution happens only
  // for keys answered through providers.
  PathService::OverrideForTesting(DIR_MODULE, FilePath(u"C:\\a\\b\\..\\b"));
  // DIR_OUT_TEST_DATA_ROOT copies DIR_MODULE, and is made absolute on the way.
  EXPECT_EQ(u"C:\\a\\b", Answer(DIR_OUT_TEST_DATA_ROOT).value());

  // No absolute form (too long): no answer, and nothing cached.
  const FilePath too_long(u"C:\\" + std::u16string(300, u'x') + u"\\a\\..\\y");
  PathService::OverrideForTesting(DIR_MODULE, too_long);
  FilePath path;
  // The failed DIR_ASSETS answer is not cached, so after the next override the providers run again
  // and pick up C:\a.
  EXPECT_FALSE(PathService::Get(DIR_ASSETS, &path));
  PathService::OverrideForTesting(DIR_MODULE, FilePath(u"C:\\a"));
  EXPECT_EQ(u"C:\\a", Answer(DIR_ASSETS).value());
}

// Lookups succeed whatever the case of the name: "kv_upper_var" finds KV_UPPER_VAR and
// "KV_LOWER_VAR" finds kv_lower_var. "_kv_upper_var", the empty name and a name holding '=' are
// not found. A failed Get leaves the value unchanged.
TEST(EnvironmentVariablesTest, CaseOfTheFirstLetterDecidesTheRetry) {
  std::unique_ptr<EnvironmentVariables> env = EnvironmentVariables::Create();
  ASSERT_TRUE(env->Set("KV_UPPER_VAR", "upper"));
  ASSERT_TRUE(env->Set("kv_lower_var", "lower"));
  struct Case {
    const char* name;
    const char* value;  // null: not found
  };
  const Case kCases[] = {
      {"KV_UPPER_VAR", "upper"},  {"kv_upper_var", "upper"},
      {"kV_UPPER_VAR", "upper"},  {"kv_lower_var", "lower"},
      {"KV_LOWER_VAR", "lower"},  {"Kv_lower_VAR", "lower"},
      {"_kv_upper_var", nullptr}, {"", nullptr},
      {"KV=X", nullptr},          {"KV_MISSING_VAR", nullptr},
  };
  for (const Case& c : kCases) {
    std::string value = "before";
    EXPECT_EQ(c.value != nullptr, env->Get(c.name, &value)) << c.name;
    EXPECT_EQ(c.value ? c.value : "before", value) << c.name;
    EXPECT_EQ(c.value != nullptr, env->Has(c.name)) << c.name;
  }
  EXPECT_TRUE(env->Unset("KV_UPPER_VAR"));
  // A second Unset of a variable that is already gone still returns true.
  EXPECT_TRUE(env->Unset("KV_UPPER_VAR"));
  EXPECT_FALSE(env->Has("KV_UPPER_VAR"));
  // An empty name or a name with '=' is refused by Set, and Unset refuses the latter too.
  EXPECT_FALSE(env->Set("", "x"));
  EXPECT_FALSE(env->Set("A=B", "x"));
  EXPECT_FALSE(env->Unset("A=B"));
  env->Unset("kv_lower_var");
}

}  // namespace
}  // namespace base
