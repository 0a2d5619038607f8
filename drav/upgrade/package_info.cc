/*
 * Builds PackageInfo records and converts them to and from other forms. FromComponentRet fills one
 * from an upgrade answer's component, FromJsonString and FromJson read the bundle registry's JSON
 * back, ToJson writes it, and ToString renders a log line. ParseMatchUrl splits the page URLs and
 * hands each one, with the package name, to the process-wide registrar held in g_registrar, which
 * SetBundleUrlRegistrar swaps. The two download states are atomics reached only through their
 * getters and setters, so the copy operations copy them value by value. PackageInfoBridge forwards
 * every IPackageInfo call to a borrowed PackageInfo and gives neutral values when it has none.
 */
#include "drav/upgrade/package_info.h"

#include <json/reader.h>

#include <atomic>
#include <charconv>
#include <memory>
#include <string_view>

#include "drav/common/drav_log.h"
#include "drav/common/drav_utils.h"
#include "drav/upgrade/upgrade_messages.h"

namespace drav::upgrade {

namespace {

// Atomic so that SetBundleUrlRegistrar's exchange and ParseMatchUrl's load may happen on different
// threads without racing on the pointer; nothing here deletes the object it points to.
std::atomic<BundleUrlRegistrar*> g_registrar{nullptr};

// `text` as a decimal 32-bit integer (an optional '-' and digits, nothing
// else); false when it is not one.
bool ParseDecimalInt32(std::string_view text, int32_t* value) {
  int32_t parsed = 0;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, parsed, 10);
  // The whole text must be consumed: "12" gives 12, but "12 " stops at the space, "+12" is refused
  // since from_chars takes no plus sign, and "2147483648" is out of range. On false `*value` is
  // untouched, which is how FromComponentRet keeps its default.
  if (text.empty() || result.ec != std::errc() || result.ptr != end)
    return false;
  *value = parsed;
  return true;
}

void LogWrongType(const char* key) {
  DravLog("FromJson", 4, "todo", "wrong type for key=%s", key);
}

// Reads the text member `key` of `json` into `field`; false, logged, when
// it is there but not a string.
bool ReadText(const Json::Value& json, const char* key, std::string* field) {
  // An absent member counts as success and leaves the field as it was, so the defaults or earlier
  // values survive.
  if (!json.isMember(key))
    return true;
  const Json::Value& value = json[key];
  // A JSON null is not a string either, so {"name": null} makes FromJson fail.
  if (!value.isString()) {
    LogWrongType(key);
    return false;
  }
  *field = value.asString();
  return true;
}

// Reads the member `key`, a whole number in the signed 32-bit range.
bool ReadInt(const Json::Value& json, const char* key, int32_t* field) {
  if (!json.isMember(key))
    return true;
  const Json::Value& value = json[key];
  // jsoncpp's isInt also takes a whole real such as 5.0, but not 5.5 or 3000000000, which end the
  // read with false.
  if (!value.isInt()) {
    LogWrongType(key);
    return false;
  }
  *field = value.asInt();
  return true;
}

// A flag is a JSON boolean (as ToJson writes it), the string "1" or a whole
// number other than 0; other types leave it as it was.
void ReadFlag(const Json::Value& json, const char* key, bool* field) {
  if (!json.isMember(key))
    return;
  const Json::Value& value = json[key];
  // Checked in this order: {"hd": "yes"} sets false because only the string "1" is true, 2 sets
  // true, while 0.5, null, a list or an object leave the flag unchanged.
  if (value.isBool())
    *field = value.asBool();
  else if (value.isString())
    *field = value.asString() == "1";
  else if (value.isIntegral())
    *field = value.asDouble() != 0.0;
}

// A text member of "dl_info": absent or not a string reads as empty.
std::string DlInfoText(const Json::Value& dl_info, const char* key) {
  // The const operator[] gives a null value for a missing key without adding it, and null is not a
  // string, so absence reads as empty.
  const Json::Value& value = dl_info[key];
  return value.isString() ? value.asString() : std::string();
}

// An integer member of "dl_info": absent or not a 32-bit whole number reads
// as `fallback`.
int32_t DlInfoInt(const Json::Value& dl_info, const char* key, int32_t fallback) {
  // A value of another type, such as the string "3", gives the fallback just as absence does.
  const Json::Value& value = dl_info[key];
  return value.isInt() ? value.asInt() : fallback;
}

}  // namespace

// The previous registrar is returned so that a caller can put it back later.
BundleUrlRegistrar* SetBundleUrlRegistrar(BundleUrlRegistrar* registrar) {
  return g_registrar.exchange(registrar);
}

PackageInfo::PackageInfo() = default;

// std::atomic cannot be copied, so the members are first default-built and then assigned through
// operator=.
PackageInfo::PackageInfo(const PackageInfo& other) {
  *this = other;
}

PackageInfo& PackageInfo::operator=(const PackageInfo& other) {
  if (this == &other)
    return *this;
  name_ = other.name_;
  version_ = other.version_;
  bundle_type_ = other.bundle_type_;
  bundle_path_ = other.bundle_path_;
  size_ = other.size_;
  md5_ = other.md5_;
  resp_type_ = other.resp_type_;
  match_urls_ = other.match_urls_;
  // Each state is loaded from `other` and stored separately, so a change made between the two
  // loads can leave the pair mixed.
  SetDlState(other.GetDlState());
  SetDlManifestState(other.GetDlManifestState());
  extra_info_ = other.extra_info_;
  manifest_content_ = other.manifest_content_;
  is_empty_ = other.is_empty_;
  hd_ = other.hd_;
  cut_peak_ = other.cut_peak_;
  upgrade_type_ = other.upgrade_type_;
  bundle_url_ = other.bundle_url_;
  sec_bundle_url_ = other.sec_bundle_url_;
  manifest_url_ = other.manifest_url_;
  dl_occasion_ = other.dl_occasion_;
  dl_priority_ = other.dl_priority_;
  return *this;
}

PackageInfo::~PackageInfo() = default;

std::shared_ptr<PackageInfo> PackageInfo::FromComponentRet(const ComponentRet& component) {
  auto package = std::make_shared<PackageInfo>();
  package->name_ = component.name.ToString();
  package->resp_type_ = component.res_type;
  // The remaining fields keep their defaults: upgrade type 2, occasion 1, priority 2.
  if (component.res_type == kRespTypeRemove)
    return package;

  package->version_ = component.ver_name.ToString();
  package->md5_ = component.md5.ToString();
  package->bundle_url_ = component.url.ToString();
  package->sec_bundle_url_ = component.sec_url.ToString();
  package->size_ = component.size;
  // Pairs are applied in order. A repeated "manifest_url" or "bundle_type" ends with its last
  // value, a repeated unknown key keeps its first (emplace), and each "match_urls" replaces the
  // list. name_ is set before this loop, so ParseMatchUrl registers its URLs under the right name.
  for (size_t i = 0; i < component.key_val_.size(); ++i) {
    const UpgKeyValue& pair = *component.key_val_.Get(i);
    const std::string key = pair.key.ToString();
    const std::string value = pair.value.ToString();
    if (key == "is_empty") {
      package->is_empty_ = value == "1";
    } else if (key == "match_urls") {
      package->ParseMatchUrl(value);
    } else if (key == "manifest_url") {
      package->manifest_url_ = value;
    } else if (key == "disable_version") {
      continue;
    } else if (key == "bundle_type") {
      package->bundle_type_ = value;
    } else if (key == "dl_occasion") {
      // The result is ignored, so "abc" keeps the default 1, or the value of an earlier valid
      // pair.
      ParseDecimalInt32(value, &package->dl_occasion_);
    } else if (key == "dl_priority") {
      ParseDecimalInt32(value, &package->dl_priority_);
    } else {
      package->extra_info_.emplace(key, value);
    }
  }
  return package;
}

bool PackageInfo::FromJsonString(const std::string& text) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  // Valid JSON that is not an object, such as "[1]" or "17", fails here with the same log line as
  // broken text, and the package stays as it was.
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isObject()) {
    DravLog("FromJsonString", 4, "todo", "parse json from data error");
    return false;
  }
  return FromJson(root);
}

// The members, each read only when present:
// - texts "bundle_type", "name", "bundle_version" (version), "bundle_path",
//   then "size", "md5", then the integers "resp_type", "upgrade_type",
//   "dl_state", "dl_manifest_state": another type ends the read with false;
// - the flags "is_empty", "hd", "cut_peak" (ReadFlag);
// - "match_urls": its string elements are appended;
// - "dl_info": the four URLs and paths (empty when absent), "md5" (a string
//   only), "dl_occasion" (1 when absent) and "dl_priority" (2 when absent);
//   its other string
//   members go to extra_info, an existing key keeping its value;
// - "extra_info": its string members go to extra_info likewise, but
//   "match_urls" runs ParseMatchUrl.
// A "match_urls", "dl_info" or "extra_info" of another type is logged and
// skipped.
bool PackageInfo::FromJson(const Json::Value& json) {
  // Reached only when FromJson is called directly; the log line then carries an empty key.
  if (!json.isObject()) {
    LogWrongType("");
    return false;
  }
  // Short-circuit order sets how far a bad input gets: for {"name": "a", "size": "10"} name_ is
  // already "a" when the string size returns false.
  if (!ReadText(json, "bundle_type", &bundle_type_) || !ReadText(json, "name", &name_) ||
      !ReadText(json, "bundle_version", &version_) ||
      !ReadText(json, "bundle_path", &bundle_path_) || !ReadInt(json, "size", &size_) ||
      !ReadText(json, "md5", &md5_) || !ReadInt(json, "resp_type", &resp_type_) ||
      !ReadInt(json, "upgrade_type", &upgrade_type_)) {
    return false;
  }
  // The atomics cannot be passed as int32_t*, so each state goes through a local seeded with its
  // current value, which an absent member leaves in place.
  int32_t state = GetDlState();
  if (!ReadInt(json, "dl_state", &state))
    return false;
  SetDlState(state);
  state = GetDlManifestState();
  if (!ReadInt(json, "dl_manifest_state", &state))
    return false;
  SetDlManifestState(state);

  ReadFlag(json, "is_empty", &is_empty_);
  ReadFlag(json, "hd", &hd_);
  ReadFlag(json, "cut_peak", &cut_peak_);

  // Appends to any URLs already held and, unlike ParseMatchUrl, registers none of them with the
  // registrar.
  if (json.isMember("match_urls")) {
    const Json::Value& urls = json["match_urls"];
    if (urls.isArray()) {
      for (const Json::Value& url : urls) {
        if (url.isString())
          match_urls_.push_back(url.asString());
      }
    } else {
      LogWrongType("match_urls");
    }
  }

  // A present object overwrites all six of these fields even when they are missing from it:
  // {"bundle_path": "p", "dl_info": {}} ends with an empty bundle_path_, occasion 1 and priority
  // 2.
  if (json.isMember("dl_info")) {
    const Json::Value& dl_info = json["dl_info"];
    if (dl_info.isObject()) {
      bundle_path_ = DlInfoText(dl_info, "bundle_path");
      bundle_url_ = DlInfoText(dl_info, "bundle_url");
      sec_bundle_url_ = DlInfoText(dl_info, "sec_bundle_url");
      manifest_url_ = DlInfoText(dl_info, "manifest_url");
      dl_occasion_ = DlInfoInt(dl_info, "dl_occasion", 1);
      dl_priority_ = DlInfoInt(dl_info, "dl_priority", 2);
      // The digest ToJson writes here comes back as the digest, so that a
      // saved registry keeps it across any number of loads.
      if (dl_info["md5"].isString())
        md5_ = dl_info["md5"].asString();
      // Because dl_info is read before extra_info and emplace keeps the first value, a key found
      // in both keeps its dl_info value.
      for (const std::string& key : dl_info.getMemberNames()) {
        if (key == "bundle_path" || key == "bundle_url" || key == "sec_bundle_url" ||
            key == "manifest_url" || key == "md5" || key == "dl_occasion" || key == "dl_priority") {
          continue;
        }
        const Json::Value& value = dl_info[key];
        if (value.isString())
          extra_info_.emplace(key, value.asString());
      }
    } else {
      LogWrongType("dl_info");
    }
  }

  if (json.isMember("extra_info")) {
    const Json::Value& extra = json["extra_info"];
    if (extra.isObject()) {
      for (const std::string& key : extra.getMemberNames()) {
        const Json::Value& value = extra[key];
        if (!value.isString())
          continue;
        // Replaces the whole list, so top-level "match_urls": ["a"] plus extra_info "match_urls":
        // "b|c" ends as b, c, and only b and c are registered.
        if (key == "match_urls")
          ParseMatchUrl(value.asString());
        else
          extra_info_.emplace(key, value.asString());
      }
    } else {
      LogWrongType("extra_info");
    }
  }
  return true;
}

// {"bundle_type", "name", "bundle_version", "bundle_path", "size",
//  "resp_type", "match_urls" (an array, empty when there are none),
//  "dl_state", "dl_manifest_state", "extra_info" (left out when empty),
//  "is_empty", "hd", "cut_peak" (booleans), "upgrade_type",
//  "dl_info": {"bundle_path", "bundle_url", "sec_bundle_url", "manifest_url",
//              "md5", "dl_occasion", "dl_priority"}}.
// The manifest content is not written.
Json::Value PackageInfo::ToJson() const {
  // jsoncpp keeps object members sorted by name, so the order of these assignments does not set
  // the order written.
  Json::Value json(Json::objectValue);
  json["bundle_type"] = bundle_type_;
  json["name"] = name_;
  json["bundle_version"] = version_;
  json["bundle_path"] = bundle_path_;
  json["size"] = size_;
  json["resp_type"] = resp_type_;
  Json::Value urls(Json::arrayValue);
  for (const std::string& url : match_urls_)
    urls.append(url);
  json["match_urls"] = urls;
  json["dl_state"] = GetDlState();
  json["dl_manifest_state"] = GetDlManifestState();
  if (!extra_info_.empty()) {
    Json::Value extra(Json::objectValue);
    for (const auto& [key, value] : extra_info_)
      extra[key] = value;
    json["extra_info"] = extra;
  }
  json["is_empty"] = is_empty_;
  json["hd"] = hd_;
  json["cut_peak"] = cut_peak_;
  json["upgrade_type"] = upgrade_type_;
  // bundle_path is written both at the top level and here; FromJson reads this one last, so it
  // wins. md5 is written only here.
  Json::Value dl_info(Json::objectValue);
  dl_info["bundle_path"] = bundle_path_;
  dl_info["bundle_url"] = bundle_url_;
  dl_info["sec_bundle_url"] = sec_bundle_url_;
  dl_info["manifest_url"] = manifest_url_;
  dl_info["md5"] = md5_;
  dl_info["dl_occasion"] = dl_occasion_;
  dl_info["dl_priority"] = dl_priority_;
  json["dl_info"] = dl_info;
  return json;
}

// With `full` false and name "news", version "1.0", resp_type 1, bundle_type "h5" this gives
// "PackageInfo: {name:news,version:1.0,resp_type:1,bundle_type:h5}". With `full`, URLs a and b
// print as "match_url: {a;b;}". Bundle path, cut-peak and upgrade type are never printed.
std::string PackageInfo::ToString(bool full) const {
  std::string text = "PackageInfo: {name:" + name_ + ",version:" + version_ +
                     ",resp_type:" + std::to_string(resp_type_) + ",bundle_type:" + bundle_type_;
  if (full) {
    text += ",manifest_url:" + manifest_url_ + ",dl_state_:" + std::to_string(GetDlState()) +
            ",size_:" + std::to_string(size_) + ",md5_:" + md5_ + ",bundle_url:" + bundle_url_ +
            ",sec_bundle_url:" + sec_bundle_url_ + ",dl_occasion_:" + std::to_string(dl_occasion_) +
            ",dl_priority:" + std::to_string(dl_priority_) +
            ",is_empty_pkg:" + (is_empty_ ? "1" : "0") + ",is_hard_code:" + (hd_ ? "1" : "0") +
            ",match_url: {";
    for (const std::string& url : match_urls_)
      text += url + ";";
    text += "},extrainfo {";
    for (const auto& [key, value] : extra_info_)
      text += key + ":" + value + ";";
    text += "}";
  }
  text += "}";
  return text;
}

// "a|b|" gives a and b. URLs held before are dropped from the package but not taken back from the
// registrar, and each registration uses name_ as it stands at this call.
void PackageInfo::ParseMatchUrl(const std::string& text) {
  DravLog("ParseMatchUrl", 1, "todo", "match_url=%s", text.c_str());
  match_urls_ = SplitString(text, "|", /*keep_trailing_empty=*/false);
  for (const std::string& url : match_urls_) {
    DravLog("ParseMatchUrl", 1, "todo", "url_item=%s, name=%s", url.c_str(), name_.c_str());
    // Loaded for each URL, so a registrar swapped in during the loop receives the remaining URLs.
    if (BundleUrlRegistrar* registrar = g_registrar.load())
      registrar->AddUrlToBundleMap(url, name_);
  }
}

namespace cc {

bool PackageInfoBridge::FromJsonString(const std::string& text) {
  return package_ && package_->FromJsonString(text);
}

// Without a package the resp type, both download states, occasion and priority read -1, which no
// DL_STATE uses, so "no package" differs from DL_STATE_NONE (0).
const std::string& PackageInfoBridge::GetBundleType() const {
  return package_ ? package_->GetBundleType() : EmptyString();
}
const std::string& PackageInfoBridge::GetName() const {
  return package_ ? package_->GetName() : EmptyString();
}
const std::string& PackageInfoBridge::GetVersion() const {
  return package_ ? package_->GetVersion() : EmptyString();
}
const std::string& PackageInfoBridge::GetBundlePath() const {
  return package_ ? package_->GetBundlePath() : EmptyString();
}
// Without a package the size reads 0, the same as a fresh package's default, whereas upgrade type
// reads 0 against a default of 2.
int PackageInfoBridge::GetSize() const {
  return package_ ? package_->GetSize() : 0;
}
int PackageInfoBridge::GetRespType() const {
  return package_ ? package_->GetRespType() : -1;
}
const std::vector<std::string>& PackageInfoBridge::GetMatchUrls() const {
  return package_ ? package_->GetMatchUrls() : EmptySequence();
}
int PackageInfoBridge::GetDlState() const {
  return package_ ? package_->GetDlState() : -1;
}
int PackageInfoBridge::GetDlManifestState() const {
  return package_ ? package_->GetDlManifestState() : -1;
}
const std::map<std::string, std::string>& PackageInfoBridge::GetExtraInfo() const {
  return package_ ? package_->GetExtraInfo() : EmptyMap();
}
const std::string& PackageInfoBridge::GetManifestContent() const {
  return package_ ? package_->GetManifestContent() : EmptyString();
}
bool PackageInfoBridge::IsEmpty() const {
  return package_ && package_->IsEmpty();
}
bool PackageInfoBridge::IsHardCode() const {
  return package_ && package_->IsHardCode();
}
int PackageInfoBridge::GetUpgradeType() const {
  return package_ ? package_->GetUpgradeType() : 0;
}

// Every setter is silently a no-op without a package; nothing tells the caller.
void PackageInfoBridge::SetBundleType(const std::string& bundle_type) {
  if (package_)
    package_->SetBundleType(bundle_type);
}
void PackageInfoBridge::SetName(const std::string& name) {
  if (package_)
    package_->SetName(name);
}
void PackageInfoBridge::SetVersion(const std::string& version) {
  if (package_)
    package_->SetVersion(version);
}
void PackageInfoBridge::SetBundlePath(const std::string& bundle_path) {
  if (package_)
    package_->SetBundlePath(bundle_path);
}
void PackageInfoBridge::SetSize(int size) {
  if (package_)
    package_->SetSize(size);
}
void PackageInfoBridge::SetRespType(int resp_type) {
  if (package_)
    package_->SetRespType(resp_type);
}
void PackageInfoBridge::SetDlState(int dl_state) {
  if (package_)
    package_->SetDlState(dl_state);
}
void PackageInfoBridge::SetDlManifestState(int dl_manifest_state) {
  if (package_)
    package_->SetDlManifestState(dl_manifest_state);
}
// Replaces the whole map, unlike FromJson and FromComponentRet, which only add keys not yet
// present.
void PackageInfoBridge::SetExtraInfo(const std::map<std::string, std::string>& extra_info) {
  if (package_)
    package_->SetExtraInfo(extra_info);
}
void PackageInfoBridge::SetManifestContent(const std::string& manifest_content) {
  if (package_)
    package_->SetManifestContent(manifest_content);
}
void PackageInfoBridge::SetEmpty(bool is_empty) {
  if (package_)
    package_->SetEmpty(is_empty);
}
void PackageInfoBridge::SetHardCode(bool hd) {
  if (package_)
    package_->SetHardCode(hd);
}
void PackageInfoBridge::SetUpgradeType(int upgrade_type) {
  if (package_)
    package_->SetUpgradeType(upgrade_type);
}

const std::string& PackageInfoBridge::GetBundleUrl() const {
  return package_ ? package_->GetBundleUrl() : EmptyString();
}
const std::string& PackageInfoBridge::GetSecBundleUrl() const {
  return package_ ? package_->GetSecBundleUrl() : EmptyString();
}
const std::string& PackageInfoBridge::GetManifestUrl() const {
  return package_ ? package_->GetManifestUrl() : EmptyString();
}
const std::string& PackageInfoBridge::GetMd5() const {
  return package_ ? package_->GetMd5() : EmptyString();
}
int PackageInfoBridge::GetDlOccasion() const {
  return package_ ? package_->GetDlOccasion() : -1;
}
int PackageInfoBridge::GetDlPriority() const {
  return package_ ? package_->GetDlPriority() : -1;
}

void PackageInfoBridge::SetBundleUrl(const std::string& bundle_url) {
  if (package_)
    package_->SetBundleUrl(bundle_url);
}
void PackageInfoBridge::SetSecBundleUrl(const std::string& sec_bundle_url) {
  if (package_)
    package_->SetSecBundleUrl(sec_bundle_url);
}
void PackageInfoBridge::SetManifestUrl(const std::string& manifest_url) {
  if (package_)
    package_->SetManifestUrl(manifest_url);
}
void PackageInfoBridge::SetMd5(const std::string& md5) {
  if (package_)
    package_->SetMd5(md5);
}
void PackageInfoBridge::SetDlOccasion(int dl_occasion) {
  if (package_)
    package_->SetDlOccasion(dl_occasion);
}
void PackageInfoBridge::SetDlPriority(int dl_priority) {
  if (package_)
    package_->SetDlPriority(dl_priority);
}

}  // namespace cc
}  // namespace drav::upgrade
