// The shared test helpers themselves: UTF-16 text, private folders, scoped
// environment variables, a test root opened to other users and running
// commands.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest-spi.h"
#include "gtest/gtest.h"
#include "testing/run_command.h"
#include "testing/temp_folder.h"
#include "testing/test_support.h"
#include "testing/utf16.h"

namespace winsys::test {
namespace {

// Each bad case shows that Widen turns every byte that cannot start or continue a valid sequence
// into its own U+FFFD and drops nothing. A two-byte cut sequence gives two; an overlong, surrogate
// or too-large encoding gives one per byte (three bytes give three, four give four). A valid byte
// after a bad one, as in "\377a", is kept.
TEST(Utf16Test, WidenDecodesUtf8AndReplacesWhatIsNot) {
  struct Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
  };
  // The embedded-NUL row builds both strings with an explicit length of 3, so Widen has to carry
  // the NUL through instead of stopping at it.
  const Case kCases[] = {
      {"empty", "", u""},
      {"ASCII", "C:\\x y/1", u"C:\\x y/1"},
      {"two bytes", "\xC3\xBC", u"\u00FC"},
      {"three bytes", "\xE6\x97\xA5", u"\u65E5"},
      {"four bytes: a pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"embedded NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"lone continuation", "a\200b", u"a\uFFFDb"},
      {"cut sequence", "\xE6\x97", u"\uFFFD\uFFFD"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"invalid lead", "\377a", u"\uFFFDa"},
      {"lead beyond four bytes", "\xF8\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
  };
  // The case name goes into each failure message, so a failing row is named while the loop still
  // checks the rest.
  for (const Case& c : kCases)
    EXPECT_EQ(c.utf16, Widen(c.utf8)) << c.name;
}

TEST(Utf16Test, NarrowShowsNonAsciiAsQuestionMarks) {
  EXPECT_EQ("abc", Narrow(u"abc"));
  EXPECT_EQ("a?b??", Narrow(u"a\u00FCb\U0001F600"));
}

TEST(TempFolderTest, MakesAPrivateFolderBelowTmpdirAndRemovesItsTree) {
  const TempFolder parent;
  ASSERT_TRUE(parent.made());
  std::string path;
  {
    // Pointing TMPDIR at `parent` makes TemporaryDirectory, and so every TempFolder made in this
    // scope, land inside it. Afterwards the test can check that `parent` is empty again.
    const ScopedEnvironmentVariable tmpdir("TMPDIR", parent.path().c_str());
    EXPECT_EQ(parent.path(), TemporaryDirectory());
    const TempFolder folder;
    ASSERT_TRUE(folder.made());
    path = folder.path();
    EXPECT_EQ(parent.path(), std::filesystem::path(path).parent_path().string());
    struct stat info {};
    ASSERT_EQ(0, stat(path.c_str(), &info));
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // Masking with 07777 drops the file-type bits. 0700 means only the owner may list, enter or
    // write the folder.
    EXPECT_EQ(0700u, info.st_mode & 07777);
    // File joins with a single '/' and keeps the space as it is, without quoting.
    EXPECT_EQ(path + "/a b.txt", folder.File("a b.txt"));
    EXPECT_EQ(Widen(path), folder.wide_path());
    EXPECT_EQ(Widen(path + "/x"), folder.WideFile("x"));

    // What a test leaves behind goes too, also a folder it locked itself out of.
    std::filesystem::create_directories(folder.File("sub/deeper"));
    std::ofstream(folder.File("sub/deeper/file")) << "text";
    // Without write permission on sub, its entries cannot be unlinked. With mode 0 on deeper, its
    // entries cannot even be listed, so removal has to give the folders their permissions back
    // first.
    ASSERT_EQ(0, chmod(folder.File("sub").c_str(), 0500));
    ASSERT_EQ(0, chmod(folder.File("sub/deeper").c_str(), 0));
  }
  // The inner scope destroys `folder` before `tmpdir` (reverse order of declaration). By now the
  // whole tree, file included, is gone.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::is_empty(parent.path()));
}

TEST(TempFolderTest, WithoutTmpdirItIsBelowTmp) {
  const ScopedEnvironmentVariable tmpdir("TMPDIR", nullptr);
  EXPECT_EQ("/tmp", TemporaryDirectory());
  // An empty TMPDIR is treated like an unset one: both fall back to /tmp.
  const ScopedEnvironmentVariable empty("TMPDIR", "");
  EXPECT_EQ("/tmp", TemporaryDirectory());
  const TempFolder folder;
  ASSERT_TRUE(folder.made());
  EXPECT_EQ("/tmp", std::filesystem::path(folder.path()).parent_path().string());
}

TEST(TempFolderTest, BelowAChosenFolderOpenAndMoved) {
  const TempFolder parent;
  ASSERT_TRUE(parent.made());
  std::optional<TempFolder> moved;
  std::string path;
  {
    TempFolder folder(parent.path());
    ASSERT_TRUE(folder.made());
    path = folder.path();
    EXPECT_EQ(parent.path(), std::filesystem::path(path).parent_path().string());
    // OpenToEveryone widens the folder to 0755, so other accounts can enter and read it.
    ASSERT_TRUE(folder.OpenToEveryone());
    struct stat info {};
    ASSERT_EQ(0, stat(path.c_str(), &info));
    EXPECT_EQ(0755u, info.st_mode & 07777);
    // After the move, the moved-from object reports made() false, so its destructor at the end of
    // the scope removes nothing.
    moved.emplace(std::move(folder));
    EXPECT_FALSE(folder.made());
  }
  // The moved-from folder left the folder to the new owner.
  EXPECT_TRUE(std::filesystem::is_directory(path));
  EXPECT_EQ(path, moved->path());
  // Resetting the optional destroys the new owner, and only that removes the tree.
  moved.reset();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(TempFolderTest, AFolderThatCannotBeMadeIsAFailure) {
  const TempFolder parent;
  ASSERT_TRUE(parent.made());
  const std::string missing = parent.File("missing");
  // MakeUniqueFolder signals failure with an empty path and adds no test failure of its own.
  EXPECT_EQ("", MakeUniqueFolder(missing, "x-"));
  bool made = true;
  // TempFolder does report a nonfatal failure. EXPECT_NONFATAL_FAILURE catches it by its message,
  // and the assignment inside keeps made() for the check after.
  EXPECT_NONFATAL_FAILURE(made = TempFolder(missing).made(), "cannot make a folder below");
  EXPECT_FALSE(made);
}

TEST(TempFolderTest, TestRootIsPreferredWhenThereIsOne) {
  const TempFolder root;
  ASSERT_TRUE(root.made());
  {
    const ScopedEnvironmentVariable variable("WINSYS_ROOT", root.path().c_str());
    // TestRootOrTemporaryDirectory takes WINSYS_ROOT only when the variable names an existing
    // folder. A path that does not exist, or an unset variable, both give TemporaryDirectory.
    EXPECT_EQ(root.path(), TestRootOrTemporaryDirectory());
  }
  {
    const ScopedEnvironmentVariable variable("WINSYS_ROOT", root.File("gone").c_str());
    EXPECT_EQ(TemporaryDirectory(), TestRootOrTemporaryDirectory());
  }
  const ScopedEnvironmentVariable variable("WINSYS_ROOT", nullptr);
  EXPECT_EQ(TemporaryDirectory(), TestRootOrTemporaryDirectory());
}

TEST(ScopedEnvironmentVariableTest, PutsBackWhatWasThere) {
  const ScopedEnvironmentVariable start("KV_TEST_SUPPORT_VARIABLE", "before");
  {
    const ScopedEnvironmentVariable changed("KV_TEST_SUPPORT_VARIABLE", "during");
    EXPECT_STREQ("during", getenv("KV_TEST_SUPPORT_VARIABLE"));
    {
      // A null value unsets the variable. Each destructor then restores what the next outer object
      // had set, innermost first.
      const ScopedEnvironmentVariable cleared("KV_TEST_SUPPORT_VARIABLE", nullptr);
      EXPECT_EQ(nullptr, getenv("KV_TEST_SUPPORT_VARIABLE"));
    }
    EXPECT_STREQ("during", getenv("KV_TEST_SUPPORT_VARIABLE"));
  }
  EXPECT_STREQ("before", getenv("KV_TEST_SUPPORT_VARIABLE"));
}

// On a failed stat the zeroed struct yields 0, and the EXPECT names the path. Masking with 07777
// keeps the permission, setuid, setgid and sticky bits only.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(0, stat(path.c_str(), &info)) << path;
  return info.st_mode & 07777;
}

TEST(OpenTestRootToOthersTest, OpensTheRootAndTheFoldersAboveUpToTheTemporaryFolder) {
  const TempFolder top;
  ASSERT_TRUE(top.made());
  // All three folders start at 0700, so any 0755 found afterwards comes from OpenTestRootToOthers.
  std::filesystem::create_directories(top.File("a/b/root"));
  for (const char* folder : {"a", "a/b", "a/b/root"})
    ASSERT_EQ(0, chmod(top.File(folder).c_str(), 0700));
  {
    // The trailing slashes on both TMPDIR and WINSYS_ROOT check that they are stripped before the
    // prefix comparison.
    const ScopedEnvironmentVariable tmpdir("TMPDIR", (top.path() + "/").c_str());
    const ScopedEnvironmentVariable root("WINSYS_ROOT", top.File("a/b/root/").c_str());
    OpenTestRootToOthers();
  }
  for (const char* folder : {"a", "a/b", "a/b/root"})
    EXPECT_EQ(0755u, ModeOf(top.File(folder))) << folder;
  // The temporary folder itself keeps 0700, because the loop stops once the path has shrunk to its
  // length.
  EXPECT_EQ(0700u, ModeOf(top.path()));

  // A root outside the temporary folder is left as it is.
  const TempFolder outside;
  ASSERT_TRUE(outside.made());
  {
    // TMPDIR is top/a while the root lies elsewhere, so the root does not start with TMPDIR plus
    // "/" and no mode changes.
    const ScopedEnvironmentVariable tmpdir("TMPDIR", top.File("a").c_str());
    const ScopedEnvironmentVariable root("WINSYS_ROOT", outside.path().c_str());
    OpenTestRootToOthers();
  }
  EXPECT_EQ(0700u, ModeOf(outside.path()));
}

TEST(RunCommandTest, CollectsExitCodeAndBothOutputs) {
  struct Case {
    const char* script;
    int exit_code;
    std::string out;
    std::string err;
  };
  // A shell killed by signal 9 has no exit status, and RunCommand reports it as -1. The printf row
  // checks that output is kept as raw bytes, NUL included (three bytes).
  const Case kCases[] = {
      {"exit 0", 0, "", ""},
      {"echo out; echo err >&2; exit 3", 3, "out\n", "err\n"},
      {"printf 'a\\0b'; exit 255", 255, std::string("a\0b", 3), ""},
      {"kill -9 $$", -1, "", ""},
  };
  for (const Case& c : kCases) {
    const CommandResult result = RunCommand({"sh", "-c", c.script});
    EXPECT_EQ(c.exit_code, result.exit_code) << c.script;
    EXPECT_EQ(c.out, result.out) << c.script;
    EXPECT_EQ(c.err, result.err) << c.script;
  }
}

TEST(RunCommandTest, OutputsLargerThanAPipeDoNotBlock) {
  // Both streams fill at once while the input is still being written.
  const std::string input(1 << 20, 'i');
  // The script fills standard error with 300000 bytes before it reads any input, then echoes the 1
  // MiB input, then writes 300000 bytes to standard output. Input and both outputs therefore have
  // to be serviced at the same time for the run to finish.
  const CommandResult result =
      RunCommand({"sh", "-c", "head -c 300000 /dev/zero >&2; cat; head -c 300000 /dev/zero"},
                 {.input = input});
  EXPECT_EQ(0, result.exit_code);
  // Standard output holds the echoed input first and the zeros after, in that order.
  EXPECT_EQ(input + std::string(300000, '\0'), result.out);
  EXPECT_EQ(std::string(300000, '\0'), result.err);
}

TEST(RunCommandTest, InputThatIsNotReadNeitherBlocksNorKills) {
  // true exits without reading any of its 1 MiB input. The run must still end with exit code 0,
  // not hang on the unread input or fail.
  const CommandResult result = RunCommand({"true"}, {.input = std::string(1 << 20, 'x')});
  EXPECT_EQ(0, result.exit_code);
  // Without input the standard input ends at once.
  EXPECT_EQ("", RunCommand({"cat"}).out);
}

TEST(RunCommandTest, FolderAndEnvironment) {
  const TempFolder folder;
  ASSERT_TRUE(folder.made());
  const ScopedEnvironmentVariable kept("KV_RUN_KEPT", "kept");
  const ScopedEnvironmentVariable dropped("KV_RUN_DROPPED", "there");
  const ScopedEnvironmentVariable replaced("KV_RUN_REPLACED", "old");
  // In `environment`, a bare name removes the variable, NAME=value adds or replaces it, and any
  // other variable is inherited. KV_RUN_KEPT shows the inheritance.
  const CommandResult result = RunCommand(
      {"sh", "-c",
       "pwd; echo \"$KV_RUN_KEPT ${KV_RUN_DROPPED-unset} $KV_RUN_REPLACED $KV_RUN_ADDED\""},
      {.directory = folder.path(),
       .environment = {"KV_RUN_DROPPED", "KV_RUN_REPLACED=new", "KV_RUN_ADDED=added"}});
  EXPECT_EQ(0, result.exit_code) << result.err;
  // pwd's output is compared with the canonical path, so a symbolic link in the folder's path does
  // not break the match.
  EXPECT_EQ(std::filesystem::canonical(folder.path()).string() + "\nkept unset new added\n",
            result.out);
  // The caller's own environment is left as it was.
  EXPECT_STREQ("there", getenv("KV_RUN_DROPPED"));
  EXPECT_EQ(nullptr, getenv("KV_RUN_ADDED"));
}

TEST(RunCommandTest, AProgramThatCannotStartIsReported) {
  const CommandResult missing = RunCommand({"kv-no-such-program"});
  EXPECT_EQ(-1, missing.exit_code);
  EXPECT_NE(std::string::npos, missing.err.find("cannot start kv-no-such-program")) << missing.err;
  // An empty argv also fails with -1.
  EXPECT_EQ(-1, RunCommand({}).exit_code);

  EXPECT_TRUE(RunsCleanly({"true"}));
  // RunsCleanly returns an AssertionResult whose message carries the exit code followed by the
  // standard error, so a failing EXPECT shows both.
  const testing::AssertionResult failed = RunsCleanly({"sh", "-c", "echo why >&2; exit 4"});
  EXPECT_FALSE(failed);
  EXPECT_NE(std::string::npos, std::string(failed.message()).find("exit code 4\nwhy\n"))
      << failed.message();
}

}  // namespace
}  // namespace winsys::test
