// IUpgradeResultInfo, what the update client reads of the result of one
// upgrade check (drav::upgrade::cc::UpgradeProduct, upgrade_product.h): the
// download URL, version, size, digest, messages and extra items of an
// answer, or the failure code and its message, and the answer's bundles.
// The operations come in a fixed order that outside callers rely on: add new
// ones at the end only.

#ifndef DRAV_UPGRADE_IUPGRADE_RESULT_INFO_H_
#define DRAV_UPGRADE_IUPGRADE_RESULT_INFO_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "drav/upgrade/ipackage_info.h"

namespace drav::upgrade::cc {

class IUpgradeResultInfo {
 public:
  virtual ~IUpgradeResultInfo() = default;

  virtual void SetUrl(const std::string& url) = 0;
  virtual const std::string& GetUrl() const = 0;
  virtual void SetVersion(const std::string& version) = 0;
  virtual const std::string& GetVersion() const = 0;
  virtual void SetSize(int32_t size) = 0;
  virtual int32_t GetSize() const = 0;
  virtual void SetMd5(const std::string& md5) = 0;
  virtual const std::string& GetMd5() const = 0;
  virtual void SetMessage(const std::string& message) = 0;
  virtual const std::string& GetMessage() const = 0;
  virtual void SetDesc(const std::string& description) = 0;
  virtual const std::string& GetDesc() const = 0;
  virtual void AddExtraInfo(const std::string& key, const std::string& value) = 0;
  virtual const std::map<std::string, std::string>& GetExtraInfos() const = 0;
  virtual void SetResult(int32_t result) = 0;
  // The answer's result (0 and up), or the failure code (negative).
  virtual int32_t GetResult() const = 0;
  virtual const std::string& GetErrorMessage() const = 0;
  virtual void SetErrorMessage(const std::string& message) = 0;
  // New views of the answer's bundles, valid only while the result is.
  virtual std::vector<std::shared_ptr<IPackageInfo>> GetComponentList() const = 0;
  virtual std::string ToString() const = 0;
  virtual bool GetCutPeak() const = 0;
  // True only for a component check the throttle refused.
  virtual bool IsDisable() const = 0;
};

}  // namespace drav::upgrade::cc

#endif  // DRAV_UPGRADE_IUPGRADE_RESULT_INFO_H_
