#include "bsdiff/bsdiff.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <cstddef>
#include <utility>

namespace {

// Groups smaller than this are finished by selection instead of a
// three-way partition.
constexpr int64_t kSmallGroup = 16;

// Finishes the group I[start, start + length) (length < kSmallGroup) by
// repeatedly moving the members with the smallest key V[I[k] + h] to the
// front. Each selected set gets the last index it occupies as its group
// number; a set of one is marked sorted.
void SplitSmallGroup(int64_t* I, int64_t* V, int64_t start, int64_t length, int64_t h) {
  const int64_t end = start + length;
  for (int64_t k = start; k < end;) {
    int64_t selected = 1;
    int64_t key = V[I[k] + h];
    for (int64_t i = 1; k + i < end; ++i) {
      const int64_t candidate = V[I[k + i] + h];
      if (candidate < key) {
        key = candidate;
        selected = 0;
      }
      if (candidate == key) {
        std::swap(I[k + selected], I[k + i]);
        ++selected;
      }
    }
    for (int64_t i = 0; i < selected; ++i)
      V[I[k + i]] = k + selected - 1;
    if (selected == 1)
      I[k] = -1;
    k += selected;
  }
}

// Splits the unsorted group I[start, start + length) by the key
// V[I[k] + h]: three-way partition around the middle member's key, the
// smaller part recursively, the equal part numbered by its last index, and
// the larger part in the next round of the loop.
void SplitGroup(int64_t* I, int64_t* V, int64_t start, int64_t length, int64_t h) {
  while (length >= kSmallGroup) {
    const int64_t end = start + length;
    const int64_t pivot = V[I[start + length / 2] + h];
    int64_t smaller = 0;
    int64_t equal = 0;
    for (int64_t i = start; i < end; ++i) {
      const int64_t key = V[I[i] + h];
      if (key < pivot)
        ++smaller;
      else if (key == pivot)
        ++equal;
    }
    const int64_t equal_start = start + smaller;
    const int64_t larger_start = equal_start + equal;

    int64_t i = start;
    int64_t equal_placed = 0;
    int64_t larger_placed = 0;
    while (i < equal_start) {
      const int64_t key = V[I[i] + h];
      if (key < pivot) {
        ++i;
      } else if (key == pivot) {
        std::swap(I[i], I[equal_start + equal_placed]);
        ++equal_placed;
      } else {
        std::swap(I[i], I[larger_start + larger_placed]);
        ++larger_placed;
      }
    }
    while (equal_start + equal_placed < larger_start) {
      if (V[I[equal_start + equal_placed] + h] == pivot) {
        ++equal_placed;
      } else {
        std::swap(I[equal_start + equal_placed], I[larger_start + larger_placed]);
        ++larger_placed;
      }
    }

    if (equal_start > start)
      SplitGroup(I, V, start, equal_start - start, h);
    for (int64_t k = equal_start; k < larger_start; ++k)
      V[I[k]] = larger_start - 1;
    if (equal == 1)
      I[equal_start] = -1;

    start = larger_start;
    length = end - larger_start;
  }
  if (length > 0)
    SplitSmallGroup(I, V, start, length, h);
}

// Sorts the suffixes of old[0, old_size) (the empty one included) into
// I[0, old_size] by prefix doubling. V is the rank array of the same size.
void SortSuffixes(int64_t* I, int64_t* V, const uint8_t* old_data, int64_t old_size) {
  int64_t buckets[256] = {};
  for (int64_t i = 0; i < old_size; ++i)
    ++buckets[old_data[i]];
  for (int c = 1; c < 256; ++c)
    buckets[c] += buckets[c - 1];
  for (int c = 255; c > 0; --c)
    buckets[c] = buckets[c - 1];
  buckets[0] = 0;
  // I[0] is the empty suffix; bucket c then ends at buckets[c].
  for (int64_t i = 0; i < old_size; ++i)
    I[++buckets[old_data[i]]] = i;
  I[0] = old_size;
  for (int64_t i = 0; i < old_size; ++i)
    V[i] = buckets[old_data[i]];
  V[old_size] = 0;
  for (int c = 1; c < 256; ++c) {
    if (buckets[c] == buckets[c - 1] + 1)
      I[buckets[c]] = -1;
  }
  I[0] = -1;

  // A negative I[k] is minus the length of a run of sorted suffixes.
  for (int64_t h = 1; I[0] != -(old_size + 1); h += h) {
    int64_t run = 0;
    int64_t i = 0;
    while (i < old_size + 1) {
      if (I[i] < 0) {
        run -= I[i];
        i -= I[i];
      } else {
        if (run != 0)
          I[i - run] = -run;
        const int64_t group = V[I[i]] + 1 - i;
        SplitGroup(I, V, i, group, h);
        i += group;
        run = 0;
      }
    }
    if (run != 0)
      I[i - run] = -run;
  }

  for (int64_t i = 0; i < old_size + 1; ++i)
    I[V[i]] = i;
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "CommonPrefix reads words little-endian");

// The length of the common prefix of a and b within their first `size`
// bytes, a word at a time. (Not memcmp: sanitizer builds check memcmp's
// whole ranges, which makes the search quadratic.)
int64_t CommonPrefix(const uint8_t* a, const uint8_t* b, int64_t size) {
  int64_t i = 0;
  for (; size - i >= 8; i += 8) {
    uint64_t x;
    uint64_t y;
    memcpy(&x, a + i, 8);
    memcpy(&y, b + i, 8);
    if (x != y)
      return i + (__builtin_ctzll(x ^ y) >> 3);
  }
  while (i < size && a[i] == b[i])
    ++i;
  return i;
}

// The longest match of target[0, target_size) among the sorted suffixes of
// the old buffer: its length, and its old offset in *position.
int64_t Search(const int64_t* I,
               const uint8_t* old_data,
               int64_t old_size,
               const uint8_t* target,
               int64_t target_size,
               int64_t* position) {
  int64_t st = 0;
  int64_t en = old_size;
  while (en - st >= 2) {
    const int64_t mid = st + (en - st) / 2;
    // The suffix sorts below the target when, over the shorter of the two,
    // it is the lower at the first byte where they differ.
    const int64_t compared = std::min(old_size - I[mid], target_size);
    const int64_t common = CommonPrefix(old_data + I[mid], target, compared);
    if (common < compared && old_data[I[mid] + common] < target[common])
      st = mid;
    else
      en = mid;
  }
  const int64_t at_st =
      CommonPrefix(old_data + I[st], target, std::min(old_size - I[st], target_size));
  const int64_t at_en =
      CommonPrefix(old_data + I[en], target, std::min(old_size - I[en], target_size));
  if (at_st > at_en) {
    *position = I[st];
    return at_st;
  }
  *position = I[en];
  return at_en;
}

void EncodeControlWord(int64_t value, uint8_t bytes[8]) {
  const uint64_t magnitude =
      value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i)
    bytes[i] = static_cast<uint8_t>(magnitude >> (8 * i));
  if (value < 0)
    bytes[7] |= 0x80;
}

// Hands one piece to `write` in calls of at most 2^31 - 1 bytes. -1 ends
// the piece at once; any other non-zero answer fails it after the rest has
// been handed over. Answers are not added up: two failures of opposite
// sign must not pass for success.
bool WritePiece(bsdiff_output* output, const uint8_t* data, int64_t length) {
  bool written = true;
  while (length > 0) {
    const int32_t chunk = length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
    const int32_t result = output->write(output, data, chunk);
    if (result == -1)
      return false;
    if (result != 0)
      written = false;
    data += chunk;
    length -= chunk;
  }
  return written;
}

// The scan over the new buffer: finds, for each stretch of it, the old
// region that explains it best and writes the step that rebuilds it.
// `scratch` holds at least new_size bytes.
bool WriteSteps(const int64_t* I,
                const uint8_t* old_data,
                int64_t old_size,
                const uint8_t* new_data,
                int64_t new_size,
                uint8_t* scratch,
                bsdiff_output* output) {
  int64_t scan = 0;
  int64_t len = 0;
  int64_t pos = 0;
  int64_t last_scan = 0;
  int64_t last_pos = 0;
  int64_t last_offset = 0;
  while (scan < new_size) {
    int64_t old_score = 0;
    scan += len;
    int64_t scsc = scan;
    for (; scan < new_size; ++scan) {
      len = Search(I, old_data, old_size, new_data + scan, new_size - scan, &pos);
      // scsc + last_offset >= 0: scsc never falls below the scan position
      // last_offset was taken at.
      for (; scsc < scan + len; ++scsc) {
        if (scsc + last_offset < old_size && old_data[scsc + last_offset] == new_data[scsc])
          ++old_score;
      }
      if ((len == old_score && len != 0) || len > old_score + 8)
        break;
      if (scan + last_offset < old_size && old_data[scan + last_offset] == new_data[scan])
        --old_score;
    }
    if (len == old_score && scan != new_size)
      continue;

    // Forward extension from the last match.
    int64_t lenf = 0;
    {
      int64_t s = 0;
      int64_t best = 0;
      for (int64_t i = 0; last_scan + i < scan && last_pos + i < old_size;) {
        if (old_data[last_pos + i] == new_data[last_scan + i])
          ++s;
        ++i;
        if (s * 2 - i > best * 2 - lenf) {
          best = s;
          lenf = i;
        }
      }
    }
    // Backward extension from the new match.
    int64_t lenb = 0;
    if (scan < new_size) {
      int64_t s = 0;
      int64_t best = 0;
      for (int64_t i = 1; scan >= last_scan + i && pos >= i; ++i) {
        if (old_data[pos - i] == new_data[scan - i])
          ++s;
        if (s * 2 - i > best * 2 - lenb) {
          best = s;
          lenb = i;
        }
      }
    }
    // Where the two overlap, the boundary goes where it keeps most matches.
    if (last_scan + lenf > scan - lenb) {
      const int64_t overlap = (last_scan + lenf) - (scan - lenb);
      int64_t s = 0;
      int64_t best = 0;
      int64_t lens = 0;
      for (int64_t i = 0; i < overlap; ++i) {
        if (new_data[last_scan + lenf - overlap + i] == old_data[last_pos + lenf - overlap + i])
          ++s;
        if (new_data[scan - lenb + i] == old_data[pos - lenb + i])
          --s;
        if (s > best) {
          best = s;
          lens = i + 1;
        }
      }
      lenf += lens - overlap;
      lenb -= lens;
    }

    const int64_t extra_length = (scan - lenb) - (last_scan + lenf);
    uint8_t control[24];
    EncodeControlWord(lenf, control);
    EncodeControlWord(extra_length, control + 8);
    EncodeControlWord((pos - lenb) - (last_pos + lenf), control + 16);
    for (int64_t i = 0; i < lenf; ++i)
      scratch[i] = static_cast<uint8_t>(new_data[last_scan + i] - old_data[last_pos + i]);
    if (!WritePiece(output, control, sizeof(control)) || !WritePiece(output, scratch, lenf) ||
        !WritePiece(output, new_data + last_scan + lenf, extra_length)) {
      return false;
    }

    last_scan = scan - lenb;
    last_pos = pos - lenb;
    last_offset = pos - scan;
  }
  return true;
}

}  // namespace

extern "C" int32_t bsdiff(const uint8_t* old_data,
                          int64_t old_size,
                          const uint8_t* new_data,
                          int64_t new_size,
                          struct bsdiff_output* output) {
  // Sizes whose working memory cannot even be counted fail before anything
  // is allocated.
  if (old_size < 0 || static_cast<uint64_t>(old_size) >= SIZE_MAX / sizeof(int64_t))
    return -1;
  const size_t rank_bytes = (static_cast<size_t>(old_size) + 1) * sizeof(int64_t);
  const size_t scratch_bytes = static_cast<size_t>(new_size > 0 ? new_size : 0) + 1;

  auto* I = static_cast<int64_t*>(output->allocate(rank_bytes));
  if (!I)
    return -1;
  auto* scratch = static_cast<uint8_t*>(output->allocate(scratch_bytes));
  if (!scratch) {
    output->release(I);
    return -1;
  }
  auto* V = static_cast<int64_t*>(output->allocate(rank_bytes));
  if (!V) {
    output->release(scratch);
    output->release(I);
    return -1;
  }

  SortSuffixes(I, V, old_data, old_size);
  output->release(V);

  const bool written = WriteSteps(I, old_data, old_size, new_data, new_size, scratch, output);
  output->release(scratch);
  output->release(I);
  return written ? 0 : -1;
}
