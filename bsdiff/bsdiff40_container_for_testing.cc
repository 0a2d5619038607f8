/*
 * Converts between the BSDIFF40 container and the bare step stream, and feeds a container to
 * bspatch() as it reads. DecompressBlocks checks the 32-byte header and inflates the three bzip2
 * blocks, each under a limit derived from the new size. ToBareStream walks the inflated control
 * block step by step, checks each step against the new size and the other blocks, and interleaves
 * the parts. FromBareStream does the reverse and compresses each block at level 9.
 * Bsdiff40StreamInput keeps one lazily inflating Block per stream and a counter that cycles
 * through the five reads bspatch() makes per step.
 */
#include "bsdiff/bsdiff40_container_for_testing.h"

#include <bzlib.h>
#include <string.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

namespace bsdiff_test {
namespace {

constexpr std::string_view kMagic = "BSDIFF40";
// The magic plus three 8-byte words: control length, diff length, new size.
constexpr size_t kHeaderSize = 32;
// One step's x, y and z words.
constexpr size_t kControlSize = 24;
// New sizes above this are taken for damage: the block limits below are
// multiples of it.
constexpr int64_t kLargestNewSize = int64_t{1} << 40;

// Decompresses the bzip2 stream `compressed` into `out`; false when the
// stream is broken, ends early or would give more than `limit` bytes.
bool Decompress(std::span<const uint8_t> compressed,
                uint64_t limit,
                std::vector<uint8_t>* out,
                std::string* error,
                const char* what) {
  out->clear();
  bz_stream stream = {};
  if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) {
    *error = "cannot start the bzip2 decoder";
    return false;
  }
  // bzlib reads through a non-const pointer but does not write there.
  stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(compressed.data()));
  size_t input_left = compressed.size();
  int result = BZ_OK;
  // Each round offers at least 64 KiB, otherwise as much room as is already filled, so the buffer
  // roughly doubles (65536, 131072, 262144...); the feed is capped because avail_in is an unsigned
  // int.
  while (result == BZ_OK) {
    const unsigned int feed = static_cast<unsigned int>(
        std::min<size_t>(input_left, std::numeric_limits<unsigned>::max()));
    stream.avail_in = feed;
    const size_t produced = out->size();
    const size_t room = std::max<size_t>(produced, 1 << 16);
    out->resize(produced + room);
    stream.next_out = reinterpret_cast<char*>(out->data() + produced);
    stream.avail_out = static_cast<unsigned int>(room);
    result = BZ2_bzDecompress(&stream);
    // Only what bzlib consumed this round leaves the input count.
    input_left -= feed - stream.avail_in;
    // Trims the vector back to the bytes actually produced.
    out->resize(produced + room - stream.avail_out);
    // Checked after every round, so a stream that keeps giving output is refused as soon as it
    // passes the limit, not after it has been fully inflated.
    if (out->size() > limit) {
      result = BZ_DATA_ERROR;
      break;
    }
    if (result == BZ_OK && input_left == 0 && stream.avail_in == 0 &&
        out->size() < produced + room) {
      // Everything was read and no more output came: the stream is cut short.
      result = BZ_UNEXPECTED_EOF;
    }
  }
  BZ2_bzDecompressEnd(&stream);
  // Only a reached end marker counts as success; input left over after the marker is not looked
  // at.
  if (result != BZ_STREAM_END) {
    *error = std::string("the ") + what + " block is not a whole bzip2 stream within its limit";
    return false;
  }
  return true;
}

bool Compress(std::span<const uint8_t> data, std::vector<uint8_t>* out, std::string* error) {
  // The cap keeps size plus one percent plus 600 within an unsigned int, the output bound used
  // below.
  if (data.size() > std::numeric_limits<unsigned int>::max() / 2) {
    *error = "a block too large for one bzip2 call";
    return false;
  }
  unsigned int size = static_cast<unsigned int>(data.size() + data.size() / 100 + 600);
  out->resize(size);
  // bzlib takes no null source, not even for no bytes.
  char empty = 0;
  char* source =
      data.empty() ? &empty : const_cast<char*>(reinterpret_cast<const char*>(data.data()));
  const int result = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out->data()), &size, source,
                                              static_cast<unsigned int>(data.size()), 9, 0, 0);
  if (result != BZ_OK) {
    *error = "bzip2 compression failed: " + std::to_string(result);
    return false;
  }
  // Shrinks to the compressed size bzlib reported back in `size`.
  out->resize(size);
  return true;
}

// Whether a step of x diff and y extra bytes fits at `new_position`.
bool CheckStep(int64_t x, int64_t y, int64_t new_position, int64_t new_size, std::string* error) {
  if (x < 0 || y < 0) {
    *error = "a step with a negative length";
    return false;
  }
  // Written as differences so no x + y sum can overflow; with new size 10 and position 4, x 3
  // passes (3 <= 6) but y 4 fails (4 > 3).
  if (x > new_size - new_position || y > new_size - new_position - x) {
    *error = "a step past the new size";
    return false;
  }
  return true;
}

}  // namespace

void AppendControlWord(int64_t value, std::vector<uint8_t>* out) {
  // Negating in unsigned arithmetic keeps the magnitude of negative values well defined.
  const uint64_t magnitude =
      value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) {
    uint8_t byte = static_cast<uint8_t>(magnitude >> (8 * i));
    // The sign goes into the top bit of the last byte: -5 becomes 05 00 00 00 00 00 00 85.
    if (i == 7 && value < 0)
      byte |= 0x80;
    out->push_back(byte);
  }
}

int64_t ReadControlWord(const uint8_t* bytes) {
  uint64_t magnitude = 0;
  // Reads from the last byte down, so 05 00 00 00 00 00 00 85 gives a magnitude with the top bit
  // set and low byte 5.
  for (int i = 7; i >= 0; --i)
    magnitude = (magnitude << 8) | bytes[i];
  // Clears the sign bit before applying it, giving -5 in that example.
  const int64_t value = static_cast<int64_t>(magnitude & ~(uint64_t{1} << 63));
  return (magnitude >> 63) ? -value : value;
}

bool DecompressBlocks(std::span<const uint8_t> container,
                      Bsdiff40Blocks* blocks,
                      std::string* error) {
  if (container.size() < kHeaderSize ||
      memcmp(container.data(), kMagic.data(), kMagic.size()) != 0) {
    *error = "no BSDIFF40 header";
    return false;
  }
  const int64_t control_length = ReadControlWord(container.data() + 8);
  const int64_t diff_length = ReadControlWord(container.data() + 16);
  const int64_t new_size = ReadControlWord(container.data() + 24);
  // The lengths are compared against what follows the header by subtraction, so no sum of them can
  // overflow.
  const uint64_t body = container.size() - kHeaderSize;
  // The new-size cap keeps 24 * (new size + 1) well inside 64 bits for the control limit below.
  if (control_length < 0 || diff_length < 0 || new_size < 0 || new_size > kLargestNewSize ||
      static_cast<uint64_t>(control_length) > body ||
      static_cast<uint64_t>(diff_length) > body - static_cast<uint64_t>(control_length)) {
    *error = "header lengths outside the file";
    return false;
  }
  const auto control = container.subspan(kHeaderSize, static_cast<size_t>(control_length));
  const auto diff =
      container.subspan(kHeaderSize + control.size(), static_cast<size_t>(diff_length));
  // The extra block has no stored length: it runs to the end of the file.
  const auto extra = container.subspan(kHeaderSize + control.size() + diff.size());
  // Every step advances the scan, so a sound patch has at most new size + 1 steps.
  const uint64_t size = static_cast<uint64_t>(new_size);
  blocks->new_size = new_size;
  // Stops at the first block that fails, so `error` names that block.
  return Decompress(control, kControlSize * (size + 1), &blocks->control, error, "control") &&
         Decompress(diff, size, &blocks->diff, error, "diff") &&
         Decompress(extra, size, &blocks->extra, error, "extra");
}

bool ToBareStream(std::span<const uint8_t> container, BareStream* stream, std::string* error) {
  Bsdiff40Blocks blocks;
  if (!DecompressBlocks(container, &blocks, error))
    return false;
  stream->steps.clear();
  stream->new_size = blocks.new_size;
  size_t control = 0;
  size_t diff = 0;
  size_t extra = 0;
  int64_t new_position = 0;
  // A new size of 0 gives no steps; control bytes after the step that fills the new size are
  // ignored, and z is carried along unchecked.
  while (new_position < blocks.new_size) {
    // The remaining control bytes must hold a whole x, y, z triple.
    if (blocks.control.size() - control < kControlSize) {
      *error = "the control block ends before the new size is reached";
      return false;
    }
    const uint8_t* words = blocks.control.data() + control;
    const int64_t x = ReadControlWord(words);
    const int64_t y = ReadControlWord(words + 8);
    if (!CheckStep(x, y, new_position, blocks.new_size, error))
      return false;
    // CheckStep has ruled out negative lengths, so the unsigned comparison is exact.
    if (static_cast<uint64_t>(x) > blocks.diff.size() - diff ||
        static_cast<uint64_t>(y) > blocks.extra.size() - extra) {
      *error = "a step past the end of the diff or extra block";
      return false;
    }
    stream->steps.insert(stream->steps.end(), words, words + kControlSize);
    stream->steps.insert(stream->steps.end(), blocks.diff.begin() + diff,
                         blocks.diff.begin() + diff + x);
    stream->steps.insert(stream->steps.end(), blocks.extra.begin() + extra,
                         blocks.extra.begin() + extra + y);
    control += kControlSize;
    diff += x;
    extra += y;
    // Cannot overflow: CheckStep bounded x + y by what remains of the new size.
    new_position += x + y;
  }
  return true;
}

bool FromBareStream(std::span<const uint8_t> steps,
                    int64_t new_size,
                    std::vector<uint8_t>* container,
                    std::string* error) {
  if (new_size < 0) {
    *error = "a negative new size";
    return false;
  }
  std::vector<uint8_t> control;
  std::vector<uint8_t> diff;
  std::vector<uint8_t> extra;
  size_t at = 0;
  int64_t new_position = 0;
  // Mirrors ToBareStream: z stays inside the copied control word and bytes after the last needed
  // step are dropped.
  while (new_position < new_size) {
    if (steps.size() - at < kControlSize) {
      *error = "the steps end inside a control word";
      return false;
    }
    const uint8_t* words = steps.data() + at;
    const int64_t x = ReadControlWord(words);
    const int64_t y = ReadControlWord(words + 8);
    if (!CheckStep(x, y, new_position, new_size, error))
      return false;
    at += kControlSize;
    // Each of x and y is at most the new size, so their unsigned sum cannot wrap.
    if (static_cast<uint64_t>(x) + static_cast<uint64_t>(y) > steps.size() - at) {
      *error = "the steps end inside a step's bytes";
      return false;
    }
    control.insert(control.end(), words, words + kControlSize);
    diff.insert(diff.end(), steps.begin() + at, steps.begin() + at + x);
    at += x;
    extra.insert(extra.end(), steps.begin() + at, steps.begin() + at + y);
    at += y;
    new_position += x + y;
  }

  std::vector<uint8_t> control_block;
  std::vector<uint8_t> diff_block;
  std::vector<uint8_t> extra_block;
  if (!Compress(control, &control_block, error) || !Compress(diff, &diff_block, error) ||
      !Compress(extra, &extra_block, error)) {
    return false;
  }
  // The extra block's length is not written; a reader takes it as the rest of the file.
  container->assign(kMagic.begin(), kMagic.end());
  AppendControlWord(static_cast<int64_t>(control_block.size()), container);
  AppendControlWord(static_cast<int64_t>(diff_block.size()), container);
  AppendControlWord(new_size, container);
  container->insert(container->end(), control_block.begin(), control_block.end());
  container->insert(container->end(), diff_block.begin(), diff_block.end());
  container->insert(container->end(), extra_block.begin(), extra_block.end());
  return true;
}

// One bzip2 block, decompressed on demand.
struct Bsdiff40StreamInput::Block {
  explicit Block(std::span<const uint8_t> compressed) {
    // A failed init is remembered so Pull refuses every request instead of touching an unready
    // stream.
    started = BZ2_bzDecompressInit(&stream, 0, 0) == BZ_OK;
    // bzlib reads through a non-const pointer but does not write there.
    stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(compressed.data()));
    // The stream input constructor caps the body at an unsigned int before any Block is built.
    stream.avail_in = static_cast<unsigned int>(compressed.size());
  }
  ~Block() {
    if (started)
      BZ2_bzDecompressEnd(&stream);
  }

  // Exactly `length` bytes into `buffer`, or false.
  bool Pull(void* buffer, int32_t length) {
    if (length < 0 || !started)
      return false;
    // An empty request succeeds even after the end marker; only a nonempty one fails then.
    if (length == 0)
      return true;
    if (ended)
      return false;
    stream.next_out = static_cast<char*>(buffer);
    stream.avail_out = static_cast<unsigned int>(length);
    while (stream.avail_out > 0) {
      const unsigned int room = stream.avail_out;
      const unsigned int left = stream.avail_in;
      const int result = BZ2_bzDecompress(&stream);
      if (result == BZ_STREAM_END) {
        ended = true;
        // Reaching the end marker succeeds only when it fills the request exactly.
        return stream.avail_out == 0;
      }
      // No progress with input gone: the stream is cut short.
      if (result != BZ_OK || (stream.avail_out == room && stream.avail_in == left))
        return false;
    }
    return true;
  }

  bz_stream stream = {};
  bool started = false;
  bool ended = false;
};

Bsdiff40StreamInput::Bsdiff40StreamInput(std::span<const uint8_t> container) {
  // Set before the header checks so input() works even when construction fails; Read then returns
  // -1 through ok().
  input_.context = this;
  input_.read = &Bsdiff40StreamInput::Read;
  if (container.size() < kHeaderSize ||
      memcmp(container.data(), kMagic.data(), kMagic.size()) != 0) {
    error_ = "no BSDIFF40 header";
    return;
  }
  const int64_t control_length = ReadControlWord(container.data() + 8);
  const int64_t diff_length = ReadControlWord(container.data() + 16);
  new_size_ = ReadControlWord(container.data() + 24);
  const uint64_t body = container.size() - kHeaderSize;
  if (control_length < 0 || diff_length < 0 || new_size_ < 0 ||
      static_cast<uint64_t>(control_length) > body ||
      static_cast<uint64_t>(diff_length) > body - static_cast<uint64_t>(control_length) ||
      body > std::numeric_limits<unsigned int>::max()) {
    error_ = "header lengths outside the file";
    return;
  }
  const auto control = container.subspan(kHeaderSize, static_cast<size_t>(control_length));
  const auto diff =
      container.subspan(kHeaderSize + control.size(), static_cast<size_t>(diff_length));
  const auto extra = container.subspan(kHeaderSize + control.size() + diff.size());
  // Built only after the header passed, so ok() being true means all three exist.
  blocks_[0] = std::make_unique<Block>(control);
  blocks_[1] = std::make_unique<Block>(diff);
  blocks_[2] = std::make_unique<Block>(extra);
}

Bsdiff40StreamInput::~Bsdiff40StreamInput() = default;

int32_t Bsdiff40StreamInput::Read(const bspatch_input* input, void* buffer, int32_t length) {
  auto* self = static_cast<Bsdiff40StreamInput*>(input->context);
  if (!self->ok())
    return -1;
  const int part = self->part_;
  // The counter advances even when the read fails, so a failed read leaves the counter on the
  // following part.
  self->part_ = (part + 1) % 5;
  if (part < 3)
    return length == 8 && self->blocks_[0]->Pull(buffer, 8) ? 0 : -1;
  // Part 3 maps to blocks_[1] (diff) and part 4 to blocks_[2] (extra).
  return self->blocks_[part - 2]->Pull(buffer, length) ? 0 : -1;
}

}  // namespace bsdiff_test
