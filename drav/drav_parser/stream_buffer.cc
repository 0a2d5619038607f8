#include "drav/drav_parser/stream_buffer.h"

#include <cstring>
#include <new>
#include <utility>

#include "drav/drav_parser/cbor_reader.h"

namespace drav::parser {

StreamBuffer::StreamBuffer(ParseErrorSink* error_sink, uint64_t wanted, uint64_t minimum_capacity)
    : wanted_(wanted), error_sink_(error_sink) {
  // Only the owner's own minimum is made at once; a failure here is made
  // good by Fill, which grows the array as bytes come.
  if (minimum_capacity)
    Reserve(minimum_capacity);
}

StreamBuffer::StreamBuffer(ParseErrorSink* error_sink,
                           uint64_t capacity,
                           uint64_t offset,
                           const uint8_t* source,
                           uint64_t length)
    : wanted_(0), error_sink_(error_sink) {
  if (capacity && !Reserve(capacity)) {
    if (error_sink_)
      error_sink_->SetError(__FILE__, __LINE__, "drav", "memerr", true);
    return;
  }
  wanted_ = capacity;
  // offset <= capacity first: the difference must not wrap.
  const bool fits = offset <= capacity && capacity - offset >= length && (source || !length);
  if (!fits) {
    if (error_sink_)
      error_sink_->SetError(__FILE__, __LINE__, "drav", "memerr", true);
    return;
  }
  if (length)
    memcpy(bytes_.get() + offset, source, length);
}

bool StreamBuffer::Reserve(uint64_t needed) {
  if (needed <= capacity_)
    return true;
  uint64_t target = needed;
  // Doubling keeps a value that comes in many small windows from being
  // copied over and over; it stays within twice the bytes collected.
  const uint64_t doubled = capacity_ <= UINT64_MAX / 2 ? capacity_ * 2 : UINT64_MAX;
  if (doubled > target) {
    const uint64_t limit = wanted_ > needed ? wanted_ : needed;
    target = doubled < limit ? doubled : limit;
  }
  if (target > SIZE_MAX)
    return false;
  std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[static_cast<size_t>(target)]());
  if (!grown)
    return false;
  if (filled_)
    memcpy(grown.get(), bytes_.get(), filled_);
  bytes_ = std::move(grown);
  capacity_ = target;
  return true;
}

void StreamBuffer::Reset(uint64_t wanted) {
  wanted_ = wanted;
  filled_ = 0;
}

uint8_t* StreamBuffer::Data(bool at_fill) {
  if (!bytes_)
    return nullptr;
  return at_fill ? bytes_.get() + filled_ : bytes_.get();
}

ParseState StreamBuffer::Fill(CborReader* reader) {
  if (!reader)
    return kStateBadParameters;
  const uint64_t missing = wanted_ - filled_;
  if (missing == 0)
    return kStateOk;
  const uint64_t available = reader->remaining();
  const uint64_t count = missing < available ? missing : available;
  if (count == 0)
    return kStateNeedMoreData;
  if (!Reserve(filled_ + count))
    return kStateNoMoreMemory;
  uint64_t copied = 0;
  reader->ReadBytes(bytes_.get() + filled_, count, count, &copied);
  filled_ += copied;
  return filled_ == wanted_ ? kStateOk : kStateNeedMoreData;
}

}  // namespace drav::parser
