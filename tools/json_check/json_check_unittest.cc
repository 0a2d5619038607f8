// Runs the json_check tool as a real process over files in a private folder
// and over its standard input.

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"

extern char** environ;

namespace {

struct RunResult {
  int exit_code = -1;
  std::string output;
};

// Runs json_check with `args`, feeding `input` to its standard input.
RunResult RunJsonCheck(const std::vector<std::string>& args, const std::string& input = "") {
  RunResult result;
  int in_pipe[2];
  int out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  std::vector<std::string> argv_text = {KV_JSON_CHECK_PATH};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, KV_JSON_CHECK_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (spawned != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    ADD_FAILURE() << "cannot start " << KV_JSON_CHECK_PATH;
    return result;
  }
  // Inputs here are small enough for the pipe's buffer.
  if (!input.empty()) {
    EXPECT_EQ(static_cast<ssize_t>(input.size()), write(in_pipe[1], input.data(), input.size()));
  }
  close(in_pipe[1]);
  char buffer[4096];
  ssize_t count;
  while ((count = read(out_pipe[0], buffer, sizeof(buffer))) > 0)
    result.output.append(buffer, static_cast<size_t>(count));
  close(out_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

class JsonCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* root = getenv("WINSYS_ROOT");
    ASSERT_TRUE(root);
    std::string pattern = std::string(root) + "/json-check-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern.data()));
    folder_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string WriteFile(const std::string& name, const std::string& contents) {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }

  std::string folder_;
};

TEST_F(JsonCheckTest, PrintsTheCompactFormOrTheError) {
  struct Case {
    std::string contents;
    std::string options;
    int exit_code;
    std::string output;
  };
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
    const std::string path = WriteFile("input.json", c.contents);
    RunResult result = RunJsonCheck({c.options, path});
    EXPECT_EQ(c.exit_code, result.exit_code) << c.contents;
    EXPECT_EQ(c.output, result.output) << c.contents;
  }
}

TEST_F(JsonCheckTest, SeveralInputsOneLineEach) {
  const std::string good = WriteFile("good.json", "{\"k\": null}");
  const std::string bad = WriteFile("bad.json", "{\"k\" null}");
  const std::string missing = folder_ + "/missing.json";
  RunResult result = RunJsonCheck({good, bad, missing, good});
  EXPECT_EQ(1, result.exit_code);
  EXPECT_EQ(good + ": {\"k\":null}\n" + bad +
                ": error 1 line 1 column 6: Line: 1, column: 6, Syntax error.\n" + missing +
                ": error cannot read file\n" + good + ": {\"k\":null}\n",
            result.output);

  RunResult all_good = RunJsonCheck({good, good});
  EXPECT_EQ(0, all_good.exit_code);
}

TEST_F(JsonCheckTest, ReadsStandardInput) {
  RunResult result = RunJsonCheck({"--options=4"}, "/* c */ [true]");
  EXPECT_EQ(0, result.exit_code);
  EXPECT_EQ("[true]\n", result.output);

  RunResult dash = RunJsonCheck({"-"}, "\"\\u00e9\"");
  EXPECT_EQ(0, dash.exit_code);
  EXPECT_EQ("\"\xC3\xA9\"\n", dash.output);
}

TEST_F(JsonCheckTest, RefusesABadCommandLine) {
  const std::vector<std::vector<std::string>> kCommandLines = {
      {"--options=x"}, {"--options=-1"}, {"--options="}, {"--max-depth=201"}, {"--verbose"},
  };
  for (const std::vector<std::string>& args : kCommandLines) {
    RunResult result = RunJsonCheck(args, "1");
    EXPECT_EQ(2, result.exit_code) << args[0];
    EXPECT_EQ("", result.output) << args[0];
  }
}

}  // namespace
