// Runs the json_check tool as a real process over files in a private folder
// and over its standard input.

#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/run_command.h"
#include "testing/temp_folder.h"

namespace {

using RunResult = winsys::test::CommandResult;

// Runs json_check with `args`, feeding `input` to its standard input.
RunResult RunJsonCheck(const std::vector<std::string>& args, const std::string& input = "") {
  // The first argument is the tool's own path, so `args` become its options and files; the result
  // carries the exit code and the captured standard output in `out`.
  std::vector<std::string> argv = {KV_JSON_CHECK_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return winsys::test::RunCommand(argv, {.input = input});
}

class JsonCheckTest : public ::testing::Test {
 protected:
  // The folder is made in the test process's private root.
  void SetUp() override {
    // An ASSERT in SetUp ends the test before its body when WINSYS_ROOT is unset or the folder
    // could not be made.
    ASSERT_TRUE(getenv("WINSYS_ROOT"));
    ASSERT_TRUE(folder_.made());
  }

  std::string WriteFile(const std::string& name, const std::string& contents) {
    const std::string path = folder_.File(name);
    // Binary mode writes the contents byte for byte; the unnamed stream closes at the end of this
    // statement, so the file is complete before the tool reads it.
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }

  winsys::test::TempFolder folder_{winsys::test::TestRootOrTemporaryDirectory()};
};

TEST_F(JsonCheckTest, PrintsTheCompactFormOrTheError) {
  struct Case {
    std::string contents;
    std::string options;
    int exit_code;
    std::string output;
  };
  // "--options=0x2C" is hexadecimal 44, the same value as "--options=44"; "[1] // note" fails
  // under 0 and is accepted under 44, so these cases show that the number changes what the reader
  // accepts.
  const Case kCases[] = {
      {"{ \"b\": [1, 2.0, -0],\n  \"a\": \"x\\u003c\" }\n", "--options=0", 0,
       "{\"a\":\"x\\u003C\",\"b\":[1,2.0,-0.0]}\n"},
      {"[1 2]", "--options=0", 1, "error 1 line 1 column 4: Line: 1, column: 4, Syntax error.\n"},
      {"", "--options=0", 1, "error 3 line 1 column 1: Line: 1, column: 1, Unexpected token.\n"},
      {"[1] // note", "--options=0", 1,
       "error 6 line 1 column 5: Line: 1, column: 5, Unexpected data after root element.\n"},
      {"[1] // note", "--options=44", 0, "[1]\n"},
      {"[\"\\x41\"]", "--options=0x2C", 0, "[\"A\"]\n"},
      {"[1,]", "--options=1", 0, "[1]\n"},
      {"[[[1]]]", "--max-depth=3", 1,
       "error 5 line 1 column 3: Line: 1, column: 3, Too much nesting.\n"},
  };
  for (const Case& c : kCases) {
    // Each case overwrites the same input.json, so each run sees only its own case's contents.
    const std::string path = WriteFile("input.json", c.contents);
    RunResult result = RunJsonCheck({c.options, path});
    EXPECT_EQ(c.exit_code, result.exit_code) << c.contents;
    EXPECT_EQ(c.output, result.out) << c.contents;
  }
}

TEST_F(JsonCheckTest, SeveralInputsOneLineEach) {
  const std::string good = WriteFile("good.json", "{\"k\": null}");
  const std::string bad = WriteFile("bad.json", "{\"k\" null}");
  const std::string missing = folder_.File("missing.json");
  // With more than one input every line starts with "path: ", and a bad or missing file gives exit
  // 1 while the later inputs are still printed.
  RunResult result = RunJsonCheck({good, bad, missing, good});
  EXPECT_EQ(1, result.exit_code);
  EXPECT_EQ(good + ": {\"k\":null}\n" + bad +
                ": error 1 line 1 column 6: Line: 1, column: 6, Syntax error.\n" + missing +
                ": error cannot read file\n" + good + ": {\"k\":null}\n",
            result.out);

  // Two readable inputs give exit 0, so exit 1 above comes only from the bad and missing files.
  RunResult all_good = RunJsonCheck({good, good});
  EXPECT_EQ(0, all_good.exit_code);
}

TEST_F(JsonCheckTest, ReadsStandardInput) {
  // With no file argument the tool reads standard input.
  RunResult result = RunJsonCheck({"--options=4"}, "/* c */ [true]");
  EXPECT_EQ(0, result.exit_code);
  EXPECT_EQ("[true]\n", result.out);

  // "-" also names standard input; the escaped é comes out as its two UTF-8 bytes.
  RunResult dash = RunJsonCheck({"-"}, "\"\\u00e9\"");
  EXPECT_EQ(0, dash.exit_code);
  EXPECT_EQ("\"\xC3\xA9\"\n", dash.out);
}

TEST_F(JsonCheckTest, RefusesABadCommandLine) {
  // These are a non-number, a sign, an empty value, a depth above 200 and an unknown flag.
  const std::vector<std::vector<std::string>> kCommandLines = {
      {"--options=x"}, {"--options=-1"}, {"--options="}, {"--max-depth=201"}, {"--verbose"},
  };
  for (const std::vector<std::string>& args : kCommandLines) {
    RunResult result = RunJsonCheck(args, "1");
    EXPECT_EQ(2, result.exit_code) << args[0];
    // Usage text goes to standard error, so standard output stays empty.
    EXPECT_EQ("", result.out) << args[0];
  }
}

}  // namespace
