// The manifest registry: every bundle may come with a manifest, a JSON text
// that the bundle registry (upgrade_info_manager.h) downloads into the cache
// like any other resource. LoadManifestContentByBn reads that text back from
// the cache; ManifestRegistry keeps it per bundle and takes out its URL
// rewrites (the object "url_rewrite": URL prefix -> resource URL), which it
// registers with the cache's bundle index, where the cache's URL lookup
// uses them. Nothing reads the stored manifests back but tests: the
// rewrites take effect through the bundle index only.
//
// Any thread. The registry's lock is held only to replace a bundle's
// record; the bundle index is called with it released. Callers that hold
// the bundle registry's package lock take it first.

#ifndef DRAV_UPGRADE_MANIFEST_REGISTRY_H_
#define DRAV_UPGRADE_MANIFEST_REGISTRY_H_

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "drav/upgrade/package_info.h"

namespace drav::upgrade {

// One bundle's manifest.
struct ManifestInfo {
  std::string bundle_name;
  // The whole manifest text.
  std::string content;
  // URL prefix -> resource URL, from "url_rewrite".
  std::map<std::string, std::string> url_rewrites;

  // Reads "url_rewrite" out of `content` into url_rewrites, registering
  // each pair with the cache manager as it goes. A text that is not a JSON
  // object, a missing or null "url_rewrite", or one that is not an object,
  // gives no rewrites. A string value is taken as it is, a number in
  // decimal, a boolean as "true"/"false", null as ""; an array or object
  // value is skipped.
  void Parse();
};

class ManifestRegistry {
 public:
  // The process's registry, made on first use and never destroyed.
  static ManifestRegistry& GetInstance();

  ManifestRegistry(const ManifestRegistry&) = delete;
  ManifestRegistry& operator=(const ManifestRegistry&) = delete;

  // Parses `content`, stores it as the bundle's manifest (replacing an
  // earlier one) and registers its rewrites with the bundle index. Rewrites
  // an earlier manifest registered stay in the bundle index.
  void AddManifestContent(const std::string& bundle_name, const std::string& content);

  // The bundle's stored manifest, or null.
  std::shared_ptr<const ManifestInfo> GetManifest(const std::string& bundle_name) const;
  size_t Size() const;

  // Forgets every manifest.
  void ResetForTesting();

 private:
  ManifestRegistry() = default;
  ~ManifestRegistry() = delete;

  mutable std::mutex mutex_;
  // Bundle name -> its manifest. Guarded by mutex_.
  std::unordered_map<std::string, std::shared_ptr<const ManifestInfo>> manifests_;
};

// The downloaded manifest of `package` (its manifest_url looked up in the
// cache, the body file read whole), or the empty text when the package has
// no manifest URL, the cache has no resource for it, or its file cannot be
// read.
std::string LoadManifestContentByBn(const std::shared_ptr<PackageInfo>& package);

}  // namespace drav::upgrade

#endif  // DRAV_UPGRADE_MANIFEST_REGISTRY_H_
