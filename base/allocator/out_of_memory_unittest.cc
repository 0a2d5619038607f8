/*
 * Checks the exit code of a process ended by TerminateBecauseOutOfMemory in two ways. The first
 * test launches a separate child program and reads the full 32-bit code. The second uses a death
 * test, which sees only the low byte.
 */
#include "base/allocator/out_of_memory.h"

#include <string>

#include "gtest/gtest.h"
#include "testing/utf16.h"
#include "winsys/handles/handles.h"
#include "winsys/process/process.h"
#include "winsys/sync/sync.h"

namespace base {
namespace {

TEST(OutOfMemoryTest, AParentOfOursReadsTheWholeExitCode) {
  std::u16string command_line = winsys::test::Widen(KV_OUT_OF_MEMORY_CHILD);
  winsys::STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  winsys::PROCESS_INFORMATION process = {};
  ASSERT_TRUE(winsys::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, false, 0,
                                     nullptr, nullptr, &startup, &process));
  // Waits up to a minute for the child to end; a timeout fails the test before the exit code is
  // read.
  ASSERT_EQ(winsys::WAIT_OBJECT_0, winsys::WaitForSingleObject(process.hProcess, 60'000));
  winsys::DWORD exit_code = 0;
  ASSERT_TRUE(winsys::GetExitCodeProcess(process.hProcess, &exit_code));
  EXPECT_EQ(kOutOfMemoryExitCode, exit_code);
  winsys::CloseHandle(process.hThread);
  winsys::CloseHandle(process.hProcess);
}

TEST(OutOfMemoryTest, OthersSeeTheLowByte) {
  EXPECT_EXIT(TerminateBecauseOutOfMemory(1),
              ::testing::ExitedWithCode(static_cast<int>(kOutOfMemoryExitCode & 0xFF)), "");
}

}  // namespace
}  // namespace base
