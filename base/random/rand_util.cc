#include "base/random/rand_util.h"

#include <sys/random.h>

#include <algorithm>
#include <limits>

#include "base/check.h"
#include "winsys/base/eintr.h"

namespace base {

void RandBytes(void* output, size_t output_length) {
  uint8_t* position = static_cast<uint8_t*>(output);
  size_t remaining = output_length;
  while (remaining > 0) {
    // The source hands out at most this much per call; larger requests come
    // back short and are resumed.
    const size_t chunk = std::min<size_t>(remaining, std::numeric_limits<uint32_t>::max());
    const ssize_t written = winsys::HandleEintr([&] { return getrandom(position, chunk, 0); });
    if (written < 0) {
      // No usable random source: carrying on with predictable bytes would be
      // worse than stopping.
      IMMEDIATE_CRASH();
    }
    position += written;
    remaining -= static_cast<size_t>(written);
  }
}

void RandBytes(std::span<uint8_t> output) {
  RandBytes(output.data(), output.size());
}

uint64_t RandUint64() {
  uint64_t value;
  RandBytes(&value, sizeof(value));
  return value;
}

int RandInt(int min, int max) {
  CHECK_LE(min, max);
  // 1 to 2^32, so the arithmetic is done in 64 bits.
  const uint64_t range = static_cast<uint64_t>(static_cast<int64_t>(max) - min) + 1;
  // Draws above the last whole multiple of `range` would favour small
  // remainders; they are drawn again.
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const uint64_t limit = kMax - (kMax % range) - 1;
  uint64_t value;
  do {
    value = RandUint64();
  } while (value > limit);
  return static_cast<int>(min + static_cast<int64_t>(value % range));
}

double internal::LowBitsToUnitInterval(uint64_t bits) {
  constexpr uint64_t kMask = (uint64_t{1} << 53) - 1;
  return static_cast<double>(bits & kMask) * 0x1.0p-53;
}

double RandDouble() {
  return internal::LowBitsToUnitInterval(RandUint64());
}

FastRandomGenerator::FastRandomGenerator() : s0_(RandUint64()), s1_(RandUint64()) {}

FastRandomGenerator::FastRandomGenerator(uint64_t s0, uint64_t s1) : s0_(s0), s1_(s1) {}

uint64_t FastRandomGenerator::NextUint64() {
  uint64_t t = s0_;
  const uint64_t u = s1_;
  s0_ = u;
  t ^= t << 23;
  s1_ = t ^ u ^ (t >> 17) ^ (u >> 26);
  return s1_ + u;
}

double FastRandomGenerator::NextDouble() {
  return static_cast<double>(NextUint64() >> 11) * 0x1.0p-53;
}

MetricsSampler::MetricsSampler(const FastRandomGenerator& generator) : generator_(generator) {}

bool MetricsSampler::ShouldSample(double probability) {
  return probability > generator_.NextDouble();
}

}  // namespace base
