// Non-owning byte ranges of the executable-aware patch code and a read cursor
// over them.
//
// ByteSpan and MutableByteSpan are {pointer, size} views copied by value; the
// bytes belong to the caller of the apply and outlive every view. Indexing is
// checked: an index at or beyond the size stops the process, since input that
// passed the patch reader's checks never gets there. ByteCursor reads
// forward over a ByteSpan: every read either succeeds and advances, or fails
// and leaves the position unchanged (Skip alone still moves to the end).
// Multi-byte values are little-endian.

#ifndef COMPONENTS_GORLAMI_BUFFER_VIEW_H_
#define COMPONENTS_GORLAMI_BUFFER_VIEW_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <bit>
#include <iterator>
#include <type_traits>
#include <utility>

#include "base/check.h"

namespace gorlami {

// Fixed-width reads copy the little-endian bytes straight into the value.
static_assert(std::endian::native == std::endian::little,
              "the patch format is read by copying little-endian bytes");

class ByteSpan {
 public:
  using value_type = uint8_t;
  using iterator = const uint8_t*;

  constexpr ByteSpan() = default;
  constexpr ByteSpan(const uint8_t* start, size_t size) : start_(start), size_(size) {}
  // Any contiguous container of bytes (std::vector, std::array, std::string).
  template <class Container,
            class = decltype(std::data(std::declval<const Container&>())),
            class = std::enable_if_t<sizeof(*std::data(std::declval<const Container&>())) == 1>>
  ByteSpan(const Container& bytes)  // NOLINT(runtime/explicit)
      : start_(reinterpret_cast<const uint8_t*>(std::data(bytes))), size_(std::size(bytes)) {}

  constexpr const uint8_t* data() const { return start_; }
  constexpr size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }
  constexpr iterator begin() const { return start_; }
  constexpr iterator end() const { return start_ + size_; }

  uint8_t operator[](size_t index) const {
    CHECK_LT(index, size_);
    return start_[index];
  }

  // The span without its first min(n, size) bytes.
  ByteSpan DropPrefix(size_t n) const {
    n = std::min(n, size_);
    return ByteSpan(start_ + n, size_ - n);
  }

  // {start + offset, length}; the caller has checked that it lies inside.
  ByteSpan SubSpan(size_t offset, size_t length) const {
    CHECK_LE(offset, size_);
    CHECK_LE(length, size_ - offset);
    return ByteSpan(start_ + offset, length);
  }

  bool Equals(ByteSpan other) const {
    return size_ == other.size_ && (size_ == 0 || memcmp(start_, other.start_, size_) == 0);
  }

 private:
  const uint8_t* start_ = nullptr;
  size_t size_ = 0;
};

class MutableByteSpan {
 public:
  using value_type = uint8_t;
  using iterator = uint8_t*;

  constexpr MutableByteSpan() = default;
  constexpr MutableByteSpan(uint8_t* start, size_t size) : start_(start), size_(size) {}
  template <class Container,
            class = decltype(std::data(std::declval<Container&>())),
            class = std::enable_if_t<!std::is_const_v<std::remove_pointer_t<
                                         decltype(std::data(std::declval<Container&>()))>> &&
                                     sizeof(*std::data(std::declval<Container&>())) == 1>>
  MutableByteSpan(Container& bytes)  // NOLINT(runtime/explicit)
      : start_(reinterpret_cast<uint8_t*>(std::data(bytes))), size_(std::size(bytes)) {}

  constexpr uint8_t* data() const { return start_; }
  constexpr size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }
  constexpr iterator begin() const { return start_; }
  constexpr iterator end() const { return start_ + size_; }

  uint8_t& operator[](size_t index) const {
    CHECK_LT(index, size_);
    return start_[index];
  }

  // {start + offset, length}; the caller has checked that it lies inside.
  MutableByteSpan SubSpan(size_t offset, size_t length) const {
    CHECK_LE(offset, size_);
    CHECK_LE(length, size_ - offset);
    return MutableByteSpan(start_ + offset, length);
  }

  operator ByteSpan() const { return ByteSpan(start_, size_); }  // NOLINT

 private:
  uint8_t* start_ = nullptr;
  size_t size_ = 0;
};

class ByteCursor {
 public:
  ByteCursor() = default;
  explicit ByteCursor(ByteSpan span) : current_(span.begin()), end_(span.end()) {}

  size_t Remaining() const { return static_cast<size_t>(end_ - current_); }
  bool empty() const { return current_ == end_; }
  // The bytes not read yet.
  ByteSpan RemainingSpan() const { return ByteSpan(current_, Remaining()); }

  // Advances by min(n, remaining); true when n bytes were there.
  bool Skip(size_t n) {
    const size_t remaining = Remaining();
    const bool all_there = n <= remaining;
    current_ += all_there ? n : remaining;
    return all_there;
  }

  // The next n bytes, when that many remain.
  bool TakeSpan(size_t n, ByteSpan* out) {
    if (n > Remaining())
      return false;
    *out = ByteSpan(current_, n);
    current_ += n;
    return true;
  }

  // A fixed-width little-endian value or packed record, when all of it
  // remains.
  template <class T>
  bool GetValue(T* out) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (sizeof(T) > Remaining())
      return false;
    memcpy(out, current_, sizeof(T));
    current_ += sizeof(T);
    return true;
  }

  bool GetUInt8(uint8_t* out) { return GetValue(out); }
  bool GetUInt16(uint16_t* out) { return GetValue(out); }
  bool GetUInt32(uint32_t* out) { return GetValue(out); }

  // True when the remaining bytes begin with `prefix`; never advances.
  bool StartsWith(ByteSpan prefix) const {
    return prefix.size() <= Remaining() &&
           (prefix.empty() || memcmp(current_, prefix.data(), prefix.size()) == 0);
  }

  // StartsWith, then advances past `prefix` on a match.
  bool ConsumePrefix(ByteSpan prefix) {
    if (!StartsWith(prefix))
      return false;
    current_ += prefix.size();
    return true;
  }

 private:
  const uint8_t* current_ = nullptr;
  const uint8_t* end_ = nullptr;
};

}  // namespace gorlami

#endif  // COMPONENTS_GORLAMI_BUFFER_VIEW_H_
