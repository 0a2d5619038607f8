// The zip extractor the host installs for the resource-package library
// (drav::parser::ZipExtractor): unpacks a zip archive into a folder, with
// minizip reading the archive.
//
// An archive is unpacked whole or not at all. Before anything is written,
// every entry is checked, and the archive is refused when one of them
// - has a name that is absolute ("/x", "\x", "C:x") or whose ".." segments
//   leave the target ("../x", "a/../../x"); "\" counts as a separator, as
//   it does on the platform;
// - is a symbolic link (or another special file) by its Unix mode bits;
// - is encrypted, or announces more than the size cap.
// While writing, an entry that would replace a file already in the target,
// a name that runs into a link already there, a read that fails its CRC or
// gives other than the announced size, or a failed write fails the archive;
// everything written so far (files and the folders made for them) is then
// removed, so the target is as it was. Nothing is ever written outside the
// target.
//
// Paths are in the forms winsys::ToLinuxPath takes (Windows-shaped, or host
// paths beginning with "/"), as UTF-8. Files are made with mode 0644; the
// archive's times and modes are not kept. Any thread; calls for different
// targets do not meet.

#ifndef WINSYS_ZIP_ZIP_EXTRACTOR_H_
#define WINSYS_ZIP_ZIP_EXTRACTOR_H_

#include <cstdint>
#include <string>

#include "drav/drav_parser/zip_extractor.h"

namespace winsys {

enum class UnzipResult {
  kOk,
  kNoArchive,    // The archive cannot be opened or is not a zip archive.
  kNoTarget,     // The target is not an existing folder.
  kUnsafeName,   // An absolute name, or one that leaves the target.
  kLink,         // A symbolic link or another special file.
  kEncrypted,    // An encrypted entry.
  kTooLarge,     // An entry beyond the size cap.
  kExists,       // An entry would replace a file that is there.
  kCorrupt,      // A damaged entry: unreadable, wrong CRC or size.
  kWriteFailed,  // A file or folder could not be made or written.
};

// The result's name ("kOk", "kUnsafeName", ...), for logs and tests.
const char* UnzipResultName(UnzipResult result);

// Unpacks the archive at `archive_path` into the existing folder
// `target_dir`, refusing any entry of more than `max_entry_size` bytes.
UnzipResult UnzipToFolder(const std::string& archive_path,
                          const std::string& target_dir,
                          uint64_t max_entry_size);

class ZipArchiveExtractor : public drav::parser::ZipExtractor {
 public:
  // The process's extractor; it holds no state and lives until the process
  // ends.
  static ZipArchiveExtractor& Get();

  // UnzipToFolder(...) == UnzipResult::kOk; another result is logged to the
  // debug output.
  bool Unzip(const std::string& zip_path,
             const std::string& target_dir,
             uint64_t max_entry_size) override;

 private:
  ZipArchiveExtractor() = default;
};

}  // namespace winsys

#endif  // WINSYS_ZIP_ZIP_EXTRACTOR_H_
