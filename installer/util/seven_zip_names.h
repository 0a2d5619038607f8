// ReadSevenZipNames: the entry names of a 7z archive exactly as stored.
//
// libarchive composes the names it reads (Unicode NFC), so a name written
// with a combining mark ("e" followed by U+0301) would come out as another
// name. This reads the archive's end header itself, plain or packed the way
// the tools pack it (one LZMA, LZMA2 or Copy coder), checks its CRCs, and
// returns the names in archive order, UTF-16 as stored. It reads nothing but
// the headers; any header it cannot read gives no answer, and all else is
// left to the reader that decodes the archive.

#ifndef INSTALLER_UTIL_SEVEN_ZIP_NAMES_H_
#define INSTALLER_UTIL_SEVEN_ZIP_NAMES_H_

#include <optional>
#include <string>
#include <vector>

#include "base/files/file.h"

namespace installer {

// The names of every entry of the 7z archive in `file`, in archive order, or
// nullopt when its headers cannot be read here (damaged, encrypted, names
// kept outside the header, a coder other than those above, or larger than
// 64 MiB). Reads at offsets; the file position is left alone.
std::optional<std::vector<std::u16string>> ReadSevenZipNames(base::File& file);

}  // namespace installer

#endif  // INSTALLER_UTIL_SEVEN_ZIP_NAMES_H_
