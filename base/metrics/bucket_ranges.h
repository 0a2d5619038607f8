// BucketRanges: the boundaries of a bucketed histogram with their CRC
// checksum. Bucket i holds samples s with ranges[i] <= s < ranges[i + 1].
// Canonical copies are shared through the statistics recorder.

#ifndef BASE_METRICS_BUCKET_RANGES_H_
#define BASE_METRICS_BUCKET_RANGES_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/metrics/histogram_base.h"

namespace base {

class BucketRanges {
 public:
  // `num_ranges` zeroed boundaries (bucket count + 1).
  explicit BucketRanges(size_t num_ranges);
  BucketRanges(const BucketRanges&) = delete;
  BucketRanges& operator=(const BucketRanges&) = delete;

  size_t size() const { return ranges_.size(); }
  size_t bucket_count() const { return ranges_.empty() ? 0 : ranges_.size() - 1; }
  HistogramSample range(size_t i) const { return ranges_[i]; }
  void set_range(size_t i, HistogramSample value) { ranges_[i] = value; }
  const std::vector<HistogramSample>& data() const { return ranges_; }

  uint32_t checksum() const { return checksum_; }
  void set_checksum(uint32_t checksum) { checksum_ = checksum; }
  // CRC-32 (reflected table, register seeded with the boundary count, no
  // final inversion) of the boundaries as little-endian bytes; 0 when empty.
  uint32_t CalculateChecksum() const;
  void ResetChecksum() { checksum_ = CalculateChecksum(); }
  bool HasValidChecksum() const { return CalculateChecksum() == checksum_; }
  // Equal checksums and boundaries.
  bool Equals(const BucketRanges* other) const;

  // Reference to the persistent copy; 0 while there is none.
  uint32_t persistent_reference() const { return reference_.load(std::memory_order_acquire); }
  void set_persistent_reference(uint32_t ref) const {
    reference_.store(ref, std::memory_order_release);
  }

 private:
  std::vector<HistogramSample> ranges_;
  uint32_t checksum_ = 0;
  mutable std::atomic<uint32_t> reference_{0};
};

// The CRC step the checksum uses, exposed for other fixed records.
uint32_t Crc32(uint32_t sum, const void* data, size_t size);

}  // namespace base

#endif  // BASE_METRICS_BUCKET_RANGES_H_
