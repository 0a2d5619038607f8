// Recording one sample into an exponential histogram (1..10000, 50 buckets):
// our Histogram::Add against Boost.Histogram (a variable axis over the same
// boundaries with thread-safe counters) and a plain baseline (binary search
// plus a relaxed atomic increment in a fixed array). The same 1024
// log-spread samples feed all three.
//
// "/1thread" records alone; "/2threads" records while a second thread
// records into the same histogram without pause, so the counters are shared
// between two cores. Our histogram also keeps the sum and the redundant count,
// which the others do not.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/histogram.hpp>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "base/metrics/bucket_ranges.h"
#include "base/metrics/histogram.h"

namespace {

constexpr int kMin = 1;
constexpr int kMax = 10000;
constexpr size_t kBuckets = 50;

const std::vector<int>& Samples() {
  static const std::vector<int> samples = [] {
    std::vector<int> out;
    uint32_t state = 12345;
    for (int i = 0; i < 1024; ++i) {
      state = state * 1664525u + 1013904223u;
      const double unit = (state >> 8) / static_cast<double>(1u << 24);
      out.push_back(static_cast<int>(std::exp(unit * std::log(20000.0))));
    }
    return out;
  }();
  return samples;
}

const std::vector<int>& Boundaries() {
  static const std::vector<int> boundaries = [] {
    base::BucketRanges ranges(kBuckets + 1);
    base::Histogram::InitializeBucketRanges(kMin, kMax, &ranges);
    return ranges.data();
  }();
  return boundaries;
}

// The plain baseline: the bucket by binary search, then one atomic add.
struct AtomicArray {
  std::array<std::atomic<int32_t>, kBuckets> counts{};
  void Add(int sample) {
    const std::vector<int>& r = Boundaries();
    const size_t bucket = std::upper_bound(r.begin() + 1, r.end() - 1, sample) - r.begin() - 1;
    counts[bucket].fetch_add(1, std::memory_order_relaxed);
  }
};

auto MakeBoostHistogram() {
  // Boundaries 1..10000 as a variable axis; Boost adds its own under- and
  // overflow bins, as ours has bucket 0 and the last bucket.
  std::vector<double> edges(Boundaries().begin() + 1, Boundaries().end() - 1);
  return boost::histogram::make_histogram_with(
      boost::histogram::dense_storage<boost::histogram::accumulators::count<uint32_t, true>>(),
      boost::histogram::axis::variable<>(edges));
}

// Runs `add` in the timed loop, with a second thread calling it meanwhile when
// `contended`.
template <typename AddFn>
void RunAdds(benchmark::State& state, bool contended, AddFn add) {
  const std::vector<int>& samples = Samples();
  std::atomic<bool> stop{false};
  std::thread other;
  if (contended) {
    other = std::thread([&] {
      size_t i = 512;
      while (!stop.load(std::memory_order_relaxed))
        add(samples[i++ & 1023]);
    });
  }
  size_t i = 0;
  for (auto _ : state)
    add(samples[i++ & 1023]);
  stop.store(true);
  if (other.joinable())
    other.join();
  state.SetItemsProcessed(state.iterations());
}

void Ours(benchmark::State& state, bool contended) {
  static base::HistogramBase* histogram =
      base::Histogram::FactoryGet("Bench.HistogramAdd", kMin, kMax, kBuckets, 0);
  RunAdds(state, contended, [](int sample) { histogram->Add(sample); });
}

void Boost(benchmark::State& state, bool contended) {
  static auto histogram = MakeBoostHistogram();
  RunAdds(state, contended, [](int sample) { histogram(sample); });
  benchmark::DoNotOptimize(histogram.at(3));
}

void Baseline(benchmark::State& state, bool contended) {
  static AtomicArray counts;
  RunAdds(state, contended, [](int sample) { counts.Add(sample); });
  benchmark::DoNotOptimize(counts.counts[3].load());
}

BENCHMARK_CAPTURE(Ours, one, false)->Name("HistogramAdd/1thread/ours");
BENCHMARK_CAPTURE(Boost, one, false)->Name("HistogramAdd/1thread/boost_histogram");
BENCHMARK_CAPTURE(Baseline, one, false)->Name("HistogramAdd/1thread/atomic_array");
BENCHMARK_CAPTURE(Ours, two, true)->Name("HistogramAdd/2threads/ours");
BENCHMARK_CAPTURE(Boost, two, true)->Name("HistogramAdd/2threads/boost_histogram");
BENCHMARK_CAPTURE(Baseline, two, true)->Name("HistogramAdd/2threads/atomic_array");

}  // namespace
