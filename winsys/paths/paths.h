// Where Windows-shaped paths lie on this host, and the calls that name the
// system's folders: the current folder, the temporary folder, the Windows and
// system folders, the shell's known folders and the paths of loaded modules.
//
// The system's code keeps Windows-shaped paths ("C:\Program Files\x"); only
// at a system call do they become host paths, through ToLinuxPath:
// - "X:\..." lies in the drive folder <machine root>/drives/x. The profile
//   of the current user, "C:\Users\<user name>", lies in <user root>/profile
//   instead, so per-user data stays with the user.
// - A path that starts with "/" is a host path, taken as it is ("\" becomes
//   "/").
// - Relative paths, "\rest" (root of the current drive) and "X:rest" (drive
//   relative) are resolved against the current folder first.
// - "." and ".." of a drive path are resolved in the text, never above the
//   drive's root, so no text can leave the drive folder.
// - Server paths ("\\server\share", "\\.\device") do not exist here.
// The reverse (FromLinuxPath) gives back the Windows shape of a host path
// that lies in a drive folder or the profile, and the host path otherwise.
//
// Known folders are created on first request, as they always exist on the
// system the program was written for.

#ifndef WINSYS_PATHS_PATHS_H_
#define WINSYS_PATHS_PATHS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "winsys/base/last_error.h"
#include "winsys/base/win_types.h"
#include "winsys/handles/handles.h"

namespace winsys {

using UINT = uint32_t;
using HMODULE = void*;
using HWND = void*;

inline constexpr DWORD MAX_PATH = 260;

// The full Windows-shaped form of `path`: relative forms resolved against
// the current folder, "." and ".." of drive paths resolved, separators of a
// drive path made "\". A host path ("/...") keeps its text with "/" as
// separator. Failure gives nothing, with the last error ERROR_INVALID_NAME
// (empty, NUL inside, "X:" with a non-letter), ERROR_BAD_NETPATH (server and
// device paths) or that of reading the current folder.
std::optional<std::u16string> GetFullWindowsPath(std::u16string_view path);

// The host path of a Windows-shaped path, as described above. Failure gives
// nothing, with the last error as for GetFullWindowsPath.
std::optional<std::string> ToLinuxPath(std::u16string_view windows_path);

// The Windows shape of an absolute host path: "C:\..." for one below a
// drive folder or the profile, else the host path widened from UTF-8.
std::u16string FromLinuxPath(std::string_view linux_path);

// The current user's name, as it appears in the profile folder's path.
std::u16string GetUserName();

// The current folder in Windows shape without a trailing separator, except
// for a drive root ("C:\"). Returns its length when it fits `size` units with
// its NUL; else the size needed, NUL included, leaving `buffer` alone.
// 0 on failure, with the last error.
DWORD GetCurrentDirectoryW(DWORD size, char16_t* buffer);

// Makes `path` (any form ToLinuxPath takes) the current folder. Nonzero on
// success; 0 with ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND /
// ERROR_DIRECTORY (not a folder) / ERROR_ACCESS_DENIED.
BOOL SetCurrentDirectoryW(const char16_t* path);

// The full form of `file_name` (see GetFullWindowsPath) into `buffer`, with
// `*file_part` (when given) at its last component, or null when it ends in a
// separator. Returns its length when it fits with its NUL, else the size
// needed; 0 on failure, with the last error.
DWORD GetFullPathNameW(const char16_t* file_name,
                       DWORD size,
                       char16_t* buffer,
                       char16_t** file_part);

// The user's temporary folder, "C:\Users\<user>\AppData\Local\Temp\", with
// its trailing "\"; created when missing. Returns the length when it fits with
// its NUL, else the size needed; 0 on failure.
DWORD GetTempPathW(DWORD size, char16_t* buffer);

// "C:\Windows" and "C:\Windows\System32", created when missing. Return the
// length when the text fits with its NUL, else the size needed (NUL
// included); 0 on failure.
UINT GetWindowsDirectoryW(char16_t* buffer, UINT size);
UINT GetSystemDirectoryW(char16_t* buffer, UINT size);

// The file of a loaded module: null for the program itself, else any
// address inside the module (its base, or a function or object of it).
// The path is in Windows shape (FromLinuxPath). Returns the length copied;
// when it does not fit, the text cut to `size` - 1 units plus NUL, `size`,
// and ERROR_INSUFFICIENT_BUFFER. 0 with ERROR_MOD_NOT_FOUND (126) for an
// address in no module.
DWORD GetModuleFileNameW(HMODULE module, char16_t* buffer, DWORD size);

// Shell folder identifiers (the ones the system asks for).
inline constexpr int CSIDL_PROGRAMS = 2;
inline constexpr int CSIDL_STARTUP = 7;
inline constexpr int CSIDL_DESKTOPDIRECTORY = 16;
inline constexpr int CSIDL_FONTS = 20;
inline constexpr int CSIDL_COMMON_PROGRAMS = 23;
inline constexpr int CSIDL_COMMON_STARTUP = 24;
inline constexpr int CSIDL_COMMON_DESKTOPDIRECTORY = 25;
inline constexpr int CSIDL_APPDATA = 26;
inline constexpr int CSIDL_LOCAL_APPDATA = 28;
inline constexpr int CSIDL_INTERNET_CACHE = 32;
inline constexpr int CSIDL_COMMON_APPDATA = 35;
inline constexpr int CSIDL_WINDOWS = 36;
inline constexpr int CSIDL_SYSTEM = 37;
inline constexpr int CSIDL_PROGRAM_FILES = 38;
inline constexpr int CSIDL_PROFILE = 40;
inline constexpr int CSIDL_PROGRAM_FILESX86 = 42;
// Or-ed into a CSIDL: create the folder when missing (they always are).
inline constexpr int CSIDL_FLAG_CREATE = 0x8000;

// SHGetFolderPathW flag values.
inline constexpr DWORD SHGFP_TYPE_CURRENT = 0;
inline constexpr DWORD SHGFP_TYPE_DEFAULT = 1;

// Known folder identifiers.
inline constexpr GUID FOLDERID_ApplicationShortcuts = {
    0xA3918781,
    0xE5F2,
    0x4890,
    {0xB3, 0xD9, 0xA7, 0xE5, 0x43, 0x32, 0x32, 0x8C}};
inline constexpr GUID FOLDERID_ProgramFilesX64 = {0x6D809377,
                                                  0x6AF0,
                                                  0x444B,
                                                  {0x89, 0x57, 0xA3, 0x77, 0x3F, 0x02, 0x20, 0x0E}};

// The folder `csidl` (CSIDL_FLAG_CREATE allowed) into `path`, which holds
// MAX_PATH units. `window` and `token` must be null (no other user's folders
// exist here); `flags` is SHGFP_TYPE_CURRENT or SHGFP_TYPE_DEFAULT (the same
// here). S_OK; E_INVALIDARG for an unknown folder, a non-null token or a null
// `path`; the Win32 HRESULT (0x8007xxxx) of the error when the folder cannot
// be created.
HRESULT SHGetFolderPathW(HWND window, int csidl, HANDLE token, DWORD flags, char16_t* path);

// The known folder `folder_id` as a new text in `*path`, to be freed with
// CoTaskMemFree (on failure `*path` is null). `flags` are accepted and have
// no effect; `token` must be null. S_OK; E_INVALIDARG for an unknown folder,
// a token or a null `path`; the Win32 HRESULT of the error when the folder
// cannot be created.
HRESULT SHGetKnownFolderPath(const GUID& folder_id, DWORD flags, HANDLE token, char16_t** path);

// The task allocator of texts that shell calls hand out. Freeing null does
// nothing.
void* CoTaskMemAlloc(size_t size);
void CoTaskMemFree(void* memory);

}  // namespace winsys

#endif  // WINSYS_PATHS_PATHS_H_
