/*
 * Maps Windows-shaped paths onto the Linux host and back. GetFullWindowsPath turns any input into
 * either a normalized "X:\..." path or a host path starting with "/", resolving relative names
 * against the host's current folder. ToLinuxPath sends C:\Users\<user name> into the user root's
 * profile folder and every other drive path to a one-letter folder under the machine root's
 * "drives"; FromLinuxPath reverses both and leaves other host paths as they are. The directory,
 * temp, shell-folder and module queries are built on these, create the folders they name when
 * missing, and return text through CopyOut's buffer-size rule.
 */
#include "winsys/paths/paths.h"

#include <dlfcn.h>
#include <link.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "winsys/base/system_root.h"
#include "winsys/base/text_util.h"

namespace winsys {

namespace {

constexpr DWORD kErrorBadNetPath = 53;
constexpr DWORD kErrorModNotFound = 126;
constexpr DWORD kErrorDirectory = 267;

// Only the low byte of a CSIDL picks the folder; the bits above it are dropped before ShellFolder
// is consulted.
constexpr int kCsidlMask = 0x00FF;

bool IsSeparator(char16_t c) {
  return c == u'\\' || c == u'/';
}

bool IsAsciiLetter(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

char16_t AsciiUpper(char16_t c) {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - (u'a' - u'A')) : c;
}

// Only ASCII letters are folded; any other unit must match exactly, so non-ASCII user names
// compare case-sensitively.
bool EqualsAsciiIgnoreCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i]))
      return false;
  }
  return true;
}

// Strict UTF-16 -> UTF-8: false for a lone surrogate, which has no UTF-8
// form (replacing it would let two names reach one file).
bool Utf16ToUtf8Strict(std::u16string_view text, std::string* out) {
  if (!IsWellFormedUtf16(text))
    return false;
  *out = Utf16ToUtf8(text);
  return true;
}

// Only backslashes become slashes; "." and ".." and doubled separators are left as written.
std::u16string HostPathText(std::u16string_view path) {
  std::u16string text(path);
  for (char16_t& c : text) {
    if (c == u'\\')
      c = u'/';
  }
  return text;
}

// "X:\a\b" from a drive letter and the text after "X:", with "." and ".."
// resolved and never above the root.
std::u16string NormalizeDrivePath(char16_t letter, std::u16string_view rest) {
  // The loop runs while pos <= size so the component after the last separator is seen; empty
  // components from doubled separators and "." are dropped, and ".." at the root is ignored.
  // Example: "\a\.\b\..\..\..\c" gives [a], [a,b], [a], [], [], [c], so the result is "X:\c".
  std::vector<std::u16string_view> components;
  size_t pos = 0;
  while (pos <= rest.size()) {
    size_t end = pos;
    while (end < rest.size() && !IsSeparator(rest[end]))
      ++end;
    const std::u16string_view component = rest.substr(pos, end - pos);
    if (component == u"..") {
      if (!components.empty())
        components.pop_back();
    } else if (!component.empty() && component != u".") {
      components.push_back(component);
    }
    pos = end + 1;
  }
  // The letter is uppercased and the result ends in a separator only when it is the bare root
  // "X:\".
  std::u16string full{AsciiUpper(letter), u':', u'\\'};
  for (size_t i = 0; i < components.size(); ++i) {
    if (i > 0)
      full += u'\\';
    full.append(components[i]);
  }
  return full;
}

bool HasDrivePrefix(std::u16string_view path) {
  return path.size() >= 2 && path[1] == u':' && IsAsciiLetter(path[0]);
}

// getcwd reports ERANGE when the buffer is too short, so the buffer doubles and retries; any other
// failure yields an empty string with errno left for the caller.
std::string CurrentHostDirectory() {
  std::vector<char> buffer(256);
  while (true) {
    if (getcwd(buffer.data(), buffer.size()))
      return std::string(buffer.data());
    if (errno != ERANGE)
      return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

// The current folder in Windows shape; nothing (last error set) when it
// cannot be read.
std::optional<std::u16string> CurrentWindowsDirectory() {
  const std::string host = CurrentHostDirectory();
  if (host.empty()) {
    SetLastError(ErrorFromErrno(errno));
    return std::nullopt;
  }
  // Inside the profile or drives folders this gives the drive form; anywhere else the host path
  // itself, beginning with "/".
  return FromLinuxPath(host);
}

// `linux_path` without `root` when it lies at or below it; nothing else.
std::optional<std::string_view> StripRoot(std::string_view linux_path, const std::string& root) {
  // The match must end at a '/' or at the end, so a root "/m/drives" does not match "/m/drives2";
  // the rest is empty when the path is the root itself.
  if (root.empty() || linux_path.substr(0, root.size()) != root)
    return std::nullopt;
  const std::string_view rest = linux_path.substr(root.size());
  if (!rest.empty() && rest[0] != '/')
    return std::nullopt;
  return rest;
}

// The root as written and, when different, with its links resolved (the
// current folder comes back resolved).
std::vector<std::string> RootForms(const std::string& root) {
  std::vector<std::string> forms{root};
  // getcwd returns a path with links resolved, so a root that runs through a link is also tried in
  // resolved form; realpath's buffer is released here.
  if (char* resolved = realpath(root.c_str(), nullptr)) {
    if (root != resolved)
      forms.emplace_back(resolved);
    free(resolved);
  }
  return forms;
}

std::string ProfileHostFolder() {
  return UserRoot() + "/profile";
}

std::string DrivesHostFolder() {
  return MachineRoot() + "/drives";
}

std::u16string ProfileWindowsFolder() {
  return u"C:\\Users\\" + GetUserName();
}

// The buffer-size rule: when the buffer is null or too small, the return is the length needed
// including the terminator; on success, the length without it. Example: "C:\Windows" is 10 units,
// so size 10 returns 11 and size 11 copies and returns 10.
DWORD CopyOut(const std::u16string& text, char16_t* buffer, DWORD size) {
  if (!buffer || size < text.size() + 1)
    return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
  buffer[text.size()] = u'\0';
  return static_cast<DWORD>(text.size());
}

// 0 maps to E_FAIL so a failure can never read as success; otherwise the Win32 code lands in the
// low 16 bits, e.g. 5 gives 0x80070005.
HRESULT HResultFromWin32(DWORD error) {
  if (error == 0)
    return E_FAIL;
  return static_cast<HRESULT>(0x80070000u | (error & 0xFFFF));
}

// Creates the folder `windows_path` with its parents; 0 or the error.
DWORD EnsureFolder(const std::u16string& windows_path) {
  // ToLinuxPath has already set the last error when it fails, so that code is passed on.
  const std::optional<std::string> host = ToLinuxPath(windows_path);
  if (!host)
    return GetLastError();
  std::error_code error;
  // The error from create_directories alone does not decide: success is a directory existing
  // afterwards, whether made now or already there; a file in the way gives that error or
  // ERROR_PATH_NOT_FOUND.
  std::filesystem::create_directories(*host, error);
  struct stat st;
  if (stat(host->c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return ERROR_SUCCESS;
  return error ? ErrorFromErrno(error.value()) : ERROR_PATH_NOT_FOUND;
}

// The Windows path of a shell folder; nothing for an unknown one.
std::optional<std::u16string> ShellFolder(int csidl) {
  // Folders under the profile map into the profile host folder through ToLinuxPath; the others
  // land under drives/c.
  const std::u16string profile = ProfileWindowsFolder();
  const std::u16string roaming = profile + u"\\AppData\\Roaming";
  const std::u16string local = profile + u"\\AppData\\Local";
  const std::u16string common = u"C:\\ProgramData";
  switch (csidl) {
    case CSIDL_PROGRAMS:
      return roaming + u"\\Microsoft\\Windows\\Start Menu\\Programs";
    case CSIDL_STARTUP:
      return roaming + u"\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
    case CSIDL_DESKTOPDIRECTORY:
      return profile + u"\\Desktop";
    case CSIDL_FONTS:
      return u"C:\\Windows\\Fonts";
    case CSIDL_COMMON_PROGRAMS:
      return common + u"\\Microsoft\\Windows\\Start Menu\\Programs";
    case CSIDL_COMMON_STARTUP:
      return common + u"\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
    case CSIDL_COMMON_DESKTOPDIRECTORY:
      return u"C:\\Users\\Public\\Desktop";
    case CSIDL_APPDATA:
      return roaming;
    case CSIDL_LOCAL_APPDATA:
      return local;
    case CSIDL_INTERNET_CACHE:
      return local + u"\\Microsoft\\Windows\\INetCache";
    case CSIDL_COMMON_APPDATA:
      return common;
    case CSIDL_WINDOWS:
      return u"C:\\Windows";
    case CSIDL_SYSTEM:
      return u"C:\\Windows\\System32";
    case CSIDL_PROGRAM_FILES:
      return u"C:\\Program Files";
    case CSIDL_PROFILE:
      return profile;
    case CSIDL_PROGRAM_FILESX86:
      return u"C:\\Program Files (x86)";
    default:
      return std::nullopt;
  }
}

// The directory text of a folder that always exists, created when missing.
// 0 with the last error when it cannot be.
DWORD SystemFolder(const std::u16string& windows_path, char16_t* buffer, DWORD size) {
  if (const DWORD error = EnsureFolder(windows_path); error != ERROR_SUCCESS) {
    SetLastError(error);
    return 0;
  }
  return CopyOut(windows_path, buffer, size);
}

struct ModuleLookup {
  uintptr_t address = 0;
  bool found = false;
  std::string name;
};

// dl_iterate_phdr calls this once per loaded object; returning 1 stops the walk at the first
// object with a loadable segment holding the address, 0 moves on. A segment's address is the
// object's load bias plus p_vaddr.
int FindModule(dl_phdr_info* info, size_t, void* data) {
  auto* lookup = static_cast<ModuleLookup*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD)
      continue;
    const uintptr_t begin = info->dlpi_addr + header.p_vaddr;
    if (lookup->address >= begin && lookup->address < begin + header.p_memsz) {
      lookup->found = true;
      lookup->name = info->dlpi_name ? info->dlpi_name : "";
      return 1;
    }
  }
  return 0;
}

std::string ProgramFile() {
  std::vector<char> buffer(256);
  while (true) {
    // readlink neither terminates nor reports truncation, so a result filling the whole buffer may
    // be cut short; the buffer doubles until the length comes back smaller.
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0)
      return std::string();
    if (static_cast<size_t>(length) < buffer.size())
      return std::string(buffer.data(), static_cast<size_t>(length));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::optional<std::u16string> GetFullWindowsPath(std::u16string_view path) {
  // An embedded NUL would cut the name short on the host side, so it is rejected as an invalid
  // name.
  if (path.empty() || path.find(u'\0') != std::u16string_view::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return std::nullopt;
  }
  // A leading '/' marks a host path; it is returned with backslashes turned into slashes and no
  // normalization.
  if (path[0] == u'/')
    return HostPathText(path);
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // "\\?\C:\..." names a drive path without the length limit.
    const std::u16string_view rest = path.substr(std::min<size_t>(4, path.size()));
    // Example: "\\?\c:\a\..\b" leaves rest "c:\a\..\b", which becomes "C:\b"; "\\?\c:" alone gives
    // "C:\". Any other double-separator prefix, such as a server share, fails with
    // kErrorBadNetPath.
    if (path.size() >= 4 && path[2] == u'?' && IsSeparator(path[3]) && HasDrivePrefix(rest) &&
        (rest.size() == 2 || IsSeparator(rest[2]))) {
      return NormalizeDrivePath(rest[0], rest.substr(2));
    }
    SetLastError(kErrorBadNetPath);
    return std::nullopt;
  }
  if (path.size() >= 2 && path[1] == u':') {
    if (!IsAsciiLetter(path[0])) {
      SetLastError(ERROR_INVALID_NAME);
      return std::nullopt;
    }
    const std::u16string_view rest = path.substr(2);
    if (rest.empty() || IsSeparator(rest[0]))
      return NormalizeDrivePath(path[0], rest);
    // Drive-relative: against the current folder when it is on that drive,
    // else against the drive's root.
    const std::optional<std::u16string> current = CurrentWindowsDirectory();
    if (current && HasDrivePrefix(*current) && AsciiUpper((*current)[0]) == AsciiUpper(path[0]))
      return NormalizeDrivePath(path[0], current->substr(2) + u"\\" + std::u16string(rest));
    return NormalizeDrivePath(path[0], rest);
  }
  // Only names with no drive and no double-separator prefix reach here, and they need the current
  // folder; its failure is passed on with the last error set.
  const std::optional<std::u16string> current = CurrentWindowsDirectory();
  if (!current)
    return std::nullopt;
  const bool current_on_drive = HasDrivePrefix(*current);
  if (IsSeparator(path[0])) {
    // The root of the current drive; the host's root when the current folder
    // is a host path.
    if (current_on_drive)
      return NormalizeDrivePath((*current)[0], path);
    return HostPathText(path);
  }
  if (current_on_drive)
    return NormalizeDrivePath((*current)[0], current->substr(2) + u"\\" + std::u16string(path));
  // Joined to a host current folder with a slash; "." and ".." are left for the host to resolve.
  std::u16string full = *current;
  if (full.empty() || full.back() != u'/')
    full += u'/';
  return full + HostPathText(path);
}

std::optional<std::string> ToLinuxPath(std::u16string_view windows_path) {
  const std::optional<std::u16string> full = GetFullWindowsPath(windows_path);
  if (!full)
    return std::nullopt;
  std::string host;
  // Host paths pass through apart from the strict encoding check.
  if ((*full)[0] == u'/') {
    if (!Utf16ToUtf8Strict(*full, &host)) {
      SetLastError(ERROR_INVALID_NAME);
      return std::nullopt;
    }
    return host;
  }
  // "X:\" followed by components separated by single "\".
  std::vector<std::u16string_view> components;
  // For a drive path GetFullWindowsPath always returns "X:\" with an uppercase letter and single
  // backslashes, so skipping three units and splitting on '\' yields the components; the bare root
  // gives none.
  const std::u16string_view rest = std::u16string_view(*full).substr(3);
  for (size_t pos = 0; pos < rest.size();) {
    size_t end = rest.find(u'\\', pos);
    if (end == std::u16string_view::npos)
      end = rest.size();
    components.push_back(rest.substr(pos, end - pos));
    pos = end + 1;
  }
  std::string base;
  size_t first = 0;
  // Only the current user's folder under C:\Users goes to the profile; other users' folders stay
  // under drives/c/Users.
  if ((*full)[0] == u'C' && components.size() >= 2 &&
      EqualsAsciiIgnoreCase(components[0], u"Users") &&
      EqualsAsciiIgnoreCase(components[1], GetUserName())) {
    base = ProfileHostFolder();
    first = 2;
  } else {
    // The drive letter is lowercased for the host folder: "D:\x" maps to <drives>/d/x.
    base = DrivesHostFolder() + "/" + static_cast<char>((*full)[0] - u'A' + 'a');
  }
  host = base;
  for (size_t i = first; i < components.size(); ++i) {
    std::string component;
    if (!Utf16ToUtf8Strict(components[i], &component)) {
      SetLastError(ERROR_INVALID_NAME);
      return std::nullopt;
    }
    host += '/';
    host += component;
  }
  return host;
}

std::u16string FromLinuxPath(std::string_view linux_path) {
  // Profile forms are tried before drive forms, mirroring ToLinuxPath.
  for (const std::string& root : RootForms(ProfileHostFolder())) {
    if (const std::optional<std::string_view> rest = StripRoot(linux_path, root)) {
      std::u16string windows = ProfileWindowsFolder();
      // The rest is empty or starts with '/', so appending it after the profile folder and turning
      // every '/' into '\' yields C:\Users\<name>\...; any '\' in a host name also ends up as a
      // separator.
      windows += HostPathText(Utf8ToUtf16(*rest));
      for (char16_t& c : windows) {
        if (c == u'/')
          c = u'\\';
      }
      return windows;
    }
  }
  for (const std::string& root : RootForms(DrivesHostFolder())) {
    const std::optional<std::string_view> below = StripRoot(linux_path, root);
    // Only a single lowercase letter followed by the end or '/' counts as a drive: "/d/a" gives
    // "D:\a", "/d" gives "D:\", and entries like "/dd" are skipped.
    if (!below || below->size() < 2)
      continue;
    const char letter = (*below)[1];
    if (letter < 'a' || letter > 'z' || (below->size() > 2 && (*below)[2] != '/'))
      continue;
    std::u16string windows{static_cast<char16_t>(letter - 'a' + 'A'), u':', u'\\'};
    std::u16string tail = Utf8ToUtf16(below->substr(std::min<size_t>(3, below->size())));
    for (char16_t& c : tail) {
      if (c == u'/')
        c = u'\\';
    }
    return windows + tail;
  }
  // Outside both roots the host path keeps its forward slashes, and GetFullWindowsPath treats its
  // leading '/' as a host path, so it maps back unchanged.
  return Utf8ToUtf16(linux_path);
}

std::u16string GetUserName() {
  // When the account has no readable name, "user" plus the uid stands in, e.g. "user1000" for uid
  // 1000.
  std::vector<char> buffer(4096);
  passwd entry;
  passwd* result = nullptr;
  std::u16string name;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
      result->pw_name && *result->pw_name) {
    name = Utf8ToUtf16(result->pw_name);
  } else {
    name = Utf8ToUtf16("user" + std::to_string(getuid()));
  }
  // The name becomes one path component.
  for (char16_t& c : name) {
    // A '\', '/' or ':' would split the path or look like a drive prefix, so each becomes '_'.
    if (IsSeparator(c) || c == u':')
      c = u'_';
  }
  return name;
}

DWORD GetCurrentDirectoryW(DWORD size, char16_t* buffer) {
  std::optional<std::u16string> current = CurrentWindowsDirectory();
  if (!current)
    return 0;
  // No trailing separator, except for a root.
  const size_t keep = HasDrivePrefix(*current) ? 3 : 1;
  while (current->size() > keep && IsSeparator(current->back()))
    current->pop_back();
  return CopyOut(*current, buffer, size);
}

BOOL SetCurrentDirectoryW(const char16_t* path) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // ToLinuxPath sets the last error when the name cannot be mapped.
  const std::optional<std::string> host = ToLinuxPath(path);
  if (!host)
    return 0;
  if (chdir(host->c_str()) == 0)
    return 1;
  const int error = errno;
  struct stat st;
  // ENOTDIR with the target itself a file gives ERROR_DIRECTORY; ENOTDIR from a file earlier on
  // the way falls to ERROR_PATH_NOT_FOUND below.
  if (error == ENOTDIR && stat(host->c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    SetLastError(kErrorDirectory);
  } else if (error == ENOENT) {
    // Missing at the end is "file not found"; missing on the way is "path".
    const std::string parent = std::filesystem::path(*host).parent_path().string();
    const bool parent_exists = stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    SetLastError(parent_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
  } else if (error == ENOTDIR) {
    SetLastError(ERROR_PATH_NOT_FOUND);
  } else {
    SetLastError(ErrorFromErrno(error));
  }
  return 0;
}

DWORD GetFullPathNameW(const char16_t* file_name,
                       DWORD size,
                       char16_t* buffer,
                       char16_t** file_part) {
  // Cleared first so every failure leaves file_part null.
  if (file_part)
    *file_part = nullptr;
  if (!file_name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::optional<std::u16string> full = GetFullWindowsPath(file_name);
  if (!full)
    return 0;
  const DWORD result = CopyOut(*full, buffer, size);
  // Set only when the copy succeeded and the path does not end in a separator; it points into the
  // caller's buffer after the last separator, e.g. at "b.txt" for "C:\a\b.txt", and stays null for
  // "C:\".
  if (result == full->size() && file_part && !IsSeparator(full->back())) {
    const size_t last = full->find_last_of(u"\\/");
    *file_part = buffer + (last == std::u16string::npos ? 0 : last + 1);
  }
  return result;
}

DWORD GetTempPathW(DWORD size, char16_t* buffer) {
  const std::u16string temp = ProfileWindowsFolder() + u"\\AppData\\Local\\Temp";
  if (const DWORD error = EnsureFolder(temp); error != ERROR_SUCCESS) {
    SetLastError(error);
    return 0;
  }
  // The folder is created without the trailing backslash, which is added only to the returned
  // text.
  return CopyOut(temp + u"\\", buffer, size);
}

UINT GetWindowsDirectoryW(char16_t* buffer, UINT size) {
  return SystemFolder(u"C:\\Windows", buffer, size);
}

UINT GetSystemDirectoryW(char16_t* buffer, UINT size) {
  return SystemFolder(u"C:\\Windows\\System32", buffer, size);
}

DWORD GetModuleFileNameW(HMODULE module, char16_t* buffer, DWORD size) {
  std::string host;
  if (module) {
    ModuleLookup lookup;
    lookup.address = reinterpret_cast<uintptr_t>(module);
    // A module handle here is an address inside the loaded object, looked up among the loader's
    // segments.
    dl_iterate_phdr(&FindModule, &lookup);
    if (!lookup.found) {
      SetLastError(kErrorModNotFound);
      return 0;
    }
    // The program itself has no name in the loader's list.
    host = lookup.name.empty() ? ProgramFile() : lookup.name;
  } else {
    host = ProgramFile();
  }
  if (host.empty()) {
    SetLastError(kErrorModNotFound);
    return 0;
  }
  const std::u16string windows = FromLinuxPath(host);
  // Unlike CopyOut, a short buffer gets the first size - 1 units and a terminator, and the return
  // is size with ERROR_INSUFFICIENT_BUFFER; "windows.size() < size" means the terminator fits.
  if (windows.size() < size) {
    return CopyOut(windows, buffer, size);
  }
  if (size > 0 && buffer) {
    std::memcpy(buffer, windows.data(), (size - 1) * sizeof(char16_t));
    buffer[size - 1] = u'\0';
  }
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

HRESULT SHGetFolderPathW(HWND window, int csidl, HANDLE token, DWORD flags, char16_t* path) {
  // Only a null token, meaning the calling user, is accepted.
  if (!path || token)
    return E_INVALIDARG;
  const std::optional<std::u16string> folder = ShellFolder(csidl & kCsidlMask);
  if (!folder)
    return E_INVALIDARG;
  if (const DWORD error = EnsureFolder(*folder); error != ERROR_SUCCESS)
    return HResultFromWin32(error);
  // The output buffer is taken to hold MAX_PATH units, so a folder of MAX_PATH units or more fails
  // rather than being cut.
  if (folder->size() >= MAX_PATH)
    return HResultFromWin32(ERROR_INSUFFICIENT_BUFFER);
  CopyOut(*folder, path, MAX_PATH);
  return S_OK;
}

HRESULT SHGetKnownFolderPath(const GUID& folder_id, DWORD flags, HANDLE token, char16_t** path) {
  if (!path)
    return E_INVALIDARG;
  *path = nullptr;
  if (token)
    return E_INVALIDARG;
  std::u16string folder;
  if (folder_id == FOLDERID_ApplicationShortcuts) {
    // Both CSIDLs used here have cases in ShellFolder, so the optionals are always set.
    folder = *ShellFolder(CSIDL_LOCAL_APPDATA) + u"\\Microsoft\\Windows\\Application Shortcuts";
  } else if (folder_id == FOLDERID_ProgramFilesX64) {
    folder = *ShellFolder(CSIDL_PROGRAM_FILES);
  } else {
    return E_INVALIDARG;
  }
  if (const DWORD error = EnsureFolder(folder); error != ERROR_SUCCESS)
    return HResultFromWin32(error);
  // The caller owns this text and releases it with CoTaskMemFree.
  auto* text = static_cast<char16_t*>(CoTaskMemAlloc((folder.size() + 1) * sizeof(char16_t)));
  if (!text)
    return E_OUTOFMEMORY;
  CopyOut(folder, text, static_cast<DWORD>(folder.size() + 1));
  *path = text;
  return S_OK;
}

void* CoTaskMemAlloc(size_t size) {
  // A zero size is raised to 1 so the result is still a distinct block that CoTaskMemFree can
  // release.
  return malloc(size == 0 ? 1 : size);
}

void CoTaskMemFree(void* memory) {
  free(memory);
}

}  // namespace winsys
