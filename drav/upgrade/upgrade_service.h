// UpgradeService, the process's client of the component upgrade server, and
// UpgradeTask, one upgrade check.
//
// A check (CheckUpgradeWithProductAndUrl, or UpgradeComponents for bundles)
// becomes a task; one task per product is in flight at a time, and a check
// for a product already in flight ends with FAIL_PRODUCT_IN_PROCESS. The
// task builds and encodes the request (upgrade_protocol.h), posts it through
// an UpgradeNetworkAdapter and the process's network service, decodes the
// answer, hands its bundles to the bundle registry (upgrade_hooks.h) and
// gives an UpgradeResultInfo to the caller's callback.
//
// Every check ends with exactly one call of its callback (when it has one):
// on success with the answer, on the network service's thread; on failure
// with an UPGRADE_RET_FAIL_REASON code (or the network service's own
// negative code), on the "WorkThread" pump. The product's in-flight entry is
// gone before the callback runs, so the callback may check again at once.
//
// A check made while no network service is installed waits: installing a
// service starts it; when none comes within the task's timeout it ends with
// FAIL_NO_SERVICE.

#ifndef DRAV_UPGRADE_UPGRADE_SERVICE_H_
#define DRAV_UPGRADE_UPGRADE_SERVICE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "drav/upgrade/upgrade_environment.h"
#include "drav/upgrade/upgrade_messages.h"
#include "drav/upgrade/upgrade_result_info.h"

namespace drav::upgrade {

// Why a check failed. Network errors are not among them: they pass the
// network service's own code.
enum UPGRADE_RET_FAIL_REASON : int32_t {
  FAIL_NO_PRODUCT = -100,
  FAIL_PRODUCT_IN_PROCESS = -101,
  FAIL_NO_SERVICE = -102,
  FAIL_EMPTY_URL = -103,
  FAIL_PB_ENCODE_FAIL = -104,
  FAIL_NET_ERROR = -105,  // Named only.
  FAIL_NET_RESP_CODE_ERROR = -106,
  FAIL_NET_RESP_PARSE_ERROR = -107,
  FAIL_RET_FAIL = -108,  // Named only.
  FAIL_ERROR = -110,
};

// The code of a component check that a throttle refused; its result says
// IsDisable().
inline constexpr int32_t kUpgradeRefusedByThrottle = -111;

// The name of a failure code ("FAIL_EMPTY_URL"), or "Unknown".
const char* UpgradeFailReasonName(int32_t code);

struct UpgradeFailure {
  int32_t code = 0;
  std::string message;
  // "<code>:<message>".
  std::string ToString() const;
};

// Called with the result of a check; the record lives only during the call.
using UpgradeResultCallback = std::function<void(UpgradeResultInfo*)>;

// "0x", two lower-case hexadecimal digits per byte, ",size=" and the length.
std::string GetVectorToString(const std::vector<uint8_t>& bytes);

class UpgradeService;

// One check. Made and filled by the service on the caller's thread, then
// carried by the network service's threads (or the pumps) to its end.
class UpgradeTask : public std::enable_shared_from_this<UpgradeTask> {
 public:
  // The check type of a bundle check.
  static constexpr int32_t kBundleCheck = 3;

  enum State : int32_t {
    kCreated = 0,
    kSent = 1,
    kFailed = 2,
    kAnswered = 3,
  };

  explicit UpgradeTask(UpgradeService* service);
  UpgradeTask(const UpgradeTask&) = delete;
  UpgradeTask& operator=(const UpgradeTask&) = delete;
  virtual ~UpgradeTask();

  // The answer's body arrived whole: decode it and end the check.
  virtual void OnFinishLoading(const std::vector<uint8_t>& body);
  // The exchange failed: end the check with the failure.
  virtual void OnFail(const UpgradeFailure& failure);
  // The network service is done with the task's request.
  virtual void OnRequestEnd();

  // Builds, encodes and sends the request. False when the check ended
  // before a request was made (its callback is told).
  bool StartUpgradeImpl();
  // The request URL: `url` with "dataver=pb" added (AppendDataVersionQuery),
  // or the pre-release endpoint when the configuration's "dev_env" is set.
  std::string GetUpgradeUrl();
  // Ends the check once: code 0 builds the result from the answer, any
  // other code reports the failure. Later calls do nothing.
  void OnUpgradeTaskOver(int32_t code, const std::string& message);

  State state() const { return state_.load(std::memory_order_acquire); }
  void set_state(State state) { state_.store(state, std::memory_order_release); }
  // True once the check has ended (its callback called or posted).
  bool is_over() const { return over_.load(std::memory_order_acquire); }

  // Set by the service before the task starts; read-only afterwards.
  UpgradeService* const service;
  UpgradeResultCallback callback;
  std::string url;
  std::map<std::string, std::string> versions;
  std::map<std::string, int32_t> types;
  bool save_bundle_info = true;
  bool auto_dl = true;
  bool auto_repeat = false;  // Kept; nothing reads it.
  bool load_local = true;
  int timeout;  // Milliseconds: the request's, and the wait for a service.
  std::string product;
  int32_t type = 0;
  std::map<std::string, std::string> params;

  // The decoded answer; the answering thread's alone.
  std::unique_ptr<UpgRet> upg_ret;

 private:
  std::atomic<State> state_{kCreated};
  std::atomic<bool> over_{false};
};

class UpgradeService {
 public:
  // The process's service, made on first use and never destroyed.
  static UpgradeService* GetInstance();

  UpgradeService(const UpgradeService&) = delete;
  UpgradeService& operator=(const UpgradeService&) = delete;

  // The upgrade endpoint: the environment's, or the one SetUpgradeUrl set
  // last; the built-in one when that is empty.
  std::string UpgradeUrl();
  // Points the service at another endpoint (empty: back to the built-in).
  void SetUpgradeUrl(const std::string& url);

  // Checks `product` against `url`. The parameters go into the request;
  // "drav_param_auto_dl", "drav_param_auto_repeat" and
  // "drav_param_load_local" with the value "0" also clear the task's flags.
  void CheckUpgradeWithProductAndUrl(const std::string& url,
                                     const std::string& product,
                                     int32_t type,
                                     const std::map<std::string, std::string>& params,
                                     UpgradeResultCallback callback);

  // A bundle check of `names` at their stored versions (the resource
  // service's, upgrade_hooks.h) for `product` (empty: the environment's
  // "target_product"). With `repeat` the check runs again, without a
  // callback, every "cms_drav_checkupdate_interval" for the life of the
  // process.
  void UpgradeComponents(const std::vector<std::string>& names,
                         UpgradeResultCallback callback,
                         const std::string& product,
                         bool auto_dl,
                         bool repeat);
  void UpgradeComponentsWithList(const std::map<std::string, std::string>& versions,
                                 const std::map<std::string, int32_t>& types,
                                 UpgradeResultCallback callback,
                                 const std::string& product,
                                 bool auto_dl,
                                 bool repeat);

  // The check the bundle registry asks for once it took `bundle_name` away
  // on an answer's word. The first one of a bundle runs at once; after that
  // at most one per interval (see SetRemovedBundleRecheckInterval) runs, the
  // others folding into one deferred check, so that an answer that keeps
  // taking the bundle away does not make checks in a loop.
  void RecheckRemovedBundle(const std::string& bundle_name);

  // Registers `task` for `product` and starts it, or ends it with
  // FAIL_NO_PRODUCT or FAIL_PRODUCT_IN_PROCESS.
  void CheckUpgradeImpl(std::shared_ptr<UpgradeTask> task,
                        const std::string& url,
                        const std::string& product,
                        UpgradeResultCallback callback);

  // Reports `code` to `callback` on the "WorkThread" pump with a new
  // record: result = code, error_message = `message` or, when empty, the
  // code's name. Nothing is called for an empty callback.
  static void NotifyError(int32_t code,
                          const UpgradeResultCallback& callback,
                          const std::string& message);

  // The task in flight for `product`, or null.
  std::shared_ptr<UpgradeTask> FindUpgradeTask(const std::string& product);
  // Removes the in-flight entry of the task's product when it is this
  // task's; a newer task's entry stays.
  void RemoveTask(const UpgradeTask* task);

  // The environment's cipher hooks (0 and nothing done without one).
  int32_t Encrypt(int32_t* type, const uint8_t* body, size_t length, std::vector<uint8_t>* out);
  int32_t Decrypt(int32_t type, const uint8_t* body, size_t length, std::vector<uint8_t>* out);
  const UpgradeEnvironment* environment() const { return environment_.get(); }

  // The timeout new tasks carry, in milliseconds (30,000 unless set).
  void SetTaskTimeout(int timeout_ms) { task_timeout_ms_.store(timeout_ms); }
  int task_timeout() const { return task_timeout_ms_.load(); }

  // The least time between two checks of one removed bundle, in
  // milliseconds; until set, the configuration's
  // "cms_drav_checkupdate_interval".
  void SetRemovedBundleRecheckInterval(int interval_ms) { recheck_interval_ms_.store(interval_ms); }

  // How many checks wait for a network service.
  size_t WaitingTaskCount();

 private:
  UpgradeService();
  ~UpgradeService() = delete;

  // Starts a registered task now that a network service exists.
  void StartTask(const std::shared_ptr<UpgradeTask>& task);
  // Keeps a registered task until a service comes or its timeout passes.
  void ParkTask(const std::shared_ptr<UpgradeTask>& task);
  // Takes `task` out of the waiting set; false when it was not there.
  bool TakeWaitingTask(const std::shared_ptr<UpgradeTask>& task);
  // Starts every waiting task (a service was installed).
  void StartWaitingTasks();
  int RecheckIntervalMs();

  std::unique_ptr<UpgradeEnvironment> environment_;

  std::mutex url_mutex_;
  std::string upgrade_url_;  // Guarded by url_mutex_.

  std::mutex tasks_mutex_;
  // Product -> its task in flight. Guarded by tasks_mutex_.
  std::unordered_map<std::string, std::shared_ptr<UpgradeTask>> tasks_;

  std::mutex waiting_mutex_;
  // Registered tasks waiting for a network service. Guarded by
  // waiting_mutex_.
  std::unordered_set<std::shared_ptr<UpgradeTask>> waiting_;

  // When each removed bundle was last checked again, and whether a
  // deferred check is posted. Guarded by recheck_mutex_.
  struct Recheck {
    double last_seconds = 0;
    bool deferred = false;
  };
  std::mutex recheck_mutex_;
  std::unordered_map<std::string, Recheck> rechecks_;

  std::atomic<int> task_timeout_ms_;
  std::atomic<int> recheck_interval_ms_{-1};
};

}  // namespace drav::upgrade

#endif  // DRAV_UPGRADE_UPGRADE_SERVICE_H_
