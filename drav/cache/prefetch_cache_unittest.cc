/*
 * Tests the prefetch cache through its singleton: header waits and timeouts, reads that consume
 * queued buffers while a producer thread adds them, bounded read waits, max-age expiry, single use
 * of a response and the repeating idle clearing. Producers are plain threads that call the
 * record's methods, and waits are shortened with SetWaitsForTesting. The idle clearing's pump task
 * is driven with the fixture's StepClock and DrainPumps.
 */
#include "drav/cache/prefetch_cache.h"

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drav/cache/resource_cache_test_support.h"
#include "drav/network/io_buffer.h"
#include "gtest/gtest.h"

namespace drav::cache {
namespace {

using Clock = std::chrono::steady_clock;
using test::ResourceCacheTest;

constexpr char kHeader[] = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n";

std::shared_ptr<net::IOBuffer> Buffer(const std::string& bytes) {
  return net::IOBuffer::Create(bytes.data(), bytes.size());
}

class PrefetchCacheTest : public ResourceCacheTest {
 protected:
  PrefetchCache& cache() { return PrefetchCache::GetInstance(); }

  // Insertion goes through AddResource, which may run ClearIdleCache at once, so the tests make a
  // record invalid only after inserting it.
  std::shared_ptr<PrecacheResourceData> Insert(const std::string& key, int32_t max_age = 60) {
    auto data = std::make_shared<PrecacheResourceData>("https://p.test/" + key, key, max_age);
    cache().AddResource(data);
    return data;
  }
  int32_t Count(const std::string& key, int32_t event) {
    return cache().GetEventCountForTesting(key, event);
  }
};

TEST_F(PrefetchCacheTest, UnknownKeyGivesNullAndCountsNothing) {
  EXPECT_FALSE(cache().GetResource("absent"));
  EXPECT_FALSE(cache().AbandonResource("absent"));
  // 15 is kEventCount, so every countable event is checked.
  for (int32_t event = 0; event < 15; ++event)
    EXPECT_EQ(0, Count("absent", event)) << event;
}

TEST_F(PrefetchCacheTest, LookupWaitsForTheHeaderAProducerSends) {
  std::shared_ptr<PrecacheResourceData> data = Insert("page");
  std::thread producer([data] {
    // Late enough that the lookup is waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    data->StartResponse(kHeader);
  });
  std::shared_ptr<ResourceImpl> resource = cache().GetResource("page");
  producer.join();
  ASSERT_TRUE(resource);
  // One wait and one found header: StartResponse woke the wait before it timed out.
  EXPECT_EQ(1, Count("page", PrefetchCache::kEventWaitHeader));
  EXPECT_EQ(1, Count("page", PrefetchCache::kEventHeaderFound));
  EXPECT_EQ(0, Count("page", PrefetchCache::kEventHeaderTimeout));

  EXPECT_EQ("https://p.test/page", std::string(resource->GetUrl()->data()));
  EXPECT_EQ(1, resource->GetReason());
  EXPECT_EQ(0, resource->GetSize());
  const StringRefImpl* header = resource->GetRawHeader();
  EXPECT_EQ(kHeader, std::string(header->data(), header->size()));
  // The pointer is the same because the header copy is made on the first call and kept.
  EXPECT_EQ(header, resource->GetRawHeader());
}

TEST_F(PrefetchCacheTest, HeaderThatNeverComesTimesOut) {
  std::shared_ptr<PrecacheResourceData> data = Insert("silent");
  // This sets a 40 ms header wait; the read wait plays no part in this test.
  data->SetWaitsForTesting(40, 1000);
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(cache().GetResource("silent"));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(40));
  // A timeout logs three events: the wait, the timeout and, from GetResource, the empty header.
  EXPECT_EQ(1, Count("silent", PrefetchCache::kEventWaitHeader));
  EXPECT_EQ(1, Count("silent", PrefetchCache::kEventHeaderTimeout));
  EXPECT_EQ(1, Count("silent", PrefetchCache::kEventEmptyHeader));
  EXPECT_EQ(0, Count("silent", PrefetchCache::kEventHeaderFound));
}

TEST_F(PrefetchCacheTest, ReadsCopyFromOneBufferAtATimeWhileDataArrives) {
  std::shared_ptr<PrecacheResourceData> data = Insert("stream");
  data->StartResponse(kHeader);
  std::shared_ptr<ResourceImpl> resource = cache().GetResource("stream");
  ASSERT_TRUE(resource);

  // This is set after the first read, so the second buffer is appended only after that read has
  // returned.
  std::promise<void> first_read_done;
  std::thread producer([data, done = first_read_done.get_future()]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    data->AppendData(Buffer("hello"));
    done.wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    data->AppendData(Buffer("world!"));
    data->Complete();
  });

  struct Case {
    uint32_t length;
    int32_t result;
    const char* bytes;
  };
  // Fewer bytes than a buffer holds: exactly those, and the next read goes
  // on at the offset; more: only the rest of that buffer.
  const Case kCases[] = {
      {3, 3, "hel"},
      {10, 2, "lo"},
      {2, 2, "wo"},
      {10, 4, "rld!"},
  };
  // Trace: "hello" is 5 bytes, so the first read takes 3 and leaves offset 3, and the second takes
  // 2 and pops it. "world!" is 6 bytes, taken as 2 and then 4. The first read waits, since the
  // record holds only a header when the read is called.
  bool first = true;
  for (const Case& c : kCases) {
    char out[16] = {};
    EXPECT_EQ(c.result, resource->Read(out, c.length)) << c.bytes;
    EXPECT_EQ(c.bytes, std::string(out, c.result > 0 ? static_cast<size_t>(c.result) : 0));
    // Each successful read leaves the status at kReadReading.
    EXPECT_EQ(PrecacheResourceData::kReadReading, data->read_status());
    if (first) {
      first_read_done.set_value();
      first = false;
    }
  }
  producer.join();
  char out[4];
  // Complete and consumed.
  EXPECT_EQ(-1, resource->Read(out, sizeof(out)));
  EXPECT_EQ(PrecacheResourceData::kReadAbandoned, data->read_status());
}

TEST_F(PrefetchCacheTest, ReadWaitForDataIsBounded) {
  std::shared_ptr<PrecacheResourceData> data = Insert("stalled");
  data->StartResponse(kHeader);
  data->SetWaitsForTesting(1000, 50);
  char out[8];
  const Clock::time_point start = Clock::now();
  // With a header but no data, Read waits out its 50 ms read wait and gives up, well short of the
  // 30 s default.
  EXPECT_EQ(-1, data->Read(out, sizeof(out)));
  const Clock::duration spent = Clock::now() - start;
  EXPECT_GE(spent, std::chrono::milliseconds(50));
  EXPECT_LT(spent, std::chrono::seconds(10));
  EXPECT_EQ(PrecacheResourceData::kReadAbandoned, data->read_status());

  // The bound holds while buffers are consumed faster than they come too.
  std::shared_ptr<PrecacheResourceData> slow = Insert("slow");
  slow->StartResponse(kHeader);
  slow->AppendData(Buffer("ab"));
  slow->SetWaitsForTesting(1000, 50);
  // Wanting 8 bytes with 2 available copies both and pops the buffer. The queue is then empty
  // while still receiving, so the next read waits out the bound.
  EXPECT_EQ(2, slow->Read(out, sizeof(out)));
  EXPECT_EQ(-1, slow->Read(out, sizeof(out)));
  EXPECT_EQ(PrecacheResourceData::kReadAbandoned, slow->read_status());
}

TEST_F(PrefetchCacheTest, ReadWithoutUsableDataFailsAtOnce) {
  struct Case {
    const char* name;
    void (*set_up)(PrecacheResourceData&);
  };
  const Case kCases[] = {
      {"no response", [](PrecacheResourceData&) {}},
      {"failed", [](PrecacheResourceData& d) { d.Fail(); }},
      {"complete and empty",
       [](PrecacheResourceData& d) {
         d.StartResponse(kHeader);
         d.Complete();
       }},
      {"null buffer",
       [](PrecacheResourceData& d) {
         d.StartResponse(kHeader);
         d.AppendData(nullptr);
       }},
  };
  // The null-buffer case passes Read's checks, because the status is receiving and the queue is
  // not empty, and fails in DoRead instead.
  for (const Case& c : kCases) {
    // Each case uses a fresh local record that is never inserted into the cache.
    PrecacheResourceData data("https://p.test/x", "x", 60);
    c.set_up(data);
    char out[4];
    EXPECT_EQ(-1, data.Read(out, sizeof(out))) << c.name;
    EXPECT_EQ(PrecacheResourceData::kReadAbandoned, data.read_status()) << c.name;
  }
}

TEST_F(PrefetchCacheTest, WaitingReaderStopsWhenTheResponseFails) {
  std::shared_ptr<PrecacheResourceData> data = Insert("failing");
  data->StartResponse(kHeader);
  auto reader = std::async(std::launch::async, [data] {
    char out[4];
    return data->Read(out, sizeof(out));
  });
  // Late enough that the reader is waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Fail wakes the waiting reader, which sees the failed status after the wait and returns.
  data->Fail();
  EXPECT_EQ(-1, reader.get());
  // This path leaves the read status as it was.
  EXPECT_EQ(PrecacheResourceData::kReadNone, data->read_status());
}

TEST_F(PrefetchCacheTest, CompleteResponseIsHandedOutUntilItsMaxAge) {
  std::shared_ptr<PrecacheResourceData> data = Insert("aged", 10);
  data->StartResponse(kHeader);
  data->Complete();
  struct Case {
    uint64_t step_ms;  // Before the lookup.
    bool handed_out;
  };
  // 10 ms either side of the max age: the clock is a floating-point count of
  // seconds.
  const Case kCases[] = {{0, true}, {9'990, true}, {20, false}, {5'000, false}};
  // Trace with a max age of 10 s: at 0 s and 9.99 s the floored age is 0 and 9, below 10. At 10.01
  // s and 15.01 s it is 10 and 15, so the lookup is refused and counted as kEventInvalid.
  uint64_t age_ms = 0;
  for (const Case& c : kCases) {
    StepClock(c.step_ms);
    age_ms += c.step_ms;
    // No resource is read, so the read status stays kReadNone and each valid lookup succeeds.
    EXPECT_EQ(c.handed_out, cache().GetResource("aged") != nullptr) << age_ms;
  }
  EXPECT_EQ(2, Count("aged", PrefetchCache::kEventInvalid));
  EXPECT_EQ(2, Count("aged", PrefetchCache::kEventHeaderFound));

  // The record is inserted before Fail so that AddResource's clearing cannot drop it; the lookup
  // then finds it and refuses it as invalid.
  std::shared_ptr<PrecacheResourceData> failed = Insert("failed");
  failed->StartResponse(kHeader);
  failed->Fail();
  EXPECT_FALSE(cache().GetResource("failed"));
}

TEST_F(PrefetchCacheTest, ResponseIsHandedOutToOneReaderOnly) {
  std::shared_ptr<PrecacheResourceData> data = Insert("once");
  data->StartResponse(kHeader);
  data->AppendData(Buffer("body"));
  std::shared_ptr<ResourceImpl> first = cache().GetResource("once");
  ASSERT_TRUE(first);
  // Not read yet: a second lookup still gets one.
  EXPECT_TRUE(cache().GetResource("once"));
  char out[8];
  // Wanting 8 bytes from a 4-byte buffer returns 4 and sets kReadReading, so the next lookup
  // counts kEventAlreadyRead.
  EXPECT_EQ(4, first->Read(out, sizeof(out)));
  EXPECT_FALSE(cache().GetResource("once"));
  EXPECT_EQ(1, Count("once", PrefetchCache::kEventAlreadyRead));

  std::shared_ptr<PrecacheResourceData> other = Insert("deleted");
  other->StartResponse(kHeader);
  // Abandoning keeps the entry but has the same effect on lookups as a started read.
  EXPECT_TRUE(cache().AbandonResource("deleted"));
  EXPECT_EQ(PrecacheResourceData::kReadAbandoned, other->read_status());
  EXPECT_FALSE(cache().GetResource("deleted"));
  EXPECT_EQ(1, Count("deleted", PrefetchCache::kEventAlreadyRead));
}

TEST_F(PrefetchCacheTest, IdleClearingDropsInvalidEntriesNotBeingRead) {
  // Records are made invalid only after all four are inserted, since any AddResource call may
  // clear at once. failed_reading is marked as being read before it fails.
  std::shared_ptr<PrecacheResourceData> receiving = Insert("receiving");
  receiving->StartResponse(kHeader);
  receiving->AppendData(Buffer("x"));
  std::shared_ptr<PrecacheResourceData> failed = Insert("failed");
  std::shared_ptr<PrecacheResourceData> failed_reading = Insert("failed-reading");
  std::shared_ptr<PrecacheResourceData> expired = Insert("expired", 1);
  expired->StartResponse(kHeader);
  expired->Complete();
  failed->Fail();
  failed_reading->set_read_status(PrecacheResourceData::kReadReading);
  failed_reading->Fail();
  // A one-second step: the floor of 1.0 is not below the max age of 1, so expired is now invalid.
  StepClock(1'000);
  ASSERT_EQ(4u, cache().size());

  cache().ClearIdleCache();
  // failed and expired are dropped, while receiving is still valid and failed-reading is being
  // read.
  EXPECT_EQ(2u, cache().size());
  // The kept invalid one is still found (and refused); the dropped ones are
  // not found at all.
  EXPECT_FALSE(cache().GetResource("failed-reading"));
  EXPECT_EQ(1, Count("failed-reading", PrefetchCache::kEventInvalid));
  EXPECT_FALSE(cache().GetResource("failed"));
  EXPECT_FALSE(cache().GetResource("expired"));
  EXPECT_EQ(0, Count("failed", PrefetchCache::kEventInvalid));
  EXPECT_EQ(0, Count("expired", PrefetchCache::kEventInvalid));
  EXPECT_TRUE(cache().GetResource("receiving"));

  // The clearing repeats by itself on the work pump.
  receiving->Fail();
  failed_reading->set_read_status(PrecacheResourceData::kReadAbandoned);
  // This steps past the 300 000 ms interval, so draining runs the pending clear, which now finds
  // both remaining entries invalid and not being read.
  StepClock(320'000);
  DrainPumps();
  EXPECT_EQ(0u, cache().size());
}

}  // namespace
}  // namespace drav::cache
