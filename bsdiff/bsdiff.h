// The classic binary patch: bspatch() rebuilds a new buffer from an old one
// and a patch it pulls through a caller's read callback; bsdiff() makes such
// a patch from two buffers and pushes it through a caller's write callback.
//
// The patch is bare: a sequence of steps, each three control words (x, y, z:
// 64-bit sign-magnitude, little-endian), then x diff bytes (new minus old,
// modulo 256) and y extra bytes (new bytes as they are); z moves the old
// position. No header, checksum or compression: framing belongs to whatever
// carries the patch. Both functions are plain C, keep no state between
// calls and report failure only as -1. bspatch() allocates nothing;
// bsdiff() allocates only through its output record.
//
// The setup program exports both names unmangled.

#ifndef BSDIFF_BSDIFF_H_
#define BSDIFF_BSDIFF_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Where bspatch() reads the patch from.
struct bspatch_input {
  void* context;
  // Delivers exactly `length` (>= 0) bytes of the patch into `buffer` and
  // returns 0; any other value is a failure.
  int32_t (*read)(const struct bspatch_input* input, void* buffer, int32_t length);
};

// Where bsdiff() gets its working memory and writes the patch.
struct bsdiff_output {
  void* context;
  // `size` bytes of working memory, or null on failure.
  void* (*allocate)(size_t size);
  // Frees what `allocate` returned.
  void (*release)(void* pointer);
  // Takes `length` (>= 0) bytes of the patch; returns 0 on success. -1 stops
  // the piece being written at once; any other value fails it once it has
  // been handed over.
  int32_t (*write)(struct bsdiff_output* output, const void* buffer, int32_t length);
};

// Rebuilds `new_size` bytes at `new_data` from the `old_size` bytes at
// `old_data` and the patch `input` delivers. 0 on success (nothing is read
// when `new_size` < 1; bytes after the last step needed are never read); -1
// when a read fails or the patch does not fit the buffers: a diff or extra
// length outside [0, 2^31 - 1] or past the new size, or an old position
// that leaves the 64-bit range before it is used. Diff bytes whose old
// position lies outside the old buffer are copied as they are. On failure
// `new_data` holds what was produced so far.
__attribute__((visibility("default"))) int32_t bspatch(const uint8_t* old_data,
                                                       int64_t old_size,
                                                       uint8_t* new_data,
                                                       int64_t new_size,
                                                       struct bspatch_input* input);

// Writes a patch from `old_data` to `new_data` through `output`. 0 on
// success (nothing is written when `new_size` < 1); -1 when an allocation or
// a write fails, or the sizes cannot be had (negative old size, or working
// memory beyond the address space). Needs 16 * (old_size + 1) + new_size + 1
// bytes, of which 8 * (old_size + 1) are released before the patch is
// written; everything allocated is released before it returns.
__attribute__((visibility("default"))) int32_t bsdiff(const uint8_t* old_data,
                                                      int64_t old_size,
                                                      const uint8_t* new_data,
                                                      int64_t new_size,
                                                      struct bsdiff_output* output);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // BSDIFF_BSDIFF_H_
