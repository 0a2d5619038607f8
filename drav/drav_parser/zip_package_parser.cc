/*
 * Turns a downloaded zip package into an unpacked bundle folder in the cache. The constructor
 * picks the working folder: the bundle folder, or the bundle folder plus "_tmp" when that folder
 * exists already. It also clears anything an earlier run left there. Append writes each chunk to
 * an archive in that folder and counts the bytes against the package cap. End hands the archive to
 * the installed ZipExtractor and, for a temporary folder, swaps it into the bundle folder's place.
 * Report sets reported_, after which End, Append and OnNetworkError do nothing, so the callback
 * gets a single code.
 */
#include "drav/drav_parser/zip_package_parser.h"

#include <vector>

#include "drav/cache/cache_config.h"
#include "drav/cache/cache_paths.h"
#include "drav/common/drav_log.h"
#include "drav/drav_parser/zip_extractor.h"

namespace drav::parser {

namespace {

// Allocated once and never freed, so the reference passed to every callback stays valid and no
// destructor runs at exit.
const std::vector<std::string>& NoUrls() {
  static const std::vector<std::string>* const urls = new std::vector<std::string>();
  return *urls;
}

}  // namespace

ZipPackageParser::ZipPackageParser(const std::string& url,
                                   const std::string& name,
                                   const std::string& version)
    : url_(url) {
  DravLog("ZipPackageParser", 3, "todo", "ZipPackageParser name=%s, url=%s", name.c_str(),
          url.c_str());
  std::string bundle_name = name;
  if (bundle_name.empty()) {
    DravLog("ZipPackageParser", 4, "todo", "No PackageName for zip. url=%s", url.c_str());
    bundle_name = cache::GetResourceFileName(url);
  }
  SetName(bundle_name);
  SetVersion(version);

  // use_temp_dir_ must be settled here, before working_dir() is first read below, because
  // working_dir() picks its folder from it.
  bundle_dir_ = cache::GetBundleDir(bundle_name);
  if (cache::PathExists(bundle_dir_)) {
    temp_dir_ = bundle_dir_ + "_tmp";
    use_temp_dir_ = true;
    // What an earlier run left there would become part of the bundle.
    if (cache::PathExists(temp_dir_) && !cache::RemoveDir(temp_dir_)) {
      DravLog("ZipPackageParser", 4, "todo", "cannot empty %s", temp_dir_.c_str());
    }
  }
  // The result is not checked: if the folder cannot be made, Append's writes fall short and End
  // reports kZipWriteFailed, as the kNoWorkingFolder test case expects.
  if (!cache::PathExists(working_dir()))
    cache::CreateDirectoriesRecursive(working_dir(), false);

  zip_file_name_ = ZipFileNameFromUrl(url);
  DravLog("ZipPackageParser", 1, "todo", "zip_file_name=%s", zip_file_name_.c_str());
  zip_path_ = working_dir() + "\\" + zip_file_name_;
  if (cache::PathExists(zip_path_)) {
    DravLog("ZipPackageParser", 1, "todo", "zip_file exist. delete first name=%s",
            zip_file_name_.c_str());
    cache::DeleteFileAtPath(zip_path_);
  }
}

ZipPackageParser::~ZipPackageParser() = default;

std::string ZipPackageParser::ZipFileNameFromUrl(const std::string& url) {
  std::string name = url.substr(0, url.find('?'));
  // "\" separates the cache's paths: a name holding one would name a file
  // in another folder.
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos)
    name = name.substr(slash + 1);
  if (name.find_first_not_of('.') == std::string::npos)
    name = cache::GetResourceFileName(url) + ".zip";
  return name;
}

void ZipPackageParser::Append(uint32_t length, const uint8_t* bytes) {
  if (reported_ || write_failed_)
    return;
  // The file is opened by the first Append, even one of zero bytes, and stays open across calls
  // until End or DeleteArchive closes it.
  if (!file_) {
    file_ = std::make_unique<cache::CacheFile>(zip_path_);
    file_->Open(cache::kFileModeCreate | cache::kFileModeBinary | cache::kFileModeWrite);
  }
  // A chunk is counted before it is written, and only a total above the cap fails. With a cap of
  // 100, chunks of 60 and 40 pass, but 60 and 60 fail on the second chunk, which is never written.
  written_ += length;
  if (written_ > cache::CacheConfig::GetInstance().max_zip_package_size.load()) {
    DravLog("Append", 4, "todo", "zip package beyond %llu bytes. url=%s",
            static_cast<unsigned long long>(
                cache::CacheConfig::GetInstance().max_zip_package_size.load()),
            url_.c_str());
    write_failed_ = true;
  } else if (length > 0 && file_->Write(bytes, length) != static_cast<int64_t>(length)) {
    DravLog("Append", 4, "todo", "write failed, error %d. path=%s", file_->last_error(),
            zip_path_.c_str());
    write_failed_ = true;
  }
  // A truncated archive is never unpacked; End reports the failure once.
  if (write_failed_)
    DeleteArchive();
}

void ZipPackageParser::End(int /*code*/) {
  if (reported_)
    return;
  if (write_failed_) {
    Report(kZipWriteFailed);
    return;
  }
  // The extractor reads the archive through its own handle.
  if (file_)
    file_->Close();

  // The extractor is looked up at End, so one installed while the download runs is still used.
  ZipExtractor* extractor = ZipExtractor::GetZipExtractor();
  if (!extractor) {
    DeleteArchive();
    Report(kZipNoExtractor);
    return;
  }
  const uint64_t max_entry = cache::CacheConfig::GetInstance().max_zip_entry_size.load();
  // On failure the archive stays in the working folder and, for a temporary folder, the old bundle
  // folder is not touched.
  if (!extractor->Unzip(zip_path_, working_dir(), max_entry)) {
    DravLog("End", 4, "todo", "unzip failed. zip=%s, dir=%s", zip_path_.c_str(),
            working_dir().c_str());
    Report(kZipExtractorFailed);
    return;
  }

  // The swap is skipped when the bundle folder is the cache root, so RemoveDir is never called on
  // the root.
  if (use_temp_dir_ && bundle_dir_ != cache::GetCacheRootDir()) {
    DravLog("End", 3, "todo", "ZipPackageParser end. delete %s, rename %s to =%s",
            bundle_dir_.c_str(), temp_dir_.c_str(), bundle_dir_.c_str());
    // The archive is not part of the bundle; it goes before the folder moves.
    DeleteArchive();
    // The || stops at the first failure: the rename is tried only after the old folder has been
    // removed.
    if (!cache::RemoveDir(bundle_dir_) || !cache::RenameFile(temp_dir_, bundle_dir_)) {
      DravLog("End", 4, "todo", "cannot put %s in the place of %s", temp_dir_.c_str(),
              bundle_dir_.c_str());
      Report(kZipExtractorFailed);
      return;
    }
    // Clearing the flag makes working_dir() name the bundle folder, and zip_path_ moves with it,
    // so the accessors describe the folder that now holds the bundle.
    use_temp_dir_ = false;
    zip_path_ = bundle_dir_ + "\\" + zip_file_name_;
    Report(kZipUnpacked);
    return;
  }
  DeleteArchive();
  Report(kZipUnpacked);
}

void ZipPackageParser::OnNetworkError(int code) {
  if (reported_)
    return;
  DeleteArchive();
  Report(code);
}

void ZipPackageParser::Report(int code) {
  // Set before the callback runs, so a call back into End or OnNetworkError from inside it does
  // nothing; it is set even when no callback is installed.
  reported_ = true;
  if (completion_callback_)
    completion_callback_(code, std::string(), std::string(), NoUrls());
}

void ZipPackageParser::DeleteArchive() {
  // The handle is closed first so the file is not deleted while still open for writing; the file_
  // object itself is kept.
  if (file_)
    file_->Close();
  if (cache::PathExists(zip_path_))
    cache::DeleteFileAtPath(zip_path_);
}

}  // namespace drav::parser
