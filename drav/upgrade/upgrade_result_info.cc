/*
 * Implements the record that carries one upgrade check's result and the cc bridge that exposes it.
 * The upgrade task fills the record's public fields directly. AddExtraInfo is the one writer that
 * keeps the cutpeak flag in step with the extra map, and ToString prints a fixed-order summary.
 * Every bridge method checks its pointer first and then forwards to the record, so a bridge over
 * null reads as neutral values. GetComponentList wraps each of the record's packages in a new
 * PackageInfoBridge over the same object instead of copying it.
 */
#include "drav/upgrade/upgrade_result_info.h"

#include "drav/common/drav_log.h"
#include "drav/common/drav_utils.h"

namespace drav::upgrade {

UpgradeResultInfo::UpgradeResultInfo() = default;

UpgradeResultInfo::~UpgradeResultInfo() {
  DravLog("~UpgradeResultInfo", 1, "todo", "~UpgradeResultInfo");
}

void UpgradeResultInfo::AddExtraInfo(const std::string& key, const std::string& value) {
  // operator[] assignment overwrites an existing key, so the last value for a key wins.
  extra[key] = value;
  // Only the key is tested, so "cutpeak" with the value "0" still sets the flag, and AddExtraInfo
  // never clears it.
  if (key == "cutpeak")
    cutpeak = true;
}

// message, description, error_message and cutpeak are not printed. A record with result 0, url
// "u", version "1", size 5, md5 "m" and nothing else prints
// "result:0;is_disable:0;url:u;version:1;size:5;md5:m;component:{};extra:{};".
std::string UpgradeResultInfo::ToString() const {
  std::string text = "result:" + std::to_string(result) + ";";
  text += "is_disable:" + std::string(is_disable ? "1" : "0") + ";";
  text += "url:" + url + ";";
  text += "version:" + version + ";";
  text += "size:" + std::to_string(size) + ";";
  text += "md5:" + md5 + ";";
  text += "component:{";
  for (const std::shared_ptr<PackageInfo>& component : components)
    text += "{" + (component ? component->ToString(false) : std::string()) + "},";
  text += "};";
  text += "extra:{";
  // std::map iterates in key order, so extra items print sorted by key, with no separator between
  // them.
  for (const auto& [key, value] : extra)
    text += "{" + key + ":" + value + "}";
  text += "};";
  return text;
}

namespace cc {

void UpgradeResultInfoBridge::SetUrl(const std::string& url) {
  if (info_)
    info_->url = url;
}

const std::string& UpgradeResultInfoBridge::GetUrl() const {
  // The reference points into the record, so it is valid only while the record lives and until the
  // field is next set.
  return info_ ? info_->url : EmptyString();
}

void UpgradeResultInfoBridge::SetVersion(const std::string& version) {
  if (info_)
    info_->version = version;
}

const std::string& UpgradeResultInfoBridge::GetVersion() const {
  return info_ ? info_->version : EmptyString();
}

void UpgradeResultInfoBridge::SetSize(int32_t size) {
  if (info_)
    info_->size = size;
}

int32_t UpgradeResultInfoBridge::GetSize() const {
  return info_ ? info_->size : 0;
}

void UpgradeResultInfoBridge::SetMd5(const std::string& md5) {
  if (info_)
    info_->md5 = md5;
}

const std::string& UpgradeResultInfoBridge::GetMd5() const {
  return info_ ? info_->md5 : EmptyString();
}

void UpgradeResultInfoBridge::SetMessage(const std::string& message) {
  if (info_)
    info_->message = message;
}

const std::string& UpgradeResultInfoBridge::GetMessage() const {
  return info_ ? info_->message : EmptyString();
}

void UpgradeResultInfoBridge::SetDesc(const std::string& description) {
  if (info_)
    info_->description = description;
}

const std::string& UpgradeResultInfoBridge::GetDesc() const {
  return info_ ? info_->description : EmptyString();
}

void UpgradeResultInfoBridge::AddExtraInfo(const std::string& key, const std::string& value) {
  // This goes through the record's AddExtraInfo rather than writing to extra, so the cutpeak flag
  // is set here as well.
  if (info_)
    info_->AddExtraInfo(key, value);
}

const std::map<std::string, std::string>& UpgradeResultInfoBridge::GetExtraInfos() const {
  return info_ ? info_->extra : EmptyMap();
}

void UpgradeResultInfoBridge::SetResult(int32_t result) {
  if (info_)
    info_->result = result;
}

int32_t UpgradeResultInfoBridge::GetResult() const {
  // Without a record the result is -1 rather than the record's default 0.
  return info_ ? info_->result : -1;
}

const std::string& UpgradeResultInfoBridge::GetErrorMessage() const {
  return info_ ? info_->error_message : EmptyString();
}

void UpgradeResultInfoBridge::SetErrorMessage(const std::string& message) {
  if (info_)
    info_->error_message = message;
}

std::vector<std::shared_ptr<IPackageInfo>> UpgradeResultInfoBridge::GetComponentList() const {
  std::vector<std::shared_ptr<IPackageInfo>> list;
  if (!info_)
    return list;
  list.reserve(info_->components.size());
  for (const std::shared_ptr<PackageInfo>& component : info_->components)
    list.push_back(std::make_shared<PackageInfoBridge>(component.get()));
  return list;
}

std::string UpgradeResultInfoBridge::ToString() const {
  // Without a record this returns an empty string, not the printed form of zero values.
  return info_ ? info_->ToString() : std::string();
}

bool UpgradeResultInfoBridge::GetCutPeak() const {
  return info_ ? info_->cutpeak : false;
}

bool UpgradeResultInfoBridge::IsDisable() const {
  return info_ ? info_->is_disable : false;
}

}  // namespace cc
}  // namespace drav::upgrade
