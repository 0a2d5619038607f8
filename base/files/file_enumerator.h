// FileEnumerator walks the entries of a folder, optionally of its whole
// subtree, and hands out their full paths one at a time, filtered by a name
// pattern and by kind (files, folders).
//
// The pattern filters only the entries of the root folder; below a matching
// folder everything is reported. Links (reparse points) are reported but
// never entered. Entries of one folder come in the order the file system
// lists them; sub-folders are searched after the current folder, the last
// one found first. Errors are never reported: a folder that cannot be
// searched contributes no entries. Not thread-safe; one owner.

#ifndef BASE_FILES_FILE_ENUMERATOR_H_
#define BASE_FILES_FILE_ENUMERATOR_H_

#include <cstdint>
#include <functional>
#include <stack>
#include <string>

#include "base/files/file.h"
#include "base/files/file_path.h"
#include "base/time/time.h"
#include "winsys/files_enum/files_enum.h"
#include "winsys/handles/handles.h"

namespace base {

class FileEnumerator {
 public:
  // What one entry of the walk looked like when it was listed.
  class EntryInfo {
   public:
    // All zero.
    EntryInfo();
    explicit EntryInfo(const winsys::WIN32_FIND_DATAW& find_data);

    // Whether the entry is a folder (or a link to one).
    bool IsDirectory() const;
    // The entry's last-write time.
    Time GetLastModifiedTime() const;

    const winsys::WIN32_FIND_DATAW& find_data() const { return find_data_; }

   private:
    winsys::WIN32_FIND_DATAW find_data_;
  };

  // Kinds to report; a bit set.
  enum FileType : int32_t {
    TYPE_FILES = 1,
    TYPE_DIRECTORIES = 2,
    // Also reports ".." entries (as folder + "..").
    TYPE_INCLUDE_DOT_DOT = 4,
    // Files and folders both (adds TYPE_FILES and TYPE_DIRECTORIES).
    TYPE_NAMES_ONLY = 8,
  };

  // Walks `root_path` with the pattern "*". With `recursive`, folders below
  // are searched too.
  FileEnumerator(const FilePath& root_path, bool recursive, int file_type);
  // As above with a wildcard pattern ("*.tmp"); an empty pattern means "*".
  FileEnumerator(const FilePath& root_path,
                 bool recursive,
                 int file_type,
                 std::u16string_view pattern);
  FileEnumerator(const FileEnumerator&) = delete;
  FileEnumerator& operator=(const FileEnumerator&) = delete;
  ~FileEnumerator();

  // The full path of the next selected entry, or the empty path once the
  // walk is over (and on every later call).
  FilePath Next();

  // What was listed of the entry that Next returned last. Called before the
  // first Next or after the end, it reports a not-reached point and returns
  // all-zero information.
  EntryInfo GetInfo() const;

  // Calls `callback` with every remaining path of the walk.
  void ForEach(const std::function<void(const FilePath&)>& callback);

  // Always FILE_OK: search failures are skipped, not reported.
  File::Error GetError() const { return error_; }

 private:
  FilePath root_path_;
  const bool recursive_;
  int file_type_;
  std::u16string pattern_;
  std::stack<FilePath> pending_paths_;

  winsys::HANDLE find_handle_ = winsys::INVALID_HANDLE_VALUE;
  bool has_find_data_ = false;
  winsys::WIN32_FIND_DATAW find_data_;
  File::Error error_ = File::FILE_OK;
};

}  // namespace base

#endif  // BASE_FILES_FILE_ENUMERATOR_H_
