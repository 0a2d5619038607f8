// The package container parser and what it shares with the parsers of its
// payload:
//
// - PackageParser, the interface every package parser offers its owner (the
//   resource downloader), and DravPackageParser, the parser of the "drav"
//   container: a CBOR array of magic, type, name, two versions, a custom
//   dictionary, extension items and payload items. It reads the chunks of a
//   download as they arrive, decompresses brotli items and hands the payload
//   to the web bundle parser ("kPackage") or the diff package parser
//   ("kDiff"); "kCommand" deletes the bundle's cached resources;
// - UrlListParser and UnsupportedExtensionParser, the parsers of the
//   container's extension items;
// - ParseStats, the per-package record of statistics, to which every parser
//   of a package reports its first error;
// - PayloadItemWriter, which takes one item's bytes from the package's
//   reading window, decompresses them when the item is brotli-compressed,
//   and hands them to a PayloadParser in pieces of at most the output size.
//
// Apart from DravPackageParser's Append, End and OnNetworkError (callable
// from the owner's thread), everything here runs on the "WorkThread" pump
// inside the package's parse tasks; no object is shared between threads.

#ifndef DRAV_DRAV_PARSER_DRAV_PACKAGE_PARSER_H_
#define DRAV_DRAV_PARSER_DRAV_PACKAGE_PARSER_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// The interface of a package parser (the container parser here, the zip
// package parser). The owner makes it when the first data of a download
// arrives, sets it up, calls Append for every piece of data, then End or
// OnNetworkError once, and destroys it only after the completion callback
// has run.
class PackageParser {
 public:
  // `code` is 0 when the package was parsed completely, else -2; `name` and
  // `version` are the package's (from its header once read), `urls` the
  // resource URLs it stored.
  using CompletionCallback = std::function<void(int code,
                                                const std::string& name,
                                                const std::string& version,
                                                const std::vector<std::string>& urls)>;

  PackageParser() = default;
  virtual ~PackageParser() = default;

  PackageParser(const PackageParser&) = delete;
  PackageParser& operator=(const PackageParser&) = delete;

  // The next `length` bytes of the package.
  virtual void Append(uint32_t length, const uint8_t* bytes) = 0;
  // The download ended with `code`: finish, report, call the callback.
  virtual void End(int code) = 0;
  // The download failed: marked as a network failure, then as End.
  virtual void OnNetworkError(int code) = 0;

  virtual void SetCompletionCallback(CompletionCallback callback) {
    completion_callback_ = std::move(callback);
  }
  // Reported as the statistics key "ds".
  virtual void SetSource(int source) { source_ = source; }
  // The name under which the owner knows the package (the bundle name).
  virtual void SetName(const std::string& name) { name_ = name; }
  // Handed on to the web bundle parser.
  virtual void SetExtra(const std::string& extra) { extra_ = extra; }
  virtual std::string GetName() const { return name_; }
  // The first version.
  virtual std::string GetVersion() const { return version_; }
  virtual void SetVersion(const std::string& version) { version_ = version; }
  // Handed on to the payload parser (bit 0: keep responses in memory).
  virtual void SetMemoryFlag(int flag) { memory_flag_ = flag; }
  virtual int GetMemoryFlag() const { return memory_flag_; }

 protected:
  CompletionCallback completion_callback_;
  std::string name_;
  std::string version_;
  std::string extra_;
  int source_ = 0;
  int memory_flag_ = 0;
};

// The parser of a "drav" container (see the top of this file).
//
// Append copies the bytes and posts their parse to the "WorkThread" pump;
// End posts a last parse, the "dravdata" statistics record and the
// completion callback. Queued tasks refer to the parser by plain pointer:
// the owner destroys it only after the callback has run.
//
// The package stays inside its bundle: when SetName named the bundle, a
// package whose header names another fails (-2) before anything is stored or
// deleted, and with SetAllowedUrlPrefixes a web bundle may store only URLs
// under those prefixes. Lengths read from the package (name, versions,
// dictionary, URL-list data, decoded items) are capped by CacheConfig before
// they size an allocation.
//
// Each CBOR header of the container is read whole or not at all, so a step
// cut by the end of a chunk starts again at the header it stopped at; a
// header that cannot be read with a whole header's bytes in hand fails the
// package. Payload items of a package type without a payload parser
// ("kCommand", "kManifest") are read past.
class DravPackageParser : public PackageParser {
 public:
  // The machine states.
  enum MachineState {
    kStateMachineHeader = 0,
    kStateMachineFirstVersion = 1,
    kStateMachineSecondVersion = 2,
    kStateMachineCustomDictionary = 3,
    kStateMachineWritingCustomDictionary = 4,
    kStateMachineParseExt = 5,
    kStateMachineWritingExt = 6,
    kStateMachinePayload = 7,
    kStateMachineWritingPayload = 8,
    kStateMachineFinished = 9,
    kStateMachineError = 10,
  };

  // The package types of the header.
  enum PackageType {
    kPackage = 0,
    kDiff = 1,
    kCommand = 2,
    kManifest = 3,
  };

  // The result codes given to the callback.
  static constexpr int kResultFinished = 0;
  static constexpr int kResultFailed = -2;

  // The spare bytes in front of every chunk, where a cut CBOR header is
  // joined to the next chunk.
  static constexpr uint32_t kChunkHeadroom = 9;

  explicit DravPackageParser(CompletionCallback completion);
  ~DravPackageParser() override;

  // Callable from any thread.
  void Append(uint32_t length, const uint8_t* bytes) override;
  void End(int code) override;
  void OnNetworkError(int code) override;

  void SetCompletionCallback(CompletionCallback callback) override;
  // Also the statistics name "bn", and the name the package's header must
  // carry.
  void SetName(const std::string& name) override;

  // The URL prefixes announced for the bundle: once called, a web bundle
  // payload may store only URLs that begin with one of `prefixes` (an
  // empty list allows none). Without a call any URL may. Call before the
  // first Append.
  void SetAllowedUrlPrefixes(std::vector<std::string> prefixes);

  // For tests, read after the completion callback has run.
  int machine_state() const { return machine_state_; }
  int type() const { return type_; }
  const std::string& second_version() const { return second_version_; }
  const std::vector<std::string>& ext_urls() const { return ext_urls_; }

 private:
  struct Chunk;

  // Where ParseHeader stands: each header of the package's head is read
  // whole or not at all, so a step cut by the window starts again at the
  // header it stopped at.
  enum HeaderStep {
    kHeaderMagic,
    kHeaderType,
    kHeaderName,
    kHeaderNameBytes,
    kHeaderVersions,
    kHeaderFirstVersion,
    kHeaderSecondVersion,
  };
  // Where an extension or payload item's head stands.
  enum ItemStep {
    kItemArray,
    kItemType,
    kItemCompressed,
    kItemLength,
  };

  // The tasks, on the "WorkThread" pump.
  void AddChunkInIOTask(std::shared_ptr<Chunk> chunk);
  void ParseDataInIOTask();
  void EndInIOTask(int code);
  void ClearAllInIOTask();
  void ReportStatistics(int code);

  // 0: a window is ready; 1: wait for data; 100: failed. `progressed`:
  // the last step moved through the window.
  int PrepareReader(bool progressed);

  // The steps of the machine; each gives a ParseState.
  ParseState ParseHeader();
  ParseState ReadVersion(bool first, uint64_t length);
  ParseState ContinueVersion();
  ParseState ParseCustomDictionary();
  ParseState WriteCustomDictionary();
  ParseState ParseExtention();
  ParseState WriteExtension();
  ParseState FinishExtensionItem(ParseState state, bool complete);
  ParseState ParsePayload();
  ParseState StartPayload();
  ParseState WritePayload();
  // Reads one header of `expected` type; a header that still "needs more
  // data" with a whole header's bytes in the window can never be read and
  // fails (kStateErrorData).
  ParseState ReadHeader(CborMajorType expected, uint64_t* argument);
  // Reads the compressed flag (from kItemCompressed) and the length of an
  // extension or payload item, into compressed_ and `length`; a failure is
  // logged for `function`, the step kept for the next window.
  ParseState ReadItemHead(const char* function, uint64_t* length);
  // Feeds the current item to `writer`, going on while the writer has work
  // left, and passes over what the item has left once its parser is done.
  ParseState FeedWriter(PayloadItemWriter* writer);
  // Reads past what is left of an item nobody takes. kStateOk when done.
  ParseState SkipItemBytes();

  // Records the package's first error under module "drav".
  void RecordError(const char* file, int line, const std::string& detail, bool with_location);

  std::unique_ptr<ParseStats> stats_;
  CompletionCallback completion_;
  // The name SetName gave; the header must carry it when not empty.
  std::string requested_name_;
  std::unique_ptr<std::vector<std::string>> allowed_url_prefixes_;

  // Touched only on the "WorkThread" pump.
  std::deque<std::shared_ptr<Chunk>> chunks_;
  std::shared_ptr<Chunk> current_chunk_;
  std::unique_ptr<CborReader> reader_;
  std::unique_ptr<StreamBuffer> header_string_;
  std::unique_ptr<StreamBuffer> dictionary_;
  int type_ = -1;
  std::string second_version_;
  int header_step_ = kHeaderMagic;
  int item_step_ = kItemArray;
  uint64_t item_type_ = 0;
  uint16_t ext_count_ = 0;
  uint16_t ext_index_ = 0xFFFF;
  uint16_t payload_count_ = 0;
  uint16_t payload_index_ = 0xFFFF;
  std::unique_ptr<PayloadItemWriter> ext_writer_;
  std::unique_ptr<PayloadItemWriter> payload_writer_;
  bool compressed_ = false;
  std::unique_ptr<PayloadParser> payload_parser_;
  // Bytes of the current item that go to nobody: the rest of an item whose
  // parser was done early, or an item of a package type without a payload
  // parser.
  uint64_t skip_left_ = 0;
  std::vector<std::string> ext_urls_;
  std::vector<std::string> resource_urls_;
  const uint64_t decompress_size_ = kDecompressOutputSize;
  bool begun_ = false;
  bool ended_ = false;
  int machine_state_ = kStateMachineHeader;
  double parse_ms_ = 0;

  // Touched by Append on the owner's thread and by the tasks.
  std::atomic<bool> running_{false};
  std::atomic<double> first_append_ms_{0};
};

// The URL-list extension (type 0): collects the item's data, a CBOR array of
// byte strings, and on NotifyFinished adds the URLs to the package's list
// and sends them to the resource service's URL-list notice.
class UrlListParser : public PayloadParser {
 public:
  // `urls` (not owned) receives the URLs. The collected data may not pass
  // `max_size` bytes (0: CacheConfig::max_package_extension_size).
  UrlListParser(ParseStats* stats,
                std::string package_name,
                std::string version,
                std::vector<std::string>* urls,
                uint64_t max_size = 0);
  ~UrlListParser() override;

  ParseState Append(const uint8_t* data, uint64_t length) override;
  void NotifyFinished() override;

 private:
  std::vector<uint8_t> data_;
  std::vector<std::string>* urls_;
  uint64_t max_size_;
};

// Any other extension type: recorded as "ext"/"unsupport=<type>\n", its
// data is dropped.
class UnsupportedExtensionParser : public PayloadParser {
 public:
  UnsupportedExtensionParser(ParseStats* stats, uint64_t extension_type);
  ~UnsupportedExtensionParser() override;

  ParseState Append(const uint8_t* data, uint64_t length) override;
};

}  // namespace drav::parser

#endif  // DRAV_DRAV_PARSER_DRAV_PACKAGE_PARSER_H_
