// Support for the index tests: a CacheTest whose storage and indexes start
// empty and are reset afterwards, a clock the test steps, recording seams,
// and the index files read and written by Python's cbor2 (the oracle). For
// tests only.

#ifndef DRAV_CACHE_INDEX_TEST_SUPPORT_H_
#define DRAV_CACHE_INDEX_TEST_SUPPORT_H_

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "drav/cache/bundle_index.h"
#include "drav/cache/cache_index.h"
#include "drav/cache/cache_test_support.h"
#include "drav/cache/index_storage.h"
#include "drav/cache/index_storage_seams.h"
#include "drav/common/drav_time.h"
#include "drav/common/kro/task_pump.h"
#include "gtest/gtest.h"
#include "testing/run_command.h"

namespace drav::cache::test {

// 2024-01-01 00:00 UTC in ms, where the stepped clock starts.
inline constexpr uint64_t kStartMs = 1'704'067'200'000ull;

// The stepped clock: both clocks read `g_now_ms`.
inline std::atomic<uint64_t> g_now_ms{kStartMs};
inline double SteppedSeconds() {
  return static_cast<double>(g_now_ms.load()) / 1000.0;
}
inline uint64_t SteppedFileTime() {
  return (g_now_ms.load() * 1000 + kMicrosecondsFrom1601To1970) * 10;
}

// The bytes of hexadecimal text ("61 31 A0"; blanks are skipped).
inline std::string Bytes(const std::string& hex) {
  std::string out;
  std::string digits;
  for (char c : hex) {
    if (c == ' ')
      continue;
    digits += c;
    if (digits.size() == 2) {
      out += static_cast<char>(std::stoi(digits, nullptr, 16));
      digits.clear();
    }
  }
  return out;
}

class RecordingSizeTotal : public CacheSizeTotal {
 public:
  uint64_t GetTotalSize() override { return total.load(); }
  void AddToTotalSize(uint64_t size) override { total += size; }
  std::atomic<uint64_t> total{0};
};

class RecordingEventSink : public ResourceEventSink {
 public:
  void NotifyEvent(int32_t event) override {
    std::lock_guard<std::mutex> hold(lock);
    events.push_back(event);
  }
  std::vector<int32_t> Events() {
    std::lock_guard<std::mutex> hold(lock);
    return events;
  }
  std::mutex lock;
  std::vector<int32_t> events;
};

class IndexTest : public CacheTest {
 protected:
  IndexTest() {
    g_now_ms = kStartMs;
    SetClockSourcesForTesting(&SteppedSeconds, &SteppedFileTime);
    IndexStorage::ResetForTesting();
    SetCacheSizeTotal(&total_);
    SetResourceEventSink(&events_);
  }
  ~IndexTest() override {
    // Work still queued must not outlive the test's root.
    RunPumps();
    IndexStorage::ResetForTesting();
    SetCacheSizeTotal(nullptr);
    SetResourceEventSink(nullptr);
    SetClockSourcesForTesting(nullptr, nullptr);
  }

  // Lets the IO and File pumps run what is due.
  static void RunPumps() {
    for (int type : {kro::kIOThread, kro::kFileThread}) {
      kro::PostTask(
          type, [] {}, true);
      kro::PostTask(
          type, [] {}, true);
    }
  }

  static std::string HostRead(const std::string& windows_path) {
    std::ifstream in(HostPath(windows_path), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  static void HostWrite(const std::string& windows_path, const std::string& bytes) {
    const std::string host = HostPath(windows_path);
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    std::ofstream(host, std::ios::binary) << bytes;
  }
  static bool HostExists(const std::string& windows_path) {
    return std::filesystem::exists(std::filesystem::symlink_status(HostPath(windows_path)));
  }

  // Runs the oracle: `command` (read-cache, write-bundle, ...) on the file.
  static testing::AssertionResult Oracle(const std::string& command,
                                         const std::string& windows_path,
                                         const std::string& input,
                                         std::string* output) {
    winsys::test::CommandOptions options;
    options.input = input;
    const winsys::test::CommandResult result = winsys::test::RunCommand(
        {KV_DRAV_PYTHON_WITH_CBOR2, KV_DRAV_INDEX_CBOR2_ORACLE, command, HostPath(windows_path)},
        options);
    if (result.exit_code != 0)
      return testing::AssertionFailure()
             << command << " exited " << result.exit_code << ": " << result.err;
    if (output)
      *output = result.out;
    return testing::AssertionSuccess();
  }

  RecordingSizeTotal total_;
  RecordingEventSink events_;
};

}  // namespace drav::cache::test

#endif  // DRAV_CACHE_INDEX_TEST_SUPPORT_H_
