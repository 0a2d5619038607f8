// Where the resource-package cache keeps its files: the 16-hex-digit names
// of resources and bundles, the bundle folders, the body and header file
// paths, the index and registry files under the data root, and the dotted
// version comparison the version folders and packages use.
//
// Every function but GetLatestVersionDir (and GetFullPathForFile, which
// calls it for version "0.0.0.0") works on text only. The data root is read
// from CacheConfig on each call and ends with "\"; names are appended to it
// without a further separator. Any thread.

#ifndef DRAV_CACHE_CACHE_PATHS_H_
#define DRAV_CACHE_CACHE_PATHS_H_

#include <string>

namespace drav::cache {

// The folder name of a bundle without a name.
inline constexpr char kDefaultBundleName[] = "default_bn";
// The version text that stands for a bundle's current version.
inline constexpr char kCurrentVersion[] = "0.0.0.0";

// The first 8 bytes of the SHA-1 digest of `key`, read as a little-endian
// 64-bit number and printed as 16 lower-case hexadecimal digits: "abc" gives
// "6a810647363e99a9".
std::string GetResourceFileName(const std::string& key);

// The data root.
std::string GetCacheRootDir();
// The data root + the name of `bundle_name` (of "default_bn" when empty).
std::string GetBundleDir(const std::string& bundle_name);
// GetBundleDir(bundle_name) + "\" + file_name; the version does not enter
// the path. For "0.0.0.0" the newest version folder is looked up and logged.
std::string GetFullPathForFile(const std::string& file_name,
                               const std::string& bundle_name,
                               const std::string& version);
// GetFullPathForFile of the URL's resource file name.
std::string GetFullPathForUrl(const std::string& url,
                              const std::string& bundle_name,
                              const std::string& version);
// The raw header file of a body file: `body_path` + "_h".
std::string GetHeaderFilePath(const std::string& body_path);

// Files under the data root: "cache_index_v2", "bundle_index_v2", the same
// with "loading" appended while they are written, the loader's "loading"
// marker, "bundle-info" and "upgrade\bundle-info".
std::string GetCacheIndexPath();
std::string GetBundleIndexPath();
std::string GetCacheIndexTempPath();
std::string GetBundleIndexTempPath();
std::string GetLoadingMarkerPath();
std::string GetBundleInfoFile();
std::string GetBundleInfoPath();
// The index files of the former layout, under CacheConfig's former root.
std::string GetOldCacheIndexPath();
std::string GetOldBundleIndexPath();

// The greatest sub-folder of `folder` named like a version (four groups of
// digits, "1.2.3.4"); empty when there is none or `folder` does not exist.
std::string GetLatestVersionDir(const std::string& folder);

// Whether version text `a` is greater than `b`, comparing the numbers
// between the dots from the left; when one list is a prefix of the other,
// the longer is greater ("1.0.0" > "1.0"). A part without leading digits
// counts 0; one beyond 64 bits counts 2^64 - 1.
bool IsVersionGreater(const std::string& a, const std::string& b);

}  // namespace drav::cache

#endif  // DRAV_CACHE_CACHE_PATHS_H_
