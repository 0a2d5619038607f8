/*
 * Tests the resource service on a real cache folder: saves through its async, sync and in-memory
 * paths, deletions of single files and whole bundles, lookups before and after a restart, lookups
 * held back by the block watcher, and the calls it passes on to its listener and the cache
 * manager. Completions and RecordingListener gather, under a lock, what the service reports from
 * other threads. The fixture adds SaveErrors and FlushDravCounters, which read the statistics the
 * fixture captures. Most tests post work, call DrainPumps, and only then check files on the host
 * and entries in the index, because callbacks and index updates arrive through the pumps.
 */
#include "drav/cache/resource_service.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drav/cache/bundle_index.h"
#include "drav/cache/cache_config.h"
#include "drav/cache/cache_index.h"
#include "drav/cache/cache_manager.h"
#include "drav/cache/cache_paths.h"
#include "drav/cache/index_entries.h"
#include "drav/cache/memory_cache.h"
#include "drav/cache/raw_header.h"
#include "drav/cache/resource_block_thresholds.h"
#include "drav/cache/resource_block_watcher.h"
#include "drav/cache/resource_cache_test_support.h"
#include "drav/cache/resource_impl.h"
#include "drav/common/kro/task_pump.h"
#include "drav/stats/statistic_wrapper.h"
#include "gtest/gtest.h"
#include "winsys/sync/thread.h"

namespace drav::cache::test {
namespace {

using Headers = std::map<std::string, std::string>;

// The header lines a lookup through the service puts in front of the stored
// header text (reason 1: found by the service's lookup).
std::string ServedHeaderLines(const std::string& bundle_name) {
  // For bundle "shop" this gives "x-drav-from: webbundle\r\nx-drav-reason: 1\r\nx-drav-bn:
  // shop\r\n", which the lookup tests expect in front of the header file's text.
  return "x-drav-from: webbundle\r\nx-drav-reason: 1\r\nx-drav-bn: " + bundle_name + "\r\n";
}

// A body with every byte value, NUL included, `size` bytes long.
std::string BinaryBody(size_t size, unsigned seed) {
  std::string body(size, '\0');
  // Byte i is (i * 31 + seed) mod 256; with seed 3, bytes 0, 1 and 8 are 3, 34 and 251. Because 31
  // is odd, every 256 consecutive bytes hold each value 0..255 exactly once, so only bodies of at
  // least 256 bytes contain every byte value.
  for (size_t i = 0; i < size; ++i)
    body[i] = static_cast<char>((i * 31 + seed) & 0xff);
  return body;
}

// The results an Async operation's callback receives, with the threads it
// ran on.
struct Completions {
  // The callback captures this, so the Completions must outlive every callback it hands out; the
  // tests declare it before the call and drain the pumps while it is still in scope.
  ResourceCallback Callback() {
    return [this](int32_t result) {
      // Both vectors are filled under one lock, so results[i] and threads[i] always come from the
      // same call, even when callbacks run on a pump thread while the test thread reads.
      std::lock_guard<std::mutex> hold(lock);
      results.push_back(result);
      threads.push_back(winsys::GetCurrentThreadId());
    };
  }
  // Returns a copy taken under the lock, so the test can compare it while later callbacks are
  // still being added.
  std::vector<int32_t> Results() {
    std::lock_guard<std::mutex> hold(lock);
    return results;
  }
  std::vector<winsys::DWORD> Threads() {
    std::lock_guard<std::mutex> hold(lock);
    return threads;
  }
  // Guards both results and threads; the accessors and the callback each take it.
  std::mutex lock;
  std::vector<int32_t> results;
  std::vector<winsys::DWORD> threads;
};

// Turns each listener call into a short string, such as "url list shop", kept in the order the
// calls arrive, so a test can check calls and order with a single comparison.
class RecordingListener : public ResourceServiceListener {
 public:
  void OnEvent(int32_t event) override { Record("event " + std::to_string(event)); }
  void OnBundleUrlList(const std::string& bundle_name) override {
    Record("url list " + bundle_name);
  }
  void OnBundleParsed(const std::string& bundle_name) override { Record("parsed " + bundle_name); }
  // A copy taken under the lock, so it can be read on the test thread while calls are still being
  // recorded.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }

 private:
  void Record(const std::string& call) {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(call);
  }
  std::mutex lock_;
  std::vector<std::string> calls_;
};

// Adds path and index helpers, plus readers for the statistics the service sends, to the shared
// cache test fixture.
class ResourceServiceTest : public ResourceCacheTest {
 protected:
  static std::string HeaderPath(const std::string& url, const std::string& bundle_name) {
    // The header file's path comes from the body's path; the directory listing test expects it to
    // be the body file's name with "_h" appended.
    return GetHeaderFilePath(BodyPath(url, bundle_name));
  }
  static bool IsLiveInIndex(const std::string& url) {
    // An entry can stay in the index with its deleted mark set, so tests that check for removal
    // use this rather than just testing Entry.
    CacheIndex::EntryPtr entry = Entry(url);
    return entry && !entry->IsDeleted();
  }


  // The "dravverr" save records received so far.
  std::vector<std::map<std::string, std::string>> SaveErrors() {
    // Keeps only the "dravverr" records whose sttype is "saveerr", in the order they were
    // received, so tests can pair errors[i] with their i-th case.
    std::vector<std::map<std::string, std::string>> errors;
    for (const auto& received : statistics_.received()) {
      if (received.name == "dravverr" && received.values.count("sttype") &&
          received.values.at("sttype") == "saveerr") {
        errors.push_back(received.values);
      }
    }
    return errors;
  }

  // The sums of the "drav" counters, sent as one batch by moving the clock
  // past the batch interval and adding one more value.
  std::map<std::string, std::string> FlushDravCounters() {
    // Draining first lets counters from work still queued be added before the clock moves. The
    // step converts the interval from seconds to milliseconds and adds one more second; with a 60
    // second interval it would be 61,000.
    DrainPumps();
    StepClock(static_cast<uint64_t>(stats::kStatCommitIntervalSeconds * 1000) + 1000);
    stats::StatisticWrapper::AddStatValue("drav", "flush", 1);
    // The second drain delivers the batch that the added value sent.
    DrainPumps();
    std::map<std::string, std::string> sums;
    for (const auto& received : statistics_.received()) {
      // When several "drav" batches arrive, a later batch's value replaces an earlier one for the
      // same key.
      if (received.name == "drav")
        for (const auto& [key, value] : received.values)
          sums[key] = value;
    }
    return sums;
  }
};

// Each case passes a header map to GetResourceTypeFromHeaders; the cases pin the rules: the two
// accepted spellings of the name, case-sensitive values, matches by prefix or substring, and which
// rule wins.
TEST(ResourceTypeTest, ComesFromTheContentTypeValue) {
  struct Case {
    Headers headers;
    ResourceType type;
  };
  // Headers is a std::map, so entries come out sorted by name, and the precedence cases do not
  // depend on the order they are written in.
  const Case kCases[] = {
      {{{"Content-Type", "text/html; charset=utf-8"}}, kResourceHtml},
      {{{"Content-Type", "application/xhtml+xml"}}, kResourceHtml},
      {{{"content-type", "text/css"}}, kResourceStyleSheet},
      {{{"Content-Type", "text/css; charset=utf-8"}}, kResourceStyleSheet},
      // Case counts, and "text/css" only at the start.
      {{{"Content-Type", "TEXT/CSS"}}, kResourceOther},
      {{{"Content-Type", "application/x-text/css"}}, kResourceOther},
      {{{"Content-Type", "application/javascript"}}, kResourceScript},
      {{{"Content-Type", "text/javascript"}}, kResourceScript},
      {{{"Content-Type", "image/png"}}, kResourceImage},
      {{{"Content-Type", "font/woff2"}}, kResourceFont},
      {{{"Content-Type", "application/font-woff"}}, kResourceFont},
      {{{"Content-Type", "application/json"}}, kResourceOther},
      {{{"Content-Type", ""}}, kResourceOther},
      // The first rule that holds wins: "html" before "image/".
      {{{"Content-Type", "image/html"}}, kResourceHtml},
      // Only these two spellings of the name are seen.
      {{{"CONTENT-TYPE", "text/html"}}, kResourceOther},
      {{{"Content-type", "text/html"}}, kResourceOther},
      {{}, kResourceOther},
      // "Content-Type" first, "content-type" only when it is missing.
      {{{"Content-Type", "image/png"}, {"content-type", "text/html"}}, kResourceImage},
      {{{"X-Other", "text/html"}, {"content-type", "font/ttf"}}, kResourceFont},
  };
  for (const Case& c : kCases) {
    // A printable form of the headers, such as "Content-Type=image/png ", shown with each failure.
    std::string shown;
    for (const auto& [name, value] : c.headers)
      shown += name + "=" + value + " ";
    EXPECT_EQ(c.type, GetResourceTypeFromHeaders(c.headers)) << shown;
  }
}

// An empty key makes each async operation return 0 and call back with 0 before it returns; the
// sync forms also return 0 and create neither the bundle folder, nor a file, nor an index entry.
TEST_F(ResourceServiceTest, AsyncOperationsWithAnEmptyKeyCallBackAtOnceWithZero) {
  const std::string body = "body";
  struct Case {
    const char* what;
    std::function<int32_t(ResourceCallback)> call;
  };
  // Each case wraps one async operation in a lambda that takes the callback, so one loop can run
  // the same checks on all three.
  const Case kCases[] = {
      {"SaveResourceAsync",
       [&](ResourceCallback callback) {
         return Service().SaveResourceAsync("", body.data(), body.size(), std::move(callback),
                                            kResourceScript, "shop", kCurrentVersion, "h5offline");
       }},
      {"SaveWebResourceAsync",
       [&](ResourceCallback callback) {
         return Service().SaveWebResourceAsync("", {{"a", "1"}}, body.data(), body.size(),
                                               std::move(callback), "shop", kCurrentVersion,
                                               "h5offline");
       }},
      {"DeleteResourceAsync",
       [&](ResourceCallback callback) {
         return Service().DeleteResourceAsync("", std::move(callback));
       }},
  };
  for (const Case& c : kCases) {
    // A fresh Completions for each case, so each case sees only its own callback.
    Completions completions;
    EXPECT_EQ(0, c.call(completions.Callback())) << c.what;
    // Called before the operation returned, on the caller's thread.
    EXPECT_EQ(std::vector<int32_t>{0}, completions.Results()) << c.what;
    EXPECT_EQ(std::vector<winsys::DWORD>{winsys::GetCurrentThreadId()}, completions.Threads())
        << c.what;
    // After the pumps run, the count is still 1: an empty key never posts a second callback for
    // later.
    DrainPumps();
    EXPECT_EQ(1u, completions.Results().size()) << c.what;
  }
  EXPECT_EQ(0, Service().SaveWebResourceSync("", "a: 1\r\n\r\n", body.data(), body.size(), "shop",
                                             kCurrentVersion, "h5offline"));
  EXPECT_EQ(0, Service().DeleteResourceSync(""));
  EXPECT_FALSE(HostExists(GetBundleDir("shop")));
  EXPECT_FALSE(HostExists(BodyPath("", "shop")));
  EXPECT_EQ(0u, CacheIndex::GetInstance().Size());
}

// A posted save returns -1. Its callback later receives the number of body bytes written, here
// 70,000, and runs on the IO pump's thread. The index entry records that size and the bundle name
// as its middle path.
TEST_F(ResourceServiceTest, SaveResourceAsyncWritesTheBodyOnTheIOPumpAndTellsTheIndex) {
  const std::string url = "https://shop.test/app.js";
  const std::string body = BinaryBody(70'000, 3);
  Completions completions;
  EXPECT_EQ(-1, Service().SaveResourceAsync(url, body.data(), body.size(), completions.Callback(),
                                            kResourceScript, "shop", kCurrentVersion, "h5offline"));
  DrainPumps();
  EXPECT_EQ(std::vector<int32_t>{70'000}, completions.Results());
  EXPECT_EQ(std::vector<winsys::DWORD>{kro::GetTaskPump(kro::kIOThread)->thread_id()},
            completions.Threads());
  EXPECT_EQ(body, HostRead(BodyPath(url, "shop")));
  // A plain resource has no header file.
  EXPECT_FALSE(HostExists(HeaderPath(url, "shop")));
  CacheIndex::EntryPtr entry = Entry(url);
  ASSERT_TRUE(entry);
  EXPECT_EQ(70'000u, entry->size_);
  EXPECT_EQ("shop", entry->middle_file_path_);
  // A successful save leaves no save-error record.
  EXPECT_TRUE(SaveErrors().empty());
}

TEST_F(ResourceServiceTest, SavingAgainReplacesTheWholeBody) {
  const std::string url = "https://shop.test/again.css";
  const std::string longer = BinaryBody(5000, 1);
  const std::string shorter = "short";
  Completions completions;
  // Both saves are posted before the pumps run; they complete in posting order, as the results
  // {5000, 5} show.
  Service().SaveWebResourceAsync(url, {{"Content-Type", "text/css"}, {"X-Long", "long value"}},
                                 longer.data(), longer.size(), completions.Callback(), "shop",
                                 kCurrentVersion, "h5offline");
  Service().SaveWebResourceAsync(url, {{"Content-Type", "text/css"}}, shorter.data(),
                                 shorter.size(), completions.Callback(), "shop", kCurrentVersion,
                                 "h5offline");
  DrainPumps();
  EXPECT_EQ((std::vector<int32_t>{5000, 5}), completions.Results());
  // The 5-byte body fully replaces the 5000-byte one, and the header file drops the X-Long line,
  // so neither file keeps leftover bytes from the earlier save.
  EXPECT_EQ(shorter, HostRead(BodyPath(url, "shop")));
  EXPECT_EQ("Content-Type: text/css\r\n\r\n", HostRead(HeaderPath(url, "shop")));
  // Nothing is left beside the two files.
  std::vector<std::string> names;
  // Listing the bundle folder checks that no working copy, such as a name ending in "~", is left
  // next to the body and header files.
  for (const auto& item : std::filesystem::directory_iterator(HostPath(GetBundleDir("shop"))))
    names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  const std::string file_name = GetResourceFileName(url);
  EXPECT_EQ((std::vector<std::string>{file_name, file_name + "_h"}), names);
}

// Header lines come out in std::map order, which compares bytes, so "Age" and "ETag" sort before
// "content-type". Each line is written "name: value\r\n", even when the value is empty, and a
// blank line ends the text. A different last argument still gives a successful save.
TEST_F(ResourceServiceTest, SaveWebResourceAsyncWritesTheHeaderTextThenTheBody) {
  const std::string url = "https://shop.test/style.css";
  const std::string body = "body { color: red }";
  Completions completions;
  EXPECT_EQ(-1,
            Service().SaveWebResourceAsync(
                url, {{"content-type", "text/css"}, {"ETag", "\"x\""}, {"Age", ""}}, body.data(),
                body.size(), completions.Callback(), "shop", kCurrentVersion, "not read"));
  DrainPumps();
  EXPECT_EQ(std::vector<int32_t>{static_cast<int32_t>(body.size())}, completions.Results());
  EXPECT_EQ("Age: \r\nETag: \"x\"\r\ncontent-type: text/css\r\n\r\n",
            HostRead(HeaderPath(url, "shop")));
  EXPECT_EQ(body, HostRead(BodyPath(url, "shop")));
  EXPECT_TRUE(IsLiveInIndex(url));
}

// A web save stops at the header file when the body is empty or the header
// cannot be written; the callback gets the header's result and the failure
// is recorded with "h" = "1".
TEST_F(ResourceServiceTest, WebSaveStopsAtTheHeaderWhenItFailsOrTheBodyIsEmpty) {
  // result is the single value the callback should receive; header_written says whether a header
  // file should exist afterwards.
  struct Case {
    const char* url;
    Headers headers;
    size_t size;
    int32_t result;
    bool header_written;
  };
  const std::string body = "0123456789";
  // The "empty" case returns 8, the length of "a: 1\r\n\r\n". A CR, LF or NUL in a name or value
  // makes the header write fail with kFileWriteFailed and leaves no header file. The NUL value is
  // split into two literals, "1\0" and "2", so that \0 and 2 do not merge into one octal escape;
  // the length argument 3 keeps the NUL.
  const Case kCases[] = {
      {"https://shop.test/empty", {{"a", "1"}}, 0, 8, true},
      {"https://shop.test/crlf", {{"a", "1\r\nSet-Cookie: s=1"}}, 10, kFileWriteFailed, false},
      {"https://shop.test/lf-name", {{"x\ny", "1"}}, 10, kFileWriteFailed, false},
      {"https://shop.test/cr", {{"a", "1\r"}}, 10, kFileWriteFailed, false},
      {"https://shop.test/nul",
       {{"a", std::string("1\0"
                          "2",
                          3)}},
       10,
       kFileWriteFailed,
       false},
  };
  // Each case uses its own URL, so its files and index entry cannot clash with another case's.
  for (const Case& c : kCases) {
    Completions completions;
    EXPECT_EQ(-1, Service().SaveWebResourceAsync(c.url, c.headers, body.data(), c.size,
                                                 completions.Callback(), "shop", kCurrentVersion,
                                                 "h5offline"));
    DrainPumps();
    EXPECT_EQ(std::vector<int32_t>{c.result}, completions.Results()) << c.url;
    EXPECT_EQ(c.header_written, HostExists(HeaderPath(c.url, "shop"))) << c.url;
    if (c.header_written) {
      EXPECT_EQ("a: 1\r\n\r\n", HostRead(HeaderPath(c.url, "shop"))) << c.url;
    }
    EXPECT_FALSE(HostExists(BodyPath(c.url, "shop"))) << c.url;
    // Whenever the body is not written, nothing reaches the index.
    EXPECT_FALSE(Entry(c.url)) << c.url;
  }
  const auto errors = SaveErrors();
  // One save-error record per case, in case order.
  ASSERT_EQ(std::size(kCases), errors.size());
  for (size_t i = 0; i < errors.size(); ++i) {
    const Case& c = kCases[i];
    // The record holds exactly these six keys: sz is the body size that was passed in, and ret is
    // the value the callback received.
    const std::map<std::string, std::string> expected = {
        {"sttype", "saveerr"}, {"bn", "shop"}, {"sz", std::to_string(c.size)},
        {"url", c.url},        {"h", "1"},     {"ret", std::to_string(c.result)},
    };
    EXPECT_EQ(expected, errors[i]) << c.url;
  }
}

// A body that cannot be written: the callback gets the failure, the record
// says "h" = "0", the counter is "swe" below type 21 and "sre" from it, and
// the index learns nothing.
TEST_F(ResourceServiceTest, AFailedBodyWriteIsCountedByTypeAndRecorded) {
  // Four resource types, so the failures land in both counters.
  struct Case {
    const char* url;
    ResourceType type;
  };
  const Case kCases[] = {
      {"https://shop.test/a.png", kResourceImage},
      {"https://shop.test/b.html", kResourceHtml},
      {"https://shop.test/c.bin", kResourceOther},
      {"https://shop.test/manifest", kResourceManifest},
  };
  const std::string body = "data";
  for (const Case& c : kCases) {
    // A folder where the body file belongs.
    std::filesystem::create_directories(HostPath(BodyPath(c.url, "shop")));
    Completions completions;
    Service().SaveResourceAsync(c.url, body.data(), body.size(), completions.Callback(), c.type,
                                "shop", kCurrentVersion, "h5offline");
    DrainPumps();
    ASSERT_EQ(1u, completions.Results().size()) << c.url;
    // Only a failure below 1 is required; the exact code is not pinned.
    EXPECT_LT(completions.Results()[0], 1) << c.url;
    EXPECT_FALSE(Entry(c.url)) << c.url;
    // The failed save leaves the folder standing at the body's path.
    EXPECT_TRUE(std::filesystem::is_directory(HostPath(BodyPath(c.url, "shop")))) << c.url;
  }
  const auto errors = SaveErrors();
  ASSERT_EQ(std::size(kCases), errors.size());
  for (size_t i = 0; i < errors.size(); ++i) {
    // "h" = "0" marks a failure in the body write, unlike the header failures above.
    EXPECT_EQ("0", errors[i].at("h")) << kCases[i].url;
    EXPECT_EQ("4", errors[i].at("sz")) << kCases[i].url;
    EXPECT_EQ(kCases[i].url, errors[i].at("url"));
    EXPECT_LT(std::stoi(errors[i].at("ret")), 1) << kCases[i].url;
  }
  // The four failed writes are expected to split two to "swe" and two to "sre".
  const auto sums = FlushDravCounters();
  // "none" stands in for a missing key, so a missing counter shows up as a readable mismatch
  // instead of at() throwing.
  EXPECT_EQ("2", sums.count("swe") ? sums.at("swe") : "none");
  EXPECT_EQ("2", sums.count("sre") ? sums.at("sre") : "none");
}

// Files are written beside their place and renamed over it: a save that
// fails half-way leaves the file it was to replace whole, so the index never
// lists a file that went missing or shrank.
TEST_F(ResourceServiceTest, AFailedSaveLeavesTheFilesItWasToReplaceWhole) {
  const std::string url = "https://shop.test/kept.js";
  const std::string old_body = BinaryBody(3000, 4);
  const std::string new_body = BinaryBody(100, 8);
  const Headers old_headers = {{"Content-Type", "text/javascript"}, {"X-Old", "1"}};
  // occupied is the working-copy path, the real path plus "~", where a folder is created so that
  // opening it as a file fails.
  struct Case {
    const char* what;
    std::string occupied;  // Where the save writes first, a folder now.
    int32_t result;
    const char* header;  // The header file's text afterwards.
  };
  // In the first case the header write fails, so both old files stay. In the second the new header
  // is written and renamed in, but the body's working copy fails, so the old 3000-byte body
  // remains next to the new header.
  const Case kCases[] = {
      {"the header fails", HeaderPath(url, "shop") + "~", kFileNotOpen,
       "Content-Type: text/javascript\r\nX-Old: 1\r\n\r\n"},
      {"the body fails", BodyPath(url, "shop") + "~", kFileNotOpen,
       "X-New: 2\r\n\r\n"},
  };
  for (const Case& c : kCases) {
    Completions completions;
    // Each pass first saves the old version again, so the second case starts from the old header
    // and body.
    Service().SaveWebResourceAsync(url, old_headers, old_body.data(), old_body.size(),
                                   completions.Callback(), "shop", kCurrentVersion, "h5offline");
    DrainPumps();
    std::filesystem::create_directories(HostPath(c.occupied));
    Service().SaveWebResourceAsync(url, {{"X-New", "2"}}, new_body.data(), new_body.size(),
                                   completions.Callback(), "shop", kCurrentVersion, "h5offline");
    DrainPumps();
    // Results pile up in one Completions: the first save's 3000, then the failing save's code.
    EXPECT_EQ((std::vector<int32_t>{3000, c.result}), completions.Results()) << c.what;
    EXPECT_EQ(old_body, HostRead(BodyPath(url, "shop"))) << c.what;
    EXPECT_EQ(c.header, HostRead(HeaderPath(url, "shop"))) << c.what;
    // The entry keeps the old size and is not marked deleted, matching the body that is still on
    // disk.
    CacheIndex::EntryPtr entry = Entry(url);
    ASSERT_TRUE(entry) << c.what;
    EXPECT_FALSE(entry->IsDeleted()) << c.what;
    EXPECT_EQ(3000u, entry->size_) << c.what;
    // Removing the folder lets the next pass save normally.
    std::filesystem::remove(HostPath(c.occupied));
  }
}

TEST_F(ResourceServiceTest, SaveWebResourceSyncWritesTheRawHeaderUnchanged) {
  const std::string url = "https://shop.test/page.html";
  // Lines the parser would skip are written all the same.
  const std::string raw_header =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nbroken line\r\nX-A: 1: 2\r\n\r\n";
  const std::string body = BinaryBody(9000, 7);
  // A successful sync save returns 0, not the byte count an async callback receives.
  EXPECT_EQ(0, Service().SaveWebResourceSync(url, raw_header, body.data(), body.size(), "shop",
                                             kCurrentVersion, "not read"));
  // Sync: done when it returns.
  EXPECT_EQ(raw_header, HostRead(HeaderPath(url, "shop")));
  EXPECT_EQ(body, HostRead(BodyPath(url, "shop")));
  // Only the index check waits for the pumps; the files are checked right after the call returns.
  DrainPumps();
  EXPECT_TRUE(IsLiveInIndex(url));

  // On the IO pump's own thread it runs inline instead of waiting for
  // itself.
  const std::string inline_url = "https://shop.test/inline.js";
  // The body is read right after this post with no drain, so the check relies on the post with
  // true having run the task before returning. The task writes only the first 10 bytes.
  kro::PostTask(
      kro::kIOThread,
      [&] {
        Service().SaveWebResourceSync(inline_url, "a: 1\r\n\r\n", body.data(), 10, "shop",
                                      kCurrentVersion, "h5offline");
      },
      true);
  EXPECT_EQ(body.substr(0, 10), HostRead(BodyPath(inline_url, "shop")));

  // An empty body writes the header only, records the failure and still
  // answers 0.
  const std::string empty_url = "https://shop.test/empty.html";
  // Even with an empty body the call returns 0. The failure shows up only in the save-error
  // record, whose ret is the header's byte count.
  EXPECT_EQ(0, Service().SaveWebResourceSync(empty_url, raw_header, body.data(), 0, "shop",
                                             kCurrentVersion, "h5offline"));
  EXPECT_EQ(raw_header, HostRead(HeaderPath(empty_url, "shop")));
  EXPECT_FALSE(HostExists(BodyPath(empty_url, "shop")));
  DrainPumps();
  const auto errors = SaveErrors();
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ("1", errors[0].at("h"));
  EXPECT_EQ("0", errors[0].at("sz"));
  EXPECT_EQ(std::to_string(raw_header.size()), errors[0].at("ret"));
}

// Each case builds a ResourceBuffer from consecutive slices of one body and saves it under a bare
// file name in the "mem" middle path, with a separate body_size argument.
TEST_F(ResourceServiceTest, SaveMemResourceSyncCopiesTheBodyInPieces) {
  const std::string body = BinaryBody(10'000, 5);
  struct Case {
    const char* file_name;
    std::vector<size_t> chunks;  // Sizes of the body's chunks.
    uint64_t body_size;
    bool occupied;  // A folder stands where the body is written first.
    int32_t result;
    const char* expected_body;  // Null: the whole body; "-": no body file.
  };
  // a4 has no chunks but a size of 500, and still writes an empty body file. a5 returns 9, the
  // length of "x: 1234\r\n". In a6 the body's working copy is blocked, so it fails with no body
  // file, yet the header is still written.
  const Case kCases[] = {
      {"00000000000000a1", {3000, 4000, 3000}, 10'000, false, 0, nullptr},
      {"00000000000000a2", {10'000}, 10'000, false, 0, nullptr},
      {"00000000000000a3", {1}, 1, false, 0, nullptr},
      // Nothing to read: an empty body file, and still 0.
      {"00000000000000a4", {}, 500, false, 0, ""},
      // A body size of 0 stops after the header: its write's result.
      {"00000000000000a5", {3000}, 0, false, 9, "-"},
      {"00000000000000a6", {3000}, 3000, true, kFileWriteFailed, "-"},
  };
  for (const Case& c : kCases) {
    auto buffer = std::make_shared<ResourceBuffer>();
    size_t offset = 0;
    for (size_t size : c.chunks) {
      // offset ends as the number of bytes appended, and the expected body is the body's first
      // offset bytes.
      buffer->Append(body.data() + offset, static_cast<uint32_t>(size));
      offset += size;
    }
    // Files are found by name, so the test builds the body path from the file name rather than
    // from a URL.
    const std::string path = GetFullPathForFile(c.file_name, "mem", kCurrentVersion);
    if (c.occupied)
      std::filesystem::create_directories(HostPath(path + "~"));
    EXPECT_EQ(c.result, Service().SaveMemResourceSync(c.file_name, "x: 1234\r\n", buffer,
                                                      c.body_size, "mem", kCurrentVersion, ""))
        << c.file_name;
    // The header file is written in every case, including the failing one.
    EXPECT_EQ("x: 1234\r\n", HostRead(GetHeaderFilePath(path))) << c.file_name;
    // Decodes expected_body: "-" means no body file, null means all appended bytes, anything else
    // is the exact text.
    if (c.expected_body && std::string(c.expected_body) == "-") {
      EXPECT_FALSE(HostExists(path)) << c.file_name;
    } else {
      EXPECT_EQ(c.expected_body ? std::string(c.expected_body) : body.substr(0, offset),
                HostRead(path))
          << c.file_name;
    }
  }
  // The index is not told of these files.
  DrainPumps();
  // These saves bypass the index: looking up each file name finds nothing.
  for (const Case& c : kCases)
    EXPECT_FALSE(CacheIndex::GetInstance().GetIndex(c.file_name)) << c.file_name;
}

TEST_F(ResourceServiceTest, DeleteResourceRemovesBothFilesOrAnswersMinusOne) {
  const std::string url = "https://shop.test/gone.js";
  const std::string body = BinaryBody(300, 9);
  ASSERT_EQ(0, Service().SaveWebResourceSync(url, "a: 1\r\n\r\n", body.data(), body.size(), "shop",
                                             kCurrentVersion, "h5offline"));
  DrainPumps();
  // Taken after the pumps run, so the saved body is already counted in the total.
  const uint64_t total = CacheManager::GetInstance().GetTotalSize();
  ASSERT_TRUE(IsLiveInIndex(url));

  Completions completions;
  // The posted delete returns -1 and calls back with 0. Both files go, and the total drops by
  // exactly the 300 body bytes.
  EXPECT_EQ(-1, Service().DeleteResourceAsync(url, completions.Callback()));
  DrainPumps();
  EXPECT_EQ(std::vector<int32_t>{0}, completions.Results());
  EXPECT_FALSE(HostExists(BodyPath(url, "shop")));
  EXPECT_FALSE(HostExists(HeaderPath(url, "shop")));
  EXPECT_FALSE(IsLiveInIndex(url));
  EXPECT_EQ(total - 300, CacheManager::GetInstance().GetTotalSize());

  // Again: nothing is there any more.
  EXPECT_EQ(-1, Service().DeleteResourceAsync(url, completions.Callback()));
  EXPECT_EQ(0, Service().DeleteResourceSync(url));
  DrainPumps();
  EXPECT_EQ((std::vector<int32_t>{0, -1}), completions.Results());
}

// The files went behind the cache's back: the deletion answers -1 and still
// tells the index, with a size of 0.
TEST_F(ResourceServiceTest, DeletingAMissingFileStillTellsTheIndexWithSizeZero) {
  const std::string url = "https://shop.test/vanished.js";
  const std::string body = BinaryBody(400, 2);
  ASSERT_EQ(0, Service().SaveWebResourceSync(url, "a: 1\r\n\r\n", body.data(), body.size(), "shop",
                                             kCurrentVersion, "h5offline"));
  DrainPumps();
  ASSERT_TRUE(IsLiveInIndex(url));
  const uint64_t total = CacheManager::GetInstance().GetTotalSize();
  // Only the body is removed; the header file stays.
  std::filesystem::remove(HostPath(BodyPath(url, "shop")));

  Completions completions;
  Service().DeleteResourceAsync(url, completions.Callback());
  DrainPumps();
  // The missing body makes the result -1, yet the entry still loses its live state, and the total
  // does not change because the reported size is 0.
  EXPECT_EQ(std::vector<int32_t>{-1}, completions.Results());
  EXPECT_FALSE(IsLiveInIndex(url));
  EXPECT_EQ(total, CacheManager::GetInstance().GetTotalSize());
  // The header file stays: only a deleted body takes it along.
  EXPECT_TRUE(HostExists(HeaderPath(url, "shop")));
}

TEST_F(ResourceServiceTest, DeleteFileSyncRemovesAFileByItsName) {
  const std::string url = "https://shop.test/by-name.css";
  const std::string body = "p {}";
  ASSERT_EQ(0, Service().SaveWebResourceSync(url, "a: 1\r\n\r\n", body.data(), body.size(), "shop",
                                             kCurrentVersion, "h5offline"));
  DrainPumps();
  // Deletes by file name and bundle; both files go, and once the pumps run the URL has no entry at
  // all.
  EXPECT_EQ(0, Service().DeleteFileSync(GetResourceFileName(url), "shop", false));
  EXPECT_FALSE(HostExists(BodyPath(url, "shop")));
  EXPECT_FALSE(HostExists(HeaderPath(url, "shop")));
  DrainPumps();
  EXPECT_FALSE(Entry(url));
  // A file that is not there: still 0.
  EXPECT_EQ(0, Service().DeleteFileSync("0123456789abcdef", "shop", true));
}

TEST_F(ResourceServiceTest, DeleteBundleRemovesItsFilesAndItsManifestUnlessKept) {
  // Two passes with different bundle names, so the second pass never sees the first pass's files.
  for (bool keep_manifest : {false, true}) {
    SCOPED_TRACE(keep_manifest ? "keep manifest" : "drop manifest");
    const std::string bundle = keep_manifest ? "kept" : "dropped";
    const std::string manifest = "https://" + bundle + ".test/manifest.json";
    const std::vector<std::string> urls = {"https://" + bundle + ".test/a.js",
                                           "https://" + bundle + ".test/b.css"};
    const std::string other = "https://other.test/" + bundle + ".js";
    const std::string body = "bytes";
    Completions saves;
    // Saving with kResourceManifest is what makes the bundle report this URL as its manifest, as
    // checked below.
    Service().SaveResourceAsync(manifest, body.data(), body.size(), saves.Callback(),
                                kResourceManifest, bundle, kCurrentVersion, "h5offline");
    for (const std::string& url : urls)
      Service().SaveWebResourceAsync(url, {{"a", "1"}}, body.data(), body.size(), saves.Callback(),
                                     bundle, kCurrentVersion, "h5offline");
    // A resource in another bundle, which the bundle deletion must leave alone.
    Service().SaveWebResourceAsync(other, {{"a", "1"}}, body.data(), body.size(), saves.Callback(),
                                   "other", kCurrentVersion, "h5offline");
    DrainPumps();
    // Four saves, each calling back with 5, the length of "bytes".
    ASSERT_EQ(std::vector<int32_t>(4, 5), saves.Results());
    ASSERT_EQ(manifest, CacheManager::GetInstance().GetBundleManifestUrl(bundle));

    Completions completions;
    EXPECT_EQ(-1,
              Service().DeleteBundleResourceAsync(bundle, completions.Callback(), keep_manifest));
    DrainPumps();
    EXPECT_EQ(std::vector<int32_t>{0}, completions.Results());
    for (const std::string& url : urls) {
      EXPECT_FALSE(HostExists(BodyPath(url, bundle))) << url;
      EXPECT_FALSE(HostExists(HeaderPath(url, bundle))) << url;
      EXPECT_FALSE(IsLiveInIndex(url)) << url;
    }
    // The manifest's file and live entry survive only when keep_manifest is set.
    EXPECT_EQ(keep_manifest, HostExists(BodyPath(manifest, bundle)));
    EXPECT_EQ(keep_manifest, IsLiveInIndex(manifest));
    EXPECT_TRUE(HostExists(BodyPath(other, "other")));
    EXPECT_TRUE(IsLiveInIndex(other));
  }
  // An unknown or empty name is accepted all the same.
  Completions completions;
  // Both calls return -1 and call back with 0.
  EXPECT_EQ(-1, Service().DeleteBundleResourceAsync("", completions.Callback(), false));
  EXPECT_EQ(-1, Service().DeleteBundleResourceAsync("unknown", completions.Callback(), true));
  DrainPumps();
  EXPECT_EQ((std::vector<int32_t>{0, 0}), completions.Results());
}

// What a caller of the lookup gets: the extra header lines in front of the
// header file's text, and the body byte for byte; also after a restart,
// when the lookup loads the index files.
TEST_F(ResourceServiceTest, SavedResourcesAreFoundWithTheirHeadersAndBodiesAlsoAfterARestart) {
  struct Saved {
    std::string url;
    std::string bundle;
    Headers headers;
    std::string body;
  };
  // The news resource has no headers, so its header text is just "\r\n"; the 200,000-byte body
  // checks that large bodies are read back whole.
  const std::vector<Saved> saved = {
      {"https://shop.test/index.html", "shop", {{"Content-Type", "text/html"}}, "<p>hi</p>"},
      {"https://shop.test/big.bin",
       "shop",
       {{"Content-Type", "application/octet-stream"}, {"X-Id", "7"}},
       BinaryBody(200'000, 11)},
      {"https://news.test/app.js", "news", {}, BinaryBody(4096, 13)},
  };
  Completions completions;
  for (const Saved& s : saved)
    Service().SaveWebResourceAsync(s.url, s.headers, s.body.data(), s.body.size(),
                                   completions.Callback(), s.bundle, kCurrentVersion, "h5offline");
  DrainPumps();
  ASSERT_EQ(saved.size(), completions.Results().size());

  for (bool restarted : {false, true}) {
    SCOPED_TRACE(restarted ? "after a restart" : "before a restart");
    if (restarted)
      SimulateRestart();
    for (const Saved& s : saved) {
      // Builds the text the save wrote: map-ordered "name: value\r\n" lines and a closing blank
      // line.
      std::string header_text;
      for (const auto& [name, value] : s.headers)
        header_text += name + ": " + value + "\r\n";
      header_text += "\r\n";
      std::shared_ptr<ResourceImpl> resource = Service().GetResource(s.url);
      ASSERT_TRUE(resource) << s.url;
      // The raw header is the served lines followed by the stored header text.
      const StringRefImpl* raw = resource->GetRawHeader();
      ASSERT_TRUE(raw);
      EXPECT_EQ(ServedHeaderLines(s.bundle) + header_text, std::string(raw->data(), raw->size()))
          << s.url;
      EXPECT_EQ(s.body, ReadAll(*resource)) << s.url;
      // GetSize reports the body size as an int32_t.
      EXPECT_EQ(static_cast<int32_t>(s.body.size()), resource->GetSize()) << s.url;
    }
    // An unsaved URL gives null, and LookupResourceByUrl treats a null URL as not found.
    EXPECT_FALSE(Service().GetResource("https://shop.test/never-saved.html"));
    EXPECT_FALSE(LookupResourceByUrl(nullptr));
    EXPECT_TRUE(LookupResourceByUrl("https://news.test/app.js"));
  }
}

// Once the block watcher has seen stuck lookups, the service's lookup finds
// nothing, and only with the block trigger at 2.
TEST_F(ResourceServiceTest, LookupsFindNothingWhileTheWatcherBlocksThem) {
  const std::string url = "https://shop.test/blocked.js";
  const std::string body = "var a;";
  ASSERT_EQ(0, Service().SaveWebResourceSync(url, "a: 1\r\n\r\n", body.data(), body.size(),
                                             "shop", kCurrentVersion, "h5offline"));
  // The trigger is shared configuration; it is saved here and restored below so later tests see
  // its old value.
  std::atomic<int32_t>& trigger = CacheConfig::GetInstance().block_trigger;
  const int32_t saved_trigger = trigger.load();
  struct Case {
    int32_t trigger;
    bool found;
  };
  // Only trigger 2 hides the resource; 0 and 1 let it be found despite the stuck lookup.
  const Case kCases[] = {{0, true}, {1, true}, {2, false}};
  for (const Case& c : kCases) {
    // Clears what the watcher saw in earlier cases, so each case starts fresh.
    ResourceBlockWatcher::ResetForTesting();
    trigger.store(c.trigger);
    // One lookup in flight with none ended for more than 1 ms counts as
    // stuck.
    SetBlockThresholds(1, 1);
    // Stays alive until the end of this pass, so the watcher counts a lookup that is still in
    // flight.
    ResourceBlockWatcher stuck_lookup;
    // Moves the test clock 2 ms, past the 1 ms threshold.
    StepClock(2);
    EXPECT_EQ(c.found, Service().GetResource(url) != nullptr) << "trigger " << c.trigger;
  }
  trigger.store(saved_trigger);
  ResourceBlockWatcher::ResetForTesting();
  // With the watcher reset and the trigger restored, the lookup finds the resource again.
  EXPECT_TRUE(Service().GetResource(url));
}

TEST_F(ResourceServiceTest, TheListenerHearsEventsUrlListsAndParseEnds) {
  RecordingListener listener;
  // The listener is local, so it is cleared below before it goes out of scope.
  Service().SetListener(&listener);
  Service().NotifyEvent(7);
  Completions completions;
  // OnReceiveUrlList returns 0 and also calls back with 0 once the pumps run.
  EXPECT_EQ(0, Service().OnReceiveUrlList({"https://shop.test/1.js", "https://shop.test/2.js"},
                                          "shop", "1.2.3.4", "not read", completions.Callback()));
  DrainPumps();
  EXPECT_EQ(std::vector<int32_t>{0}, completions.Results());
  Service().OnWebbundleParseEnd("shop", 0);
  DrainPumps();
  // The calls arrive in the order they were made: event, URL list, parse end.
  EXPECT_EQ((std::vector<std::string>{"event 7", "url list shop", "parsed shop"}),
            listener.Calls());
  Service().SetListener(nullptr);
  // With no listener set, event 8 reaches no one, so the count stays at 3.
  Service().NotifyEvent(8);
  EXPECT_EQ(3u, listener.Calls().size());
}

// The service is the index storage's event sink: loading both index files
// reaches its listener as event 5.
TEST_F(ResourceServiceTest, LoadingTheIndexesReachesTheListener) {
  // Saves, restarts, then sets the listener, so the only call it can hear is the one from loading
  // the indexes.
  const std::string body = "x";
  ASSERT_EQ(0, Service().SaveWebResourceSync("https://shop.test/x", "a: 1\r\n\r\n", body.data(),
                                             body.size(), "shop", kCurrentVersion, "h5offline"));
  SimulateRestart();
  RecordingListener listener;
  Service().SetListener(&listener);
  // This lookup makes the index files load, which sends event 5.
  EXPECT_TRUE(Service().GetResource("https://shop.test/x"));
  DrainPumps();
  EXPECT_EQ(std::vector<std::string>{"event 5"}, listener.Calls());
  Service().SetListener(nullptr);
}

TEST_F(ResourceServiceTest, ForwardsBundleMapsAndVersionsToTheManager) {
  // No version before the first save.
  EXPECT_EQ("", Service().GetBundleVersion("shop"));
  const std::string body = "x";
  Service().SaveWebResourceSync("https://shop.test/1.js", "a: 1\r\n\r\n", body.data(),
                                body.size(), "shop", "1.2.3.4", "h5offline");
  EXPECT_EQ("1.2.3.4", Service().GetBundleVersion("shop"));
  EXPECT_EQ(CacheManager::GetInstance().GetBundleVersion("shop"),
            Service().GetBundleVersion("shop"));

  // Adds a mapping from the URL to the bundle; removing by bundle name drops it, and the lookup
  // then gives "".
  Service().AddUrl2BundleMap("https://shop.test/page", "shop");
  EXPECT_EQ("shop", BundleIndex::GetInstance().GetBundleNameMapping("https://shop.test/page"));
  Service().RemoveUrl2BundleMap("shop");
  EXPECT_EQ("", BundleIndex::GetInstance().GetBundleNameMapping("https://shop.test/page"));
}

}  // namespace
}  // namespace drav::cache::test
