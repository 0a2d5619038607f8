#include "updater/util/hresult_or.h"

#include <cstdint>
#include <memory>

#include "gtest/gtest.h"

namespace updater {
namespace {

constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005);

TEST(HResultOrTest, ValueAndErrorAreTold) {
  // A DWORD whose bits look like a failure HRESULT is still a value.
  HResultOr<uint32_t> value = 0x80070005u;
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(0x80070005u, value.value());
  EXPECT_EQ(winsys::S_OK, value.error_or());
  EXPECT_EQ(0x80070005u, value.value_or(7u));

  HResultOr<uint32_t> error = HResultError(kAccessDenied);
  ASSERT_FALSE(error.has_value());
  EXPECT_FALSE(static_cast<bool>(error));
  EXPECT_EQ(kAccessDenied, error.error());
  EXPECT_EQ(kAccessDenied, error.error_or());
  EXPECT_EQ(7u, error.value_or(7u));

  // A false bool is a value, not a failure.
  HResultOr<bool> no = false;
  ASSERT_TRUE(no.has_value());
  EXPECT_FALSE(*no);
}

TEST(HResultOrTest, CarriesMoveOnlyValues) {
  HResultOr<std::unique_ptr<int>> owned = std::make_unique<int>(42);
  HResultOr<std::unique_ptr<int>> moved = std::move(owned);
  ASSERT_TRUE(moved.has_value());
  std::unique_ptr<int> taken = std::move(moved).value();
  ASSERT_NE(nullptr, taken);
  EXPECT_EQ(42, *taken);
}

TEST(HResultOrDeathTest, MisuseStopsTheProcess) {
  // A success code is no error: accepting it would turn a failure into S_OK.
  EXPECT_DEATH(HResultError(winsys::S_OK), "");
  EXPECT_DEATH(HResultError(1), "");
  HResultOr<int> error = HResultError(winsys::E_FAIL);
  EXPECT_DEATH((void)error.value(), "");
  HResultOr<int> value = 3;
  EXPECT_DEATH((void)value.error(), "");
}

}  // namespace
}  // namespace updater
