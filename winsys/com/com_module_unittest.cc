/*
 * Tests the module singleton and its object count from one thread and from several. The fixture
 * resets before and after each test, so every test starts with no module.
 */
#include "winsys/com/com_module.h"

#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace winsys {
namespace {

class ComModuleTest : public testing::Test {
 protected:
  void SetUp() override { ComModule::ResetForTesting(); }
  void TearDown() override { ComModule::ResetForTesting(); }
};

TEST_F(ComModuleTest, OneModuleCountsObjectsFromAnyThread) {
  EXPECT_EQ(nullptr, ComModule::Get());
  ComModule& module = ComModule::Create();
  EXPECT_EQ(&module, ComModule::Get());
  EXPECT_EQ(&module, &ComModule::Create());

  EXPECT_EQ(1u, module.IncrementObjectCount());
  EXPECT_EQ(2u, module.IncrementObjectCount());
  EXPECT_EQ(1u, module.DecrementObjectCount());

  // Four threads each pair 10000 increments with decrements, so the count returns to the 1 left
  // above only if no update is lost.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&module] {
      for (int i = 0; i < 10000; ++i) {
        module.IncrementObjectCount();
        module.DecrementObjectCount();
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(1u, module.GetObjectCount());
  EXPECT_EQ(0u, module.DecrementObjectCount());
}

using ComModuleDeathTest = ComModuleTest;

TEST_F(ComModuleDeathTest, TakingAnObjectFromZeroStops) {
  ComModule& module = ComModule::Create();
  module.IncrementObjectCount();
  module.DecrementObjectCount();
  EXPECT_DEATH(module.DecrementObjectCount(), "");
  // Dropping a module that still counts objects stops too.
  module.IncrementObjectCount();
  // The death happens in a child process, so here the count is still 1 and must go back to zero
  // before TearDown's reset, which would trap.
  EXPECT_DEATH(ComModule::ResetForTesting(), "");
  module.DecrementObjectCount();
}

}  // namespace
}  // namespace winsys
