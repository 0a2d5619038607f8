// The private folder of a fuzz target or benchmark: made once per process
// below $TMPDIR (else /tmp), removed with all it holds when the process
// exits. A process that dies leaves it in the run's temporary folder, which
// its runner removes.

#ifndef TESTING_PRIVATE_FOLDER_H_
#define TESTING_PRIVATE_FOLDER_H_

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace winsys::test {

namespace internal {

inline std::filesystem::path& MadeFolder() {
  static std::filesystem::path folder;
  return folder;
}

inline void RemoveMadeFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(MadeFolder(), ignored);
}

}  // namespace internal

// The folder "<temporary folder>/<prefix>.XXXXXX", made at the first call;
// later calls return the same folder. Stops the process when it cannot be
// made.
inline const std::filesystem::path& PrivateFolder(const char* prefix) {
  static const bool made = [prefix] {
    const char* temp = getenv("TMPDIR");
    std::string folder = std::string(temp && *temp ? temp : "/tmp") + "/" + prefix + ".XXXXXX";
    if (!mkdtemp(folder.data())) {
      fprintf(stderr, "cannot make a private folder: %s\n", folder.c_str());
      __builtin_trap();
    }
    internal::MadeFolder() = folder;
    atexit(internal::RemoveMadeFolder);
    return true;
  }();
  (void)made;
  return internal::MadeFolder();
}

// A private folder whose "system" subfolder becomes the stand-in's system
// root (WINSYS_ROOT), so that everything the stand-in keeps stays in there.
// Call it before anything of the stand-in runs.
inline const std::filesystem::path& PrivateSystemRoot(const char* prefix) {
  const std::filesystem::path& folder = PrivateFolder(prefix);
  setenv("WINSYS_ROOT", (folder / "system").c_str(), 1);
  return folder;
}

}  // namespace winsys::test

#endif  // TESTING_PRIVATE_FOLDER_H_
