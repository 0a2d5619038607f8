#include "base/native_library/native_library.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "base/check.h"
#include "base/files/path_service.h"
#include "base/functional/location.h"
#include "base/threading/platform_thread.h"
#include "base/threading/scoped_blocking_call.h"
#include "winsys/base/last_error.h"
#include "winsys/paths/paths.h"

namespace base {

namespace {

// The source file the loads name in their blocking-call locations.
constexpr char kLocationFile[] = "..\\..\\base\\native_library_win";

void SetError(uint32_t* error, uint32_t value) {
  if (error)
    *error = value;
}

// The host path of the absolute path `path`; false, with the error, for a
// relative one (it would be searched for, which is what this loader refuses)
// or one that maps to no host path.
bool ToHostPath(const FilePath& path, std::string* host, uint32_t* error) {
  if (!path.IsAbsolute()) {
    SetError(error, winsys::ERROR_INVALID_PARAMETER);
    return false;
  }
  std::optional<std::string> mapped = winsys::ToLinuxPath(path.value());
  if (!mapped) {
    SetError(error, winsys::GetLastError());
    return false;
  }
  *host = std::move(*mapped);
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

// The path of `name` in the system folder; false when the folder is unknown.
bool SystemLibraryPath(std::u16string_view name, FilePath* path) {
  FilePath folder;
  if (!PathService::Get(DIR_SYSTEM, &folder) || folder.empty())
    return false;
  *path = folder.Append(name);
  return true;
}

// Takes one more reference of the library when it is loaded from `path`
// already, else loads it.
NativeLibrary LoadSystemLibraryHelper(const FilePath& path, uint32_t* error) {
  ScopedBlockingCall blocking(Location("LoadSystemLibraryHelper", kLocationFile, 86),
                              BlockingType::kMayBlock);
  std::string host;
  if (!ToHostPath(path, &host, error))
    return nullptr;
  if (NativeLibrary loaded = dlopen(host.c_str(), RTLD_NOW | RTLD_NOLOAD))
    return loaded;
  return OpenNative(host, RTLD_NOW | RTLD_LOCAL, error);
}

// The loaded library at `path`, pinned; null when it is not loaded.
NativeLibrary PinLoaded(const std::string& path) {
  return dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

NativeLibrary LoadNativeLibrary(const FilePath& path, uint32_t* error) {
  ScopedBlockingCall blocking(Location("LoadNativeLibraryHelper", kLocationFile, 29),
                              BlockingType::kMayBlock);
  ScopedMayLoadLibraryAtBackgroundPriority priority(
      Location("LoadNativeLibraryHelper", kLocationFile, 35), nullptr);
  std::string host;
  if (!ToHostPath(path, &host, error))
    return nullptr;
  return OpenNative(host, RTLD_NOW | RTLD_LOCAL, error);
}

NativeLibrary LoadSystemLibrary(std::u16string_view name, uint32_t* error) {
  FilePath path;
  if (!SystemLibraryPath(name, &path)) {
    SetError(error, kErrorNotFound);
    return nullptr;
  }
  return LoadSystemLibraryHelper(path, error);
}

NativeLibrary PinSystemLibrary(std::u16string_view name, uint32_t* error) {
  FilePath path;
  if (!SystemLibraryPath(name, &path)) {
    SetError(error, kErrorNotFound);
    return nullptr;
  }
  std::string host;
  if (!ToHostPath(path, &host, error))
    return nullptr;
  {
    ScopedBlockingCall blocking(Location("PinSystemLibrary", kLocationFile, 161),
                                BlockingType::kMayBlock);
    if (NativeLibrary pinned = PinLoaded(host))
      return pinned;
  }
  // The temporary reference goes when `loaded` does; the pin keeps the
  // library loaded.
  ScopedLoadedLibrary loaded(LoadSystemLibraryHelper(path, error));
  if (!loaded.is_valid())
    return nullptr;
  NativeLibrary pinned = PinLoaded(host);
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

bool IsNativeLibraryLoaded(const FilePath& path) {
  std::string host;
  if (!ToHostPath(path, &host, nullptr))
    return false;
  NativeLibrary library = dlopen(host.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!library)
    return false;
  dlclose(library);
  return true;
}

ScopedLoadedLibrary::ScopedLoadedLibrary(const FilePath& path) {
  Load(path);
}

ScopedLoadedLibrary::~ScopedLoadedLibrary() {
  Reset();
}

void ScopedLoadedLibrary::Load(const FilePath& path) {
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
