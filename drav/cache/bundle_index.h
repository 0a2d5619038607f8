// BundleIndex: the process-wide registry of bundles (BundleIndexEntry by
// bundle name), of the bundle each resource URL belongs to, and of each
// bundle's URL rewrite mappings (URL prefix to resource URL). GetBundle
// loads the index file on first use (IndexStorage::LoadBundleIndex).
// MoveOldBundleData moves bundle folders of the former layout (data root +
// bundle name) to their current place (GetBundleDir). Any thread.

#ifndef DRAV_CACHE_BUNDLE_INDEX_H_
#define DRAV_CACHE_BUNDLE_INDEX_H_

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "drav/cache/index_entries.h"
#include "drav/cache/locked_string_map.h"

namespace drav::cache {

// Whether `bundle_name` may name a folder of the former layout: one
// non-empty path component other than "." with no "..", "\" or "/" in it.
bool IsBundleFolderName(const std::string& bundle_name);

class BundleIndex {
 public:
  using EntryPtr = std::shared_ptr<BundleIndexEntry>;
  using RewriteMap = std::map<std::string, std::string>;

  static BundleIndex& GetInstance();

  // The bundle's record, or null. Loads the index file first when no load
  // was tried yet.
  EntryPtr GetBundle(const std::string& bundle_name);
  // Inserts when the name is absent; keeps an existing record (false).
  bool Add(const std::string& bundle_name, EntryPtr entry);
  bool Remove(const std::string& bundle_name);

  // URL to bundle name, replacing any; the lookup gives "" when absent.
  void AddBundleNameMapping(const std::string& url, const std::string& bundle_name);
  std::string GetBundleNameMapping(const std::string& url) const;
  // Drops every URL that maps to `bundle_name`.
  void RemoveBundleNameMapping(const std::string& bundle_name);

  // Sets prefix -> resource URL in the bundle's table (made when missing).
  void AddRewriteMapping(const std::string& bundle_name,
                         const std::string& url_prefix,
                         const std::string& resource_url);
  // A copy of the bundle's table; empty when it has none.
  RewriteMap GetRewriteMappings(const std::string& bundle_name) const;

  // For every bundle whose name is a folder name (IsBundleFolderName) and
  // whose former folder (data root + name) is a real folder, not a link:
  // renames it to GetBundleDir(name) when that does not exist, else moves
  // its files into it one by one and removes it. Runs under the bundles
  // lock.
  void MoveOldBundleData();

  size_t Size() const;
  std::vector<std::pair<std::string, EntryPtr>> Snapshot() const;

  void ClearForTesting();

 private:
  BundleIndex() = default;

  LockedStringMap<std::string> url_map_;
  LockedStringMap<std::shared_ptr<RewriteMap>> rewrite_mappings_;
  LockedStringMap<EntryPtr> bundles_;
};

}  // namespace drav::cache

#endif  // DRAV_CACHE_BUNDLE_INDEX_H_
