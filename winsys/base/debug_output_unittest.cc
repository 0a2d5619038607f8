/*
 * Checks both destinations of OutputDebugStringA. An installed sink receives each text, including
 * an empty one, while a null text is skipped. With no sink, texts are appended to the file named
 * by the environment variable and errno is kept, and output after the variable is unset is
 * dropped.
 */
#include "winsys/base/debug_output.h"

#include <stdlib.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace winsys {
namespace {

// Lets the plain function-pointer sink reach the test's local vector; it is set only while that
// sink is installed.
std::vector<std::string>* g_captured = nullptr;

void Capture(std::string_view text) {
  g_captured->emplace_back(text);
}

TEST(DebugOutputTest, InstalledSinkSeesEveryText) {
  std::vector<std::string> captured;
  g_captured = &captured;
  DebugOutputSink previous = SetDebugOutputSink(&Capture);
  OutputDebugStringA("first line\n");
  OutputDebugStringA("");
  OutputDebugStringA(nullptr);  // Ignored, as a null text has nothing to show.
  // The previous sink is restored so the next test takes the file path.
  SetDebugOutputSink(previous);
  g_captured = nullptr;
  EXPECT_EQ((std::vector<std::string>{"first line\n", ""}), captured);
}

TEST(DebugOutputTest, DefaultSinkAppendsToNamedFileAndKeepsErrno) {
  std::string path = std::string(getenv("WINSYS_ROOT")) + "/debug-output.txt";
  setenv("WINSYS_DEBUG_OUTPUT", path.c_str(), 1);
  errno = EAGAIN;
  OutputDebugStringA("a\n");
  OutputDebugStringA("b\n");
  EXPECT_EQ(EAGAIN, errno);
  unsetenv("WINSYS_DEBUG_OUTPUT");
  OutputDebugStringA("dropped\n");

  std::ifstream in(path);
  std::stringstream contents;
  contents << in.rdbuf();
  EXPECT_EQ("a\nb\n", contents.str());
}

}  // namespace
}  // namespace winsys
