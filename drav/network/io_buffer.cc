/*
 * Implements the reference-counted buffer: Create allocates it with one reference and hands it out
 * through a shared pointer whose deleter calls Release instead of delete.
 */
#include "drav/network/io_buffer.h"

#include <cstring>

namespace drav::net {

std::shared_ptr<IOBuffer> IOBuffer::Create(const char* data, size_t size) {
  IOBuffer* buffer = new IOBuffer(size);
  if (data && size)
    std::memcpy(buffer->bytes_.get(), data, size);
  return std::shared_ptr<IOBuffer>(buffer, [](IOBuffer* held) { held->Release(); });
}

// Value-initialised: zero bytes unless Create copies data in.
IOBuffer::IOBuffer(size_t size) : bytes_(new char[size]()), size_(size) {}

IOBuffer::~IOBuffer() = default;

void IOBuffer::AddRef() {
  references_.fetch_add(1, std::memory_order_relaxed);
}

void IOBuffer::Release() {
  // fetch_sub returns the count before the drop, so 1 means this was the last reference; acq_rel
  // makes other holders' writes visible before the delete.
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1)
    delete this;
}

char* IOBuffer::data() {
  return bytes_.get();
}

size_t IOBuffer::size() const {
  return size_;
}

}  // namespace drav::net
