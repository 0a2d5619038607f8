#include "bsdiff/bsdiff.h"

#include <cstdint>

namespace {

// A control word: 63-bit magnitude, little-endian, sign in the top bit.
// Zero with the sign bit set reads as 0.
int64_t DecodeControlWord(const uint8_t bytes[8]) {
  uint64_t magnitude = 0;
  for (int i = 7; i >= 0; --i)
    magnitude = (magnitude << 8) | bytes[i];
  const bool negative = (magnitude >> 63) != 0;
  const int64_t value = static_cast<int64_t>(magnitude & INT64_MAX);
  return negative ? -value : value;
}

// Adds to out[i] (0 <= i < length) the old byte at old_position + i where
// that position lies inside the old buffer; the rest keep the patch bytes.
// The range is split up front so that the inner loop has no bounds test and
// vectorises. `length` is at most 2^31 - 1, which keeps every sum below in
// range.
void AddOldBytes(const uint8_t* old_data,
                 int64_t old_size,
                 int64_t old_position,
                 uint8_t* out,
                 int64_t length) {
  if (old_position >= old_size || old_position <= -length)
    return;
  const int64_t old_start = old_position < 0 ? 0 : old_position;
  const int64_t skipped = old_start - old_position;
  int64_t count = length - skipped;
  if (count > old_size - old_start)
    count = old_size - old_start;
  const uint8_t* from = old_data + old_start;
  uint8_t* to = out + skipped;
  for (int64_t i = 0; i < count; ++i)
    to[i] = static_cast<uint8_t>(to[i] + from[i]);
}

}  // namespace

extern "C" int32_t bspatch(const uint8_t* old_data,
                           int64_t old_size,
                           uint8_t* new_data,
                           int64_t new_size,
                           struct bspatch_input* input) {
  if (new_size < 1)
    return 0;
  int64_t old_position = 0;
  int64_t new_position = 0;
  for (;;) {
    int64_t control[3];
    for (int64_t& word : control) {
      uint8_t bytes[8];
      if (input->read(input, bytes, 8) != 0)
        return -1;
      word = DecodeControlWord(bytes);
    }
    const int64_t diff_length = control[0];
    const int64_t extra_length = control[1];
    const int64_t adjustment = control[2];
    if (diff_length < 0 || diff_length > INT32_MAX || extra_length < 0 ||
        extra_length > INT32_MAX) {
      return -1;
    }
    // new_position <= new_size holds throughout, so these differences cannot
    // overflow where a sum could.
    if (diff_length > new_size - new_position)
      return -1;
    if (input->read(input, new_data + new_position, static_cast<int32_t>(diff_length)) != 0)
      return -1;
    AddOldBytes(old_data, old_size, old_position, new_data + new_position, diff_length);
    new_position += diff_length;

    if (extra_length > new_size - new_position)
      return -1;
    if (input->read(input, new_data + new_position, static_cast<int32_t>(extra_length)) != 0)
      return -1;
    new_position += extra_length;
    if (new_position >= new_size)
      return 0;

    // The adjustment is unbounded: the old position may leave the old buffer
    // (its bytes then count as absent), but a position that leaves the
    // 64-bit range cannot be followed. It is only checked when another step
    // will use it.
    const __int128 next = static_cast<__int128>(old_position) + diff_length + adjustment;
    if (next > INT64_MAX || next < INT64_MIN)
      return -1;
    old_position = static_cast<int64_t>(next);
  }
}
