/*
 * Decodes the skel byte form, one item per GetNext, from a buffer the reader does not own, moving
 * index_ past each item's encoding. A block header is expected first and after every end of block.
 * Literal runs leave their bytes in place for the run's read_fn, which moves index_ forward
 * through ReadBytes. Every length is checked against skel_size_ before any byte is read.
 */
#include "skelmo/src/skel_reader.h"

#include <string.h>

#include "skelmo/src/failure_log.h"

namespace skelmo {

namespace {

uint64_t GetBigEndian16(const uint8_t* in) {
  return (uint64_t{in[0]} << 8) | in[1];
}

}  // namespace

bool BufferSkelReader::GetNext(SkelData* pd) {
  if (expect_block_metadata_) {
    pd->type = SkelData::Type::kBlockMetadata;
    SKELMO_REQUIRE(index_ + 2 < skel_size_, "index_ + 2 < skel_size_");
    // The stored value is one less than the header length, so 0x0152 means 339 bytes. The check
    // above needs both length bytes plus at least one header byte.
    const uint64_t stored = GetBigEndian16(&skel_data_[index_]);
    index_ += 2;
    SKELMO_REQUIRE(index_ + stored + 1 <= skel_size_, "index_ + length <= skel_size_");
    SKELMO_REQUIRE(stored < sizeof(pd->block_metadata), "length <= sizeof(pd.block_metadata)");
    memcpy(pd->block_metadata, &skel_data_[index_], stored + 1);
    index_ += stored + 1;
    pd->length = stored + 1;
    expect_block_metadata_ = false;
    return true;
  }

  SKELMO_REQUIRE(index_ < skel_size_, "index_ < skel_size_");
  const uint8_t b = skel_data_[index_];

  // 0x00 to 0x7E mean runs of 1 to 127 bytes; 0x7F plus two bytes means 128 to 65663.
  if (b < 0x80) {
    uint64_t run_length;
    if (b == 0x7F) {
      SKELMO_REQUIRE(index_ + 2 < skel_size_, "index_ + 1 < skel_size_");
      run_length = GetBigEndian16(&skel_data_[index_ + 1]) + 128;
      index_ += 3;
    } else {
      run_length = uint64_t{b} + 1;
      index_ += 1;
    }
    SKELMO_REQUIRE(index_ + run_length <= skel_size_, "index_ + length <= skel_size_");
    pd->type = SkelData::Type::kLiteralRun;
    pd->length = run_length;
    // index_ stays at the run's first byte until read_fn takes the bytes; calling GetNext before
    // then would decode them as items.
    pd->read_fn = ReadFn(&BufferSkelReader::ReadBytes, this, run_length);
    return true;
  }

  uint64_t match_length;
  // After 0xFF, a second byte of 0x81 ends the block; other values give length l + 130, from 130
  // to 258.
  if (b == 0xFF) {
    SKELMO_REQUIRE(index_ + 1 < skel_size_, "index_ < skel_size_");
    const uint8_t l = skel_data_[index_ + 1];
    SKELMO_REQUIRE(l <= 0x81, "length <= 259");
    index_ += 2;
    if (l == 0x81) {
      pd->type = SkelData::Type::kEndOfBlock;
      expect_block_metadata_ = true;
      return true;
    }
    match_length = uint64_t{l} + 130;
  } else {
    // The one-byte form 0x80 to 0xFE gives lengths 3 to 129.
    match_length = uint64_t{b} - 0x80 + 3;
    index_ += 1;
  }
  SKELMO_REQUIRE(index_ + 1 < skel_size_, "index_ + 1 < skel_size_");
  SKELMO_REQUIRE(skel_data_[index_] < 0x80, "distance < (1 << 15)");
  // The top bit must be clear, and the distance is stored minus one: 0x0000 to 0x7FFF give 1 to
  // 32768.
  pd->distance = GetBigEndian16(&skel_data_[index_]) + 1;
  pd->type = SkelData::Type::kLengthDistance;
  pd->length = match_length;
  index_ += 2;
  return true;
}

// static
bool BufferSkelReader::ReadBytes(void* source,
                                 uint64_t* remaining,
                                 uint8_t* destination,
                                 size_t count) {
  auto* reader = static_cast<BufferSkelReader*>(source);
  SKELMO_REQUIRE(count <= *remaining, "count <= length");
  // A nullptr destination skips count bytes without copying.
  if (destination != nullptr && count != 0)
    memcpy(destination, reader->skel_data_ + reader->index_, count);
  reader->index_ += count;
  *remaining -= count;
  return true;
}

}  // namespace skelmo
