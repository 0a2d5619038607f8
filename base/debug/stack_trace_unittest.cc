/*
 * Checks the printed trace format, line prefixes, the frame limit, frames no module describes, and
 * the output after a forced symbol initialisation error. It also covers suppression, bad streams
 * and concurrent printing. Helpers split the output into lines and check each frame line against
 * the two forms OutputToStream writes.
 */
#include "base/debug/stack_trace.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace base::debug {
namespace {

// noinline keeps this function as a frame of its own, so its name can be found in the output. The
// empty asm with a memory clobber leaves work after the capture, so the call is not turned into a
// tail call.
__attribute__((noinline)) void CaptureInKnownFunction(std::unique_ptr<StackTrace>* trace) {
  *trace = std::make_unique<StackTrace>();
  asm volatile("" ::: "memory");
}

// Recursing `depth` times before capturing builds a stack deeper than kMaxTraces. The asm after
// each recursive call keeps that level's frame.
__attribute__((noinline)) size_t CaptureAtDepth(int depth) {
  if (depth > 0) {
    size_t count = CaptureAtDepth(depth - 1);
    asm volatile("" ::: "memory");
    return count;
  }
  return StackTrace().addresses().size();
}

bool IsHex16(std::string_view text) {
  return text.size() == 16 && text.find_first_not_of("0123456789ABCDEF") == std::string_view::npos;
}

// "\t(No symbol) [0x<16 hex>]" or "\t<name> [0x<16 hex>+<decimal>]".
bool IsFrameLine(std::string_view line) {
  constexpr std::string_view kNoSymbol = "\t(No symbol) [0x";
  if (line.starts_with(kNoSymbol) && line.ends_with("]"))
    return IsHex16(line.substr(kNoSymbol.size(), line.size() - kNoSymbol.size() - 1));
  const size_t open = line.rfind(" [0x");
  // rfind takes the last " [0x", so a symbol name containing that text does not break the split.
  // `open < 2` rejects lines without at least one name character after the tab.
  if (!line.starts_with("\t") || open == std::string_view::npos || open < 2 || !line.ends_with("]"))
    return false;
  std::string_view inside = line.substr(open + 4, line.size() - open - 5);
  const size_t plus = inside.find('+');
  // A missing plus sign or an empty displacement rejects the line.
  if (plus == std::string_view::npos || plus + 1 == inside.size())
    return false;
  return IsHex16(inside.substr(0, plus)) &&
         inside.substr(plus + 1).find_first_not_of("0123456789") == std::string_view::npos;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);)
    lines.push_back(line);
  return lines;
}

TEST(StackTrace, PrintsSymbolisedFramesOfTheCaller) {
  std::unique_ptr<StackTrace> trace;
  CaptureInKnownFunction(&trace);
  ASSERT_GT(trace->addresses().size(), 2u);
  const std::string text = trace->ToString();
  printf("%s", text.c_str());

  EXPECT_NE(std::string::npos, text.find("CaptureInKnownFunction"));
  // gtest builds a TEST body's class name from its suite and test names, so this checks that the
  // caller's frame was resolved too.
  EXPECT_NE(std::string::npos, text.find("StackTrace_PrintsSymbolisedFramesOfTheCaller_Test"));
  const std::vector<std::string> lines = Lines(text);
  EXPECT_EQ(trace->addresses().size(), lines.size());
  for (const std::string& line : lines)
    EXPECT_TRUE(IsFrameLine(line)) << line;
}

TEST(StackTrace, PrefixStartsEveryLine) {
  std::unique_ptr<StackTrace> trace;
  CaptureInKnownFunction(&trace);
  for (const std::string& line : Lines(trace->ToString("[pre]")))
    EXPECT_EQ(0u, line.rfind("[pre]\t", 0)) << line;
}

TEST(StackTrace, KeepsAtMostTheLimitOfFrames) {
  // 300 nested calls exceed the limit, so the capture keeps exactly kMaxTraces frames.
  EXPECT_EQ(StackTrace::kMaxTraces, CaptureAtDepth(300));
  const std::vector<const void*> many(400, reinterpret_cast<const void*>(&CaptureAtDepth));
  EXPECT_EQ(StackTrace::kMaxTraces, StackTrace(many.data(), many.size()).addresses().size());
}

TEST(StackTrace, AddressNoModuleKnowsPrintsWithoutSymbol) {
  const void* frames[] = {reinterpret_cast<const void*>(0x10)};
  // 0x10 lies in no loaded module, so dladdr1 fails and the frame prints without a symbol.
  EXPECT_EQ("\t(No symbol) [0x0000000000000010]\n", StackTrace(frames, 1).ToString());
  EXPECT_EQ(">\t(No symbol) [0x0000000000000010]\n", StackTrace(frames, 1).ToString(">"));
}

TEST(StackTrace, FailedSymbolInitialisationDumpsBareAddresses) {
  const void* frames[] = {reinterpret_cast<const void*>(0xABCD),
                          reinterpret_cast<const void*>(&CaptureAtDepth)};
  SetSymbolInitializationErrorForTesting(87);
  const std::string text = StackTrace(frames, 2).ToString("#");
  // Reset right after printing so the check below and later tests get normal symbols again.
  SetSymbolInitializationErrorForTesting(0);
  char second[32];
  // The second expected line is built at run time because the function's address can differ from
  // run to run.
  snprintf(second, sizeof(second), "#\t%016lX\n", reinterpret_cast<unsigned long>(frames[1]));
  EXPECT_EQ(std::string("Error initializing symbols (87).  Dumping unresolved backtrace:\n"
                        "#\t000000000000ABCD\n") +
                second,
            text);
  // Symbols work again once the error is gone.
  EXPECT_NE(std::string::npos, StackTrace(frames + 1, 1).ToString().find("CaptureAtDepth"));
}

TEST(StackTrace, StreamOutputHonoursSuppressionAndBadStreams) {
  std::unique_ptr<StackTrace> trace;
  CaptureInKnownFunction(&trace);
  {
    std::ostringstream stream;
    stream << *trace;
    EXPECT_EQ(trace->ToString(), stream.str());
  }
  StackTrace::SetSuppressedForTesting(true);
  std::ostringstream suppressed;
  suppressed << *trace;
  StackTrace::SetSuppressedForTesting(false);
  EXPECT_EQ("Backtrace suppressed.", suppressed.str());

  std::ostringstream bad;
  // With badbit set, the loop stops before the first frame, so nothing is written.
  bad.setstate(std::ios::badbit);
  trace->OutputToStream(&bad);
  EXPECT_EQ("", bad.str());
}

TEST(StackTrace, ThreadsPrintAtTheSameTime) {
  std::vector<std::string> texts(4);
  std::vector<std::thread> threads;
  for (std::string& text : texts) {
    threads.emplace_back([&text] {
      std::unique_ptr<StackTrace> trace;
      CaptureInKnownFunction(&trace);
      text = trace->ToString();
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  for (const std::string& text : texts)
    EXPECT_NE(std::string::npos, text.find("CaptureInKnownFunction")) << text;
}

}  // namespace
}  // namespace base::debug
