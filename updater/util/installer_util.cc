/*
 * Builds the command lines that launch an app's MSI or EXE installer, turns system and WinHTTP
 * error codes into one-line texts, reads and compares the running system's version, applies two
 * process-hardening settings, and parses legacy slash-style command lines. The functions share no
 * state. Each reports trouble as an empty string, std::nullopt or false; only the CHECKs in
 * CompareOSVersions and IsGuid stop the process. Both command-line builders derive the data-file
 * switch from kInstallerDataSwitch: upper-cased as an MSI property, and as a double-dash switch
 * for executables.
 */
#include "updater/util/installer_util.h"

#include <algorithm>
#include <cstdint>
#include <ios>
#include <vector>

#include "base/check.h"
#include "base/logging/logging.h"
#include "base/strings/string_util.h"
#include "base/strings/stringprintf.h"
#include "base/strings/utf_ostream_operators.h"
#include "base/strings/utf_string_conversions.h"
#include "updater/util/win_util.h"
#include "winsys/base/command_line_text.h"
#include "winsys/base/format_message.h"
#include "winsys/base/heap.h"
#include "winsys/base/local_memory.h"
#include "winsys/com/iid_from_string.h"
#include "winsys/loader/builtin_modules.h"
#include "winsys/loader/dll_directories.h"
#include "winsys/os/version_info.h"
#include "winsys/resources/resources.h"

namespace updater {
namespace {

using base::operator<<;

constexpr char16_t kMsiExtension[] = u".msi";
constexpr char16_t kExeExtension[] = u".exe";
constexpr char kInstallerDataSwitch[] = "installerdata";
constexpr char16_t kExecutableName[] = u"updater.exe";

// The WinHTTP error range, whose texts live in "winhttp.dll".
constexpr uint32_t kWinHttpErrorBase = 12000;
constexpr uint32_t kWinHttpErrorLast = 12192;

// Major, minor and both service-pack numbers.
constexpr winsys::DWORD kOSTypeMask = winsys::VER_MAJORVERSION | winsys::VER_MINORVERSION |
                                      winsys::VER_SERVICEPACKMAJOR | winsys::VER_SERVICEPACKMINOR;

// Compares case-insensitively, so "b.MSI" matches ".msi", while "a.msi.exe" has only ".exe" as its
// extension.
bool HasExtension(const base::FilePath& path, std::u16string_view extension) {
  return base::FilePath::CompareEqualIgnoreCase(path.Extension(), extension);
}

// A condition mask with `oper` for each of `types`.
winsys::ULONGLONG ConditionMaskFor(std::initializer_list<winsys::DWORD> types, winsys::BYTE oper) {
  // VerSetConditionMask returns an updated mask, so each type's condition is chained onto the
  // previous result, starting from zero.
  winsys::ULONGLONG mask = 0;
  for (winsys::DWORD type : types)
    mask = winsys::VerSetConditionMask(mask, type, oper);
  return mask;
}

}  // namespace

std::u16string BuildMsiCommandLine(std::u16string_view installer_args,
                                   const std::optional<base::FilePath>& installer_data_file,
                                   const base::FilePath& msi_installer) {
  // The extension test is the only check; the path need not exist.
  if (!HasExtension(msi_installer, kMsiExtension))
    return std::u16string();

  // Empty installer_args still leave the blank after "msiexec", so two blanks precede the next
  // part.
  std::u16string command_line = u"msiexec ";
  command_line.append(installer_args);
  if (installer_data_file) {
    command_line.append(u" ");
    // The shared switch name becomes the MSI property "INSTALLERDATA", while BuildExeCommandLine
    // uses it as "--installerdata".
    command_line.append(base::AsciiToWide(base::ToUpperAscii(kInstallerDataSwitch)));
    command_line.append(u"=");
    command_line.append(base::CommandLine::QuoteArgument(installer_data_file->value()));
  }
  command_line.append(u" REBOOT=ReallySuppress /qn /i ");
  command_line.append(base::CommandLine::QuoteArgument(msi_installer.value()));
  command_line.append(u" /log ");
  // The log file sits beside the package, with ".log" appended to the full name: "C:\t\a.msi" logs
  // to "C:\t\a.msi.log".
  command_line.append(
      base::CommandLine::QuoteArgument(msi_installer.AddExtension(u".log").value()));
  return command_line;
}

std::u16string BuildExeCommandLine(std::u16string_view installer_args,
                                   const std::optional<base::FilePath>& installer_data_file,
                                   const base::FilePath& exe_installer) {
  if (!HasExtension(exe_installer, kExeExtension))
    return std::u16string();

  std::u16string command_line = base::CommandLine::QuoteArgument(exe_installer.value());
  command_line.append(u" ");
  command_line.append(installer_args);
  if (installer_data_file) {
    // A CommandLine with an empty program only formats the switch; GetArgumentsString then yields
    // just "--installerdata=<path>", quoted when the path needs it.
    base::CommandLine data_switch{base::FilePath()};
    data_switch.AppendSwitchPath(kInstallerDataSwitch, *installer_data_file);
    command_line.append(u" ");
    command_line.append(data_switch.GetArgumentsString());
  }
  return command_line;
}

std::u16string GetWinHttpErrorMessage(uint32_t error) {
  uint32_t code = error;
  // A Win32 error wrapped as an HRESULT keeps only its low 16 bits: 0x80070005 becomes 5 and
  // 0x80072EE2 becomes 12002. Other HRESULTs, such as 0x80004005, are looked up whole.
  if ((code & 0xFFFF0000u) == 0x80070000u)
    code &= 0xFFFFu;

  // The width mask keeps the text on one line; a stored line break turns into a trailing blank.
  winsys::DWORD flags = winsys::FORMAT_MESSAGE_ALLOCATE_BUFFER |
                        winsys::FORMAT_MESSAGE_IGNORE_INSERTS | winsys::FORMAT_MESSAGE_FROM_SYSTEM |
                        winsys::FORMAT_MESSAGE_MAX_WIDTH_MASK;
  const void* source = nullptr;
  if (code >= kWinHttpErrorBase && code <= kWinHttpErrorLast) {
    // GetModuleHandleW does not load the module, so when winhttp.dll is not already loaded only
    // the system message table is searched.
    if (winsys::HMODULE winhttp = winsys::GetModuleHandleW(u"winhttp.dll")) {
      flags |= winsys::FORMAT_MESSAGE_FROM_HMODULE;
      source = winhttp;
    }
  }

  char16_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the call stores a newly allocated buffer's address into `buffer`, hence
  // the pointer-to-pointer cast; that buffer must be released with LocalFree.
  const winsys::DWORD length = winsys::FormatMessageW(
      flags, source, code, 0, reinterpret_cast<char16_t*>(&buffer), 0, nullptr);
  if (length != 0 && buffer) {
    std::u16string text(buffer, length);
    winsys::LocalFree(buffer);
    return text;
  }
  // A buffer handed back with zero length is still released before the fallback.
  if (buffer)
    winsys::LocalFree(buffer);
  // The fallback prints the reduced code, not the original: 0x80072EE2 with no text gives
  // "0x2ee2".
  return base::AsciiToWide(base::FormatString("%#x", code));
}

std::optional<winsys::OSVERSIONINFOEXW> GetOSVersion() {
  winsys::OSVERSIONINFOEXW info = {};
  info.dwOSVersionInfoSize = sizeof(info);
  // RtlGetVersion returns zero on success; a reported major version of 0 is treated as no answer.
  if (winsys::RtlGetVersion(&info) != 0 || info.dwMajorVersion == 0)
    return std::nullopt;
  return info;
}

bool CompareOSVersions(const winsys::OSVERSIONINFOEXW& os, winsys::BYTE oper) {
  // Zero is rejected before any mask is built, so a missing operator stops the process instead of
  // yielding a result.
  CHECK(oper != 0);
  winsys::OSVERSIONINFOEXW given = os;
  // Callers may pass a structure whose size field is unset, as OSVersionTest's Version helper
  // does; the copy gets the size VerifyVersionInfoW expects.
  given.dwOSVersionInfoSize = sizeof(given);

  const winsys::ULONGLONG equal_mask =
      ConditionMaskFor({winsys::VER_MAJORVERSION, winsys::VER_MINORVERSION,
                        winsys::VER_SERVICEPACKMAJOR, winsys::VER_SERVICEPACKMINOR},
                       winsys::VER_EQUAL);
  const winsys::ULONGLONG oper_mask = ConditionMaskFor(
      {winsys::VER_MAJORVERSION, winsys::VER_MINORVERSION, winsys::VER_SERVICEPACKMAJOR,
       winsys::VER_SERVICEPACKMINOR, winsys::VER_BUILDNUMBER},
      oper);

  // VerifyVersionInfoW tests the running system against `given`. If major, minor and both
  // service-pack numbers are equal, only the build is compared with `oper`. Otherwise those four
  // are compared, and the build is ignored because kOSTypeMask leaves it out. On 10.0.22631, given
  // 10.0.22000 with VER_GREATER is true by build, and given 6.1.99999 with VER_GREATER is true by
  // version despite the larger build.
  if (winsys::VerifyVersionInfoW(&given, kOSTypeMask, equal_mask))
    return winsys::VerifyVersionInfoW(&given, winsys::VER_BUILDNUMBER, oper_mask) != 0;
  return winsys::VerifyVersionInfoW(&given, kOSTypeMask, oper_mask) != 0;
}

bool EnableSecureDllLoading() {
  return winsys::SetDefaultDllDirectories(winsys::LOAD_LIBRARY_SEARCH_SYSTEM32) != 0;
}

bool EnableProcessHeapMetadataProtection() {
  // A null heap handle is passed because this setting applies to the whole process rather than to
  // one heap.
  if (!winsys::HeapSetInformation(nullptr, winsys::HeapEnableTerminationOnCorruption, nullptr, 0)) {
    LOG(ERROR) << "EnableProcessHeapMetadataProtection"
               << ": Failed to enable heap metadata protection: " << std::hex
               << static_cast<uint32_t>(HRESULTFromLastError());
    return false;
  }
  return true;
}

std::optional<base::CommandLine> CommandLineForLegacyFormat(std::u16string_view command_line) {
  // CommandLineToArgvW does the quote handling, so "\"a b\"" arrives as the single argument a b.
  const std::vector<std::u16string> args = winsys::CommandLineToArgvW(command_line);
  if (args.empty())
    return std::nullopt;

  base::CommandLine result{base::FilePath(args[0])};
  for (size_t i = 1; i < args.size(); ++i) {
    const std::u16string& arg = args[i];
    // `next` is empty past the last argument, so a trailing switch takes no value.
    const std::u16string next = i + 1 < args.size() ? args[i + 1] : std::u16string();
    // A dash-prefixed argument rejects the whole line, and so does a dash-prefixed next argument,
    // caught one step early: "program /install -x" fails while at "/install".
    if (base::StartsWith(arg, u"-") || base::StartsWith(next, u"-"))
      return std::nullopt;

    if (base::StartsWith(arg, u"/")) {
      // UTF-8, so that a non-ASCII name is kept, never cut to its low bytes.
      const std::string name = base::WideToUtf8(std::u16string_view(arg).substr(1));
      if (name.empty()) {
        VLOG(1) << "Empty switch in command line: [" << command_line << "]";
        return std::nullopt;
      }
      // A switch takes the following argument as its value unless that is itself a switch; `++i`
      // then skips the consumed value. "arg1 /s v arg2" gives plain arg1, s=v and plain arg2.
      if (!next.empty() && !base::StartsWith(next, u"/")) {
        result.AppendSwitchWithValue(name, next);
        ++i;
      } else {
        result.AppendSwitch(name);
      }
    } else {
      result.AppendArg(base::WideToUtf8(arg));
    }
  }
  return result;
}

bool IsGuid(std::u16string_view text) {
  CHECK(!text.empty());
  // The text must end where the GUID does; an embedded NUL would hide a tail.
  if (text.find(u'\0') != text.npos)
    return false;
  // A string_view carries no terminator, so a copy supplies the NUL-terminated string
  // IIDFromString reads.
  const std::u16string terminated(text);
  winsys::IID iid;
  return winsys::IIDFromString(terminated.c_str(), &iid) == winsys::S_OK;
}

base::FilePath GetExecutableRelativePath() {
  return base::FilePath(kExecutableName);
}

int32_t GetPercentage(int64_t bytes_downloaded, int64_t bytes_total) {
  // -1 marks an unknown count, and a zero total would divide by zero.
  if (bytes_downloaded == -1 || bytes_total == 0 || bytes_total == -1)
    return -1;
  const double ratio = static_cast<double>(bytes_downloaded) / static_cast<double>(bytes_total);
  // Clamping holds negative or excess ratios to 0..100, and the cast truncates: 1 of 3 gives 33,
  // 300 of 200 gives 100, -5 of 100 gives 0.
  return static_cast<int32_t>(std::clamp(ratio, 0.0, 1.0) * 100);
}

}  // namespace updater
