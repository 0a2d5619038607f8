// Loading of shared libraries at run time, by absolute path only.
//
// LoadNativeLibrary loads a library given by its full path; LoadSystemLibrary
// and PinSystemLibrary load one by file name from the system folder
// (PathService key DIR_SYSTEM; PinSystemLibrary keeps it loaded until the
// process ends); ScopedLoadedLibrary owns one loaded library and looks up its
// functions. Paths are Windows-shaped ("C:\Windows\System32\x.dll", mapped to
// the host by winsys) or host paths ("/usr/lib/x.so").
// The current folder and the loader's search path are never consulted: a
// relative path or bare name is refused rather than searched for, so a
// planted file in the current folder can never be loaded. A library beside
// the program is loaded by its full path. Every load runs inside a
// blocking-call scope.
//
// Failures give a null library and a Windows error number:
// ERROR_INVALID_PARAMETER (87) for a path that is not absolute,
// ERROR_BAD_NETPATH (53) for a server path, ERROR_MOD_NOT_FOUND (126) for a
// missing file, ERROR_ACCESS_DENIED (5) for one that cannot be read,
// ERROR_BAD_EXE_FORMAT (193) for a file that is not a loadable library,
// ERROR_NOT_FOUND (1168) when the system folder is unknown.

#ifndef BASE_NATIVE_LIBRARY_NATIVE_LIBRARY_H_
#define BASE_NATIVE_LIBRARY_NATIVE_LIBRARY_H_

#include <cstdint>
#include <string_view>

#include "base/files/file_path.h"

namespace base {

// A loaded library (one reference to it); null for none.
using NativeLibrary = void*;

inline constexpr uint32_t kErrorModNotFound = 126;
inline constexpr uint32_t kErrorBadExeFormat = 193;
inline constexpr uint32_t kErrorNotFound = 1168;

// Loads the library at the absolute path `path` (another reference when it is
// loaded already). Null on failure, with the error in `*error` when given.
NativeLibrary LoadNativeLibrary(const FilePath& path, uint32_t* error = nullptr);

// Loads `name` from the system folder; a library already loaded from there
// gets one more reference. Null on failure, with the error in `*error`.
NativeLibrary LoadSystemLibrary(std::u16string_view name, uint32_t* error = nullptr);

// Loads `name` from the system folder, or takes the loaded one, and pins it:
// it stays loaded until the process ends, whatever is released.
NativeLibrary PinSystemLibrary(std::u16string_view name, uint32_t* error = nullptr);

// Releases one reference taken by a load; null does nothing.
void UnloadNativeLibrary(NativeLibrary library);

// The address of the exported function `name`, or null.
void* GetFunctionPointerFromNativeLibrary(NativeLibrary library, const char* name);

// Whether the library at the absolute path `path` is loaded in the process
// now. Takes no reference.
bool IsNativeLibraryLoaded(const FilePath& path);

// Owner of one reference to a loaded library.
class ScopedLoadedLibrary {
 public:
  ScopedLoadedLibrary() = default;
  // Adopts `library` (one reference).
  explicit ScopedLoadedLibrary(NativeLibrary library) : library_(library) {}
  // Loads the library at `path`; check is_valid() and load_error().
  explicit ScopedLoadedLibrary(const FilePath& path);
  ScopedLoadedLibrary(const ScopedLoadedLibrary&) = delete;
  ScopedLoadedLibrary& operator=(const ScopedLoadedLibrary&) = delete;
  // Releases the held library.
  virtual ~ScopedLoadedLibrary();

  // Loads the library at `path` and holds it, releasing the one held before.
  // A failure leaves the holder empty with the error in load_error().
  // Loading the library already held stops the process: holding it twice
  // through one holder would leak a reference.
  void Load(const FilePath& path);

  // The exported function `name`, or null (always null when empty).
  void* GetFunctionPointer(const char* name) const;

  // Releases the held library now; the holder becomes empty.
  void Reset(NativeLibrary library = nullptr);

  // Gives up the held reference without releasing it.
  [[nodiscard]] NativeLibrary Release();

  bool is_valid() const { return library_ != nullptr; }
  NativeLibrary get() const { return library_; }
  // The error of the last load through this holder; 0 when it succeeded.
  uint32_t load_error() const { return load_error_; }

 private:
  NativeLibrary library_ = nullptr;
  uint32_t load_error_ = 0;
};

}  // namespace base

#endif  // BASE_NATIVE_LIBRARY_NATIVE_LIBRARY_H_
