/*
 * Exercises the built-in loader. A table of cases checks which names and paths find combase (any
 * case, a missing extension, a full path in the system folder) and which are refused, with which
 * error. The exports are then called on a new thread to enter and leave the multithreaded
 * apartment. Finally, wrong export names and a handle that is not a module are checked.
 */
#include "winsys/loader/builtin_modules.h"

#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "winsys/com/com.h"

namespace winsys {
namespace {

std::u16string SystemFolder() {
  char16_t buffer[MAX_PATH];
  UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
  // The system folder is needed to build the full-path cases.
  EXPECT_GT(length, 0u);
  return std::u16string(buffer, length);
}

TEST(BuiltinModulesTest, CombaseIsFoundByNameInTheSystemFolderOnly) {
  const std::u16string system = SystemFolder();
  // Every found case must return this same handle, since a module's handle is its table entry.
  HMODULE combase = LoadLibraryExW(u"combase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  ASSERT_NE(nullptr, combase);
  // The folder alone ends in a separator, which leaves an empty name; that name becomes ".dll" and
  // matches nothing. A path outside the system folder is refused even with the right name.
  struct Case {
    std::u16string name;
    DWORD flags;
    bool found;
    DWORD error;
  } cases[] = {
      {u"COMBASE.DLL", 0, true, 0},
      {u"combase", LOAD_LIBRARY_SEARCH_SYSTEM32, true, 0},
      {system + u"\\combase.dll", LOAD_LIBRARY_SEARCH_SYSTEM32, true, 0},
      {system + u"\\", LOAD_LIBRARY_SEARCH_SYSTEM32, false, ERROR_MOD_NOT_FOUND},
      {u"C:\\Temp\\combase.dll", LOAD_LIBRARY_SEARCH_SYSTEM32, false, ERROR_MOD_NOT_FOUND},
      {u"combase.dll.bak", 0, false, ERROR_MOD_NOT_FOUND},
      {u"ole32.dll", LOAD_LIBRARY_SEARCH_SYSTEM32, false, ERROR_MOD_NOT_FOUND},
      {u"combase.dll", 0x8, false, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    HMODULE module = LoadLibraryExW(c.name.c_str(), nullptr, c.flags);
    EXPECT_EQ(c.found ? combase : nullptr, module) << std::string(c.name.begin(), c.name.end());
    // On success the error must stay 0, since it is cleared before each call and the success path
    // does not set it.
    EXPECT_EQ(c.error, GetLastError()) << std::string(c.name.begin(), c.name.end());
    if (module) {
      EXPECT_TRUE(FreeLibrary(module));
    }
  }
  int file = 0;
  // Any non-null `file` is refused; the pointer's value is never used.
  EXPECT_EQ(nullptr, LoadLibraryExW(u"combase.dll", &file, 0));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  EXPECT_TRUE(FreeLibrary(combase));
}

TEST(BuiltinModulesTest, CombaseExportsEnterAndLeaveTheApartment) {
  HMODULE combase = LoadLibraryExW(u"combase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  ASSERT_NE(nullptr, combase);
  auto ro_initialize =
      reinterpret_cast<decltype(&RoInitialize)>(GetProcAddress(combase, "RoInitialize"));
  auto ro_uninitialize =
      reinterpret_cast<decltype(&RoUninitialize)>(GetProcAddress(combase, "RoUninitialize"));
  ASSERT_NE(nullptr, ro_initialize);
  ASSERT_NE(nullptr, ro_uninitialize);
  // The apartment is entered and left on a thread of its own, so the checks see only that thread's
  // state.
  std::thread([&] {
    EXPECT_EQ(S_OK, ro_initialize(RO_INIT_MULTITHREADED));
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    ASSERT_EQ(S_OK, CoGetApartmentType(&type, &qualifier));
    EXPECT_EQ(APTTYPE_MTA, type);
    ro_uninitialize();
    // After RoUninitialize the thread has no apartment, so the query fails.
    EXPECT_EQ(CO_E_NOTINITIALIZED, CoGetApartmentType(&type, &qualifier));
  }).join();

  SetLastError(0);
  EXPECT_EQ(nullptr, GetProcAddress(combase, "RoInitializeEx"));
  EXPECT_EQ(ERROR_PROC_NOT_FOUND, GetLastError());
  // Export names match only with the exact case.
  EXPECT_EQ(nullptr, GetProcAddress(combase, "roinitialize"));
  EXPECT_EQ(nullptr, GetProcAddress(combase, nullptr));
  int not_a_module = 0;
  // Any pointer that is not a table entry is refused with ERROR_INVALID_HANDLE.
  EXPECT_EQ(nullptr, GetProcAddress(&not_a_module, "RoInitialize"));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  EXPECT_FALSE(FreeLibrary(&not_a_module));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

}  // namespace
}  // namespace winsys
