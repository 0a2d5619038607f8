// WebBundleParser: the payload parser of a resource package ("kPackage"),
// which reads the package's payload as a web bundle of version "b1" while it
// streams in and stores every response it carries as a cached web resource
// of the category "h5offline": through the resource service onto the disk,
// or, when the package's memory flag allows it, into the memory cache. It
// reports the bundle's URL list to the resource service after the index and
// tells the service when all responses are stored.
//
// The bundle as it is read (CBOR): the 10 magic bytes, the 5 version bytes
// ("b1" and two zeros), the primary URL (text), the section lengths (a byte
// string holding an array of name/length pairs), the sections (an array in
// the order of the section lengths). The trailing length is not read: the
// bundle is complete after its last section. Sections are known by the
// first letters of their names: "index", "manifest", "critical" and
// "response"; any other section fails the bundle. Responses are collected in
// the order of their index offsets, each exactly as long as its index entry
// says; the offsets only give the order.
//
// What is stored, and what is not:
// - a response is stored only when its ":status" is "200" and its body is
//   not empty; others are logged and skipped, the bundle goes on;
// - a response whose header names or values hold CR, LF or NUL is skipped:
//   its header text would carry lines the bundle did not declare;
// - a section or response longer than CacheConfig's
//   max_web_bundle_section_size fails the bundle before any buffer is sized
//   by it; an index naming such a response fails before anything is stored;
// - with SetAllowedUrlPrefixes, an index URL outside the prefixes fails the
//   bundle before anything is stored.
//
// Every step can stop at any byte and resume with the next Append, so a
// bundle gives the same result however it is cut into pieces. After the
// bundle is complete or has failed, every further Append gives
// kStateErrorData. Errors go to the package's ParseStats under module "wbn".
// A parser belongs to one package and runs on the package's thread.

#ifndef DRAV_DRAV_PARSER_WEB_BUNDLE_PARSER_H_
#define DRAV_DRAV_PARSER_WEB_BUNDLE_PARSER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drav/drav_parser/cbor_reader.h"
#include "drav/drav_parser/parse_state.h"
#include "drav/drav_parser/payload_parser.h"
#include "drav/drav_parser/stream_buffer.h"

namespace drav::parser {

class WebBundleParser : public PayloadParser {
 public:
  enum MachineState : int {
    kStateMachineHeader = 0,
    kStateMachineParsePrimaryUrl = 1,
    kStateMachineSectionLengthHeader = 2,
    kStateMachineSectionLength = 3,
    kStateMachineSections = 4,
    kStateMachineSectionIndex = 5,
    kStateMachineSectionManifest = 6,
    kStateMachineSectionCritical = 7,
    kStateMachineSectionResponse = 8,
    kStateMachineFinished = 9,
    kStateMachineError = 10,
  };

  // One header of a response, as the bundle gives it.
  struct HeaderPair {
    std::string name;
    std::string value;
  };

  // One index entry: where its response lies, and what was read of it.
  struct Entry {
    std::string url;
    uint64_t offset = 0;
    uint64_t length = 0;
    // 0 until its response is read.
    uint64_t body_length = 0;
    std::vector<HeaderPair> headers;
  };

  // `resource_urls` (the package's list, may be null) receives the index
  // URLs in offset order; `extra` goes to the cache observer with each
  // resource kept in memory.
  WebBundleParser(ParseStats* stats,
                  std::string package_name,
                  std::string version,
                  std::vector<std::string>* resource_urls,
                  std::string extra);
  ~WebBundleParser() override;

  // kStateNeedMoreData: more bundle bytes are wanted; kStateOk: the bundle
  // is complete (bytes after its last section are not read); 2 or more:
  // the bundle failed.
  ParseState Append(const uint8_t* data, uint64_t length) override;

  // Only URLs that begin with one of `prefixes` may be stored; an index
  // naming another URL fails the bundle. Without a call, any URL may.
  void SetAllowedUrlPrefixes(std::vector<std::string> prefixes);

  int machine_state() const { return machine_state_; }
  const std::string& primary_url() const { return primary_url_; }
  const std::string& manifest_url() const { return manifest_url_; }
  // The index URLs in offset order.
  const std::vector<std::string>& urls() const { return urls_; }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  struct Section {
    int64_t order = -1;
    uint64_t length = 0;
  };
  struct SectionTable {
    uint64_t pair_count = 0;
    int64_t current_order = -1;
    uint64_t current_length = 0;
    Section index;
    Section manifest;
    Section critical;
    Section responses;
  };

  ParseState RunMachine();
  ParseState RunStep();

  ParseState ParseHeader();
  ParseState CollectPrimaryUrl();
  ParseState ParseSectionLengthHeader();
  ParseState ParseSectionLength();
  ParseState ParseSections();
  ParseState ParseSectionIndex();
  ParseState ParseSectionManifest();
  ParseState ParseSectionCritical();
  ParseState ParseSectionResponse();

  // Moves to the section of the next order (or to the end): 0, or
  // kStateErrorData when no section has that order.
  ParseState UpdateCurrentSection();
  // Reads the responses array's header. kStateOk with `read` true when
  // responses are to be collected, false when the section is skipped.
  ParseState CheckResponseHeader(bool* read);
  // Points `buffer_` at `wanted` new bytes, unless they pass the cap.
  ParseState ResetBuffer(uint64_t wanted, const char* what);
  // Opens `section_reader_` over the collected bytes.
  void OpenSection();
  // Stores the response of `entry` read from `section_reader_`.
  ParseState ReadResponse(Entry* entry);
  bool UrlAllowed(const std::string& url) const;

  void Record(int line, const std::string& detail);
  void Release();

  const std::string version_text_;
  std::string primary_url_;
  std::string manifest_url_;
  std::vector<std::string> urls_;
  std::unique_ptr<CborReader> reader_;
  std::unique_ptr<CborReader> section_reader_;
  int machine_state_ = kStateMachineHeader;
  std::unique_ptr<StreamBuffer> buffer_;
  std::vector<std::string>* const resource_urls_;
  const std::string extra_;
  std::unique_ptr<SectionTable> sections_;
  uint64_t index_count_ = 0;
  std::vector<Entry> entries_;
  size_t current_entry_ = 0;
  std::optional<std::vector<std::string>> allowed_prefixes_;
  const uint64_t max_section_size_;

  // Progress inside a step, so that a step cut by the end of a window
  // resumes where it stopped.
  bool magic_started_ = false;
  bool magic_checked_ = false;
  bool responses_header_read_ = false;
};

// "kStateMachineHeader", ... for 0 to 9; "kStateMachineError" for any other.
const char* GetWebBundleMachineStateName(int state);

}  // namespace drav::parser

#endif  // DRAV_DRAV_PARSER_WEB_BUNDLE_PARSER_H_
