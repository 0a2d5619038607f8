/*
 * Tests the upgrade service's product and bundle checks against a loopback upgrade server, through
 * the process's real HTTP network service. That service is wrapped in a counting service, so a
 * test can wait until every request's OnRelease has passed before it counts callbacks.
 * ResultRecorder copies each callback into an Outcome, including the calling thread.
 * RecordingRegistry logs what the tasks tell the bundle registry, and FixedVersions answers every
 * bundle version. UpgradeService is a process-wide singleton, so SetUp and TearDown set and then
 * reset its URL, timeout, hooks and recheck interval around each test.
 */
#include "drav/upgrade/upgrade_service.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drav/common/kro/task_pump.h"
#include "drav/network/network_service.h"
#include "drav/upgrade/upgrade_hooks.h"
#include "drav/upgrade/upgrade_network_adapter.h"
#include "drav/upgrade/upgrade_product.h"
#include "gtest/gtest.h"
#include "testing/loopback_upgrade_server.h"
#include "winsys/network_service/network_service.h"
#include "winsys/sync/thread.h"

namespace drav::upgrade {
namespace {

using namespace std::chrono_literals;
using ::testing::LoopbackUpgradeServer;

// The process's real network service, with a count of the requests started
// and still held by the service, so that a test can wait until every
// exchange is over (OnRelease passed) before it counts callbacks.
class ObservedNetworkService : public net::NetworkService {
 public:
  // Each request gets a Forwarder that this service owns, so the listener pointer handed to the
  // HTTP service lives as long as this object. A null handle is counted as released at once,
  // because no OnRelease will follow it.
  net::NetworkTask* StartRequest(net::NetworkRequest* request,
                                 net::NetworkTaskListener* listener) override {
    auto forwarder = std::make_unique<Forwarder>(this, listener);
    Forwarder* raw = forwarder.get();
    {
      // The counts are raised before the request starts, so a release arriving at once on the
      // transfer thread cannot push open_ below zero or wake a waiter early.
      std::lock_guard<std::mutex> lock(mutex_);
      ++started_;
      ++open_;
      forwarders_.push_back(std::move(forwarder));
    }
    // `raw` stays owned by forwarders_; the HTTP service only borrows it.
    net::NetworkTask* handle = winsys::HttpNetworkService::Get().StartRequest(request, raw);
    if (!handle)
      Released();
    return handle;
  }

  // Counts every StartRequest call, including those whose start failed.
  int started() {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
  }

  // Returns false if some request is still open after `timeout` (20 s by default). Otherwise it
  // returns true once open_ is 0, meaning every started request was either released or failed to
  // start.
  bool WaitAllReleased(std::chrono::milliseconds timeout = 20s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return released_.wait_for(lock, timeout, [&] { return open_ == 0; });
  }

 private:
  class Forwarder : public net::NetworkTaskListener {
   public:
    Forwarder(ObservedNetworkService* owner, net::NetworkTaskListener* listener)
        : owner_(owner), listener_(listener) {}
    void OnReceiveResponse(net::NetworkTask* task, net::NetworkResponse* response) override {
      listener_->OnReceiveResponse(task, response);
    }
    void OnReceiveData(net::NetworkTask* task, uint32_t size, const char* data) override {
      listener_->OnReceiveData(task, size, data);
    }
    void OnFinish(net::NetworkTask* task) override { listener_->OnFinish(task); }
    void OnError(net::NetworkTask* task, int code) override { listener_->OnError(task, code); }
    // The listener is released first and the count lowered after. A waiter that wakes on open_ ==
    // 0 therefore knows the adapter's own release work has run.
    void OnRelease(net::NetworkTask* task) override {
      listener_->OnRelease(task);  // The adapter is gone after this.
      owner_->Released();
    }
    void OnPcdnUrl(net::NetworkTask* task, const char* url) override {
      listener_->OnPcdnUrl(task, url);
    }

   private:
    ObservedNetworkService* const owner_;
    net::NetworkTaskListener* const listener_;
  };

  // Runs once per started request, from OnRelease or from a failed start; notify_all wakes every
  // WaitAllReleased caller.
  void Released() {
    std::lock_guard<std::mutex> lock(mutex_);
    --open_;
    released_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable released_;
  int started_ = 0;
  int open_ = 0;
  // Never shrinks, so a forwarder outlives its OnRelease until this service is destroyed.
  std::vector<std::unique_ptr<Forwarder>> forwarders_;
};

// What a callback saw, copied during the call.
struct Outcome {
  int32_t result = 0;
  std::string error_message;
  std::string url;
  int32_t size = 0;
  std::string version;
  std::string md5;
  std::string message;
  std::string description;
  bool cutpeak = false;
  bool is_disable = false;
  std::map<std::string, std::string> extra;
  std::vector<std::string> components;
  // The thread that delivered the callback; tests compare it with the test thread and the
  // WorkThread.
  winsys::DWORD thread = 0;
};

// Counts and keeps every call of the callbacks it makes.
class ResultRecorder {
 public:
  // Every field is read inside the callback, before the info can go away, and only component names
  // are kept. The getters run outside the lock; only the push and the wake-up are guarded.
  cc::UpgradeProductCallback Callback() {
    return [this](const cc::IUpgradeResultInfo* info) {
      Outcome outcome;
      outcome.result = info->GetResult();
      outcome.error_message = info->GetErrorMessage();
      outcome.url = info->GetUrl();
      outcome.size = info->GetSize();
      outcome.version = info->GetVersion();
      outcome.md5 = info->GetMd5();
      outcome.message = info->GetMessage();
      outcome.description = info->GetDesc();
      outcome.cutpeak = info->GetCutPeak();
      outcome.is_disable = info->IsDisable();
      outcome.extra = info->GetExtraInfos();
      for (const auto& component : info->GetComponentList())
        outcome.components.push_back(component->GetName());
      outcome.thread = winsys::GetCurrentThreadId();
      std::lock_guard<std::mutex> lock(mutex_);
      outcomes_.push_back(std::move(outcome));
      called_.notify_all();
    };
  }

  // The library's own callback form, for the service's entries.
  UpgradeResultCallback ServiceCallback() {
    // The bridge presents a service-level UpgradeResultInfo through the cc interface, so both
    // entry kinds record the same Outcome. The captured callback holds `this`, so the recorder
    // must outlive any call.
    return [callback = Callback()](UpgradeResultInfo* info) {
      cc::UpgradeResultInfoBridge bridge(info);
      callback(&bridge);
    };
  }

  // Waits for at least `count` outcomes, not exactly that many. Tests check the exact count
  // afterwards, once releases and the WorkThread are flushed.
  bool WaitFor(size_t count, std::chrono::milliseconds timeout = 20s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return called_.wait_for(lock, timeout, [&] { return outcomes_.size() >= count; });
  }

  // Returns a copy taken under the lock, so callers can read it while callbacks still arrive.
  std::vector<Outcome> outcomes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return outcomes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable called_;
  std::vector<Outcome> outcomes_;
};

// Records what the upgrade tasks tell the bundle registry, and lists
// `local` as the stored bundles.
class RecordingRegistry : public BundleRegistryHooks {
 public:
  // Every entry of `local` is reported with type 2, overwriting any entry already in the maps. A
  // bundle check therefore sends `stored` at "2.0", type 2.
  void ListLocalBundles(std::map<std::string, std::string>* versions,
                        std::map<std::string, int32_t>* types) override {
    for (const auto& [name, version] : local) {
      (*versions)[name] = version;
      (*types)[name] = 2;
    }
  }
  void OnPackageUpgrade(const std::shared_ptr<PackageInfo>& package) override {
    Add("upgrade " + package->GetName());
  }
  // The logged string carries name, origin flag and resp_type, e.g. "add gone resp_type 4".
  void AddPackInfo(const std::shared_ptr<PackageInfo>& package, bool from_local) override {
    Add("add " + package->GetName() + (from_local ? " local" : "") + " resp_type " +
        std::to_string(package->GetRespType()));
  }
  void DumpBundleMapping() override { Add("mapping"); }
  void DumpBundleInfo() override { Add("bundle-info"); }
  void DownloadResourcesByPkgList() override { Add("download"); }

  // A copy under the lock, since tasks add calls from other threads.
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

  // Not guarded by mutex_: set it before the check that reads it starts.
  std::map<std::string, std::string> local;

 private:
  void Add(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }

  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class FixedVersions : public BundleVersionSource {
 public:
  // For example "gone" gives "gone-1.0", the version the removed-bundle recheck is expected to
  // report.
  std::string GetBundleVersion(const std::string& bundle_name) override {
    return bundle_name + "-1.0";
  }
};

// Returns once the failure callbacks posted so far have run.
void FlushWorkThread() {
  // The empty task does nothing; only its having run matters.
  kro::RunOnTaskPump(kro::GetTaskPump(kro::kWorkThread), kro::MakeRunnableTask([] {}), true, 0);
}

winsys::DWORD WorkThreadId() {
  return kro::GetTaskPump(kro::kWorkThread)->thread_id();
}

class UpgradeServiceTest : public ::testing::Test {
 protected:
  // The network service is installed last. Installing it starts any parked check (see
  // WaitingCheckStartsWhenAServiceIsInstalled), so the URL, timeout and hooks must already be in
  // place.
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    std::string error;
    ASSERT_TRUE(server_.SetAnswerFixture(
        LoopbackUpgradeServer::FixturePath("upgrade_answer_full.textproto"), &error))
        << error;
    service_->SetUpgradeUrl(server_.UpgradeUrl());
    service_->SetTaskTimeout(10000);
    SetBundleRegistryHooks(&registry_);
    SetBundleVersionSource(&versions_);
    net::NetworkService::SetNetworkService(&network_);
  }

  // The singleton keeps its settings across tests, so each one is put back to its default here:
  // empty URL, default timeout, interval -1. No parked task may be left behind.
  void TearDown() override {
    // Every exchange over, and the failure callbacks already posted run:
    // from here no callback can come.
    EXPECT_TRUE(network_.WaitAllReleased());
    FlushWorkThread();
    net::NetworkService::SetNetworkService(nullptr);
    SetBundleRegistryHooks(nullptr);
    SetBundleVersionSource(nullptr);
    service_->SetUpgradeUrl(std::string());
    service_->SetTaskTimeout(net::NetworkRequest::kDefaultTimeoutMs);
    service_->SetRemovedBundleRecheckInterval(-1);
    EXPECT_EQ(0u, service_->WaitingTaskCount());
  }

  // Runs one check of `product` and gives its one outcome.
  Outcome CheckOnce(const std::string& product,
                    const std::map<std::string, std::string>& params = {},
                    int32_t type = 1) {
    // The recorder is local, so CheckOnce waits for the callback, for every release and for a
    // WorkThread flush. Only then can the single-call check hold and the recorder be destroyed
    // safely.
    ResultRecorder recorder;
    cc::UpgradeProduct(product, type, params, recorder.Callback());
    EXPECT_TRUE(recorder.WaitFor(1)) << product;
    EXPECT_TRUE(network_.WaitAllReleased()) << product;
    FlushWorkThread();
    std::vector<Outcome> outcomes = recorder.outcomes();
    EXPECT_EQ(1u, outcomes.size()) << product << ": the callback is called once";
    // A default Outcome stands in when no callback came, so the caller's expectations fail instead
    // of indexing an empty vector.
    return outcomes.empty() ? Outcome() : outcomes[0];
  }

  UpgradeService* const service_ = UpgradeService::GetInstance();
  LoopbackUpgradeServer server_;
  ObservedNetworkService network_;
  RecordingRegistry registry_;
  FixedVersions versions_;
};

TEST_F(UpgradeServiceTest, AnswerReachesTheCallerDecoded) {
  // The space in "a b" must reach the server percent-encoded, after the fixed dataver=pb.
  const Outcome outcome = CheckOnce("vorel", {{"data_id", "a b"}});
  EXPECT_EQ(0, outcome.result);
  EXPECT_EQ("", outcome.error_message);
  // url_type 2: the third URL and the added size.
  EXPECT_EQ("https://dl.example/diff.pkg", outcome.url);
  EXPECT_EQ(-2, outcome.size);
  EXPECT_EQ("7.0.1", outcome.version);
  EXPECT_EQ("0123456789abcdef0123456789abcdef", outcome.md5);
  EXPECT_EQ("ok", outcome.message);
  EXPECT_EQ("line one\nline two", outcome.description);
  EXPECT_FALSE(outcome.cutpeak);
  EXPECT_EQ((std::map<std::string, std::string>{{"a", "2"}}), outcome.extra);
  EXPECT_EQ((std::vector<std::string>{"news", "gone"}), outcome.components);
  // Successes come on the network service's thread.
  EXPECT_NE(winsys::GetCurrentThreadId(), outcome.thread);
  EXPECT_NE(WorkThreadId(), outcome.thread);

  const std::vector<LoopbackUpgradeServer::Exchange> exchanges = server_.exchanges();
  ASSERT_EQ(1u, exchanges.size());
  EXPECT_EQ("", exchanges[0].problem);
  EXPECT_EQ("dataver=pb&data_id=a%20b", exchanges[0].request.query);
  EXPECT_EQ("vorel", exchanges[0].param.target_product());
  EXPECT_EQ(1, exchanges[0].param.upd_type());
  EXPECT_EQ("VorelBrowser", exchanges[0].param.pack_info().prd());

  // Each component gives an "upgrade" then an "add"; mapping and download come last. No
  // "bundle-info" appears for this type-1 check, unlike the bundle checks below.
  const std::vector<std::string> expected = {"upgrade news", "add news resp_type 1",
                                             "upgrade gone", "add gone resp_type 4",
                                             "mapping",      "download"};
  EXPECT_EQ(expected, registry_.calls());
}

TEST_F(UpgradeServiceTest, FailuresReachTheCallerOnce) {
  using Behaviour = LoopbackUpgradeServer::Behaviour;
  struct Case {
    const char* name;
    Behaviour behaviour;
    int32_t result;
    const char* error_message;
  };
  Behaviour not_found;
  not_found.status = 404;
  Behaviour partial;
  partial.status = 206;
  Behaviour not_found_then_dropped;
  not_found_then_dropped.status = 404;
  not_found_then_dropped.drop_after = 10;
  Behaviour compressed;
  compressed.compression_flag = 1;
  Behaviour enciphered;
  enciphered.cipher_type = 1;
  Behaviour wrong_mark;
  wrong_mark.header_mark = 0x5F;
  Behaviour short_body;
  short_body.body_limit = 10;
  Behaviour dropped;
  dropped.drop_after = 20;
  const Case kCases[] = {
      {"404", not_found, FAIL_NET_RESP_CODE_ERROR, "-106:Bad response code:404"},
      {"206", partial, FAIL_NET_RESP_CODE_ERROR, "-106:Bad response code:206"},
      // The cut after the bad status is not a second report.
      {"404 then dropped", not_found_then_dropped, FAIL_NET_RESP_CODE_ERROR,
       "-106:Bad response code:404"},
      {"compressed", compressed, FAIL_NET_RESP_PARSE_ERROR, "-107:Parse data null!"},
      {"enciphered", enciphered, FAIL_NET_RESP_PARSE_ERROR, "-107:Decode error!"},
      {"wrong mark", wrong_mark, FAIL_NET_RESP_PARSE_ERROR, "-107:Bad Header :95"},
      {"short body", short_body, FAIL_NET_RESP_PARSE_ERROR, "-107:Bad Header Length:10"},
      // Network errors pass the service's own code.
      {"dropped", dropped, winsys::kNetErrorConnectionClosed, "-30007:"},
  };
  // Each case checks a fresh product, failing1 to failing8, so one case's product entry cannot
  // bear on the next.
  int product = 0;
  for (const Case& c : kCases) {
    server_.SetBehaviour(c.behaviour);
    const Outcome outcome = CheckOnce("failing" + std::to_string(++product));
    EXPECT_EQ(c.result, outcome.result) << c.name;
    EXPECT_EQ(c.error_message, outcome.error_message) << c.name;
    EXPECT_EQ("", outcome.url) << c.name;
    EXPECT_TRUE(outcome.components.empty()) << c.name;
    // Unlike successes, every failure here is delivered on the WorkThread.
    EXPECT_EQ(WorkThreadId(), outcome.thread) << c.name << ": failures come on the WorkThread";
  }
  // One exchange per case: no failure is retried.
  EXPECT_EQ(std::size(kCases), server_.exchanges().size());
  // No answer, nothing for the registry.
  EXPECT_TRUE(registry_.calls().empty());
}

TEST_F(UpgradeServiceTest, RedirectIsFollowed) {
  LoopbackUpgradeServer::Behaviour redirect;
  redirect.redirect = true;
  server_.SetBehaviour(redirect);
  const Outcome outcome = CheckOnce("moved");
  EXPECT_EQ(0, outcome.result);
  EXPECT_EQ("7.0.1", outcome.version);
  // The last request the HTTP server saw was at the moved path, so the client issued the second
  // request itself.
  EXPECT_EQ(LoopbackUpgradeServer::kMovedPath, server_.http().requests().back().path);
}

TEST_F(UpgradeServiceTest, ChunkedAnswerIsWhole) {
  LoopbackUpgradeServer::Behaviour chunked;
  // The body arrives in 3-byte chunks, and the parse still sees the whole answer with both
  // components.
  chunked.chunk_size = 3;
  server_.SetBehaviour(chunked);
  const Outcome outcome = CheckOnce("chunked");
  EXPECT_EQ(0, outcome.result);
  EXPECT_EQ((std::vector<std::string>{"news", "gone"}), outcome.components);
}

TEST_F(UpgradeServiceTest, SlowAnswerTimesOut) {
  // A 200 ms timeout against a 1000 ms delay; the result is the network service's timeout code,
  // not an upgrade code. TearDown restores the default.
  service_->SetTaskTimeout(200);
  LoopbackUpgradeServer::Behaviour slow;
  slow.delay = 1000ms;
  server_.SetBehaviour(slow);
  const Outcome outcome = CheckOnce("slow");
  EXPECT_EQ(winsys::kNetErrorTimedOut, outcome.result);
}

TEST_F(UpgradeServiceTest, EmptyProductFailsAtOnce) {
  const Outcome outcome = CheckOnce("");
  EXPECT_EQ(FAIL_NO_PRODUCT, outcome.result);
  EXPECT_EQ("FAIL_NO_PRODUCT", outcome.error_message);
  EXPECT_EQ(WorkThreadId(), outcome.thread);
  // The product is rejected before any request is made.
  EXPECT_EQ(0, network_.started());
}

// UpgradeProduct always has an endpoint (an empty one means the built-in);
// an empty URL comes only through the service's own entry.
TEST_F(UpgradeServiceTest, EmptyUrlFailsAndFreesTheProduct) {
  ResultRecorder recorder;
  service_->CheckUpgradeWithProductAndUrl("", "nowhere", 1, {}, recorder.ServiceCallback());
  ASSERT_TRUE(recorder.WaitFor(1));
  FlushWorkThread();
  ASSERT_EQ(1u, recorder.outcomes().size());
  EXPECT_EQ(FAIL_EMPTY_URL, recorder.outcomes()[0].result);
  EXPECT_EQ("FAIL_EMPTY_URL", recorder.outcomes()[0].error_message);
  EXPECT_EQ(0, network_.started());
  // A start failure does not lock the product out.
  EXPECT_EQ(nullptr, service_->FindUpgradeTask("nowhere"));
  EXPECT_EQ(0, CheckOnce("nowhere").result);
}

TEST_F(UpgradeServiceTest, ConcurrentChecksOfOneProductSendOneRequest) {
  LoopbackUpgradeServer::Behaviour slow;
  slow.delay = 1000ms;
  server_.SetBehaviour(slow);
  ResultRecorder first;
  ResultRecorder second;
  // Both checks race from two threads; either may win.
  std::thread other([&] { cc::UpgradeProduct("twice", 1, {}, first.Callback()); });
  cc::UpgradeProduct("twice", 1, {}, second.Callback());
  other.join();
  ASSERT_TRUE(first.WaitFor(1));
  ASSERT_TRUE(second.WaitFor(1));
  ASSERT_TRUE(network_.WaitAllReleased());
  FlushWorkThread();
  std::vector<int32_t> results = {first.outcomes()[0].result, second.outcomes()[0].result};
  // Sorting removes any dependence on which thread won the race.
  std::sort(results.begin(), results.end());
  EXPECT_EQ((std::vector<int32_t>{FAIL_PRODUCT_IN_PROCESS, 0}), results);
  EXPECT_EQ(1u, first.outcomes().size());
  EXPECT_EQ(1u, second.outcomes().size());
  // The refused check never reached the network.
  EXPECT_EQ(1, network_.started());
  EXPECT_EQ(1u, server_.exchanges().size());
  // Another product is not held up.
  server_.SetBehaviour({});
  EXPECT_EQ(0, CheckOnce("other").result);
}

// A callback may check its product again at once; the first task's end
// (OnRelease comes after the callback) leaves the new task's entry alone.
TEST_F(UpgradeServiceTest, CallbackChecksAgainAndTheNewEntryHolds) {
  ResultRecorder again;
  // Starts at 1 so that a callback that never ran cannot pass as 0. It is atomic because the
  // callback runs on another thread.
  std::atomic<int32_t> first_result{1};
  cc::UpgradeProduct("again", 1, {}, [&](const cc::IUpgradeResultInfo* info) {
    first_result = info->GetResult();
    // The second check's answer is slow, so that it is in flight below.
    LoopbackUpgradeServer::Behaviour slow;
    slow.delay = 1000ms;
    server_.SetBehaviour(slow);
    // Re-enters the service for the same product from inside its own callback.
    cc::UpgradeProduct("again", 1, {}, again.Callback());
  });
  // The second request goes out from the transfer thread after the first
  // task's OnRelease.
  ASSERT_TRUE(server_.WaitForExchanges(2, 10s));
  EXPECT_EQ(0, first_result.load());
  ResultRecorder third;
  cc::UpgradeProduct("again", 1, {}, third.Callback());
  ASSERT_TRUE(third.WaitFor(1));
  // The second task is in flight, so a third check of the product is refused.
  EXPECT_EQ(FAIL_PRODUCT_IN_PROCESS, third.outcomes()[0].result);
  ASSERT_TRUE(again.WaitFor(1));
  EXPECT_EQ(0, again.outcomes()[0].result);
  ASSERT_TRUE(network_.WaitAllReleased());
  // Only the first two checks reached the network.
  EXPECT_EQ(2, network_.started());
}

TEST_F(UpgradeServiceTest, CheckWithoutServiceEndsAfterItsTimeout) {
  net::NetworkService::SetNetworkService(nullptr);
  service_->SetTaskTimeout(500);
  ResultRecorder recorder;
  const auto start = std::chrono::steady_clock::now();
  cc::UpgradeProduct("offline", 1, {}, recorder.Callback());
  // With no network service the task parks instead of failing.
  EXPECT_EQ(1u, service_->WaitingTaskCount());
  ASSERT_TRUE(recorder.WaitFor(1));
  // The failure comes only after the whole 500 ms task timeout.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
  FlushWorkThread();
  ASSERT_EQ(1u, recorder.outcomes().size());
  EXPECT_EQ(FAIL_NO_SERVICE, recorder.outcomes()[0].result);
  EXPECT_EQ("FAIL_NO_SERVICE", recorder.outcomes()[0].error_message);
  EXPECT_EQ(0u, service_->WaitingTaskCount());
  // The timed-out task leaves neither a parked entry nor a product entry.
  EXPECT_EQ(nullptr, service_->FindUpgradeTask("offline"));
  EXPECT_TRUE(server_.exchanges().empty());

  // Once a service is there, the product checks normally.
  net::NetworkService::SetNetworkService(&network_);
  EXPECT_EQ(0, CheckOnce("offline").result);
}

TEST_F(UpgradeServiceTest, WaitingCheckStartsWhenAServiceIsInstalled) {
  net::NetworkService::SetNetworkService(nullptr);
  ResultRecorder recorder;
  cc::UpgradeProduct("patient", 1, {}, recorder.Callback());
  EXPECT_EQ(1u, service_->WaitingTaskCount());
  // Parked, not refused: a second check of the product is the one refused.
  ResultRecorder refused;
  cc::UpgradeProduct("patient", 1, {}, refused.Callback());
  ASSERT_TRUE(refused.WaitFor(1));
  EXPECT_EQ(FAIL_PRODUCT_IN_PROCESS, refused.outcomes()[0].result);
  EXPECT_TRUE(recorder.outcomes().empty());

  net::NetworkService::SetNetworkService(&network_);
  // Installing the service takes the parked task off the waiting list at once, before its answer
  // arrives.
  EXPECT_EQ(0u, service_->WaitingTaskCount());
  ASSERT_TRUE(recorder.WaitFor(1));
  ASSERT_TRUE(network_.WaitAllReleased());
  FlushWorkThread();
  ASSERT_EQ(1u, recorder.outcomes().size());
  EXPECT_EQ(0, recorder.outcomes()[0].result);
  EXPECT_EQ(1u, server_.exchanges().size());
  EXPECT_EQ(1u, refused.outcomes().size());
}

TEST_F(UpgradeServiceTest, BundleCheckReportsBundlesAndWritesTheRegistry) {
  registry_.local = {{"stored", "2.0"}};
  struct Case {
    const char* name;
    std::map<std::string, std::string> params;
    std::vector<std::string> components;
    std::vector<std::string> registry_tail;
  };
  // Only the exact string "0" turns a switch off: "00" still downloads. drav_param_load_local "0"
  // leaves out the registry's stored bundles.
  const Case kCases[] = {
      {"local bundles", {}, {"stored"}, {"mapping", "bundle-info", "download"}},
      {"no local bundles",
       {{"drav_param_load_local", "0"}},
       {},
       {"mapping", "bundle-info", "download"}},
      {"no downloads", {{"drav_param_auto_dl", "0"}}, {"stored"}, {"mapping", "bundle-info"}},
      {"not exactly 0",
       {{"drav_param_auto_dl", "00"}},
       {"stored"},
       {"mapping", "bundle-info", "download"}},
  };
  // Each case adds exactly one exchange to the server's running list.
  size_t exchange = 0;
  for (const Case& c : kCases) {
    // registry_ is not cleared between cases, so only the calls this case added at the tail are
    // compared.
    const size_t calls_before = registry_.calls().size();
    EXPECT_EQ(0, CheckOnce("bundles", c.params, UpgradeTask::kBundleCheck).result) << c.name;
    const std::vector<LoopbackUpgradeServer::Exchange> exchanges = server_.exchanges();
    ASSERT_EQ(++exchange, exchanges.size()) << c.name;
    const drav_testing::UpgParam& param = exchanges.back().param;
    EXPECT_EQ(UpgradeTask::kBundleCheck, param.upd_type()) << c.name;
    std::vector<std::string> components;
    for (const drav_testing::UpgComponent& component : param.components()) {
      components.push_back(component.name());
      // The reported version and type come from registry_.local, not from FixedVersions.
      EXPECT_EQ("2.0", component.ver()) << c.name;
      EXPECT_EQ(2, component.type()) << c.name;
    }
    EXPECT_EQ(c.components, components) << c.name;
    const std::vector<std::string> calls = registry_.calls();
    ASSERT_GE(calls.size(), calls_before + c.registry_tail.size()) << c.name;
    EXPECT_EQ(c.registry_tail,
              std::vector<std::string>(calls.end() - c.registry_tail.size(), calls.end()))
        << c.name;
  }
}

TEST_F(UpgradeServiceTest, RemovedBundleIsCheckedAgainAtMostOncePerInterval) {
  // With a 600 ms interval, three asks in a row give one check at once. The other two merge into a
  // single deferred check, sent at least 600 ms after the start.
  service_->SetRemovedBundleRecheckInterval(600);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i)
    service_->RecheckRemovedBundle("gone");
  ASSERT_TRUE(server_.WaitForExchanges(1, 5s));
  ASSERT_TRUE(server_.WaitForExchanges(2, 5s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 600ms);
  // The deferred check took the place of both later asks.
  std::this_thread::sleep_for(900ms);
  ASSERT_TRUE(network_.WaitAllReleased());
  const std::vector<LoopbackUpgradeServer::Exchange> exchanges = server_.exchanges();
  ASSERT_EQ(2u, exchanges.size());
  for (const LoopbackUpgradeServer::Exchange& exchange : exchanges) {
    EXPECT_EQ("", exchange.problem);
    EXPECT_EQ("drav", exchange.param.target_product());
    ASSERT_EQ(1, exchange.param.components_size());
    EXPECT_EQ("gone", exchange.param.components(0).name());
    // A removed-bundle recheck reports the version from FixedVersions, with type 1.
    EXPECT_EQ("gone-1.0", exchange.param.components(0).ver());
    EXPECT_EQ(1, exchange.param.components(0).type());
  }
  // Once the interval has passed, the next ask is honoured again.
  service_->RecheckRemovedBundle("gone");
  ASSERT_TRUE(server_.WaitForExchanges(3, 5s));
}

TEST_F(UpgradeServiceTest, FailureRecordsNameTheirCode) {
  struct Case {
    int32_t code;
    const char* message;
    const char* error_message;
    bool is_disable;
  };
  // Known codes give their own name and unknown ones (-109, -7) give "Unknown". A non-empty
  // message replaces the name. Only the throttle code sets is_disable.
  const Case kCases[] = {
      {FAIL_EMPTY_URL, "", "FAIL_EMPTY_URL", false},
      {FAIL_PB_ENCODE_FAIL, "", "FAIL_PB_ENCODE_FAIL", false},
      {FAIL_ERROR, "", "FAIL_ERROR", false},
      {-109, "", "Unknown", false},
      {-7, "", "Unknown", false},
      {FAIL_NET_RESP_CODE_ERROR, "why", "why", false},
      {kUpgradeRefusedByThrottle, "", "Unknown", true},
  };
  for (const Case& c : kCases) {
    ResultRecorder recorder;
    // NotifyError is static: it needs no task and no network.
    UpgradeService::NotifyError(c.code, recorder.ServiceCallback(), c.message);
    ASSERT_TRUE(recorder.WaitFor(1)) << c.code;
    const Outcome outcome = recorder.outcomes()[0];
    EXPECT_EQ(c.code, outcome.result);
    EXPECT_EQ(c.error_message, outcome.error_message) << c.code;
    EXPECT_EQ(c.is_disable, outcome.is_disable) << c.code;
    EXPECT_EQ("", outcome.version) << c.code;
  }
}

TEST_F(UpgradeServiceTest, AdapterWithoutARequestFailsItsTask) {
  ResultRecorder recorder;
  // The task is given a product and a callback but no request, so Start has nothing to send.
  auto task = std::make_shared<UpgradeTask>(service_);
  task->product = "unprepared";
  task->callback = recorder.ServiceCallback();
  (new UpgradeNetworkAdapter(task))->Start();
  ASSERT_TRUE(recorder.WaitFor(1));
  EXPECT_EQ(FAIL_ERROR, recorder.outcomes()[0].result);
  EXPECT_EQ("-110:", recorder.outcomes()[0].error_message);
  // The adapter ends the task itself as failed, without touching the network.
  EXPECT_TRUE(task->is_over());
  EXPECT_EQ(UpgradeTask::kFailed, task->state());
  EXPECT_EQ(0, network_.started());
}

}  // namespace
}  // namespace drav::upgrade
