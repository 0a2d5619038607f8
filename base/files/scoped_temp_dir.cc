/*
 * ScopedTempDir owns at most one folder, recorded in path_; an empty path means nothing is owned.
 * Every acquiring method refuses while a folder is held, so an owned folder is never silently
 * dropped. Delete clears path_ only after a successful recursive deletion. The destructor calls it
 * and ignores the result. Take hands the path out without deleting anything.
 */
#include "base/files/scoped_temp_dir.h"

#include <utility>

#include "base/files/file_util.h"
#include "base/files/file_util_temp.h"

namespace base {
namespace {

constexpr char16_t kScopedDirPrefix[] = u"scoped_dir";

}  // namespace

ScopedTempDir::ScopedTempDir() = default;

ScopedTempDir::~ScopedTempDir() {
  if (!path_.empty())
    (void)Delete();
}

bool ScopedTempDir::CreateUniqueTempDir() {
  if (!path_.empty())
    return false;
  return CreateNewTempDirectory(kScopedDirPrefix, &path_);
}

bool ScopedTempDir::CreateUniqueTempDirUnderPath(const FilePath& base_path) {
  if (!path_.empty())
    return false;
  if (!CreateDirectory(base_path))
    return false;
  return CreateTemporaryDirInDir(base_path, kScopedDirPrefix, &path_);
}

bool ScopedTempDir::Set(const FilePath& path) {
  if (!path_.empty())
    return false;
  if (!DirectoryExists(path) && !CreateDirectory(path))
    return false;
  path_ = path;
  return true;
}

bool ScopedTempDir::Delete() {
  if (path_.empty())
    return false;
  const bool deleted = DeletePathRecursively(path_);
  if (deleted)
    path_.clear();
  return deleted;
}

FilePath ScopedTempDir::Take() {
  return std::exchange(path_, FilePath());
}

}  // namespace base
