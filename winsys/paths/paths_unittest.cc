/*
 * Tests the path layer through its public calls: how Windows-shaped paths map to host paths below
 * the machine and user roots and back, the current folder, full path names, shell and known
 * folders, the temporary, Windows and system folders, and module file names. The fixture records
 * the host working folder, the drives folder and the profile folder before each test and restores
 * the working folder afterwards, because SetCurrentDirectoryW changes the host's own current
 * folder. Tests create folders and files below the private system root, so they need
 * HasPrivateSystemRoot to hold.
 */
#include "winsys/paths/paths.h"

#include <gnu/libc-version.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "testing/utf16.h"
#include "winsys/base/system_root.h"

namespace winsys {
namespace {

using namespace std::string_literals;

using winsys::test::Narrow;
using winsys::test::Widen;

// True only when `path` exists and is a folder; stat follows symbolic links.
bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Runs each test with the host's current folder restored afterwards.
class PathsTest : public testing::Test {
 protected:
  // A failed ASSERT here stops the test before its body runs. getcwd with a null buffer allocates
  // the text, so it is freed once copied.
  void SetUp() override {
    ASSERT_TRUE(HasPrivateSystemRoot());
    char* current = getcwd(nullptr, 0);
    ASSERT_NE(nullptr, current);
    saved_cwd_ = current;
    free(current);
    drives_ = MachineRoot() + "/drives";
    profile_ = UserRoot() + "/profile";
    user_ = Narrow(GetUserName());
  }
  // Later tests resolve relative paths against the host working folder, so it must be put back
  // even when a test moved it elsewhere, as the relative-path test does with "/tmp".
  void TearDown() override { ASSERT_EQ(0, chdir(saved_cwd_.c_str())); }

  // Creates the host folder of `windows_path` and makes it current.
  void EnterFolder(std::u16string_view windows_path) {
    // The folder is created first because SetCurrentDirectoryW fails on a missing folder.
    const std::optional<std::string> host = ToLinuxPath(windows_path);
    ASSERT_TRUE(host);
    std::filesystem::create_directories(*host);
    ASSERT_NE(0, SetCurrentDirectoryW(std::u16string(windows_path).c_str()));
  }

  std::string saved_cwd_;
  std::string drives_;
  std::string profile_;
  std::string user_;
};

TEST_F(PathsTest, AbsolutePathsMapBelowTheSystemRoot) {
  struct Case {
    std::u16string input;
    std::string expected;  // after the drives folder, or "~" for the profile
  };
  const std::u16string user = GetUserName();
  // Each case checks one mapping rule: drive letter case, trailing separators, "." and "..",
  // doubled separators, the "\\?\" prefix, and the profile, which applies only on drive C for the
  // current user, whatever the case of "Users".
  const Case kCases[] = {
      {u"C:\\Program Files\\x", "/c/Program Files/x"},
      {u"c:/a/b/", "/c/a/b"},
      {u"D:\\", "/d"},
      {u"E:", "/e"},
      {u"C:\\a\\.\\b\\..\\c", "/c/a/c"},
      // ".." never climbs above the drive's root.
      {u"C:\\..\\..\\etc\\passwd", "/c/etc/passwd"},
      {u"C:\\a\\..\\..\\..", "/c"},
      {u"C:\\a\\\\b", "/c/a/b"},
      {u"\\\\?\\C:\\x\\..\\y", "/c/y"},
      // Names that are not ".." stay names.
      {u"C:\\...\\.. \\x", "/c/.../.. /x"},
      {u"C:\\Users\\" + user + u"\\AppData", "~/AppData"},
      {u"c:\\USERS\\" + user, "~"},
      {u"C:\\Users\\someone-else\\x", "/c/Users/someone-else/x"},
      {u"D:\\Users\\" + user, "/d/Users/" + Narrow(user)},
      {u"C:\\\u00e9", "/c/\xc3\xa9"},
  };
  for (const Case& c : kCases) {
    const std::optional<std::string> host = ToLinuxPath(c.input);
    ASSERT_TRUE(host) << Narrow(c.input);
    const std::string expected =
        c.expected[0] == '~' ? profile_ + c.expected.substr(1) : drives_ + c.expected;
    EXPECT_EQ(expected, *host) << Narrow(c.input);
  }
}

TEST_F(PathsTest, HostPathsStayHostPaths) {
  // A host path only has its "\" turned into "/"; its ".." is left for the host to resolve.
  const std::optional<std::string> host = ToLinuxPath(u"/tmp/a\\b/../c");
  ASSERT_TRUE(host);
  EXPECT_EQ("/tmp/a/b/../c", *host);
  EXPECT_EQ(u"/x/y", GetFullWindowsPath(u"/x\\y"));
}

TEST_F(PathsTest, RefusesPathsThatNameNoPlaceHere) {
  struct Case {
    std::u16string input;
    DWORD error;
  };
  // A NUL inside the text, a non-letter drive, and a lone high surrogate (0xD800) are invalid
  // names. Every server or device form gives 53, including "\\?\UNC\" and the mixed-separator
  // "\/".
  const Case kCases[] = {
      {u"", ERROR_INVALID_NAME},
      {u"C:\\a\0b"s, ERROR_INVALID_NAME},
      {u"1:\\a", ERROR_INVALID_NAME},
      {u"\\\\server\\share\\x", 53},
      {u"\\\\.\\pipe\\x", 53},
      {u"\\\\?\\UNC\\server\\x", 53},
      {u"\\/server", 53},
      {u"C:\\bad\xD800name", ERROR_INVALID_NAME},
  };
  for (const Case& c : kCases) {
    SetLastError(0);
    EXPECT_FALSE(ToLinuxPath(c.input)) << Narrow(c.input);
    EXPECT_EQ(c.error, GetLastError()) << Narrow(c.input);
  }
}

TEST_F(PathsTest, RelativePathsFollowTheCurrentFolder) {
  EnterFolder(u"C:\\work\\deep");
  struct Case {
    const char16_t* input;
    const char* expected;  // after the drives folder
  };
  // From C:\work\deep, four ".." stop at C:\. "\x" takes the root of the current drive. "D:rel" is
  // resolved against D's root here.
  const Case kCases[] = {
      {u"a\\b", "/c/work/deep/a/b"},  {u".", "/c/work/deep"},
      {u"..\\..\\..\\..\\x", "/c/x"}, {u"\\x", "/c/x"},
      {u"C:rel", "/c/work/deep/rel"}, {u"D:rel", "/d/rel"},
  };
  for (const Case& c : kCases) {
    const std::optional<std::string> host = ToLinuxPath(c.input);
    ASSERT_TRUE(host) << Narrow(c.input);
    EXPECT_EQ(drives_ + c.expected, *host) << Narrow(c.input);
  }
  char16_t buffer[MAX_PATH];
  // "C:\work\deep" is 12 units; the NUL is not counted.
  EXPECT_EQ(12u, GetCurrentDirectoryW(MAX_PATH, buffer));
  EXPECT_EQ(u"C:\\work\\deep", std::u16string(buffer));

  // From a host folder, relative paths stay host paths.
  ASSERT_EQ(0, chdir("/tmp"));
  // Once the host folder is outside every drive folder, relative paths and "\etc" resolve against
  // the host folder and the host root.
  EXPECT_EQ("/tmp/a/b", ToLinuxPath(u"a\\b"));
  EXPECT_EQ("/etc", ToLinuxPath(u"\\etc"));
  EXPECT_EQ(u"/tmp", std::u16string(buffer, GetCurrentDirectoryW(MAX_PATH, buffer)));
}

TEST_F(PathsTest, FromLinuxPathGivesTheWindowsShape) {
  struct Case {
    std::string input;
    std::u16string expected;
  };
  // "cd" is not a single-letter drive, and drives_ + "x" is a different folder, so both of those
  // come back as the widened host path.
  const Case kCases[] = {
      {drives_ + "/c/Program Files/x", u"C:\\Program Files\\x"},
      {drives_ + "/d", u"D:\\"},
      {drives_ + "/c/", u"C:\\"},
      {profile_ + "/AppData/Local", u"C:\\Users\\" + GetUserName() + u"\\AppData\\Local"},
      {drives_ + "/cd/x", Widen(drives_ + "/cd/x")},
      {drives_ + "x/c", Widen(drives_ + "x/c")},
      {"/usr/bin", u"/usr/bin"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.expected, FromLinuxPath(c.input)) << c.input;
}

TEST_F(PathsTest, CurrentDirectoryBufferAndErrors) {
  EnterFolder(u"C:\\");
  char16_t buffer[8];
  // A drive root keeps its separator: "C:\" is 3 units. With room for only 3 units it returns 4,
  // the size needed with the NUL.
  EXPECT_EQ(3u, GetCurrentDirectoryW(8, buffer));
  EXPECT_EQ(u"C:\\", std::u16string(buffer));
  EXPECT_EQ(4u, GetCurrentDirectoryW(3, buffer)) << "too small: the size needed, NUL included";

  EnterFolder(u"C:\\d");
  // A plain file gives the not-a-folder case below.
  std::ofstream(*ToLinuxPath(u"C:\\d\\file")) << "x";
  struct Case {
    const char16_t* input;
    DWORD error;
  };
  const Case kCases[] = {
      {u"C:\\d\\missing", ERROR_FILE_NOT_FOUND},
      {u"C:\\d\\missing\\deeper", ERROR_PATH_NOT_FOUND},
      {u"C:\\d\\file", 267},
      {u"\\\\server\\share", 53},
  };
  for (const Case& c : kCases) {
    SetLastError(0);
    EXPECT_EQ(0, SetCurrentDirectoryW(c.input)) << Narrow(c.input);
    EXPECT_EQ(c.error, GetLastError()) << Narrow(c.input);
  }
  // The failed calls left the current folder at C:\d.
  EXPECT_EQ(u"C:\\d", std::u16string(buffer, GetCurrentDirectoryW(8, buffer)));
}

TEST_F(PathsTest, GetFullPathName) {
  EnterFolder(u"C:\\w");
  char16_t buffer[MAX_PATH];
  char16_t* file_part = nullptr;
  // "x\..\y.txt" from C:\w becomes "C:\w\y.txt", 10 units, and file_part points at "y.txt" inside
  // `buffer`.
  EXPECT_EQ(10u, GetFullPathNameW(u"x\\..\\y.txt", MAX_PATH, buffer, &file_part));
  EXPECT_EQ(u"C:\\w\\y.txt", std::u16string(buffer));
  EXPECT_EQ(u"y.txt", std::u16string(file_part));
  // 5 units cannot hold 10 plus the NUL, so it returns 11 and sets file_part to null.
  EXPECT_EQ(11u, GetFullPathNameW(u"y.txt", 5, buffer, &file_part));
  EXPECT_EQ(nullptr, file_part);
  // "\" becomes the drive root; it ends in a separator, so file_part is null.
  EXPECT_EQ(3u, GetFullPathNameW(u"\\", MAX_PATH, buffer, &file_part));
  EXPECT_EQ(u"C:\\", std::u16string(buffer));
  EXPECT_EQ(nullptr, file_part);
}

TEST_F(PathsTest, ShellFoldersExistBelowTheRoot) {
  const std::u16string profile = u"C:\\Users\\" + GetUserName();
  struct Case {
    int csidl;
    std::u16string expected;
  };
  const Case kCases[] = {
      {CSIDL_PROFILE, profile},
      {CSIDL_APPDATA, profile + u"\\AppData\\Roaming"},
      {CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, profile + u"\\AppData\\Local"},
      {CSIDL_DESKTOPDIRECTORY, profile + u"\\Desktop"},
      {CSIDL_PROGRAMS, profile + u"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"},
      {CSIDL_PROGRAM_FILES, u"C:\\Program Files"},
      {CSIDL_PROGRAM_FILESX86, u"C:\\Program Files (x86)"},
      {CSIDL_COMMON_APPDATA, u"C:\\ProgramData"},
      {CSIDL_COMMON_STARTUP, u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
      {CSIDL_COMMON_DESKTOPDIRECTORY, u"C:\\Users\\Public\\Desktop"},
      {CSIDL_FONTS, u"C:\\Windows\\Fonts"},
      {CSIDL_INTERNET_CACHE, profile + u"\\AppData\\Local\\Microsoft\\Windows\\INetCache"},
  };
  // Each path must name an existing folder that lies below the root given in WINSYS_ROOT, whether
  // or not CSIDL_FLAG_CREATE was or-ed in.
  for (const Case& c : kCases) {
    char16_t path[MAX_PATH];
    ASSERT_EQ(S_OK, SHGetFolderPathW(nullptr, c.csidl, nullptr, SHGFP_TYPE_CURRENT, path))
        << c.csidl;
    EXPECT_EQ(c.expected, std::u16string(path)) << c.csidl;
    const std::string host = *ToLinuxPath(path);
    EXPECT_TRUE(IsFolder(host)) << host;
    const std::string root = getenv("WINSYS_ROOT");
    EXPECT_EQ(root, host.substr(0, root.size())) << host;
  }
  char16_t path[MAX_PATH];
  // 0x3F is not among the listed identifiers.
  EXPECT_EQ(E_INVALIDARG, SHGetFolderPathW(nullptr, 0x3F, nullptr, 0, path));
  EXPECT_EQ(E_INVALIDARG, SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, nullptr));
}

TEST_F(PathsTest, ShellFolderThatCannotBeCreatedFails) {
  // A file where the profile's AppData should be.
  std::filesystem::remove_all(profile_ + "/AppData");
  std::filesystem::create_directories(profile_);
  std::ofstream(profile_ + "/AppData") << "x";
  char16_t path[MAX_PATH];
  const HRESULT result = SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, path);
  EXPECT_LT(result, 0);
  // Win32 errors come back as HRESULTs with the high half 0x8007.
  EXPECT_EQ(0x80070000u, static_cast<uint32_t>(result) & 0xFFFF0000u);
  // The temporary folder lies below AppData, so it fails too.
  EXPECT_EQ(0u, GetTempPathW(MAX_PATH, path));
  // Removing the file lets later tests create AppData.
  std::filesystem::remove(profile_ + "/AppData");
}

TEST_F(PathsTest, KnownFolders) {
  char16_t* path = nullptr;
  ASSERT_EQ(S_OK, SHGetKnownFolderPath(FOLDERID_ApplicationShortcuts, 0, nullptr, &path));
  EXPECT_EQ(u"C:\\Users\\" + GetUserName() +
                u"\\AppData\\Local\\Microsoft\\Windows\\Application Shortcuts",
            std::u16string(path));
  EXPECT_TRUE(IsFolder(*ToLinuxPath(path)));
  CoTaskMemFree(path);

  ASSERT_EQ(S_OK, SHGetKnownFolderPath(FOLDERID_ProgramFilesX64, 0, nullptr, &path));
  EXPECT_EQ(u"C:\\Program Files", std::u16string(path));
  CoTaskMemFree(path);

  // A non-null start value shows that the failing call writes null.
  path = reinterpret_cast<char16_t*>(1);
  EXPECT_EQ(E_INVALIDARG, SHGetKnownFolderPath(GUID{1, 2, 3, {}}, 0, nullptr, &path));
  EXPECT_EQ(nullptr, path);
  CoTaskMemFree(nullptr);
}

TEST_F(PathsTest, TempWindowsAndSystemFolders) {
  char16_t buffer[MAX_PATH];
  const std::u16string temp = u"C:\\Users\\" + GetUserName() + u"\\AppData\\Local\\Temp\\";
  EXPECT_EQ(temp.size(), GetTempPathW(MAX_PATH, buffer));
  EXPECT_EQ(temp, std::u16string(buffer));
  EXPECT_TRUE(IsFolder(*ToLinuxPath(buffer)));
  // A size equal to the text's length leaves no room for the NUL, so the length plus one comes
  // back.
  EXPECT_EQ(temp.size() + 1, GetTempPathW(static_cast<DWORD>(temp.size()), buffer));

  EXPECT_EQ(10u, GetWindowsDirectoryW(buffer, MAX_PATH));
  EXPECT_EQ(u"C:\\Windows", std::u16string(buffer));
  EXPECT_EQ(19u, GetSystemDirectoryW(buffer, MAX_PATH));
  EXPECT_EQ(u"C:\\Windows\\System32", std::u16string(buffer));
  EXPECT_TRUE(IsFolder(drives_ + "/c/Windows/System32"));
  // "C:\Windows\System32" is 19 units; with 19 it returns 20.
  EXPECT_EQ(20u, GetSystemDirectoryW(buffer, 19));
}

// A global lives in the program's own data, so its address lies inside the program's module.
int g_data_in_program = 0;

TEST_F(PathsTest, ModuleFileNames) {
  char* program = realpath("/proc/self/exe", nullptr);
  ASSERT_NE(nullptr, program);
  // The widened host path is expected, so the test program must lie outside the drive folders and
  // the profile.
  const std::u16string expected = Widen(program);
  free(program);

  char16_t buffer[4096];
  EXPECT_EQ(expected.size(), GetModuleFileNameW(nullptr, buffer, 4096));
  EXPECT_EQ(expected, std::u16string(buffer));
  // Any address inside the program names the program.
  EXPECT_EQ(expected.size(), GetModuleFileNameW(&g_data_in_program, buffer, 4096));
  EXPECT_EQ(expected, std::u16string(buffer));
  EXPECT_EQ(expected.size(),
            GetModuleFileNameW(reinterpret_cast<HMODULE>(&GetModuleFileNameW), buffer, 4096));

  // A shared library names its own file.
  const DWORD length =
      GetModuleFileNameW(reinterpret_cast<HMODULE>(&gnu_get_libc_version), buffer, 4096);
  ASSERT_GT(length, 0u);
  EXPECT_NE(expected, std::u16string(buffer, length));
  EXPECT_NE(std::u16string::npos, std::u16string(buffer, length).find(u"libc"));

  // Cut to the buffer with the error set.
  SetLastError(0);
  // With 5 units, 4 are copied plus the NUL, and it returns 5.
  EXPECT_EQ(5u, GetModuleFileNameW(nullptr, buffer, 5));
  EXPECT_EQ(expected.substr(0, 4), std::u16string(buffer));
  EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());

  // The heap is in no module.
  auto heap = std::make_unique<int>(0);
  EXPECT_EQ(0u, GetModuleFileNameW(heap.get(), buffer, 4096));
  EXPECT_EQ(126u, GetLastError());
}

}  // namespace
}  // namespace winsys
