// Non-cryptographic 64-bit hashes for hash tables.
//
// HashSpan64 hashes a byte span with CityHash64 (version 1.1), so a value is
// the same in every process and on every run; HashIntPair64 mixes two 64-bit
// integers. Neither is fit for security uses: both are easy to collide on
// purpose.

#ifndef BASE_HASH_HASH_H_
#define BASE_HASH_HASH_H_

#include <cstdint>
#include <span>

namespace base {

// CityHash64 (version 1.1) of the bytes. The empty span hashes to
// 0x9AE16A3B2F90404F.
uint64_t HashSpan64(std::span<const uint8_t> data);

// A hash of the pair: each 32-bit half of both values is multiplied by its own
// odd constant and the four products are summed, wrapping at 64 bits. (1, 0)
// gives 842304669, (0, 1) gives 937041849.
uint64_t HashIntPair64(uint64_t first, uint64_t second);

}  // namespace base

#endif  // BASE_HASH_HASH_H_
