// The setup program exports bspatch and bsdiff by their plain names, as
// functions in its dynamic symbol table.

#include <map>
#include <sstream>
#include <string>

#include "gtest/gtest.h"
#include "testing/run_command.h"

namespace {

TEST(BsdiffExport, SetupProgramExportsBothFunctions) {
  const winsys::test::CommandResult nm =
      winsys::test::RunCommand({"nm", "-D", "--defined-only", KV_KAVENSET});
  ASSERT_EQ(0, nm.exit_code) << nm.err;
  // Lines are "<address> <type> <name>"; the type of a function in the
  // text section is T.
  std::map<std::string, std::string> types;
  std::istringstream lines(nm.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (fields >> address >> type >> name)
      types[name] = type;
  }
  for (const char* name : {"bspatch", "bsdiff"})
    EXPECT_EQ("T", types[name]) << name;
}

}  // namespace
