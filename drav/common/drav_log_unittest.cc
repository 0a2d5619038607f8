#include "drav/common/drav_log.h"

#include <stdint.h>
#include <stdio.h>

#include <climits>
#include <string>

#include "drav/common/drav_time.h"
#include "gtest/gtest.h"
#include "winsys/sync/thread.h"

namespace drav {
namespace {

// 2023-11-14 22:13:20.123456 UTC as a system file time.
uint64_t FixedFileTime() {
  return (1'700'000'000'123'456ull + kMicrosecondsFrom1601To1970) * 10 + 7;
}

// Logs into a private file at a fixed wall-clock time and reads the lines
// back.
class DravLogTest : public testing::Test {
 protected:
  DravLogTest() : file_(tmpfile()) {
    SetLogOutputForTesting(file_);
    SetClockSourcesForTesting(nullptr, &FixedFileTime);
  }
  ~DravLogTest() override {
    SetClockSourcesForTesting(nullptr, nullptr);
    SetLogOutputForTesting(nullptr);
    fclose(file_);
  }

  std::string Written() {
    fflush(file_);
    rewind(file_);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), file_)) > 0)
      text.append(buffer, n);
    return text;
  }

  std::string Prefix() {
    return std::to_string(winsys::GetCurrentThreadId()) + " 1700000000123 ";
  }

  FILE* const file_;
};

TEST_F(DravLogTest, WritesThreadTimeTagNameAndMessage) {
  DravLog("RemovePending", 3, "cache", "removed %d of %s", 2, "bn");
  DravLog("void __cdecl x::y::Z::W(int)", 4, "upgrade", "fail code=%d", -101);
  EXPECT_EQ(Prefix() + "cache RemovePending removed 2 of bn\n" + Prefix() +
                "upgrade Z::W fail code=-101\n",
            Written());
}

TEST_F(DravLogTest, WritesOnlyLevelsThreeAndAbove) {
  // A pointer no format may read: a level that is not written never formats.
  const char* unreadable = reinterpret_cast<const char*>(uintptr_t{8});
  const struct {
    int level;
    bool written;
  } kCases[] = {{INT_MIN, false}, {-1, false}, {0, false}, {1, false}, {2, false},
                {3, true},        {4, true},   {5, true},  {INT_MAX, true}};
  for (const auto& c : kCases) {
    const long before = ftell(file_);
    if (c.written)
      DravLog("f", c.level, "t", "level %d", c.level);
    else
      DravLog("f", c.level, "t", "%s", unreadable);
    const std::string text = Written().substr(static_cast<size_t>(before));
    fseek(file_, 0, SEEK_END);
    EXPECT_EQ(c.written ? Prefix() + "t f level " + std::to_string(c.level) + "\n" : "", text)
        << c.level;
  }
}

TEST_F(DravLogTest, CutsTheMessageAt4095Characters) {
  const std::string long_text(10'000, 'x');
  DravLog("f", 3, "t", "%s", long_text.c_str());
  DravLog("f", 3, "t", "%.4095s", long_text.c_str());
  DravLog("f", 3, "t", "%.4094s", long_text.c_str());
  const std::string prefix = Prefix() + "t f ";
  EXPECT_EQ(prefix + std::string(4095, 'x') + "\n" + prefix + std::string(4095, 'x') + "\n" +
                prefix + std::string(4094, 'x') + "\n",
            Written());
}

TEST(ShortenFunctionName, KeepsTheLastQualifierAndMember) {
  const struct {
    const char* name;
    const char* shortened;
  } kCases[] = {
      {"RemovePending", "RemovePending"},
      {"operator()", "operator()"},
      {"", ""},
      {"void __cdecl x::y::Z::W(int)", "Z::W"},
      {"void __cdecl a::b::C::D(int)", "C::D"},
      {"void ns::f(int)", "ns::f"},
      // No blank before the first "::": the start is never set.
      {"C::D(int)", "C::D(int)"},
      {"a::b", "a::b"},
      // The last character is never looked at.
      {"void x::f(", "void x::f("},
      {"void x::f(i", "x::f"},
      // A '(' at the very front ends the scan with the whole name; one right
      // after a ':' does not end it.
      {"(a::b", "(a::b"},
      {"void a::operator::(int) x::y(", "void a::operator::(int) x::y("},
      {"void a::operator::(int)", "void a::operator::(int)"},
      {"`anonymous namespace'::Lambda::operator()(void) const", "Lambda::operator"},
      {"void __cdecl Foo(int)", "__cdecl Foo"},
      // Without "::": between the first blank and the first '('.
      {"int f(int a)", "f"},
      {"int f", "int f"},
      {"f(int a)", "f(int a)"},
      {"int ()", ""},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(c.shortened, ShortenFunctionName(c.name)) << c.name;
}

}  // namespace
}  // namespace drav
