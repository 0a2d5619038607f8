// The process-wide zip extractor: the outside component that unpacks the
// zip packages of the resource downloader (ZipPackageParser). The library
// only holds the pointer; nothing in it installs an extractor, and without
// one a zip package fails. The host installs one (the updater, with the
// network service; tests install their own):
//
//   drav::parser::ZipExtractor::SetZipExtractor(&winsys::ZipArchiveExtractor::Get());

#ifndef DRAV_DRAV_PARSER_ZIP_EXTRACTOR_H_
#define DRAV_DRAV_PARSER_ZIP_EXTRACTOR_H_

#include <cstdint>
#include <string>

namespace drav::parser {

class ZipExtractor {
 public:
  virtual ~ZipExtractor() = default;

  // Unpacks the archive at `zip_path` into the existing folder `target_dir`
  // (paths in the cache's shape, "C:\...\name"). True when the folder holds
  // every entry of the archive. The archive fails as a whole, and the folder
  // is left as it was, when an entry would land outside the folder, is a
  // link, holds more than `max_entry_size` bytes, would replace a file that
  // is there already, or cannot be read or written whole.
  virtual bool Unzip(const std::string& zip_path,
                     const std::string& target_dir,
                     uint64_t max_entry_size) = 0;

  // The installed extractor, or null.
  static ZipExtractor* GetZipExtractor();

  // Installs `extractor` (null uninstalls). The host keeps it alive while it
  // is installed. Any thread.
  static void SetZipExtractor(ZipExtractor* extractor);
};

}  // namespace drav::parser

#endif  // DRAV_DRAV_PARSER_ZIP_EXTRACTOR_H_
