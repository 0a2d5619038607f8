/*
 * Implements the process-wide bundle registry on three LockedStringMap tables: bundle records by
 * name, resource URL to bundle name, and each bundle's rewrite table from URL prefix to resource
 * URL. GetBundle triggers the one-time load of the index file through IndexStorage before its
 * lookup. MoveOldBundleData walks the registered names under the bundles lock. It moves each
 * former-layout folder into place, either by renaming it whole or by moving its files one by one
 * into an existing folder.
 */
#include "drav/cache/bundle_index.h"

#include <utility>
#include <vector>

#include "drav/cache/cache_paths.h"
#include "drav/cache/directory_walker.h"
#include "drav/cache/file_utils.h"
#include "drav/cache/index_storage.h"
#include "drav/common/drav_log.h"
#include "drav/stats/statistic_wrapper.h"
#include "winsys/base/text_util.h"
#include "winsys/files/files.h"

namespace drav::cache {
namespace {

// Whether `path` is a folder itself, not a link to one nor a file.
bool IsRealFolder(const std::string& path) {
  // INVALID_FILE_ATTRIBUTES covers a missing path or a failed query. A reparse point is excluded
  // even when it is marked as a folder.
  const winsys::DWORD attributes = winsys::GetFileAttributesW(winsys::Utf8ToUtf16(path));
  return attributes != winsys::INVALID_FILE_ATTRIBUTES &&
         (attributes & winsys::FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & winsys::FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

bool IsBundleFolderName(const std::string& bundle_name) {
  // Example: "a..b" is refused just like "..", since any ".." substring fails the check.
  return !bundle_name.empty() && bundle_name != "." &&
         bundle_name.find("..") == std::string::npos &&
         bundle_name.find_first_of(std::string("\\/\0", 3)) == std::string::npos;
}

BundleIndex& BundleIndex::GetInstance() {
  // Allocated once and never deleted, so no destructor runs at exit; the static initialisation is
  // thread-safe.
  static BundleIndex* const index = new BundleIndex();
  return *index;
}

BundleIndex::EntryPtr BundleIndex::GetBundle(const std::string& bundle_name) {
  IndexStorage& storage = IndexStorage::GetInstance();
  // Loads only when no load has been tried yet, and times the wait; later calls go straight to the
  // lookup.
  if (!storage.bundle_handler().LoadTried()) {
    stats::ScopedStatTimer timer("drav", "ldibw");
    DravLog("GetBundle", 3, "bundleindex", "wait for index loaded");
    storage.LoadBundleIndex();
  }
  return bundles_.Get(bundle_name);
}

bool BundleIndex::Add(const std::string& bundle_name, EntryPtr entry) {
  return bundles_.InsertIfAbsent(bundle_name, std::move(entry));
}

bool BundleIndex::Remove(const std::string& bundle_name) {
  return bundles_.Remove(bundle_name);
}

void BundleIndex::AddBundleNameMapping(const std::string& url, const std::string& bundle_name) {
  url_map_.Set(url, bundle_name);
}

std::string BundleIndex::GetBundleNameMapping(const std::string& url) const {
  return url_map_.Get(url);
}

void BundleIndex::RemoveBundleNameMapping(const std::string& bundle_name) {
  // The URLs are gathered under the lock first and then removed one by one through Remove.
  const std::vector<std::string> urls =
      url_map_.WithLock([&](LockedStringMap<std::string>::Map& map) {
        std::vector<std::string> found;
        for (const auto& [url, name] : map) {
          if (name == bundle_name)
            found.push_back(url);
        }
        return found;
      });
  for (const std::string& url : urls)
    url_map_.Remove(url);
}

void BundleIndex::AddRewriteMapping(const std::string& bundle_name,
                                    const std::string& url_prefix,
                                    const std::string& resource_url) {
  DravLog("AddRewriteMapping", 1, "bundleindex", "name=%s,prefex=%s,res=%s", bundle_name.c_str(),
          url_prefix.c_str(), resource_url.c_str());
  rewrite_mappings_.WithLock([&](LockedStringMap<std::shared_ptr<RewriteMap>>::Map& map) {
    // operator[] inserts a null pointer for a new bundle, which the next line replaces with an
    // empty table.
    std::shared_ptr<RewriteMap>& table = map[bundle_name];
    if (!table)
      table = std::make_shared<RewriteMap>();
    (*table)[url_prefix] = resource_url;
  });
}

BundleIndex::RewriteMap BundleIndex::GetRewriteMappings(const std::string& bundle_name) const {
  // Copied under the lock: AddRewriteMapping changes the table in place.
  return rewrite_mappings_.WithLock(
      [&](const LockedStringMap<std::shared_ptr<RewriteMap>>::Map& map) {
        auto it = map.find(bundle_name);
        return it == map.end() || !it->second ? RewriteMap() : *it->second;
      });
}

void BundleIndex::MoveOldBundleData() {
  // The whole move runs inside the bundles lock, so the set of names cannot change while folders
  // move.
  bundles_.WithLock([](LockedStringMap<EntryPtr>::Map& map) {
    for (const auto& entry : map) {
      const std::string& name = entry.first;
      // A name that is not one plain folder name would make the former
      // folder the data root itself or a place outside it.
      if (!IsBundleFolderName(name)) {
        DravLog("operator()", 1, "todo", "MoveOldBundleData skip key=%s", name.c_str());
        continue;
      }
      const std::string old_dir = GetCacheRootDir() + name;
      const std::string new_dir = GetBundleDir(name);
      const bool old_exists = PathExists(old_dir);
      const bool new_exists = PathExists(new_dir);
      DravLog("operator()", 1, "todo",
              "MoveOldBundleData key=%s, old=%s,new=%s,oldexist=%d,newexist=%d", name.c_str(),
              old_dir.c_str(), new_dir.c_str(), old_exists ? 1 : 0, new_exists ? 1 : 0);
      // Only a real folder moves: a link could lead the move out of the cache.
      if (!old_exists || !IsRealFolder(old_dir))
        continue;
      // When the new folder is absent, a single rename moves the folder whole.
      if (!new_exists) {
        RenameFile(old_dir, new_dir);
        continue;
      }
      // Otherwise each file is renamed into the existing folder, and then the old folder is
      // removed.
      DirectoryWalker walker(old_dir, false, kWalkFiles);
      // Next returns an empty string once no file is left.
      while (!walker.Next().empty()) {
        const std::string file = walker.GetInfo()->name();
        const std::string from = old_dir + "\\" + file;
        const std::string to = new_dir + "\\" + file;
        DravLog("operator()", 1, "bundleindex", "MoveOldBundleData oldpath=%s, newpath=%s",
                from.c_str(), to.c_str());
        RenameFile(from, to);
      }
      RemoveDir(old_dir);
    }
  });
}

size_t BundleIndex::Size() const {
  return bundles_.Size();
}

std::vector<std::pair<std::string, BundleIndex::EntryPtr>> BundleIndex::Snapshot() const {
  return bundles_.Snapshot();
}

// Clears all three tables; nothing here resets the load state kept in IndexStorage.
void BundleIndex::ClearForTesting() {
  url_map_.Clear();
  rewrite_mappings_.Clear();
  bundles_.Clear();
}

}  // namespace drav::cache
