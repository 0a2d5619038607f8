#include "base/native_library/native_library.h"

#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "base/check.h"
#include "base/functional/location.h"
#include "base/strings/utf_string_conversions.h"
#include "base/threading/platform_thread.h"
#include "base/threading/scoped_blocking_call.h"
#include "winsys/base/last_error.h"

namespace base {

namespace {

std::atomic<SystemLibraryFolderProvider> g_folder_provider{nullptr};

// The source file the loads name in their blocking-call locations.
constexpr char kLocationFile[] = "..\\..\\base\\native_library_win";

void SetError(uint32_t* error, uint32_t value) {
  if (error)
    *error = value;
}

// The Linux path of `path`, or false when it is not an absolute path (a
// relative one would be searched for, which is what this loader refuses).
bool ToAbsoluteNativePath(std::u16string_view path, std::string* native) {
  if (path.empty() || path[0] != u'/' || path.find(u'\0') != std::u16string_view::npos)
    return false;
  *native = WideToUtf8(path);
  return true;
}

// Why dlopen of `path` failed, as the Windows loader would say it.
uint32_t LoadErrorFor(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    return errno == EACCES ? winsys::ERROR_ACCESS_DENIED : kErrorModNotFound;
  }
  return kErrorBadExeFormat;
}

NativeLibrary OpenNative(const std::string& path, int flags, uint32_t* error) {
  NativeLibrary library = dlopen(path.c_str(), flags);
  if (!library && error)
    *error = LoadErrorFor(path);
  return library;
}

bool DefaultSystemLibraryFolder(std::u16string* folder) {
  Dl_info info;
  if (!dladdr(reinterpret_cast<const void*>(&gnu_get_libc_version), &info) || !info.dli_fname)
    return false;
  std::string path(info.dli_fname);
  const size_t slash = path.rfind('/');
  if (path.empty() || path[0] != '/' || slash == std::string::npos)
    return false;
  *folder = Utf8ToWide(path.substr(0, slash == 0 ? 1 : slash));
  return true;
}

// The path of `name` in the system library folder; false when the folder is
// unknown.
bool SystemLibraryPath(std::u16string_view name, std::u16string* path) {
  std::u16string folder;
  if (!GetSystemLibraryFolder(&folder) || folder.empty())
    return false;
  if (folder.back() != u'/')
    folder += u'/';
  *path = folder + std::u16string(name);
  return true;
}

// Takes one more reference of the library when it is loaded from `path`
// already, else loads it.
NativeLibrary LoadSystemLibraryHelper(std::u16string_view path, uint32_t* error) {
  ScopedBlockingCall blocking(Location("LoadSystemLibraryHelper", kLocationFile, 86),
                              BlockingType::kMayBlock);
  std::string native;
  if (!ToAbsoluteNativePath(path, &native)) {
    SetError(error, winsys::ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (NativeLibrary loaded = dlopen(native.c_str(), RTLD_NOW | RTLD_NOLOAD))
    return loaded;
  return OpenNative(native, RTLD_NOW | RTLD_LOCAL, error);
}

// The loaded library at `path`, pinned; null when it is not loaded.
NativeLibrary PinLoaded(const std::string& path) {
  return dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

NativeLibrary LoadNativeLibrary(std::u16string_view path, uint32_t* error) {
  ScopedBlockingCall blocking(Location("LoadNativeLibraryHelper", kLocationFile, 29),
                              BlockingType::kMayBlock);
  ScopedMayLoadLibraryAtBackgroundPriority priority(
      Location("LoadNativeLibraryHelper", kLocationFile, 35), nullptr);
  std::string native;
  if (!ToAbsoluteNativePath(path, &native)) {
    SetError(error, winsys::ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return OpenNative(native, RTLD_NOW | RTLD_LOCAL, error);
}

NativeLibrary LoadSystemLibrary(std::u16string_view name, uint32_t* error) {
  std::u16string path;
  if (!SystemLibraryPath(name, &path)) {
    SetError(error, kErrorNotFound);
    return nullptr;
  }
  return LoadSystemLibraryHelper(path, error);
}

NativeLibrary PinSystemLibrary(std::u16string_view name, uint32_t* error) {
  std::u16string path;
  if (!SystemLibraryPath(name, &path)) {
    SetError(error, kErrorNotFound);
    return nullptr;
  }
  std::string native;
  if (!ToAbsoluteNativePath(path, &native)) {
    SetError(error, winsys::ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  {
    ScopedBlockingCall blocking(Location("PinSystemLibrary", kLocationFile, 161),
                                BlockingType::kMayBlock);
    if (NativeLibrary pinned = PinLoaded(native))
      return pinned;
  }
  // The temporary reference goes when `loaded` does; the pin keeps the
  // library loaded.
  ScopedLoadedLibrary loaded(LoadSystemLibraryHelper(path, error));
  if (!loaded.is_valid())
    return nullptr;
  NativeLibrary pinned = PinLoaded(native);
  if (!pinned)
    SetError(error, kErrorModNotFound);
  return pinned;
}

void UnloadNativeLibrary(NativeLibrary library) {
  if (library)
    dlclose(library);
}

void* GetFunctionPointerFromNativeLibrary(NativeLibrary library, const char* name) {
  if (!library)
    return nullptr;
  return dlsym(library, name);
}

bool IsNativeLibraryLoaded(std::u16string_view path) {
  std::string native;
  if (!ToAbsoluteNativePath(path, &native))
    return false;
  NativeLibrary library = dlopen(native.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!library)
    return false;
  dlclose(library);
  return true;
}

bool GetSystemLibraryFolder(std::u16string* folder) {
  SystemLibraryFolderProvider provider = g_folder_provider.load();
  return provider ? provider(folder) : DefaultSystemLibraryFolder(folder);
}

void SetSystemLibraryFolderProviderForTesting(SystemLibraryFolderProvider provider) {
  g_folder_provider.store(provider);
}

ScopedLoadedLibrary::ScopedLoadedLibrary(std::u16string_view path) {
  Load(path);
}

ScopedLoadedLibrary::~ScopedLoadedLibrary() {
  Reset();
}

void ScopedLoadedLibrary::Load(std::u16string_view path) {
  load_error_ = 0;
  NativeLibrary library = LoadNativeLibrary(path, &load_error_);
  CHECK(!library || library != library_);
  Reset(library);
}

void* ScopedLoadedLibrary::GetFunctionPointer(const char* name) const {
  return GetFunctionPointerFromNativeLibrary(library_, name);
}

void ScopedLoadedLibrary::Reset(NativeLibrary library) {
  NativeLibrary old = library_;
  library_ = library;
  UnloadNativeLibrary(old);
}

NativeLibrary ScopedLoadedLibrary::Release() {
  NativeLibrary library = library_;
  library_ = nullptr;
  return library;
}

}  // namespace base
