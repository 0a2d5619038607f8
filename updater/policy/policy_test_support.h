// Test support for the policy tests: dictionaries of policies written as
// lists of names and values.

#ifndef UPDATER_POLICY_POLICY_TEST_SUPPORT_H_
#define UPDATER_POLICY_POLICY_TEST_SUPPORT_H_

#include <initializer_list>
#include <utility>

#include "base/values/values.h"

namespace updater::test {

inline base::ValueDictionary Policies(
    std::initializer_list<std::pair<const char*, int>> integers,
    std::initializer_list<std::pair<const char*, const char*>> texts = {}) {
  base::ValueDictionary policies;
  for (const auto& [key, value] : integers)
    policies.SetInteger(key, value);
  for (const auto& [key, value] : texts)
    policies.SetString(key, value);
  return policies;
}

}  // namespace updater::test

#endif  // UPDATER_POLICY_POLICY_TEST_SUPPORT_H_
