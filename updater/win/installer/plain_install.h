// The plain install mode: builds the updater's command line, settles the
// elevation, takes the install lock, unpacks the carried updater and runs it
// until it stops asking to be started again; and the bounded wide-text
// helpers it builds command lines with.

#ifndef UPDATER_WIN_INSTALLER_PLAIN_INSTALL_H_
#define UPDATER_WIN_INSTALLER_PLAIN_INSTALL_H_

#include <cstddef>
#include <optional>

#include "base/command_line.h"
#include "base/files/file_path.h"
#include "updater/win/installer/setup.h"
#include "winsys/base/win_types.h"
#include "winsys/resources/resources.h"

namespace updater {

// The plain mode from start to end, for the setup program `module`.
SetupResult WMain(winsys::HMODULE module);

// Fills `buffer` (`size` units) with the updater's argument text built from
// `command_line`: 105 when it does not fit, 118 when there is nothing to pass.
SetupResult BuildUpdaterCommandLine(char16_t* buffer, size_t size, base::CommandLine command_line);

// Starts `updater_path` with `args` and waits for it.
SetupResult RunSetup(const char16_t* updater_path, const char16_t* args);

// Relaunch this program elevated (waited for) or de-elevated (not waited
// for), refusing a second relaunch of the same kind with 113 or 114.
SetupResult HandleRunElevated(const base::CommandLine& command_line);
SetupResult HandleRunDeElevated(const base::CommandLine& command_line);

// The EnumResourceNamesW callback that writes the archive resource into
// the folder of the context.
struct ResourceWriteContext {
  // The folder, with a trailing separator.
  const char16_t* base_path = nullptr;
  // Receives the written file's path (kSetupPathBufferSize units).
  char16_t* output_path = nullptr;
};
winsys::BOOL WriteUpdaterResourceProc(winsys::HMODULE module,
                                      const char16_t* type,
                                      char16_t* name,
                                      winsys::LONG_PTR context);

// The first folder below <unpack folder>\bin\Offline named by a GUID in braces.
std::optional<base::FilePath> FindOfflineDirectory(const base::FilePath& unpack_folder);

// The process's command line, read in the legacy "/switch" form when that
// form accepts it.
base::CommandLine GetCompatibleCommandLine();

// Bounded wide-text operations on NUL-terminated buffers of `size` units.
size_t SafeStrLen(const char16_t* text, size_t size);
bool SafeStrCopy(char16_t* destination, size_t size, const char16_t* source);
bool SafeStrCat(char16_t* destination, size_t size, const char16_t* source);
bool StartsWithNoCase(const char16_t* text, const char16_t* prefix);

}  // namespace updater

#endif  // UPDATER_WIN_INSTALLER_PLAIN_INSTALL_H_
