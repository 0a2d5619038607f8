/*
 * Runs upgrade checks. The service registers one task per product in tasks_, then either starts it
 * at once when a network service exists or parks it in waiting_ until a service is installed or
 * the task's timeout passes. A started task builds and encodes the request and hands it, with its
 * own shared_ptr, to an UpgradeNetworkAdapter. The adapter's callbacks OnFinishLoading and OnFail
 * both converge on OnUpgradeTaskOver, whose atomic flag lets only the first ending through. That
 * ending frees the product's slot, then either posts an error record or builds the result, passes
 * each returned package to the bundle registry and calls the callback. The "public" statistics
 * gathered along the way are committed at that ending.
 */
#include "drav/upgrade/upgrade_service.h"

#include <utility>

#include "drav/cache/cache_config.h"
#include "drav/common/drav_log.h"
#include "drav/common/drav_time.h"
#include "drav/common/kro/task_pump.h"
#include "drav/network/network_request.h"
#include "drav/network/network_service.h"
#include "drav/upgrade/upgrade_hooks.h"
#include "drav/upgrade/upgrade_network_adapter.h"
#include "drav/upgrade/upgrade_protocol.h"
#include "drav/upgrade/upgrade_statistic.h"

namespace drav::upgrade {

namespace {

// The statistics bundle of the checks themselves.
constexpr char kPublicBundle[] = "public";

// A build setting: the endpoint "dev_env" sends every check to.
constexpr char kPreReleaseUpgradeUrl[] = KV_DRAV_UPGRADE_PRERELEASE_URL;

// Level-1 lines are not written; their costly arguments are not made.
constexpr bool kTraceWritten = kMinimumLogLevel <= 1;

// Statistics added here accumulate in the bundle until CommitBn is called in OnUpgradeTaskOver or
// NotifyError.
void AddPublicStat(const std::string& key, const std::string& value) {
  UpgradeStatistic::GetInstance()->AddStat(key, value, kPublicBundle);
}

}  // namespace

// Codes outside the enum map to "Unknown". This includes the network service's own codes and
// kUpgradeRefusedByThrottle (-111).
const char* UpgradeFailReasonName(int32_t code) {
  switch (code) {
    case FAIL_NO_PRODUCT:
      return "FAIL_NO_PRODUCT";
    case FAIL_PRODUCT_IN_PROCESS:
      return "FAIL_PRODUCT_IN_PROCESS";
    case FAIL_NO_SERVICE:
      return "FAIL_NO_SERVICE";
    case FAIL_EMPTY_URL:
      return "FAIL_EMPTY_URL";
    case FAIL_PB_ENCODE_FAIL:
      return "FAIL_PB_ENCODE_FAIL";
    case FAIL_NET_ERROR:
      return "FAIL_NET_ERROR";
    case FAIL_NET_RESP_CODE_ERROR:
      return "FAIL_NET_RESP_CODE_ERROR";
    case FAIL_NET_RESP_PARSE_ERROR:
      return "FAIL_NET_RESP_PARSE_ERROR";
    case FAIL_RET_FAIL:
      return "FAIL_RET_FAIL";
    case FAIL_ERROR:
      return "FAIL_ERROR";
    default:
      return "Unknown";
  }
}

std::string UpgradeFailure::ToString() const {
  return std::to_string(code) + ":" + message;
}

// Each byte is split into its high nibble (byte >> 4) and low nibble (byte & 0x0F); {0x1f, 0x00}
// gives "0x1f00,size=2". The reserve counts "0x", two digits per byte, and an allowance for the
// size suffix.
std::string GetVectorToString(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text = "0x";
  text.reserve(2 + bytes.size() * 2 + 16);
  for (uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  text += ",size=" + std::to_string(bytes.size());
  return text;
}

// The timeout is read once, here, so a later SetTaskTimeout affects only tasks made after it. A
// task without a service gets the request's default.
UpgradeTask::UpgradeTask(UpgradeService* service)
    : service(service),
      timeout(service ? service->task_timeout() : net::NetworkRequest::kDefaultTimeoutMs) {}

UpgradeTask::~UpgradeTask() {
  DravLog("~UpgradeTask", 1, "upgrade", "task destroyed");
}

// With "dev_env" set, the pre-release endpoint is returned without the data-version query, and
// `url` is left untouched. Otherwise the appended form is stored back into `url`.
std::string UpgradeTask::GetUpgradeUrl() {
  if (cache::CacheConfig::GetInstance().GetBoolValue("dev_env"))
    return kPreReleaseUpgradeUrl;
  // AppendDataVersionQuery leaves an empty URL, and one that already asks
  // for the data version, as they are.
  url = AppendDataVersionQuery(url);
  return url;
}

// The checks run in the order service, URL, product. Each failure ends through OnUpgradeTaskOver,
// which removes the task from tasks_ and reports the code through NotifyError.
bool UpgradeTask::StartUpgradeImpl() {
  if (!service) {
    OnUpgradeTaskOver(FAIL_NO_SERVICE, std::string());
    return false;
  }
  std::string request_url = GetUpgradeUrl();
  if (request_url.empty()) {
    OnUpgradeTaskOver(FAIL_EMPTY_URL, std::string());
    return false;
  }
  auto request = std::make_shared<ServerRequest>();
  if (product.empty()) {
    DravLog("UpgradeTask::StartUpgradeImpl", 4, "upgrade", "target_product is empty");
    OnUpgradeTaskOver(FAIL_NO_PRODUCT, std::string());
    return false;
  }
  // Local entries overwrite caller-given versions and types of the same name, so for a bundle
  // check the registry's local state wins. A "drav_param_load_local" parameter of "0" turns this
  // off.
  if (load_local && type == kBundleCheck) {
    std::map<std::string, std::string> local_versions;
    std::map<std::string, int32_t> local_types;
    GetBundleRegistryHooks().ListLocalBundles(&local_versions, &local_types);
    for (const auto& [name, version] : local_versions) {
      versions[name] = version;
      DravLog("operator()", 3, "upgrade", "add local bn bn=%s,ver=%s", name.c_str(),
              version.c_str());
    }
    for (const auto& [name, bundle_type] : local_types)
      types[name] = bundle_type;
  }
  // These are recorded only once the early failures are past, so a check rejected above adds no
  // "chk" entry.
  AddPublicStat("chk", "1");
  AddPublicStat("chk_prd", product);
  AddPublicStat("chk_type", std::to_string(type));

  const UpgradeEnvironment* environment = service->environment();
  std::shared_ptr<UpgParam> param =
      GenerateUpgParam(product, type, params, versions, types, environment);
  const std::string extra_query = BuildExtraQuery(product, type, params);
  // Under if constexpr the whole block, including the costly ToDebugString, compiles away when
  // level-1 lines are not written.
  if constexpr (kTraceWritten) {
    for (const auto& [key, value] : params) {
      DravLog("UpgradeTask::StartUpgradeImpl", 1, "upgrade", "StartUpgradeImpl key=%s,v=%s",
              key.c_str(), value.c_str());
    }
    DravLog("UpgradeTask::StartUpgradeImpl", 1, "upgrade",
            "StartUpgradeImpl url=%s, info=%s, extra_query=%s, load_local=%d", request_url.c_str(),
            param ? ToDebugString(*param).c_str() : "", extra_query.c_str(), load_local ? 1 : 0);
  }
  // The query is appended after the log line, so the log shows the base URL and the query
  // separately.
  request_url += extra_query;
  request->url = request_url;
  // A null parameter set counts as an encoding failure, like a failed encode into request->body.
  if (!param || !EncodeUpgParam(*param, &request->body, environment)) {
    DravLog("UpgradeTask::StartUpgradeImpl", 4, "upgrade", "EncodeUpgParam fail");
    OnUpgradeTaskOver(FAIL_PB_ENCODE_FAIL, std::string());
    return false;
  }
  if constexpr (kTraceWritten) {
    DravLog("UpgradeTask::StartUpgradeImpl", 1, "upgrade", "GetVectorToString data=%s",
            GetVectorToString(request->body).c_str());
  }
  request->timeout = timeout;
  // The adapter is not owned here; it receives shared_from_this(). That requires the task to be
  // held by a shared_ptr, as the service's make_shared tasks are, and otherwise throws
  // std::bad_weak_ptr.
  auto* adapter = new UpgradeNetworkAdapter(shared_from_this());
  adapter->set_server_request(std::move(request));
  // The state is set before Start so that a kAnswered or kFailed set by a quick answer is not
  // overwritten afterwards.
  set_state(kSent);
  adapter->Start();
  return true;
}

void UpgradeTask::OnFinishLoading(const std::vector<uint8_t>& body) {
  DravLog("UpgradeTask::OnFinishLoading", 1, "upgrade", "UpgradeTask::OnFinished totaldata=%zu",
          body.size());
  if (!upg_ret)
    upg_ret = std::make_unique<UpgRet>();
  // kAnswered is set even when parsing fails; OnFail then moves the state to kFailed.
  set_state(kAnswered);
  std::string error;
  // A task without a service parses with a null environment.
  const bool parsed =
      ParseToUpgRet(body, upg_ret.get(), &error, service ? service->environment() : nullptr);
  if constexpr (kTraceWritten) {
    DravLog("UpgradeTask::OnFinishLoading", 1, "upgrade",
            "OnFinished 2 totaldata=%zu, success=%d, result=%s", body.size(), parsed ? 1 : 0,
            ToDebugString(*upg_ret).c_str());
  }
  if (parsed) {
    OnUpgradeTaskOver(0, std::string());
  } else {
    // A parse failure goes through OnFail, so the reported message takes the form "-107:<error>".
    OnFail({FAIL_NET_RESP_PARSE_ERROR, error});
  }
}

void UpgradeTask::OnFail(const UpgradeFailure& failure) {
  const std::string text = failure.ToString();
  DravLog("UpgradeTask::OnFail", 4, "upgrade", "fail error=%s", text.c_str());
  // The state becomes kFailed even when the check already ended; over_ only stops a second report.
  set_state(kFailed);
  OnUpgradeTaskOver(failure.code, text);
}

void UpgradeTask::OnRequestEnd() {
  // RemoveTask erases only an entry that is still this task's, so this call does nothing when
  // OnUpgradeTaskOver already removed the entry or a newer task of the product took the slot.
  if (service)
    service->RemoveTask(this);
}

void UpgradeTask::OnUpgradeTaskOver(int32_t code, const std::string& message) {
  // A bad status may be followed by the network's error; the first ending
  // is the check's.
  if (over_.exchange(true, std::memory_order_acq_rel)) {
    DravLog("UpgradeTask::OnUpgradeTaskOver", 1, "upgrade", "over already, code=%d dropped", code);
    return;
  }
  DravLog("UpgradeTask::OnUpgradeTaskOver", 1, "upgrade", "OnUpgradeTaskOver code=%d,msg=%s", code,
          message.c_str());
  // The product is free again before the caller hears of the end.
  if (service)
    service->RemoveTask(this);
  // Nonzero codes, including the network service's own, are posted by NotifyError to the
  // "WorkThread" pump. Success calls back synchronously on this thread.
  if (code != 0) {
    UpgradeService::NotifyError(code, callback, message);
    return;
  }
  // Code 0 without a decoded answer is reported as a parse error with an empty message, so the
  // record's error message becomes "FAIL_NET_RESP_PARSE_ERROR".
  if (!upg_ret) {
    UpgradeService::NotifyError(FAIL_NET_RESP_PARSE_ERROR, callback, std::string());
    return;
  }
  // The record lives on this stack frame, so the callback's pointer is valid only during the call.
  UpgradeResultInfo result;
  // url_type selects the URL. Type 1 leaves size at 0, and any other value leaves both url and
  // size at their defaults.
  switch (upg_ret->url_type) {
    case 0:
      result.url = upg_ret->url1.ToString();
      result.size = upg_ret->ull_apk_size;
      break;
    case 1:
      result.url = upg_ret->url2.ToString();
      break;
    case 2:
      result.url = upg_ret->url3.ToString();
      result.size = upg_ret->add_size;
      break;
    default:
      break;
  }
  result.version = upg_ret->version.ToString();
  result.md5 = upg_ret->md5.ToString();
  result.result = upg_ret->upd_rst;
  result.message = upg_ret->upd_msg.ToString();
  result.description = upg_ret->description.ToString();
  // Items are added in order through AddExtraInfo, so a later duplicate key wins, and "cutpeak"
  // sets the flag before the packages below copy it.
  for (size_t i = 0; i < upg_ret->key_val.size(); ++i) {
    const UpgKeyValue* item = upg_ret->key_val.Get(i);
    result.AddExtraInfo(item->key.ToString(), item->value.ToString());
  }
  // The statistics are committed before the registry work and the callback.
  AddPublicStat("cutpeak", result.cutpeak ? "1" : "0");
  AddPublicStat("upret", std::to_string(result.result));
  UpgradeStatistic::GetInstance()->CommitBn(kPublicBundle);

  BundleRegistryHooks& registry = GetBundleRegistryHooks();
  // Each package takes the result's cut-peak flag and is given to the registry. The same
  // shared_ptr is then kept in result.components, so the callback sees the registry's objects.
  for (size_t i = 0; i < upg_ret->comp_ret.size(); ++i) {
    std::shared_ptr<PackageInfo> package = PackageInfo::FromComponentRet(*upg_ret->comp_ret.Get(i));
    package->SetCutPeak(result.cutpeak);
    registry.OnPackageUpgrade(package);
    registry.AddPackInfo(package, false);
    result.components.push_back(package);
    DravLog("UpgradeTask::OnUpgradeTaskOver", 3, "upgrade", "i=%d, ComponentRet info=%s",
            static_cast<int>(i), package->ToString(false).c_str());
  }
  DravLog("UpgradeTask::OnUpgradeTaskOver", 3, "upgrade",
          "OnUpgradeTaskOver ComponentRet size=%d, auto=%d",
          static_cast<int>(result.components.size()), auto_dl ? 1 : 0);
  // The mapping is dumped only when the answer returned components; bundle info is dumped only for
  // bundle checks.
  if (!result.components.empty())
    registry.DumpBundleMapping();
  if (save_bundle_info && type == kBundleCheck)
    registry.DumpBundleInfo();
  if (auto_dl)
    registry.DownloadResourcesByPkgList();
  DravLog("UpgradeTask::OnUpgradeTaskOver", 1, "upgrade", "OnUpgradeTaskOver result.");
  // A null callback, such as a repeat check's, skips only this call; the registry work above has
  // already happened.
  if (callback) {
    DravLog("UpgradeTask::OnUpgradeTaskOver", 1, "upgrade", "OnUpgradeTaskOver will cb.");
    callback(&result);
  }
}

UpgradeService* UpgradeService::GetInstance() {
  // The service is made once on first use, in a thread-safe way; it is never deleted because the
  // destructor is deleted.
  static UpgradeService* const service = new UpgradeService();
  return service;
}

// Members initialize in declaration order, and environment_ is declared before upgrade_url_, so
// the environment exists when its URL is read.
UpgradeService::UpgradeService()
    : environment_(std::make_unique<UpgradeEnvironment>()),
      upgrade_url_(environment_->GetUpgradeUrl()),
      task_timeout_ms_(net::NetworkRequest::kDefaultTimeoutMs) {
  // Never removed: the service lives as long as the process.
  net::NetworkService::AddServiceInstalledCallback([this] { StartWaitingTasks(); });
}

std::string UpgradeService::UpgradeUrl() {
  std::string url;
  {
    std::lock_guard<std::mutex> lock(url_mutex_);
    url = upgrade_url_;
  }
  DravLog("UpgradeService::UpgradeUrl", 1, "upgrade", "UpgradeUrl=%s", url.c_str());
  // The stored URL is copied under the lock; logging and the built-in fallback happen outside it.
  return url.empty() ? std::string(kBuiltInUpgradeUrl) : url;
}

void UpgradeService::SetUpgradeUrl(const std::string& url) {
  std::lock_guard<std::mutex> lock(url_mutex_);
  upgrade_url_ = url;
}

void UpgradeService::CheckUpgradeWithProductAndUrl(const std::string& url,
                                                   const std::string& product,
                                                   int32_t type,
                                                   const std::map<std::string, std::string>& params,
                                                   UpgradeResultCallback callback) {
  DravLog("UpgradeService::CheckUpgradeWithProductAndUrl", 3, "upgrade",
          "CheckUpgradeWithProductAndUrl prd=%s, type=%d", product.c_str(), type);
  auto task = std::make_shared<UpgradeTask>(this);
  for (const auto& [key, value] : params) {
    DravLog("UpgradeService::CheckUpgradeWithProductAndUrl", 3, "upgrade",
            "CheckUpgradeWithProductAndUrl key=%s,value=%s", key.c_str(), value.c_str());
    // Only the exact value "0" clears a flag; any other value, such as "false", leaves it set.
    // Every parameter is still copied into the task and sent.
    if (value != "0")
      continue;
    if (key == "drav_param_auto_dl") {
      task->auto_dl = false;
    } else if (key == "drav_param_auto_repeat") {
      task->auto_repeat = false;
    } else if (key == "drav_param_load_local") {
      task->load_local = false;
    }
  }
  task->params = params;
  task->type = type;
  // The caller's URL is used as given, not UpgradeUrl(). Unless "dev_env" is set, an empty one
  // ends with FAIL_EMPTY_URL when the task starts.
  CheckUpgradeImpl(std::move(task), url, product, std::move(callback));
}

void UpgradeService::UpgradeComponents(const std::vector<std::string>& names,
                                       UpgradeResultCallback callback,
                                       const std::string& product,
                                       bool auto_dl,
                                       bool repeat) {
  std::map<std::string, std::string> versions;
  std::map<std::string, int32_t> types;
  BundleVersionSource& source = GetBundleVersionSource();
  for (const std::string& name : names) {
    // Names go in as map keys, so a duplicate name becomes a single entry with type 1.
    versions[name] = source.GetBundleVersion(name);
    types[name] = 1;
  }
  DravLog("UpgradeService::UpgradeComponents", 1, "upgrade", "CheckUpgrade");
  for (const auto& [name, version] : versions) {
    DravLog("UpgradeService::UpgradeComponents", 1, "upgrade", "CheckUpgrade n=%s,v=%s",
            name.c_str(), version.c_str());
  }
  UpgradeComponentsWithList(versions, types, std::move(callback), product, auto_dl, repeat);
}

void UpgradeService::UpgradeComponentsWithList(const std::map<std::string, std::string>& versions,
                                               const std::map<std::string, int32_t>& types,
                                               UpgradeResultCallback callback,
                                               const std::string& product,
                                               bool auto_dl,
                                               bool repeat) {
  auto task = std::make_shared<UpgradeTask>(this);
  task->versions = versions;
  task->types = types;
  task->auto_dl = auto_dl;
  task->type = UpgradeTask::kBundleCheck;
  // When the environment's "target_product" is empty too, CheckUpgradeImpl ends the check with
  // FAIL_NO_PRODUCT.
  const std::string target = product.empty() ? environment_->Get("target_product") : product;
  const int interval =
      cache::CacheConfig::GetInstance().GetIntValue("cms_drav_checkupdate_interval");
  DravLog("UpgradeService::UpgradeComponentsWithList", 3, "upgrade",
          "UpgradeComponentsWithList product=%s, repeat=%d, intervale==%d", target.c_str(),
          repeat ? 1 : 0, interval);
  // The repeat is posted whether or not this check was accepted. A repeat that finds the product
  // still in flight ends with FAIL_PRODUCT_IN_PROCESS through a null callback, adds only
  // statistics, and posts the next one.
  CheckUpgradeImpl(std::move(task), UpgradeUrl(), target, std::move(callback));
  if (!repeat)
    return;
  // The lambda captures `product`, not `target`, so each repeat reads the configuration interval
  // again and, when `product` was empty, the environment's target again. A non-positive interval
  // becomes a delay of 0 before the unsigned cast.
  kro::PostTask(
      kro::kIOThread,
      [this, versions, types, product, auto_dl] {
        UpgradeComponentsWithList(versions, types, nullptr, product, auto_dl, true);
      },
      false, interval > 0 ? static_cast<uint64_t>(interval) : 0);
}

int UpgradeService::RecheckIntervalMs() {
  const int set = recheck_interval_ms_.load();
  // The default -1 means unset; 0 is a valid setting and means no spacing between checks.
  if (set >= 0)
    return set;
  return cache::CacheConfig::GetInstance().GetIntValue("cms_drav_checkupdate_interval");
}

void UpgradeService::RecheckRemovedBundle(const std::string& bundle_name) {
  const double interval = RecheckIntervalMs() / 1000.0;
  const double now = MonotonicSeconds();
  double wait = 0;
  {
    std::lock_guard<std::mutex> lock(recheck_mutex_);
    // `first` is true for a bundle never seen before, so its zero timestamp is never compared.
    auto [it, first] = rechecks_.try_emplace(bundle_name);
    Recheck& recheck = it->second;
    // While a deferred check is posted, further calls fold into it.
    if (recheck.deferred) {
      DravLog("UpgradeService::RecheckRemovedBundle", 3, "upgrade",
              "recheck of bn=%s already deferred", bundle_name.c_str());
      return;
    }
    // With a 60 s interval and the last check at 100 s, a call at 130 s is deferred with wait =
    // 100 + 60 − 130 = 30 s, while a call at 170 s runs at once and stamps 170.
    if (first || now - recheck.last_seconds >= interval) {
      recheck.last_seconds = now;
    } else {
      recheck.deferred = true;
      wait = recheck.last_seconds + interval - now;
    }
  }
  // The check starts outside recheck_mutex_, which UpgradeComponents does not need.
  if (wait <= 0) {
    UpgradeComponents({bundle_name}, nullptr, std::string(), true, false);
    return;
  }
  DravLog("UpgradeService::RecheckRemovedBundle", 3, "upgrade",
          "recheck of bn=%s deferred by %.3f s", bundle_name.c_str(), wait);
  kro::PostTask(
      kro::kIOThread,
      [this, bundle_name] {
        {
          std::lock_guard<std::mutex> lock(recheck_mutex_);
          Recheck& recheck = rechecks_[bundle_name];
          // The deferred run clears the flag and stamps its own time before checking, so later
          // calls measure from this run.
          recheck.deferred = false;
          recheck.last_seconds = MonotonicSeconds();
        }
        UpgradeComponents({bundle_name}, nullptr, std::string(), true, false);
      },
      false, static_cast<uint64_t>(wait * 1000.0) + 1);
}

void UpgradeService::CheckUpgradeImpl(std::shared_ptr<UpgradeTask> task,
                                      const std::string& url,
                                      const std::string& product,
                                      UpgradeResultCallback callback) {
  // The task is not yet registered, so there is no entry to remove.
  if (product.empty()) {
    DravLog("UpgradeService::CheckUpgradeImpl", 4, "upgrade", "target product empty");
    NotifyError(FAIL_NO_PRODUCT, callback, std::string());
    return;
  }
  // The fields are filled before the insertion makes the task visible through FindUpgradeTask.
  task->url = url;
  task->product = product;
  task->callback = std::move(callback);
  bool inserted;
  {
    // The lookup and the insertion are one step, so that two checks of one
    // product never both start.
    std::lock_guard<std::mutex> lock(tasks_mutex_);
    inserted = tasks_.try_emplace(product, task).second;
  }
  if (!inserted) {
    DravLog("UpgradeService::CheckUpgradeImpl", 3, "upgrade",
            "product already in flying product=%s", product.c_str());
    // The rejected task's own callback hears of it; the task in flight is untouched.
    NotifyError(FAIL_PRODUCT_IN_PROCESS, task->callback, std::string());
    return;
  }
  DravLog("UpgradeService::CheckUpgradeImpl", 1, "upgrade", "CheckUpgradeImpl in");
  // This is only a first look; ParkTask looks again after parking.
  if (net::NetworkService::GetNetworkService()) {
    StartTask(task);
  } else {
    ParkTask(task);
  }
}

void UpgradeService::StartTask(const std::shared_ptr<UpgradeTask>& task) {
  task->set_state(UpgradeTask::kCreated);
  // StartUpgradeImpl already reported its failure through OnUpgradeTaskOver, so only the state is
  // left to change.
  if (!task->StartUpgradeImpl())
    task->set_state(UpgradeTask::kFailed);
}

void UpgradeService::ParkTask(const std::shared_ptr<UpgradeTask>& task) {
  {
    std::lock_guard<std::mutex> lock(waiting_mutex_);
    waiting_.insert(task);
  }
  DravLog("UpgradeService::ParkTask", 3, "upgrade",
          "no network service, product=%s waits up to %d ms", task->product.c_str(), task->timeout);
  std::weak_ptr<UpgradeTask> weak_task = task;
  // The weak_ptr keeps the timeout from holding a finished task alive. Whichever of the timeout
  // and StartWaitingTasks takes the task out of waiting_ first wins; the other finds it gone.
  kro::PostTask(
      kro::kWorkThread,
      [this, weak_task] {
        std::shared_ptr<UpgradeTask> task = weak_task.lock();
        if (task && TakeWaitingTask(task))
          task->OnUpgradeTaskOver(FAIL_NO_SERVICE, std::string());
      },
      false, task->timeout > 0 ? static_cast<uint64_t>(task->timeout) : 0);
  // A service installed since the look above found no task waiting.
  if (net::NetworkService::GetNetworkService())
    StartWaitingTasks();
}

bool UpgradeService::TakeWaitingTask(const std::shared_ptr<UpgradeTask>& task) {
  std::lock_guard<std::mutex> lock(waiting_mutex_);
  // erase returns the number of elements removed, so 1 means this caller took the task.
  return waiting_.erase(task) == 1;
}

void UpgradeService::StartWaitingTasks() {
  std::unordered_set<std::shared_ptr<UpgradeTask>> tasks;
  {
    std::lock_guard<std::mutex> lock(waiting_mutex_);
    // Swapping empties waiting_ under the lock, and the tasks start outside it. Their pending
    // timeouts then find nothing to take.
    tasks.swap(waiting_);
  }
  for (const std::shared_ptr<UpgradeTask>& task : tasks) {
    DravLog("UpgradeService::StartWaitingTasks", 3, "upgrade", "network service came, product=%s",
            task->product.c_str());
    StartTask(task);
  }
}

size_t UpgradeService::WaitingTaskCount() {
  std::lock_guard<std::mutex> lock(waiting_mutex_);
  return waiting_.size();
}

void UpgradeService::NotifyError(int32_t code,
                                 const UpgradeResultCallback& callback,
                                 const std::string& message) {
  DravLog("NotifyError", 4, "upgrade", "error code=%d", code);
  // The failure statistics are committed even when no callback is given.
  AddPublicStat("up", "0");
  AddPublicStat("upret", std::to_string(code));
  UpgradeStatistic::GetInstance()->CommitBn(kPublicBundle);
  if (!callback)
    return;
  // The callback and message are copied into the lambda so that they outlive the caller. The
  // record lives on the pump thread's stack during the call.
  kro::PostTask(kro::kWorkThread, [callback, code, message] {
    UpgradeResultInfo result;
    result.result = code;
    // FAIL_EMPTY_URL with no message yields "FAIL_EMPTY_URL"; -111 yields "Unknown" and also sets
    // is_disable.
    result.error_message = message.empty() ? UpgradeFailReasonName(code) : message;
    if (code == kUpgradeRefusedByThrottle) {
      result.is_disable = true;
      DravLog("operator()", 1, "upgrade", "NotifyError is disable");
    }
    callback(&result);
  });
}

std::shared_ptr<UpgradeTask> UpgradeService::FindUpgradeTask(const std::string& product) {
  // CheckUpgradeImpl never registers an empty product, so this returns early.
  if (product.empty())
    return nullptr;
  std::lock_guard<std::mutex> lock(tasks_mutex_);
  auto it = tasks_.find(product);
  return it == tasks_.end() ? nullptr : it->second;
}

void UpgradeService::RemoveTask(const UpgradeTask* task) {
  DravLog("UpgradeService::RemoveTask", 1, "upgrade", "taskname = %s begin", task->product.c_str());
  {
    std::lock_guard<std::mutex> lock(tasks_mutex_);
    auto it = tasks_.find(task->product);
    // Comparing pointers keeps the entry of a newer task that registered the same product after
    // this one ended.
    if (it != tasks_.end() && it->second.get() == task)
      tasks_.erase(it);
  }
  DravLog("UpgradeService::RemoveTask", 1, "upgrade", "taskname = %s end", task->product.c_str());
}

int32_t UpgradeService::Encrypt(int32_t* type,
                                const uint8_t* body,
                                size_t length,
                                std::vector<uint8_t>* out) {
  return environment_ ? environment_->Encrypt(type, body, length, out) : 0;
}

int32_t UpgradeService::Decrypt(int32_t type,
                                const uint8_t* body,
                                size_t length,
                                std::vector<uint8_t>* out) {
  return environment_ ? environment_->Decrypt(type, body, length, out) : 0;
}

}  // namespace drav::upgrade
