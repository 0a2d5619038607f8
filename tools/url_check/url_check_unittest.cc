// Runs the real url_check program on prepared standard input.

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

struct RunResult {
  int exit_code = -1;
  std::vector<std::string> lines;
};

RunResult RunUrlCheck(const std::string& input) {
  const char* root = getenv("WINSYS_ROOT");
  EXPECT_TRUE(root);
  const std::string input_path = std::string(root ? root : "/tmp") + "/url_check_input";
  {
    std::ofstream file(input_path, std::ios::binary | std::ios::trunc);
    file << input;
  }
  const std::string command = std::string("'") + KV_URL_CHECK_PATH + "' < '" + input_path + "'";
  RunResult result;
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_TRUE(pipe);
  if (!pipe)
    return result;
  std::string output;
  char buffer[4096];
  size_t count;
  while ((count = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    output.append(buffer, count);
  const int status = pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream stream(output);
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
