// Applies arbitrary bytes as a classic patch to a fixed old buffer, as a
// caller of bspatch() does with a diff it was handed. The first three bytes
// choose the sizes: 20 bits of new size (below 1 MiB) and, in the top four,
// how far the 4 KiB old buffer is cut (4096 >> n bytes); the rest is the
// patch, read on demand. Nothing may crash or touch memory outside the
// buffers, no read may go past the input, the result is 0 or -1, and the new
// buffer holds what a plain byte-by-byte rendering of the same steps makes.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "bsdiff/bsdiff.h"

namespace {

constexpr size_t kOldCapacity = 4096;

// Text and noise, so that patches made against it have matches to reuse.
const std::vector<uint8_t>& OldBuffer() {
  static const std::vector<uint8_t> old_data = [] {
    std::vector<uint8_t> out;
    uint32_t seed = 2024;
    while (out.size() < kOldCapacity) {
      const char line[] = "the old buffer holds lines of text and runs of noise\n";
      out.insert(out.end(), line, line + sizeof(line) - 1);
      for (int i = 0; i < 40; ++i) {
        seed = seed * 1664525u + 1013904223u;
        out.push_back(static_cast<uint8_t>(seed >> 24));
      }
    }
    out.resize(kOldCapacity);
    return out;
  }();
  return old_data;
}

[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "%s\n", what);
  __builtin_trap();
}

struct Input {
  bspatch_input record;
  const uint8_t* data;
  size_t size;
  size_t offset;
};

// Delivers exactly `length` bytes or fails without delivering any.
int32_t Read(const bspatch_input* record, void* buffer, int32_t length) {
  auto* input = static_cast<Input*>(record->context);
  if (length < 0)
    Fail("a negative read length");
  if (static_cast<size_t>(length) > input->size - input->offset)
    return -1;
  if (length > 0)
    memcpy(buffer, input->data + input->offset, static_cast<size_t>(length));
  input->offset += static_cast<size_t>(length);
  return 0;
}

int64_t Word(const uint8_t* bytes) {
  uint64_t magnitude = 0;
  for (int i = 7; i >= 0; --i)
    magnitude = (magnitude << 8) | bytes[i];
  const int64_t value = static_cast<int64_t>(magnitude & INT64_MAX);
  return (magnitude >> 63) ? -value : value;
}

// The same steps, one byte at a time, with a 128-bit old position.
int32_t Render(const uint8_t* old_data,
               int64_t old_size,
               uint8_t* out,
               int64_t new_size,
               const uint8_t* patch,
               size_t size) {
  if (new_size < 1)
    return 0;
  size_t at = 0;
  __int128 old_position = 0;
  int64_t new_position = 0;
  for (;;) {
    if (size - at < 24)
      return -1;
    const int64_t x = Word(patch + at);
    const int64_t y = Word(patch + at + 8);
    const int64_t z = Word(patch + at + 16);
    at += 24;
    if (x < 0 || x > INT32_MAX || y < 0 || y > INT32_MAX || x > new_size - new_position)
      return -1;
    if (static_cast<uint64_t>(x) > size - at)
      return -1;
    for (int64_t i = 0; i < x; ++i) {
      uint8_t byte = patch[at + i];
      const __int128 position = old_position + i;
      if (position >= 0 && position < old_size)
        byte = static_cast<uint8_t>(byte + old_data[static_cast<int64_t>(position)]);
      out[new_position + i] = byte;
    }
    at += x;
    new_position += x;
    if (y > new_size - new_position || static_cast<uint64_t>(y) > size - at)
      return -1;
    memcpy(out + new_position, patch + at, static_cast<size_t>(y));
    at += y;
    new_position += y;
    if (new_position >= new_size)
      return 0;
    old_position += x + z;
    if (old_position > INT64_MAX || old_position < INT64_MIN)
      return -1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3)
    return 0;
  const int64_t new_size = data[0] | (data[1] << 8) | ((data[2] & 0x0F) << 16);
  const size_t old_size = kOldCapacity >> (data[2] >> 4);
  // Exactly sized copies, so that the sanitizer sees any step outside them.
  const std::vector<uint8_t> old_data(OldBuffer().begin(), OldBuffer().begin() + old_size);
  const uint8_t* patch = data + 3;
  const size_t patch_size = size - 3;

  std::vector<uint8_t> ours(static_cast<size_t>(new_size), 0xA5);
  Input input = {{nullptr, &Read}, patch, patch_size, 0};
  input.record.context = &input;
  const int32_t result = bspatch(old_data.data(), static_cast<int64_t>(old_size), ours.data(),
                                 new_size, &input.record);
  if (result != 0 && result != -1)
    Fail("bspatch answered neither 0 nor -1");

  std::vector<uint8_t> expected(static_cast<size_t>(new_size), 0xA5);
  const int32_t rendered = Render(old_data.data(), static_cast<int64_t>(old_size), expected.data(),
                                  new_size, patch, patch_size);
  if (result != rendered)
    Fail("bspatch and the byte-by-byte rendering disagree on the result");
  if (ours != expected)
    Fail("bspatch and the byte-by-byte rendering made different bytes");
  return 0;
}
