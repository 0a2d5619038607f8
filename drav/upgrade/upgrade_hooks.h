// Where the upgrade service (upgrade_service.h) reaches the two parts of the
// library that build on it: the bundle registry, which takes the packages of
// every answer and lists the stored bundles a bundle check reports, and the
// resource service, which knows the version of a stored bundle. Each is an
// interface whose default does nothing (no stored bundles, no versions); the
// bundle registry (upgrade_info_manager.h) installs both, its version source
// answering with the resource service's versions; tests install recording
// ones. An installed hook must stay alive while it is installed.

#ifndef DRAV_UPGRADE_UPGRADE_HOOKS_H_
#define DRAV_UPGRADE_UPGRADE_HOOKS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "drav/upgrade/package_info.h"

namespace drav::upgrade {

// The bundle registry, as the upgrade task calls it after an answer: for
// each component OnPackageUpgrade then AddPackInfo(package, false); then
// DumpBundleMapping when there was a component, DumpBundleInfo after a
// bundle check, DownloadResourcesByPkgList when downloads are automatic.
class BundleRegistryHooks {
 public:
  virtual ~BundleRegistryHooks() = default;

  // Adds the version and the bundle type of every stored bundle, read under
  // the registry's lock.
  virtual void ListLocalBundles(std::map<std::string, std::string>* versions,
                                std::map<std::string, int32_t>* types) {}
  virtual void OnPackageUpgrade(const std::shared_ptr<PackageInfo>& package) {}
  // Takes the package into the registry; one whose resp_type is
  // kRespTypeRemove takes its bundle away, and the registry then asks for a
  // new check of it through UpgradeService::RecheckRemovedBundle.
  virtual void AddPackInfo(const std::shared_ptr<PackageInfo>& package, bool from_local) {}
  virtual void DumpBundleMapping() {}
  // Writes the registry file at its place in the cache.
  virtual void DumpBundleInfo() {}
  virtual void DownloadResourcesByPkgList() {}
};

// The resource service, as a component check asks it.
class BundleVersionSource {
 public:
  virtual ~BundleVersionSource() = default;

  // The stored version of `bundle_name`; empty when none is stored.
  virtual std::string GetBundleVersion(const std::string& bundle_name) { return std::string(); }
};

// Install `hooks` (null: the default again) for the whole process and give
// back the one replaced (null when it was the default).
BundleRegistryHooks* SetBundleRegistryHooks(BundleRegistryHooks* hooks);
BundleVersionSource* SetBundleVersionSource(BundleVersionSource* source);

// The installed ones, or the defaults.
BundleRegistryHooks& GetBundleRegistryHooks();
BundleVersionSource& GetBundleVersionSource();

}  // namespace drav::upgrade

#endif  // DRAV_UPGRADE_UPGRADE_HOOKS_H_
