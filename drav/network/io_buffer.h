// IOBuffer, a reference-counted byte buffer of a size fixed when it is made.
// Holders take it through the shared pointer Create gives, whose deleter
// drops one reference; the holder that drops the count from 1 deletes it.
// The count is atomic, so references may be taken and dropped on any thread;
// the bytes themselves are not guarded.

#ifndef DRAV_NETWORK_IO_BUFFER_H_
#define DRAV_NETWORK_IO_BUFFER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace drav::net {

class IOBuffer {
 public:
  // A buffer of `size` bytes, copied from `data`, or all zero when `data` is
  // null. The shared pointer holds the buffer's first reference.
  static std::shared_ptr<IOBuffer> Create(const char* data, size_t size);

  IOBuffer(const IOBuffer&) = delete;
  IOBuffer& operator=(const IOBuffer&) = delete;

  virtual void AddRef();
  // Drops one reference; the last one deletes the buffer.
  virtual void Release();
  virtual char* data();
  virtual size_t size() const;

 protected:
  virtual ~IOBuffer();

 private:
  explicit IOBuffer(size_t size);

  std::atomic<int32_t> references_{1};
  std::unique_ptr<char[]> bytes_;
  size_t size_;
};

}  // namespace drav::net

#endif  // DRAV_NETWORK_IO_BUFFER_H_
