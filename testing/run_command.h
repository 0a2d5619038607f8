// Runs a program for a test and collects what it did: its exit code and what
// it wrote to its standard output and error. Commands are argument lists,
// never shell lines, so that paths need no quoting. For the tests of our
// tools and for tests that make their inputs with other tools (openssl, 7zz,
// the signing tools; scripts/install-deps installs them).

#ifndef TESTING_RUN_COMMAND_H_
#define TESTING_RUN_COMMAND_H_

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace winsys::test {

// What a command did: its exit code (-1 when it did not start or did not exit
// normally) and what it wrote to its standard output and error.
struct CommandResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

struct CommandOptions {
  // The folder it runs in; the caller's when empty.
  std::string directory = {};
  // Its standard input (it reads end-of-file after this; empty: at once).
  std::string input = {};
  // Changes to the caller's environment: "NAME=value" sets a variable, a
  // bare "NAME" leaves it out.
  std::vector<std::string> environment = {};
};

// Runs `argv` (argv[0] is looked up on PATH unless it holds a '/') and waits
// for it. A command that cannot start gives exit code -1 and says so in
// `err`.
CommandResult RunCommand(const std::vector<std::string>& argv, const CommandOptions& options = {});

// Success when `argv` runs and exits 0; otherwise a failure naming the command
// and showing its output.
testing::AssertionResult RunsCleanly(const std::vector<std::string>& argv,
                                     const CommandOptions& options = {});

}  // namespace winsys::test

#endif  // TESTING_RUN_COMMAND_H_
