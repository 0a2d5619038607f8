// What a folder holds, as one comparable value, for tests that check that
// an operation changed nothing (or exactly what it should) below a folder.
// Links are recorded, never followed. Plain Linux paths. For tests only.

#ifndef TESTING_FOLDER_SNAPSHOT_H_
#define TESTING_FOLDER_SNAPSHOT_H_

#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "testing/file_bytes.h"

namespace winsys::test {

// Everything below `root`, by path relative to it: "file:<bytes>", "dir",
// or "link:<target>". Empty for a folder that is empty or missing.
inline std::map<std::string, std::string> FolderSnapshot(const std::string& root) {
  std::map<std::string, std::string> tree;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::error_code ignored;
    const std::string path = std::filesystem::relative(it->path(), root, ignored).string();
    if (it->is_symlink(ignored)) {
      tree[path] = "link:" + std::filesystem::read_symlink(it->path(), ignored).string();
    } else if (it->is_directory(ignored)) {
      tree[path] = "dir";
    } else {
      const std::vector<uint8_t> bytes = ReadFileBytes(it->path().string());
      tree[path] = "file:" + std::string(bytes.begin(), bytes.end());
    }
  }
  return tree;
}

}  // namespace winsys::test

#endif  // TESTING_FOLDER_SNAPSHOT_H_
