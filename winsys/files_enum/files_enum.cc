/*
 * Folder searches are built on opendir and readdir. FindFirstFileExW splits the text into folder
 * and pattern, opens the folder and wraps the DIR in a FindObject that it registers as a handle.
 * FindNextFileW and FindClose look that object up again by handle. Each Next call reads entries
 * until one both matches the pattern and can be described. Entries that vanish between readdir and
 * fstatat, or whose names are too long, are skipped without error.
 */
#include "winsys/files_enum/files_enum.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "winsys/base/file_time.h"
#include "winsys/base/text_util.h"
#include "winsys/handles/kernel_object.h"

namespace winsys {
namespace {

class FindObject : public KernelObject {
 public:
  FindObject(DIR* dir, std::u16string pattern) : dir_(dir), pattern_(std::move(pattern)) {}
  // The object owns the DIR and closes it only when the last shared reference to it is dropped.
  ~FindObject() override { closedir(dir_); }

  // Fills `data` with the next matching entry; false with the last error set
  // when there is none.
  bool Next(WIN32_FIND_DATAW* data);

 private:
  DIR* const dir_;
  const std::u16string pattern_;
};

bool IsSeparator(char16_t c) {
  return c == u'\\' || c == u'/';
}

char16_t FoldAscii(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// Whole-name wildcard match with backtracking over the last "*" only, which
// is enough because a later "*" can absorb whatever an earlier one would.
bool WildcardMatch(std::u16string_view pattern, std::u16string_view name) {
  size_t p = 0;
  size_t n = 0;
  size_t star = std::u16string_view::npos;
  size_t star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      star_n = n;
    } else if (p < pattern.size() &&
               (pattern[p] == u'?' || FoldAscii(pattern[p]) == FoldAscii(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::u16string_view::npos) {
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  // Trailing stars match the empty rest, so "abc*" matches "abc".
  while (p < pattern.size() && pattern[p] == u'*')
    ++p;
  return p == pattern.size();
}

// Describes the entry `name` of the open folder `dir_fd` in `data`; false
// when it vanished meanwhile or its name does not fit.
bool DescribeEntry(int dir_fd, const char* name, WIN32_FIND_DATAW* data) {
  struct stat link_info;
  // AT_SYMLINK_NOFOLLOW describes a link as itself, so its times and size are the link's own.
  if (fstatat(dir_fd, name, &link_info, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  const std::u16string wide_name = Utf8ToUtf16(name);
  // One slot of cFileName must stay free for the terminating zero.
  if (wide_name.size() >= MAX_PATH)
    return false;

  *data = WIN32_FIND_DATAW();
  DWORD attributes = 0;
  bool is_dir = S_ISDIR(link_info.st_mode);
  if (S_ISLNK(link_info.st_mode)) {
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    data->dwReserved0 = IO_REPARSE_TAG_SYMLINK;
    struct stat target;
    // The target is followed only to decide the directory bit; a broken link counts as not a
    // directory.
    is_dir = fstatat(dir_fd, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
  }
  if (is_dir)
    attributes |= FILE_ATTRIBUTE_DIRECTORY;
  // Read-only is the absence of every write bit, as for the file calls.
  if (!S_ISLNK(link_info.st_mode) && (link_info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
    attributes |= FILE_ATTRIBUTE_READONLY;
  if (attributes == 0)
    attributes = FILE_ATTRIBUTE_NORMAL;
  data->dwFileAttributes = attributes;

  data->ftLastWriteTime = TimespecToFileTime(link_info.st_mtim);
  data->ftLastAccessTime = TimespecToFileTime(link_info.st_atim);
  // Linux keeps no portable creation time; the status change time is the
  // closest stand-in the file calls also use.
  data->ftCreationTime = TimespecToFileTime(link_info.st_ctim);
  // Directories keep the zero size that the reset above gave them.
  if (!is_dir) {
    const uint64_t size = static_cast<uint64_t>(link_info.st_size);
    // The 64-bit size is split into two halves. For example, 0x140000000 bytes gives high 1 and
    // low 0x40000000.
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size);
  }
  wide_name.copy(data->cFileName, wide_name.size());
  data->cFileName[wide_name.size()] = 0;
  return true;
}

bool FindObject::Next(WIN32_FIND_DATAW* data) {
  for (;;) {
    // readdir returns null both at the end and on failure; only the reset errno tells the two
    // apart.
    errno = 0;
    const struct dirent* entry = readdir(dir_);
    if (!entry) {
      SetLastError(errno == 0 ? ERROR_NO_MORE_FILES : ErrorFromErrno(errno));
      return false;
    }
    if (!MatchesFindPattern(pattern_, Utf8ToUtf16(entry->d_name)))
      continue;
    if (DescribeEntry(dirfd(dir_), entry->d_name, data))
      return true;
  }
}

std::shared_ptr<FindObject> FindObjectFromHandle(HANDLE handle) {
  std::shared_ptr<FindObject> object =
      std::dynamic_pointer_cast<FindObject>(ReferenceObjectByHandle(handle));
  if (!object)
    SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

}  // namespace

bool MatchesFindPattern(std::u16string_view pattern, std::u16string_view name) {
  // A pattern ending in ".*" also matches a dotless name by its prefix: "a.*" matches "a", and
  // "*.*" matches "Makefile".
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == u".*" &&
      name.find(u'.') == std::u16string_view::npos &&
      WildcardMatch(pattern.substr(0, pattern.size() - 2), name)) {
    return true;
  }
  return WildcardMatch(pattern, name);
}

HANDLE FindFirstFileExW(std::u16string_view file_name,
                        FINDEX_INFO_LEVELS info_level,
                        WIN32_FIND_DATAW* find_data,
                        FINDEX_SEARCH_OPS search_op,
                        void* search_filter,
                        DWORD additional_flags) {
  if (!find_data || search_filter || search_op != FindExSearchNameMatch ||
      (info_level != FindExInfoStandard && info_level != FindExInfoBasic)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }

  // Split into folder and pattern; the folder keeps a separator that is its
  // root ("C:\", "\", "/").
  size_t last = file_name.size();
  // Afterwards, last is the index just past the final separator, or 0 when there is none.
  while (last > 0 && !IsSeparator(file_name[last - 1]))
    --last;
  std::u16string folder;
  if (last == 0) {
    // "C:x*" searches the drive-relative folder "C:" with the pattern "x*".
    const bool drive_relative = file_name.size() >= 2 && file_name[1] == u':';
    folder = drive_relative ? std::u16string(file_name.substr(0, 2)) : u".";
    if (drive_relative)
      last = 2;
  } else {
    // A root keeps its separator; any other folder drops it. For "C:\x*", last is 3 and the folder
    // is "C:\". For "C:\dir\*.tmp", the folder is "C:\dir" and the pattern is "*.tmp".
    const bool is_root = last == 1 || (last == 3 && file_name[1] == u':');
    folder = std::u16string(file_name.substr(0, is_root ? last : last - 1));
  }
  const std::u16string pattern(file_name.substr(last));

  const std::optional<std::string> linux_folder = ToLinuxPath(folder);
  // The last error set by ToLinuxPath is left as it is.
  if (!linux_folder)
    return INVALID_HANDLE_VALUE;
  DIR* dir = opendir(linux_folder->c_str());
  if (!dir) {
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                     : ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  auto object = std::make_shared<FindObject>(dir, pattern);
  WIN32_FIND_DATAW first;
  if (!object->Next(&first)) {
    // An empty result is reported as not found rather than as the end of a search that never
    // started.
    if (GetLastError() == ERROR_NO_MORE_FILES)
      SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *find_data = first;
  return CreateHandleForObject(std::move(object));
}

BOOL FindNextFileW(HANDLE find_file, WIN32_FIND_DATAW* find_data) {
  // The handle is checked before find_data, so a bad handle reports ERROR_INVALID_HANDLE even when
  // find_data is null.
  std::shared_ptr<FindObject> object = FindObjectFromHandle(find_file);
  if (!object)
    return 0;
  if (!find_data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return object->Next(find_data) ? 1 : 0;
}

BOOL FindClose(HANDLE find_file) {
  // Checking the kind first keeps CloseHandle from closing a handle that is not a search.
  if (!FindObjectFromHandle(find_file))
    return 0;
  return CloseHandle(find_file);
}

}  // namespace winsys
