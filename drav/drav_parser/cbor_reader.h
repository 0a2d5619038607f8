// CborReader: a reading window over bytes it does not own, that decodes one
// CBOR (RFC 8949) item header at a time and copies raw bytes out. It is made
// for streaming: a package arrives in chunks, and a header cut by the end of
// a chunk is reported as kStateNeedMoreData with the position left where the
// header begins, so that the owner can carry the unread rest (at most 9
// bytes, the longest header) into the spare bytes in front of the next chunk
// and read the header again from its first byte.
//
// What it reads: the headers of definite-length items, arguments in the
// shortest form only. The reader keeps no nesting state: the elements of
// arrays and the keys and values of maps are read by the caller, one header
// at a time. Where it departs from RFC 8949, on purpose:
// - an indefinite length (additional information 31), a reserved one (28 to
//   30) and an argument longer than its shortest form are not errors but
//   "need more data", like a header cut by the window: a stream holding one
//   never gets past it;
// - negative integers, tags, floats and simple values decode like any
//   header, but no caller accepts them: reading one where another type is
//   expected gives kStateErrorData;
// - text strings are raw bytes; UTF-8 is not checked.
//
// A reader belongs to one parser and is used on one thread.

#ifndef DRAV_DRAV_PARSER_CBOR_READER_H_
#define DRAV_DRAV_PARSER_CBOR_READER_H_

#include <cstdint>

#include "drav/drav_parser/parse_state.h"

namespace drav::parser {

// The major types as the reader names them; DecodeHeader also gives 1, 6
// and 7, which have no name.
enum class CborMajorType : int {
  kUnknown = -1,  // no header could be read
  kUnsigned = 0,
  kByteString = 2,
  kTextString = 3,
  kArray = 4,
  kMap = 5,
};

// "kUnsigned", "kByteString", ... for the named codes (-1 is "kUnknown");
// "Error type" for 1, 6, 7 and any other code.
const char* GetCborMajorTypeName(int major_type);

// One decoded header. A major type of -1 means that none was read; the
// length is then 0.
struct CborHeader {
  int major_type = -1;
  uint64_t argument = 0;
  // 1, 2, 3, 5 or 9 bytes.
  int length = 0;
};

// The longest header: the initial byte and an 8-byte argument.
inline constexpr uint64_t kMaxCborHeaderLength = 9;

class CborReader {
 public:
  // A window over `size` bytes at `data`, position 0. A null `data` is an
  // empty window. `headroom` names the spare bytes the owner keeps in front
  // of the data; the reader never touches them.
  CborReader(const uint8_t* data,
             uint64_t size,
             uint8_t* headroom = nullptr,
             uint64_t headroom_size = 0);

  CborReader(const CborReader&) = delete;
  CborReader& operator=(const CborReader&) = delete;

  // As the constructor, but the consumed counter stays.
  void Reset(const uint8_t* data,
             uint64_t size,
             uint8_t* headroom = nullptr,
             uint64_t headroom_size = 0);

  // Decodes the header at the position and consumes what it read (the
  // initial byte, and the argument bytes when they are all there). No header
  // (major type -1) when the window is empty, the argument bytes are not all
  // in the window, the additional information is 28 to 31, or the argument
  // is not in its shortest form. The position is not given back; see
  // ReadCBORHeader.
  CborHeader DecodeHeader();

  // Reads one header that must be of `expected` type and writes its
  // argument (and its length, 0 when none was read) to the optional outs.
  // kStateOk: read. kStateNeedMoreData: no header could be decoded (cut,
  // reserved, indefinite or not in the shortest form: the caller cannot
  // tell which); the position goes back to where it was, the consumed
  // counter is not corrected. kStateErrorData: a header of another type; it
  // stays consumed.
  ParseState ReadCBORHeader(CborMajorType expected,
                            uint64_t* argument,
                            int* header_length = nullptr);

  // Clears all `capacity` bytes of `destination`, then copies up to
  // `wanted` bytes from the position and consumes them; `count` gets how
  // many. kStateOk: `wanted` bytes were copied. kStateNeedMoreData: the
  // window ran out first (what it had was copied). kStateNeedMoreBuffer:
  // `wanted` is larger than `capacity` and the window holds more than
  // `capacity` (`capacity` bytes were copied). kStateBadParameters: null
  // `destination`; nothing happens.
  ParseState ReadBytes(uint8_t* destination, uint64_t capacity, uint64_t wanted, uint64_t* count);

  // Copies the unread rest of the window into `destination`: to its start
  // when `left_aligned`, else so that it ends at destination + capacity.
  // `count` gets the rest's length. False, and nothing copied, when the rest
  // is longer than `capacity` (or `destination` is null and there is a
  // rest). The position does not move.
  bool CopyRemainder(uint8_t* destination, uint64_t capacity, uint64_t* count, bool left_aligned);

  const uint8_t* data() const { return data_; }
  uint64_t size() const { return size_; }
  uint64_t position() const { return position_; }
  // The unread bytes: size() - position().
  uint64_t remaining() const { return size_ - position_; }
  // The next unread byte (null for an empty window).
  const uint8_t* current() const { return data_ ? data_ + position_ : nullptr; }

  // Moves the position forward past `count` bytes that the caller took
  // straight out of the window, and adds them to the consumed counter.
  // False, and nothing moved, when fewer than `count` bytes are unread.
  bool Advance(uint64_t count);

  // Sets the position, as an owner does to read a step again from where it
  // began. False, and nothing changed, past the end of the window. The
  // consumed counter is not corrected.
  bool SetPosition(uint64_t position);

  uint8_t* headroom() const { return headroom_; }
  uint64_t headroom_size() const { return headroom_size_; }

  // An optional counter outside the reader to which every byte that the
  // reader's operations consume is added; null (the default) for none.
  void set_consumed(uint64_t* consumed) { consumed_ = consumed; }
  uint64_t* consumed() const { return consumed_; }

 private:
  void Consume(uint64_t count);

  const uint8_t* data_;
  uint64_t size_;
  uint64_t position_;
  uint8_t* headroom_;
  uint64_t headroom_size_;
  uint64_t* consumed_ = nullptr;
};

}  // namespace drav::parser

#endif  // DRAV_DRAV_PARSER_CBOR_READER_H_
