// PackageInfo, the description of one resource bundle (a "package") that the
// upgrade endpoint announces: name and version, where its bundle and manifest
// are downloaded from, how and when, which page URLs it serves, and how far
// its downloads have got. One is made for each component of an upgrade
// answer (FromComponentRet), kept by the bundle registry, stored there as
// JSON (ToJson, FromJson) and printed into log lines (ToString).
// PackageInfoBridge shows a package to outside code as cc::IPackageInfo.
//
// The JSON form does not carry everything back: FromJson(ToJson(p)) gives p
// but for `md5` (empty; it comes back as the extra_info pair "md5"), the
// three flags (written as JSON booleans, which FromJson leaves alone) and
// the manifest content (never written). A second trip empties that "md5"
// pair too: the empty "md5" of "dl_info" is read first and keeps its key.

#ifndef DRAV_UPGRADE_PACKAGE_INFO_H_
#define DRAV_UPGRADE_PACKAGE_INFO_H_

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "drav/upgrade/ipackage_info.h"

namespace drav::upgrade {

class ComponentRet;

// The state of a bundle or manifest download.
enum DL_STATE : int32_t {
  DL_STATE_NONE = 0,    // nothing done yet
  DL_STATE_DONE = 1,    // downloaded
  DL_STATE_FAILED = 3,  // the download failed
};

// The answer's kind that takes a bundle away; such a package carries only
// its name and kind.
inline constexpr int32_t kRespTypeRemove = 4;

// Where the page URLs a package serves are registered: the bundle registry
// above this library installs itself here. Without one, ParseMatchUrl only
// keeps the URLs in the package.
class BundleUrlRegistrar {
 public:
  virtual ~BundleUrlRegistrar() = default;
  virtual void AddUrlToBundleMap(const std::string& url, const std::string& bundle_name) = 0;
};

// Installs `registrar` (null removes it) for the whole process and gives the
// one it replaces. The caller keeps ownership.
BundleUrlRegistrar* SetBundleUrlRegistrar(BundleUrlRegistrar* registrar);

class PackageInfo {
 public:
  PackageInfo();
  PackageInfo(const PackageInfo& other);
  PackageInfo& operator=(const PackageInfo& other);
  ~PackageInfo();

  // The package of one answer component. A component that takes the bundle
  // away (res_type 4) gives only name and kind. Of its key/value pairs,
  // "is_empty" ("1" is true), "match_urls", "manifest_url", "bundle_type",
  // "dl_occasion" and "dl_priority" set their fields ("disable_version" is
  // dropped); the rest go to extra_info, the first value of a key winning.
  // A "dl_occasion" or "dl_priority" that is not a decimal 32-bit integer
  // leaves the field as it was.
  static std::shared_ptr<PackageInfo> FromComponentRet(const ComponentRet& component);

  // Parses `text` as JSON and applies FromJson; false, with the package
  // unchanged, when it is not JSON (or not a JSON object).
  bool FromJsonString(const std::string& text);
  // Reads the members of `json` (see package_info.cc) into this package,
  // which should hold the defaults. False at the first member of a wrong
  // type; the fields read before it stay set.
  bool FromJson(const Json::Value& json);
  // The JSON object of the bundle registry; see package_info.cc.
  Json::Value ToJson() const;
  // "PackageInfo: {name:...,version:...,resp_type:...,bundle_type:...}", and
  // with `full` the download fields, flags, URLs and extra pairs as well.
  std::string ToString(bool full) const;
  // Replaces match_urls with the pieces of `text` between "|" (an empty
  // last piece dropped) and registers each (SetBundleUrlRegistrar).
  void ParseMatchUrl(const std::string& text);

  const std::string& GetName() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  const std::string& GetVersion() const { return version_; }
  void SetVersion(const std::string& version) { version_ = version; }
  const std::string& GetBundleType() const { return bundle_type_; }
  void SetBundleType(const std::string& bundle_type) { bundle_type_ = bundle_type; }
  const std::string& GetBundlePath() const { return bundle_path_; }
  void SetBundlePath(const std::string& bundle_path) { bundle_path_ = bundle_path; }
  int32_t GetSize() const { return size_; }
  void SetSize(int32_t size) { size_ = size; }
  const std::string& GetMd5() const { return md5_; }
  void SetMd5(const std::string& md5) { md5_ = md5; }
  int32_t GetRespType() const { return resp_type_; }
  void SetRespType(int32_t resp_type) { resp_type_ = resp_type; }
  const std::vector<std::string>& GetMatchUrls() const { return match_urls_; }
  void SetMatchUrls(const std::vector<std::string>& match_urls) { match_urls_ = match_urls; }
  // The two download states may be stored by a download listener while
  // other threads read the package.
  int32_t GetDlState() const { return dl_state_.load(std::memory_order_relaxed); }
  void SetDlState(int32_t dl_state) { dl_state_.store(dl_state, std::memory_order_relaxed); }
  int32_t GetDlManifestState() const { return dl_manifest_state_.load(std::memory_order_relaxed); }
  void SetDlManifestState(int32_t state) {
    dl_manifest_state_.store(state, std::memory_order_relaxed);
  }
  const std::map<std::string, std::string>& GetExtraInfo() const { return extra_info_; }
  void SetExtraInfo(const std::map<std::string, std::string>& extra_info) {
    extra_info_ = extra_info;
  }
  const std::string& GetManifestContent() const { return manifest_content_; }
  void SetManifestContent(const std::string& content) { manifest_content_ = content; }
  bool IsEmpty() const { return is_empty_; }
  void SetEmpty(bool is_empty) { is_empty_ = is_empty; }
  bool IsHardCode() const { return hd_; }
  void SetHardCode(bool hd) { hd_ = hd; }
  bool IsCutPeak() const { return cut_peak_; }
  void SetCutPeak(bool cut_peak) { cut_peak_ = cut_peak; }
  int32_t GetUpgradeType() const { return upgrade_type_; }
  void SetUpgradeType(int32_t upgrade_type) { upgrade_type_ = upgrade_type; }
  const std::string& GetBundleUrl() const { return bundle_url_; }
  void SetBundleUrl(const std::string& bundle_url) { bundle_url_ = bundle_url; }
  const std::string& GetSecBundleUrl() const { return sec_bundle_url_; }
  void SetSecBundleUrl(const std::string& url) { sec_bundle_url_ = url; }
  const std::string& GetManifestUrl() const { return manifest_url_; }
  void SetManifestUrl(const std::string& manifest_url) { manifest_url_ = manifest_url; }
  int32_t GetDlOccasion() const { return dl_occasion_; }
  void SetDlOccasion(int32_t dl_occasion) { dl_occasion_ = dl_occasion; }
  int32_t GetDlPriority() const { return dl_priority_; }
  void SetDlPriority(int32_t dl_priority) { dl_priority_ = dl_priority; }

 private:
  std::string name_;
  std::string version_;
  std::string bundle_type_;
  std::string bundle_path_;
  int32_t size_ = 0;
  std::string md5_;
  int32_t resp_type_ = 0;
  std::vector<std::string> match_urls_;
  std::atomic<int32_t> dl_state_{DL_STATE_NONE};
  std::atomic<int32_t> dl_manifest_state_{DL_STATE_NONE};
  std::map<std::string, std::string> extra_info_;
  std::string manifest_content_;
  bool is_empty_ = false;
  bool hd_ = false;
  bool cut_peak_ = false;
  int32_t upgrade_type_ = 2;
  std::string bundle_url_;
  std::string sec_bundle_url_;
  std::string manifest_url_;
  int32_t dl_occasion_ = 1;
  int32_t dl_priority_ = 2;
};

namespace cc {

// Shows a PackageInfo as IPackageInfo. It neither owns the package nor keeps
// it alive: use it only while the package's owner holds the package. With a
// null package the getters give neutral values (empty texts, list and map;
// 0 for size and upgrade type, -1 for the other numbers, false for flags)
// and the setters do nothing.
class PackageInfoBridge : public IPackageInfo {
 public:
  explicit PackageInfoBridge(PackageInfo* package) : package_(package) {}

  bool FromJsonString(const std::string& text) override;

  const std::string& GetBundleType() const override;
  const std::string& GetName() const override;
  const std::string& GetVersion() const override;
  const std::string& GetBundlePath() const override;
  int GetSize() const override;
  int GetRespType() const override;
  const std::vector<std::string>& GetMatchUrls() const override;
  int GetDlState() const override;
  int GetDlManifestState() const override;
  const std::map<std::string, std::string>& GetExtraInfo() const override;
  const std::string& GetManifestContent() const override;
  bool IsEmpty() const override;
  bool IsHardCode() const override;
  int GetUpgradeType() const override;

  void SetBundleType(const std::string& bundle_type) override;
  void SetName(const std::string& name) override;
  void SetVersion(const std::string& version) override;
  void SetBundlePath(const std::string& bundle_path) override;
  void SetSize(int size) override;
  void SetRespType(int resp_type) override;
  void SetDlState(int dl_state) override;
  void SetDlManifestState(int dl_manifest_state) override;
  void SetExtraInfo(const std::map<std::string, std::string>& extra_info) override;
  void SetManifestContent(const std::string& manifest_content) override;
  void SetEmpty(bool is_empty) override;
  void SetHardCode(bool hd) override;
  void SetUpgradeType(int upgrade_type) override;

  const std::string& GetBundleUrl() const override;
  const std::string& GetSecBundleUrl() const override;
  const std::string& GetManifestUrl() const override;
  const std::string& GetMd5() const override;
  int GetDlOccasion() const override;
  int GetDlPriority() const override;

  void SetBundleUrl(const std::string& bundle_url) override;
  void SetSecBundleUrl(const std::string& sec_bundle_url) override;
  void SetManifestUrl(const std::string& manifest_url) override;
  void SetMd5(const std::string& md5) override;
  void SetDlOccasion(int dl_occasion) override;
  void SetDlPriority(int dl_priority) override;

 private:
  PackageInfo* const package_;
};

}  // namespace cc
}  // namespace drav::upgrade

#endif  // DRAV_UPGRADE_PACKAGE_INFO_H_
