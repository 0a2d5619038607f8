/*
 * Walks folders using a stack of pending folders. The constructor seeds the stack with the root.
 * When the current listing runs out, Next pops the next folder, and ListRoot fills entries_ with
 * that folder's matching entries, pushing its subfolders when recursive. current_ indexes
 * entries_, and GetInfo reads the same slot.
 */
#include "drav/cache/directory_walker.h"

#include "drav/cache/file_utils.h"
#include "drav/common/drav_log.h"
#include "winsys/base/text_util.h"
#include "winsys/files/files.h"
#include "winsys/files_enum/files_enum.h"

namespace drav::cache {

DirectoryWalker::DirectoryWalker(const std::string& root, bool recursive, uint32_t file_types)
    : root_(root), file_types_(file_types), recursive_(recursive) {
  pending_folders_.push_back(root);
}

// current_ starts at 0 with entries_ empty, so the first call steps to 1, finds no entry and falls
// into the loop, which lists the root.
std::string DirectoryWalker::Next() {
  ++current_;
  if (current_ < entries_.size())
    return root_ + "\\" + entries_[current_]->name();
  // Folders whose listing is empty or fails are passed over until one yields an entry or the stack
  // runs dry. Popping from the back makes the walk last-pushed-first, so the last subfolder found
  // is listed next.
  while (current_ >= entries_.size()) {
    if (pending_folders_.empty())
      return std::string();
    // Trimming keeps one separator in the joined paths: "C:\app\" becomes "C:\app", giving
    // "C:\app\name".
    root_ = TrimTrailingSlashes(pending_folders_.back());
    pending_folders_.pop_back();
    entries_.clear();
    current_ = 0;
    ListRoot();
  }
  return root_ + "\\" + entries_[current_]->name();
}

std::shared_ptr<DirectoryEntry> DirectoryWalker::GetInfo() const {
  return current_ < entries_.size() ? entries_[current_] : nullptr;
}

void DirectoryWalker::ListRoot() {
  winsys::WIN32_FIND_DATAW data;
  winsys::HANDLE search =
      winsys::FindFirstFileExW(winsys::Utf8ToUtf16(root_ + "\\*.*"), winsys::FindExInfoStandard,
                               &data, winsys::FindExSearchNameMatch, nullptr, 0);
  if (search == winsys::INVALID_HANDLE_VALUE) {
    DravLog("Next", 3, "file", "FindFirstFileA. find none in dir. root=%s", root_.c_str());
    return;
  }
  bool first = true;
  do {
    const std::string name = winsys::Utf16ToUtf8(data.cFileName);
    if (first)
      DravLog("Next", 1, "file", "FindFirstFileA. found. name=%s, root=%s", name.c_str(),
              root_.c_str());
    if (name == "." || name == "..") {
      DravLog("Next", 1, "file", "will skip name=%s", name.c_str());
      first = false;
      continue;
    }
    const bool is_folder = (data.dwFileAttributes & winsys::FILE_ATTRIBUTE_DIRECTORY) != 0;
    if ((is_folder && (file_types_ & kWalkFolders)) || (!is_folder && (file_types_ & kWalkFiles))) {
      entries_.push_back(std::make_shared<DirectoryEntry>(name, data.dwFileAttributes,
                                                          data.nFileSizeHigh, data.nFileSizeLow));
      DravLog("Next", 1, "file",
              first ? "Found by FindFirstFileA. name=%s, isdir=%d"
                    : "Found by FindNextFileA. name=%s, isdir=%d",
              name.c_str(), is_folder ? 1 : 0);
    }
    // Subfolders are queued whatever file_types_ says, so a files-only walk still descends into
    // them.
    if (is_folder && recursive_)
      pending_folders_.push_back(root_ + "\\" + name);
    first = false;
  } while (winsys::FindNextFileW(search, &data));
  winsys::FindClose(search);
  DravLog("Next", 1, "file", "found finish in root=%s, directories size=%d, pending_size=%d",
          root_.c_str(), static_cast<int>(entries_.size()),
          static_cast<int>(pending_folders_.size()));
}

}  // namespace drav::cache
