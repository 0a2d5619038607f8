/*
 * Keeps the process-wide registry of component packages, keyed by bundle name. It loads the
 * registry from a JSON file in the cache, takes packages from upgrade answers, writes the file
 * back after a delay, queues manifest and bundle downloads and passes each change to registered
 * observers. GetInstance installs the Hooks object as registry hooks, version source and URL
 * registrar; the upgrade service calls in only through those. packages_, observers_ and
 * category_cache_ each have their own mutex, held only to copy or change them. Observers and
 * downloads run on copies, outside the locks.
 */
#include "drav/upgrade/upgrade_info_manager.h"

#include <json/reader.h>
#include <json/writer.h>

#include <utility>

#include "drav/cache/bundle_index.h"
#include "drav/cache/cache_config.h"
#include "drav/cache/cache_manager.h"
#include "drav/cache/cache_paths.h"
#include "drav/cache/file_utils.h"
#include "drav/cache/resource_service.h"
#include "drav/common/drav_log.h"
#include "drav/common/kro/task_pump.h"
#include "drav/network/resource_downloader.h"
#include "drav/upgrade/manifest_registry.h"
#include "drav/upgrade/upgrade_hooks.h"
#include "drav/upgrade/upgrade_service.h"
#include "drav/upgrade/upgrade_statistic.h"

namespace drav::upgrade {

namespace {

// The delay that folds the registry writes of close state changes into one.
constexpr uint64_t kDumpDelayMs = 1000;

// Raised by ResetForTesting: a delayed write posted before then does
// nothing.
std::atomic<uint64_t> g_generation{0};

// A bridge that keeps its package alive, so that an observer may hold it
// after the registry replaced the package.
class KeepingBridge : public cc::PackageInfoBridge {
 public:
  // The base gets the raw pointer while package_ holds a shared reference, so that pointer stays
  // valid as long as the bridge lives, even after ClearByBundle dropped the registry's copy.
  explicit KeepingBridge(std::shared_ptr<PackageInfo> package)
      : cc::PackageInfoBridge(package.get()), package_(std::move(package)) {}

 private:
  const std::shared_ptr<PackageInfo> package_;
};

drav::cc::DravObserver::PackagePtr MakeBridge(const std::shared_ptr<PackageInfo>& package) {
  return std::make_shared<KeepingBridge>(package);
}

// The registry's form of one package: PackageInfo's JSON with the digest at
// the top level (where PackageInfo::FromJson reads it) instead of in
// "dl_info" (from where it would come back as an extra pair), and the flags
// as 0 or 1 (FromJson leaves JSON booleans alone).
Json::Value RegistryEntry(const PackageInfo& package) {
  // Example: a package with digest x and only its hard-code flag set is stored with "md5":"x" at
  // the top level, no digest in "dl_info", "hd":1, "is_empty":0 and "cut_peak":0.
  Json::Value entry = package.ToJson();
  entry["md5"] = package.GetMd5();
  entry["dl_info"].removeMember("md5");
  entry["is_empty"] = package.IsEmpty() ? 1 : 0;
  entry["hd"] = package.IsHardCode() ? 1 : 0;
  entry["cut_peak"] = package.IsCutPeak() ? 1 : 0;
  return entry;
}

// Reads the registry's form and the plain PackageInfo form alike: a digest
// found only in "dl_info" is taken as the digest, and boolean flags count.
Json::Value NormalizedEntry(const Json::Value& element) {
  if (!element.isObject())
    return element;
  // Works on a copy. {"dl_info":{"md5":"x"}} becomes {"md5":"x","dl_info":{}}. If a top-level
  // "md5" of "y" is also present, "x" stays in dl_info. If both places hold "x", the inner one is
  // dropped.
  Json::Value entry = element;
  Json::Value* dl_info = entry.isMember("dl_info") ? &entry["dl_info"] : nullptr;
  if (dl_info && dl_info->isObject() && dl_info->isMember("md5") && (*dl_info)["md5"].isString()) {
    if (!entry.isMember("md5")) {
      entry["md5"] = (*dl_info)["md5"];
      dl_info->removeMember("md5");
    } else if (entry["md5"] == (*dl_info)["md5"]) {
      dl_info->removeMember("md5");
    }
  }
  // Example: "hd": true becomes "hd": 1; flags that are already numbers pass through unchanged.
  for (const char* flag : {"is_empty", "hd", "cut_peak"}) {
    if (entry.isMember(flag) && entry[flag].isBool())
      entry[flag] = entry[flag].asBool() ? 1 : 0;
  }
  return entry;
}

// The listener of one download the registry asked for.
class RegistryDownLoadListener : public DownLoadListener {
 public:
  explicit RegistryDownLoadListener(int type) : DownLoadListener(type, nullptr) {}

  void onBegin(const std::shared_ptr<net::DownloadTaskInfo>& task) override {
    DravLog("onBegin", 3, "todo", "onBegin name=%s", task ? task->name_.c_str() : "");
  }

  void onFinish(const std::shared_ptr<net::DownloadTaskInfo>& task) override {
    if (!task)
      return;
    UpgradeInfoManager& manager = UpgradeInfoManager::GetInstance();
    // The state is recorded before the callback and the observers run, so an observer reading the
    // package sees DL_STATE_DONE. onError keeps the same order with DL_STATE_FAILED.
    manager.UpdateDownloadState(task->name_, type, DL_STATE_DONE);
    DravLog("onFinish", 3, "todo", "DownLoadListener onFinish name=%s, type=%d",
            task->name_.c_str(), task->type_);
    if (result_callback)
      result_callback(0, "ok");
    manager.OnPackageInfoDownload(task->name_, type, 0);
  }

  // code is passed unchanged to the callback and to OnPackageInfoDownload, so observers see the
  // downloader's error code.
  void onError(const std::shared_ptr<net::DownloadTaskInfo>& task, int code) override {
    if (!task)
      return;
    DravLog("onError", 3, "todo", "DownLoadListener error=%d,name=%s, type=%d", code,
            task->name_.c_str(), task->type_);
    UpgradeInfoManager& manager = UpgradeInfoManager::GetInstance();
    manager.UpdateDownloadState(task->name_, type, DL_STATE_FAILED);
    if (result_callback)
      result_callback(code, std::string());
    manager.OnPackageInfoDownload(task->name_, type, code);
  }
};

// The whole file at `path`; false when it does not open or read.
bool ReadWholeFile(const std::string& path, std::string* text) {
  int64_t size = 0;
  if (!cache::GetFileSize(path, &size) || size < 0)
    return false;
  // The buffer is sized from the file size first. An empty file counts as read, with empty text. A
  // read that returns fewer bytes than the size, for example 100 of 120, shrinks the text to the
  // 100 bytes read.
  text->assign(static_cast<size_t>(size), '\0');
  if (size == 0)
    return true;
  const int64_t read = cache::ReadFileContents(path, text->data(), text->size());
  if (read < 0)
    return false;
  text->resize(static_cast<size_t>(read));
  return true;
}

}  // namespace

// Where the layers below reach the manager.
class UpgradeInfoManager::Hooks : public BundleRegistryHooks,
                                  public BundleVersionSource,
                                  public BundleUrlRegistrar {
 public:
  // manager_ is not owned; the manager owns this object through hooks_.
  explicit Hooks(UpgradeInfoManager* manager) : manager_(manager) {}

  // BundleRegistryHooks.
  void ListLocalBundles(std::map<std::string, std::string>* versions,
                        std::map<std::string, int32_t>* types) override {
    // GetPackages runs before the lock is taken. On first use it loads the file, and loading adds
    // packages under packages_lock_, which is not recursive and would block against a lock held
    // here.
    const PackageMap& packages = manager_->GetPackages();
    std::lock_guard<std::mutex> lock(manager_->packages_lock_);
    for (const auto& [name, package] : packages) {
      (*versions)[name] = package->GetVersion();
      (*types)[name] = package->GetUpgradeType();
    }
  }
  void OnPackageUpgrade(const std::shared_ptr<PackageInfo>& package) override {
    manager_->OnPackageUpgrade(package);
  }
  void AddPackInfo(const std::shared_ptr<PackageInfo>& package, bool from_local) override {
    manager_->AddPackInfo(package, from_local);
  }
  void DumpBundleMapping() override { manager_->DumpBundleMapping(); }
  // The registry file is written to the cache's bundle info path, whatever path it was loaded
  // from.
  void DumpBundleInfo() override { manager_->DumpBundleInfo(cache::GetBundleInfoPath()); }
  void DownloadResourcesByPkgList() override { manager_->DownloadResourcesByPkgList(); }

  // BundleVersionSource: the resource service's version of the bundle.
  std::string GetBundleVersion(const std::string& bundle_name) override {
    return cache::ResourceServiceImpl::GetInstance().GetBundleVersion(bundle_name);
  }

  // BundleUrlRegistrar.
  void AddUrlToBundleMap(const std::string& url, const std::string& bundle_name) override {
    manager_->AddUrlToBundleMap(url, bundle_name);
  }

 private:
  UpgradeInfoManager* const manager_;
};

UpgradeInfoManager& UpgradeInfoManager::GetInstance() {
  // Never destroyed: downloads and pump tasks may end at exit.
  static UpgradeInfoManager* const manager = [] {
    // The hooks are installed only after the constructor has returned, so no other thread can
    // reach a partly built manager through them. The static-local guard runs this lambda once.
    auto* made = new UpgradeInfoManager();
    made->InstallHooks();
    return made;
  }();
  return *manager;
}

UpgradeInfoManager::UpgradeInfoManager() : hooks_(std::make_unique<Hooks>(this)) {}

// ResetForTesting calls this too, so a test that installed its own hooks gets the manager's back.
// Each Set call replaces whatever was installed before.
void UpgradeInfoManager::InstallHooks() {
  SetBundleRegistryHooks(hooks_.get());
  SetBundleVersionSource(hooks_.get());
  SetBundleUrlRegistrar(hooks_.get());
  cache::CacheManager::GetInstance().SetPackageCategoryLookup(
      [this](const std::string& bundle_name) { return GetPackageCategory(bundle_name); });
}

void UpgradeInfoManager::LoadBundleInfo(const std::string& path) {
  // load_lock_ runs concurrent first loads one at a time, so a second caller sees loaded_ and
  // returns instead of adding the packages twice.
  std::lock_guard<std::mutex> load_lock(load_lock_);
  DravLog("LoadBundleInfo", 3, "todo", "LoadBundleInfo path=%s, loaded=%d", path.c_str(),
          loaded_.load() ? 1 : 0);
  if (loaded_.load()) {
    DravLog("LoadBundleInfo", 1, "todo", "already loaded");
    return;
  }
  std::string file = path;
  // The fallback file is tried only when three things hold: the default path is missing, the
  // caller asked for exactly that path, and the cache configuration enables the fallback.
  if (!cache::PathExists(path) && path == cache::GetBundleInfoPath() &&
      cache::CacheConfig::GetInstance().bundle_info_fallback_enabled.load()) {
    file = cache::GetBundleInfoFile();
  }
  std::string text;
  // loaded_ is set only after a successful parse, so a missing or broken file leaves it false and
  // the next GetPackages tries again. The manifest task below is posted either way.
  if (ReadWholeFile(file, &text)) {
    if (FromJsonString(text)) {
      loaded_.store(true);
    } else {
      DravLog("LoadBundleInfo", 4, "todo", "LoadBundleInfo fail. FromJsonString err");
    }
  }
  kro::PostTask(kro::kFileThread, [this] {
    // The packages are walked from a copy: the manifest loads may wait for
    // the cache, which must not hold up the registry's users.
    std::map<std::string, std::shared_ptr<PackageInfo>> packages;
    {
      std::lock_guard<std::mutex> lock(packages_lock_);
      packages.insert(packages_.begin(), packages_.end());
    }
    // A package whose manifest content is empty keeps its state and stays out of ManifestRegistry.
    // OnAllPackageLoaded runs after every package was tried.
    for (const auto& [name, package] : packages) {
      const std::string content = LoadManifestContentByBn(package);
      if (content.empty())
        continue;
      package->SetManifestContent(content);
      ManifestRegistry::GetInstance().AddManifestContent(name, content);
      DravLog("operator()", 3, "todo", "LoadBundleInfo bn=%s", name.c_str());
    }
    OnAllPackageLoaded();
  });
}

const UpgradeInfoManager::PackageMap& UpgradeInfoManager::GetPackages() {
  // Returns the live map without taking packages_lock_, so a caller that walks it takes the lock
  // itself, as ListLocalBundles does.
  if (!loaded_.load())
    LoadBundleInfo(cache::GetBundleInfoPath());
  return packages_;
}

// The shared pointer is copied out under the lock, so the caller keeps the package even if it is
// replaced or cleared right after.
std::shared_ptr<PackageInfo> UpgradeInfoManager::GetPackage(const std::string& bundle_name) {
  std::lock_guard<std::mutex> lock(packages_lock_);
  auto it = packages_.find(bundle_name);
  return it == packages_.end() ? nullptr : it->second;
}

size_t UpgradeInfoManager::PackageCount() {
  std::lock_guard<std::mutex> lock(packages_lock_);
  return packages_.size();
}

Json::Value UpgradeInfoManager::ToJson() {
  std::map<std::string, std::shared_ptr<PackageInfo>> packages;
  {
    std::lock_guard<std::mutex> lock(packages_lock_);
    DravLog("ToJson", 1, "todo", "info.size=%zu", packages_.size());
    // Entries are copied first so RegistryEntry runs unlocked. The std::map's name order makes the
    // "data" array sorted by bundle name, "a" before "b".
    packages.insert(packages_.begin(), packages_.end());
  }
  Json::Value data(Json::arrayValue);
  for (const auto& [name, package] : packages)
    data.append(RegistryEntry(*package));
  Json::Value root(Json::objectValue);
  root["data"] = data;
  return root;
}

bool UpgradeInfoManager::FromJsonString(const std::string& text) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
    DravLog("FromJsonString", 4, "todo", "parse json from data error");
    return false;
  }
  return FromJson(root);
}

// A missing or non-array "data" rejects the whole document before any package is added. Otherwise
// each element goes through AddPackInfo with from_local true, which applies the same removal and
// disabled-version rules as an answer does.
bool UpgradeInfoManager::FromJson(const Json::Value& json) {
  if (!json.isObject() || !json.isMember("data")) {
    DravLog("FromJson", 4, "todo", "parse from json error. no key \"data\"");
    return false;
  }
  const Json::Value& data = json["data"];
  if (!data.isArray()) {
    DravLog("FromJson", 4, "todo", "error, data is not array");
    return false;
  }
  for (Json::ArrayIndex i = 0; i < data.size(); ++i) {
    auto package = std::make_shared<PackageInfo>();
    if (!package->FromJson(NormalizedEntry(data[i])))
      DravLog("FromJson", 4, "todo", "parse packinfo fail id=%d", static_cast<int>(i));
    AddPackInfo(package, true);
  }
  return true;
}

// Writes to path plus ".tmp" and then asks cache::ReplaceFileDurably to put it in place of path. A
// short write or a failed flush means no replace is attempted. On any failure the temporary file
// is removed and false is returned.
bool UpgradeInfoManager::WriteFileReplacing(const std::string& path, const std::string& text) {
  if (!cache::PathExists(path))
    cache::CreateDirectoriesRecursive(path, true);
  const std::string temp_path = path + ".tmp";
  bool written = false;
  {
    cache::CacheFile file(temp_path);
    if (file.Open(cache::kFileModeWrite | cache::kFileModeCreate | cache::kFileModeTruncate |
                  cache::kFileModeBinary) == cache::kFileOk) {
      // The write counts only when all text.size() bytes went out, for example 500 of 500, and the
      // flush succeeded.
      written = file.Write(text.data(), text.size()) == static_cast<int64_t>(text.size()) &&
                file.Flush() == cache::kFileOk;
      file.Close();
    }
  }
  if (written && cache::ReplaceFileDurably(temp_path, path))
    return true;
  if (cache::PathExists(temp_path))
    cache::RemoveFile(temp_path);
  return false;
}

bool UpgradeInfoManager::DumpBundleInfo(const std::string& path) {
  // dump_lock_ keeps two writers of the same path from sharing one ".tmp" file. DumpBundleMapping
  // takes the same lock.
  std::lock_guard<std::mutex> dump_lock(dump_lock_);
  DravLog("DumpBundleInfo", 3, "todo", "bundle_info_path=%s", path.c_str());
  const std::string text = Json::StyledWriter().write(ToJson());
  if (!WriteFileReplacing(path, text)) {
    DravLog("DumpBundleInfo", 4, "todo", "DumpBundleInfo fail. no file");
    return false;
  }
  return true;
}

bool UpgradeInfoManager::DumpBundleMapping() {
  std::lock_guard<std::mutex> dump_lock(dump_lock_);
  // Folder names are gathered under packages_lock_, and the JSON is built and written after that
  // lock is released. The file maps each bundle name to its cache::GetResourceFileName.
  std::map<std::string, std::string> folders;
  {
    std::lock_guard<std::mutex> lock(packages_lock_);
    for (const auto& [name, package] : packages_)
      folders[name] = cache::GetResourceFileName(name);
  }
  Json::Value root(Json::objectValue);
  for (const auto& [name, folder] : folders)
    root[name] = folder;
  return WriteFileReplacing(cache::GetCacheRootDir() + "mapping.txt",
                            Json::StyledWriter().write(root));
}

// There are three outcomes. A removal answer tells observers and deletes the bundle. A disabled
// version deletes the bundle. Any other package replaces the registry's entry and maps its match
// URLs to the name.
void UpgradeInfoManager::AddPackInfo(const std::shared_ptr<PackageInfo>& package, bool from_local) {
  if (!package)
    return;
  const std::string& name = package->GetName();
  DravLog("AddPackInfo", 1, "todo", "AddPackInfo  info=%s, from_local=%d, type=%d",
          package->ToString(false).c_str(), from_local ? 1 : 0, package->GetRespType());
  if (package->GetRespType() == kRespTypeRemove) {
    // Observers hear of the rollback first, while GetPackage can still find the stored package to
    // hand them.
    OnPackageRollback(name);
    RemoveBundle(name);
    return;
  }
  // IsDisabledVersion compares against the version already stored, so it has to run before
  // ClearByBundle drops that entry.
  if (IsDisabledVersion(package)) {
    RemoveBundle(name);
    return;
  }
  ClearByBundle(name);
  {
    std::lock_guard<std::mutex> lock(packages_lock_);
    packages_[name] = package;
  }
  cache::ResourceServiceImpl& service = cache::ResourceServiceImpl::GetInstance();
  for (const std::string& url : package->GetMatchUrls()) {
    DravLog("AddPackInfo", 1, "todo", "AddPackInfo AddUrl2BundleMap url=%s,n=%s", url.c_str(),
            name.c_str());
    service.AddUrl2BundleMap(url, name);
  }
}

void UpgradeInfoManager::RemoveBundle(const std::string& bundle_name) {
  // A nameless bundle would stand for the default bundle's folder.
  if (bundle_name.empty()) {
    DravLog("RemoveBundle", 4, "todo", "no bundle name, nothing removed");
    return;
  }
  cache::ResourceServiceImpl& service = cache::ResourceServiceImpl::GetInstance();
  service.RemoveUrl2BundleMap(bundle_name);
  // The bundle's URL mappings go first. The files are deleted asynchronously, and only a result
  // code of 0 asks the upgrade service to check the bundle again.
  service.DeleteBundleResourceAsync(
      bundle_name,
      [bundle_name](int32_t code) {
        if (code == 0)
          UpgradeService::GetInstance()->RecheckRemovedBundle(bundle_name);
      },
      false);
}

bool UpgradeInfoManager::IsDisabledVersion(const std::shared_ptr<PackageInfo>& package) {
  // A package can be disabled only if it carries a non-empty "disable_version" extra and a package
  // of the same name is already stored with a non-empty version. The first package of a name never
  // is.
  if (!package)
    return false;
  const std::map<std::string, std::string>& extra = package->GetExtraInfo();
  auto it = extra.find("disable_version");
  if (it == extra.end() || it->second.empty())
    return false;
  const std::string& disabled = it->second;
  std::string stored;
  {
    std::lock_guard<std::mutex> lock(packages_lock_);
    auto found = packages_.find(package->GetName());
    if (found == packages_.end())
      return false;
    stored = found->second->GetVersion();
  }
  if (stored.empty())
    return false;
  // With "OLD_VER" the test is IsVersionGreater(new version, stored version). Otherwise it is
  // IsVersionGreater(disable_version, stored) or plain equality. For example, disable_version
  // "1.2" against a stored "1.2" is disabled by the equality test.
  if (disabled == "OLD_VER")
    return cache::IsVersionGreater(package->GetVersion(), stored);
  return cache::IsVersionGreater(disabled, stored) || disabled == stored;
}

void UpgradeInfoManager::ClearByBundle(const std::string& bundle_name) {
  // removed takes the package out of the map, so if it held the last reference, the PackageInfo is
  // destroyed only after packages_lock_ is released.
  std::shared_ptr<PackageInfo> removed;
  {
    std::lock_guard<std::mutex> lock(packages_lock_);
    auto it = packages_.find(bundle_name);
    if (it != packages_.end()) {
      removed = std::move(it->second);
      packages_.erase(it);
    }
  }
  cache::BundleIndex::GetInstance().RemoveBundleNameMapping(bundle_name);
}

void UpgradeInfoManager::AddUrlToBundleMap(const std::string& url, const std::string& bundle_name) {
  DravLog("AddUrlToBundleMap", 1, "todo", "url=%s, bn=%s", url.c_str(), bundle_name.c_str());
  cache::ResourceServiceImpl::GetInstance().AddUrl2BundleMap(url, bundle_name);
}

// A category is cached per bundle name on the first successful lookup and is not refreshed until
// ResetForTesting, so a later package of that name with another bundle type keeps the first
// category. Unknown names give the empty string and are not cached, so they are looked up again.
std::string UpgradeInfoManager::GetPackageCategory(const std::string& bundle_name) {
  {
    std::lock_guard<std::mutex> lock(category_lock_);
    auto it = category_cache_.find(bundle_name);
    if (it != category_cache_.end())
      return it->second;
  }
  // GetPackage is called with category_lock_ released, so this method never holds packages_lock_
  // and category_lock_ together.
  std::shared_ptr<PackageInfo> package = GetPackage(bundle_name);
  if (!package)
    return std::string();
  std::lock_guard<std::mutex> lock(category_lock_);
  // A caller on another thread may have remembered it meanwhile; the first
  // answer stays.
  return category_cache_.emplace(bundle_name, package->GetBundleType()).first->second;
}

void UpgradeInfoManager::UpdateDownloadState(const std::string& bundle_name,
                                             int kind,
                                             int32_t state) {
  // Any kind other than kDownloadBundle sets the manifest state. An unknown bundle name changes no
  // state but still schedules a write.
  if (std::shared_ptr<PackageInfo> package = GetPackage(bundle_name)) {
    if (kind == kDownloadBundle) {
      package->SetDlState(state);
    } else {
      package->SetDlManifestState(state);
    }
  }
  // Only the call that flips dump_scheduled_ from false posts a task, and that task runs
  // kDumpDelayMs later. For example, three state changes within 1000 ms produce one write of the
  // registry.
  if (dump_scheduled_.exchange(true))
    return;
  const uint64_t generation = g_generation.load();
  kro::PostTask(
      kro::kWorkThread,
      [this, generation] {
        // A task posted before ResetForTesting raised the generation returns without writing and
        // without touching dump_scheduled_, which the reset already cleared.
        if (generation != g_generation.load())
          return;
        // Cleared first: a change made while the file is written schedules
        // another write instead of being lost.
        dump_scheduled_.store(false);
        DumpBundleInfo(cache::GetBundleInfoPath());
      },
      false, kDumpDelayMs);
}

void UpgradeInfoManager::DownloadResourcesByPkgList() {
  // Works on a copy so queuing downloads does not hold packages_lock_. All manifest tasks are
  // queued before any bundle task. Removal answers and finished downloads are skipped, and bundles
  // marked kDlOccasionOnDemand are not queued here.
  std::map<std::string, std::shared_ptr<PackageInfo>> packages;
  {
    std::lock_guard<std::mutex> lock(packages_lock_);
    packages.insert(packages_.begin(), packages_.end());
  }
  for (const auto& [name, package] : packages) {
    if (package->GetRespType() == kRespTypeRemove ||
        package->GetDlManifestState() == DL_STATE_DONE) {
      DravLog("DownloadResourcesByPkgList", 1, "todo", "manifest of bn=%s skipped", name.c_str());
      continue;
    }
    DownloadResourceByPackageInfo(package, kDownloadManifest,
                                  std::make_shared<RegistryDownLoadListener>(kDownloadManifest));
  }
  for (const auto& [name, package] : packages) {
    if (package->GetRespType() == kRespTypeRemove ||
        package->GetDlOccasion() == kDlOccasionOnDemand ||
        package->GetDlState() == DL_STATE_DONE) {
      DravLog("DownloadResourcesByPkgList", 1, "todo", "bundle of bn=%s skipped", name.c_str());
      continue;
    }
    DownloadResourceByPackageInfo(package, kDownloadBundle,
                                  std::make_shared<RegistryDownLoadListener>(kDownloadBundle));
  }
}

void UpgradeInfoManager::DownloadResourceByPackageInfo(const std::shared_ptr<PackageInfo>& package,
                                                       int type,
                                                       std::shared_ptr<DownLoadListener> listener) {
  if (!package) {
    DravLog("DownloadResourceByPackageInfo", 4, "todo", "error DownloadResource info null");
    return;
  }
  DravLog("DownloadResourceByPackageInfo", 1, "todo", "DownloadResource info=%s",
          package->ToString(false).c_str());
  const bool manifest = type == kDownloadManifest;
  const std::string& url = manifest ? package->GetManifestUrl() : package->GetBundleUrl();
  // An empty manifest or bundle URL returns before any statistic is counted or any task is queued.
  if (url.empty())
    return;
  const std::string& name = package->GetName();
  // The statistic key differs by kind and is counted when the task is queued, not when it ends.
  UpgradeStatistic::GetInstance()->AddStat(type == kDownloadBundle ? "rp" : "rm", "1", name);
  // The announced digests are the bundle's, not the manifest's.
  auto task = std::make_shared<net::DownloadTaskInfo>(
      name, url, std::string(), type, package->GetDlPriority(),
      manifest ? std::string() : package->GetMd5(), std::move(listener), std::string());
  // category_ carries the package's bundle type. A manifest task sets manifest_url_ to the task's
  // own URL. A bundle task takes the "sha256" extra when present, along with its allowed prefixes.
  task->category_ = package->GetBundleType();
  if (manifest) {
    task->manifest_url_ = url;
  } else {
    const std::map<std::string, std::string>& extra = package->GetExtraInfo();
    auto sha256 = extra.find("sha256");
    if (sha256 != extra.end())
      task->sha256_ = sha256->second;
    // A bundle stores only under the URLs it announced; an empty one would
    // let it store anywhere.
    std::vector<std::string> prefixes;
    for (const std::string& match_url : package->GetMatchUrls()) {
      if (!match_url.empty())
        prefixes.push_back(match_url);
    }
    task->allowed_url_prefixes_ = std::move(prefixes);
  }
  net::ResourceDownloader::GetInstance().AddTask(std::move(task));
}

void UpgradeInfoManager::OnPackageInfoDownload(const std::string& bundle_name, int type, int code) {
  std::shared_ptr<PackageInfo> package = GetPackage(bundle_name);
  // A bundle no longer in the registry ends the call at once: no observer is told and no statistic
  // is committed.
  if (!package)
    return;
  std::vector<std::shared_ptr<drav::cc::DravObserver>> observers;
  {
    std::lock_guard<std::mutex> lock(observers_lock_);
    for (const auto& [key, observer] : observers_)
      observers.push_back(observer);
  }
  DravLog("OnPackageInfoDownload", 1, "todo",
          "OnPackageInfoDownload name=%s,type=%d,code=%d, observers=%d", bundle_name.c_str(), type,
          code, static_cast<int>(observers.size()));
  // Observers are called without the lock, so that they may register or
  // leave from inside a call.
  for (const std::shared_ptr<drav::cc::DravObserver>& observer : observers) {
    observer->IsInterested(bundle_name, package->GetBundleType());
    observer->OnPackageUpdate(MakeBridge(package));
    // Manifest and bundle events go to the file thread as one task per observer. Each task holds
    // the package and the observer by shared pointer, so both outlive a removal in the meantime.
    if (type == kDownloadManifest) {
      kro::PostTask(kro::kFileThread, [package, observer, code] {
        const std::string content = LoadManifestContentByBn(package);
        DravLog("operator()", 1, "todo", "OnPackageInfoDownload name=%s,content=%s,cod=%d",
                package->GetName().c_str(), content.c_str(), code);
        // An empty manifest file means this observer gets OnPackageUpdate but never
        // OnManifestLoaded for this download.
        if (content.empty())
          return;
        package->SetManifestContent(content);
        ManifestRegistry::GetInstance().AddManifestContent(package->GetName(), content);
        observer->OnManifestLoaded(MakeBridge(package), code);
      });
    } else if (type == kDownloadBundle) {
      kro::PostTask(kro::kFileThread, [package, observer, code] {
        observer->OnBundleDownloaded(MakeBridge(package), code);
      });
    }
  }
  // The statistic is committed right after the tasks are posted, which may be before they run.
  UpgradeStatistic::GetInstance()->CommitBn(bundle_name);
}

void UpgradeInfoManager::OnPackageUpgrade(const std::shared_ptr<PackageInfo>& package) {
  if (!package || package->GetName().empty()) {
    DravLog("OnPackageUpgrade", 1, "todo", "OnPackageUpgrade name null");
    return;
  }
  std::vector<std::shared_ptr<drav::cc::DravObserver>> observers;
  {
    std::lock_guard<std::mutex> lock(observers_lock_);
    for (const auto& [key, observer] : observers_)
      observers.push_back(observer);
  }
  for (const std::shared_ptr<drav::cc::DravObserver>& observer : observers) {
    // Only observers that report interest in the name and bundle type get the update, each through
    // its own bridge.
    if (!observer->IsInterested(package->GetName(), package->GetBundleType()))
      continue;
    DravLog("operator()", 1, "todo", "OnPackageUpgrade name=%s,version=%s",
            package->GetName().c_str(), package->GetVersion().c_str());
    observer->OnPackageUpdate(MakeBridge(package));
  }
}

void UpgradeInfoManager::OnPackageRollback(const std::string& bundle_name) {
  std::shared_ptr<PackageInfo> package = GetPackage(bundle_name);
  std::vector<std::shared_ptr<drav::cc::DravObserver>> observers;
  {
    std::lock_guard<std::mutex> lock(observers_lock_);
    for (const auto& [key, observer] : observers_)
      observers.push_back(observer);
  }
  // Every registered observer is told, with no interest check.
  for (const std::shared_ptr<drav::cc::DravObserver>& observer : observers) {
    DravLog("operator()", 1, "todo", "OnPackageRollback  name=%s", bundle_name.c_str());
    observer->OnRollback(MakeBridge(package));
  }
}

void UpgradeInfoManager::OnAllPackageLoaded() {
  std::vector<drav::cc::DravObserver::PackagePtr> list;
  {
    std::lock_guard<std::mutex> lock(packages_lock_);
    // The same list of bridges goes to every observer. It is built under packages_lock_ and handed
    // out after both locks are released.
    for (const auto& [name, package] : packages_)
      list.push_back(MakeBridge(package));
  }
  std::vector<std::shared_ptr<drav::cc::DravObserver>> observers;
  {
    std::lock_guard<std::mutex> lock(observers_lock_);
    for (const auto& [key, observer] : observers_)
      observers.push_back(observer);
  }
  for (const std::shared_ptr<drav::cc::DravObserver>& observer : observers)
    observer->OnPackagesLoaded(list);
}

void UpgradeInfoManager::AddObserver(std::shared_ptr<drav::cc::DravObserver> observer) {
  if (!observer)
    return;
  std::lock_guard<std::mutex> lock(observers_lock_);
  // Keyed by the raw pointer, so adding the same observer twice keeps one entry, and
  // RemoveObserver needs only that pointer.
  const drav::cc::DravObserver* key = observer.get();
  observers_[key] = std::move(observer);
}

void UpgradeInfoManager::RemoveObserver(const drav::cc::DravObserver* observer) {
  // removed is declared before the lock guard, so it is destroyed after the guard releases
  // observers_lock_. An observer whose destructor calls back into the manager does not meet a held
  // lock.
  std::shared_ptr<drav::cc::DravObserver> removed;
  std::lock_guard<std::mutex> lock(observers_lock_);
  auto it = observers_.find(observer);
  if (it == observers_.end())
    return;
  removed = std::move(it->second);
  observers_.erase(it);
}

void UpgradeInfoManager::ResetForTesting() {
  // Raising the generation voids delayed writes already posted. dump_scheduled_ is cleared so the
  // next state change can post a fresh one.
  ++g_generation;
  dump_scheduled_.store(false);
  loaded_.store(false);
  PackageMap packages;
  {
    std::lock_guard<std::mutex> lock(packages_lock_);
    // The packages are swapped out under the lock and destroyed when the local map leaves scope,
    // outside the lock.
    packages.swap(packages_);
  }
  {
    std::lock_guard<std::mutex> lock(observers_lock_);
    observers_.clear();
  }
  {
    std::lock_guard<std::mutex> lock(category_lock_);
    category_cache_.clear();
  }
  // The hooks are installed again because a test may have replaced them with recording ones.
  InstallHooks();
}

}  // namespace drav::upgrade
