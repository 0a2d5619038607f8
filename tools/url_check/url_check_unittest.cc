// Runs the real url_check program on prepared standard input.

#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/run_command.h"

namespace {

struct RunResult {
  int exit_code = -1;
  std::vector<std::string> lines;
};

// Runs url_check with `input` as its standard input; its output's lines.
RunResult RunUrlCheck(const std::string& input) {
  const winsys::test::CommandResult run =
      winsys::test::RunCommand({KV_URL_CHECK_PATH}, {.input = input});
  RunResult result;
  result.exit_code = run.exit_code;
  std::istringstream stream(run.out);
  std::string line;
  while (std::getline(stream, line))
    result.lines.push_back(line);
  return result;
}

TEST(UrlCheck, PrintsOneObjectPerLine) {
  const RunResult result = RunUrlCheck(
      " HTTP://User:Pw@H:80/a/../b?q#r \n"
      "../c\thttp://h/a/b\n"
      "bar\n"
      "x\tdata:abc\n"
      "http://\n"
      "foo:\"q\"\\");  // the last line has no line break
  EXPECT_EQ(0, result.exit_code);
  const std::vector<std::string> expected = {
      R"({"input":" HTTP://User:Pw@H:80/a/../b?q#r ","valid":true,)"
      R"("text":"http://User:Pw@h/b?q#r","scheme":"http","username":"User",)"
      R"("password":"Pw","host":"h","port":null,"path":"/b","query":"q","ref":"r"})",
      R"({"input":"../c","base":"http://h/a/b","valid":true,"text":"http://h/c",)"
      R"("scheme":"http","username":null,"password":null,"host":"h","port":null,)"
      R"("path":"/c","query":null,"ref":null})",
      R"({"input":"bar","valid":false,"text":"","scheme":null,"username":null,)"
      R"("password":null,"host":null,"port":null,"path":null,"query":null,"ref":null})",
      R"({"input":"x","base":"data:abc","valid":false,"text":"","scheme":null,)"
      R"("username":null,"password":null,"host":null,"port":null,"path":null,)"
      R"("query":null,"ref":null})",
      R"({"input":"http://","valid":false,"text":"http:","scheme":"http",)"
      R"("username":null,"password":null,"host":null,"port":null,"path":null,)"
      R"("query":null,"ref":null})",
      R"({"input":"foo:\"q\"\\","valid":true,"text":"foo:\"q\"\\","scheme":"foo",)"
      R"("username":null,"password":null,"host":null,"port":null,"path":"\"q\"\\",)"
      R"("query":null,"ref":null})",
  };
  EXPECT_EQ(expected, result.lines);
}

TEST(UrlCheck, EscapesControlAndNonUtf8InputBytes) {
  const RunResult result = RunUrlCheck(std::string("http://h/\x01\xff\n", 12));
  EXPECT_EQ(0, result.exit_code);
  ASSERT_EQ(1u, result.lines.size());
  EXPECT_EQ(
      "{\"input\":\"http://h/\\u0001\xEF\xBF\xBD\",\"valid\":true,"
      "\"text\":\"http://h/%01%FF\",\"scheme\":\"http\",\"username\":null,"
      "\"password\":null,\"host\":\"h\",\"port\":null,\"path\":\"/%01%FF\","
      "\"query\":null,\"ref\":null}",
      result.lines[0]);
}

TEST(UrlCheck, EmptyInputPrintsNothing) {
  const RunResult result = RunUrlCheck("");
  EXPECT_EQ(0, result.exit_code);
  EXPECT_TRUE(result.lines.empty());
}

}  // namespace
