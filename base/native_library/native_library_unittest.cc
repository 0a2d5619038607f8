#include "base/native_library/native_library.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/strings/utf_string_conversions.h"
#include "gtest/gtest.h"
#include "winsys/base/last_error.h"

namespace base {
namespace {

namespace fs = std::filesystem;

std::u16string g_system_folder;

bool TestSystemFolder(std::u16string* folder) {
  *folder = g_system_folder;
  return true;
}

bool NoSystemFolder(std::u16string*) {
  return false;
}

using AnswerFunction = int (*)();

// Each test gets a private folder holding its own copy of the test library,
// so that what one test pins or leaks cannot show in another.
class NativeLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kv-native-XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    folder_ = pattern;
    fs::copy_file(KV_TEST_LIBRARY_PATH, folder_ / kName);
    g_system_folder = Utf8ToWide(folder_.string());
  }
  void TearDown() override {
    SetSystemLibraryFolderProviderForTesting(nullptr);
    fs::remove_all(folder_);
  }

  std::u16string PathOf(const char* name) const { return Utf8ToWide((folder_ / name).string()); }

  static constexpr char kName[] = "libkv_test.so";
  static constexpr char16_t kWideName[] = u"libkv_test.so";
  fs::path folder_;
};

TEST_F(NativeLibraryTest, LoadsByAbsolutePathAndReleases) {
  const std::u16string path = PathOf(kName);
  uint32_t error = 12345;
  NativeLibrary library = LoadNativeLibrary(path, &error);
  ASSERT_NE(nullptr, library);
  EXPECT_EQ(12345u, error);
  auto answer = reinterpret_cast<AnswerFunction>(
      GetFunctionPointerFromNativeLibrary(library, "KvTestLibraryAnswer"));
  ASSERT_NE(nullptr, answer);
  EXPECT_EQ(42, answer());
  EXPECT_EQ(nullptr, GetFunctionPointerFromNativeLibrary(library, "NoSuchFunction"));
  EXPECT_TRUE(IsNativeLibraryLoaded(path));
  UnloadNativeLibrary(library);
  EXPECT_FALSE(IsNativeLibraryLoaded(path));
}

TEST_F(NativeLibraryTest, FailuresGiveTheLoadersErrors) {
  std::ofstream(folder_ / "not-a-library.so") << "text";
  const std::string cwd = fs::current_path().string();
  // Even from the library's own folder a relative name is not searched for.
  fs::current_path(folder_);
  struct Case {
    std::u16string path;
    uint32_t error;
  };
  const Case kCases[] = {
      {kWideName, winsys::ERROR_INVALID_PARAMETER},
      {u"./libkv_test.so", winsys::ERROR_INVALID_PARAMETER},
      {u"", winsys::ERROR_INVALID_PARAMETER},
      {PathOf(kName) + std::u16string(1, u'\0') + u"x", winsys::ERROR_INVALID_PARAMETER},
      {PathOf("missing.so"), kErrorModNotFound},
      {PathOf("not-a-library.so"), kErrorBadExeFormat},
  };
  for (const Case& c : kCases) {
    uint32_t error = 0;
    EXPECT_EQ(nullptr, LoadNativeLibrary(c.path, &error)) << WideToUtf8(c.path);
    EXPECT_EQ(c.error, error) << WideToUtf8(c.path);
  }
  EXPECT_EQ(folder_.string(), fs::current_path().string());
  fs::current_path(cwd);
  EXPECT_FALSE(IsNativeLibraryLoaded(PathOf(kName)));
}

TEST_F(NativeLibraryTest, ScopedLibraryHoldsOneLibraryAtATime) {
  ScopedLoadedLibrary empty;
  EXPECT_EQ(nullptr, empty.GetFunctionPointer("KvTestLibraryAnswer"));

  const std::u16string path = PathOf(kName);
  {
    ScopedLoadedLibrary library(path);
    ASSERT_TRUE(library.is_valid());
    EXPECT_EQ(0u, library.load_error());
    auto answer =
        reinterpret_cast<AnswerFunction>(library.GetFunctionPointer("KvTestLibraryAnswer"));
    ASSERT_NE(nullptr, answer);
    EXPECT_EQ(42, answer());
    // A failed load drops the library held before.
    library.Load(PathOf("missing.so"));
    EXPECT_FALSE(library.is_valid());
    EXPECT_EQ(kErrorModNotFound, library.load_error());
    EXPECT_FALSE(IsNativeLibraryLoaded(path));
    library.Load(path);
    EXPECT_EQ(0u, library.load_error());
    EXPECT_TRUE(IsNativeLibraryLoaded(path));
  }
  EXPECT_FALSE(IsNativeLibraryLoaded(path));
}

TEST_F(NativeLibraryTest, SystemLibrariesComeFromTheSystemFolder) {
  SetSystemLibraryFolderProviderForTesting(&TestSystemFolder);
  uint32_t error = 0;
  NativeLibrary library = LoadSystemLibrary(kWideName, &error);
  ASSERT_NE(nullptr, library) << error;
  // A loaded one gets one more reference.
  NativeLibrary again = LoadSystemLibrary(kWideName, &error);
  EXPECT_EQ(library, again);
  UnloadNativeLibrary(again);
  EXPECT_TRUE(IsNativeLibraryLoaded(PathOf(kName)));
  UnloadNativeLibrary(library);
  EXPECT_FALSE(IsNativeLibraryLoaded(PathOf(kName)));

  EXPECT_EQ(nullptr, LoadSystemLibrary(u"missing.so", &error));
  EXPECT_EQ(kErrorModNotFound, error);
  EXPECT_EQ(nullptr, PinSystemLibrary(u"missing.so", &error));
  EXPECT_EQ(kErrorModNotFound, error);

  SetSystemLibraryFolderProviderForTesting(&NoSystemFolder);
  error = 0;
  EXPECT_EQ(nullptr, LoadSystemLibrary(kWideName, &error));
  EXPECT_EQ(kErrorNotFound, error);
  error = 0;
  EXPECT_EQ(nullptr, PinSystemLibrary(kWideName, &error));
  EXPECT_EQ(kErrorNotFound, error);
}

TEST_F(NativeLibraryTest, PinnedLibraryStaysLoaded) {
  SetSystemLibraryFolderProviderForTesting(&TestSystemFolder);
  uint32_t error = 0;
  NativeLibrary pinned = PinSystemLibrary(kWideName, &error);
  ASSERT_NE(nullptr, pinned) << error;
  UnloadNativeLibrary(pinned);
  EXPECT_TRUE(IsNativeLibraryLoaded(PathOf(kName)));
  // The pinned one is taken as it is.
  EXPECT_EQ(pinned, PinSystemLibrary(kWideName, &error));
}

TEST_F(NativeLibraryTest, PinningALoadedLibraryKeepsItAfterItsRelease) {
  SetSystemLibraryFolderProviderForTesting(&TestSystemFolder);
  NativeLibrary loaded = LoadNativeLibrary(PathOf(kName));
  ASSERT_NE(nullptr, loaded);
  EXPECT_EQ(loaded, PinSystemLibrary(kWideName));
  UnloadNativeLibrary(loaded);
  UnloadNativeLibrary(loaded);
  EXPECT_TRUE(IsNativeLibraryLoaded(PathOf(kName)));
}

TEST(NativeLibrary, DefaultSystemFolderHoldsTheCLibrary) {
  std::u16string folder;
  ASSERT_TRUE(GetSystemLibraryFolder(&folder));
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(u'/', folder[0]);
  uint32_t error = 0;
  ScopedLoadedLibrary libc(LoadSystemLibrary(u"libc.so.6", &error));
  ASSERT_TRUE(libc.is_valid()) << error;
  EXPECT_NE(nullptr, libc.GetFunctionPointer("gnu_get_libc_version"));
}

using NativeLibraryDeathTest = NativeLibraryTest;

TEST_F(NativeLibraryDeathTest, LoadingTheHeldLibraryAgainStopsTheProcess) {
  EXPECT_DEATH(
      {
        ScopedLoadedLibrary library(PathOf(kName));
        library.Load(PathOf(kName));
      },
      "");
}

}  // namespace
}  // namespace base
