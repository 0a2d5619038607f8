// Installer command lines, error texts and process set-up helpers of the
// updater: the command lines that run an app's MSI or EXE installer, the text
// of a system or WinHTTP error code, the exact system version and version
// comparisons, the two process-hardening calls of the setup program, the
// parser for command lines in the legacy slash form, and small conversions
// (GUID test, progress percentage, the updater program's relative path).

#ifndef UPDATER_UTIL_INSTALLER_UTIL_H_
#define UPDATER_UTIL_INSTALLER_UTIL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/command_line.h"
#include "base/files/file_path.h"
#include "winsys/base/win_types.h"
#include "winsys/os/os_facts.h"

namespace updater {

// `msiexec <installer_args>[ INSTALLERDATA=<data file>] REBOOT=ReallySuppress
// /qn /i <package> /log <package>.log`, the paths quoted where the argument
// splitter needs it. Empty when the package's extension is not ".msi" (any
// case).
std::u16string BuildMsiCommandLine(std::u16string_view installer_args,
                                   const std::optional<base::FilePath>& installer_data_file,
                                   const base::FilePath& msi_installer);

// `<exe> <installer_args>[ --installerdata=<data file>]`, the paths quoted
// where needed. Empty when the executable's extension is not ".exe" (any
// case).
std::u16string BuildExeCommandLine(std::u16string_view installer_args,
                                   const std::optional<base::FilePath>& installer_data_file,
                                   const base::FilePath& exe_installer);

// The system's text (on one line) of `error`, a Win32 error, a Win32 HRESULT
// (0x8007xxxx, reduced to its low 16 bits) or a WinHTTP error (12000 to
// 12192, looked up in "winhttp.dll" first when that is loaded); the code in
// "%#x" form ("0x2ee2") when there is no text.
std::u16string GetWinHttpErrorMessage(uint32_t error);

// The running system's exact version; none when it cannot be had or reports
// major version 0.
std::optional<winsys::OSVERSIONINFOEXW> GetOSVersion();

// Whether "running system <oper> `os`" holds, `oper` being VER_EQUAL (1) to
// VER_LESS_EQUAL (5): when major, minor and service-pack numbers are equal
// the build numbers decide, otherwise those numbers do. An `oper` of 0 stops
// the process.
bool CompareOSVersions(const winsys::OSVERSIONINFOEXW& os, winsys::BYTE oper);

// Restricts later library lookups by bare name to the system folder.
bool EnableSecureDllLoading();

// Makes the process end when its heap is found corrupted; logs an error and
// returns false when that cannot be set.
bool EnableProcessHeapMetadataProtection();

// Reads a command line in the legacy form: a program, then "/name [value]"
// switches and bare arguments. None when the text cannot be split, an
// argument starts with "-", or a switch has no name. Switch names and bare
// arguments keep non-ASCII text (UTF-8 inside the command line).
std::optional<base::CommandLine> CommandLineForLegacyFormat(std::u16string_view command_line);

// Whether `text` is a GUID in braced form. An empty `text` stops the process.
bool IsGuid(std::u16string_view text);

// The updater program's path relative to its versioned folder: "updater.exe".
base::FilePath GetExecutableRelativePath();

// The share of `bytes_total` that `bytes_downloaded` is, in whole percent
// (truncated, at most 100); -1 when the downloaded count is -1 or the total
// is 0 or -1.
int32_t GetPercentage(int64_t bytes_downloaded, int64_t bytes_total);

}  // namespace updater

#endif  // UPDATER_UTIL_INSTALLER_UTIL_H_
