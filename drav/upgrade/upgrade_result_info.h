// The result of one upgrade check: UpgradeResultInfo, the record the upgrade
// task fills from an answer (or with a failure code), and
// cc::UpgradeResultInfoBridge, the cc::IUpgradeResultInfo view over it that
// the update client's callback receives. Neither is locked: the record and
// its view are used by the thread that delivers the result alone.

#ifndef DRAV_UPGRADE_UPGRADE_RESULT_INFO_H_
#define DRAV_UPGRADE_UPGRADE_RESULT_INFO_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "drav/upgrade/iupgrade_result_info.h"
#include "drav/upgrade/package_info.h"

namespace drav::upgrade {

struct UpgradeResultInfo {
  UpgradeResultInfo();
  UpgradeResultInfo(const UpgradeResultInfo&) = delete;
  UpgradeResultInfo& operator=(const UpgradeResultInfo&) = delete;
  ~UpgradeResultInfo();

  // Sets extra[key] to `value` (a later value replaces an earlier one); the
  // key "cutpeak" also sets `cutpeak`, whatever the value.
  void AddExtraInfo(const std::string& key, const std::string& value);

  // "result:R;is_disable:D;url:U;version:V;size:S;md5:M;component:{...};
  // extra:{...};" with no blanks: each component as "{" its printed form
  // "},", each extra item as "{key:value}".
  std::string ToString() const;

  int32_t result = 0;
  std::string url;
  std::string version;
  int32_t size = 0;
  std::string md5;
  std::string message;
  std::string description;
  bool cutpeak = false;
  bool is_disable = false;
  std::string error_message;
  std::vector<std::shared_ptr<PackageInfo>> components;
  std::map<std::string, std::string> extra;
};

namespace cc {

// A view of a record it does not own; without a record (null) every getter
// gives a neutral value (the shared empty string and map, -1 for the result,
// 0, false, an empty list) and every setter does nothing.
class UpgradeResultInfoBridge : public IUpgradeResultInfo {
 public:
  explicit UpgradeResultInfoBridge(UpgradeResultInfo* info) : info_(info) {}

  void SetUrl(const std::string& url) override;
  const std::string& GetUrl() const override;
  void SetVersion(const std::string& version) override;
  const std::string& GetVersion() const override;
  void SetSize(int32_t size) override;
  int32_t GetSize() const override;
  void SetMd5(const std::string& md5) override;
  const std::string& GetMd5() const override;
  void SetMessage(const std::string& message) override;
  const std::string& GetMessage() const override;
  void SetDesc(const std::string& description) override;
  const std::string& GetDesc() const override;
  void AddExtraInfo(const std::string& key, const std::string& value) override;
  const std::map<std::string, std::string>& GetExtraInfos() const override;
  void SetResult(int32_t result) override;
  int32_t GetResult() const override;
  const std::string& GetErrorMessage() const override;
  void SetErrorMessage(const std::string& message) override;
  std::vector<std::shared_ptr<IPackageInfo>> GetComponentList() const override;
  std::string ToString() const override;
  bool GetCutPeak() const override;
  bool IsDisable() const override;

 private:
  UpgradeResultInfo* const info_;
};

}  // namespace cc
}  // namespace drav::upgrade

#endif  // DRAV_UPGRADE_UPGRADE_RESULT_INFO_H_
