#include "drav/cache/memory_cache.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drav/cache/cache_config.h"
#include "drav/cache/cache_paths.h"
#include "drav/cache/resource_cache_test_support.h"
#include "drav/cache/resource_impl.h"
#include "drav/common/drav_time.h"
#include "drav/common/kro/task_pump.h"
#include "gtest/gtest.h"

namespace drav::cache {
namespace {

using test::ResourceCacheTest;

constexpr char kBundle[] = "bn1";
constexpr char kVersion[] = "1.0.0.0";

// Everything `reader` gives, read `piece` bytes at a time.
std::string ReadThrough(ContentReader& reader, uint32_t piece) {
  std::string out;
  std::vector<char> buffer(piece);
  for (uint64_t offset = 0;;) {
    const int32_t n = reader.Read(buffer.data(), piece, offset);
    if (n <= 0)
      break;
    out.append(buffer.data(), static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return out;
}

// The bound of the one configuration, put back when the test ends.
class ScopedMemoryBound {
 public:
  explicit ScopedMemoryBound(uint64_t bytes)
      : old_(CacheConfig::GetInstance().max_memory_cache_bytes.exchange(bytes)) {}
  ~ScopedMemoryBound() { CacheConfig::GetInstance().max_memory_cache_bytes.store(old_); }

 private:
  const uint64_t old_;
};

TEST(ResourceBufferTest, ReadsAcrossChunksAndAnswersTheEdges) {
  ResourceBuffer buffer("abc", 3);
  buffer.Append("defg", 4);
  buffer.Append("h", 1);
  ASSERT_EQ(8u, buffer.total());

  struct Case {
    uint32_t length;
    uint32_t offset;
    int32_t result;
    const char* bytes;
  };
  const Case kCases[] = {
      {3, 0, 3, "abc"},      {5, 1, 5, "bcdef"}, {100, 2, 6, "cdefgh"}, {2, 3, 2, "de"},
      {8, 0, 8, "abcdefgh"}, {1, 7, 1, "h"},     {4, 8, 0, ""},         {4, 9, -5, ""},
      {0, 2, 0, ""},         {3, 6, 2, "gh"},    {2, 2, 2, "cd"},
  };
  for (const Case& c : kCases) {
    char out[16];
    memset(out, '#', sizeof(out));
    EXPECT_EQ(c.result, buffer.Read(out, c.length, c.offset)) << c.length << "@" << c.offset;
    if (c.result > 0) {
      EXPECT_EQ(c.bytes, std::string(out, static_cast<size_t>(c.result)))
          << c.length << "@" << c.offset;
      EXPECT_EQ('#', out[c.result]) << "wrote past the count " << c.length << "@" << c.offset;
    }
  }
  EXPECT_EQ(-15, buffer.Read(nullptr, 4, 0));

  ResourceBuffer empty;
  char out[4];
  EXPECT_EQ(0, empty.Read(out, 4, 0));
  EXPECT_EQ(0, empty.Read(out, 4, 3));

  buffer.Clear();
  EXPECT_EQ(0u, buffer.total());
  EXPECT_EQ(0, buffer.Read(out, 4, 0));
  EXPECT_EQ(0, buffer.loading());
}

TEST(BodyMemoryReaderTest, AnswersTheCodesAndUsesTheLowOffset) {
  auto buffer = std::make_shared<ResourceBuffer>("0123456789", 10);
  BodyMemoryReader reader(buffer);
  EXPECT_EQ(2, reader.GetType());
  char out[8] = {};
  test::LogCapture log;
  EXPECT_EQ(-15, reader.Read(nullptr, 4, 0));
  EXPECT_NE(std::string::npos, log.Text().find("todo Read dest null"));
  // Only the low 32 bits of the offset count.
  EXPECT_EQ(4, reader.Read(out, 4, (uint64_t{1} << 32) + 2));
  EXPECT_EQ("2345", std::string(out, 4));
  EXPECT_EQ(0, reader.Read(out, 4, 10));
  EXPECT_EQ(-5, reader.Read(out, 4, 11));

  BodyMemoryReader without(nullptr);
  EXPECT_EQ(-16, without.Read(out, 4, 0));
}

class MemoryCacheTest : public ResourceCacheTest {
 protected:
  MemoryCache& cache() { return MemoryCache::GetInstance(); }

  int Add(const std::string& url,
          const std::string& body,
          int state = 3,
          const std::string& bundle = kBundle) {
    return cache().AddMemoryResourceByUrl(state, url, body.data(),
                                          static_cast<uint32_t>(body.size()),
                                          "Content-Type: text/html\r\n\r\n", bundle, kVersion);
  }
  int32_t State(const std::string& url) {
    return cache().GetStateForTesting(GetResourceFileName(url));
  }
  bool Has(const std::string& url) { return cache().HasMemoryResource(GetResourceFileName(url)); }
};

TEST_F(MemoryCacheTest, AddKeepsTheLastRecordAndLookupsAnswerOnlyHeldUrls) {
  EXPECT_EQ(0, Add("https://a.test/x.js", "first body"));
  EXPECT_EQ(
      0, cache().AddMemoryResourceByUrl(3, "https://a.test/x.js", "second", 6,
                                        "Content-Type: text/javascript\r\n\r\n", "bn2", kVersion));
  EXPECT_EQ(6u, cache().memory_bytes());

  std::shared_ptr<StringRefImpl> header = cache().GetHeaderCache("https://a.test/x.js");
  ASSERT_TRUE(header);
  EXPECT_EQ("x-drav-from: webbundle\r\nx-drav-bn: bn2\r\nContent-Type: text/javascript\r\n\r\n",
            std::string(header->data(), header->size()));
  std::shared_ptr<ContentReader> reader = cache().GetReaderCache("https://a.test/x.js");
  ASSERT_TRUE(reader);
  EXPECT_EQ(2, reader->GetType());
  EXPECT_EQ("second", ReadThrough(*reader, 4));

  EXPECT_TRUE(Has("https://a.test/x.js"));
  EXPECT_FALSE(Has("https://a.test/other.js"));
  EXPECT_FALSE(cache().GetHeaderCache("https://a.test/other.js"));
  EXPECT_FALSE(cache().GetReaderCache("https://a.test/other.js"));

  // By file name: the name is the key as given.
  EXPECT_EQ(0, cache().AddMemoryResourceByFileName(3, "00000000000000aa", "zz", 2, "", kBundle,
                                                   kVersion));
  EXPECT_TRUE(cache().HasMemoryResource("00000000000000aa"));
}

TEST_F(MemoryCacheTest, RemovalClearsTheBodyUnderOpenReadersExceptInState2) {
  Add("https://a.test/1", "one-body");
  Add("https://a.test/2", "two-body", MemoryResourceWrapper::kStateKept);
  std::shared_ptr<ContentReader> reader = cache().GetReaderCache("https://a.test/1");
  ASSERT_TRUE(reader);

  cache().RemoveMemoryResource("ignored", "https://a.test/1");
  EXPECT_FALSE(Has("https://a.test/1"));
  char out[8];
  // The reader's share survives, emptied: it reads nothing and does not fail.
  EXPECT_EQ(0, reader->Read(out, sizeof(out), 0));

  cache().RemoveMemoryResource(kBundle, "https://a.test/2");
  EXPECT_TRUE(Has("https://a.test/2"));
  std::shared_ptr<ContentReader> kept = cache().GetReaderCache("https://a.test/2");
  ASSERT_TRUE(kept);
  EXPECT_EQ("two-body", ReadThrough(*kept, 3));

  // Absent: nothing happens.
  cache().RemoveMemoryResource(kBundle, "https://a.test/none");
  EXPECT_EQ(8u, cache().memory_bytes());
}

TEST_F(MemoryCacheTest, ClearBundleRemovesTheBundlesEntriesOnly) {
  Add("https://a.test/1", "a1", 3, "bundle-a");
  Add("https://a.test/2", "a2", 4, "bundle-a");
  Add("https://a.test/3", "a3", MemoryResourceWrapper::kStateKept, "bundle-a");
  Add("https://b.test/1", "b1", 3, "bundle-b");
  std::shared_ptr<ContentReader> reader = cache().GetReaderCache("https://a.test/1");

  cache().ClearBundleInMemory("bundle-a");

  struct Case {
    const char* url;
    bool held;
  };
  const Case kCases[] = {
      {"https://a.test/1", false},
      {"https://a.test/2", false},
      {"https://a.test/3", true},
      {"https://b.test/1", true},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.held, Has(c.url)) << c.url;
  EXPECT_EQ(4u, cache().memory_bytes());
  char out[4];
  ASSERT_TRUE(reader);
  EXPECT_EQ(0, reader->Read(out, sizeof(out), 0));

  // A bundle with no entries changes nothing.
  cache().ClearBundleInMemory("bundle-none");
  EXPECT_TRUE(Has("https://b.test/1"));
}

TEST_F(MemoryCacheTest, FlushWritesRealFilesOnceAndMarksThemWritten) {
  Add("https://a.test/page.html", "<html>page</html>");
  Add("https://a.test/app.js", "var x = 1;");
  Add("https://a.test/not-pending", "stays in memory", 0);

  cache().FlushWritePendingDelay(true, true);

  EXPECT_EQ("<html>page</html>", HostRead(BodyPath("https://a.test/page.html", kBundle)));
  EXPECT_EQ("x-drav-from: webbundle\r\nx-drav-bn: bn1\r\nContent-Type: text/html\r\n\r\n",
            HostRead(GetHeaderFilePath(BodyPath("https://a.test/page.html", kBundle))));
  EXPECT_EQ("var x = 1;", HostRead(BodyPath("https://a.test/app.js", kBundle)));
  EXPECT_FALSE(HostExists(BodyPath("https://a.test/not-pending", kBundle)));
  EXPECT_EQ(4, State("https://a.test/page.html"));
  EXPECT_EQ(4, State("https://a.test/app.js"));
  EXPECT_EQ(0, State("https://a.test/not-pending"));
  // Written entries stay readable from memory.
  EXPECT_TRUE(cache().GetReaderCache("https://a.test/app.js"));

  // Written once: a second flush leaves the file as it finds it.
  HostWrite(BodyPath("https://a.test/app.js", kBundle), "changed on disk");
  cache().FlushWritePendingDelay(true, false);
  EXPECT_EQ("changed on disk", HostRead(BodyPath("https://a.test/app.js", kBundle)));

  // A new add of the same name is pending again and written again.
  Add("https://a.test/app.js", "var x = 2;");
  EXPECT_EQ(3, State("https://a.test/app.js"));
  cache().FlushWritePendingDelay(true, false);
  EXPECT_EQ("var x = 2;", HostRead(BodyPath("https://a.test/app.js", kBundle)));
}

TEST_F(MemoryCacheTest, FailedWriteStaysPendingAndRunsOnTheIOPump) {
  Add("https://a.test/blocked.css", "body{}", 3, "blocked");
  // A file where the bundle's folder belongs makes the header write fail.
  const std::string bundle_dir = GetBundleDir("blocked");
  HostWrite(bundle_dir, "not a folder");

  test::LogCapture log;
  cache().FlushWritePendingDelay(true, false);
  EXPECT_EQ(3, State("https://a.test/blocked.css"));
  // The service's failure line comes from the IO pump's thread.
  const std::string io_thread =
      std::to_string(static_cast<unsigned>(kro::GetTaskPump(kro::kIOThread)->thread_id())) + " ";
  const std::string text = log.Text();
  const size_t failure = text.find("resource SaveMemResourceSync error.");
  ASSERT_NE(std::string::npos, failure) << text;
  const size_t line_start = text.rfind('\n', failure);
  EXPECT_EQ(io_thread,
            text.substr(line_start == std::string::npos ? 0 : line_start + 1, io_thread.size()))
      << text;

  // Once the way is clear, the next flush writes it.
  std::remove(HostPath(bundle_dir).c_str());
  cache().FlushWritePendingDelay(true, false);
  EXPECT_EQ(4, State("https://a.test/blocked.css"));
  EXPECT_EQ("body{}",
            HostRead(GetFullPathForUrl("https://a.test/blocked.css", "blocked", kVersion)));
}

TEST_F(MemoryCacheTest, FlushNeverWaitsForTheIOPumpUnderTheLock) {
  for (int i = 0; i < 8; ++i)
    Add("https://a.test/r" + std::to_string(i), std::string(64, 'a' + i));
  // IO-pump work that takes the resource lock while the flush waits for
  // the pump: holding the lock across the wait would block both for good.
  std::atomic<bool> io_done{false};
  kro::PostTask(kro::kIOThread, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cache().ClearBundleInMemory("some-other-bundle");
    (void)cache().HasMemoryResource("x");
    io_done = true;
  });
  auto flush = std::async(std::launch::async, [&] { cache().FlushWritePendingDelay(true, false); });
  if (flush.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    fprintf(stderr, "flush and IO pump wait on each other\n");
    std::abort();
  }
  EXPECT_TRUE(io_done.load());
  for (int i = 0; i < 8; ++i) {
    const std::string url = "https://a.test/r" + std::to_string(i);
    EXPECT_EQ(4, State(url)) << url;
    EXPECT_EQ(std::string(64, 'a' + i), HostRead(BodyPath(url, kBundle))) << url;
  }
}

TEST_F(MemoryCacheTest, RemovedOrReplacedEntryIsNotWrittenByAPendingFlush) {
  Add("https://a.test/gone", "old bytes");
  Add("https://a.test/replaced", "old bytes");
  // Hold the IO pump so the flush's writes queue behind the changes below.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  kro::PostTask(kro::kIOThread, [released] { released.wait(); });
  auto flush = std::async(std::launch::async, [&] { cache().FlushWritePendingDelay(true, false); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  cache().RemoveMemoryResource(kBundle, "https://a.test/gone");
  Add("https://a.test/replaced", "new bytes", 0);
  release.set_value();
  flush.wait();

  EXPECT_FALSE(HostExists(BodyPath("https://a.test/gone", kBundle)));
  EXPECT_FALSE(HostExists(BodyPath("https://a.test/replaced", kBundle)));
  EXPECT_EQ(0, State("https://a.test/replaced"));
}

TEST_F(MemoryCacheTest, BoundDropsWrittenEntriesThenWritesWhatStillDoesNotFit) {
  ScopedMemoryBound bound(100);
  Add("https://a.test/w1", std::string(40, '1'));
  Add("https://a.test/w2", std::string(40, '2'));
  cache().FlushWritePendingDelay(true, false);
  ASSERT_EQ(4, State("https://a.test/w1"));
  ASSERT_EQ(4, State("https://a.test/w2"));
  std::shared_ptr<ContentReader> open_reader = cache().GetReaderCache("https://a.test/w1");
  ASSERT_TRUE(open_reader);

  // 80 held + 70 passes 100: both written entries make room.
  EXPECT_EQ(0, Add("https://a.test/p1", std::string(70, 'p')));
  EXPECT_TRUE(Has("https://a.test/p1"));
  EXPECT_FALSE(Has("https://a.test/w1"));
  EXPECT_FALSE(Has("https://a.test/w2"));
  EXPECT_EQ(70u, cache().memory_bytes());
  // Dropped entries are on disk, and an open reader still reads the whole
  // body.
  EXPECT_EQ(std::string(40, '1'), ReadThrough(*open_reader, 16));
  EXPECT_EQ(std::string(40, '2'), HostRead(BodyPath("https://a.test/w2", kBundle)));

  // Pending entries are never dropped: this body is written at once.
  test::LogCapture log;
  EXPECT_EQ(0, Add("https://a.test/p2", std::string(60, 'q')));
  EXPECT_FALSE(Has("https://a.test/p2"));
  EXPECT_EQ(std::string(60, 'q'), HostRead(BodyPath("https://a.test/p2", kBundle)));
  EXPECT_NE(std::string::npos, log.Text().find("over memory bound, written at once"));
  EXPECT_TRUE(Has("https://a.test/p1"));
  EXPECT_LE(cache().memory_bytes(), 100u);

  // Larger than the bound itself: written, and nothing dropped for it.
  Add("https://a.test/w3", std::string(10, '3'));
  cache().FlushWritePendingDelay(true, false);
  EXPECT_EQ(0, Add("https://a.test/huge", std::string(101, 'h')));
  EXPECT_FALSE(Has("https://a.test/huge"));
  EXPECT_TRUE(Has("https://a.test/w3"));
  EXPECT_EQ(std::string(101, 'h'), HostRead(BodyPath("https://a.test/huge", kBundle)));

  // A replacement that no longer fits leaves no old body to be served.
  EXPECT_EQ(0, Add("https://a.test/p1", std::string(95, 'n')));
  EXPECT_TRUE(Has("https://a.test/p1"));
  EXPECT_EQ(95u, cache().memory_bytes());
  EXPECT_FALSE(Has("https://a.test/w3"));
  EXPECT_EQ(0, Add("https://a.test/p1", std::string(120, 'm')));
  EXPECT_FALSE(Has("https://a.test/p1"));
  EXPECT_EQ(std::string(120, 'm'), HostRead(BodyPath("https://a.test/p1", kBundle)));
  EXPECT_EQ(0u, cache().memory_bytes());
}

// Delayed passes run on the file pump after the interval (200 ms on the
// stepped monotonic clock). A step goes 1 ms past it: a due time is a sum of
// seconds in floating point, which may land a hair after the exact step.
constexpr uint64_t kPastInterval = 201;
TEST_F(MemoryCacheTest, DelayedPassIsScheduledOnceAndClearsItsMarkWhenDone) {
  Add("https://a.test/d1", "d1");
  Add("https://a.test/d2", "d2");
  cache().FlushWritePendingDelay(false, false);
  EXPECT_TRUE(cache().flush_pending_for_testing());
  StepClock(100);
  // Already scheduled: a second pass would be due 100 ms after the first.
  cache().FlushWritePendingDelay(false, false);
  DrainPumps();
  EXPECT_EQ(3, State("https://a.test/d1")) << "ran before its interval";

  StepClock(kPastInterval - 100);
  DrainPumps();
  EXPECT_EQ(4, State("https://a.test/d1"));
  EXPECT_EQ(4, State("https://a.test/d2"));
  EXPECT_EQ("d2", HostRead(BodyPath("https://a.test/d2", kBundle)));
  EXPECT_FALSE(cache().flush_pending_for_testing());
  Add("https://a.test/late", "late");
  StepClock(100);
  DrainPumps();
  EXPECT_EQ(3, State("https://a.test/late")) << "the second call scheduled a pass";

  // A finished pass lets the next delayed flush be scheduled.
  Add("https://a.test/d3", "d3");
  cache().FlushWritePendingDelay(false, true);
  EXPECT_TRUE(cache().flush_pending_for_testing());
  StepClock(kPastInterval);
  DrainPumps();
  EXPECT_EQ(4, State("https://a.test/d3"));
  EXPECT_FALSE(cache().flush_pending_for_testing());
}

// A wall clock that moves 1 s at every reading, so each written entry uses
// up the pass's 200 ms budget.
std::atomic<uint64_t> g_racing_ms{0};
uint64_t RacingFileTime() {
  const uint64_t ms = g_racing_ms.fetch_add(1000) + 1000;
  return (ms * 1000 + kMicrosecondsFrom1601To1970) * 10;
}

TEST_F(MemoryCacheTest, IdlePassStopsAtItsBudgetAndGoesOnLater) {
  const std::vector<std::string> urls = {"https://a.test/i1", "https://a.test/i2",
                                         "https://a.test/i3"};
  for (const std::string& url : urls)
    Add(url, url);
  g_racing_ms = test::kStartMs;
  SetClockSourcesForTesting(&test::SteppedSeconds, &RacingFileTime);

  auto written = [&] {
    int n = 0;
    for (const std::string& url : urls)
      n += State(url) == 4 ? 1 : 0;
    return n;
  };
  cache().FlushWritePendingDelay(false, true);
  StepClock(kPastInterval);
  DrainPumps();
  // One entry, then the budget is spent: the mark is cleared and a
  // follow-up waits for the interval.
  EXPECT_EQ(1, written());
  EXPECT_FALSE(cache().flush_pending_for_testing());
  StepClock(kPastInterval);  // The follow-up schedules the next pass...
  DrainPumps();
  EXPECT_TRUE(cache().flush_pending_for_testing());
  EXPECT_EQ(1, written());
  StepClock(kPastInterval);  // ...which writes one more.
  DrainPumps();
  EXPECT_EQ(2, written());
  for (int i = 0; i < 4; ++i) {
    StepClock(kPastInterval);
    DrainPumps();
  }
  EXPECT_EQ(3, written());
  for (const std::string& url : urls)
    EXPECT_EQ(url, HostRead(BodyPath(url, kBundle))) << url;

  // Without in_idle one pass writes everything, whatever the clock says.
  for (const std::string& url : urls)
    Add(url, url + "!");
  cache().FlushWritePendingDelay(false, false);
  StepClock(kPastInterval);
  DrainPumps();
  EXPECT_EQ(3, written());
  SetClockSourcesForTesting(&test::SteppedSeconds, &test::SteppedFileTime);
}

}  // namespace
}  // namespace drav::cache
