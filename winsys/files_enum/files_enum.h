// Folder searches by wildcard pattern: FindFirstFileExW, FindNextFileW and
// FindClose.
//
// A search names a folder and a pattern in one text ("C:\dir\*.tmp"); the
// folder part goes through winsys::ToLinuxPath like every other path. The
// entries come in the order the file system lists them, "." and ".."
// included. Patterns match the whole name, ignoring ASCII case: "*" matches
// any run of characters, "?" exactly one, and a pattern that ends in ".*"
// also matches a name without a dot ("*.*" matches everything, "a.*"
// matches "a"). Other characters match themselves.
//
// A symbolic link is reported as itself with FILE_ATTRIBUTE_REPARSE_POINT
// and dwReserved0 IO_REPARSE_TAG_SYMLINK, plus FILE_ATTRIBUTE_DIRECTORY when
// it points to a folder; size and times are those of the link. Names that
// are not valid UTF-8 are reported with U+FFFD in place of the bad bytes.
//
// Not here: short names (cAlternateFileName stays empty), the
// directories-only search operation and case-sensitive searches.

#ifndef WINSYS_FILES_ENUM_FILES_ENUM_H_
#define WINSYS_FILES_ENUM_FILES_ENUM_H_

#include <string_view>

#include "winsys/base/last_error.h"
#include "winsys/files/files.h"
#include "winsys/handles/handles.h"
#include "winsys/paths/paths.h"

namespace winsys {

inline constexpr DWORD IO_REPARSE_TAG_SYMLINK = 0xA000000C;

// FindFirstFileExW flags; both only tune the platform's fetching and are
// accepted here without effect.
inline constexpr DWORD FIND_FIRST_EX_CASE_SENSITIVE = 0x1;
inline constexpr DWORD FIND_FIRST_EX_LARGE_FETCH = 0x2;

enum FINDEX_INFO_LEVELS { FindExInfoStandard = 0, FindExInfoBasic = 1 };
enum FINDEX_SEARCH_OPS { FindExSearchNameMatch = 0 };

// One entry of a search.
struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes = 0;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh = 0;
  DWORD nFileSizeLow = 0;
  DWORD dwReserved0 = 0;  // The reparse tag of a reparse point.
  DWORD dwReserved1 = 0;
  char16_t cFileName[MAX_PATH] = {};
  char16_t cAlternateFileName[14] = {};
};

// Starts a search of `file_name` (folder and pattern; a text without a
// separator searches the current folder) and fills `find_data` with the
// first matching entry. Returns a search handle for FindNextFileW and
// FindClose, or INVALID_HANDLE_VALUE with the last error:
// ERROR_FILE_NOT_FOUND when nothing matches (also for an empty pattern),
// ERROR_PATH_NOT_FOUND when the folder is missing or not a folder,
// ERROR_ACCESS_DENIED when it cannot be listed, ERROR_INVALID_PARAMETER for a
// null `find_data`, an unknown level or a search operation other than
// FindExSearchNameMatch, or that of ToLinuxPath. `search_filter` must be null.
HANDLE FindFirstFileExW(std::u16string_view file_name,
                        FINDEX_INFO_LEVELS info_level,
                        WIN32_FIND_DATAW* find_data,
                        FINDEX_SEARCH_OPS search_op,
                        void* search_filter,
                        DWORD additional_flags);

// The next matching entry of the search. 0 with ERROR_NO_MORE_FILES after
// the last one, ERROR_INVALID_HANDLE for a handle that is not a search.
BOOL FindNextFileW(HANDLE find_file, WIN32_FIND_DATAW* find_data);

// Ends a search and frees its handle. 0 with ERROR_INVALID_HANDLE for a
// handle that is not a search (which stays open).
BOOL FindClose(HANDLE find_file);

// Whether `name` matches `pattern` by the rules above.
bool MatchesFindPattern(std::u16string_view pattern, std::u16string_view name);

}  // namespace winsys

#endif  // WINSYS_FILES_ENUM_FILES_ENUM_H_
