// PayloadParser: the base of every parser that receives the data of a
// package's items (the web bundle parser, the diff package parser and the
// package's extension parsers). Data comes in pieces through Append; a
// parser that reads CBOR may stop in the middle of a header and must see the
// unread bytes again in front of the next piece. The base keeps that
// protocol:
//
// - Whoever hands data over first names, with SetBackBuffer, writable bytes
//   that lie immediately in front of the next Append's data (the "back
//   buffer"). The bytes a parser kept (the leftover, fewer than nine: a cut
//   CBOR header) are moved to the end of it, so they and the new data form
//   one contiguous window.
// - The parser opens its window with BeginWindow, which starts it leftover
//   bytes before the appended data, and, when it stops for more data, calls
//   SaveRemain to keep the unread rest.
//
// The base also keeps its own copy of the leftover bytes, so that they stay
// valid when the buffer they were saved in is freed or reused before the
// next SetBackBuffer (a finished item's decompression buffer, a consumed
// chunk). Errors go to the package's ParseStats under module "back".
//
// A parser belongs to one package and runs on that package's thread.

#ifndef DRAV_DRAV_PARSER_PAYLOAD_PARSER_H_
#define DRAV_DRAV_PARSER_PAYLOAD_PARSER_H_

#include <cstdint>
#include <string>

#include "drav/drav_parser/cbor_reader.h"
#include "drav/drav_parser/parse_state.h"

namespace drav::parser {

struct ParseStats;

class PayloadParser {
 public:
  // `stats` is the package's record (not owned; may be null, and errors are
  // then only seen in results); the name is the package's.
  PayloadParser(ParseStats* stats, std::string package_name, std::string version);
  virtual ~PayloadParser();

  PayloadParser(const PayloadParser&) = delete;
  PayloadParser& operator=(const PayloadParser&) = delete;

  // Takes the next `length` bytes of item data. kStateNeedMoreData: give me
  // more; kStateOk: my data is complete; 2 or more: failed.
  virtual ParseState Append(const uint8_t* data, uint64_t length) = 0;

  // An item's data has been handed over completely. Nothing in the base.
  virtual void NotifyFinished();

  virtual void SetMemoryFlag(int flag);
  virtual int GetMemoryFlag() const;

  // A parser that limits the work of one call (a step budget) stops with
  // kStateNeedMoreData and work left: it has kept the unread bytes itself
  // and wants ResumePending before any new data. The item writer calls it
  // again at once. None in the base.
  virtual bool HasPendingWork() const;
  // Goes on with the kept bytes; the results are Append's.
  virtual ParseState ResumePending();

  // Names the `size` writable bytes right in front of the next Append's
  // data. A pending leftover is moved to their end first; that needs a
  // previous buffer (else "back"/"null") and leftover < size (else
  // "back"/"buf"). On such a failure nothing is moved and the parser is
  // broken: BeginWindow then fails with kStateBufferCapbilityError, so the
  // stale bytes are never read as data. False on failure.
  bool SetBackBuffer(uint8_t* buffer, uint64_t size);

  // Keeps the unread rest of `reader`'s window: copies it right-aligned into
  // the back buffer and sets the leftover to its length (an empty rest
  // needs no buffer). False, with "back"/"null1" (no back buffer) or
  // "back"/"buf1" (rest longer than the back buffer or than a CBOR header),
  // when it cannot; the caller then gives kStateBufferCapbilityError.
  bool SaveRemain(const CborReader& reader);

  uint64_t leftover() const { return leftover_; }
  uint8_t* back_buffer() const { return back_buffer_; }
  uint64_t back_size() const { return back_size_; }
  const std::string& package_name() const { return package_name_; }
  const std::string& version() const { return version_; }
  ParseStats* stats() const { return stats_; }

 protected:
  // Opens `reader` over the leftover bytes followed by the `length` bytes at
  // `data`, and clears the leftover (the bytes are now in the window).
  // kStateBufferCapbilityError, recorded as "back"/"gap", when carried bytes
  // do not lie right in front of `data`, and when an earlier SetBackBuffer
  // failed; kStateOk otherwise.
  ParseState BeginWindow(const uint8_t* data, uint64_t length, CborReader* reader);

  // Records the first error of the package (module, detail, with this
  // file's location); does nothing without a record.
  void RecordError(const char* file, int line, const char* module, const std::string& detail);

 private:
  ParseStats* stats_;
  std::string package_name_;
  std::string version_;
  int memory_flag_ = 0;
  uint8_t* back_buffer_ = nullptr;
  uint64_t back_size_ = 0;
  uint64_t leftover_ = 0;
  // A copy of the leftover bytes, kept valid across a freed back buffer.
  uint8_t carry_[kMaxCborHeaderLength] = {};
  bool broken_ = false;
};

}  // namespace drav::parser

#endif  // DRAV_DRAV_PARSER_PAYLOAD_PARSER_H_
