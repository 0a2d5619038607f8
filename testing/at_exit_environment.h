// The at-exit registry for a whole test run, for tests of code that
// registers process-wide teardown (window classes, lazily made instances):
// a program's entry makes one first and destroys it last, and a test binary
// does the same by registering this environment:
//
//   testing::Environment* const g_at_exit =
//       testing::AddGlobalTestEnvironment(new base::test::AtExitEnvironment);
//
// A test that checks the teardown itself makes its own AtExitRegistry.

#ifndef TESTING_AT_EXIT_ENVIRONMENT_H_
#define TESTING_AT_EXIT_ENVIRONMENT_H_

#include <memory>

#include "base/at_exit.h"
#include "gtest/gtest.h"

namespace base::test {

class AtExitEnvironment : public testing::Environment {
 public:
  void SetUp() override { registry_ = std::make_unique<AtExitRegistry>(); }
  void TearDown() override { registry_.reset(); }

 private:
  std::unique_ptr<AtExitRegistry> registry_;
};

}  // namespace base::test

#endif  // TESTING_AT_EXIT_ENVIRONMENT_H_
