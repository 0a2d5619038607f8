// The resource downloader against the loopback package server, through the
// real network service, into the real cache of a private root. Packages are
// made at test time by the cbor2 writers (web bundle, then container), zip
// packages by the zip tool, digests by sha256sum and md5sum.

#include "drav/network/resource_downloader.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drav/cache/cache_config.h"
#include "drav/cache/cache_paths.h"
#include "drav/cache/file_utils.h"
#include "drav/cache/resource_cache_test_support.h"
#include "drav/cache/string_ref_impl.h"
#include "drav/drav_parser/package_test_support.h"
#include "drav/drav_parser/zip_extractor.h"
#include "drav/network/download_task_info.h"
#include "drav/network/network_service.h"
#include "gtest/gtest.h"
#include "testing/loopback_package_server.h"
#include "testing/run_command.h"
#include "testing/temp_folder.h"
#include "winsys/network_service/network_service.h"
#include "winsys/zip/zip_extractor.h"

namespace drav::net {
namespace {

using parser::test::Hex;
using parser::test::RunWriter;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::LoopbackPackageServer;

// Default bundle name for Task and for the cache lookups (BodyPath, BundleFiles, GetBundleDir) in
// most tests; tests that need several bundles pass their own names.
constexpr char kBundle[] = "shop";
// Upper bound for every wait here (Wait, WaitIdle, WaitUntil, WaitForRequests), so a download that
// never ends fails the test instead of hanging it.
constexpr auto kWait = seconds(60);

// What one listener heard.
class RecordingListener : public upgrade::DownLoadListener {
 public:
  // One callback as heard: onFinish gives finished with code 0, onError gives finished false with
  // the code it was passed.
  struct Told {
    bool finished = false;
    int code = 0;
  };

  RecordingListener() : DownLoadListener(1, nullptr) {}

  // Starts are only counted, not recorded as outcomes, so Wait does not wake on them; a download
  // cut and resumed begins twice, which the resume tests check through begins().
  void onBegin(const std::shared_ptr<DownloadTaskInfo>&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++begins_;
  }
  // Both outcome callbacks go through Add, so outcomes keep their arrival order and any thread
  // blocked in Wait is woken.
  void onFinish(const std::shared_ptr<DownloadTaskInfo>&) override { Add({true, 0}); }
  void onError(const std::shared_ptr<DownloadTaskInfo>&, int code) override { Add({false, code}); }

  // Waits for the outcome; false when none came in time.
  bool Wait(std::chrono::milliseconds timeout = kWait) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked before blocking and after each wakeup, so an outcome that came
    // before Wait was called returns true at once; on timeout the predicate's last value is
    // returned.
    return changed_.wait_for(lock, timeout, [&] { return !told_.empty(); });
  }
  std::vector<Told> told() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A copy taken under the lock, so the caller can read it while callbacks keep arriving on the
    // downloader's threads.
    return told_;
  }
  int begins() {
    std::lock_guard<std::mutex> lock(mutex_);
    return begins_;
  }
  // "finished", or "error <code>", or "nothing"; more than one outcome
  // shows them all.
  std::string Outcome() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    // The separator goes in only once text is non-empty: finished then error 404 gives "finished;
    // error 404".
    for (const Told& t : told_)
      text += std::string(text.empty() ? "" : "; ") + (t.finished ? "finished" : "error " + std::to_string(t.code));
    return text.empty() ? "nothing" : text;
  }

 private:
  void Add(Told told) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The lock is released before notifying, so a woken waiter does not block again on a mutex
      // still held here.
      told_.push_back(told);
    }
    changed_.notify_all();
  }

  // Guards told_ and begins_, which downloader threads write and the test thread reads.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Told> told_;
  int begins_ = 0;
};

// The digest a packaged tool gives of `bytes` ("sha256sum" or "md5sum").
std::string ToolDigest(const char* tool, const std::string& bytes) {
  // The bytes go to the tool's standard input; sha256sum and md5sum print the hex digest followed
  // by a space and a file marker, so the text before the first space is the digest.
  winsys::test::CommandOptions options;
  options.input = bytes;
  const winsys::test::CommandResult result = winsys::test::RunCommand({tool}, options);
  // EXPECT rather than ASSERT because the function returns a value; a failing tool still reports
  // its error output and the test goes on with whatever digest came out.
  EXPECT_EQ(0, result.exit_code) << result.err;
  return result.out.substr(0, result.out.find(' '));
}

// One response to pack into a web bundle: the URL it is cached under, its content-type header and
// the body the cache must later serve back unchanged.
struct Resource {
  std::string url;
  std::string content_type;
  std::string body;
};

std::string Filler(size_t size, char seed) {
  std::string out;
  for (size_t i = 0; out.size() < size; ++i)
    out += "line " + std::to_string(i) + " of " + std::string(1, seed) + "\n";
  out.resize(size);
  return out;
}

std::vector<Resource> ShopResources() {
  // Bodies of 3013 (6 + 3000 + 7), 30000 and 20000 bytes, enough for the package to exceed the
  // 50000 bytes the resume test asserts, so it can be cut well inside the data.
  return {{"https://shop.test/index.html", "text/html", "<html>" + Filler(3000, 'p') + "</html>"},
          {"https://shop.test/app.js", "application/javascript", Filler(30000, 'a')},
          {"https://shop.test/logo.txt", "text/plain", Filler(20000, 'l')}};
}

// A resource package of `bundle` carrying a web bundle of `resources`, in
// one plain payload item.
std::string MakePackage(const std::string& bundle, const std::vector<Resource>& resources) {
  // Web bundle description for the writer: an index and a responses section, then one response per
  // resource with status 200, its content type and its body as hex.
  std::string json = R"({"sections":[{"name":"index"},{"name":"responses"}],"responses":[)";
  for (size_t i = 0; i < resources.size(); ++i) {
    json += std::string(i ? "," : "") + R"({"url":")" + resources[i].url +
            R"(","headers":[[":status","200"],["content-type",")" + resources[i].content_type +
            R"("]],"body":")" + Hex(resources[i].body) + R"("})";
  }
  // The web bundle becomes the single uncompressed payload item of a container named `bundle`; its
  // first listed version matches the version the tests put in their URLs.
  const std::vector<uint8_t> web_bundle = RunWriter(KV_DRAV_WEB_BUNDLE_WRITER, json + "]}");
  const std::vector<uint8_t> package =
      RunWriter(KV_DRAV_PACKAGE_WRITER,
                R"({"type":0,"name":")" + bundle +
                    R"(","versions":["2.0.0.1","2.0.0.0"],"payload":[{"compressed":0,"data":")" +
                    Hex(web_bundle) + R"("}]})");
  // Returned as bytes in a string so it can be served, digested and compared directly.
  return std::string(package.begin(), package.end());
}

// Fixture joining the loopback server, the real HTTP network service and the zip extractor to the
// shared downloader singleton; the destructor undoes each step so the next test starts from an
// idle downloader.
class ResourceDownloaderTest : public parser::test::PackageCacheTest {
 protected:
  ResourceDownloaderTest() {
    // A server that fails to start shows as a failure here; the test's later waits then time out
    // rather than hang.
    EXPECT_TRUE(server_.Start());
    NetworkService::SetNetworkService(&winsys::HttpNetworkService::Get());
    // Kept so the destructor puts back whatever extractor was installed before this test.
    previous_extractor_ = parser::ZipExtractor::GetZipExtractor();
    parser::ZipExtractor::SetZipExtractor(&winsys::ZipArchiveExtractor::Get());
  }

  ~ResourceDownloaderTest() override {
    // Held answers are released first so blocked downloads can end, then the downloader must go
    // idle before the server stops, so no download of this test fails into the next one.
    server_.ReleaseHeld();
    EXPECT_TRUE(WaitIdle()) << "downloads still running at the end of the test";
    server_.Stop();
    NetworkService::SetNetworkService(nullptr);
    parser::ZipExtractor::SetZipExtractor(previous_extractor_);
    // Some tests lower the memory cap or turn waiting off; both live in a process-wide config, so
    // they are put back here.
    cache::CacheConfig& config = cache::CacheConfig::GetInstance();
    config.max_download_memory_size = saved_memory_cap_;
    config.download_pending_enabled = true;
  }

  // One instance for the whole process, carrying its queue and counters from test to test.
  static ResourceDownloader& Downloader() { return ResourceDownloader::GetInstance(); }

  // Waits until nothing runs or waits, then lets the pumps finish what the
  // downloads posted (parses, saves, parser deletions).
  static bool WaitIdle() {
    // Polls the running and waiting counts every 5 ms until both are zero; gives up after kWait
    // with false.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (Downloader().RunningCountForTesting() + Downloader().WaitingCountForTesting() > 0) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(milliseconds(5));
    }
    // A download can report its end before the work it posted has run; draining the pumps
    // afterwards makes cache reads in the test see the saved result.
    DrainPumps();
    return true;
  }

  // Polls `condition` until it holds or the wait is over.
  template <typename Condition>
  static bool WaitUntil(Condition condition) {
    // Same polling as WaitIdle, for any condition, without draining the pumps.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
  }

  std::shared_ptr<DownloadTaskInfo> Task(const std::string& path,
                                         int type,
                                         std::shared_ptr<RecordingListener> listener,
                                         int priority = 0,
                                         const std::string& name = kBundle) {
    return std::make_shared<DownloadTaskInfo>(name, server_.UrlOf(path), "", type, priority, "", std::move(listener),
                                              "");
  }

  // Forgets the bundle and the cache, as before a first download.
  void ForgetBundle(const std::string& bundle) {
    // Pending work of the previous case is drained first, so a late save cannot refill the folder
    // just removed.
    DrainPumps();
    cache::RemoveDir(cache::GetBundleDir(bundle));
    ForgetCache();
  }

  // The records of `name` sent so far.
  std::vector<std::map<std::string, std::string>> Records(const std::string& name) {
    // statistics_ comes from the fixture base; each record is a name with a map of key to value.
    std::vector<std::map<std::string, std::string>> found;
    for (const auto& received : statistics_.received()) {
      if (received.name == name)
        found.push_back(received.values);
    }
    return found;
  }
  std::vector<std::map<std::string, std::string>> RecordsFor(const std::string& name, const std::string& url) {
    std::vector<std::map<std::string, std::string>> found;
    // Narrows to the records whose "url" equals the downloaded URL, so each case sees only its own
    // traffic and error records.
    for (auto& values : Records(name)) {
      if (values["url"] == url)
        found.push_back(values);
    }
    return found;
  }

  // Serves `count` held downloads and starts them, filling the running
  // slots; their paths.
  std::vector<std::string> Block(int count, std::vector<std::shared_ptr<RecordingListener>>* listeners) {
    // Every path is new (block_serial_ keeps counting), so the downloader cannot treat the
    // blockers as duplicates of one another; each answer is held until Release or ReleaseHeld.
    std::vector<std::string> paths;
    LoopbackPackageServer::Behaviour held;
    held.hold = true;
    for (int i = 0; i < count; ++i) {
      const std::string path = "/block/" + std::to_string(block_serial_++) + ".css";
      server_.Serve(path, "p { }", held);
      auto listener = std::make_shared<RecordingListener>();
      listeners->push_back(listener);
      Downloader().AddTask(Task(path, kDownloadTypeWebResource, listener));
      paths.push_back(path);
    }
    // Waits until all `count` requests reach the server, so tasks added afterwards are known to
    // queue behind the blockers.
    EXPECT_TRUE(WaitUntil([&] { return server_.in_flight() >= static_cast<size_t>(count); }));
    return paths;
  }

  LoopbackPackageServer server_;
  parser::ZipExtractor* previous_extractor_ = nullptr;
  // Read when the fixture is built, before any test body changes it; the destructor writes it
  // back.
  const uint64_t saved_memory_cap_ = cache::CacheConfig::GetInstance().max_download_memory_size.load();
  int block_serial_ = 0;
};

TEST(DownloadTaskInfoTest, TakesVersionAndFormatFromTheUrl) {
  struct Case {
    const char* url;
    const char* version;
    const char* expected_version;
    int format;
  };
  // The cases expect: the version is the text after an underscore, up to the next underscore or
  // the end; none without an underscore; an explicit version wins; a URL ending in ".zip", in any
  // case, is a zip package, but one with a query after ".zip" is not.
  const Case kCases[] = {
      {"https://cdn.test/x_1.0_y", "", "1.0", kBundleFormatPackage},
      {"https://cdn.test/shop_2.3.4.5.drav", "", "2.3.4.5.drav", kBundleFormatPackage},
      {"https://cdn.test/plain", "", "", kBundleFormatPackage},
      {"https://cdn.test/x_1.0_y", "9.9", "9.9", kBundleFormatPackage},
      {"https://cdn.test/pkg_3.ZIP", "", "3.ZIP", kBundleFormatZip},
      {"https://cdn.test/pkg.zip", "", "", kBundleFormatZip},
      {"https://cdn.test/pkg.zip?x=1", "", "", kBundleFormatPackage},
  };
  int last_id = 0;
  for (const Case& c : kCases) {
    DownloadTaskInfo task("b", c.url, "", kDownloadTypeBundle, 0, "", nullptr, c.version);
    EXPECT_EQ(c.expected_version, task.ver_) << c.url;
    EXPECT_EQ(c.format, task.bundle_format_) << c.url;
    // Each construction takes a new id, larger than the one before.
    EXPECT_GT(task.id_, last_id) << c.url;
    last_id = task.id_;
  }
}

TEST_F(ResourceDownloaderTest, RunsAtMostFiveAtOnceCountedAtTheServer) {
  // Twelve packages whose answers are all held: only the first five can reach the server, and the
  // other seven must queue inside the downloader.
  constexpr int kPackages = 12;
  LoopbackPackageServer::Behaviour held;
  held.hold = true;
  std::vector<std::shared_ptr<RecordingListener>> listeners;
  std::vector<std::vector<Resource>> contents;
  for (int i = 0; i < kPackages; ++i) {
    const std::string name = "bundle" + std::to_string(i);
    // Each page differs in size (500 + i bytes) and host, so a page stored under the wrong bundle
    // fails the check at the end.
    contents.push_back({{"https://b" + std::to_string(i) + ".test/page.html", "text/html", Filler(500 + i, 'x')}});
    server_.Serve("/pkg/" + name, MakePackage(name, contents.back()), held);
  }
  for (int i = 0; i < kPackages; ++i) {
    const std::string name = "bundle" + std::to_string(i);
    listeners.push_back(std::make_shared<RecordingListener>());
    Downloader().AddTask(Task("/pkg/" + name, kDownloadTypeBundle, listeners.back(), 0, name));
  }
  // Every answer waits at the server: five ask, the rest wait here.
  ASSERT_TRUE(WaitUntil([&] { return server_.in_flight() >= 5; }));
  // Gives any sixth download time to reach the server before the counts are checked, so the
  // equalities prove that none does.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(5u, server_.in_flight());
  EXPECT_EQ(5u, server_.requests().size());
  EXPECT_EQ(5u, Downloader().RunningCountForTesting());
  EXPECT_EQ(7u, Downloader().WaitingCountForTesting());
  server_.ReleaseHeld();
  for (int i = 0; i < kPackages; ++i) {
    ASSERT_TRUE(listeners[i]->Wait()) << i;
    EXPECT_EQ("finished", listeners[i]->Outcome()) << i;
  }
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(static_cast<size_t>(kPackages), server_.requests().size());
  // The most answers open at once over the whole run, so no later refill went past five either.
  EXPECT_EQ(5u, server_.max_concurrent());
  for (int i = 0; i < kPackages; ++i) {
    const Resource& page = contents[i][0];
    EXPECT_EQ(page.body, HostRead(BodyPath(page.url, "bundle" + std::to_string(i)))) << i;
  }
}

TEST_F(ResourceDownloaderTest, StartsWaitingDownloadsByPriorityThenArrival) {
  std::vector<std::shared_ptr<RecordingListener>> blockers;
  // All five slots are held, so each task added below waits and the start order shows how the
  // queue is sorted.
  const std::vector<std::string> blocked = Block(5, &blockers);
  LoopbackPackageServer::Behaviour held;
  held.hold = true;
  struct Added {
    const char* path;
    int priority;
  };
  // "b" comes again with priority 9: the waiting one is raised, the new one
  // dropped.
  const Added kAdded[] = {{"/a.css", 1}, {"/b.css", 1}, {"/c.css", 5}, {"/d.css", 3}, {"/e.css", 1}, {"/b.css", 9}};
  std::vector<std::shared_ptr<RecordingListener>> listeners;
  for (const Added& added : kAdded) {
    server_.Serve(added.path, "p { }", held);
    listeners.push_back(std::make_shared<RecordingListener>());
    Downloader().AddTask(Task(added.path, kDownloadTypeWebResource, listeners.back(), added.priority));
  }
  // A running URL is not fetched twice either.
  auto duplicate = std::make_shared<RecordingListener>();
  Downloader().AddTask(Task(blocked[0], kDownloadTypeWebResource, duplicate));
  // a to e wait; the second b and the duplicate of the running blocked[0] are not queued.
  EXPECT_EQ(5u, Downloader().WaitingCountForTesting());

  // Each freed slot starts the next waiting download, which is held in turn.
  std::vector<std::string> started;
  // Releasing one blocker frees one slot; the newly started download is held as well, so the slots
  // free one at a time. The request total is five blockers plus i + 1 started, and the newest
  // request is the one that just began.
  for (size_t i = 0; i < 5; ++i) {
    server_.Release(blocked[i]);
    ASSERT_TRUE(server_.WaitForRequests(6 + i, kWait)) << i;
    started.push_back(server_.requests().back().path);
  }
  EXPECT_EQ((std::vector<std::string>{"/b.css", "/c.css", "/d.css", "/a.css", "/e.css"}), started);
  server_.ReleaseHeld();
  ASSERT_TRUE(WaitIdle());
  for (size_t i = 0; i < 5; ++i)
    EXPECT_EQ("finished", listeners[i]->Outcome()) << kAdded[i].path;
  // The second /b.css task never begins and never ends; only its priority reached the queued one.
  EXPECT_EQ("nothing", listeners[5]->Outcome());
  EXPECT_EQ(0, listeners[5]->begins());
  EXPECT_EQ("nothing", duplicate->Outcome());
  EXPECT_EQ(1u, server_.RequestsFor(blocked[0]).size());
  EXPECT_EQ(1u, server_.RequestsFor("/b.css").size());
}

// Each way a package can arrive gives the same cache as a plain download.
TEST_F(ResourceDownloaderTest, ResumesOrRestartsAnInterruptedPackageToTheSameCache) {
  const std::vector<Resource> resources = ShopResources();
  const std::string package = MakePackage(kBundle, resources);
  ASSERT_GT(package.size(), 50000u);
  // Cut point of the dropped cases; the resumed request must ask for everything from this byte on.
  constexpr size_t kCut = 20000;
  struct Case {
    const char* name;
    bool drop;
    bool ignore_range;
    // What the second request asks; "" when there is none.
    std::string second_range;
  };
  const Case kCases[] = {
      {"whole", false, false, ""},
      {"dropped and resumed", true, false, "Bytes=20000-"},
      {"dropped, range answered with 200", true, true, "Bytes=20000-"},
  };
  std::map<std::string, std::string> baseline;
  int serial = 0;
  for (const Case& c : kCases) {
    ForgetBundle(kBundle);
    // A serial suffix gives each case its own URL and its own records; the part after the first
    // underscore carries version 2.0.0.1.
    const std::string path = "/pkg/shop_2.0.0.1_" + std::to_string(serial++);
    LoopbackPackageServer::Behaviour behaviour;
    if (c.drop)
      behaviour.drop_after = kCut;
    behaviour.ignore_range = c.ignore_range;
    // Small pieces, so that the parser has work under way when the cut
    // comes.
    behaviour.chunk_size = 4096;
    server_.Serve(path, package, behaviour);
    auto listener = std::make_shared<RecordingListener>();
    Downloader().AddTask(Task(path, kDownloadTypeBundle, listener));
    ASSERT_TRUE(listener->Wait()) << c.name;
    ASSERT_TRUE(WaitIdle()) << c.name;
    EXPECT_EQ("finished", listener->Outcome()) << c.name;
    // A cut download begins twice, once per attempt, but reports one outcome.
    EXPECT_EQ(c.drop ? 2 : 1, listener->begins()) << c.name;

    const auto requests = server_.RequestsFor(path);
    ASSERT_EQ(c.drop ? 2u : 1u, requests.size()) << c.name;
    EXPECT_FALSE(requests[0].HasHeader("Range")) << c.name;
    if (c.drop) {
      EXPECT_EQ(c.second_range, requests[1].HeaderValue("Range")) << c.name;
    }

    for (const Resource& resource : resources) {
      const cache::MatchResult match = Manager().GetResource(resource.url, 1);
      ASSERT_EQ(cache::kMatchFound, match.status) << c.name << " " << resource.url;
      ASSERT_TRUE(match.resource);
      const std::string served = ReadAll(*match.resource);
      EXPECT_TRUE(resource.body == served)
          << c.name << " " << resource.url << ": " << served.size() << " bytes served of " << resource.body.size();
    }
    const std::map<std::string, std::string> files = BundleFiles(kBundle);
    // The first case sets the baseline; the cut cases must leave exactly the same files.
    if (baseline.empty())
      baseline = files;
    else
      EXPECT_EQ(baseline, files) << c.name;

    const auto traffic = RecordsFor("traffic", server_.UrlOf(path));
    // One traffic record per download, however many attempts it took.
    ASSERT_EQ(1u, traffic.size()) << c.name;
    EXPECT_EQ("succeed", traffic[0].at("result")) << c.name;
    // The status of the last answer.
    EXPECT_EQ(c.drop && !c.ignore_range ? "206" : "200", traffic[0].at("rc_ec")) << c.name;
    // The full package size even when the last answer carried only the part after the cut.
    EXPECT_EQ(std::to_string(package.size()), traffic[0].at("datalen")) << c.name;
    EXPECT_EQ(c.drop ? "1" : "0", traffic[0].at("retry_times")) << c.name;
    EXPECT_EQ("2.0.0.1", traffic[0].at("bundle_ver")) << c.name;
    EXPECT_EQ(kBundle, traffic[0].at("bundle_name")) << c.name;
    EXPECT_EQ("1", traffic[0].at("type")) << c.name;
    EXPECT_TRUE(RecordsFor("dravdlerr", server_.UrlOf(path)).empty()) << c.name;
    EXPECT_EQ(1u, RecordsFor("webbundle", server_.UrlOf(path)).size()) << c.name;
  }
  // Three resources give six files.
  EXPECT_EQ(resources.size() * 2, baseline.size()) << "a body and a header file per resource";
}

TEST_F(ResourceDownloaderTest, ChecksTheDigestBeforeParsing) {
  const std::vector<Resource> resources = ShopResources();
  const std::string package = MakePackage(kBundle, resources);
  const std::string sha256 = ToolDigest("sha256sum", package);
  const std::string md5 = ToolDigest("md5sum", package);
  ASSERT_EQ(64u, sha256.size());
  ASSERT_EQ(32u, md5.size());
  std::string wrong_sha256 = sha256;
  // Flips one character between '0' and '1', so it always differs from the true digest.
  wrong_sha256[10] = wrong_sha256[10] == '0' ? '1' : '0';
  std::string upper_sha256 = sha256;
  for (char& h : upper_sha256)
    h = static_cast<char>(std::toupper(static_cast<unsigned char>(h)));
  struct Case {
    const char* name;
    std::string sha256;
    std::string md5;
    bool drop;
    bool stored;
  };
  // When both are given, the sha256 decides, so a wrong md5 beside a right sha256 still stores,
  // and a wrong sha256 beside a right md5 fails. Case of the hex letters does not matter. The
  // resumed cases check the digest over the joined body.
  const Case kCases[] = {
      {"sha256", sha256, "", false, true},
      {"sha256 in capitals, resumed", upper_sha256, "", true, true},
      {"md5", "", md5, false, true},
      {"sha256 wins over a wrong md5", sha256, std::string(32, '0'), false, true},
      {"wrong sha256", wrong_sha256, md5, false, false},
      {"wrong md5", "", std::string(32, 'f'), false, false},
      {"wrong sha256, resumed", wrong_sha256, "", true, false},
  };
  int serial = 0;
  for (const Case& c : kCases) {
    ForgetBundle(kBundle);
    const std::string path = "/pkg/digest" + std::to_string(serial++);
    LoopbackPackageServer::Behaviour behaviour;
    if (c.drop)
      behaviour.drop_after = 30000;
    server_.Serve(path, package, behaviour);
    auto listener = std::make_shared<RecordingListener>();
    auto task = Task(path, kDownloadTypeBundle, listener);
    task->sha256_ = c.sha256;
    task->md5_ = c.md5;
    Downloader().AddTask(task);
    ASSERT_TRUE(listener->Wait()) << c.name;
    ASSERT_TRUE(WaitIdle()) << c.name;
    EXPECT_EQ(c.stored ? "finished" : "error " + std::to_string(kDownloadErrorDigestMismatch), listener->Outcome())
        << c.name;
    if (c.drop) {
      ASSERT_EQ(2u, server_.RequestsFor(path).size()) << c.name;
      EXPECT_EQ("Bytes=30000-", server_.RequestsFor(path)[1].HeaderValue("Range")) << c.name;
    }
    for (const Resource& resource : resources) {
      // A package with a bad digest is never parsed, so none of its resources enter the index.
      EXPECT_EQ(c.stored ? cache::kMatchFound : cache::kMatchNotInIndex,
                Manager().GetResource(resource.url, 1).status)
          << c.name << " " << resource.url;
    }
    EXPECT_EQ(c.stored, !BundleFiles(kBundle).empty()) << c.name;
    const auto traffic = RecordsFor("traffic", server_.UrlOf(path));
    ASSERT_EQ(1u, traffic.size()) << c.name;
    EXPECT_EQ(c.stored ? "succeed" : "failed", traffic[0].at("result")) << c.name;
    const auto errors = RecordsFor("dravdlerr", server_.UrlOf(path));
    EXPECT_EQ(c.stored ? 0u : 1u, errors.size()) << c.name;
    // Guarded so that a missing error record fails only the size check above instead of throwing
    // from at().
    if (!c.stored && !errors.empty()) {
      EXPECT_EQ(std::to_string(kDownloadErrorDigestMismatch), errors[0].at("err")) << c.name;
    }
    // Nothing is left in the staging folder.
    std::error_code error;
    // Downloads stage under "download" in the cache root; a cut, failing or finished download must
    // not leave its partial file behind.
    const std::filesystem::path staging = HostPath(cache::GetCacheRootDir() + "download");
    EXPECT_TRUE(!std::filesystem::exists(staging, error) || std::filesystem::is_empty(staging, error)) << c.name;
  }
}

TEST_F(ResourceDownloaderTest, FailsOnErrorStatusesAndRetriesNetworkErrorsOnce) {
  const std::string package = MakePackage(kBundle, ShopResources());
  struct Case {
    const char* name;
    int type;
    int status;       // the server's answer, 200 for a cut
    bool drop_always;
    size_t requests;  // at the server
    int code;         // the listener's code; 0: any network error (< 0)
  };
  // Error statuses come back as the listener's code and are not retried; an always-cut answer is
  // tried twice, then fails with the network service's negative code.
  const Case kCases[] = {
      {"package 404", kDownloadTypeBundle, 404, false, 1, 404},
      {"package 500", kDownloadTypeBundle, 500, false, 1, 500},
      {"manifest 404", kDownloadTypeManifest, 404, false, 1, 404},
      {"package always cut", kDownloadTypeBundle, 200, true, 2, 0},
      {"manifest always cut", kDownloadTypeManifest, 200, true, 2, 0},
  };
  int serial = 0;
  for (const Case& c : kCases) {
    ForgetBundle(kBundle);
    const std::string path = "/fail/" + std::to_string(serial++);
    LoopbackPackageServer::Behaviour behaviour;
    behaviour.status = c.status;
    if (c.drop_always) {
      behaviour.drop_after = 10000;
      behaviour.drop_always = true;
    }
    // Error statuses carry an HTML page as body, so the check below shows that a body which did
    // arrive is still not stored.
    server_.Serve(path, c.status == 200 ? package : "<html>no such page</html>", behaviour);
    auto listener = std::make_shared<RecordingListener>();
    Downloader().AddTask(Task(path, c.type, listener));
    ASSERT_TRUE(listener->Wait()) << c.name;
    ASSERT_TRUE(WaitIdle()) << c.name;
    const auto told = listener->told();
    ASSERT_EQ(1u, told.size()) << c.name << ": " << listener->Outcome();
    EXPECT_FALSE(told[0].finished) << c.name;
    if (c.code) {
      EXPECT_EQ(c.code, told[0].code) << c.name;
    } else {
      EXPECT_GE(-30001, told[0].code) << c.name << ": the network service's code";
    }
    const auto requests = server_.RequestsFor(path);
    ASSERT_EQ(c.requests, requests.size()) << c.name;
    if (c.requests == 2) {
      // A package resumes where it was cut; a manifest starts again.
      EXPECT_EQ(c.type == kDownloadTypeBundle ? "Bytes=10000-" : "", requests[1].HeaderValue("Range")) << c.name;
    }
    if (c.status != 200) {
      EXPECT_TRUE(BundleFiles(kBundle).empty()) << c.name << ": an error page is never stored";
    }
    const auto traffic = RecordsFor("traffic", server_.UrlOf(path));
    ASSERT_EQ(1u, traffic.size()) << c.name;
    EXPECT_EQ(std::to_string(told[0].code), traffic[0].at("rc_ec")) << c.name;
    // The traffic record counts an HTTP error status as "succeed", since the transfer itself
    // completed; only a negative network code is "failed".
    EXPECT_EQ(told[0].code < 0 ? "failed" : "succeed", traffic[0].at("result")) << c.name;
    // The failed attempts.
    EXPECT_EQ(c.status == 200 ? "2" : "0", traffic[0].at("retry_times")) << c.name;
    EXPECT_EQ(told[0].code < 0 ? 1u : 0u, RecordsFor("dravdlerr", server_.UrlOf(path)).size()) << c.name;
  }
}

TEST_F(ResourceDownloaderTest, AFinalFailureStartsTheNextWaitingDownload) {
  std::vector<std::shared_ptr<RecordingListener>> blockers;
  // Four held blockers leave exactly one slot, for the download that will fail.
  Block(4, &blockers);
  // Each attempt is cut after three slow bytes, so that the retry is still
  // running when the next download is queued behind it.
  LoopbackPackageServer::Behaviour cut;
  // One byte every 400 ms, cut after three on every attempt, so each attempt lasts over a second
  // and the retry is still running when the next task is added.
  cut.drop_after = 3;
  cut.drop_always = true;
  cut.chunk_size = 1;
  cut.chunk_delay = milliseconds(400);
  server_.Serve("/cut.css", "p { color: red }", cut);
  server_.Serve("/next.css", "p { }");
  auto failing = std::make_shared<RecordingListener>();
  Downloader().AddTask(Task("/cut.css", kDownloadTypeWebResource, failing));
  // Four blockers plus the first attempt plus its retry.
  ASSERT_TRUE(server_.WaitForRequests(4 + 2, kWait)) << "the retry did not come";
  auto next = std::make_shared<RecordingListener>();
  Downloader().AddTask(Task("/next.css", kDownloadTypeWebResource, next));
  // With all five slots taken, the new task can only wait.
  EXPECT_EQ(1u, Downloader().WaitingCountForTesting());
  ASSERT_TRUE(failing->Wait());
  EXPECT_FALSE(failing->told()[0].finished);
  // The blockers still hold four slots: the one the failure freed runs the
  // waiting download.
  ASSERT_TRUE(next->Wait(seconds(10))) << "the waiting download never started";
  EXPECT_EQ("finished", next->Outcome());
  // The blockers are still held; the waiting download can only have run in the slot the failure
  // freed.
  for (const auto& blocker : blockers)
    EXPECT_EQ("nothing", blocker->Outcome());
  server_.ReleaseHeld();
}

TEST_F(ResourceDownloaderTest, SavesManifestsAndWebResourcesWithTheirHeaders) {
  const std::string manifest = R"({"url_rewrite":{"https://shop.test/":"https://shop.test/index.html"}})";
  LoopbackPackageServer::Behaviour with_headers;
  with_headers.headers = {{"Content-Type", "text/css"}, {"X-Shop", "kept"}};
  server_.Serve("/shop/manifest.json", manifest);
  server_.Serve("/shop/style.css", "body { color: red }", with_headers);
  LoopbackPackageServer::Behaviour moved;
  moved.redirect_to = "/shop/style.css";
  server_.Serve("/shop/old.css", "redirect page", moved);

  auto manifest_listener = std::make_shared<RecordingListener>();
  auto manifest_task = Task("/shop/manifest.json", kDownloadTypeManifest, manifest_listener);
  // A manifest task carrying a category, saved as the bundle's own file under its URL.
  manifest_task->category_ = "h5offline";
  Downloader().AddTask(manifest_task);
  auto style_listener = std::make_shared<RecordingListener>();
  Downloader().AddTask(Task("/shop/style.css", kDownloadTypeWebResource, style_listener));
  auto moved_listener = std::make_shared<RecordingListener>();
  Downloader().AddTask(Task("/shop/old.css", kDownloadTypeWebResource, moved_listener));
  // All three outcomes are awaited before the idle check; they run at once, as the five slots are
  // free.
  for (auto* listener : {&manifest_listener, &style_listener, &moved_listener})
    ASSERT_TRUE((*listener)->Wait());
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ("finished", manifest_listener->Outcome());
  EXPECT_EQ("finished", style_listener->Outcome());
  EXPECT_EQ("finished", moved_listener->Outcome());

  // The manifest is the bundle's, under its own URL.
  const std::string manifest_url = server_.UrlOf("/shop/manifest.json");
  EXPECT_EQ(manifest, HostRead(BodyPath(manifest_url, kBundle)));
  const cache::MatchResult manifest_match = Manager().GetResource(manifest_url, 1);
  ASSERT_EQ(cache::kMatchFound, manifest_match.status);
  EXPECT_EQ(kBundle, manifest_match.bundle_name);
  EXPECT_EQ(manifest, ReadAll(*manifest_match.resource));

  // A web resource is served with the headers it came with; the one that
  // was redirected is kept under the URL asked for, with the target's body.
  for (const char* path : {"/shop/style.css", "/shop/old.css"}) {
    const cache::MatchResult match = Manager().GetResource(server_.UrlOf(path), 1);
    ASSERT_EQ(cache::kMatchFound, match.status) << path;
    EXPECT_EQ("body { color: red }", ReadAll(*match.resource)) << path;
    const cache::StringRefImpl* header = match.resource->GetRawHeader();
    ASSERT_TRUE(header) << path;
    const std::string raw(header->data(), header->size());
    // Header names are expected lowercased in the stored raw header, though the server sent
    // "Content-Type".
    EXPECT_NE(std::string::npos, raw.find("content-type: text/css")) << path << "\n" << raw;
    EXPECT_NE(std::string::npos, raw.find("x-shop: kept")) << path << "\n" << raw;
  }
  EXPECT_EQ("finished", style_listener->Outcome());
}

TEST_F(ResourceDownloaderTest, RefusesWhatCannotBeKept) {
  // A cap of 1000 bytes: the cases below just exceed it, and the last check shows exactly 1000
  // still fits; the destructor restores the cap.
  cache::CacheConfig::GetInstance().max_download_memory_size = 1000;
  struct Case {
    const char* name;
    int type;
    std::string body;
    LoopbackPackageServer::Behaviour behaviour;
    int code;
  };
  LoopbackPackageServer::Behaviour plain;
  LoopbackPackageServer::Behaviour unannounced;
  unannounced.omit_content_length = true;
  LoopbackPackageServer::Behaviour found_without_location;
  found_without_location.status = 302;
  // Empty bodies fail for every type; a Content-Length over the cap fails before the body is kept;
  // without Content-Length the same code comes once the bytes pass the cap; a 302 with no Location
  // is reported with its status.
  const Case kCases[] = {
      {"empty manifest", kDownloadTypeManifest, "", plain, kDownloadErrorEmptyBody},
      {"empty web resource", kDownloadTypeWebResource, "", plain, kDownloadErrorEmptyBody},
      {"empty package", kDownloadTypeBundle, "", plain, kDownloadErrorEmptyBody},
      {"announced too long", kDownloadTypeWebResource, std::string(1001, 'x'), plain, kDownloadErrorTooLarge},
      {"unannounced too long", kDownloadTypeManifest, std::string(5000, 'x'), unannounced, kDownloadErrorTooLarge},
      {"302 not followed", kDownloadTypeWebResource, "moved", found_without_location, 302},
  };
  int serial = 0;
  for (const Case& c : kCases) {
    const std::string path = "/refused/" + std::to_string(serial++);
    server_.Serve(path, c.body, c.behaviour);
    auto listener = std::make_shared<RecordingListener>();
    Downloader().AddTask(Task(path, c.type, listener));
    ASSERT_TRUE(listener->Wait()) << c.name;
    ASSERT_TRUE(WaitIdle()) << c.name;
    EXPECT_EQ("error " + std::to_string(c.code), listener->Outcome()) << c.name;
    EXPECT_FALSE(HostExists(BodyPath(server_.UrlOf(path), kBundle))) << c.name;
    EXPECT_NE(cache::kMatchFound, Manager().GetResource(server_.UrlOf(path), 1).status) << c.name;
  }
  // A save that fails is a failure: here a file stands where the bundle's
  // folder would be.
  HostWrite(cache::GetBundleDir("blocked"), "not a folder");
  server_.Serve("/refused/unsaved.css", "p { }");
  auto unsaved = std::make_shared<RecordingListener>();
  Downloader().AddTask(Task("/refused/unsaved.css", kDownloadTypeWebResource, unsaved, 0, "blocked"));
  ASSERT_TRUE(unsaved->Wait());
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ("error " + std::to_string(kDownloadErrorSaveFailed), unsaved->Outcome());

  // Within the cap a body of unannounced length is kept whole.
  server_.Serve("/refused/fits", std::string(1000, 'y'), unannounced);
  auto listener = std::make_shared<RecordingListener>();
  Downloader().AddTask(Task("/refused/fits", kDownloadTypeManifest, listener));
  ASSERT_TRUE(listener->Wait());
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ("finished", listener->Outcome());
  EXPECT_EQ(std::string(1000, 'y'), HostRead(BodyPath(server_.UrlOf("/refused/fits"), kBundle)));
}

TEST_F(ResourceDownloaderTest, HandsTheAnnouncedPrefixesToTheParser) {
  const std::vector<Resource> resources = ShopResources();
  const std::string package = MakePackage(kBundle, resources);
  struct Case {
    const char* name;
    std::vector<std::string> prefixes;
    bool stored;
  };
  const Case kCases[] = {
      {"inside", {"https://other.test/", "https://shop.test/"}, true},
      {"outside", {"https://other.test/"}, false},
  };
  int serial = 0;
  for (const Case& c : kCases) {
    ForgetBundle(kBundle);
    const std::string path = "/prefixed/" + std::to_string(serial++);
    server_.Serve(path, package);
    auto listener = std::make_shared<RecordingListener>();
    auto task = Task(path, kDownloadTypeBundle, listener);
    task->allowed_url_prefixes_ = c.prefixes;
    Downloader().AddTask(task);
    ASSERT_TRUE(listener->Wait()) << c.name;
    ASSERT_TRUE(WaitIdle()) << c.name;
    EXPECT_EQ(c.stored ? "finished" : "error -2", listener->Outcome()) << c.name;
    for (const Resource& resource : resources)
      EXPECT_EQ(c.stored, HostExists(BodyPath(resource.url, kBundle))) << c.name << " " << resource.url;
  }
}

TEST_F(ResourceDownloaderTest, UnpacksAZipPackageIntoItsBundle) {
  winsys::test::TempFolder folder;
  ASSERT_TRUE(folder.made());
  std::filesystem::create_directories(folder.File("src/css"));
  std::ofstream(folder.File("src/index.html"), std::ios::binary) << "<html>zip</html>";
  std::ofstream(folder.File("src/css/site.css"), std::ios::binary) << Filler(20000, 'z');
  winsys::test::CommandOptions in_src;
  in_src.directory = folder.File("src");
  // Zipped from inside src, so the archive's paths are relative ("index.html", "css/site.css") and
  // these become the paths within the bundle.
  ASSERT_TRUE(winsys::test::RunsCleanly({"zip", "-q", "-r", folder.File("pkg.zip"), "."}, in_src));
  LoopbackPackageServer::Behaviour cut_once;
  // Cut once only, as drop_always is not set, so the second request resumes and completes.
  cut_once.drop_after = 3000;
  ASSERT_TRUE(server_.ServeFile("/zip/pkg_1.0.zip", folder.File("pkg.zip"), cut_once));

  auto listener = std::make_shared<RecordingListener>();
  auto task = Task("/zip/pkg_1.0.zip", kDownloadTypeBundle, listener, 0, "zipped");
  // The ".zip" ending picks the zip format before the task is added.
  ASSERT_EQ(kBundleFormatZip, task->bundle_format_);
  Downloader().AddTask(task);
  ASSERT_TRUE(listener->Wait());
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ("finished", listener->Outcome());
  ASSERT_EQ(2u, server_.RequestsFor("/zip/pkg_1.0.zip").size());
  EXPECT_EQ("Bytes=3000-", server_.RequestsFor("/zip/pkg_1.0.zip")[1].HeaderValue("Range"));
  const std::map<std::string, std::string> files = BundleFiles("zipped");
  const std::map<std::string, std::string> expected = {{"index.html", "<html>zip</html>"},
                                                       {"css/site.css", Filler(20000, 'z')}};
  // BundleFiles maps each path in the bundle to its contents; only the two unpacked files may be
  // there.
  EXPECT_EQ(expected, files);
}

TEST_F(ResourceDownloaderTest, WaitsForAServiceOrFailsWithoutOne) {
  server_.Serve("/late.css", "p { }");
  // With no service and waiting on (the fixture restores it to on), the task is queued instead of
  // failed.
  NetworkService::SetNetworkService(nullptr);
  // Waiting is on: the download stays queued until a service comes.
  auto waiting = std::make_shared<RecordingListener>();
  Downloader().AddTask(Task("/late.css", kDownloadTypeWebResource, waiting));
  EXPECT_EQ(1u, Downloader().WaitingCountForTesting());
  EXPECT_EQ("nothing", waiting->Outcome());
  // Installing a service lets the queued task run; no new AddTask is needed.
  NetworkService::SetNetworkService(&winsys::HttpNetworkService::Get());
  ASSERT_TRUE(waiting->Wait());
  EXPECT_EQ("finished", waiting->Outcome());
  ASSERT_TRUE(WaitIdle());

  // Waiting is off: the download fails at once.
  NetworkService::SetNetworkService(nullptr);
  // Waiting off: AddTask reports the error before it returns, which is why Outcome is read without
  // Wait.
  cache::CacheConfig::GetInstance().download_pending_enabled = false;
  auto failing = std::make_shared<RecordingListener>();
  Downloader().AddTask(Task("/never.css", kDownloadTypeWebResource, failing));
  EXPECT_EQ("error " + std::to_string(kDownloadErrorNoService), failing->Outcome());
  EXPECT_EQ(0u, Downloader().WaitingCountForTesting());
  EXPECT_TRUE(server_.RequestsFor("/never.css").empty());
  // Put back so the destructor's idle wait and later tests have a service; the destructor turns
  // waiting on again.
  NetworkService::SetNetworkService(&winsys::HttpNetworkService::Get());
}

}  // namespace
}  // namespace drav::net
