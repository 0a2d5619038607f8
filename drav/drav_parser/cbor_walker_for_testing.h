// A walk through a sequence of CBOR items with CborReader and StreamBuffer,
// the way the package parsers read their streams: the bytes come as chunks
// with 9 spare bytes in front of each, a header cut by a chunk's end is
// carried into the next chunk's spare bytes (CopyRemainder, right-aligned)
// and read again, and a string longer than the window is collected with a
// StreamBuffer. Each header is read with ReadCBORHeader expecting the type
// its initial byte names; types no caller accepts (negative integers, tags,
// floats and simple values) are read expecting an unsigned integer, which
// stops the walk with kStateErrorData.
//
// Reading the same bytes in any chunks must give the same walk: the unit
// tests and the fuzz target check that. For tests and fuzz targets only.

#ifndef DRAV_DRAV_PARSER_CBOR_WALKER_FOR_TESTING_H_
#define DRAV_DRAV_PARSER_CBOR_WALKER_FOR_TESTING_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "drav/drav_parser/parse_state.h"

namespace drav::parser::test {

// One header, with its bytes for a string.
struct CborItem {
  int major_type = 0;  // 0, 2, 3, 4 or 5
  uint64_t argument = 0;
  std::string bytes;

  bool operator==(const CborItem& other) const = default;
};

struct CborWalk {
  std::vector<CborItem> items;
  // kStateOk: every byte was read. kStateNeedMoreData: the bytes ended
  // inside an item, or a header could not be decoded (the walk cannot get
  // past it). kStateErrorData: a header of a type no caller accepts.
  ParseState state = kStateOk;
  // Where the first item that was not read whole begins (the end for
  // kStateOk), and where the reader stood when the walk stopped.
  uint64_t item_offset = 0;
  uint64_t reader_offset = 0;
  // Every byte the reader's operations consumed (its consumed counter); a
  // header that is read again counts again.
  uint64_t consumed = 0;

  // The same items, state and offsets; `consumed` is left out, as it
  // depends on the chunks.
  bool operator==(const CborWalk& other) const {
    return items == other.items && state == other.state && item_offset == other.item_offset &&
           reader_offset == other.reader_offset;
  }
};

// Walks `size` bytes at `data` as one chunk.
CborWalk WalkCbor(const uint8_t* data, size_t size);

// Walks them as chunks cut at `cuts` (offsets up to `size`, in any order;
// a repeated offset makes an empty chunk, larger ones are ignored).
CborWalk WalkCborInChunks(const uint8_t* data, size_t size, std::vector<size_t> cuts);

// The items as text: an unsigned integer in decimal, a byte string as
// h'0102', a text string as "ab" (bytes other than printable ASCII, '"' and
// '\' as \xHH), an array header as A<count>, a map header as M<count>;
// separated by blanks.
std::string DescribeItems(const std::vector<CborItem>& items);

// The items, then the state's name and the two offsets.
std::string DescribeWalk(const CborWalk& walk);

// "83 01 0a" or "83010a" -> {0x83, 0x01, 0x0A}; blanks are skipped.
std::vector<uint8_t> FromHex(const std::string& hex);

// The bytes of `items` written with EncodeCborHeader (each string's bytes
// after its header).
std::vector<uint8_t> EncodeItems(const std::vector<CborItem>& items);

}  // namespace drav::parser::test

#endif  // DRAV_DRAV_PARSER_CBOR_WALKER_FOR_TESTING_H_
