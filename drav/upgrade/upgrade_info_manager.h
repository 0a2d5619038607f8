// UpgradeInfoManager, the library's registry of bundles. After each upgrade
// answer the upgrade task (upgrade_service.h) hands it one PackageInfo per
// component; the manager keeps them by bundle name, tells the cache which
// page URLs belong to which bundle, takes bundles away when an answer says
// so (and asks for a new check of them), downloads manifests and bundles
// through the resource downloader, follows the state of every download,
// keeps the registry on disk in "upgrade\bundle-info" (read fallback
// "bundle-info") and writes a name-to-folder list "mapping.txt" for
// inspection. Registered observers (DravObserver) hear of upgrades,
// downloads, loading and rollbacks.
//
// The manager installs itself where the layers below reach it: the upgrade
// service's bundle registry and bundle version seams (upgrade_hooks.h), the
// package's URL registrar (package_info.h) and the cache manager's package
// category lookup. Those layers cannot make it, so the host makes it
// (GetInstance) before its first upgrade check, as it installs the network
// service.
//
// Both files are written beside their place and renamed over it, one write
// at a time, so a reader (or the next process) finds the old file or the
// new one whole. The registry file keeps every field of a package, digest
// and flags included: a fresh manager reading it gets the same packages.
//
// Threads: the upgrade task's thread, the downloader's callbacks, and the
// "FileThread" (manifest loads, observer tasks) and "WorkThread" (the
// delayed registry write) pumps. Lock order: packages_lock before the
// manifest registry's lock and the bundle index's locks.

#ifndef DRAV_UPGRADE_UPGRADE_INFO_MANAGER_H_
#define DRAV_UPGRADE_UPGRADE_INFO_MANAGER_H_

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "drav/network/download_task_info.h"
#include "drav/upgrade/ipackage_info.h"
#include "drav/upgrade/package_info.h"

namespace drav::cc {

// An observer of the bundle registry. Every package handed over is a new
// bridge over the registry's package, valid while the registry keeps it.
class DravObserver {
 public:
  using PackagePtr = std::shared_ptr<upgrade::cc::IPackageInfo>;

  virtual ~DravObserver() = default;
  // Whether the observer wants upgrade news of the bundle.
  virtual bool IsInterested(const std::string& bundle_name, const std::string& bundle_type) = 0;
  // A bundle download ended with `code` (0: success); on the "FileThread"
  // pump.
  virtual void OnBundleDownloaded(PackagePtr package, int code) {}
  // A downloaded manifest was loaded; on the "FileThread" pump.
  virtual void OnManifestLoaded(PackagePtr package, int code) {}
  virtual void OnPackageUpdate(PackagePtr package) {}
  // The registry file was read (after the manifests were loaded).
  virtual void OnPackagesLoaded(const std::vector<PackagePtr>& packages) {}
  // An answer took the bundle away; `package` shows the stored one (a null
  // package when none is stored).
  virtual void OnRollback(PackagePtr package) {}
};

}  // namespace drav::cc

namespace drav::upgrade {

// The download kinds the registry asks for (DownLoadListener::type).
inline constexpr int kDownloadBundle = 1;
inline constexpr int kDownloadManifest = 2;

class UpgradeInfoManager {
 public:
  using PackageMap = std::unordered_map<std::string, std::shared_ptr<PackageInfo>>;

  // The process's manager, made on first use (and installed then, see
  // InstallHooks); never destroyed.
  static UpgradeInfoManager& GetInstance();

  UpgradeInfoManager(const UpgradeInfoManager&) = delete;
  UpgradeInfoManager& operator=(const UpgradeInfoManager&) = delete;

  // Installs the manager as the upgrade service's bundle registry and
  // bundle version source (the resource service's versions), as the
  // packages' URL registrar and as the cache manager's category lookup.
  void InstallHooks();

  // Reads the registry file at `path` once (the former "bundle-info" when
  // `path` is GetBundleInfoPath() and missing); then, whether or not it was
  // read, loads every stored bundle's manifest on the "FileThread" pump and
  // tells the observers OnPackagesLoaded.
  void LoadBundleInfo(const std::string& path);
  bool loaded() const { return loaded_.load(); }

  // The registry, read from the file first when it was not yet. Walk it
  // holding packages_lock().
  const PackageMap& GetPackages();
  std::mutex& packages_lock() { return packages_lock_; }
  // The stored package of `bundle_name`, or null; the file is not read for
  // it (GetPackages reads it).
  std::shared_ptr<PackageInfo> GetPackage(const std::string& bundle_name);
  size_t PackageCount();

  // The registry file's JSON: {"data": [package, ...]}, packages in name
  // order. See package_info.h for a package's form; the registry adds the
  // digest ("md5") at the top level and writes the flags as 0 or 1, so that
  // PackageInfo::FromJson reads every field back.
  Json::Value ToJson();
  // Adds every package of the registry JSON (AddPackInfo(package, true)),
  // also one that fails to parse, with what was read. False when the text
  // is not JSON, has no "data" or "data" is not an array.
  bool FromJsonString(const std::string& text);
  bool FromJson(const Json::Value& json);

  // Writes the registry file (jsoncpp's styled text) at `path`, making its
  // folder. False, with the file as it was, when it cannot be written.
  bool DumpBundleInfo(const std::string& path);
  // Writes GetCacheRootDir() + "mapping.txt": each stored bundle name with
  // its folder name (GetResourceFileName). False when it cannot be written.
  bool DumpBundleMapping();

  // Takes `package` into the registry, replacing a stored one of its name,
  // and maps its match URLs to it in the cache. A package whose resp_type
  // is kRespTypeRemove, or whose "disable_version" disables the stored
  // version, is not stored: the bundle's URLs and cached resources are
  // removed (a stored package stays) and, once the resources are gone, the
  // upgrade service checks the bundle again (RecheckRemovedBundle).
  void AddPackInfo(const std::shared_ptr<PackageInfo>& package, bool from_local);
  // Removes the bundle from the registry and its URLs from the bundle
  // index's URL map.
  void ClearByBundle(const std::string& bundle_name);
  // Maps `url` to the bundle in the cache.
  void AddUrlToBundleMap(const std::string& url, const std::string& bundle_name);
  // The bundle's bundle_type, remembered at the first answer; "" (and
  // nothing remembered) while the bundle is not stored.
  std::string GetPackageCategory(const std::string& bundle_name);
  // Sets the bundle's dl_state (kind kDownloadBundle) or dl_manifest_state
  // (any other kind), and writes the registry file within one second.
  void UpdateDownloadState(const std::string& bundle_name, int kind, int32_t state);

  // The automatic download pass: the manifests of every stored bundle, then
  // the bundles, in name order. A bundle being taken away, or whose
  // manifest (bundle) is downloaded already, gets no manifest (bundle)
  // download; one whose dl_occasion is kDlOccasionOnDemand gets no bundle
  // download. The pass goes on with the next bundle.
  void DownloadResourcesByPkgList();
  // Queues the package's manifest (type kDownloadManifest) or bundle (any
  // other type) at the resource downloader, unless its URL is empty. A
  // bundle carries the announced digest (the extra pair "sha256" when
  // given, else md5), which the downloader checks before anything of it is
  // stored, and its non-empty match URLs as the only prefixes it may store
  // resources under.
  void DownloadResourceByPackageInfo(const std::shared_ptr<PackageInfo>& package,
                                     int type,
                                     std::shared_ptr<DownLoadListener> listener);

  // Observer notifications.
  void OnPackageInfoDownload(const std::string& bundle_name, int type, int code);
  void OnPackageUpgrade(const std::shared_ptr<PackageInfo>& package);
  void OnPackageRollback(const std::string& bundle_name);
  void OnAllPackageLoaded();

  // Registers `observer` (kept alive while registered); null is ignored.
  void AddObserver(std::shared_ptr<drav::cc::DravObserver> observer);
  void RemoveObserver(const drav::cc::DravObserver* observer);

  // Whether the package's "disable_version" extra value disables the stored
  // package of its name: "OLD_VER" when the package's version is greater
  // than the stored one, any other value when it is greater than or equal
  // to the stored version.
  bool IsDisabledVersion(const std::shared_ptr<PackageInfo>& package);

  // What a new process finds: nothing loaded, no packages, no remembered
  // categories or observers, no write pending; the hooks installed again.
  // The pumps must be idle.
  void ResetForTesting();

 private:
  class Hooks;

  UpgradeInfoManager();
  ~UpgradeInfoManager() = delete;

  // Writes `text` to `path` through a temporary file renamed over it.
  static bool WriteFileReplacing(const std::string& path, const std::string& text);
  // The removal of AddPackInfo.
  void RemoveBundle(const std::string& bundle_name);

  std::unique_ptr<Hooks> hooks_;

  // One read of the registry file at a time.
  std::mutex load_lock_;
  std::atomic<bool> loaded_{false};
  std::atomic<bool> dump_scheduled_{false};

  std::mutex packages_lock_;
  PackageMap packages_;  // Guarded by packages_lock_.

  std::mutex observers_lock_;
  // Guarded by observers_lock_.
  std::unordered_map<const drav::cc::DravObserver*, std::shared_ptr<drav::cc::DravObserver>> observers_;

  // The cache manager asks from its own threads.
  std::mutex category_lock_;
  std::map<std::string, std::string> category_cache_;  // Guarded by category_lock_.

  // One write of either file at a time.
  std::mutex dump_lock_;
};

// The dl_occasion of a bundle that the automatic pass does not download.
inline constexpr int32_t kDlOccasionOnDemand = 3;

}  // namespace drav::upgrade

#endif  // DRAV_UPGRADE_UPGRADE_INFO_MANAGER_H_
