/*
 * Tests the command-line splitter against the Windows rules, checks that JoinArgvToCommandLine
 * round-trips through it, and checks the real process text end to end. For the last check, the
 * test spawns its own binary with chosen raw argument bytes and a report-file variable. In that
 * child, a static initializer splits GetCommandLineW, writes each item as a 32-bit length followed
 * by UTF-16 units, and exits before main. The parent reads the report back and compares it item by
 * item.
 */
#include "winsys/base/command_line_text.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/utf16.h"

extern char** environ;

namespace winsys {
namespace {

using Items = std::vector<std::u16string>;

// Names the file where a child started by ChildSplitsItsRealArgv writes what
// it split out of its own command-line text.
constexpr char kReportEnv[] = "KV_COMMAND_LINE_TEXT_REPORT";

// In that child, report before main() runs and leave: nothing else of the
// test binary is wanted there.
[[maybe_unused]] const bool kIsReportingChild = [] {
  // This runs during static initialization, so in the child the test framework never starts.
  const char* report = getenv(kReportEnv);
  if (!report)
    return false;
  std::ofstream out(report, std::ios::binary);
  for (const std::u16string& item : CommandLineToArgvW(GetCommandLineW())) {
    const uint32_t length = static_cast<uint32_t>(item.size());
    out.write(reinterpret_cast<const char*>(&length), sizeof(length));
    out.write(reinterpret_cast<const char*>(item.data()),
              static_cast<std::streamsize>(length * sizeof(char16_t)));
  }
  out.close();
  // _exit skips static destructors and atexit handlers. Exit code 3 marks a failed report write,
  // which the parent's status check catches.
  _exit(out ? 0 : 3);
}();

Items ReadReport(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Items items;
  uint32_t length;
  // Each record is a native-endian uint32 length followed by that many char16_t units, matching
  // what the child writes. The loop stops at the first length it cannot read whole.
  while (in.read(reinterpret_cast<char*>(&length), sizeof(length))) {
    std::u16string item(length, u'\0');
    in.read(reinterpret_cast<char*>(item.data()),
            static_cast<std::streamsize>(length * sizeof(char16_t)));
    items.push_back(item);
  }
  return items;
}

TEST(CommandLineToArgvWTest, SplitsByTheWindowsRules) {
  struct Case {
    std::u16string text;
    Items items;
  };
  // In item 0 backslashes never escape, so C:\dir\\"x y" keeps both backslashes and its quote only
  // opens quoting; in a later item the same backslashes would be halved.
  const Case kCases[] = {
      {u"prog a b", {u"prog", u"a", u"b"}},
      {u"prog\ta\t\tb", {u"prog", u"a", u"b"}},
      {u"prog a  \t ", {u"prog", u"a"}},
      {u" a b", {u"", u"a", u"b"}},
      // The program item: quotes toggle, backslashes are plain.
      {u"\"C:\\Program Files\\x.exe\" --a", {u"C:\\Program Files\\x.exe", u"--a"}},
      {u"\"a b\"c d", {u"a bc", u"d"}},
      {u"C:\\dir\\\\\"x y\" z", {u"C:\\dir\\\\x y", u"z"}},
      {u"C:\\dir\\\" x", {u"C:\\dir\\ x"}},
      {u"\"\" x", {u"", u"x"}},
      // Later items.
      {u"prog \"\"", {u"prog", u""}},
      {u"prog \"\" \"\"", {u"prog", u"", u""}},
      {u"prog a\\\\b", {u"prog", u"a\\\\b"}},
      {u"prog a\\\\\\\\\"b\"", {u"prog", u"a\\\\b"}},
      {u"prog a\\\\\\\"b", {u"prog", u"a\\\"b"}},
      {u"prog \"a\\\\\" b", {u"prog", u"a\\", u"b"}},
      {u"prog \\\"", {u"prog", u"\""}},
      {u"prog \\\\\\\\", {u"prog", u"\\\\\\\\"}},
      {u"prog \"a\\\\\\\" b\"", {u"prog", u"a\\\" b"}},
      {u"prog a\"b c\"d e", {u"prog", u"ab cd", u"e"}},
      {u"prog \"a b", {u"prog", u"a b"}},
      // Two quotes inside quotes: one literal quote, still quoted.
      {u"prog \"a\"\"b c\"", {u"prog", u"a\"b c"}},
      {u"prog \"\"\"\"", {u"prog", u"\""}},
      {u"prog a\"\"b", {u"prog", u"ab"}},
      // The text ends at its first NUL.
      {std::u16string(u"prog a\0b c", 10), {u"prog", u"a"}},
      {u"prog \u00fc \U0001F600", {u"prog", u"\u00fc", u"\U0001F600"}},
  };
  for (const Case& c : kCases) {
    const Items items = CommandLineToArgvW(c.text);
    EXPECT_EQ(c.items, items) << testing::PrintToString(c.text);
  }
}

TEST(CommandLineToArgvWTest, EmptyTextGivesTheProgramPath) {
  // The expected path is read the same way the code under test reads it, from /proc/self/exe.
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  const Items items = CommandLineToArgvW(u"");
  ASSERT_EQ(1u, items.size());
  // Test binaries live under ASCII build paths.
  EXPECT_EQ(test::Widen(exe), items[0]);
  // A text whose first unit is NUL counts as empty.
  EXPECT_EQ(items, CommandLineToArgvW(std::u16string(u"\0x", 2)));
}

TEST(JoinArgvToCommandLineTest, QuotesOnlyWhereNeeded) {
  struct Case {
    Items argv;
    std::u16string text;
  };
  // An argv holding only an empty program becomes "", so it splits back into one empty item rather
  // than the program path. A trailing backslash is kept as is when no quoting is needed and
  // doubled when a closing quote follows it.
  const Case kCases[] = {
      {{}, u""},
      {{u""}, u"\"\""},
      {{u"prog", u"plain", u"C:\\dir\\", u"--a=b"}, u"prog plain C:\\dir\\ --a=b"},
      {{u"C:\\Program Files\\p.exe", u""}, u"\"C:\\Program Files\\p.exe\" \"\""},
      {{u"C:\\dir\\", u"a b\\"}, u"C:\\dir\\ \"a b\\\\\""},
      {{u"prog", u"say \"hi\""}, u"prog \"say \\\"hi\\\"\""},
      {{u"prog", u"x\\\"y"}, u"prog \"x\\\\\\\"y\""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.text, JoinArgvToCommandLine(c.argv)) << testing::PrintToString(c.argv);
  }
}

TEST(JoinArgvToCommandLineTest, SplitterGivesBackTheSameItems) {
  // The items cover the quoting edge cases: empty and blank-only items, trailing backslash runs of
  // both parities with and without quoting, quotes after backslashes, and non-ASCII text including
  // a surrogate pair.
  const Items kArgvs[] = {
      {u"prog"},
      {u"C:\\Program Files\\app.exe", u"--flag"},
      {u"prog", u"", u" ", u"\t", u"", u"tab\tin"},
      {u"prog", u"a\\", u"a\\\\", u"a b\\", u"a b\\\\", u"\\\\server\\share\\"},
      {u"prog", u"\"", u"\"\"", u"\\\"", u"a\"b", u"x\\\\\"y", u"\"quoted\" \\\"end\\"},
      {u"prog", u"--switch=\"quoted value\"", u"--path=C:\\a b\\", u"--"},
      {u"/usr/bin/pr\u00f6g", u"\u00fc\u65e5\u672c", u"\U0001F600 \U0001F600", u"\uFFFD"},
      {u"dir\\", u"  leading and trailing  "},
      {u"has space\\", u"x"},
  };
  for (const Items& argv : kArgvs) {
    const std::u16string text = JoinArgvToCommandLine(argv);
    EXPECT_EQ(argv, CommandLineToArgvW(text))
        << testing::PrintToString(argv) << " as " << testing::PrintToString(text);
  }
}

TEST(JoinArgvToCommandLineTest, QuotesAreDroppedFromTheProgram) {
  // A quote in item 0 cannot be expressed, so it is lost in the round trip.
  const Items argv = {u"odd\"name", u"x"};
  EXPECT_EQ((Items{u"oddname", u"x"}), CommandLineToArgvW(JoinArgvToCommandLine(argv)));
}

TEST(GetCommandLineWTest, TestingTextReplacesTheText) {
  // The text is copied first because SetCommandLineForTesting invalidates earlier pointers, and
  // the copy is what gets restored.
  const std::u16string original = GetCommandLineW();
  SetCommandLineForTesting(u"other.exe --x");
  EXPECT_EQ(u"other.exe --x", std::u16string(GetCommandLineW()));
  SetCommandLineForTesting(original);
  EXPECT_EQ(original, std::u16string(GetCommandLineW()));
}

TEST(GetCommandLineWTest, ChildSplitsItsRealArgv) {
  const char* root = getenv("WINSYS_ROOT");
  ASSERT_NE(nullptr, root);
  const std::string report = std::string(root) + "/command-line-report";

  struct Arg {
    const char* bytes;
    std::u16string item;
  };
  // Argument 0 becomes the child's program item; it holds a space but no quote, so it survives
  // whole. The last two arguments give one U+FFFD each: one for a byte that cannot start a
  // sequence, one for a cut three-byte sequence.
  const Arg kArgs[] = {
      {"/odd dir/prog name", u"/odd dir/prog name"},
      {"", u""},
      {"plain", u"plain"},
      {"two words", u"two words"},
      {"tab\there", u"tab\there"},
      {"trailing\\", u"trailing\\"},
      {"spaced trailing\\\\", u"spaced trailing\\\\"},
      {"quote\"inside", u"quote\"inside"},
      {"\\\"", u"\\\""},
      {"\"\"", u"\"\""},
      {"--a=b c", u"--a=b c"},
      {"\xc3\xbc\xe6\x97\xa5", u"\u00fc\u65e5"},
      {"\xf0\x9f\x98\x80", u"\U0001F600"},
      {"bad\xff"
       "byte",
       u"bad\uFFFDbyte"},
      {"cut\xe6\x97", u"cut\uFFFD"},
  };
  std::vector<char*> argv;
  for (const Arg& arg : kArgs)
    argv.push_back(const_cast<char*>(arg.bytes));
  argv.push_back(nullptr);

  // The child inherits the parent's environment plus the report variable, which makes its static
  // initializer report and exit.
  std::string report_var = std::string(kReportEnv) + "=" + report;
  std::vector<char*> envp;
  for (char** var = environ; *var; ++var)
    envp.push_back(*var);
  envp.push_back(report_var.data());
  envp.push_back(nullptr);

  pid_t child;
  // Spawning /proc/self/exe runs this same test binary with argv exactly as given, so argument 0
  // need not be a real path.
  ASSERT_EQ(0, posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()));
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  const Items items = ReadReport(report);
  // A count mismatch stops the test before the per-item comparison indexes kArgs.
  ASSERT_EQ(std::size(kArgs), items.size()) << testing::PrintToString(items);
  for (size_t i = 0; i < items.size(); ++i)
    EXPECT_EQ(kArgs[i].item, items[i]) << "argument " << i;
}

}  // namespace
}  // namespace winsys
