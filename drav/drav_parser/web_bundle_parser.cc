/*
 * Parses a web bundle that arrives in pieces, using a state machine: Append opens each window on
 * reader_, and RunMachine runs one step after another until a step needs more data, the bundle
 * ends or a step fails. Values that may span windows (the fixed header, the primary URL, the
 * section-length table, each section and each response) are collected whole in buffer_ and then
 * read through section_reader_; short CBOR headers are read straight from the window and, when
 * cut, are read again once the next window arrives. The table gives each known section a position,
 * UpdateCurrentSection visits the positions in order, and the index's entries, sorted by offset,
 * drive one buffer fill per response. Each response is then either kept in the memory cache or
 * saved through the resource service. Once the machine finishes or fails, Release frees the
 * readers and buffers, and any later Append is refused.
 */
#include "drav/drav_parser/web_bundle_parser.h"

#include <string.h>

#include <algorithm>
#include <cinttypes>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include "drav/cache/cache_config.h"
#include "drav/cache/cache_manager.h"
#include "drav/cache/memory_cache.h"
#include "drav/cache/raw_header.h"
#include "drav/cache/resource_service.h"
#include "drav/cache/resource_status_observer.h"
#include "drav/common/drav_log.h"
#include "drav/common/kro/task_pump.h"
#include "drav/drav_parser/drav_package_parser.h"

namespace drav::parser {
namespace {

// kTag is the log tag, kModule the module given with every recorded error, kCategory the category
// handed to the resource service.
constexpr char kTag[] = "bnparser";
constexpr char kModule[] = "wbn";
constexpr char kCategory[] = "h5offline";

// An array of 6 items, then a byte string of 8: U+1F310 U+1F4E6 in UTF-8.
constexpr uint8_t kMagic[] = {0x86, 0x48, 0xF0, 0x9F, 0x8C, 0x90, 0xF0, 0x9F, 0x93, 0xA6};
// A byte string of 4: "b1" and two zero bytes.
constexpr uint8_t kVersion[] = {0x44, 0x62, 0x31, 0x00, 0x00};
// 10 magic bytes plus 5 version bytes: 15 bytes that are collected as one value and then compared.
constexpr uint64_t kFixedHeaderLength = sizeof(kMagic) + sizeof(kVersion);
// The buffer's room at start; it grows to the largest section or response.
constexpr uint64_t kInitialBufferSize = 1024;

// A section is collected whole, so a read that runs out of its bytes means
// the section is shorter than its own items say: that is bad data, never a
// reason to wait.
ParseState InSection(ParseState state) {
  return state == kStateNeedMoreData ? kStateErrorData : state;
}

// Reads a string item of `type` whose bytes must all lie in `reader`.
ParseState ReadString(CborReader* reader, CborMajorType type, std::string* out) {
  // Checking the length against remaining() before assign makes a string that claims more bytes
  // than its section holds bad data, and no byte beyond the section is read.
  uint64_t length = 0;
  ParseState state = reader->ReadCBORHeader(type, &length);
  if (state != kStateOk)
    return InSection(state);
  if (length > reader->remaining())
    return kStateErrorData;
  out->assign(reinterpret_cast<const char*>(reader->current()), static_cast<size_t>(length));
  reader->Advance(length);
  return kStateOk;
}

// A header read from the streamed window: the reader also gives "need more
// data" for a header that no further byte can complete (indefinite,
// reserved, or longer than its shortest form); with a whole header's worth
// of bytes unread, that is bad data, not a cut.
ParseState ReadWindowHeader(CborReader* reader, CborMajorType type, uint64_t* argument) {
  const ParseState state = reader->ReadCBORHeader(type, argument);
  // With fewer than kMaxCborHeaderLength bytes left the header may simply be cut, so "need more
  // data" passes through and the header is read again with the next window.
  if (state == kStateNeedMoreData && reader->remaining() >= kMaxCborHeaderLength)
    return kStateErrorData;
  return state;
}

ParseState ReadUnsigned(CborReader* reader, uint64_t* value) {
  // Wrapped in InSection, so it is only for reads inside a collected section.
  return InSection(reader->ReadCBORHeader(CborMajorType::kUnsigned, value));
}

bool StartsWith(const std::string& text, const char* prefix) {
  // A text shorter than the prefix compares unequal; a longer one matches on its start, so
  // "indexes" counts as "index".
  return text.compare(0, strlen(prefix), prefix) == 0;
}

// A header line must stay one line: a name or value with CR, LF or NUL
// would add lines of its own to the stored header text.
bool IsSafeHeaderText(const std::string& text) {
  // The set is built with an explicit length of 3 so that the NUL is part of it; a plain literal
  // would end before the NUL.
  return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

}  // namespace

// Gives the enumerator name of a machine state for logs; any value not listed, kStateMachineError
// included, takes the default.
const char* GetWebBundleMachineStateName(int state) {
  switch (state) {
    case WebBundleParser::kStateMachineHeader:
      return "kStateMachineHeader";
    case WebBundleParser::kStateMachineParsePrimaryUrl:
      return "kStateMachineParsePrimaryUrl";
    case WebBundleParser::kStateMachineSectionLengthHeader:
      return "kStateMachineSectionLengthHeader";
    case WebBundleParser::kStateMachineSectionLength:
      return "kStateMachineSectionLength";
    case WebBundleParser::kStateMachineSections:
      return "kStateMachineSections";
    case WebBundleParser::kStateMachineSectionIndex:
      return "kStateMachineSectionIndex";
    case WebBundleParser::kStateMachineSectionManifest:
      return "kStateMachineSectionManifest";
    case WebBundleParser::kStateMachineSectionCritical:
      return "kStateMachineSectionCritical";
    case WebBundleParser::kStateMachineSectionResponse:
      return "kStateMachineSectionResponse";
    case WebBundleParser::kStateMachineFinished:
      return "kStateMachineFinished";
    default:
      return "kStateMachineError";
  }
}

// version is copied into the base and also kept in version_text_ for the "Ver" header; buffer_
// reports its errors to stats; max_section_size_ is read from the config only here, so one parse
// keeps one limit.
WebBundleParser::WebBundleParser(ParseStats* stats,
                                 std::string package_name,
                                 std::string version,
                                 std::vector<std::string>* resource_urls,
                                 std::string extra)
    : PayloadParser(stats, std::move(package_name), version),
      version_text_(std::move(version)),
      reader_(std::make_unique<CborReader>(nullptr, 0)),
      section_reader_(std::make_unique<CborReader>(nullptr, 0)),
      buffer_(std::make_unique<StreamBuffer>(stats, kInitialBufferSize)),
      resource_urls_(resource_urls),
      extra_(std::move(extra)),
      sections_(std::make_unique<SectionTable>()),
      max_section_size_(cache::CacheConfig::GetInstance().max_web_bundle_section_size.load()) {}

WebBundleParser::~WebBundleParser() = default;

// Once set, even to an empty list (which then rejects every URL), each index URL must start with
// one of the prefixes; while never set, every URL passes.
void WebBundleParser::SetAllowedUrlPrefixes(std::vector<std::string> prefixes) {
  allowed_prefixes_ = std::move(prefixes);
}

ParseState WebBundleParser::Append(const uint8_t* data, uint64_t length) {
  // Bytes after the end of the bundle, or after a failure, are bad data.
  if (machine_state_ == kStateMachineFinished || machine_state_ == kStateMachineError)
    return kStateErrorData;
  // A window that cannot be opened ends the parse at once and frees its state, like any failed
  // step.
  const ParseState opened = BeginWindow(data, length, reader_.get());
  if (opened != kStateOk) {
    machine_state_ = kStateMachineError;
    Release();
    return opened;
  }
  return RunMachine();
}

// Loops because most steps only move machine_state_ on and return kStateOk. "Need more data" hands
// the unread bytes to SaveRemain and returns, or turns into kStateBufferCapbilityError when they
// cannot be kept. Any result at or above kStateNeedMoreBuffer marks the machine as failed, and the
// loop ends with that step's result.
ParseState WebBundleParser::RunMachine() {
  ParseState result = kStateOk;
  while (machine_state_ != kStateMachineFinished && machine_state_ != kStateMachineError) {
    result = RunStep();
    if (result == kStateNeedMoreData) {
      if (SaveRemain(*reader_))
        return kStateNeedMoreData;
      result = kStateBufferCapbilityError;
    }
    if (result >= kStateNeedMoreBuffer)
      machine_state_ = kStateMachineError;
  }
  Release();
  return result;
}

// Only non-terminal states reach here, because RunMachine stops at finished or error; any other
// value is bad data.
ParseState WebBundleParser::RunStep() {
  switch (machine_state_) {
    case kStateMachineHeader:
      return ParseHeader();
    case kStateMachineParsePrimaryUrl:
      return CollectPrimaryUrl();
    case kStateMachineSectionLengthHeader:
      return ParseSectionLengthHeader();
    case kStateMachineSectionLength:
      return ParseSectionLength();
    case kStateMachineSections:
      return ParseSections();
    case kStateMachineSectionIndex:
      return ParseSectionIndex();
    case kStateMachineSectionManifest:
      return ParseSectionManifest();
    case kStateMachineSectionCritical:
      return ParseSectionCritical();
    case kStateMachineSectionResponse:
      return ParseSectionResponse();
    default:
      return kStateErrorData;
  }
}

// Afterwards every step would use null pointers, so this runs only once the machine is finished or
// failed, and Append then refuses further windows by machine state.
void WebBundleParser::Release() {
  buffer_.reset();
  sections_.reset();
  reader_.reset();
  section_reader_.reset();
}

// Every error gets this file's name, kModule and the caller's line, and is passed to RecordError.
void WebBundleParser::Record(int line, const std::string& detail) {
  RecordError(__FILE__, line, kModule, detail);
}

// Every length that comes from the data passes through here before the buffer waits for it, e.g. a
// response longer than the limit records "ResponseTooLong" and nothing is reserved for it.
ParseState WebBundleParser::ResetBuffer(uint64_t wanted, const char* what) {
  if (wanted > max_section_size_) {
    DravLog(__func__, 4, kTag, "%s too long, length %" PRIu64 ", limit %" PRIu64 "\n", what, wanted,
            max_section_size_);
    Record(__LINE__, std::string(what) + "TooLong");
    return kStateErrorData;
  }
  buffer_->Reset(wanted);
  return kStateOk;
}

// Bounds the reader by wanted() rather than capacity(); the array never shrinks, so bytes left
// from an earlier, longer value sit beyond wanted() and must stay unseen.
void WebBundleParser::OpenSection() {
  section_reader_->Reset(buffer_->Data(), buffer_->wanted());
}

ParseState WebBundleParser::ParseHeader() {
  // The magic and the version are collected first, so that a window ending
  // inside them loses nothing.
  if (!magic_checked_) {
    // The buffer is reset only on the first call, so a window that ends inside the 15 bytes keeps
    // what was already filled when the step runs again.
    if (!magic_started_) {
      buffer_->Reset(kFixedHeaderLength);
      magic_started_ = true;
    }
    const ParseState filled = buffer_->Fill(reader_.get());
    if (filled != kStateOk) {
      if (filled != kStateNeedMoreData) {
        DravLog(__func__, 4, kTag, "ParseHeader error, get magic failed, state %s\n",
                GetStateName(filled));
        Record(__LINE__, std::string("ReadMagic") + GetStateName(filled));
      }
      return filled;
    }
    const uint8_t* fixed = buffer_->Data();
    if (memcmp(fixed, kMagic, sizeof(kMagic)) != 0) {
      DravLog(__func__, 4, kTag, "ParseHeader error, get magic failed, state %s\n",
              GetStateName(kStateOk));
      Record(__LINE__, std::string("ParseHeader") + GetStateName(kStateOk));
      return kStateErrorData;
    }
    if (memcmp(fixed + sizeof(kMagic), kVersion, sizeof(kVersion)) != 0) {
      DravLog(__func__, 4, kTag, "ParseHeader error, get version failed, state %s\n",
              GetStateName(kStateOk));
      Record(__LINE__, std::string("ParseHeader") + GetStateName(kStateOk));
      return kStateErrorData;
    }
    magic_checked_ = true;
  }
  // magic_checked_ is already set, so a primary URL header cut by the window end is read again
  // with the next window without checking the magic a second time.
  uint64_t length = 0;
  const ParseState state = ReadWindowHeader(reader_.get(), CborMajorType::kTextString, &length);
  if (state != kStateOk) {
    if (state != kStateNeedMoreData) {
      DravLog(__func__, 4, kTag, "ParseHeader type error, state %s\n", GetStateName(state));
      Record(__LINE__, std::string("ParseHeader") + GetStateName(state));
    }
    return state;
  }
  // An empty primary URL needs no collecting; primary_url_ stays as it was.
  if (length == 0) {
    machine_state_ = kStateMachineSectionLengthHeader;
    return kStateOk;
  }
  const ParseState reset = ResetBuffer(length, "PrimaryUrl");
  if (reset != kStateOk)
    return reset;
  machine_state_ = kStateMachineParsePrimaryUrl;
  return CollectPrimaryUrl();
}

// Runs again after each window until the URL's full length has arrived, then copies exactly
// wanted() bytes.
ParseState WebBundleParser::CollectPrimaryUrl() {
  const ParseState filled = buffer_->Fill(reader_.get());
  if (filled == kStateNeedMoreData)
    return filled;
  if (filled != kStateOk) {
    Record(__LINE__, std::string("ParsePrimaryUrl") + GetStateName(filled));
    return filled;
  }
  primary_url_.assign(reinterpret_cast<const char*>(buffer_->Data()),
                      static_cast<size_t>(buffer_->wanted()));
  machine_state_ = kStateMachineSectionLengthHeader;
  return kStateOk;
}

ParseState WebBundleParser::ParseSectionLengthHeader() {
  uint64_t length = 0;
  // The byte string's length is the size of the section-length table; the buffer then waits for
  // the whole table.
  const ParseState state = ReadWindowHeader(reader_.get(), CborMajorType::kByteString, &length);
  if (state != kStateOk) {
    if (state != kStateNeedMoreData) {
      DravLog(__func__, 4, kTag, "ParseSectionLengthHeader error, state %s\n", GetStateName(state));
      Record(__LINE__, std::string("ParseSectionLengthHeader") + GetStateName(state));
    }
    return state;
  }
  const ParseState reset = ResetBuffer(length, "SectionLength");
  if (reset != kStateOk)
    return reset;
  machine_state_ = kStateMachineSectionLength;
  return kStateOk;
}

// Reads the collected table as [name, length, name, length, ...]; e.g. 5 items give pair_count 2,
// and the fifth item is ignored. Each name is matched by prefix to one of four sections, which
// gets its position i and length; an unknown name fails the bundle. A name given twice overwrites
// the earlier position, leaving a gap that UpdateCurrentSection later refuses.
ParseState WebBundleParser::ParseSectionLength() {
  const ParseState filled = buffer_->Fill(reader_.get());
  if (filled != kStateOk) {
    if (filled != kStateNeedMoreData) {
      DravLog(__func__, 4, kTag, "ParseSectionLength error, state %s\n", GetStateName(filled));
      Record(__LINE__, std::string("ParseSectionLength") + GetStateName(filled));
    }
    return filled;
  }
  OpenSection();
  uint64_t items = 0;
  ParseState state = InSection(section_reader_->ReadCBORHeader(CborMajorType::kArray, &items));
  if (state != kStateOk) {
    Record(__LINE__, std::string("ReadSectionLength") + GetStateName(state));
    return state;
  }
  *sections_ = SectionTable();
  // An odd last item has no length: it is dropped.
  sections_->pair_count = items / 2;
  for (uint64_t i = 0; i < sections_->pair_count; ++i) {
    std::string name;
    uint64_t length = 0;
    state = ReadString(section_reader_.get(), CborMajorType::kTextString, &name);
    if (state == kStateOk)
      state = ReadUnsigned(section_reader_.get(), &length);
    if (state != kStateOk) {
      DravLog(__func__, 4, kTag, "ParseSectionLength error, state %s\n", GetStateName(state));
      Record(__LINE__, std::string("ParseSectionLength") + GetStateName(state));
      return state;
    }
    Section* section = nullptr;
    if (StartsWith(name, "index"))
      section = &sections_->index;
    else if (StartsWith(name, "manifest"))
      section = &sections_->manifest;
    else if (StartsWith(name, "critical"))
      section = &sections_->critical;
    else if (StartsWith(name, "response"))
      section = &sections_->responses;
    if (!section) {
      DravLog(__func__, 4, kTag, "ParseSectionLength unknown section %s\n", name.c_str());
      Record(__LINE__, std::string("ParseSectionLength") + GetStateName(kStateErrorData));
      return kStateErrorData;
    }
    section->order = static_cast<int64_t>(i);
    section->length = length;
  }
  machine_state_ = kStateMachineSections;
  return kStateOk;
}

// The sections array that follows must have exactly one item per table pair, or the bundle is bad
// data.
ParseState WebBundleParser::ParseSections() {
  uint64_t count = 0;
  const ParseState state = ReadWindowHeader(reader_.get(), CborMajorType::kArray, &count);
  if (state != kStateOk) {
    if (state != kStateNeedMoreData) {
      DravLog(__func__, 4, kTag, "ParseSections header error, state %s\n", GetStateName(state));
      Record(__LINE__, std::string("ParseSections") + GetStateName(state));
    }
    return state;
  }
  if (count != sections_->pair_count) {
    // Records the received count (v) and the table's count (c).
    Record(__LINE__, "v=" + std::to_string(count) + ";c=" + std::to_string(sections_->pair_count) +
                         "\n" + GetStateName(kStateOk));
    return kStateErrorData;
  }
  return UpdateCurrentSection();
}

// Moves to the next position and picks the section recorded for it. E.g. a table [index, 40,
// responses, 900] gives pair_count 2: position 0 sets up a 40-byte buffer for the index, position
// 1 switches to responses, and position 2 finishes the bundle. Responses get no buffer here,
// because each entry is collected on its own.
ParseState WebBundleParser::UpdateCurrentSection() {
  for (;;) {
    const int64_t order = ++sections_->current_order;
    if (static_cast<uint64_t>(order) == sections_->pair_count) {
      machine_state_ = kStateMachineFinished;
      return kStateOk;
    }
    const struct {
      const Section* section;
      int state;
      const char* what;
    } kKinds[] = {
        {&sections_->index, kStateMachineSectionIndex, "SectionIndex"},
        {&sections_->manifest, kStateMachineSectionManifest, "SectionManifest"},
        {&sections_->critical, kStateMachineSectionCritical, "SectionCritical"},
    };
    bool found = false;
    for (const auto& kind : kKinds) {
      if (kind.section->order != order)
        continue;
      // current_length keeps the section's declared length from the table.
      sections_->current_length = kind.section->length;
      const ParseState reset = ResetBuffer(kind.section->length, kind.what);
      if (reset != kStateOk)
        return reset;
      machine_state_ = kind.state;
      found = true;
      break;
    }
    if (found)
      return kStateOk;
    if (sections_->responses.order == order) {
      sections_->current_length = sections_->responses.length;
      machine_state_ = kStateMachineSectionResponse;
      responses_header_read_ = false;
      return kStateOk;
    }
    // A name given twice leaves an order without a section; ending here
    // must not look like a finished bundle.
    DravLog(__func__, 4, kTag, "kStateMachineError\n");
    Record(__LINE__, std::string("UpdateCurrentSection") + GetStateName(kStateErrorData));
    return kStateErrorData;
  }
}

// Reads the responses section's outer array header straight from the window. *read becomes true
// only when that array is non-empty and the index gave entries; the buffer then waits for the
// first entry's length. Otherwise the caller skips the section.
ParseState WebBundleParser::CheckResponseHeader(bool* read) {
  *read = false;
  uint64_t count = 0;
  const ParseState state = ReadWindowHeader(reader_.get(), CborMajorType::kArray, &count);
  if (state != kStateOk) {
    // A cut header is read again with the next window.
    if (state != kStateNeedMoreData) {
      DravLog(__func__, 4, kTag, "CheckResponseHeader error, state %s, value %d\n",
              GetStateName(state), static_cast<int>(count));
      Record(__LINE__, std::string("CheckResponseHeader") + GetStateName(state));
    }
    return state;
  }
  if (count != 0 && !entries_.empty()) {
    current_entry_ = 0;
    const ParseState reset = ResetBuffer(entries_[0].length, "Response");
    if (reset != kStateOk)
      return reset;
    *read = true;
  }
  return kStateOk;
}

// A URL matches when it starts with a whole prefix; a URL shorter than the prefix never matches.
bool WebBundleParser::UrlAllowed(const std::string& url) const {
  if (!allowed_prefixes_)
    return true;
  for (const std::string& prefix : *allowed_prefixes_) {
    if (url.compare(0, prefix.size(), prefix) == 0)
      return true;
  }
  return false;
}

// Reads the collected index as a map from URL to [variants, offset, length]. Each entry is checked
// against the allowed prefixes and the size limit, then inserted in offset order. Only a fully
// read index replaces entries_, urls_ and the caller's list, and only a non-empty one is announced
// to the resource service.
ParseState WebBundleParser::ParseSectionIndex() {
  const ParseState filled = buffer_->Fill(reader_.get());
  if (filled != kStateOk) {
    if (filled != kStateNeedMoreData)
      Record(__LINE__, std::string("ParseSectionIndex") + GetStateName(filled));
    return filled;
  }
  OpenSection();
  uint64_t count = 0;
  ParseState state = InSection(section_reader_->ReadCBORHeader(CborMajorType::kMap, &count));
  if (state != kStateOk) {
    DravLog(__func__, 4, kTag, "ParseSectionIndex error, state %s\n", GetStateName(state));
    Record(__LINE__, std::string("ParseSectionIndex") + GetStateName(state));
    return state;
  }
  index_count_ = count;
  // Nothing is kept of an index that fails half-way.
  std::vector<Entry> entries;
  for (uint64_t i = 0; i < count; ++i) {
    Entry entry;
    state = ReadString(section_reader_.get(), CborMajorType::kTextString, &entry.url);
    if (state != kStateOk) {
      DravLog(__func__, 4, kTag, "ParseSectionIndex url error, state %s\n", GetStateName(state));
      Record(__LINE__, std::string("ParseSectionIndex") + GetStateName(state));
      return state;
    }
    uint64_t items = 0;
    state = InSection(section_reader_->ReadCBORHeader(CborMajorType::kArray, &items));
    // Anything other than a 3-item array is reported as kStateCborArrayHeaderError even when the
    // header itself read well.
    if (state != kStateOk || items != 3) {
      DravLog(__func__, 4, kTag, "ParseSectionIndex value error, state %s, value %d\n",
              GetStateName(state), static_cast<int>(items));
      if (state == kStateOk)
        state = kStateCborArrayHeaderError;
      Record(__LINE__, std::string("ParseSectionIndex") + GetStateName(state));
      return state;
    }
    std::string variants;
    // Variants are read only to step past them; nothing of them is kept.
    state = ReadString(section_reader_.get(), CborMajorType::kByteString, &variants);
    if (state != kStateOk) {
      DravLog(__func__, 4, kTag, "ParseSectionIndex variants-value error, state %s\n",
              GetStateName(state));
      Record(__LINE__, std::string("ParseSectionIndex") + GetStateName(state));
      return state;
    }
    state = ReadUnsigned(section_reader_.get(), &entry.offset);
    if (state != kStateOk) {
      DravLog(__func__, 4, kTag, "ParseSectionIndex offset_ error, state %s\n",
              GetStateName(state));
      Record(__LINE__, std::string("ParseSectionIndex") + GetStateName(state));
      return state;
    }
    state = ReadUnsigned(section_reader_.get(), &entry.length);
    if (state != kStateOk) {
      DravLog(__func__, 4, kTag, "ParseSectionIndex length_ error, state %s\n",
              GetStateName(state));
      Record(__LINE__, std::string("ParseSectionIndex") + GetStateName(state));
      return state;
    }
    DravLog(__func__, 1, kTag,
            "ParseSectionIndex, %d: url %s, length %ld, offset_ %ld, payload=%zu",
            static_cast<int>(i), entry.url.c_str(), static_cast<long>(entry.length),
            static_cast<long>(entry.offset), static_cast<size_t>(0));
    // A package stays inside its bundle: a URL outside the announced
    // prefixes fails it before anything of it is stored.
    if (!UrlAllowed(entry.url)) {
      DravLog(__func__, 4, kTag, "ParseSectionIndex url outside the bundle, url %s\n",
              entry.url.c_str());
      Record(__LINE__, "ParseSectionIndexUrlOutside");
      return kStateErrorData;
    }
    if (entry.length > max_section_size_) {
      DravLog(__func__, 4, kTag,
              "ParseSectionIndex response too long, url %s, length %" PRIu64 "\n",
              entry.url.c_str(), entry.length);
      Record(__LINE__, "ResponseTooLong");
      return kStateErrorData;
    }
    // Before the first entry with a greater offset: equal offsets keep
    // their order.
    auto at =
        std::upper_bound(entries.begin(), entries.end(), entry.offset,
                         [](uint64_t offset, const Entry& other) { return offset < other.offset; });
    entries.insert(at, std::move(entry));
  }
  entries_ = std::move(entries);
  if (count != 0) {
    urls_.clear();
    for (const Entry& entry : entries_)
      urls_.push_back(entry.url);
    // The caller's list, when given, gets the same URLs in offset order.
    if (resource_urls_)
      *resource_urls_ = urls_;
    cache::ResourceServiceImpl::GetInstance().OnReceiveUrlList(
        urls_, package_name(), version(), kCategory, cache::ResourceCallback());
    // The notice's work runs on the IO pump and clears the bundle's entries
    // in the memory cache; were it still queued when the first responses are
    // kept there, it would drop them unwritten. Waiting for the IO pump to
    // get past it keeps the order: notice, then responses.
    kro::PostTask(
        kro::kIOThread, [] {}, true);
  }
  return UpdateCurrentSection();
}

// Only the manifest URL at the start of the section is read; any bytes after it are ignored.
ParseState WebBundleParser::ParseSectionManifest() {
  const ParseState filled = buffer_->Fill(reader_.get());
  if (filled != kStateOk) {
    if (filled != kStateNeedMoreData)
      Record(__LINE__, std::string("ParseSectionManifest") + GetStateName(filled));
    return filled;
  }
  OpenSection();
  const ParseState state =
      ReadString(section_reader_.get(), CborMajorType::kTextString, &manifest_url_);
  if (state != kStateOk) {
    DravLog(__func__, 4, kTag, "ParseSectionManifest error, state %s\n", GetStateName(state));
    Record(__LINE__, std::string("ParseSectionManifest") + GetStateName(state));
    return state;
  }
  const ParseState next = UpdateCurrentSection();
  DravLog(__func__, 1, kTag, "ParseSectionManifest ok, next section is %s\n",
          GetWebBundleMachineStateName(machine_state_));
  return next;
}

// The critical section is collected in full so that its bytes are used up, but its content is not
// read.
ParseState WebBundleParser::ParseSectionCritical() {
  const ParseState filled = buffer_->Fill(reader_.get());
  if (filled != kStateOk) {
    if (filled != kStateNeedMoreData)
      Record(__LINE__, std::string("ParseSectionCritical") + GetStateName(filled));
    return filled;
  }
  const ParseState next = UpdateCurrentSection();
  DravLog(__func__, 1, kTag, "ParseSectionCritical ok, next section is %s\n",
          GetWebBundleMachineStateName(machine_state_));
  return next;
}

ParseState WebBundleParser::ParseSectionResponse() {
  // responses_header_read_ lets the outer header be read only once, while the buffer fill below
  // may run over many windows.
  if (!responses_header_read_) {
    bool read = false;
    const ParseState state = CheckResponseHeader(&read);
    if (state != kStateOk)
      return state;
    if (!read)
      return UpdateCurrentSection();
    responses_header_read_ = true;
  }
  // Collects exactly the current entry's length; that many bytes form one response.
  const ParseState filled = buffer_->Fill(reader_.get());
  if (filled != kStateOk) {
    if (filled != kStateNeedMoreData)
      Record(__LINE__, std::string("ParseSectionResponse") + GetStateName(filled));
    return filled;
  }
  OpenSection();
  // A response that fails to read fails the bundle; a response that is read but not stored still
  // returns kStateOk and counts.
  const ParseState state = ReadResponse(&entries_[current_entry_]);
  if (state != kStateOk)
    return state;
  ++current_entry_;
  // The machine stays in this state and the next step collects the following entry.
  if (current_entry_ < entries_.size())
    return ResetBuffer(entries_[current_entry_].length, "Response");
  // Reached only after the last entry's response, so a responses section that was skipped gives no
  // parse-end notice.
  cache::ResourceServiceImpl::GetInstance().OnWebbundleParseEnd(package_name(), 0);
  return UpdateCurrentSection();
}

// Reads one response, [header block, body], from the collected bytes. Its headers go into
// entry->headers and into one text of "name: value\r\n" lines; the body is stored only when it is
// non-empty, the status is "200" and no header holds a line break. Whether it goes to the memory
// cache or is saved at once depends on the memory flag, two config switches and the body size.
ParseState WebBundleParser::ReadResponse(Entry* entry) {
  CborReader* reader = section_reader_.get();
  auto fail = [this](int line, ParseState state) {
    DravLog("ParseSectionResponse", 4, kTag, "ParseSectionResponse error, state %s\n",
            GetStateName(state));
    Record(line, std::string("ParseSectionResponse") + GetStateName(state));
    return state;
  };
  uint64_t items = 0;
  ParseState state = InSection(reader->ReadCBORHeader(CborMajorType::kArray, &items));
  if (state != kStateOk || items != 2) {
    DravLog("ParseSectionResponse", 4, kTag, "ParseSectionResponse error, state %s, value %d\n",
            GetStateName(state), static_cast<int>(items));
    if (state == kStateOk)
      state = kStateCborArrayHeaderError;
    Record(__LINE__, std::string("ParseSectionResponse") + GetStateName(state));
    return state;
  }
  // The header block is read inside its own byte string, never past it.
  uint64_t block_length = 0;
  state = InSection(reader->ReadCBORHeader(CborMajorType::kByteString, &block_length));
  if (state != kStateOk)
    return fail(__LINE__, state);
  if (block_length > reader->remaining())
    return fail(__LINE__, kStateErrorData);
  // The block gets its own reader bounded by block_length, and the outer reader moves past it, so
  // the body is read from just after the block whatever the map contains.
  CborReader block(reader->current(), block_length);
  reader->Advance(block_length);
  uint64_t pairs = 0;
  state = InSection(block.ReadCBORHeader(CborMajorType::kMap, &pairs));
  if (state != kStateOk)
    return fail(__LINE__, state);

  std::string header_text;
  std::string status;
  bool has_status = false;
  bool has_content_length = false;
  bool safe = true;
  entry->headers.clear();
  for (uint64_t i = 0; i < pairs; ++i) {
    HeaderPair pair;
    state = ReadString(&block, CborMajorType::kByteString, &pair.name);
    if (state == kStateOk)
      state = ReadString(&block, CborMajorType::kByteString, &pair.value);
    if (state != kStateOk)
      return fail(__LINE__, state);
    // ":status" is kept apart and goes neither into the header text nor into entry->headers; if it
    // appears twice, the last value wins.
    if (pair.name == ":status") {
      status = pair.value;
      has_status = true;
      continue;
    }
    // Checking continues after the first unsafe pair so that every header is still read and
    // listed; only storing is refused.
    safe = safe && IsSafeHeaderText(pair.name) && IsSafeHeaderText(pair.value);
    // E.g. name "content-type" and value "text/html" add "content-type: text/html\r\n".
    header_text += pair.name + ": " + pair.value + "\r\n";
    if (pair.name == "content-length")
      has_content_length = true;
    entry->headers.push_back(std::move(pair));
  }

  uint64_t body_length = 0;
  state = InSection(reader->ReadCBORHeader(CborMajorType::kByteString, &body_length));
  if (state != kStateOk)
    return fail(__LINE__, state);
  if (body_length > reader->remaining())
    return fail(__LINE__, kStateErrorData);
  const uint8_t* body = reader->current();
  reader->Advance(body_length);
  // body_length is recorded for every response read, whether it is stored or not.
  entry->body_length = body_length;

  // An empty body is logged and skipped, yet the parse goes on.
  if (body_length == 0) {
    DravLog("ParseSectionResponse", 4, kTag, "ParseSectionResponse error, value=0 url=%s\n",
            entry->url.c_str());
    return kStateOk;
  }
  // Only a complete answer is worth serving from the cache.
  if (!has_status || status != "200") {
    DravLog("ParseSectionResponse", 4, kTag, "ParseSectionResponse status %s, not stored url=%s\n",
            has_status ? status.c_str() : "(none)", entry->url.c_str());
    return kStateOk;
  }
  if (!safe) {
    DravLog("ParseSectionResponse", 4, kTag,
            "ParseSectionResponse header with a line break, not stored url=%s\n",
            entry->url.c_str());
    return kStateOk;
  }
  // The check is exact and lower-case, so only a "content-length" header stops this; e.g. a
  // 1234-byte body adds "Content-Length: 1234\r\n".
  if (!has_content_length)
    header_text += "Content-Length: " + std::to_string(body_length) + "\r\n";
  if (!version_text_.empty())
    header_text += "Ver: " + version_text_ + "\r\n";

  cache::CacheConfig& config = cache::CacheConfig::GetInstance();
  // The size test keeps the cast to uint32_t below exact; a larger body is saved at once instead.
  const bool in_memory = (GetMemoryFlag() & 1) != 0 &&
                         config.GetBoolValue("enable_write_pending") &&
                         config.GetBoolValue("cms_drav_memory_config") &&
                         body_length <= std::numeric_limits<uint32_t>::max();
  // Kept as write-pending in the memory cache, and the status observer is told of the save with
  // the type taken from the header text.
  if (in_memory) {
    cache::MemoryCache::GetInstance().AddMemoryResourceByUrl(
        cache::MemoryResourceWrapper::kStateWritePending, entry->url, body,
        static_cast<uint32_t>(body_length), header_text, package_name(), version());
    const cache::ResourceType type =
        cache::GetResourceTypeFromHeaders(cache::ParseRawHeader(header_text));
    cache::CacheManager::GetInstance().status_observer()->OnSaveFile(
        package_name(), entry->url, version(), type, body_length, extra_);
  } else {
    // Any copy of this URL in the memory cache is removed before the synchronous save.
    cache::MemoryCache::GetInstance().RemoveMemoryResource(package_name(), entry->url);
    cache::ResourceServiceImpl::GetInstance().SaveWebResourceSync(
        entry->url, header_text, body, body_length, package_name(), version(), kCategory);
  }
  return kStateOk;
}

}  // namespace drav::parser
