// StreamBuffer: an owned byte array that collects a value of known length
// (a string, a whole section of a package) from one or more CborReader
// windows, and ParseErrorSink, the record a buffer reports its errors to.
//
// The length a buffer waits for usually comes from the data itself, so the
// array is not sized by it up front: it grows with the bytes that actually
// arrive (to at most twice what was collected, never past the wanted
// length), and a length that no data backs reserves nothing. The copying
// constructor, whose size the owner chooses, allocates at once. Nothing
// throws: an array that cannot be had is reported (kStateNoMoreMemory, or
// "memerr" to the error sink).

#ifndef DRAV_DRAV_PARSER_STREAM_BUFFER_H_
#define DRAV_DRAV_PARSER_STREAM_BUFFER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "drav/drav_parser/parse_state.h"

namespace drav::parser {

class CborReader;

// Receives the errors of a package's parse (the package's statistics record
// implements it). Only the first error of a package is kept.
class ParseErrorSink {
 public:
  // Records `module` and `detail`, and with `with_location` the base name
  // of `file` and `line`.
  virtual void SetError(const char* file,
                        int line,
                        const std::string& module,
                        const std::string& detail,
                        bool with_location) = 0;

 protected:
  virtual ~ParseErrorSink() = default;
};

class StreamBuffer {
 public:
  // A buffer that waits for `wanted` bytes, with room for at least
  // `minimum_capacity` of them made at once (the rest comes as they do).
  StreamBuffer(ParseErrorSink* error_sink, uint64_t wanted, uint64_t minimum_capacity = 0);

  // `capacity` bytes, all wanted and none filled, with the `length` bytes at
  // `source` copied to `offset` when they fit. When they do not, nothing is
  // copied and the error sink (if any) gets module "drav", detail "memerr";
  // the buffer is still made. When the array cannot be had the sink gets
  // the same error and the buffer is empty (capacity and wanted 0).
  StreamBuffer(ParseErrorSink* error_sink,
               uint64_t capacity,
               uint64_t offset,
               const uint8_t* source,
               uint64_t length);

  StreamBuffer(const StreamBuffer&) = delete;
  StreamBuffer& operator=(const StreamBuffer&) = delete;

  // Waits for `wanted` new bytes: nothing is filled any more. The array is
  // kept (it never shrinks); its earlier content is not needed.
  void Reset(uint64_t wanted);

  // The start of the array, or with `at_fill` its first unfilled byte.
  uint8_t* Data(bool at_fill = false);

  // Takes from `reader` what the value still lacks, or what the window has.
  // kStateOk once the value is complete (at once, taking nothing, when it
  // already was); kStateNeedMoreData while the window ran dry first;
  // kStateNoMoreMemory when the array could not grow (nothing is taken).
  ParseState Fill(CborReader* reader);

  uint64_t wanted() const { return wanted_; }
  uint64_t filled() const { return filled_; }
  // The bytes the array holds now: at least filled(), and wanted() once the
  // value is complete.
  uint64_t capacity() const { return capacity_; }
  bool complete() const { return filled_ == wanted_; }

 private:
  // Makes room for `needed` bytes, growing the array to at most twice that
  // and never past the wanted length. False when memory ran out.
  bool Reserve(uint64_t needed);

  std::unique_ptr<uint8_t[]> bytes_;
  uint64_t capacity_ = 0;
  uint64_t wanted_;
  uint64_t filled_ = 0;
  ParseErrorSink* error_sink_;
};

}  // namespace drav::parser

#endif  // DRAV_DRAV_PARSER_STREAM_BUFFER_H_
