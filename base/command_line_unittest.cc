/*
 * Tests CommandLine by parsing text with FromText, building lines with InitFromArgumentList and
 * the Append methods, and checking argv, the switch map, the plain arguments and the text that
 * GetCommandLineString and GetArgumentsString write. Many cases feed the written text back through
 * FromText and expect the same argv, so quoting and parsing are checked together. One fixture
 * captures log lines to see whether RemoveSwitch reports an error. Another fixture brackets each
 * test so the per-process instance starts uninitialized and the process text is put back
 * afterwards.
 */
#include "base/command_line.h"

#include <string>
#include <utility>
#include <vector>

#include "base/logging/test_log_capture.h"
#include "gtest/gtest.h"
#include "winsys/base/command_line_text.h"

namespace base {
namespace {

using Items = std::vector<std::u16string>;
using Switches = CommandLine::SwitchMap;

// Each case gives input text and the argv, switch map and plain arguments the parse must yield.
// The first case shows the rules together: switch names are lowercased while values keep their
// case, "-" and "/" prefixes count as switches, and every item after the first "--" is a plain
// argument. An empty "=" value drops the "=" in argv. In the last case the text has an embedded
// NUL, and parsing stops there, so "--b" is never seen.
TEST(CommandLineTest, ParsesText) {
  struct Case {
    std::u16string text;
    Items argv;
    Switches switches;
    Items args;
  };
  const Case kCases[] = {
      {u"prog.exe --Foo=Bar -x /y=1 -- --z plain",
       {u"prog.exe", u"--foo=Bar", u"-x", u"/y=1", u"--", u"--z", u"plain"},
       {{"foo", u"Bar"}, {"x", u""}, {"y", u"1"}},
       {u"--z", u"plain"}},
      // A prefix alone is a plain argument; "--" stays in argv.
      {u"prog - / --", {u"prog", u"-", u"/", u"--"}, {}, {u"-", u"/"}},
      {u"prog --a=b=c --e= /F -G=",
       {u"prog", u"--a=b=c", u"--e", u"/f", u"-g"},
       {{"a", u"b=c"}, {"e", u""}, {"f", u""}, {"g", u""}},
       {}},
      // Switches go before the plain arguments; the last value wins.
      {u"prog a --b=1 c --B=2",
       {u"prog", u"--b=1", u"--b=2", u"a", u"c"},
       {{"b", u"2"}},
       {u"a", u"c"}},
      // Items and the program are trimmed of whitespace.
      {u"  \"  C:\\Program Files\\p.exe \"\t\"  spaced  \" \"--path=C:\\a b\"  ",
       {u"C:\\Program Files\\p.exe", u"--path=C:\\a b", u"spaced"},
       {{"path", u"C:\\a b"}},
       {u"spaced"}},
      {u"prog \"\u3000--w\u3000\"", {u"prog", u"--w"}, {{"w", u""}}, {}},
      // After "--", a single-argument switch is a plain argument.
      {u"prog -- --single-argument x",
       {u"prog", u"--", u"--single-argument", u"x"},
       {},
       {u"--single-argument", u"x"}},
      {u"prog a -- b --", {u"prog", u"a", u"--", u"b", u"--"}, {}, {u"a", u"b", u"--"}},
      {u"", {u""}, {}, {}},
      {u" \t\u3000 ", {u""}, {}, {}},
      {std::u16string(u"prog a\0--b", 10), {u"prog", u"a"}, {}, {u"a"}},
  };
  for (const Case& c : kCases) {
    const CommandLine command_line = CommandLine::FromText(c.text);
    EXPECT_EQ(c.argv, command_line.argv()) << testing::PrintToString(c.text);
    EXPECT_EQ(c.switches, command_line.GetSwitches()) << testing::PrintToString(c.text);
    EXPECT_EQ(c.args, command_line.GetArgs()) << testing::PrintToString(c.text);
    // Every case, even empty text, expects argv to hold the program item, so argv[0] always exists
    // to compare with the parsed program path.
    EXPECT_EQ(c.argv[0], command_line.GetProgram().value()) << testing::PrintToString(c.text);
  }
}

// When FromText meets --single-argument as a whole item, in plain or "=" form, it keeps the raw
// text after it as argv's last item. Only one separating space is consumed. Plain arguments seen
// before it are dropped, switches stay, and the switch itself leaves argv. The same words inside a
// quoted item or a switch value do not trigger it.
TEST(CommandLineTest, SingleArgumentTakesTheRestOfTheText) {
  struct Case {
    std::u16string text;
    Items argv;
    Switches switches;
    // What GetArgumentsString must return: the kept switches, then the single-argument switch and
    // the raw rest after one space.
    std::u16string arguments;
  };
  const Case kCases[] = {
      {u"prog.exe --single-argument C:\\a b\\c.txt",
       {u"prog.exe", u"C:\\a b\\c.txt"},
       {},
       u"--single-argument C:\\a b\\c.txt"},
      // Plain arguments before it are dropped, switches kept; the rest is not
      // trimmed or unquoted.
      {u"prog a --x --single-argument  \"q\" \\ rest",
       {u"prog", u"--x", u" \"q\" \\ rest"},
       {{"x", u""}},
       u"--x --single-argument  \"q\" \\ rest"},
      {u"prog --single-argument=C:\\a b", {u"prog", u"C:\\a b"}, {}, u"--single-argument C:\\a b"},
      // The same text inside an earlier item is not the switch.
      {u"prog \"say --single-argument here\" --single-argument tail",
       {u"prog", u"tail"},
       {},
       u"--single-argument tail"},
      {u"prog --x=--single-argument --single-argument tail",
       {u"prog", u"--x=--single-argument", u"tail"},
       {{"x", u"--single-argument"}},
       u"--x=--single-argument --single-argument tail"},
      // Quotes split the switch text: the rest follows the item.
      {u"prog --single-\"argument\" the rest",
       {u"prog", u"the rest"},
       {},
       u"--single-argument the rest"},
      // Nothing after the switch: no argument at all.
      {u"prog a --single-argument", {u"prog"}, {}, u""},
  };
  for (const Case& c : kCases) {
    const CommandLine command_line = CommandLine::FromText(c.text);
    EXPECT_EQ(c.argv, command_line.argv()) << testing::PrintToString(c.text);
    EXPECT_EQ(c.switches, command_line.GetSwitches()) << testing::PrintToString(c.text);
    EXPECT_EQ(c.arguments, command_line.GetArgumentsString()) << testing::PrintToString(c.text);
    // What is written reads back the same.
    const CommandLine again = CommandLine::FromText(command_line.GetCommandLineString());
    EXPECT_EQ(command_line.argv(), again.argv()) << testing::PrintToString(c.text);
  }
}

// Only FromText gives --single-argument its special meaning. From an argument list or an Append
// call it is stored like any other switch, and later items are parsed and quoted as usual.
TEST(CommandLineTest, SingleArgumentOutsideTextIsAnOrdinarySwitch) {
  CommandLine from_list;
  from_list.InitFromArgumentList(
      {u" prog ", u" --Single-Argument=V ", u"a b", u"--single-argument"});
  // Items are trimmed and names lowercased. The second --single-argument has no value and replaces
  // the first, so the map holds an empty string for it.
  EXPECT_EQ((Items{u"prog", u"--single-argument=V", u"--single-argument", u"a b"}),
            from_list.argv());
  EXPECT_EQ(u"", from_list.GetSwitchValueNative("single-argument"));
  EXPECT_EQ((Items{u"a b"}), from_list.GetArgs());
  // Here "a b" is written quoted, unlike the raw rest that FromText keeps.
  EXPECT_EQ(u"--single-argument=V --single-argument \"a b\"", from_list.GetArgumentsString());

  CommandLine appended(FilePath(u"prog"));
  appended.AppendSwitch("single-argument");
  appended.AppendArg("x y");
  EXPECT_EQ(u"prog --single-argument \"x y\"", appended.GetCommandLineString());

  // A new list starts over, also after a single argument was taken.
  CommandLine reused = CommandLine::FromText(u"prog --single-argument a b");
  reused.InitFromArgumentList({u"other", u"c d"});
  EXPECT_EQ(u"other \"c d\"", reused.GetCommandLineString());
  // An empty list still leaves one empty program item in argv.
  reused.InitFromArgumentList({});
  EXPECT_EQ((Items{u""}), reused.argv());
}

// Appended switches go ahead of every plain argument whatever the call order. Each keeps its
// prefix but has its name lowercased, and an empty value drops the "=". Each AppendSwitchUtf8 adds
// its own argv item while the map keeps only the last value. Lookups need the lowercase bare name,
// so "Foo" and "/foo" miss.
TEST(CommandLineTest, AppendsSwitchesBeforeArguments) {
  // The program path is trimmed of spaces, tabs and U+3000, just as parsed items are.
  CommandLine command_line(FilePath(u" \tC:\\Program Files\\app.exe\u3000"));
  EXPECT_EQ(FilePath(u"C:\\Program Files\\app.exe"), command_line.GetProgram());
  command_line.AppendArg("first arg");
  command_line.AppendSwitchWithValue("/Foo", u"Bar");
  command_line.AppendSwitch("Name");
  command_line.AppendSwitchWithValue("-X", u"");
  command_line.AppendSwitchPath("file", FilePath(u"C:\\a b\\"));
  command_line.AppendSwitchUtf8("b", "x");
  command_line.AppendSwitchUtf8("b", "y");
  command_line.AppendArgWide(u"\u00fc");

  EXPECT_EQ((Items{u"C:\\Program Files\\app.exe", u"/foo=Bar", u"--name", u"-x",
                   u"--file=C:\\a b\\", u"--b=x", u"--b=y", u"first arg", u"\u00fc"}),
            command_line.argv());
  EXPECT_EQ(
      (Switches{{"b", u"y"}, {"file", u"C:\\a b\\"}, {"foo", u"Bar"}, {"name", u""}, {"x", u""}}),
      command_line.GetSwitches());
  EXPECT_EQ("y", command_line.GetSwitchValue("b"));
  EXPECT_TRUE(command_line.HasSwitch("foo"));
  EXPECT_FALSE(command_line.HasSwitch("Foo"));
  EXPECT_FALSE(command_line.HasSwitch("/foo"));
  // Only items or values that need it are quoted, and for a switch only the part after "=" is. The
  // path value's trailing backslash is doubled so it does not escape the closing quote.
  EXPECT_EQ(
      u"\"C:\\Program Files\\app.exe\" /foo=Bar --name -x --file=\"C:\\a b\\\\\" --b=x --b=y "
      u"\"first arg\" \u00fc",
      command_line.GetCommandLineString());
}

// GetSwitchValue returns an empty string for a non-ASCII value, just as it does for a flag with no
// value and for a missing switch. Only GetSwitchValueNative returns the value, and HasSwitch is
// what tells the three cases apart.
TEST(CommandLineTest, NonAsciiValueReadsOnlyNatively) {
  CommandLine command_line(FilePath(u"prog"));
  command_line.AppendSwitchUtf8("path", "C:\\D\xc3\xa9j\xc3\xa0");
  command_line.AppendSwitch("flag");
  struct Case {
    const char* name;
    bool present;
    const char* ascii;
    std::u16string native;
  };
  const Case kCases[] = {
      {"path", true, "", u"C:\\D\u00e9j\u00e0"},
      {"flag", true, "", u""},
      {"absent", false, "", u""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.present, command_line.HasSwitch(c.name)) << c.name;
    EXPECT_EQ(c.ascii, command_line.GetSwitchValue(c.name)) << c.name;
    EXPECT_EQ(c.native, command_line.GetSwitchValueNative(c.name)) << c.name;
  }
}

// Empty text, and text with no space, tab, quote or backslash, comes back unchanged. Any other
// text is wrapped in quotes, and each inner quote gets a backslash. A run of backslashes is
// doubled only when a quote follows it, including the closing quote. So `a\` becomes `"a\\"` while
// `a\b` becomes `"a\b"`.
TEST(CommandLineTest, QuoteArgument) {
  struct Case {
    std::u16string text;
    std::u16string quoted;
  };
  const Case kCases[] = {
      {u"", u""},
      {u"plain-text.exe", u"plain-text.exe"},
      {u"a b", u"\"a b\""},
      {u"a\tb", u"\"a\tb\""},
      {u"a\\", u"\"a\\\\\""},
      {u"x\"y", u"\"x\\\"y\""},
      {u"a\\b", u"\"a\\b\""},
      {u"a\\\\\"b", u"\"a\\\\\\\\\\\"b\""},
      {u"C:\\dir\\x y\\", u"\"C:\\dir\\x y\\\\\""},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.quoted, CommandLine::QuoteArgument(c.text)) << testing::PrintToString(c.text);
}

// Each value goes in once as a switch value and once as a plain argument. The values cover spaces,
// tabs, trailing backslash runs, quotes, a leading double backslash, an "=" and text outside the
// basic plane. The written text must parse back to the same argv, switches and arguments.
TEST(CommandLineTest, WrittenTextReadsBackTheSame) {
  CommandLine command_line(FilePath(u"C:\\Program Files\\app.exe"));
  const std::u16string kValues[] = {
      u"plain",
      u"two words",
      u"tab\tin",
      u"trailing\\",
      u"spaced trailing\\\\",
      u"\"quoted\"",
      u"x\\\"y",
      u"\\\\server\\share\\",
      u"a=b",
      u"\u65e5\u672c \U0001F600",
  };
  for (size_t i = 0; i < std::size(kValues); ++i) {
    command_line.AppendSwitchWithValue("s" + std::to_string(i), kValues[i]);
    command_line.AppendArgWide(kValues[i]);
  }
  // After the appended "--", an item shaped like a switch with a quoted value must still read back
  // as a plain argument, not as a switch.
  command_line.AppendArgWide(u"--");
  command_line.AppendArgWide(u"--not-a-switch=\"x y\"");

  const std::u16string text = command_line.GetCommandLineString();
  const CommandLine again = CommandLine::FromText(text);
  EXPECT_EQ(command_line.argv(), again.argv()) << testing::PrintToString(text);
  EXPECT_EQ(command_line.GetSwitches(), again.GetSwitches()) << testing::PrintToString(text);
  EXPECT_EQ(command_line.GetArgs(), again.GetArgs()) << testing::PrintToString(text);
}

TEST(CommandLineTest, ArgumentsAfterTerminatorAreQuotedAsArguments) {
  // The written arguments keep the "--" and quote any item with a space, including "--b=c d" as a
  // whole. The switch value is quoted only after its "=".
  const CommandLine command_line = CommandLine::FromText(u"prog --a=\"x y\" z -- \"--b=c d\" --e");
  EXPECT_EQ(u"--a=\"x y\" z -- \"--b=c d\" --e", command_line.GetArgumentsString());
  // A line with only a program writes just the program, with no trailing space.
  EXPECT_EQ(u"prog", CommandLine(FilePath(u"prog")).GetCommandLineString());
}

// Not-reached reports are log lines; they are collected, not printed.
class CommandLineRemoveSwitchTest : public testing::Test {
 protected:
  // Returns true when any captured line has error severity; ReportsSwitchMissingFromArgv shows
  // that the not-reached report arrives at that level.
  bool HasErrorLines() const {
    for (const test::CapturedLine& line : log_.lines) {
      if (line.severity == LOGGING_ERROR)
        return true;
    }
    return false;
  }

  // Captures log lines for as long as the fixture lives, which is the whole of one test.
  test::ScopedLogCapture log_;
};

// RemoveSwitch drops every argv item before "--" whose name is "a", whatever its prefix or value.
// It leaves "--ab" and the "--a" after the terminator. A switch appended afterwards still lands
// before "x", and the written arguments keep "--" so "--a" stays an argument.
TEST_F(CommandLineRemoveSwitchTest, RemovesEveryOccurrence) {
  CommandLine command_line = CommandLine::FromText(u"prog --a=1 /a --b --ab -a=2 x -- --a");
  command_line.RemoveSwitch("a");
  EXPECT_FALSE(command_line.HasSwitch("a"));
  EXPECT_EQ((Items{u"prog", u"--b", u"--ab", u"x", u"--", u"--a"}), command_line.argv());
  command_line.AppendSwitch("c");
  EXPECT_EQ((Items{u"x", u"--a"}), command_line.GetArgs());
  EXPECT_EQ(u"--b --ab --c x -- --a", command_line.GetArgumentsString());
  EXPECT_FALSE(HasErrorLines());
}

// Removal needs the exact stored name. A different case, a prefixed form, an unknown name or an
// empty name changes nothing and logs no error.
TEST_F(CommandLineRemoveSwitchTest, NameIsMatchedExactly) {
  CommandLine command_line = CommandLine::FromText(u"prog --a x");
  const Items before = command_line.argv();
  for (const char* name : {"A", "--a", "b", ""}) {
    command_line.RemoveSwitch(name);
    EXPECT_EQ(before, command_line.argv()) << name;
  }
  EXPECT_TRUE(command_line.HasSwitch("a"));
  EXPECT_FALSE(HasErrorLines());
}

TEST_F(CommandLineRemoveSwitchTest, ReportsSwitchMissingFromArgv) {
  // The name holds "=", so no written item has it as its name.
  CommandLine command_line(FilePath(u"prog"));
  // The map gets the name "a=b", but the argv item it writes is "--a=b", whose name part is only
  // "a".
  command_line.AppendSwitch("a=b");
  command_line.AppendArg("x");
  ASSERT_TRUE(command_line.HasSwitch("a=b"));
  command_line.RemoveSwitch("a=b");
  EXPECT_FALSE(command_line.HasSwitch("a=b"));
  EXPECT_EQ((Items{u"prog", u"--a=b", u"x"}), command_line.argv());
  EXPECT_EQ((Items{u"x"}), command_line.GetArgs());
  // The mismatch leaves the argv item in place. Its only trace is exactly one captured line, at
  // error severity, with this fixed text.
  ASSERT_EQ(1u, log_.lines.size());
  EXPECT_EQ(LOGGING_ERROR, log_.lines[0].severity);
  EXPECT_EQ("Check failed: false. NOTREACHED log messages are omitted in official builds. Sorry!\n",
            log_.lines[0].message());
}

// A copy is independent of the original. Moving carries the whole text, including the
// single-argument rest, first by construction and then by assignment.
TEST(CommandLineTest, CopyAndMove) {
  CommandLine original = CommandLine::FromText(u"prog --single-argument a b");
  original.AppendSwitch("k");

  CommandLine copy(original);
  EXPECT_EQ(original.argv(), copy.argv());
  EXPECT_EQ(original.GetSwitches(), copy.GetSwitches());
  EXPECT_EQ(original.GetCommandLineString(), copy.GetCommandLineString());
  copy.AppendSwitch("only-in-copy");
  EXPECT_FALSE(original.HasSwitch("only-in-copy"));

  const std::u16string text = original.GetCommandLineString();
  CommandLine moved(std::move(original));
  EXPECT_EQ(text, moved.GetCommandLineString());
  CommandLine assigned;
  assigned = std::move(moved);
  EXPECT_EQ(text, assigned.GetCommandLineString());

  // A moved-from command line is fresh and usable; it has no single argument.
  for (CommandLine* source : {&original, &moved}) {
    EXPECT_EQ((Items{u""}), source->argv());
    EXPECT_TRUE(source->GetSwitches().empty());
    source->AppendArg("p q");
    source->AppendSwitch("s");
    // On the fresh line, the switch appended second is still written before the argument appended
    // first.
    EXPECT_EQ(u"--s \"p q\"", source->GetArgumentsString());
  }
}

// SetUp saves the process text and clears the per-process instance. TearDown clears the instance
// again and restores the text, so each test starts uninitialized whatever the one before it set.
class CommandLineProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    saved_text_ = winsys::GetCommandLineW();
    CommandLine::ResetForCurrentProcessForTesting();
  }
  void TearDown() override {
    CommandLine::ResetForCurrentProcessForTesting();
    winsys::SetCommandLineForTesting(saved_text_);
  }

  std::u16string saved_text_;
};

// Before InitForCurrentProcess, ForCurrentProcess returns null. The first call parses the text set
// through winsys and returns true. A later call returns false and keeps the first parse even after
// the text has changed.
TEST_F(CommandLineProcessTest, InitParsesTheProcessTextOnce) {
  winsys::SetCommandLineForTesting(
      u"  \"C:\\x y\\setup.exe\" --V=2 --vmodule=a/*=1 --path=\u00e9 run ");
  EXPECT_FALSE(CommandLine::IsInitializedForCurrentProcess());
  EXPECT_EQ(nullptr, CommandLine::ForCurrentProcess());

  ASSERT_TRUE(CommandLine::InitForCurrentProcess());
  ASSERT_TRUE(CommandLine::IsInitializedForCurrentProcess());
  CommandLine* command_line = CommandLine::ForCurrentProcess();
  ASSERT_NE(nullptr, command_line);
  EXPECT_EQ(u"C:\\x y\\setup.exe", command_line->GetProgram().value());
  // "--V=2" is found as "v". The vmodule value keeps its own "=" because only the first "=" splits
  // the name from the value.
  EXPECT_EQ("2", command_line->GetSwitchValue("v"));
  EXPECT_EQ("a/*=1", command_line->GetSwitchValue("vmodule"));
  EXPECT_EQ(u"\u00e9", command_line->GetSwitchValueNative("path"));
  EXPECT_EQ((Items{u"run"}), command_line->GetArgs());

  winsys::SetCommandLineForTesting(u"other.exe --w");
  EXPECT_FALSE(CommandLine::InitForCurrentProcess());
  EXPECT_EQ(command_line, CommandLine::ForCurrentProcess());
  EXPECT_FALSE(command_line->HasSwitch("w"));

  // The instance may be replaced as a whole.
  *command_line = CommandLine::FromText(u"next.exe --w");
  EXPECT_TRUE(CommandLine::ForCurrentProcess()->HasSwitch("w"));
}

// Whitespace-only process text still initializes, giving one empty program item and an empty
// written string.
TEST_F(CommandLineProcessTest, EmptyProcessTextGivesAFreshCommandLine) {
  winsys::SetCommandLineForTesting(u" \t ");
  ASSERT_TRUE(CommandLine::InitForCurrentProcess());
  EXPECT_EQ((Items{u""}), CommandLine::ForCurrentProcess()->argv());
  EXPECT_EQ(u"", CommandLine::ForCurrentProcess()->GetCommandLineString());
}

}  // namespace
}  // namespace base
