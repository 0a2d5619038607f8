/*
 * Parses bundle manifests and keeps the latest one per bundle, handing each "url_rewrite" pair to
 * the cache manager's AddUrlWrite, and reads a package's downloaded manifest back out of the
 * cache. AddManifestContent builds a ManifestInfo and runs Parse on it, which registers each pair.
 * It then swaps the record into the locked map and registers the same pairs again once the lock is
 * released. LoadManifestContentByBn goes from the package's manifest URL to the cached resource,
 * then to its file path, and then reads that file whole.
 */
#include "drav/upgrade/manifest_registry.h"

#include <json/reader.h>

#include <utility>
#include <vector>

#include "drav/cache/cache_manager.h"
#include "drav/cache/file_utils.h"
#include "drav/cache/resource_impl.h"
#include "drav/cache/string_ref_impl.h"
#include "drav/common/drav_log.h"

namespace drav::upgrade {

namespace {

// The text a rewrite value stands for; false for a value that names no URL
// (an array or an object).
bool RewriteValueText(const Json::Value& value, std::string* text) {
  switch (value.type()) {
    case Json::nullValue:
      text->clear();
      return true;
    case Json::stringValue:
      *text = value.asString();
      return true;
    case Json::booleanValue:
      *text = value.asBool() ? "true" : "false";
      return true;
    case Json::intValue:
      *text = std::to_string(value.asLargestInt());
      return true;
    case Json::uintValue:
      *text = std::to_string(value.asLargestUInt());
      return true;
    case Json::realValue:
      // A whole number in range prints as one; any other as jsoncpp's text.
      if (value.isInt64()) {
        *text = std::to_string(value.asInt64());
      } else {
        *text = value.asString();
      }
      return true;
    // Arrays and objects land here; Parse skips that prefix and keeps going with the others.
    default:
      return false;
  }
}

}  // namespace

void ManifestInfo::Parse() {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  // On a parse failure url_rewrites stays empty, but AddManifestContent still stores the record
  // with its raw content.
  if (!reader->parse(content.data(), content.data() + content.size(), &root, &errors)) {
    DravLog("Parse", 4, "todo", "parse fail. bn=%s,manifest=%s", bundle_name.c_str(),
            content.c_str());
    return;
  }
  // Member lookups of jsoncpp stop the program on anything but an object.
  if (!root.isObject() || !root.isMember("url_rewrite")) {
    DravLog("Parse", 1, "todo", "Manifest no url rewrite for bn:%s", bundle_name.c_str());
    return;
  }
  const Json::Value& rewrites = root["url_rewrite"];
  if (!rewrites.isObject()) {
    // A null "url_rewrite" returns quietly; any other non-object type is logged first.
    if (!rewrites.isNull()) {
      DravLog("Parse", 3, "todo", "url_rewrite is not an object, bn=%s", bundle_name.c_str());
    }
    return;
  }
  cache::CacheManager& manager = cache::CacheManager::GetInstance();
  // getMemberNames gives the names in order.
  for (const std::string& prefix : rewrites.getMemberNames()) {
    std::string resource_url;
    if (!RewriteValueText(rewrites[prefix], &resource_url)) {
      DravLog("Parse", 3, "todo", "url rewrite value is no text, bn=%s, f=%s",
              bundle_name.c_str(), prefix.c_str());
      continue;
    }
    url_rewrites[prefix] = resource_url;
    manager.AddUrlWrite(bundle_name, prefix, resource_url);
  }
}

ManifestRegistry& ManifestRegistry::GetInstance() {
  // Never destroyed: manifest tasks may run on the pumps at exit.
  static ManifestRegistry* const registry = new ManifestRegistry();
  return *registry;
}

void ManifestRegistry::AddManifestContent(const std::string& bundle_name,
                                          const std::string& content) {
  auto info = std::make_shared<ManifestInfo>();
  info->bundle_name = bundle_name;
  info->content = content;
  // Parsing runs before mutex_ is taken, so the JSON work and Parse's cache-manager calls never
  // hold the registry lock.
  info->Parse();
  std::shared_ptr<const ManifestInfo> replaced;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // operator[] makes an empty slot the first time a bundle is seen. For a known bundle,
    // `replaced` keeps the old record alive until the function returns.
    std::shared_ptr<const ManifestInfo>& slot = manifests_[bundle_name];
    // The old record is released outside the lock.
    replaced = std::move(slot);
    slot = info;
  }
  cache::CacheManager& manager = cache::CacheManager::GetInstance();
  // These pairs were already registered once inside Parse; the calls repeat here with the registry
  // lock released.
  for (const auto& [prefix, resource_url] : info->url_rewrites) {
    DravLog("AddManifestContent", 1, "todo", "AddManifestContent add url rewrite bn=%s, f=%s, s=%s",
            bundle_name.c_str(), prefix.c_str(), resource_url.c_str());
    manager.AddUrlWrite(bundle_name, prefix, resource_url);
  }
}

std::shared_ptr<const ManifestInfo> ManifestRegistry::GetManifest(
    const std::string& bundle_name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = manifests_.find(bundle_name);
  return it == manifests_.end() ? nullptr : it->second;
}

size_t ManifestRegistry::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return manifests_.size();
}

void ManifestRegistry::ResetForTesting() {
  // `old` is declared before the guard, so it is destroyed after the guard, and the records are
  // freed with the lock already released.
  std::unordered_map<std::string, std::shared_ptr<const ManifestInfo>> old;
  std::lock_guard<std::mutex> lock(mutex_);
  old.swap(manifests_);
}

std::string LoadManifestContentByBn(const std::shared_ptr<PackageInfo>& package) {
  // Every failure returns the same empty text, so callers cannot tell a missing manifest from an
  // empty or unreadable file.
  if (!package || package->GetManifestUrl().empty()) {
    DravLog("LoadManifestContentByBn", 4, "todo", "LoadManifestContentByBn url null");
    return std::string();
  }
  std::shared_ptr<cache::ResourceImpl> resource =
      cache::LookupResourceByUrl(package->GetManifestUrl().c_str());
  if (!resource) {
    DravLog("LoadManifestContentByBn", 4, "todo", "LoadManifestContentByBn no res");
    return std::string();
  }
  const cache::StringRefImpl* path_ref = resource->GetPath();
  if (!path_ref || path_ref->size() == 0)
    return std::string();
  const std::string path(path_ref->data(), path_ref->size());
  int64_t size = 0;
  if (!cache::GetFileSize(path, &size) || size < 0)
    return std::string();
  // An empty file returns at once, with no buffer allocated and no read made.
  if (size == 0)
    return std::string();
  std::string content(static_cast<size_t>(size), '\0');
  const int64_t read = cache::ReadFileContents(path, content.data(), content.size());
  // A short read trims the buffer to the bytes actually read; zero or a negative count gives the
  // empty text.
  if (read <= 0)
    return std::string();
  content.resize(static_cast<size_t>(read));
  return content;
}

}  // namespace drav::upgrade
