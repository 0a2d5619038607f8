// Random numbers.
//
// RandBytes and the functions built on it draw from the operating system's
// cryptographically strong source and may be called from any thread; they
// never fail (a source that cannot deliver stops the process).
// FastRandomGenerator is a cheap non-cryptographic generator for sampling
// decisions, seeded once from that source; MetricsSampler uses one to decide
// whether to record a sample.

#ifndef BASE_RANDOM_RAND_UTIL_H_
#define BASE_RANDOM_RAND_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace base {

// Fills `output_length` bytes at `output` with random bytes. Interrupted or
// partial reads of the source are resumed; any other failure of the source
// stops the process. A length of 0 does nothing.
void RandBytes(void* output, size_t output_length);
void RandBytes(std::span<uint8_t> output);

// A random 64-bit value.
uint64_t RandUint64();

// A value uniformly distributed over [min, max], both included. Requires
// min <= max (otherwise the process stops); the whole 32-bit range is allowed.
int RandInt(int min, int max);

// A value uniformly distributed over [0, 1): 53 random bits scaled by 2^-53,
// so 1.0 is never returned.
double RandDouble();

namespace internal {

// The double in [0, 1) that RandDouble makes of the random word `bits`: its
// low 53 bits times 2^-53.
double LowBitsToUnitInterval(uint64_t bits);

}  // namespace internal

// A fast, non-cryptographic generator (xorshift128+). Its outputs are
// predictable from earlier ones: use it only where that cannot matter.
// Belongs to one sequence.
class FastRandomGenerator {
 public:
  // Seeds both state words from RandUint64.
  FastRandomGenerator();
  // Starts from the given state, for reproducible sequences. A state of two
  // zero words only ever yields 0.
  FastRandomGenerator(uint64_t s0, uint64_t s1);

  // Advances the state one step and returns its 64-bit output.
  uint64_t NextUint64();
  // Advances one step and returns the output's top 53 bits scaled into
  // [0, 1).
  double NextDouble();

 private:
  uint64_t s0_;
  uint64_t s1_;
};

// Decides whether to record a sample of a metric, with its own fast
// generator. Belongs to one sequence.
class MetricsSampler {
 public:
  MetricsSampler() = default;
  // Uses `generator` (e.g. a seeded one for reproducible decisions).
  explicit MetricsSampler(const FastRandomGenerator& generator);

  // Takes one generator step; true when `probability` is above the step's
  // double in [0, 1). A probability of 0 or below is never sampled, one of 1
  // or above always.
  bool ShouldSample(double probability);

 private:
  FastRandomGenerator generator_;
};

}  // namespace base

#endif  // BASE_RANDOM_RAND_UTIL_H_
