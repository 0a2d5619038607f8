// PathService: where the well-known files and folders lie, by numeric key.
//
// PathService::Get answers the running program's path and folder, the
// Windows, system and program-files folders, the user's and all users'
// shell folders, the temporary and home folders and a few test-data folders.
// Answers come from a fixed chain of providers and are cached for the life
// of the process: a cached answer is never refreshed. The current folder
// (DIR_CURRENT) is the one key that is asked anew every time. Any thread may
// call Get; providers run without the cache lock held.

#ifndef BASE_FILES_PATH_SERVICE_H_
#define BASE_FILES_PATH_SERVICE_H_

#include "base/files/file_path.h"

namespace base {

enum PathKey : int {
  FILE_EXE = 1,                      // the running program's file
  FILE_MODULE = 2,                   // the file of the module holding this code
  DIR_EXE = 3,                       // the folder of FILE_EXE
  DIR_MODULE = 4,                    // the folder of FILE_MODULE
  DIR_ASSETS = 5,                    // DIR_MODULE
  DIR_TEMP = 6,                      // the user's temporary folder
  DIR_HOME = 7,                      // the user's profile (else temp, else "C:\")
  DIR_USER_DESKTOP = 8,              // the user's desktop
  DIR_CURRENT = 9,                   // the current folder; never cached
  DIR_SRC_TEST_DATA_ROOT = 10,       // the source tree's root (see kSourceRootVariable)
  DIR_OUT_TEST_DATA_ROOT = 11,       // DIR_MODULE
  DIR_GEN_TEST_DATA_ROOT = 12,       // DIR_OUT_TEST_DATA_ROOT\gen
  DIR_TEST_DATA = 13,                // DIR_SRC_TEST_DATA_ROOT\base\test\data, when it exists
  DIR_WINDOWS = 101,                 // "C:\Windows"
  DIR_SYSTEM = 102,                  // the system folder
  DIR_PROGRAM_FILES = 103,           // program files
  DIR_PROGRAM_FILESX86 = 104,        // 32-bit program files on a 64-bit system
  DIR_PROGRAM_FILES6432 = 105,       // program files
  DIR_IE_INTERNET_CACHE = 106,       // the Internet cache
  DIR_COMMON_START_MENU = 107,       // all users' start-menu programs
  DIR_START_MENU = 108,              // the user's start-menu programs
  DIR_COMMON_STARTUP = 109,          // all users' start-up folder
  DIR_USER_STARTUP = 110,            // the user's start-up folder
  DIR_ROAMING_APP_DATA = 111,        // the user's roaming application data
  DIR_LOCAL_APP_DATA = 112,          // the user's local application data
  DIR_COMMON_APP_DATA = 113,         // all users' application data
  DIR_APP_SHORTCUTS = 114,           // the user's application shortcuts
  DIR_COMMON_DESKTOP = 115,          // all users' desktop
  DIR_USER_QUICK_LAUNCH = 116,       // ...\Internet Explorer\Quick Launch
  DIR_TASKBAR_PINS = 117,            // DIR_USER_QUICK_LAUNCH\User Pinned\TaskBar
  DIR_IMPLICIT_APP_SHORTCUTS = 118,  // DIR_USER_QUICK_LAUNCH\User Pinned\ImplicitAppShortcuts
  DIR_WINDOWS_FONTS = 119,           // the fonts folder
};

// The environment variable that names the source tree's root for
// DIR_SRC_TEST_DATA_ROOT (relative values are taken against DIR_EXE).
inline constexpr char kSourceRootVariable[] = "KAVENSET_SOURCE_ROOT";

class PathService {
 public:
  PathService() = delete;

  // The path for `key` into `*path`; false, leaving `*path` alone, for an
  // unknown key or a folder that cannot be told. A path with a ".." component
  // is made absolute first. Successful answers are cached (except
  // DIR_CURRENT).
  static bool Get(int key, FilePath* path);

  // Makes `key` answer `path` from now on, as if it had been cached. For
  // tests.
  static void OverrideForTesting(int key, const FilePath& path);

  // Forgets every cached answer. For tests.
  static void ClearCacheForTesting();
};

}  // namespace base

#endif  // BASE_FILES_PATH_SERVICE_H_
