/*
 * Checks service installation: installing a non-null service runs each registered callback with
 * that service already visible, uninstalling runs none, and a removed callback no longer runs.
 */
#include "drav/network/network_service.h"

#include <vector>

#include "drav/network/network_request.h"
#include "gtest/gtest.h"

namespace drav::net {
namespace {

class NullService : public NetworkService {
 public:
  // A service that takes no request; only its address matters to the test.
  NetworkTask* StartRequest(NetworkRequest*, NetworkTaskListener*) override { return nullptr; }
};

// Puts back "no service" whatever the test did.
class NetworkServiceInstallTest : public ::testing::Test {
 protected:
  void TearDown() override { NetworkService::SetNetworkService(nullptr); }
};

TEST_F(NetworkServiceInstallTest, InstallingRunsTheCallbacksWithTheServiceVisible) {
  EXPECT_EQ(nullptr, NetworkService::GetNetworkService());
  NullService first, second;
  std::vector<NetworkService*> seen_by_a, seen_by_b;
  const int a = NetworkService::AddServiceInstalledCallback(
      [&] { seen_by_a.push_back(NetworkService::GetNetworkService()); });
  const int b = NetworkService::AddServiceInstalledCallback(
      [&] { seen_by_b.push_back(NetworkService::GetNetworkService()); });

  // Runs a and b, each seeing &first; b is then removed, so installing &second adds to a's list
  // only, and after a is removed the last install adds nothing.
  NetworkService::SetNetworkService(&first);
  EXPECT_EQ(&first, NetworkService::GetNetworkService());
  NetworkService::RemoveServiceInstalledCallback(b);
  NetworkService::SetNetworkService(nullptr);  // Uninstalling runs nothing.
  EXPECT_EQ(nullptr, NetworkService::GetNetworkService());
  NetworkService::SetNetworkService(&second);
  NetworkService::RemoveServiceInstalledCallback(a);
  NetworkService::SetNetworkService(&first);

  EXPECT_EQ((std::vector<NetworkService*>{&first, &second}), seen_by_a);
  EXPECT_EQ((std::vector<NetworkService*>{&first}), seen_by_b);
}

}  // namespace
}  // namespace drav::net
