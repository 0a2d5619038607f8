/*
 * Walks a CBOR byte sequence through CborReader and StreamBuffer the way a streaming package
 * parser would, so tests can check that any cutting of the same bytes gives the same items. The
 * constructor splits the input into chunks at the sorted cut offsets. Each chunk is a StreamBuffer
 * with kSpare free bytes in front of its data. Run then reads headers from the current window and
 * calls NextWindow whenever the window runs dry or a header is cut. NextWindow copies the unread
 * tail into the next chunk's spare bytes, so a cut header is read again from its first byte, and
 * Stop fills in the walk's state and offsets.
 */
#include "drav/drav_parser/cbor_walker_for_testing.h"

#include <stdio.h>

#include <algorithm>
#include <memory>

#include "drav/drav_parser/cbor_reader.h"
#include "drav/drav_parser/cbor_writer.h"
#include "drav/drav_parser/stream_buffer.h"

namespace drav::parser::test {
namespace {

// The spare bytes in front of each chunk: room for one cut header.
constexpr uint64_t kSpare = kMaxCborHeaderLength;

// Type 0 and types 2 to 5 are the ones read as themselves. Any other type, such as a negative
// integer (1), falls back to 0 in Run, so its header does not match what is expected.
bool IsReadType(int major_type) {
  return major_type == 0 || (major_type >= 2 && major_type <= 5);
}

bool IsStringType(int major_type) {
  return major_type == 2 || major_type == 3;
}

class Walker {
 public:
  // The break drops cuts past `size` only because the cuts were sorted first. Equal cuts make
  // empty chunks; for example size 5 with cuts {3, 3, 9} gives [0,3), [3,3) and [3,5). The last
  // AddChunk always adds the tail, so no cuts still gives one chunk.
  Walker(const uint8_t* data, size_t size, std::vector<size_t> cuts) {
    std::sort(cuts.begin(), cuts.end());
    size_t start = 0;
    for (size_t cut : cuts) {
      if (cut > size)
        break;
      AddChunk(data, start, cut);
      start = cut;
    }
    AddChunk(data, start, size);
    reader_.set_consumed(&walk_.consumed);
  }

  CborWalk Run() {
    // The first call moves from the empty reader into chunk 0; nothing is unread, so nothing is
    // carried.
    NextWindow();
    for (;;) {
      if (collecting_) {
        // Fill moves bytes from the reader into string_. kStateOk means the string is complete;
        // any other result means this window is used up.
        if (string_.Fill(&reader_) == kStateOk) {
          pending_.bytes.assign(reinterpret_cast<const char*>(string_.Data()), string_.wanted());
          walk_.items.push_back(pending_);
          collecting_ = false;
          continue;
        }
        // If the chunks end inside a string, the walk reports where that string's header began,
        // not where reading stopped.
        if (!NextWindow())
          return Stop(kStateNeedMoreData, pending_start_);
        continue;
      }
      // An empty window with no chunk left means every byte was read, so both offsets are the end.
      if (reader_.remaining() == 0) {
        if (!NextWindow())
          return Stop(kStateOk, window_start_ + reader_.position());
        continue;
      }

      // Offsets are absolute: window_start_ is the input offset of the window's first byte, moved
      // back by any bytes NextWindow carried.
      const uint64_t start = window_start_ + reader_.position();
      // The top three bits of the initial byte name the major type; for example 0x83 >> 5 = 4, an
      // array.
      const int named = *reader_.current() >> 5;
      const CborMajorType expected = static_cast<CborMajorType>(IsReadType(named) ? named : 0);
      uint64_t argument = 0;
      const ParseState state = reader_.ReadCBORHeader(expected, &argument);
      if (state == kStateNeedMoreData) {
        // A cut header fits the next chunk's spare bytes; more than that
        // is a header no data can complete.
        if (reader_.remaining() > kSpare || !NextWindow())
          return Stop(kStateNeedMoreData, start);
        continue;
      }
      if (state != kStateOk)
        return Stop(state, start);

      CborItem item;
      // After a successful read, `expected` is the named type, because only the read types are
      // expected as themselves.
      item.major_type = static_cast<int>(expected);
      item.argument = argument;
      if (!IsStringType(item.major_type)) {
        walk_.items.push_back(item);
        continue;
      }
      if (reader_.remaining() >= argument) {
        // The whole string is in the window: take it straight out.
        item.bytes.assign(reinterpret_cast<const char*>(reader_.current()), argument);
        reader_.Advance(argument);
        walk_.items.push_back(item);
        continue;
      }
      // The string goes past the window: string_ wants `argument` bytes, and collecting_ makes the
      // next turns call Fill. pending_start_ keeps the header's offset in case the walk stops
      // inside the string.
      pending_ = item;
      pending_start_ = start;
      string_.Reset(argument);
      collecting_ = true;
    }
  }

 private:
  // One piece of the input: `buffer` holds kSpare spare bytes followed by the piece's `length`
  // bytes, and `start` is the piece's offset in the input.
  struct Chunk {
    std::unique_ptr<StreamBuffer> buffer;
    uint64_t start;
    uint64_t length;
  };

  // Each buffer is sized for the piece plus kSpare and is given the input bytes in [from, to).
  void AddChunk(const uint8_t* data, size_t from, size_t to) {
    const uint64_t length = to - from;
    chunks_.push_back(
        {std::make_unique<StreamBuffer>(nullptr, length + kSpare, kSpare, data + from, length),
         from, length});
  }

  // Moves the reader to the next chunk, carrying the unread rest of the
  // window into its spare bytes. False when there is none.
  bool NextWindow() {
    if (next_chunk_ == chunks_.size())
      return false;
    Chunk& chunk = chunks_[next_chunk_++];
    uint8_t* spare = chunk.buffer->Data();
    uint64_t rest = 0;
    // CopyRemainder right-aligns the unread bytes at the end of the spare area and reports their
    // count in `rest`.
    if (!reader_.CopyRemainder(spare, kSpare, &rest, false))
      __builtin_trap();  // only called with at most kSpare unread bytes
    // The window starts `rest` bytes before the chunk's data, so carried and new bytes are
    // contiguous. With kSpare 9, two carried bytes and a 10-byte chunk give a 12-byte window at
    // spare + 7.
    reader_.Reset(spare + kSpare - rest, chunk.length + rest, spare, kSpare);
    // For example, a chunk starting at 100 with two carried bytes gives a window at 98, the offset
    // of the cut header.
    window_start_ = chunk.start - rest;
    // The old chunk goes now, as the package parser frees it: nothing may
    // still point into it.
    current_ = std::move(chunk.buffer);
    return true;
  }

  // reader_offset can lie past item_offset when part of a string was already taken in.
  CborWalk Stop(ParseState state, uint64_t item_offset) {
    walk_.state = state;
    walk_.item_offset = item_offset;
    walk_.reader_offset = window_start_ + reader_.position();
    return walk_;
  }

  CborWalk walk_;
  std::vector<Chunk> chunks_;
  size_t next_chunk_ = 0;
  std::unique_ptr<StreamBuffer> current_;
  CborReader reader_{nullptr, 0};
  uint64_t window_start_ = 0;

  // A string longer than its window, being collected.
  StreamBuffer string_{nullptr, 0};
  bool collecting_ = false;
  CborItem pending_;
  uint64_t pending_start_ = 0;
};

}  // namespace

CborWalk WalkCbor(const uint8_t* data, size_t size) {
  return Walker(data, size, {}).Run();
}

CborWalk WalkCborInChunks(const uint8_t* data, size_t size, std::vector<size_t> cuts) {
  return Walker(data, size, std::move(cuts)).Run();
}

std::string DescribeItems(const std::vector<CborItem>& items) {
  std::string text;
  // Eight bytes hold the longest piece written, "\x" plus two digits, and the terminating NUL.
  char hex[8];
  for (const CborItem& item : items) {
    if (!text.empty())
      text += ' ';
    switch (item.major_type) {
      case 2:
        text += "h'";
        for (unsigned char byte : item.bytes) {
          snprintf(hex, sizeof(hex), "%02x", byte);
          text += hex;
        }
        text += "'";
        break;
      case 3:
        text += '"';
        for (unsigned char byte : item.bytes) {
          // Printable ASCII is kept except '"' and '\'; for example the bytes a" give "a\x22".
          if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
            text += static_cast<char>(byte);
          } else {
            snprintf(hex, sizeof(hex), "\\x%02x", byte);
            text += hex;
          }
        }
        text += '"';
        break;
      case 4:
        text += "A" + std::to_string(item.argument);
        break;
      case 5:
        text += "M" + std::to_string(item.argument);
        break;
      default:
        text += std::to_string(item.argument);
        break;
    }
  }
  return text;
}

std::string DescribeWalk(const CborWalk& walk) {
  return DescribeItems(walk.items) + " | " + GetStateName(walk.state) + " item@" +
         std::to_string(walk.item_offset) + " reader@" + std::to_string(walk.reader_offset);
}

// Digits are paired with blanks skipped, so "8 3" gives 0x83 just as "83" does.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  std::string digits;
  for (char c : hex) {
    if (c == ' ')
      continue;
    digits += c;
    if (digits.size() == 2) {
      bytes.push_back(static_cast<uint8_t>(std::stoul(digits, nullptr, 16)));
      digits.clear();
    }
  }
  if (!digits.empty())
    __builtin_trap();  // an odd number of digits is a mistake in the test
  return bytes;
}

// Each item's `bytes` is appended after its header whatever its type, so only string items should
// carry bytes.
std::vector<uint8_t> EncodeItems(const std::vector<CborItem>& items) {
  std::vector<uint8_t> bytes;
  for (const CborItem& item : items) {
    uint8_t header[kMaxCborHeaderLength];
    uint64_t length = sizeof(header);
    if (EncodeCborHeader(item.major_type, item.argument, header, &length) != kStateOk)
      __builtin_trap();  // nine bytes always suffice
    bytes.insert(bytes.end(), header, header + length);
    bytes.insert(bytes.end(), item.bytes.begin(), item.bytes.end());
  }
  return bytes;
}

}  // namespace drav::parser::test
