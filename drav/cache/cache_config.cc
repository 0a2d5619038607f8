/*
 * Builds the process-wide settings object of the cache and applies remote name/value text to it.
 * The constructor fills the switch and number tables with defaults, picks the relative data root
 * from the new-root switch, resolves the base folder, and registers with the remote-configuration
 * registry so that each remote value reaches SetConfig through OnConfigChanged. SetConfig
 * dispatches on the exact key. List-valued keys are split into name=value items by SplitItems and
 * their numbers are read by TextToInt, so malformed text either leaves a setting as it was or
 * reads as 0. Each table, the MIME set and the base have their own mutex, while single flags are
 * atomics.
 */
#include "drav/cache/cache_config.h"

#include <stdlib.h>

#include <climits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "drav/cache/resource_block_thresholds.h"
#include "drav/common/drav_log.h"
#include "drav/common/drav_utils.h"
#include "winsys/base/text_util.h"
#include "winsys/paths/paths.h"

namespace drav::cache {
namespace {

// Made at program start, as the switch may be read before anything else.
const std::string g_new_data_root = std::string("files\\drav_") + "2" + "\\";

// Bytes in a mebibyte; the default limits of 200, 190 and 180 MiB come to 209715200, 199229440 and
// 188743680 bytes.
constexpr uint64_t kMiB = 1024 * 1024;

// atoi's reading (leading white space, a sign, digits; no digits give 0),
// saturated to 32 bits: remote text of any length reads as a defined value.
int32_t TextToInt(const std::string& text) {
  // strtoll saturates at LLONG_MAX or LLONG_MIN on overflow, so the clamps below catch every
  // out-of-range text: "99999999999" becomes INT32_MAX, "-3" stays -3 and "7 days" reads as 7.
  const long long value = strtoll(text.c_str(), nullptr, 10);
  if (value > INT32_MAX)
    return INT32_MAX;
  if (value < INT32_MIN)
    return INT32_MIN;
  return static_cast<int32_t>(value);
}

// The name=value items of a remote list; an item that does not split into
// exactly two parts is left out. `log_tag` names the log of each item.
std::vector<std::pair<std::string, std::string>> SplitItems(const std::string& value,
                                                            const char* log_tag) {
  std::vector<std::pair<std::string, std::string>> items;
  for (const std::string& item : SplitString(value, ";", false)) {
    // Each raw item is logged under the caller's tag, including items that are dropped below.
    DravLog("SetConfig", 1, log_tag, "kv=%s", item.c_str());
    // Only two-part items are kept, so "trigger" and "trigger=2=2" fall out; callers compare the
    // name exactly, so case and spaces matter.
    std::vector<std::string> parts = SplitString(item, "=", false);
    if (parts.size() == 2)
      items.emplace_back(std::move(parts[0]), std::move(parts[1]));
  }
  return items;
}

// Only ASCII letters count, and the letter keeps its case, so "c:/x/y/" stays a lower-case base.
bool IsDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// `base` with "\" separators and a last "\", or empty when it is not an
// absolute drive path below the drive's root without "." or ".." parts.
std::string NormalizeBase(std::string base) {
  // Slashes become backslashes first, so "c:/x/y/" is checked and returned as "c:\x\y\".
  for (char& c : base) {
    if (c == '/')
      c = '\\';
  }
  // Requires a letter, a colon and a backslash, so "C:dir", "\rooted", "/host/dir" (by now
  // "\host\dir") and any text shorter than three characters are refused.
  if (base.size() < 3 || !IsDriveLetter(base[0]) || base[1] != ':' || base[2] != '\\')
    return std::string();
  // The last separator is added before splitting, so "D:\Cache" and "D:\Cache\" both give
  // "D:\Cache\".
  if (base.back() != '\\')
    base += '\\';
  const std::vector<std::string> parts = SplitString(base.substr(3), "\\", false);
  if (parts.empty())
    return std::string();  // The drive's root holds the former data root.
  for (const std::string& part : parts) {
    // An empty part, "." or ".." refuses the whole base; the tests show "C:\a\\b", "C:\a\.." and
    // "C:\a\.\b" being refused.
    if (part.empty() || part == "." || part == "..")
      return std::string();
  }
  return base;
}

// The user's local application data folder, where the data root lies until
// the host names a base.
std::string DefaultDataRootBase() {
  // Buffer of MAX_PATH UTF-16 units, the size SHGetFolderPathW writes into.
  char16_t folder[winsys::MAX_PATH] = {};
  std::string base;
  // A zero return (S_OK) means the folder was written; its text still has to pass NormalizeBase.
  if (winsys::SHGetFolderPathW(nullptr, winsys::CSIDL_LOCAL_APPDATA, nullptr,
                               winsys::SHGFP_TYPE_CURRENT, folder) == 0) {
    base = NormalizeBase(winsys::Utf16ToUtf8(folder));
  }
  // When the shell lookup fails or NormalizeBase refuses its path, the usual per-user location on
  // drive C is built from the user name.
  if (base.empty()) {
    base = NormalizeBase(
        winsys::Utf16ToUtf8(u"C:\\Users\\" + winsys::GetUserName() + u"\\AppData\\Local"));
  }
  // Without a base the data root would lie in the working folder.
  if (base.empty())
    __builtin_trap();
  return base;
}

}  // namespace

// Returns the string built during static initialization, "files\drav_2\", by reference.
const std::string& NewDataRoot() {
  return g_new_data_root;
}

// Function-local static initialization runs once even under concurrent first calls; the object is
// never deleted, so its destructor and observer removal never run for it.
CacheConfig& CacheConfig::GetInstance() {
  static CacheConfig* const instance = new CacheConfig;
  return *instance;
}

// The base is resolved in the member initializer, before the body runs, and this may trap the
// process when no usable folder exists.
CacheConfig::CacheConfig() : data_root_base_(DefaultDataRootBase()) {
  SetMaxCacheSize(200 * kMiB, 190 * kMiB, 180 * kMiB);
  // Stores the same 31104000 seconds that the member initializer already gives.
  max_resource_age.store(31104000);

  // Switch defaults; the loop writes each one under bool_lock_ through SetBoolValue.
  static const std::pair<const char*, bool> kDefaultSwitches[] = {
      {"enable_memory", true},
      {"file_watching", true},
      {"cms_drav_enable_new_drav_root", false},
      {"enable_write_pending", true},
      {"cms_drav_memory_config", true},
  };
  for (const auto& [key, value] : kDefaultSwitches) {
    DravLog(__func__, 1, "todo", "default bool value. key=%s,value=%d", key, value);
    SetBoolValue(key, value);
  }

  // Number defaults: bundle_size_limit is 10485760 bytes, and cms_drav_checkupdate_interval is
  // 900000 milliseconds (15 minutes), the unit SetConfig stores.
  static const std::pair<const char*, int32_t> kDefaultNumbers[] = {
      {"bundles_limit", 5},
      {"bundle_size_limit", 10 * 1024 * 1024},
      {"resources_limit", 200},
      {"main", 10},
      {"sub", 1},
      {"del", 2},
      {"save", 1},
      {"size", 1},
      {"cms_memory_flush_pending_interval", 200},
      {"cms_memory_flush_pending_max_dur", 200},
      {"cms_drav_checkupdate_interval", 900000},
  };
  for (const auto& [key, value] : kDefaultNumbers)
    SetIntValue(key, value);

  // The switch is read from the table just filled, where its default is false, so a new
  // configuration starts with kDataRoot; no SetConfig branch changes data_root_ afterwards.
  const bool new_root = GetBoolValue("cms_drav_enable_new_drav_root");
  {
    std::lock_guard<std::mutex> hold(data_root_lock_);
    data_root_ = new_root ? NewDataRoot() : kDataRoot;
  }

  // Registration comes last, so the registry reaches the object only once the object is fully
  // initialized; the destructor removes it again.
  RemoteConfigRegistry::GetInstance().AddObserver(this);
}

CacheConfig::~CacheConfig() {
  RemoteConfigRegistry::GetInstance().RemoveObserver(this);
}

// Plain stores to non-atomic fields; in this file only the constructor calls this.
void CacheConfig::SetMaxCacheSize(uint64_t max, uint64_t high, uint64_t low) {
  max_cache_size = max;
  high_water_mark = high;
  low_water_mark = low;
  DravLog(__func__, 3, "cache", "max=%llu,high=%llu,low=%llu", static_cast<unsigned long long>(max),
          static_cast<unsigned long long>(high), static_cast<unsigned long long>(low));
}

// The default is taken first so the lock covers only the lookup, and the log line is written after
// the lock is released.
bool CacheConfig::GetBoolValue(const std::string& key) {
  bool value = absent_bool_value_;
  {
    std::lock_guard<std::mutex> hold(bool_lock_);
    auto it = bool_values_.find(key);
    if (it != bool_values_.end())
      value = it->second;
  }
  DravLog(__func__, 1, "todo", "GetBoolValue key=%s, v=%d", key.c_str(), value);
  return value;
}

int32_t CacheConfig::GetIntValue(const std::string& key) {
  std::lock_guard<std::mutex> hold(int_lock_);
  auto it = int_values_.find(key);
  // An absent key, such as "not_a_number" or "", reads as 0.
  return it == int_values_.end() ? absent_int_value_ : it->second;
}

void CacheConfig::SetBoolValue(const std::string& key, bool value) {
  std::lock_guard<std::mutex> hold(bool_lock_);
  // operator[] inserts or overwrites, so each setter both adds and replaces an entry.
  bool_values_[key] = value;
}

void CacheConfig::SetIntValue(const std::string& key, int32_t value) {
  std::lock_guard<std::mutex> hold(int_lock_);
  int_values_[key] = value;
}

std::string CacheConfig::GetDataRoot() const {
  std::lock_guard<std::mutex> hold(data_root_lock_);
  // Joins base and relative root, e.g. "D:\Cache\" + "files\drav\".
  return data_root_base_ + data_root_;
}

// An accepted base always starts with "X:\", so substr(0, 2) is its drive: after
// SetDataRootBase("E:\a\b") this returns "E:\files\drav\".
std::string CacheConfig::GetFormerDataRoot() const {
  std::lock_guard<std::mutex> hold(data_root_lock_);
  // "C:" of "C:\base\", then "\files\drav\".
  return data_root_base_.substr(0, 2) + kFormerDataRoot;
}

bool CacheConfig::SetDataRootBase(const std::string& base) {
  // Normalization runs outside the lock, which is taken only to swap in an accepted value; a
  // refused value leaves the old base.
  std::string normalized = NormalizeBase(base);
  if (normalized.empty())
    return false;
  std::lock_guard<std::mutex> hold(data_root_lock_);
  data_root_base_ = std::move(normalized);
  return true;
}

std::string CacheConfig::GetDataRootBase() const {
  std::lock_guard<std::mutex> hold(data_root_lock_);
  return data_root_base_;
}

void CacheConfig::SetEnableMemory(bool enable) {
  SetBoolValue("enable_memory", enable);
}

void CacheConfig::SetFileWatching(bool enable) {
  SetBoolValue("file_watching", enable);
}

bool CacheConfig::IsMimeTypeListed(const std::string& mime_type) {
  // The atomic flag is checked before the lock, so types received while the check is off are kept
  // but ignored.
  if (!mime_check_enabled.load())
    return false;
  std::lock_guard<std::mutex> hold(mime_lock_);
  // Exact, case-sensitive match in the ordered set.
  return mime_types_.count(mime_type) != 0;
}

bool CacheConfig::IsSampled() {
  // A fresh random_device for each call; a draw whose remainder mod 1000 is 0 or 1 counts as
  // sampled.
  std::random_device device;
  return device() % 1000 < 2;
}

void CacheConfig::OnConfigChanged(const std::string& key, const std::string& value) {
  SetConfig(key, value);
}

// Keys are matched exactly and case-sensitively; an unknown key falls through every branch and
// only leaves the log line.
void CacheConfig::SetConfig(const std::string& key, const std::string& value) {
  DravLog(__func__, 3, "cache", "config key=%s, value=%s", key.c_str(), value.c_str());
  if (key == "cms_drav_block_config") {
    ApplyBlockConfig(value);
  } else if (key == "cms_drav_memory_config") {
    ApplyMemoryConfig(value);
  } else if (key == "cms_drav_sampling_config") {
    ApplySamplingConfig(value);
  } else if (key == "cms_drav_mime_type_config") {
    ApplyMimeTypeConfig(value);
  } else if (key == "cms_drav_enable_dl_pending") {
    // Any non-empty value sets the flag, true only for "1", so "true" and "0" both turn it off; an
    // empty value leaves it.
    if (!value.empty())
      download_pending_enabled.exchange(value == "1");
  } else if (key == "cms_drav_wait_pending_config") {
    // Only the exact texts "1" and "0" change the flag; anything else is ignored.
    if (value == "1")
      wait_pending_enabled.exchange(true);
    else if (value == "0")
      wait_pending_enabled.exchange(false);
  } else if (key == "cms_drav_checkupdate_interval") {
    if (value.empty())
      return;
    // Worked example: "30" gives 30 * 60000 = 1800000 ms.
    const int32_t minutes = TextToInt(value);
    // Minutes whose milliseconds do not fit the 32-bit setting are out of
    // range and leave it unchanged.
    if (minutes > INT32_MAX / 60000)
      return;
    // INT32_MAX / 60000 is 35791, so "35791" stores 2147460000 while "35792" was refused above;
    // values below 1, including "0", "abc" and "-3", store -1.
    SetIntValue("cms_drav_checkupdate_interval", minutes >= 1 ? minutes * 60000 : -1);
  } else if (key == "cms_drav_max_resource_valid_time") {
    if (value.empty())
      return;
    const int32_t seconds = TextToInt(value);
    // Only positive seconds replace the age; text beyond 32 bits saturates to INT32_MAX and is
    // accepted.
    if (seconds > 0)
      max_resource_age.exchange(seconds);
  }
}

void CacheConfig::ApplyBlockConfig(const std::string& value) {
  // The value is logged before the empty check, unlike in the memory and sampling handlers.
  DravLog("SetConfig", 1, "cache", "block check config value=%s", value.c_str());
  if (value.empty())
    return;
  for (const auto& [name, text] : SplitItems(value, "cache")) {
    // Every item's text is read as a number, even for names that are ignored, and letters read as
    // 0.
    const int32_t n = TextToInt(text);
    if (name == "disable_interval") {
      // The other threshold is passed as -1; the tests show this keeps that threshold's current
      // value.
      if (n > 0)
        SetBlockThresholds(-1, n);
    } else if (name == "disable_number") {
      if (n > 0)
        SetBlockThresholds(n, -1);
    } else if (name == "trigger") {
      // Triggers 0 to 2 are accepted; "off" reads as 0 and so switches the trigger off.
      if (n >= 0 && n <= 2)
        block_trigger.exchange(n);
    }
  }
}

void CacheConfig::ApplyMemoryConfig(const std::string& value) {
  if (value.empty())
    return;
  DravLog("SetConfig", 3, "todo", "dravmem config=%s", value.c_str());
  for (const auto& [name, text] : SplitItems(value, "todo")) {
    const int32_t n = TextToInt(text);
    if (name == "enable_memory") {
      // One item drives both switches, and any value but 1 ("0", "2", "x") turns both off.
      SetBoolValue("enable_memory", n == 1);
      SetBoolValue("file_watching", n == 1);
    } else if (name == "bundles_limit") {
      // A limit of zero is accepted; a negative one leaves the previous limit.
      if (n >= 0)
        SetIntValue("bundles_limit", n);
    } else if (name == "max_memory_kb") {
      // The value is widened to 64 bits before multiplying, so the largest accepted value,
      // 2147483647 KiB, cannot overflow.
      if (n > 0)
        max_memory_cache_bytes.store(static_cast<uint64_t>(n) * 1024);
    }
  }
}

void CacheConfig::ApplySamplingConfig(const std::string& value) {
  if (value.empty())
    return;
  DravLog("SetConfig", 1, "cache", "value=%s", value.c_str());
  for (const auto& [name, text] : SplitItems(value, "cache")) {
    const int32_t n = TextToInt(text);
    // Out-of-range numbers skip only their item; text without digits reads as 0, which is a valid
    // rate.
    if (n < 0 || n > 1000)
      continue;
    // Names other than main and sub are ignored.
    if (name == "main")
      main_sampling_rate.store(n, std::memory_order_relaxed);
    else if (name == "sub")
      sub_sampling_rate.store(n, std::memory_order_relaxed);
  }
}

void CacheConfig::ApplyMimeTypeConfig(const std::string& value) {
  // The value is logged before the empty check.
  DravLog("SetConfig", 1, "cache", "mime type config value=%s", value.c_str());
  if (value.empty())
    return;
  for (const auto& [name, text] : SplitItems(value, "cache")) {
    DravLog("SetConfig", 1, "cache", "kv=%s,kv=%s", name.c_str(), text.c_str());
    if (name == "list") {
      // Types are only ever added to the set, never removed; an empty list is skipped.
      const std::vector<std::string> types = SplitString(text, "|", false);
      DravLog("SetConfig", 1, "cache", "size=%d", static_cast<int>(types.size()));
      if (types.empty())
        continue;
      // All types of one item are inserted under a single hold of the lock.
      std::lock_guard<std::mutex> hold(mime_lock_);
      for (const std::string& type : types) {
        DravLog("SetConfig", 1, "cache", "type=%s", type.c_str());
        mime_types_.insert(type);
      }
    } else if (name == "enable") {
      // Only "1" and "0" change the check; "yes" or any other text leaves it.
      if (text == "1")
        mime_check_enabled.exchange(true);
      else if (text == "0")
        mime_check_enabled.exchange(false);
    }
  }
}

}  // namespace drav::cache
