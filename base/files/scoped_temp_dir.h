// ScopedTempDir owns a temporary folder and deletes it, with everything
// inside it, when it is destroyed. An empty ScopedTempDir owns nothing.
// One owner; not copyable.

#ifndef BASE_FILES_SCOPED_TEMP_DIR_H_
#define BASE_FILES_SCOPED_TEMP_DIR_H_

#include "base/files/file_path.h"

namespace base {

class ScopedTempDir {
 public:
  // Owns nothing.
  ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  // Deletes the owned folder; a failure is ignored and leaves it on disk.
  ~ScopedTempDir();

  // Creates a new folder "scoped_dir<pid>_<random>" where
  // CreateNewTempDirectory puts it. False when one is owned already (it is
  // kept) or the creation fails.
  [[nodiscard]] bool CreateUniqueTempDir();

  // Creates `base_path` (with missing parents) and a new folder
  // "scoped_dir<pid>_<random>" inside it. False when one is owned already.
  [[nodiscard]] bool CreateUniqueTempDirUnderPath(const FilePath& base_path);

  // Takes ownership of `path`, which must be an existing folder or one that
  // can be created. False when one is owned already.
  [[nodiscard]] bool Set(const FilePath& path);

  // Deletes the owned folder with everything inside (read-only entries
  // too). The object owns nothing afterwards only when that succeeded.
  // False when nothing is owned or the deletion failed.
  [[nodiscard]] bool Delete();

  // Gives up ownership without deleting: returns the folder and owns
  // nothing.
  [[nodiscard]] FilePath Take();

  // The owned folder, or the empty path.
  const FilePath& GetPath() const { return path_; }

  // Whether a folder is owned.
  bool IsValid() const { return !path_.empty(); }

 private:
  FilePath path_;
};

}  // namespace base

#endif  // BASE_FILES_SCOPED_TEMP_DIR_H_
