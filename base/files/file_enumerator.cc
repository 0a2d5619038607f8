/*
 * Walks folders using a stack of pending folders and at most one open search handle. Each Next
 * pops a folder when no search is open, opens a search on it and steps through its entries with
 * FindNextFileW. It closes the handle when the folder's list ends. The caller's pattern is used
 * for the first search only; pattern_ is then reset to "*". GetInfo copies find_data_, the listing
 * of the entry that Next returned last.
 */
#include "base/files/file_enumerator.h"

#include <utility>

#include "base/logging/check_error.h"
#include "base/threading/scoped_blocking_call.h"
#include "winsys/files/files.h"

namespace base {

FileEnumerator::EntryInfo::EntryInfo() = default;

FileEnumerator::EntryInfo::EntryInfo(const winsys::WIN32_FIND_DATAW& find_data)
    : find_data_(find_data) {}

bool FileEnumerator::EntryInfo::IsDirectory() const {
  return (find_data_.dwFileAttributes & winsys::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

Time FileEnumerator::EntryInfo::GetLastModifiedTime() const {
  const winsys::FILETIME& time = find_data_.ftLastWriteTime;
  // FILETIME splits one 64-bit count into two 32-bit halves; for example, high 1 and low 2 combine
  // to 0x100000002.
  return Time::FromFileTime((uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
}

FileEnumerator::FileEnumerator(const FilePath& root_path, bool recursive, int file_type)
    : FileEnumerator(root_path, recursive, file_type, u"") {}

FileEnumerator::FileEnumerator(const FilePath& root_path,
                               bool recursive,
                               int file_type,
                               std::u16string_view pattern)
    : recursive_(recursive),
      file_type_(file_type),
      pattern_(pattern.empty() ? std::u16string(u"*") : std::u16string(pattern)) {
  // Expanded here so the kind test in Next only has to look at TYPE_FILES and TYPE_DIRECTORIES.
  if (file_type_ & TYPE_NAMES_ONLY)
    file_type_ |= TYPE_FILES | TYPE_DIRECTORIES;
  // No search is opened yet, so construction does no I/O; the first Next pops this root.
  pending_paths_.push(root_path);
}

FileEnumerator::~FileEnumerator() {
  // A walk abandoned before its end still holds the search handle of the folder it was in.
  if (find_handle_ != winsys::INVALID_HANDLE_VALUE)
    winsys::FindClose(find_handle_);
}

FileEnumerator::EntryInfo FileEnumerator::GetInfo() const {
  if (!has_find_data_) {
    TriggerNotReached();
    return EntryInfo();
  }
  return EntryInfo(find_data_);
}

FilePath FileEnumerator::Next() {
  ScopedBlockingCall scoped_blocking_call(FROM_HERE, BlockingType::kMayBlock);

  // Ends when no search is open and no folder is pending; both stay that way, so later calls also
  // return the empty path.
  while (has_find_data_ || !pending_paths_.empty()) {
    if (!has_find_data_) {
      root_path_ = pending_paths_.top();
      pending_paths_.pop();
      find_handle_ = winsys::FindFirstFileExW(
          root_path_.Append(pattern_).value(), winsys::FindExInfoBasic, &find_data_,
          winsys::FindExSearchNameMatch, nullptr, winsys::FIND_FIRST_EX_LARGE_FETCH);
      // Set even when the search could not start, so the check below clears it and moves on to the
      // next pending folder.
      has_find_data_ = true;
    } else if (!winsys::FindNextFileW(find_handle_, &find_data_)) {
      winsys::FindClose(find_handle_);
      find_handle_ = winsys::INVALID_HANDLE_VALUE;
    }

    // Reached both when a folder cannot be searched (a missing path, or a file) and when its list
    // is over.
    if (find_handle_ == winsys::INVALID_HANDLE_VALUE) {
      // The pattern selects entries of the root only; below it, all of them.
      has_find_data_ = false;
      pattern_ = u"*";
      continue;
    }

    const std::u16string_view name(find_data_.cFileName);
    if (name == u"." || (name == u".." && !(file_type_ & TYPE_INCLUDE_DOT_DOT)))
      continue;

    const FilePath abs_path = root_path_.Append(name);
    const bool is_dir = (find_data_.dwFileAttributes & winsys::FILE_ATTRIBUTE_DIRECTORY) != 0;
    // ".." is never pushed: searching it would climb to the parent and list the same folders
    // again.
    if (recursive_ && is_dir && name != u"..") {
      // Links and junctions are never entered; an unreadable entry counts as
      // one.
      const winsys::DWORD attributes = winsys::GetFileAttributesW(abs_path.value());
      if (attributes != winsys::INVALID_FILE_ATTRIBUTES &&
          !(attributes & winsys::FILE_ATTRIBUTE_REPARSE_POINT)) {
        // A stack, so the sub-folder found last is searched first, once the current folder's list
        // is over.
        pending_paths_.push(abs_path);
      }
    }
    // A folder has already been pushed even when folders are not reported, so a TYPE_FILES walk
    // still descends.
    if (file_type_ & (is_dir ? TYPE_DIRECTORIES : TYPE_FILES))
      return abs_path;
  }
  return FilePath();
}

void FileEnumerator::ForEach(const std::function<void(const FilePath&)>& callback) {
  for (FilePath path = Next(); !path.empty(); path = Next())
    callback(path);
}

}  // namespace base
