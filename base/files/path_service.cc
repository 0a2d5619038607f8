/*
 * PathService::Get keeps answers in a process-wide cache guarded by one lock. On a miss it asks
 * three providers in a fixed order and takes the first non-empty answer: the environment-based
 * source-root provider, the Windows shell and system provider, then the general provider.
 * Providers often call Get for other keys, such as DIR_EXE from FILE_EXE, so the lock is released
 * while they run. An answer with a ".." component is made absolute before it is cached. The
 * testing helpers write to or clear the same cache.
 */
#include "base/files/path_service.h"

#include <optional>
#include <string>
#include <unordered_map>

#include "base/files/environment_variables.h"
#include "base/files/file_util.h"
#include "base/files/file_util_temp.h"
#include "base/logging/check_error.h"
#include "base/strings/utf_string_conversions.h"
#include "base/synchronization/lock.h"
#include "winsys/paths/paths.h"

namespace base {

namespace {

using Provider = bool (*)(int key, FilePath* result);

// The lock guards every read and write of the cache. Entries change only through insert_or_assign
// or a full clear.
struct PathData {
  Lock lock;
  std::unordered_map<int, FilePath> cache;
};

PathData& GetPathData() {
  // A function-local static is initialised once, even with concurrent first callers. The object is
  // never deleted, so no destructor runs at exit.
  static PathData* const data = new PathData();
  return *data;
}

// Module file of `module` (null: the program).
bool ModuleFile(winsys::HMODULE module, FilePath* result) {
  char16_t buffer[winsys::MAX_PATH];
  const winsys::DWORD length = winsys::GetModuleFileNameW(module, buffer, winsys::MAX_PATH);
  // GetModuleFileNameW returns the buffer size when it had to cut the name short, and zero on
  // failure, so only lengths 1 to MAX_PATH-1 are accepted.
  if (length == 0 || length >= winsys::MAX_PATH)
    return false;
  *result = FilePath(std::u16string_view(buffer, length));
  return true;
}

bool ShellFolder(int csidl, FilePath* result) {
  char16_t buffer[winsys::MAX_PATH];
  // The result is an HRESULT, and a negative value is a failure. On success the buffer holds a
  // null-terminated path.
  if (winsys::SHGetFolderPathW(nullptr, csidl, nullptr, winsys::SHGFP_TYPE_CURRENT, buffer) < 0)
    return false;
  *result = FilePath(buffer);
  return true;
}

bool KnownFolder(const winsys::GUID& id, FilePath* result) {
  char16_t* text = nullptr;
  const winsys::HRESULT hr = winsys::SHGetKnownFolderPath(id, 0, nullptr, &text);
  if (hr >= 0)
    *result = FilePath(text);
  // The string from SHGetKnownFolderPath is freed on both paths, because the caller releases it
  // even when the call fails.
  winsys::CoTaskMemFree(text);
  return hr >= 0;
}

// A folder of the system that `call` reads into a buffer of MAX_PATH.
bool SystemFolder(winsys::UINT (*call)(char16_t*, winsys::UINT), FilePath* result) {
  char16_t buffer[winsys::MAX_PATH];
  const winsys::UINT length = call(buffer, winsys::MAX_PATH);
  // These system calls return the needed size, which is at least MAX_PATH, when the buffer is too
  // small. That case is rejected along with zero.
  if (length == 0 || length >= winsys::MAX_PATH)
    return false;
  *result = FilePath(std::u16string_view(buffer, length));
  return true;
}

// The base comes through Get, so it is cached on the way. DIR_TASKBAR_PINS resolves
// DIR_USER_QUICK_LAUNCH, which in turn resolves DIR_ROAMING_APP_DATA: three keys end up cached. If
// the base fails, `*result` is left untouched.
bool JoinedWith(int key, std::initializer_list<std::u16string_view> components, FilePath* result) {
  FilePath path;
  if (!PathService::Get(key, &path))
    return false;
  for (std::u16string_view component : components)
    path = path.Append(component);
  *result = path;
  return true;
}

// This provider comes first and answers only DIR_SRC_TEST_DATA_ROOT. When the variable is unset or
// names no existing folder, it returns false and the next provider falls back to a folder near
// DIR_EXE.
bool SourceRootProvider(int key, FilePath* result) {
  if (key != DIR_SRC_TEST_DATA_ROOT)
    return false;
  std::string value;
  if (!EnvironmentVariables::Create()->Get(kSourceRootVariable, &value))
    return false;
  FilePath root = FilePath::FromUTF8Unsafe(value);
  // A relative value is appended to DIR_EXE. DIR_EXE C:\tree\out\bin with "..\..\src" gives
  // C:\tree\out\bin\..\..\src, which Get later turns into C:\tree\src. If DIR_EXE fails, the value
  // stays relative.
  if (!root.IsAbsolute()) {
    FilePath exe_dir;
    if (PathService::Get(DIR_EXE, &exe_dir))
      root = exe_dir.Append(root);
  }
  if (!DirectoryExists(root))
    return false;
  *result = root;
  return true;
}

bool WindowsProvider(int key, FilePath* result) {
  FilePath path;
  switch (key) {
    case FILE_EXE:
      return ModuleFile(nullptr, result);
    case FILE_MODULE:
      return ModuleFile(reinterpret_cast<winsys::HMODULE>(&WindowsProvider), result);
    case DIR_USER_DESKTOP:
      return ShellFolder(winsys::CSIDL_DESKTOPDIRECTORY, result);
    case DIR_SRC_TEST_DATA_ROOT:
      // This is the fallback: two levels above the program's folder. DIR_EXE C:\tree\out\bin gives
      // C:\tree.
      if (!PathService::Get(DIR_EXE, &path))
        return false;
      *result = path.DirName().DirName();
      return true;
    case DIR_WINDOWS:
      return SystemFolder(&winsys::GetWindowsDirectoryW, result);
    case DIR_SYSTEM:
      return SystemFolder(&winsys::GetSystemDirectoryW, result);
    case DIR_PROGRAM_FILES:
    case DIR_PROGRAM_FILES6432:
      return ShellFolder(winsys::CSIDL_PROGRAM_FILES, result);
    case DIR_PROGRAM_FILESX86:
#if defined(__i386__)
      return ShellFolder(winsys::CSIDL_PROGRAM_FILES, result);
#else
      return ShellFolder(winsys::CSIDL_PROGRAM_FILESX86, result);
#endif
    case DIR_IE_INTERNET_CACHE:
      return ShellFolder(winsys::CSIDL_INTERNET_CACHE, result);
    case DIR_COMMON_START_MENU:
      return ShellFolder(winsys::CSIDL_COMMON_PROGRAMS, result);
    case DIR_START_MENU:
      return ShellFolder(winsys::CSIDL_PROGRAMS, result);
    case DIR_COMMON_STARTUP:
      return ShellFolder(winsys::CSIDL_COMMON_STARTUP, result);
    case DIR_USER_STARTUP:
      return ShellFolder(winsys::CSIDL_STARTUP, result);
    case DIR_ROAMING_APP_DATA:
      return ShellFolder(winsys::CSIDL_APPDATA, result);
    case DIR_LOCAL_APP_DATA:
      return ShellFolder(winsys::CSIDL_LOCAL_APPDATA, result);
    case DIR_COMMON_APP_DATA:
      return ShellFolder(winsys::CSIDL_COMMON_APPDATA, result);
    case DIR_APP_SHORTCUTS:
      return KnownFolder(winsys::FOLDERID_ApplicationShortcuts, result);
    case DIR_COMMON_DESKTOP:
      return ShellFolder(winsys::CSIDL_COMMON_DESKTOPDIRECTORY, result);
    case DIR_USER_QUICK_LAUNCH:
      // This folder is not asked from the shell; it is built from fixed components under roaming
      // application data.
      return JoinedWith(DIR_ROAMING_APP_DATA, {u"Microsoft", u"Internet Explorer", u"Quick Launch"},
                        result);
    case DIR_TASKBAR_PINS:
      return JoinedWith(DIR_USER_QUICK_LAUNCH, {u"User Pinned", u"TaskBar"}, result);
    case DIR_IMPLICIT_APP_SHORTCUTS:
      return JoinedWith(DIR_USER_QUICK_LAUNCH, {u"User Pinned", u"ImplicitAppShortcuts"}, result);
    case DIR_WINDOWS_FONTS:
      return ShellFolder(winsys::CSIDL_FONTS, result);
    default:
      return false;
  }
}

// This provider is last in the chain and answers keys derived from other keys, plus the temporary
// and home folders.
bool GeneralProvider(int key, FilePath* result) {
  FilePath path;
  switch (key) {
    case DIR_EXE:
      if (!PathService::Get(FILE_EXE, &path))
        return false;
      *result = path.DirName();
      return true;
    case DIR_MODULE:
      if (!PathService::Get(FILE_MODULE, &path))
        return false;
      *result = path.DirName();
      return true;
    case DIR_ASSETS:
    // Both keys copy DIR_MODULE's answer, but each is cached under its own key.
    case DIR_OUT_TEST_DATA_ROOT:
      return PathService::Get(DIR_MODULE, result);
    case DIR_TEMP:
      return GetTempDir(result);
    case DIR_HOME:
      *result = GetUserHomeDir();
      return true;
    case DIR_SRC_TEST_DATA_ROOT:
      // The Windows provider answers this key first.
      TriggerNotReached();
      return false;
    case DIR_GEN_TEST_DATA_ROOT:
      return JoinedWith(DIR_OUT_TEST_DATA_ROOT, {u"gen"}, result);
    // A missing folder gives false, and false is never cached, so a folder created later is seen
    // on the next call.
    case DIR_TEST_DATA:
      if (!JoinedWith(DIR_SRC_TEST_DATA_ROOT, {u"base", u"test", u"data"}, &path) ||
          !DirectoryExists(path)) {
        return false;
      }
      *result = path;
      return true;
    default:
      return false;
  }
}

// The order decides which provider wins. SourceRootProvider must come before WindowsProvider, or
// the environment variable would never override the DIR_EXE-based fallback.
constexpr Provider kProviders[] = {&SourceRootProvider, &WindowsProvider, &GeneralProvider};

}  // namespace

bool PathService::Get(int key, FilePath* path) {
  // DIR_CURRENT is checked before the cache, so it is neither cached nor affected by
  // OverrideForTesting.
  if (key == DIR_CURRENT)
    return GetCurrentDirectory(path);

  PathData& data = GetPathData();
  {
    AutoLock lock(data.lock);
    if (auto it = data.cache.find(key); it != data.cache.end()) {
      *path = it->second;
      return true;
    }
  }

  // Providers may ask for other keys: no lock is held while they run.
  FilePath result;
  // The first provider that returns true wins. After a failure, result is cleared so that a
  // partial write cannot pass as an answer. A provider that returns true with an empty path also
  // counts as no answer.
  for (Provider provider : kProviders) {
    if (provider(key, &result))
      break;
    result.clear();
  }
  if (result.empty())
    return false;
  if (result.ReferencesParent()) {
    // MakeAbsoluteFilePath yields an empty path when it finds no absolute form. That gives false,
    // and nothing is cached.
    result = MakeAbsoluteFilePath(result);
    if (result.empty())
      return false;
  }
  *path = result;
  // The lock is taken again only to store the answer. insert_or_assign lets this answer replace
  // one that another thread or an override stored while the providers ran.
  AutoLock lock(data.lock);
  data.cache.insert_or_assign(key, std::move(result));
  return true;
}

// The override goes straight into the cache, so providers are never asked for `key` until the
// cache is cleared.
void PathService::OverrideForTesting(int key, const FilePath& path) {
  PathData& data = GetPathData();
  AutoLock lock(data.lock);
  data.cache.insert_or_assign(key, path);
}

void PathService::ClearCacheForTesting() {
  PathData& data = GetPathData();
  AutoLock lock(data.lock);
  data.cache.clear();
}

}  // namespace base
