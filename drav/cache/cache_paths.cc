/*
 * Builds the cache's file paths from the data root that CacheConfig reports. Resource and bundle
 * names are the first eight SHA-1 digest bytes of their keys, printed as hexadecimal. Bundle
 * folders and fixed index, temp and marker names are appended to the root. A small parser reads
 * dotted version text, and IsVersionGreater compares those numbers. GetLatestVersionDir uses that
 * comparison to pick among a folder's four-group sub-folders; it is the only function here that
 * touches the file system, and GetFullPathForFile reaches it only when kMinimumLogLevel admits
 * level-1 traces.
 */
#include "drav/cache/cache_paths.h"

#include <openssl/evp.h>
#include <stdio.h>

#include <cctype>
#include <cstdint>
#include <vector>

#include "drav/cache/cache_config.h"
#include "drav/cache/file_utils.h"
#include "drav/common/drav_log.h"
#include "drav/common/drav_utils.h"
#include "winsys/base/text_util.h"
#include "winsys/files/files.h"
#include "winsys/files_enum/files_enum.h"

namespace drav::cache {
namespace {

// Four groups of digits between three dots.
bool IsVersionName(const std::string& name) {
  // `dots` counts separators and `group` counts digits since the last dot. A dot seen while
  // `group` is 0 marks an empty group, so "1..2.3" fails at its second dot, and the "." and ".."
  // entries of a folder scan fail at once.
  int dots = 0;
  size_t group = 0;
  for (char c : name) {
    if (c == '.') {
      if (group == 0)
        return false;
      ++dots;
      group = 0;
    } else if (c >= '0' && c <= '9') {
      ++group;
    } else {
      return false;
    }
  }
  // The last group must be non-empty as well: "99.0.0.0." ends with `group` 0, and "1.2.3" has
  // only two dots.
  return dots == 3 && group != 0;
}

// A version part read as a decimal number: leading white space skipped,
// reading stops at the first non-digit, and too many digits saturate.
uint64_t VersionPartValue(const std::string& part) {
  size_t i = 0;
  while (i < part.size() && std::isspace(static_cast<unsigned char>(part[i])))
    ++i;
  uint64_t value = 0;
  for (; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i) {
    const uint64_t digit = static_cast<uint64_t>(part[i] - '0');
    // Checks that value * 10 + digit still fits before computing it. After nineteen nines, value
    // is 9999999999999999999, which exceeds (UINT64_MAX - 9) / 10, so "99999999999999999999"
    // returns UINT64_MAX.
    if (value > (UINT64_MAX - digit) / 10)
      return UINT64_MAX;
    value = value * 10 + digit;
  }
  return value;
}

std::vector<uint64_t> VersionParts(const std::string& version) {
  std::vector<uint64_t> parts;
  // Every part SplitString yields becomes a number, so a part without leading digits, such as "x",
  // still counts as 0 rather than being dropped.
  for (const std::string& part : SplitString(version, ".", false))
    parts.push_back(VersionPartValue(part));
  return parts;
}

}  // namespace

std::string GetResourceFileName(const std::string& key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The loop below reads eight digest bytes, so a digest shorter than that traps as well.
  if (!EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha1(), nullptr) || length < 8)
    __builtin_trap();  // SHA-1 of bytes in memory cannot fail.
  uint64_t value = 0;
  // digest[0] ends in the low byte. A digest starting 01 02 03 04 05 06 07 08 gives the value
  // 0x0807060504030201 and the name "0807060504030201".
  for (int i = 7; i >= 0; --i)
    value = (value << 8) | digest[i];
  // Sixteen hex digits plus the terminating NUL.
  char name[17];
  snprintf(name, sizeof(name), "%016llx", static_cast<unsigned long long>(value));
  return name;
}

std::string GetCacheRootDir() {
  return CacheConfig::GetInstance().GetDataRoot();
}

std::string GetBundleDir(const std::string& bundle_name) {
  return GetCacheRootDir() +
         GetResourceFileName(bundle_name.empty() ? std::string(kDefaultBundleName) : bundle_name);
}

std::string GetFullPathForFile(const std::string& file_name,
                               const std::string& bundle_name,
                               const std::string& version) {
  const std::string bundle_dir = GetBundleDir(bundle_name);
  // The scan of the version folders only feeds a trace line; it costs a
  // directory walk per lookup, so it runs only when traces are written.
  if (kMinimumLogLevel <= 1 && version == kCurrentVersion) {
    std::string target = GetLatestVersionDir(bundle_dir);
    if (target.empty())
      target = kCurrentVersion;
    DravLog(__func__, 1, "todo", "target_ver=%s", target.c_str());
  }
  // The bundle folder name has no trailing separator, so one is added here.
  return bundle_dir + "\\" + file_name;
}

std::string GetFullPathForUrl(const std::string& url,
                              const std::string& bundle_name,
                              const std::string& version) {
  return GetFullPathForFile(GetResourceFileName(url), bundle_name, version);
}

std::string GetHeaderFilePath(const std::string& body_path) {
  return body_path + "_h";
}

std::string GetCacheIndexPath() {
  return GetCacheRootDir() + "cache_index_v2";
}

std::string GetBundleIndexPath() {
  return GetCacheRootDir() + "bundle_index_v2";
}

std::string GetCacheIndexTempPath() {
  // "loading" follows the index name with no separator, giving "cache_index_v2loading".
  return GetCacheRootDir() + "cache_index_v2" + "loading";
}

std::string GetBundleIndexTempPath() {
  return GetCacheRootDir() + "bundle_index_v2" + "loading";
}

std::string GetLoadingMarkerPath() {
  return GetCacheRootDir() + "loading";
}

std::string GetOldCacheIndexPath() {
  return CacheConfig::GetInstance().GetFormerDataRoot() + "cache_index_v2";
}

std::string GetOldBundleIndexPath() {
  return CacheConfig::GetInstance().GetFormerDataRoot() + "bundle_index_v2";
}

std::string GetBundleInfoFile() {
  return GetCacheRootDir() + "bundle-info";
}

std::string GetBundleInfoPath() {
  return GetCacheRootDir() + "upgrade\\bundle-info";
}

std::string GetLatestVersionDir(const std::string& folder) {
  // A missing folder returns before any search handle is opened.
  if (!PathExists(folder))
    return EmptyString();
  winsys::WIN32_FIND_DATAW entry;
  winsys::HANDLE search =
      winsys::FindFirstFileExW(winsys::Utf8ToUtf16(folder + "\\*"), winsys::FindExInfoStandard,
                               &entry, winsys::FindExSearchNameMatch, nullptr, 0);
  if (search == winsys::INVALID_HANDLE_VALUE)
    return std::string();
  std::string latest;
  // FindFirstFileExW has already filled `entry` with the first match, so the body runs before the
  // first FindNextFileW. A `continue` jumps to that call, so skipped entries still advance the
  // scan.
  do {
    if (!(entry.dwFileAttributes & winsys::FILE_ATTRIBUTE_DIRECTORY))
      continue;
    const std::string name = winsys::Utf16ToUtf8(entry.cFileName);
    if (!IsVersionName(name))
      continue;
    if (latest.empty() || IsVersionGreater(name, latest))
      latest = name;
  } while (winsys::FindNextFileW(search, &entry));
  winsys::FindClose(search);
  return latest;
}

bool IsVersionGreater(const std::string& a, const std::string& b) {
  const std::vector<uint64_t> left = VersionParts(a);
  const std::vector<uint64_t> right = VersionParts(b);
  // Parts are compared pairwise up to the shorter list; the first difference decides.
  for (size_t i = 0; i < left.size() && i < right.size(); ++i) {
    if (left[i] != right[i])
      return left[i] > right[i];
  }
  // With an equal common prefix, the longer list wins, so "1.0.0" beats "1.0". Equal lists give
  // false in both directions.
  return left.size() > right.size();
}

}  // namespace drav::cache
