/*
 * Test-only CBOR encoding and payload parsers: an unsigned-integer encoder, a parser that reads
 * such a sequence across Append calls through the base's leftover window, and a parser that
 * records what it is handed.
 */
#include "drav/drav_parser/payload_parser_for_testing.h"

namespace drav::parser::test {

std::vector<uint8_t> EncodeUnsignedSequence(const std::vector<uint64_t>& values) {
  std::vector<uint8_t> out;
  for (uint64_t value : values) {
    int bytes = 0;
    // Values below 24 fit in the initial byte itself, so 23 becomes the single byte 0x17 and no
    // argument bytes follow.
    if (value < 24) {
      out.push_back(static_cast<uint8_t>(value));
      continue;
    } else if (value <= 0xFF) {
      out.push_back(0x18);
      bytes = 1;
    } else if (value <= 0xFFFF) {
      out.push_back(0x19);
      bytes = 2;
    } else if (value <= 0xFFFFFFFFull) {
      out.push_back(0x1A);
      bytes = 4;
    } else {
      out.push_back(0x1B);
      bytes = 8;
    }
    // The argument is written big-endian, so 256 becomes 0x19 0x01 0x00.
    for (int i = bytes - 1; i >= 0; --i)
      out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  return out;
}

UnsignedListParser::UnsignedListParser(ParseStats* stats, size_t count)
    : PayloadParser(stats, "bundle", ""), count_(count) {}

ParseState UnsignedListParser::Append(const uint8_t* data, uint64_t length) {
  const ParseState opened = BeginWindow(data, length, &reader_);
  if (opened != kStateOk)
    return opened;
  while (values_.size() < count_) {
    uint64_t value = 0;
    const ParseState read = reader_.ReadCBORHeader(CborMajorType::kUnsigned, &value);
    // A header cut by the end of the window: its unread bytes are saved so that BeginWindow puts
    // them in front of the next piece.
    if (read == kStateNeedMoreData)
      return SaveRemain(reader_) ? kStateNeedMoreData : kStateBufferCapbilityError;
    if (read != kStateOk)
      return read;
    values_.push_back(value);
  }
  return kStateOk;
}

RecordingParser::RecordingParser(ParseStats* stats) : PayloadParser(stats, "bundle", "") {}

ParseState RecordingParser::Append(const uint8_t* data, uint64_t length) {
  if (count_only)
    calls.push_back(Call{data, {}});
  else
    calls.push_back(Call{data, std::vector<uint8_t>(data, data + length)});
  received_bytes += length;
  // Zero turns the threshold off; once it is reached, every later call also returns kStateOk,
  // because received_bytes only grows.
  if (stop_after_bytes && received_bytes >= stop_after_bytes)
    return kStateOk;
  return result;
}

std::vector<uint8_t> RecordingParser::Received() const {
  std::vector<uint8_t> all;
  for (const Call& call : calls)
    all.insert(all.end(), call.bytes.begin(), call.bytes.end());
  return all;
}

}  // namespace drav::parser::test
