#include "skelmo/src/skelmo_stream.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "skelmo/src/bit_reader.h"
#include "skelmo/src/bit_writer.h"
#include "skelmo/src/failure_log.h"
#include "skelmo/src/huffer.h"
#include "skelmo/src/skel_reader.h"
#include "skelmo/src/skel_writer.h"
#include "skelmo/src/skeler.h"

namespace skelmo {

namespace {

// Sizes up to this many bytes have a bit count that fits 64 bits.
constexpr uint64_t kMaxSize = std::numeric_limits<uint64_t>::max() / 8;
// A reused cache vector keeps its capacity unless it is this much too big.
constexpr uint64_t kCacheSlack = 20480;

template <typename Extent>
uint64_t End(const Extent& extent) {
  return extent.offset + extent.length;
}

template <typename Extent>
bool Wraps(const Extent& extent) {
  return extent.length > std::numeric_limits<uint64_t>::max() - extent.offset;
}

// Touching extents do not overlap; a later one that starts before the end of
// the earlier one does (which also catches extents out of order).
template <typename Extent>
bool IsOverlap(const Extent& earlier, const Extent& later) {
  return later.offset < End(earlier);
}

// Whether `a` <= `factor` * `b` + slack, without overflow.
bool WithinRatio(uint64_t a, uint64_t factor, uint64_t b) {
  if (a <= SkelmoStream::kExtentSlack)
    return true;
  return (a - SkelmoStream::kExtentSlack + factor - 1) / factor <= b;
}

}  // namespace

// static
bool SkelmoStream::ValidateExtents(ByteStream* stream,
                                   bool for_reading,
                                   uint64_t skel_size,
                                   const std::vector<BitExtent>& deflates,
                                   const std::vector<ByteExtent>& skels) {
  SKELMO_REQUIRE(skels.size() == deflates.size(), "skels.size() == deflates.size()");
  // An end past 64 bits would defeat every comparison below.
  SKELMO_REQUIRE(std::none_of(deflates.begin(), deflates.end(), Wraps<BitExtent>),
                 "std::none_of(deflates.begin(), deflates.end(), wraps)");
  SKELMO_REQUIRE(std::none_of(skels.begin(), skels.end(), Wraps<ByteExtent>),
                 "std::none_of(skels.begin(), skels.end(), wraps)");
  SKELMO_REQUIRE(skels.empty() || skel_size >= End(skels.back()),
                 "skel_size >= skels.back().offset + skels.back().length");
  SKELMO_REQUIRE(
      deflates.end() == std::adjacent_find(deflates.begin(), deflates.end(), IsOverlap<BitExtent>),
      "deflates.end() == std::adjacent_find(deflates.begin(), deflates.end(), "
      "is_overlap)");
  SKELMO_REQUIRE(
      skels.end() == std::adjacent_find(skels.begin(), skels.end(), IsOverlap<ByteExtent>),
      "skels.end() == std::adjacent_find(skels.begin(), skels.end(), is_overlap)");
  // The deflate data's size T (the sentinel) must have a bit count.
  SKELMO_REQUIRE(skel_size <= kMaxSize, "skel_size <= kMaxSize");
  if (!skels.empty()) {
    SKELMO_REQUIRE(skel_size - End(skels.back()) <= kMaxSize - End(deflates.back()) / 8,
                   "deflate_size <= kMaxSize");
  }
  // Each gap holds one skel byte per file byte it touches, and a deflate
  // stream that ends inside a byte leaves that byte to the tail: otherwise
  // the two streams would disagree about where the file's bytes go, and a
  // writer could finish early with a short file.
  uint64_t previous_deflate_end = 0;
  uint64_t previous_skel_end = 0;
  for (size_t i = 0; i < skels.size(); ++i) {
    const uint64_t b = deflates[i].offset;
    const uint64_t gap = b == previous_deflate_end ? 0 : (b + 7) / 8 - previous_deflate_end / 8;
    SKELMO_REQUIRE(skels[i].offset - previous_skel_end == gap,
                   "skels[i].offset - previous_skel_end == gap_bytes");
    previous_deflate_end = End(deflates[i]);
    previous_skel_end = End(skels[i]);
  }
  SKELMO_REQUIRE(previous_deflate_end % 8 == 0 || skel_size > previous_skel_end,
                 "deflates.back() ends on a byte boundary || tail_bytes >= 1");
  // Buffers are sized by the largest extent: a skel form is never far
  // bigger or far smaller than its deflate stream.
  for (size_t i = 0; i < skels.size(); ++i) {
    SKELMO_REQUIRE(WithinRatio(skels[i].length, kMaxSkelBytesPerDeflateBit, deflates[i].length),
                   "skels[i].length <= kMaxSkelBytesPerDeflateBit * deflates[i].length + "
                   "kExtentSlack");
    SKELMO_REQUIRE(WithinRatio(deflates[i].length, kMaxDeflateBitsPerSkelByte, skels[i].length),
                   "deflates[i].length <= kMaxDeflateBitsPerSkelByte * skels[i].length + "
                   "kExtentSlack");
  }
  // The old file is there to hold its deflate extents, and its gaps and
  // tail: outside the skel extents a skel byte stands for a file byte.
  if (for_reading) {
    uint64_t size = 0;
    SKELMO_REQUIRE(stream->GetSize(&size), "stream->GetSize(&size)");
    if (!deflates.empty()) {
      const uint64_t end = End(deflates.back());
      SKELMO_REQUIRE(end / 8 + (end % 8 != 0) <= size,
                     "deflates.back().offset + deflates.back().length <= 8 * size");
    }
    // (A gap byte can share its file byte with the next gap only around an
    // extent shorter than a byte: one more byte per extent at most.)
    uint64_t skel_bytes = 0;
    for (const ByteExtent& skel : skels)
      skel_bytes += skel.length;  // No overflow: they lie apart below skel_size.
    SKELMO_REQUIRE(skel_size - skel_bytes <= size + skels.size(),
                   "skel_size - skel_bytes <= size + skels.size()");
  }
  return true;
}

// static
std::unique_ptr<SkelmoStream> SkelmoStream::Create(std::unique_ptr<ByteStream> stream,
                                                   std::shared_ptr<Skeler> skeler,
                                                   std::shared_ptr<Huffer> huffer,
                                                   uint64_t skel_size,
                                                   const std::vector<BitExtent>& deflates,
                                                   const std::vector<ByteExtent>& skels,
                                                   uint64_t cache_limit) {
  const bool valid = ValidateExtents(stream.get(), skeler != nullptr, skel_size, deflates, skels) &&
                     stream->Seek(0);
  if (!valid) {
    stream->Close();
    return nullptr;
  }
  std::unique_ptr<SkelmoStream> result(new SkelmoStream(std::move(stream), std::move(skeler),
                                                        std::move(huffer), skel_size, deflates,
                                                        skels, cache_limit));
  if (!result->Seek(0)) {
    result->Close();
    return nullptr;
  }
  return result;
}

// static
std::unique_ptr<SkelmoStream> SkelmoStream::CreateReader(std::unique_ptr<ByteStream> stream,
                                                         std::shared_ptr<Skeler> skeler,
                                                         uint64_t skel_size,
                                                         const std::vector<BitExtent>& deflates,
                                                         const std::vector<ByteExtent>& skels,
                                                         uint64_t cache_limit) {
  return Create(std::move(stream), std::move(skeler), nullptr, skel_size, deflates, skels,
                cache_limit);
}

// static
std::unique_ptr<SkelmoStream> SkelmoStream::CreateWriter(std::unique_ptr<ByteStream> stream,
                                                         std::shared_ptr<Huffer> huffer,
                                                         uint64_t skel_size,
                                                         const std::vector<BitExtent>& deflates,
                                                         const std::vector<ByteExtent>& skels) {
  return Create(std::move(stream), nullptr, std::move(huffer), skel_size, deflates, skels, 0);
}

SkelmoStream::SkelmoStream(std::unique_ptr<ByteStream> stream,
                           std::shared_ptr<Skeler> skeler,
                           std::shared_ptr<Huffer> huffer,
                           uint64_t skel_size,
                           const std::vector<BitExtent>& deflates,
                           const std::vector<ByteExtent>& skels,
                           uint64_t cache_limit)
    : stream_(std::move(stream)),
      skeler_(std::move(skeler)),
      huffer_(std::move(huffer)),
      skel_stream_size_(skel_size),
      deflates_(deflates),
      skels_(skels),
      is_for_skel_(skeler_ != nullptr),
      cache_limit_(cache_limit) {
  // The deflate data ends where the tail of the skel stream says it does.
  const uint64_t deflate_size =
      skels.empty() ? skel_size : skel_size + End(deflates.back()) / 8 - End(skels.back());
  uint64_t max_skel = 0;
  uint64_t max_deflate = 0;
  upper_bounds_.reserve(skels.size() + 1);
  for (size_t i = 0; i < skels.size(); ++i) {
    upper_bounds_.push_back(End(skels[i]));
    max_skel = std::max(max_skel, skels[i].length);
    max_deflate = std::max(max_deflate, deflates[i].length);
  }
  upper_bounds_.push_back(skel_size + 1);
  skels_.push_back({skel_size, 0});
  deflates_.push_back({8 * deflate_size, 0});
  if (is_for_skel_) {
    // Bounded by the old file, which holds every deflate extent.
    skel_buffer_ = std::make_shared<std::vector<uint8_t>>(max_skel + 1);
    deflate_buffer_.resize(max_deflate / 8 + 2);
  } else {
    // The writer's buffers grow with the bytes it is given: the extents of
    // a new file are only claims until its skel stream arrives.
    skel_buffer_ = std::make_shared<std::vector<uint8_t>>();
  }
  if (cache_limit_ < max_skel)
    cache_limit_ = 0;
}

SkelmoStream::~SkelmoStream() = default;

bool SkelmoStream::GetSize(uint64_t* size) {
  *size = skel_stream_size_;
  return true;
}

bool SkelmoStream::GetOffset(uint64_t* offset) {
  *offset = skel_pos_ + skip_bytes_;
  return true;
}

bool SkelmoStream::Seek(uint64_t offset) {
  SKELMO_REQUIRE(!closed_, "!closed_");
  if (!is_for_skel_)
    SKELMO_REQUIRE(offset == 0, "offset == 0");
  SKELMO_REQUIRE(offset <= skel_stream_size_, "offset <= skel_stream_size_");
  const auto next_skel_iter = std::upper_bound(upper_bounds_.begin(), upper_bounds_.end(), offset);
  SKELMO_REQUIRE(next_skel_iter != upper_bounds_.end(), "next_skel_iter != upper_bounds_.end()");
  cur_ = static_cast<size_t>(next_skel_iter - upper_bounds_.begin());
  const ByteExtent& skel = skels_[cur_];
  const BitExtent& deflate = deflates_[cur_];
  if (offset < skel.offset) {
    // In the gap: the byte at `offset` stands for the deflate-data byte as
    // far before the extent's first byte as `offset` is before its skel.
    skel_pos_ = offset;
    deflate_bit_pos_ = (deflate.offset - 8 * (skel.offset - offset) + 7) & ~uint64_t{7};
    if (cur_ > 0 && deflate_bit_pos_ < End(deflates_[cur_ - 1]))
      deflate_bit_pos_ = End(deflates_[cur_ - 1]);
  } else {
    skel_pos_ = skel.offset;
    deflate_bit_pos_ = deflate.offset;
  }
  skip_bytes_ = offset - skel_pos_;
  if (!is_for_skel_) {
    SKELMO_REQUIRE(stream_->Seek(0), "stream_->Seek(0)");
    SKELMO_REQUIRE(SetExtraByte(), "SetExtraByte()");
  }
  return true;
}

bool SkelmoStream::SetExtraByte() {
  SKELMO_REQUIRE(cur_ < deflates_.size(), "cur_deflate_ != deflates_.end()");
  extra_byte_ = 0;
  if (cur_ + 1 < deflates_.size()) {
    const uint64_t end = End(deflates_[cur_]);
    const uint64_t end_rounded_up = (end + 7) & ~uint64_t{7};
    if (end % 8 != 0 && deflates_[cur_ + 1].offset >= end_rounded_up)
      extra_byte_ = 1;
  }
  return true;
}

bool SkelmoStream::LookUpCache(size_t index, uint64_t length) {
  for (auto it = cache_list_.begin(); it != cache_list_.end(); ++it) {
    if (it->first == index) {
      skel_buffer_ = it->second;
      cache_list_.splice(cache_list_.begin(), cache_list_, it);
      return true;
    }
  }
  std::shared_ptr<std::vector<uint8_t>> vector;
  while (!cache_list_.empty() && cache_bytes_ + length > cache_limit_) {
    vector = std::move(cache_list_.back().second);
    cache_bytes_ -= vector->capacity();
    cache_list_.pop_back();
  }
  if (vector == nullptr)
    vector = std::make_shared<std::vector<uint8_t>>();
  vector->resize(length);
  if (vector->capacity() > length + kCacheSlack)
    vector->shrink_to_fit();
  cache_bytes_ += vector->capacity();
  cache_list_.emplace_front(index, vector);
  skel_buffer_ = std::move(vector);
  return false;
}

bool SkelmoStream::Expand(uint8_t* destination) {
  const BitExtent& deflate = deflates_[cur_];
  const ByteExtent& skel = skels_[cur_];
  const uint64_t start_byte = deflate.offset / 8;
  const uint64_t end = End(deflate);
  const uint64_t bytes_to_read = end / 8 + (end % 8 != 0) - start_byte;
  deflate_buffer_.resize(bytes_to_read);
  SKELMO_REQUIRE(stream_->Seek(start_byte), "stream_->Seek(start_byte)");
  SKELMO_REQUIRE(stream_->Read(deflate_buffer_.data(), bytes_to_read),
                 "stream_->Read(deflate_buffer_->data(), bytes_to_read)");
  BufferBitReader bit_reader(deflate_buffer_.data(), bytes_to_read);
  BufferSkelWriter skel_writer(destination, skel.length);
  const size_t extra_bits_len = deflate.offset % 8;
  SKELMO_REQUIRE(bit_reader.CacheBits(extra_bits_len), "bit_reader.CacheBits(extra_bits_len)");
  bit_reader.SkipBits(extra_bits_len);
  SKELMO_REQUIRE(skeler_->SkelDeflate(&bit_reader, &skel_writer, nullptr),
                 "skeler_->SkelDeflate(&bit_reader, &skel_writer, nullptr)");
  SKELMO_REQUIRE(bytes_to_read == bit_reader.Offset(), "bytes_to_read == bit_reader.Offset()");
  SKELMO_REQUIRE(skel.length == skel_writer.Size(), "cur_skel_->length == skel_writer.Size()");
  return true;
}

bool SkelmoStream::Read(void* buffer, uint64_t length) {
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  SKELMO_REQUIRE(!closed_, "!closed_");
  SKELMO_REQUIRE(is_for_skel_, "is_for_skel_");
  SKELMO_REQUIRE(cur_ < skels_.size() || length == 0, "count == 0");
  uint64_t bytes_read = 0;
  while (bytes_read < length) {
    const ByteExtent& skel = skels_[cur_];
    const BitExtent& deflate = deflates_[cur_];
    if (skel_pos_ < skel.offset) {
      const uint64_t start_byte = deflate_bit_pos_ / 8;
      const uint64_t bytes_to_read = std::min(
          deflate.offset / 8 + (deflate.offset % 8 != 0) - start_byte, length - bytes_read);
      SKELMO_REQUIRE(bytes_to_read >= 1, "bytes_to_read >= 1");
      SKELMO_REQUIRE(stream_->Seek(start_byte), "stream_->Seek(start_byte)");
      uint8_t* out = bytes + bytes_read;
      SKELMO_REQUIRE(stream_->Read(out, bytes_to_read),
                     "stream_->Read(bytes + bytes_read, bytes_to_read)");
      // The extent's own bits in the last byte, and the previous extent's
      // bits in the first, are not gap bytes.
      if (8 * (start_byte + bytes_to_read) > deflate.offset)
        out[bytes_to_read - 1] &= static_cast<uint8_t>((1u << (deflate.offset % 8)) - 1);
      if (deflate_bit_pos_ % 8 != 0)
        out[0] = static_cast<uint8_t>(out[0] >> (deflate_bit_pos_ % 8));
      deflate_bit_pos_ = std::min(8 * start_byte + 8 * bytes_to_read, deflate.offset);
      skel_pos_ += bytes_to_read;
      SKELMO_REQUIRE(skel_pos_ <= skel.offset, "skel_pos_ <= cur_skel_->offset");
      bytes_read += bytes_to_read;
      continue;
    }

    bool into_caller = false;
    if (cache_limit_ != 0) {
      if (LookUpCache(cur_, skel.length)) {
        const uint64_t end = End(deflate);
        const uint64_t end_byte = end / 8 + (end % 8 != 0);
        SKELMO_REQUIRE(stream_->Seek(end_byte), "stream_->Seek(start_byte + bytes_to_read)");
      } else if (!Expand(skel_buffer_->data())) {
        return false;
      }
    } else {
      into_caller = skip_bytes_ == 0 && length - bytes_read >= skel.length;
      if (!Expand(into_caller ? bytes + bytes_read : skel_buffer_->data()))
        return false;
    }
    const uint64_t copy_len = std::min(skel.length - skip_bytes_, length - bytes_read);
    if (!into_caller && copy_len != 0)
      memcpy(bytes + bytes_read, skel_buffer_->data() + skip_bytes_, copy_len);
    skip_bytes_ += copy_len;
    bytes_read += copy_len;
    if (skip_bytes_ == skel.length) {
      skel_pos_ = End(skel);
      skip_bytes_ = 0;
      deflate_bit_pos_ = End(deflate);
      ++cur_;
      if (cur_ == skels_.size())
        break;
    }
  }
  SKELMO_REQUIRE(bytes_read == length, "bytes_read == length");
  return true;
}

bool SkelmoStream::Write(const void* buffer, uint64_t length) {
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  SKELMO_REQUIRE(!closed_, "!closed_");
  SKELMO_REQUIRE(!is_for_skel_, "!is_for_skel_");
  uint64_t bytes_wrote = 0;
  while (bytes_wrote < length) {
    const ByteExtent& skel = skels_[cur_];
    const BitExtent& deflate = deflates_[cur_];
    if (deflate_bit_pos_ < (deflate.offset & ~uint64_t{7})) {
      SKELMO_REQUIRE((deflate_bit_pos_ & 7) == 0, "(deflate_bit_pos_ & 7) == 0");
      const uint64_t copy_len =
          std::min(deflate.offset / 8 - deflate_bit_pos_ / 8, length - bytes_wrote);
      SKELMO_REQUIRE(stream_->Write(bytes + bytes_wrote, copy_len),
                     "stream_->Write(bytes + bytes_wrote, copy_len)");
      skel_pos_ += copy_len;
      deflate_bit_pos_ += 8 * copy_len;
      bytes_wrote += copy_len;
      continue;
    }

    if (deflate_bit_pos_ < deflate.offset) {
      // The gap byte carries the leading bits of the extent's first byte.
      last_byte_ |= static_cast<uint8_t>(bytes[bytes_wrote] << (deflate_bit_pos_ % 8));
      skip_bytes_ = 0;
      deflate_bit_pos_ = deflate.offset;
      skel_pos_ += 1;
      SKELMO_REQUIRE(skel_pos_ == skel.offset, "skel_pos_ == cur_skel_->offset");
      bytes_wrote += 1;
    }
    const uint64_t copy_len =
        std::min(extra_byte_ + skel.length - skip_bytes_, length - bytes_wrote);
    if (skel_buffer_->size() < skip_bytes_ + copy_len)
      skel_buffer_->resize(skip_bytes_ + copy_len);
    if (copy_len != 0)
      memcpy(skel_buffer_->data() + skip_bytes_, bytes + bytes_wrote, copy_len);
    skip_bytes_ += copy_len;
    bytes_wrote += copy_len;
    if (skip_bytes_ != extra_byte_ + skel.length)
      continue;

    // The skel form (and its extra byte) is complete: deflate it.
    const uint64_t end = End(deflate);
    uint64_t bytes_to_write = end / 8 + (end % 8 != 0) - deflate.offset / 8;
    deflate_buffer_.resize(bytes_to_write);
    BufferBitWriter bit_writer(deflate_buffer_.data(), bytes_to_write);
    BufferSkelReader skel_reader(skel_buffer_->data(), skel.length);
    SKELMO_REQUIRE(bit_writer.WriteBits(deflate.offset & 7, last_byte_),
                   "bit_writer.WriteBits(cur_deflate_->offset & 7, last_byte_)");
    last_byte_ = 0;
    SKELMO_REQUIRE(huffer_->HuffDeflate(&skel_reader, &bit_writer),
                   "huffer_->HuffDeflate(&skel_reader, &bit_writer)");
    SKELMO_REQUIRE(bit_writer.Size() == bytes_to_write, "bit_writer.Size() == bytes_to_write");
    // To the bit: a stream a few bits longer than its extent would spill
    // into the bits that follow it in the same byte.
    SKELMO_REQUIRE(8 * bytes_to_write - bit_writer.FlushPaddingBits() == (deflate.offset & 7) +
                                                                         deflate.length,
                   "bit_writer bits == cur_deflate_ bits");
    SKELMO_REQUIRE(skel_reader.BytesLeft() == 0, "skel_reader.BytesLeft() == 0");
    deflate_bit_pos_ = end;
    if (extra_byte_ == 1) {
      const uint8_t extra = (*skel_buffer_)[skel.length];
      deflate_buffer_[bytes_to_write - 1] |= static_cast<uint8_t>(extra << (end % 8));
      deflate_bit_pos_ = (deflate_bit_pos_ + 7) & ~uint64_t{7};
    } else if (deflate_bit_pos_ % 8 != 0) {
      // The byte is shared with the next extent, which finishes it.
      last_byte_ = deflate_buffer_[bytes_to_write - 1];
      --bytes_to_write;
    }
    SKELMO_REQUIRE(stream_->Write(deflate_buffer_.data(), bytes_to_write),
                   "stream_->Write(deflate_buffer_->data(), bytes_to_write)");
    skel_pos_ += skip_bytes_;
    skip_bytes_ = 0;
    ++cur_;
    if (cur_ == skels_.size())
      break;
    SKELMO_REQUIRE(SetExtraByte(), "SetExtraByte()");
  }
  SKELMO_REQUIRE(bytes_wrote == length, "bytes_wrote == length");
  return true;
}

bool SkelmoStream::Close() {
  closed_ = true;
  return stream_->Close();
}

}  // namespace skelmo
