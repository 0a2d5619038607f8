/*
 * Tests the result record through its bridge. It covers the neutral answers of a bridge without a
 * record, how extra items overwrite one another and set the cut-peak flag, the exact printed form
 * before and after a component is added, and that the component list shares the record's packages.
 */
#include "drav/upgrade/upgrade_result_info.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "drav/common/drav_utils.h"
#include "gtest/gtest.h"

namespace drav::upgrade {
namespace {

TEST(UpgradeResultInfoBridge, WithoutARecordGivesNeutralValuesAndIgnoresSetters) {
  cc::UpgradeResultInfoBridge bridge(nullptr);
  bridge.SetUrl("u");
  bridge.SetResult(3);
  bridge.AddExtraInfo("k", "v");
  // The setters above had no record to write to, so the result stays -1 rather than 3.
  EXPECT_EQ(-1, bridge.GetResult());
  // Comparing addresses checks that the getter returns the shared EmptyString object itself and
  // not an equal copy.
  EXPECT_EQ(&EmptyString(), &bridge.GetUrl());
  EXPECT_EQ(&EmptyString(), &bridge.GetVersion());
  EXPECT_EQ(&EmptyString(), &bridge.GetErrorMessage());
  EXPECT_EQ(&EmptyMap(), &bridge.GetExtraInfos());
  EXPECT_EQ(0, bridge.GetSize());
  EXPECT_TRUE(bridge.GetComponentList().empty());
  EXPECT_EQ("", bridge.ToString());
  EXPECT_FALSE(bridge.GetCutPeak());
  EXPECT_FALSE(bridge.IsDisable());
}

TEST(UpgradeResultInfoBridge, ExtraItemsAndCutPeak) {
  UpgradeResultInfo info;
  cc::UpgradeResultInfoBridge bridge(&info);
  bridge.AddExtraInfo("k", "1");
  // The second "k" replaces the first, and no "cutpeak" key has been added yet, so the flag is
  // still false.
  bridge.AddExtraInfo("k", "2");
  EXPECT_FALSE(bridge.GetCutPeak());
  // Any value of "cutpeak" sets the flag, "0" too.
  bridge.AddExtraInfo("cutpeak", "0");
  EXPECT_TRUE(bridge.GetCutPeak());
  // std::map keeps keys sorted, so "cutpeak" comes before "k", and only the later "k" value
  // survives.
  const std::map<std::string, std::string> expected = {{"cutpeak", "0"}, {"k", "2"}};
  EXPECT_EQ(expected, bridge.GetExtraInfos());
}

TEST(UpgradeResultInfoBridge, PrintedForm) {
  UpgradeResultInfo info;
  cc::UpgradeResultInfoBridge bridge(&info);
  bridge.SetResult(0);
  bridge.SetUrl("u");
  bridge.SetVersion("1");
  bridge.SetSize(5);
  bridge.SetMd5("m");
  bridge.AddExtraInfo("k", "v");
  // With no components the list prints as "component:{}", and is_disable false prints as "0".
  EXPECT_EQ("result:0;is_disable:0;url:u;version:1;size:5;md5:m;component:{};extra:{{k:v}};",
            bridge.ToString());

  auto package = std::make_shared<PackageInfo>();
  package->SetName("news");
  package->SetVersion("1.2");
  // These fields are set on the record directly; the bridge sees them because it holds a pointer
  // to the record, not a copy.
  info.components.push_back(package);
  info.is_disable = true;
  info.extra.clear();
  // The expectation is built from the package's own ToString(false), so this test does not depend
  // on that format. The single component still carries a trailing comma.
  EXPECT_EQ("result:0;is_disable:1;url:u;version:1;size:5;md5:m;component:{{" +
                package->ToString(false) + "},};extra:{};",
            bridge.ToString());
}

TEST(UpgradeResultInfoBridge, ComponentListViewsTheRecordsPackages) {
  UpgradeResultInfo info;
  // Pushing "b" before "a" shows that the list keeps the record's order and is not sorted.
  for (const char* name : {"b", "a"}) {
    auto package = std::make_shared<PackageInfo>();
    package->SetName(name);
    info.components.push_back(package);
  }
  cc::UpgradeResultInfoBridge bridge(&info);
  std::vector<std::shared_ptr<cc::IPackageInfo>> list = bridge.GetComponentList();
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ("b", list[0]->GetName());
  EXPECT_EQ("a", list[1]->GetName());
  // Views, not copies: a change through the list reaches the record.
  list[1]->SetVersion("9");
  EXPECT_EQ("9", info.components[1]->GetVersion());
}

}  // namespace
}  // namespace drav::upgrade
