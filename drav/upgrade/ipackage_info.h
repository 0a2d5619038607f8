// IPackageInfo, what code outside the library sees of one resource bundle
// (package) that the upgrade endpoint announced: its name, version, kind,
// download addresses and download states. The component list of an upgrade
// result and the observers of the bundle registry hand packages out through
// it. The operations come in a fixed order that outside callers rely on:
// add new ones at the end only.

#ifndef DRAV_UPGRADE_IPACKAGE_INFO_H_
#define DRAV_UPGRADE_IPACKAGE_INFO_H_

#include <map>
#include <string>
#include <vector>

namespace drav::upgrade::cc {

class IPackageInfo {
 public:
  virtual ~IPackageInfo() = default;

  // Reads the package from its JSON text (the bundle registry's form).
  virtual bool FromJsonString(const std::string& text) = 0;

  virtual const std::string& GetBundleType() const = 0;
  virtual const std::string& GetName() const = 0;
  virtual const std::string& GetVersion() const = 0;
  virtual const std::string& GetBundlePath() const = 0;
  virtual int GetSize() const = 0;
  virtual int GetRespType() const = 0;
  virtual const std::vector<std::string>& GetMatchUrls() const = 0;
  virtual int GetDlState() const = 0;
  virtual int GetDlManifestState() const = 0;
  virtual const std::map<std::string, std::string>& GetExtraInfo() const = 0;
  virtual const std::string& GetManifestContent() const = 0;
  virtual bool IsEmpty() const = 0;
  virtual bool IsHardCode() const = 0;
  virtual int GetUpgradeType() const = 0;

  virtual void SetBundleType(const std::string& bundle_type) = 0;
  virtual void SetName(const std::string& name) = 0;
  virtual void SetVersion(const std::string& version) = 0;
  virtual void SetBundlePath(const std::string& bundle_path) = 0;
  virtual void SetSize(int size) = 0;
  virtual void SetRespType(int resp_type) = 0;
  virtual void SetDlState(int dl_state) = 0;
  virtual void SetDlManifestState(int dl_manifest_state) = 0;
  virtual void SetExtraInfo(const std::map<std::string, std::string>& extra_info) = 0;
  virtual void SetManifestContent(const std::string& manifest_content) = 0;
  virtual void SetEmpty(bool is_empty) = 0;
  virtual void SetHardCode(bool hd) = 0;
  virtual void SetUpgradeType(int upgrade_type) = 0;

  virtual const std::string& GetBundleUrl() const = 0;
  virtual const std::string& GetSecBundleUrl() const = 0;
  virtual const std::string& GetManifestUrl() const = 0;
  virtual const std::string& GetMd5() const = 0;
  virtual int GetDlOccasion() const = 0;
  virtual int GetDlPriority() const = 0;

  virtual void SetBundleUrl(const std::string& bundle_url) = 0;
  virtual void SetSecBundleUrl(const std::string& sec_bundle_url) = 0;
  virtual void SetManifestUrl(const std::string& manifest_url) = 0;
  virtual void SetMd5(const std::string& md5) = 0;
  virtual void SetDlOccasion(int dl_occasion) = 0;
  virtual void SetDlPriority(int dl_priority) = 0;
};

}  // namespace drav::upgrade::cc

#endif  // DRAV_UPGRADE_IPACKAGE_INFO_H_
