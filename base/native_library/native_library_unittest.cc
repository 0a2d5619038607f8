/*
 * Exercises the loading functions against a real shared library exporting KvTestLibraryAnswer,
 * which returns 42. Each test copies the library under its own name into the system folder of the
 * private root, so pins and references left by one test cannot show in another. TearDown removes
 * the copy and restores DIR_SYSTEM. The tests check that Windows-shaped and host paths reach one
 * file, that the loader counts references, that refused and failed loads report Windows error
 * numbers, and that pinning outlasts every release.
 */
#include "base/native_library/native_library.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/files/file_path.h"
#include "base/files/path_service.h"
#include "base/strings/utf_string_conversions.h"
#include "gtest/gtest.h"
#include "winsys/base/last_error.h"
#include "winsys/base/system_root.h"
#include "winsys/paths/paths.h"

namespace base {
namespace {

namespace fs = std::filesystem;

using AnswerFunction = int (*)();

// A missing export gives -1 instead of a call through null.
int AnswerOf(NativeLibrary library) {
  auto answer = reinterpret_cast<AnswerFunction>(
      GetFunctionPointerFromNativeLibrary(library, "KvTestLibraryAnswer"));
  return answer ? answer() : -1;
}

// Each test puts its own copy of the test library, named after the test, in
// the system folder of the process's private root, so that what one test pins
// or leaks cannot show in another.
class NativeLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(PathService::Get(DIR_SYSTEM, &system_folder_));
    std::optional<std::string> host = winsys::ToLinuxPath(system_folder_.value());
    ASSERT_TRUE(host);
    ASSERT_TRUE(winsys::HasPrivateSystemRoot());
    // Prefix check: the mapped system folder must lie under winsys::MachineRoot(), so the copies
    // made and removed here stay in the private root.
    ASSERT_EQ(0u, host->rfind(winsys::MachineRoot() + "/", 0)) << *host;
    host_folder_ = *host;
    // For example "libkv_PinnedLibraryStaysLoaded.so".
    name_ = std::string("libkv_") +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".so";
    wide_name_ = Utf8ToWide(name_);
    // A death-test child runs this again on the parent's copy.
    fs::copy_file(KV_TEST_LIBRARY_PATH, host_folder_ / name_, fs::copy_options::skip_existing);
  }
  void TearDown() override {
    // SystemFolderIsThePathServices never restores DIR_SYSTEM itself; this puts back the folder
    // read in SetUp.
    PathService::OverrideForTesting(DIR_SYSTEM, system_folder_);
    std::error_code ignored;
    fs::remove(host_folder_ / name_, ignored);
  }

  // The library in Windows shape, "C:\Windows\System32\libkv_<test>.so".
  FilePath WindowsPath() const { return system_folder_.Append(wide_name_); }
  // The same file as a host path.
  FilePath HostPath(const std::string& name) const {
    return FilePath::FromUTF8Unsafe((host_folder_ / name).string());
  }
  FilePath HostPath() const { return HostPath(name_); }

  FilePath system_folder_;
  fs::path host_folder_;
  std::string name_;
  std::u16string wide_name_;
};

TEST_F(NativeLibraryTest, LoadsByAbsolutePathAndReleases) {
  const std::u16string windows = WindowsPath().value();
  ASSERT_EQ(0u, windows.rfind(u"C:\\", 0)) << WindowsPath();
  std::u16string forward = windows;
  for (char16_t& c : forward) {
    if (c == u'\\')
      c = u'/';
  }
  // Backslashes, forward slashes, a ".." step back into the same folder (which assumes the folder
  // ends in System32), and the host form all name one file.
  const FilePath kPaths[] = {
      WindowsPath(),
      FilePath(forward),
      system_folder_.Append(u"..").Append(u"System32").Append(wide_name_),
      HostPath(),
  };
  for (const FilePath& path : kPaths) {
    // A sentinel: success must leave `*error` untouched.
    uint32_t error = 12345;
    NativeLibrary library = LoadNativeLibrary(path, &error);
    ASSERT_NE(nullptr, library) << path << " error " << error;
    EXPECT_EQ(12345u, error) << path;
    EXPECT_EQ(42, AnswerOf(library)) << path;
    EXPECT_EQ(nullptr, GetFunctionPointerFromNativeLibrary(library, "NoSuchFunction")) << path;
    EXPECT_TRUE(IsNativeLibraryLoaded(HostPath())) << path;
    EXPECT_TRUE(IsNativeLibraryLoaded(path)) << path;
    UnloadNativeLibrary(library);
    // Back to unloaded: the load held the only reference, and IsNativeLibraryLoaded takes none.
    EXPECT_FALSE(IsNativeLibraryLoaded(HostPath())) << path;
  }
}

TEST_F(NativeLibraryTest, FailuresGiveTheLoadersErrors) {
  // A readable file that is not a library: stat finds it but dlopen rejects it, giving error 193
  // rather than 126.
  std::ofstream(host_folder_ / "not-a-library.so") << "text";
  const fs::path cwd = fs::current_path();
  // Even from the library's own folder a relative path is not searched for.
  fs::current_path(host_folder_);
  struct Case {
    FilePath path;
    uint32_t error;
  };
  const Case kCases[] = {
      {FilePath(wide_name_), winsys::ERROR_INVALID_PARAMETER},
      {FilePath(u"./" + wide_name_), winsys::ERROR_INVALID_PARAMETER},
      {FilePath(u".\\" + wide_name_), winsys::ERROR_INVALID_PARAMETER},
      {FilePath(), winsys::ERROR_INVALID_PARAMETER},
      // Root of the current drive and drive-relative forms depend on the
      // current folder too.
      {FilePath(u"\\Windows\\System32\\" + wide_name_), winsys::ERROR_INVALID_PARAMETER},
      {FilePath(u"C:" + wide_name_), winsys::ERROR_INVALID_PARAMETER},
      {FilePath(u"\\\\server\\share\\" + wide_name_), winsys::ERROR_BAD_NETPATH},
      {system_folder_.Append(u"missing.so"), kErrorModNotFound},
      {HostPath("missing.so"), kErrorModNotFound},
      {system_folder_.Append(u"not-a-library.so"), kErrorBadExeFormat},
      {HostPath("not-a-library.so"), kErrorBadExeFormat},
  };
  for (const Case& c : kCases) {
    uint32_t error = 0;
    EXPECT_EQ(nullptr, LoadNativeLibrary(c.path, &error)) << c.path;
    EXPECT_EQ(c.error, error) << c.path;
    // No load may change the current folder.
    EXPECT_EQ(host_folder_, fs::current_path()) << c.path;
  }
  fs::current_path(cwd);
  fs::remove(host_folder_ / "not-a-library.so");
  // None of the refused paths loaded the test library.
  EXPECT_FALSE(IsNativeLibraryLoaded(HostPath()));
}

TEST_F(NativeLibraryTest, ScopedLibraryHoldsOneLibraryAtATime) {
  ScopedLoadedLibrary empty;
  EXPECT_EQ(nullptr, empty.GetFunctionPointer("KvTestLibraryAnswer"));

  {
    ScopedLoadedLibrary library(WindowsPath());
    ASSERT_TRUE(library.is_valid()) << library.load_error();
    EXPECT_EQ(0u, library.load_error());
    EXPECT_EQ(42, AnswerOf(library.get()));
    // A failed load drops the library held before.
    library.Load(system_folder_.Append(u"missing.so"));
    EXPECT_FALSE(library.is_valid());
    EXPECT_EQ(kErrorModNotFound, library.load_error());
    // The failed Load released the reference held before.
    EXPECT_FALSE(IsNativeLibraryLoaded(HostPath()));
    library.Load(HostPath());
    EXPECT_EQ(0u, library.load_error());
    // Loaded by host path and seen loaded through the Windows path: both name one file.
    EXPECT_TRUE(IsNativeLibraryLoaded(WindowsPath()));
  }
  // The destructor released the last reference.
  EXPECT_FALSE(IsNativeLibraryLoaded(WindowsPath()));
}

TEST_F(NativeLibraryTest, SystemLibrariesComeFromTheSystemFolder) {
  uint32_t error = 0;
  NativeLibrary library = LoadSystemLibrary(wide_name_, &error);
  ASSERT_NE(nullptr, library) << error;
  EXPECT_EQ(42, AnswerOf(library));
  // A loaded one gets one more reference.
  NativeLibrary again = LoadSystemLibrary(wide_name_, &error);
  // dlopen with RTLD_NOLOAD hands back the loaded handle with one more reference.
  EXPECT_EQ(library, again);
  UnloadNativeLibrary(again);
  // Two references were taken and one released, so the library stays loaded.
  EXPECT_TRUE(IsNativeLibraryLoaded(HostPath()));
  UnloadNativeLibrary(library);
  EXPECT_FALSE(IsNativeLibraryLoaded(HostPath()));

  EXPECT_EQ(nullptr, LoadSystemLibrary(u"missing.so", &error));
  EXPECT_EQ(kErrorModNotFound, error);
  // Pinning a missing library fails at the load step with the same error.
  EXPECT_EQ(nullptr, PinSystemLibrary(u"missing.so", &error));
  EXPECT_EQ(kErrorModNotFound, error);
}

TEST_F(NativeLibraryTest, SystemFolderIsThePathServices) {
  // Another folder answering for the system folder is the one searched.
  const FilePath other(u"C:\\Windows\\OtherSystem");
  const std::optional<std::string> other_host = winsys::ToLinuxPath(other.value());
  ASSERT_TRUE(other_host);
  fs::create_directories(*other_host);
  fs::copy_file(KV_TEST_LIBRARY_PATH, fs::path(*other_host) / "libkv_other.so");
  // Later loads by name look in `other`, which holds libkv_other.so but not this test's copy.
  PathService::OverrideForTesting(DIR_SYSTEM, other);
  uint32_t error = 0;
  {
    ScopedLoadedLibrary library(LoadSystemLibrary(u"libkv_other.so", &error));
    ASSERT_TRUE(library.is_valid()) << error;
    EXPECT_TRUE(IsNativeLibraryLoaded(other.Append(u"libkv_other.so")));
  }
  EXPECT_EQ(nullptr, LoadSystemLibrary(wide_name_, &error));
  EXPECT_EQ(kErrorModNotFound, error);

  // No system folder at all.
  PathService::OverrideForTesting(DIR_SYSTEM, FilePath());
  error = 0;
  EXPECT_EQ(nullptr, LoadSystemLibrary(wide_name_, &error));
  // An empty folder counts as unknown and gives 1168 before any file is tried.
  EXPECT_EQ(kErrorNotFound, error);
  error = 0;
  EXPECT_EQ(nullptr, PinSystemLibrary(wide_name_, &error));
  EXPECT_EQ(kErrorNotFound, error);
  EXPECT_FALSE(IsNativeLibraryLoaded(HostPath()));
  fs::remove_all(*other_host);
}

TEST_F(NativeLibraryTest, PinnedLibraryStaysLoaded) {
  uint32_t error = 0;
  NativeLibrary pinned = PinSystemLibrary(wide_name_, &error);
  ASSERT_NE(nullptr, pinned) << error;
  // Releasing the pin's reference does not unload it, because pinning opened it with
  // RTLD_NODELETE.
  UnloadNativeLibrary(pinned);
  EXPECT_TRUE(IsNativeLibraryLoaded(HostPath()));
  EXPECT_EQ(42, AnswerOf(pinned));
  // The pinned one is taken as it is.
  EXPECT_EQ(pinned, PinSystemLibrary(wide_name_, &error));
}

TEST_F(NativeLibraryTest, PinningALoadedLibraryKeepsItAfterItsRelease) {
  NativeLibrary loaded = LoadNativeLibrary(HostPath());
  ASSERT_NE(nullptr, loaded);
  // The already loaded library is pinned in place; its handle equals `loaded` and carries one more
  // reference, so the two unloads below release both.
  EXPECT_EQ(loaded, PinSystemLibrary(wide_name_));
  UnloadNativeLibrary(loaded);
  UnloadNativeLibrary(loaded);
  // Both references are gone, yet the pin keeps the library loaded.
  EXPECT_TRUE(IsNativeLibraryLoaded(WindowsPath()));
}

using NativeLibraryDeathTest = NativeLibraryTest;

// Holding the same file twice through one holder trips Load's CHECK, since dlopen returns the held
// handle again.
TEST_F(NativeLibraryDeathTest, LoadingTheHeldLibraryAgainStopsTheProcess) {
  EXPECT_DEATH(
      {
        ScopedLoadedLibrary library(WindowsPath());
        library.Load(HostPath());
      },
      "");
}

}  // namespace
}  // namespace base
