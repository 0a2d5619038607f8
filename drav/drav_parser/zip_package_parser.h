// ZipPackageParser: a resource package that is a zip archive. The
// downloader feeds it the downloaded bytes, which it writes to an archive
// file in the bundle's folder of the cache; End hands the archive to the
// process-wide zip extractor (zip_extractor.h), which unpacks it into the
// bundle's folder, and reports the result once through the completion
// callback. When the bundle's folder exists already, the archive is written
// to and unpacked in the folder + "_tmp", which replaces the old folder only
// once the whole archive is unpacked; a package that fails leaves the old
// folder as it was.
//
// Result codes (the callback's name and version are always empty, the URL
// list the shared empty one): kZipUnpacked, kZipExtractorFailed (the
// extractor refused or failed the archive, or the new folder could not take
// the old one's place), kZipWriteFailed (a write of the archive fell short,
// or the archive grew beyond CacheConfig::max_zip_package_size),
// kZipNoExtractor; OnNetworkError reports the downloader's own code.
//
// One thread at a time (the downloader's callbacks); no lock.

#ifndef DRAV_DRAV_PARSER_ZIP_PACKAGE_PARSER_H_
#define DRAV_DRAV_PARSER_ZIP_PACKAGE_PARSER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "drav/cache/file_utils.h"
#include "drav/drav_parser/drav_package_parser.h"

namespace drav::parser {

inline constexpr int kZipUnpacked = 0;
inline constexpr int kZipExtractorFailed = -8;
inline constexpr int kZipWriteFailed = -9;
inline constexpr int kZipNoExtractor = -10;

class ZipPackageParser : public PackageParser {
 public:
  // A parser for the download of `url` into the bundle `name` (the URL's
  // 16-digit name when empty). Makes the working folder, empties a
  // temporary folder left by an earlier run, and deletes an archive of an
  // earlier run.
  ZipPackageParser(const std::string& url, const std::string& name, const std::string& version);
  ~ZipPackageParser() override;

  ZipPackageParser(const ZipPackageParser&) = delete;
  ZipPackageParser& operator=(const ZipPackageParser&) = delete;

  // Writes the bytes at the end of the archive file. A short write, or an
  // archive beyond the configured size, fails the package: the archive is
  // deleted, later bytes are dropped, and End reports kZipWriteFailed.
  void Append(uint32_t length, const uint8_t* bytes) override;

  // Unpacks the archive (the code is not used) and reports the result.
  void End(int code) override;

  // Reports `code` and deletes the partial archive. The package has its
  // result: a later Append or End does nothing.
  void OnNetworkError(int code) override;

  const std::string& url() const { return url_; }
  const std::string& bundle_dir() const { return bundle_dir_; }
  const std::string& temp_dir() const { return temp_dir_; }
  bool use_temp_dir() const { return use_temp_dir_; }
  const std::string& zip_file_name() const { return zip_file_name_; }
  const std::string& zip_path() const { return zip_path_; }
  // The folder the archive is written to and unpacked in.
  const std::string& working_dir() const { return use_temp_dir_ ? temp_dir_ : bundle_dir_; }

  // The archive's file name in `url`: the text after the last "/" or "\"
  // once the query is cut off; a name that is empty or only dots (which
  // would name a folder) gives the URL's 16-digit name + ".zip".
  static std::string ZipFileNameFromUrl(const std::string& url);

 private:
  // Calls the completion callback with `code`, once per package.
  void Report(int code);
  // Closes the archive file and deletes it.
  void DeleteArchive();

  bool use_temp_dir_ = false;
  std::string url_;
  std::string bundle_dir_;
  std::string temp_dir_;
  std::string zip_file_name_;
  std::string zip_path_;
  std::unique_ptr<cache::CacheFile> file_;
  uint64_t written_ = 0;
  bool write_failed_ = false;
  bool reported_ = false;
};

}  // namespace drav::parser

#endif  // DRAV_DRAV_PARSER_ZIP_PACKAGE_PARSER_H_
