/*
 * Tests GUID formatting against fixed GUIDs, including zero-padded and all-ones fields. Also
 * checks that the Windows Runtime entry points found in combase.dll really enter and leave a
 * multithreaded apartment.
 */
#include "base/win/com_util.h"

#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "winsys/com/com.h"

namespace base::win {
namespace {

std::string Narrow(const std::u16string& text) {
  return std::string(text.begin(), text.end());
}

TEST(GuidToWStringTest, BracedUpperCaseText) {
  struct Case {
    winsys::GUID guid;
    const char* text;
  } cases[] = {
      {winsys::IID_IUnknown, "{00000000-0000-0000-C000-000000000046}"},
      {winsys::IID_IInitializeSpy, "{00000034-0000-0000-C000-000000000046}"},
      {{0xDEADBEEF, 0xABCD, 0x0EF1, {0x0A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78}},
       "{DEADBEEF-ABCD-0EF1-0ABC-DEF012345678}"},
      {{0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
       "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"},
  };
  for (const Case& c : cases) {
    const std::u16string text = GuidToWString(c.guid);
    // Every GUID prints as 38 characters, and "0EF1" shows that each field is zero-padded.
    EXPECT_EQ(38u, text.size());
    EXPECT_EQ(c.text, Narrow(text));
  }
}

TEST(GetCombaseFunctionTest, FindsTheRuntimeEntryPoints) {
  auto ro_initialize =
      reinterpret_cast<decltype(&winsys::RoInitialize)>(GetCombaseFunction("RoInitialize"));
  auto ro_uninitialize =
      reinterpret_cast<decltype(&winsys::RoUninitialize)>(GetCombaseFunction("RoUninitialize"));
  ASSERT_NE(nullptr, ro_initialize);
  ASSERT_NE(nullptr, ro_uninitialize);
  // The test expects combase.dll to have no such export, so the lookup returns null.
  EXPECT_EQ(nullptr, GetCombaseFunction("CoCreateInstanceFromApp"));

  // A new thread starts with no apartment, so the checks see only what RoInitialize and
  // RoUninitialize did. After RoUninitialize, CoGetApartmentType reports the thread as not
  // initialized.
  std::thread([&] {
    EXPECT_EQ(winsys::S_OK, ro_initialize(winsys::RO_INIT_MULTITHREADED));
    winsys::APTTYPE type;
    winsys::APTTYPEQUALIFIER qualifier;
    ASSERT_EQ(winsys::S_OK, winsys::CoGetApartmentType(&type, &qualifier));
    EXPECT_EQ(winsys::APTTYPE_MTA, type);
    ro_uninitialize();
    EXPECT_EQ(winsys::CO_E_NOTINITIALIZED, winsys::CoGetApartmentType(&type, &qualifier));
  }).join();
}

}  // namespace
}  // namespace base::win
