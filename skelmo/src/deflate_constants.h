// Deflate's length and distance tables (RFC 1951, section 3.2.5), shared by
// the Skeler, which adds extra bits to a base, and the Huffer, which finds
// the base for a value. Each base table ends with 65,535 after its last
// entry so that a search for the first base above a value always stops.
//
// Internal to skelmo/src.

#ifndef SKELMO_SRC_DEFLATE_CONSTANTS_H_
#define SKELMO_SRC_DEFLATE_CONSTANTS_H_

#include <stddef.h>
#include <stdint.h>

namespace skelmo {

// Length symbols 257-285, by symbol - 257.
inline constexpr size_t kNumLengthSymbols = 29;
inline constexpr uint16_t kLengthBases[kNumLengthSymbols + 1] = {
    3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23,  27,
    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 65535};
inline constexpr uint8_t kLengthExtraBitCounts[kNumLengthSymbols] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// Distance symbols 0-29.
inline constexpr size_t kNumDistanceSymbols = 30;
inline constexpr uint16_t kDistanceBases[kNumDistanceSymbols + 1] = {
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129,  193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 65535};
inline constexpr uint8_t kDistanceExtraBitCounts[kNumDistanceSymbols] = {
    0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

}  // namespace skelmo

#endif  // SKELMO_SRC_DEFLATE_CONSTANTS_H_
