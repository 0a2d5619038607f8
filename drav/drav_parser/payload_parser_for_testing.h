// Payload parsers for the tests of the item writer and of the leftover
// protocol; never linked into the product.
//
// - UnsignedListParser reads a CBOR sequence of unsigned integers through
//   the base's window and keeps the unread rest of a cut header, as the
//   package's real parsers do; its data is complete after a given count.
// - RecordingParser keeps every Append (where its bytes lay and what they
//   were) and answers with a result the test chooses.

#ifndef DRAV_DRAV_PARSER_PAYLOAD_PARSER_FOR_TESTING_H_
#define DRAV_DRAV_PARSER_PAYLOAD_PARSER_FOR_TESTING_H_

#include <cstdint>
#include <vector>

#include "drav/drav_parser/cbor_reader.h"
#include "drav/drav_parser/parse_state.h"
#include "drav/drav_parser/payload_parser.h"

namespace drav::parser::test {

// `values` as a sequence of shortest-form CBOR unsigned integers, encoded
// here byte by byte from RFC 8949, not with the library's writer.
std::vector<uint8_t> EncodeUnsignedSequence(const std::vector<uint64_t>& values);

class UnsignedListParser : public PayloadParser {
 public:
  // Complete (kStateOk) after `count` values.
  UnsignedListParser(ParseStats* stats, size_t count);

  ParseState Append(const uint8_t* data, uint64_t length) override;
  void NotifyFinished() override { ++finished_items_; }

  const std::vector<uint64_t>& values() const { return values_; }
  int finished_items() const { return finished_items_; }

 private:
  CborReader reader_{nullptr, 0};
  size_t count_;
  std::vector<uint64_t> values_;
  int finished_items_ = 0;
};

class RecordingParser : public PayloadParser {
 public:
  struct Call {
    const uint8_t* data;
    std::vector<uint8_t> bytes;
  };

  explicit RecordingParser(ParseStats* stats);

  // Records the call and gives `result`; with `stop_after_bytes` set, gives
  // kStateOk once that many bytes have come.
  ParseState Append(const uint8_t* data, uint64_t length) override;
  void NotifyFinished() override { ++finished_items; }

  // All bytes received, in order.
  std::vector<uint8_t> Received() const;

  std::vector<Call> calls;
  ParseState result = kStateNeedMoreData;
  uint64_t stop_after_bytes = 0;
  uint64_t received_bytes = 0;
  int finished_items = 0;
  // Keep only the count of bytes, for large outputs.
  bool count_only = false;
};

}  // namespace drav::parser::test

#endif  // DRAV_DRAV_PARSER_PAYLOAD_PARSER_FOR_TESTING_H_
