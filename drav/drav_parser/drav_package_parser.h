// What the package container parser shares with the parsers of its payload:
//
// - ParseStats, the per-package record of statistics, to which every parser
//   of a package reports its first error;
// - PayloadItemWriter, which takes one item's bytes from the package's
//   reading window, decompresses them when the item is brotli-compressed,
//   and hands them to a PayloadParser in pieces of at most the output size.
//
// Everything here runs on the "WorkThread" pump inside the package's parse
// tasks; no object is shared between threads.

#ifndef DRAV_DRAV_PARSER_DRAV_PACKAGE_PARSER_H_
#define DRAV_DRAV_PARSER_DRAV_PACKAGE_PARSER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "drav/drav_parser/cbor_reader.h"
#include "drav/drav_parser/parse_state.h"
#include "drav/drav_parser/payload_parser.h"
#include "drav/drav_parser/stream_buffer.h"

struct BrotliDecoderStateStruct;

namespace drav::parser {

// One package's statistics. The package parser makes it and turns it into
// the package's statistics record; every parser of the package writes its
// first error here.
struct ParseStats : public ParseErrorSink {
  ParseStats() = default;
  ~ParseStats() override = default;

  // Does nothing once an error is recorded. Otherwise keeps `module` and
  // appends to `e` module + "-" + detail, and with `with_location` ";" +
  // the base name of `file` + "-" + `line` in decimal.
  void SetError(const char* file,
                int line,
                const std::string& module,
                const std::string& detail,
                bool with_location) override;

  std::string n;   // The package name from the header.
  std::string bn;  // The name given by the package's owner.
  int t = -1;      // The package type; -1 until the header is read.
  uint32_t s0 = 0;  // Bytes received.
  // Bytes received, plus for every finished compressed item the bytes the
  // decoder produced minus the input bytes it took.
  uint32_t s1 = 0;
  int t2 = 0;  // Milliseconds from the first Append to End.
  int t1 = 0;  // Milliseconds spent parsing.
  int t0 = 0;  // Milliseconds spent inside the brotli decoder.
  bool ok = false;
  bool net = false;  // Ended by a network error.
  std::string e;     // The first error, as described at SetError.
  std::string error_module;
  bool error_recorded = false;
};

// The size of each decompression output piece the package parser asks for.
inline constexpr uint64_t kDecompressOutputSize = 20480;

// The most decoder passes one Write runs before it returns, so that one
// window of a highly compressed item cannot hold the pump for long. The
// writer then keeps what it has not decoded yet (see HasPendingWork).
inline constexpr int kMaxDecoderPasses = 2000;

// Feeds one extension or payload item to its PayloadParser.
class PayloadItemWriter {
 public:
  // An item of `total` bytes, brotli-compressed when `compressed`, decoded
  // into pieces of `output_size` bytes, for `parser` (not owned), reporting
  // to `stats` (not owned, may be null). A compressed item may produce at
  // most `max_output` bytes (0: the configured
  // CacheConfig::max_decompressed_item_size); more fails the item with
  // "brotli"/"size".
  PayloadItemWriter(uint64_t total,
                    bool compressed,
                    uint64_t output_size,
                    PayloadParser* parser,
                    ParseStats* stats,
                    uint64_t max_output = 0);
  // Frees the decoder and adds its counts to s1 when the item did not
  // finish.
  ~PayloadItemWriter();

  PayloadItemWriter(const PayloadItemWriter&) = delete;
  PayloadItemWriter& operator=(const PayloadItemWriter&) = delete;

  // Takes as many of the item's bytes as `reader` holds (never more than
  // the item has left) and hands them on, moving the reader past what it
  // took. Gives the payload parser's result: kStateNeedMoreData while the
  // item wants more; kStateOk once the parser's data is complete; 2 or more
  // on a failure (the decoder's, "brotli"/"error", gives kStateErrorData).
  // kStateUnknown when the decoder could not be made.
  //
  // When the pass limit stops the decoder, or the payload parser stops on
  // its own budget (PayloadParser::HasPendingWork), Write gives
  // kStateNeedMoreData with HasPendingWork() true: the item's bytes it did
  // not take are still unread in `reader` (or decoded output is still held
  // by the decoder, or kept by the parser), and the caller calls Write
  // again, with the same reader, before waiting for new data. Nothing is
  // dropped.
  ParseState Write(CborReader* reader);

  // True after a Write stopped on the pass limit with work left.
  bool HasPendingWork() const { return pending_work_; }
  // The item has been handed over completely (or its parser said its data
  // was complete).
  bool finished() const { return finished_; }
  bool usable() const { return usable_; }
  bool compressed() const { return compressed_; }
  uint64_t total() const { return total_; }
  uint64_t written() const { return written_; }

 private:
  // Makes the decoder (large-window mode). kStateNoMoreMemory, recorded as
  // "brotli"/"init", when it cannot be made.
  ParseState InitDecompress();
  // Runs the decoder over `length` bytes at `input`, for at most
  // kMaxDecoderPasses passes; `taken` gets the bytes the decoder took.
  ParseState Decompress(const uint8_t* input, uint64_t length, uint64_t* taken);
  // Names the bytes in front of the reader's position as the parser's back
  // buffer (for a plain item, whose data is the window itself).
  void NameBackBytes(CborReader* reader);
  // Frees the decoder and the buffer, and moves produced - offered to s1.
  void ReleaseDecoder();

  std::unique_ptr<uint8_t[]> buffer_;  // Back bytes + output; null when plain.
  uint64_t total_;
  uint64_t written_ = 0;
  bool compressed_;
  uint64_t output_size_;
  uint8_t* output_start_ = nullptr;
  uint8_t* buffer_start_ = nullptr;
  BrotliDecoderStateStruct* decoder_ = nullptr;
  PayloadParser* parser_;
  uint64_t produced_ = 0;
  uint64_t offered_ = 0;
  bool usable_ = true;
  ParseStats* stats_;
  uint64_t max_output_;
  // The decoder reported the end of its stream.
  bool stream_done_ = false;
  bool pending_work_ = false;
  bool finished_ = false;
};

}  // namespace drav::parser

#endif  // DRAV_DRAV_PARSER_DRAV_PACKAGE_PARSER_H_
