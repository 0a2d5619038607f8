/*
 * Parses a streamed drav package on the work thread. Append copies each network piece into a Chunk
 * with headroom and posts tasks; ParseDataInIOTask runs a state machine over one CborReader that
 * moves from chunk to chunk; End parses what is queued, frees everything, reports statistics and
 * calls the completion callback. The machine reads the magic, type, name and two versions, an
 * optional dictionary, the extension array and then the payload array. Each extension or payload
 * item goes through a PayloadItemWriter, which passes its bytes straight to a PayloadParser or
 * brotli-decodes them first, and which honours the parser's step budget through pending work.
 * ParseStats gathers counters, times and the first error.
 */
#include "drav/drav_parser/drav_package_parser.h"

#include <brotli/decode.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <new>

#include "drav/cache/cache_config.h"
#include "drav/cache/resource_service.h"
#include "drav/common/drav_log.h"
#include "drav/common/drav_time.h"
#include "drav/common/kro/task_pump.h"
#include "drav/drav_parser/diffpkg_parser.h"
#include "drav/drav_parser/web_bundle_parser.h"
#include "drav/stats/statistic_wrapper.h"

namespace drav::parser {

namespace {

// The tag is passed to every DravLog call in this file.
constexpr char kTag[] = "dravparser";

// The steady clock keeps the decoder timings free of wall-clock changes.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// This returns the text after the last '/' or '\\'. For example, "a/b\\c.cc" gives "c.cc", and a
// path that ends in a separator gives an empty string.
const char* BaseName(const char* file) {
  const char* base = file;
  for (const char* p = file; *p; ++p) {
    if (*p == '/' || *p == '\\')
      base = p + 1;
  }
  return base;
}

}  // namespace

// Only the first error is kept: once error_recorded is set, later calls return at once. The record
// is "module-detail", optionally followed by ";file-line". For example, module "drav" with detail
// "stuck" and no location gives "drav-stuck". Text already in e stays in front of it.
void ParseStats::SetError(const char* file,
                          int line,
                          const std::string& module,
                          const std::string& detail,
                          bool with_location) {
  if (error_recorded)
    return;
  error_recorded = true;
  error_module = module;
  e += module;
  e += "-";
  e += detail;
  if (with_location) {
    e += ";";
    e += BaseName(file ? file : "");
    e += "-";
    e += std::to_string(line);
  }
}

// A max_output of 0 selects the configured max_decompressed_item_size. A plain item needs no
// buffer and no decoder, so it returns before allocating either.
PayloadItemWriter::PayloadItemWriter(uint64_t total,
                                     bool compressed,
                                     uint64_t output_size,
                                     PayloadParser* parser,
                                     ParseStats* stats,
                                     uint64_t max_output)
    : total_(total),
      compressed_(compressed),
      output_size_(output_size),
      parser_(parser),
      stats_(stats),
      max_output_(max_output ? max_output
                             : cache::CacheConfig::GetInstance().max_decompressed_item_size.load()) {
  if (!compressed_)
    return;
  // The decoded output is written after kMaxCborHeaderLength spare bytes, so the parser can put
  // carried partial header bytes right in front of each decoded block. A failed allocation leaves
  // usable_ false, and Write then returns kStateUnknown without touching the reader.
  buffer_.reset(new (std::nothrow) uint8_t[output_size_ + kMaxCborHeaderLength]);
  if (!buffer_ || output_size_ == 0) {
    usable_ = false;
    return;
  }
  buffer_start_ = buffer_.get();
  output_start_ = buffer_start_ + kMaxCborHeaderLength;
  if (InitDecompress() != kStateOk) {
    usable_ = false;
    return;
  }
  // For compressed items the back buffer stays fixed at the writer's own headroom, because decoded
  // data always lands at output_start_. For plain items, NameBackBytes sets it again on each call.
  if (parser_)
    parser_->SetBackBuffer(buffer_start_, kMaxCborHeaderLength);
}

PayloadItemWriter::~PayloadItemWriter() {
  ReleaseDecoder();
}

// This runs when the item finishes and again from the destructor. The second call finds decoder_
// null and both counters zero, so it adds nothing more to s1.
void PayloadItemWriter::ReleaseDecoder() {
  if (decoder_) {
    BrotliDecoderDestroyInstance(decoder_);
    decoder_ = nullptr;
  }
  buffer_.reset();
  buffer_start_ = nullptr;
  output_start_ = nullptr;
  if (stats_)
    stats_->s1 += static_cast<uint32_t>(produced_ - offered_);
  produced_ = 0;
  offered_ = 0;
}

ParseState PayloadItemWriter::InitDecompress() {
  decoder_ = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!decoder_) {
    DravLog("InitDecompress", 4, kTag, "out of memory");
    if (stats_)
      stats_->SetError(__FILE__, __LINE__, "brotli", "init", true);
    return kStateNoMoreMemory;
  }
  // The large-window parameter lets the decoder accept streams encoded with brotli's large-window
  // option.
  BrotliDecoderSetParameter(decoder_, BROTLI_DECODER_PARAM_LARGE_WINDOW, 1);
  return kStateOk;
}

// With a headroom of kMaxCborHeaderLength bytes and current 3 bytes into the data, in_front is
// that length plus 3. room is then clamped to kMaxCborHeaderLength, and back starts 3 bytes into
// the headroom. When the reader has no headroom, or its data does not start inside the headroom,
// the parser gets a null back buffer of size 0.
void PayloadItemWriter::NameBackBytes(CborReader* reader) {
  // The bytes in front of the position are the owner's: its spare bytes
  // (the headroom, right in front of its data) and what it has already
  // read. They receive the parser's carried bytes.
  uint8_t* back = nullptr;
  uint64_t room = 0;
  uint8_t* headroom = reader->headroom();
  if (headroom && reader->data() && headroom <= reader->data() &&
      reader->data() <= headroom + reader->headroom_size()) {
    const uint64_t in_front = static_cast<uint64_t>(reader->current() - headroom);
    room = std::min<uint64_t>(in_front, kMaxCborHeaderLength);
    back = headroom + (in_front - room);
  }
  parser_->SetBackBuffer(back, room);
}

// This first finishes parser work left from the previous call; if that work is still not done, it
// returns without taking input. It then takes at most the item's remaining bytes from the reader.
// The item finishes once the parser reports kStateOk or all total_ bytes are taken, and finishing
// releases the decoder and notifies the parser.
ParseState PayloadItemWriter::Write(CborReader* reader) {
  // pending_work_ is cleared on each call so that it reflects only this call's outcome.
  pending_work_ = false;
  if (!usable_ || !parser_)
    return kStateUnknown;
  // A finished writer takes no more bytes, and further calls just report kStateOk.
  if (finished_)
    return kStateOk;
  ParseState result = kStateNeedMoreData;
  bool resumed = false;
  if (parser_->HasPendingWork()) {
    // A plain item's parser resumes with back bytes taken from the current reader, since the
    // memory of the earlier reader may already be reused.
    if (!compressed_)
      NameBackBytes(reader);
    result = parser_->ResumePending();
    resumed = true;
    if (parser_->HasPendingWork()) {
      pending_work_ = true;
      return result;
    }
  }
  // A resume that ended with kStateOk or an error takes no new input; its result goes straight to
  // the finishing checks.
  if (result == kStateNeedMoreData) {
    // Bounding by total_ keeps the next item's bytes from reaching this parser. For example, with
    // total 100, 90 written and 30 unread, count is 10.
    const uint64_t count = std::min(reader->remaining(), total_ - written_);
    uint64_t taken = count;
    if (compressed_) {
      result = Decompress(reader->current(), count, &taken);
      // A parser whose data is complete ends the item: the rest of the
      // window's share of it is passed over, as for a plain item.
      if (result == kStateOk)
        taken = count;
    } else if (count > 0 || !resumed) {
      NameBackBytes(reader);
      result = parser_->Append(reader->current(), count);
      pending_work_ = parser_->HasPendingWork();
    }
    // For a compressed item, taken is what the decoder consumed. The rest stays in the reader for
    // the next Write.
    written_ += taken;
    reader->Advance(taken);
  }
  if (pending_work_)
    return result;
  // A result other than kStateOk with item bytes still unread returns without finishing; this
  // holds for errors as well as for requests for more data. Once every byte is taken, the item
  // finishes whatever the result.
  if (result != kStateOk && written_ < total_)
    return result;
  finished_ = true;
  ReleaseDecoder();
  parser_->NotifyFinished();
  return result;
}

// This runs up to kMaxDecoderPasses decode passes into the output buffer and appends each decoded
// block to the parser. *taken reports how much input was consumed. It returns kStateOk when the
// parser is complete, kStateNeedMoreData when it waits for input or for the parser, and an error
// state otherwise.
ParseState PayloadItemWriter::Decompress(const uint8_t* input, uint64_t length, uint64_t* taken) {
  size_t available_in = static_cast<size_t>(length);
  const uint8_t* next_in = input;
  int32_t last = -1;  // The payload parser's last result in this call.
  ParseState remembered = kStateNeedMoreData;
  *taken = 0;
  if (stream_done_) {
    // Bytes after the end of the stream belong to no resource.
    *taken = length;
    return kStateNeedMoreData;
  }
  for (int pass = 0; pass < kMaxDecoderPasses; ++pass) {
    size_t available_out = static_cast<size_t>(output_size_);
    uint8_t* next_out = output_start_;
    const size_t before_in = available_in;
    const int64_t start = NowMs();
    const BrotliDecoderResult decoded = BrotliDecoderDecompressStream(
        decoder_, &available_in, &next_in, &available_out, &next_out, nullptr);
    if (stats_)
      stats_->t0 += static_cast<int>(NowMs() - start);
    // offered_ counts compressed bytes the decoder consumed, and produced_ counts bytes it made.
    // ReleaseDecoder adds their difference to s1.
    offered_ += before_in - available_in;
    *taken = length - available_in;
    const uint64_t made = output_size_ - available_out;
    if (decoded == BROTLI_DECODER_RESULT_SUCCESS) {
      stream_done_ = true;
      // Bytes after the end of the stream belong to no resource; skip them.
      *taken = length;
    }
    if (made > 0) {
      // The limit is checked before Append, so the parser never sees output past it. For example,
      // with a limit of 60000, 59000 already produced and 2000 made now, the item fails.
      if (produced_ + made > max_output_) {
        DravLog("Decompress", 4, kTag, "   item larger than %llu bytes",
                static_cast<unsigned long long>(max_output_));
        if (stats_)
          stats_->SetError(__FILE__, __LINE__, "brotli", "size", true);
        return kStateErrorData;
      }
      produced_ += made;
      const ParseState parsed = parser_->Append(output_start_, made);
      last = parsed;
      if (parsed == kStateNeedMoreData) {
        // Decoding stops here, and unconsumed input stays in the reader. The next Write resumes
        // the parser before any more bytes are decoded.
        if (parser_->HasPendingWork()) {
          // The parser stopped on its own budget; the decoder waits.
          pending_work_ = true;
          return kStateNeedMoreData;
        }
        if (decoded == BROTLI_DECODER_RESULT_SUCCESS)
          return kStateNeedMoreData;
        remembered = kStateNeedMoreData;
        // No input is left, so another pass could make no output; the call returns. Otherwise the
        // loop runs again to drain output the decoder still holds.
        if (decoded == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && available_in == 0)
          return kStateNeedMoreData;
        continue;
      }
      if (parsed == kStateOk)
        return kStateOk;
      DravLog("Decompress", 4, kTag, "   ParseData error %s", GetStateName(parsed));
      return parsed;
    }
    switch (decoded) {
      // The decoder made nothing yet still wants output room, so the loop tries another pass.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
      case BROTLI_DECODER_RESULT_SUCCESS:
        return kStateNeedMoreData;
      default: {
        DravLog("Decompress", 4, kTag, "   >>> BROTLI_DECODER_RESULT_ERROR. ret=%d",
                static_cast<int>(decoded));
        // The error is recorded only when the last Append in this call did not return
        // kStateNeedMoreData, including when no Append was made at all.
        if (last != kStateNeedMoreData && stats_) {
          std::string detail = "error";
          detail += GetStateName(last);
          stats_->SetError(__FILE__, __LINE__, "brotli", detail, true);
        }
        return kStateErrorData;
      }
    }
  }
  // The pass limit: whatever the decoder has not taken stays in the
  // caller's window, and output it still holds comes with the next call.
  if (available_in != 0 || (!stream_done_ && BrotliDecoderHasMoreOutput(decoder_)))
    pending_work_ = true;
  return remembered;
}

namespace {

// The category of the URL-list notices the parsers send.
constexpr char kUrlListCategory[] = "h5offline";

// The magic in front of every package: an array of 7, then the byte string
// "drav".
constexpr uint8_t kMagic[] = {0x87, 0x44, 'd', 'r', 'a', 'v'};

// The state name appears only in log lines; values outside the listed states get a fixed text.
const char* GetMachineStateName(int state) {
  switch (state) {
    case DravPackageParser::kStateMachineHeader:
      return "kStateMachineHeader";
    case DravPackageParser::kStateMachineCustomDictionary:
      return "kStateMachineCustomDictionary";
    case DravPackageParser::kStateMachineWritingCustomDictionary:
      return "kStateMachineWritingCustomDictionary";
    case DravPackageParser::kStateMachineParseExt:
      return "kStateMachineParseExt";
    case DravPackageParser::kStateMachineWritingExt:
      return "kStateMachineWritingExt";
    case DravPackageParser::kStateMachinePayload:
      return "kStateMachinePayload";
    case DravPackageParser::kStateMachineWritingPayload:
      return "kStateMachineWritingPayload";
    case DravPackageParser::kStateMachineFinished:
      return "kStateMachineFinished";
    case DravPackageParser::kStateMachineError:
      return "kStateMachineError";
    default:
      return "Error state";
  }
}

const char* GetPackageTypeName(int type) {
  switch (type) {
    case DravPackageParser::kPackage:
      return "kPackage";
    case DravPackageParser::kDiff:
      return "kDiff";
    case DravPackageParser::kCommand:
      return "kCommand";
    case DravPackageParser::kManifest:
      return "kManifest";
    default:
      return "Error type";
  }
}

double NowMonotonicMs() {
  return MonotonicSeconds() * 1000.0;
}

// The statistics records' process-wide counter.
std::atomic<uint64_t> g_next_stat_id{0};

}  // namespace

// One appended piece with kChunkHeadroom spare bytes in front of it.
struct DravPackageParser::Chunk {
  // The sum is computed in 64 bits, so a length near the uint32 limit cannot wrap the allocation
  // size. A failed allocation leaves buffer null, and AddChunkInIOTask checks for it. The headroom
  // is filled later by CopyRemainder with the previous chunk's unread bytes.
  Chunk(const uint8_t* bytes, uint32_t length)
      : buffer(new (std::nothrow) uint8_t[kChunkHeadroom + static_cast<uint64_t>(length)]),
        size(length) {
    if (buffer)
      memcpy(buffer.get() + kChunkHeadroom, bytes, length);
  }
  uint8_t* headroom() { return buffer.get(); }
  uint8_t* data() { return buffer.get() + kChunkHeadroom; }

  std::unique_ptr<uint8_t[]> buffer;
  uint32_t size;
};

// The parser owns the stats; writers and payload parsers get raw pointers to them, so they must
// not outlive it.
DravPackageParser::DravPackageParser(CompletionCallback completion)
    : stats_(std::make_unique<ParseStats>()), completion_(std::move(completion)) {}

DravPackageParser::~DravPackageParser() = default;

void DravPackageParser::SetCompletionCallback(CompletionCallback callback) {
  completion_ = std::move(callback);
}

// A non-empty requested name must match the name in the package header, or ParseHeader fails the
// package with "foreignname".
void DravPackageParser::SetName(const std::string& name) {
  PackageParser::SetName(name);
  requested_name_ = name;
  stats_->bn = name;
}

void DravPackageParser::SetAllowedUrlPrefixes(std::vector<std::string> prefixes) {
  allowed_url_prefixes_ = std::make_unique<std::vector<std::string>>(std::move(prefixes));
}

// The bytes are copied at once, so the caller may reuse its buffer after the call. The
// first-append time is taken even for an empty or null piece, which is then dropped.
void DravPackageParser::Append(uint32_t length, const uint8_t* bytes) {
  if (first_append_ms_.load() == 0)
    first_append_ms_.store(CurrentTimeMsWithFraction());
  if (length == 0 || !bytes)
    return;
  auto chunk = std::make_shared<Chunk>(bytes, length);
  // The counters belong to the pump's thread, where the item writers add to
  // them too; the chunk's task counts it.
  kro::PostTask(kro::kWorkThread, [this, chunk] { AddChunkInIOTask(chunk); });
  // The chunk task is posted before the parse task. A parse is posted only when none is marked as
  // running.
  if (!running_.load(std::memory_order_relaxed))
    kro::PostTask(kro::kWorkThread, [this] { ParseDataInIOTask(); });
}

void DravPackageParser::End(int code) {
  kro::PostTask(kro::kWorkThread, [this, code] { EndInIOTask(code); });
}

void DravPackageParser::OnNetworkError(int code) {
  // The net flag is set on the work thread, where the stats are used, before End is requested.
  kro::PostTask(kro::kWorkThread, [this] { stats_->net = true; });
  End(code);
}

// The counters grow even after the end, but a chunk that arrives then is dropped. A chunk whose
// allocation failed sets the error state, which stops the machine on its next run.
void DravPackageParser::AddChunkInIOTask(std::shared_ptr<Chunk> chunk) {
  stats_->s0 += chunk->size;
  stats_->s1 += chunk->size;
  if (ended_)
    return;
  if (!chunk->buffer) {
    DravLog("AddChunkInIOTask", 4, kTag, "out of memory for %u bytes", chunk->size);
    RecordError(__FILE__, __LINE__, "memerr", true);
    machine_state_ = kStateMachineError;
    return;
  }
  chunks_.push_back(std::move(chunk));
}

// Only the first End acts. It parses whatever chunks are still queued, then frees all buffers,
// reports statistics and passes finished or failed, with the name, version and resource URLs, to
// the completion callback.
void DravPackageParser::EndInIOTask(int code) {
  if (ended_)
    return;
  ParseDataInIOTask();
  ClearAllInIOTask();
  ended_ = true;
  ReportStatistics(code);
  if (completion_) {
    completion_(machine_state_ == kStateMachineFinished ? kResultFinished : kResultFailed, name_,
                version_, resource_urls_);
  }
}

// Each pass calls PrepareReader first unless the last step returned kStateOk, so a step that wants
// more data can make the reader switch to the next chunk. progressed records whether that step
// moved the reader. The loop stops when the machine is finished or in error, when no chunk is
// left, or on a failing result.
void DravPackageParser::ParseDataInIOTask() {
  if (ended_)
    return;
  running_.exchange(true);
  begun_ = true;
  const double start = NowMonotonicMs();
  int last = kStateNeedMoreData;
  bool progressed = false;
  while (machine_state_ != kStateMachineFinished && machine_state_ != kStateMachineError) {
    if (last != kStateOk) {
      const int prepared = PrepareReader(progressed);
      if (prepared == 1)
        break;
      if (prepared == kStateUnknown) {
        machine_state_ = kStateMachineError;
        break;
      }
    }
    const int state = machine_state_;
    const uint8_t* before = reader_->current();
    switch (state) {
      case kStateMachineHeader:
        last = ParseHeader();
        break;
      case kStateMachineFirstVersion:
      case kStateMachineSecondVersion:
        last = ContinueVersion();
        break;
      case kStateMachineCustomDictionary:
        last = ParseCustomDictionary();
        break;
      case kStateMachineWritingCustomDictionary:
        last = WriteCustomDictionary();
        break;
      case kStateMachineParseExt:
        last = ParseExtention();
        break;
      case kStateMachineWritingExt:
        last = WriteExtension();
        break;
      case kStateMachinePayload:
        last = ParsePayload();
        break;
      case kStateMachineWritingPayload:
        last = WritePayload();
        break;
      default:
        last = kStateUnknown;
        break;
    }
    // Results below kStateNeedMoreBuffer (ok, need more data) let the loop continue. The rest set
    // the error state and record "ParseDataInIOTask-err<state>" unless an earlier error is already
    // kept.
    if (last >= kStateNeedMoreBuffer) {
      DravLog("ParseDataInIOTask", 4, kTag, "ERROR!!! state %s, state machine %s",
              GetStateName(last), GetMachineStateName(state));
      stats_->SetError(__FILE__, __LINE__, "ParseDataInIOTask",
                       std::string("err") + GetStateName(last), false);
      machine_state_ = kStateMachineError;
      break;
    }
    progressed = reader_ && reader_->current() != before;
  }
  running_.store(false);
  parse_ms_ += NowMonotonicMs() - start;
}

// This returns kStateOk when the current step should run again on the reader. More than
// kChunkHeadroom unread bytes are allowed only after progress; without it the parser is stuck. A
// smaller remainder is copied into the next chunk's headroom, right in front of its data. For
// example, 3 unread bytes are placed before the next chunk's data, and the reader restarts 3 bytes
// earlier with size + 3, so a header split across chunks reads as one.
int DravPackageParser::PrepareReader(bool progressed) {
  if (reader_ && !current_chunk_) {
    DravLog("PrepareReader", 4, kTag, "!!!!!!!!!!!! reader_ should be nullptr");
    reader_.reset();
  }
  if (reader_) {
    if (reader_->remaining() > kChunkHeadroom) {
      if (progressed)
        return kStateOk;
      // A step that wants more while a whole header's bytes are unread
      // would never get past them.
      DravLog("PrepareReader", 4, kTag, "no progress with %ld bytes unread",
              static_cast<long>(reader_->remaining()));
      RecordError(__FILE__, __LINE__, "stuck", false);
      return kStateUnknown;
    }
    // The last bytes may hold whole items: they are tried before waiting,
    // since no more may come.
    if (progressed && reader_->remaining() > 0)
      return kStateOk;
    if (chunks_.empty())
      return kStateNeedMoreData;
    std::shared_ptr<Chunk> next = std::move(chunks_.front());
    chunks_.pop_front();
    uint64_t carried = 0;
    if (!reader_->CopyRemainder(next->headroom(), kChunkHeadroom, &carried, false)) {
      DravLog("PrepareReader", 4, kTag, "!!!!!!!!!!!! read should be less than 9, but it is %ld",
              static_cast<long>(reader_->remaining()));
      RecordError(__FILE__, __LINE__, "remaindataerr", false);
      return kStateUnknown;
    }
    reader_->Reset(next->data() - carried, next->size + carried, next->headroom(),
                   kChunkHeadroom);
    current_chunk_ = std::move(next);
    return kStateOk;
  }
  // With no reader yet, the first chunk opens with nothing carried over.
  if (chunks_.empty())
    return kStateNeedMoreData;
  current_chunk_ = std::move(chunks_.front());
  chunks_.pop_front();
  reader_ = std::make_unique<CborReader>(current_chunk_->data(), current_chunk_->size,
                                         current_chunk_->headroom(), kChunkHeadroom);
  return kStateOk;
}

// A request for more data while at least kMaxCborHeaderLength bytes remain cannot come from a cut
// header, so it is turned into a data error instead of waiting forever.
ParseState DravPackageParser::ReadHeader(CborMajorType expected, uint64_t* argument) {
  const ParseState state = reader_->ReadCBORHeader(expected, argument);
  if (state == kStateNeedMoreData && reader_->remaining() >= kMaxCborHeaderLength)
    return kStateErrorData;
  return state;
}

// An item head is an unsigned compressed flag followed by a byte-string length. item_step_ records
// that the flag was read, so a length header cut across chunks does not make the flag be read a
// second time. Any non-zero flag marks the item as compressed.
ParseState DravPackageParser::ReadItemHead(const char* function, uint64_t* length) {
  if (item_step_ == kItemCompressed) {
    uint64_t flag = 0;
    const ParseState state = ReadHeader(CborMajorType::kUnsigned, &flag);
    if (state != kStateOk) {
      DravLog(function, 4, kTag, "%s item compressed error, state %s", function,
              GetStateName(state));
      return state;
    }
    compressed_ = flag != 0;
    item_step_ = kItemLength;
  }
  const ParseState state = ReadHeader(CborMajorType::kByteString, length);
  if (state != kStateOk)
    DravLog(function, 4, kTag, "%s item payload data, state %s", function, GetStateName(state));
  return state;
}

// header_step_ records how far the header got, so each call resumes where the bytes ran out. The
// loop runs until a step needs more data, fails, or the second version moves the machine on to the
// dictionary.
ParseState DravPackageParser::ParseHeader() {
  const uint64_t max_text = cache::CacheConfig::GetInstance().max_package_text_size.load();
  uint64_t value = 0;
  ParseState state = kStateOk;
  while (true) {
    switch (header_step_) {
      case kHeaderMagic: {
        const uint8_t* at = reader_->current();
        // A partial magic is compared with the same prefix of kMagic, so a mismatch fails before
        // all its bytes arrive, while a matching prefix waits.
        const uint64_t have = std::min<uint64_t>(reader_->remaining(), sizeof(kMagic));
        if (memcmp(at, kMagic, have) != 0) {
          uint8_t shown[sizeof(kMagic)] = {};
          memcpy(shown, at, have);
          DravLog("ParseHeader", 4, kTag, "ParseHeader ERROR - %02x %02x %02x %02x %02x %02x",
                  shown[0], shown[1], shown[2], shown[3], shown[4], shown[5]);
          RecordError(__FILE__, __LINE__, "headerr", false);
          return kStateErrorData;
        }
        if (have < sizeof(kMagic))
          return kStateNeedMoreData;
        reader_->Advance(sizeof(kMagic));
        header_step_ = kHeaderType;
        break;
      }
      case kHeaderType:
        state = ReadHeader(CborMajorType::kUnsigned, &value);
        if (state != kStateOk) {
          if (state != kStateNeedMoreData)
            RecordError(__FILE__, __LINE__, std::string("type") + GetStateName(state), false);
          return state;
        }
        // Types above the int range are clamped so they fit type_; such a value matches no known
        // package type.
        type_ = value > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(value);
        stats_->t = type_;
        DravLog("ParseHeader", 1, kTag, "ParseHeader type %s", GetPackageTypeName(type_));
        header_step_ = kHeaderName;
        break;
      case kHeaderName:
        state = ReadHeader(CborMajorType::kByteString, &value);
        if (state == kStateOk && value > max_text) {
          DravLog("ParseHeader", 4, kTag, "ParseHeader name of %llu bytes",
                  static_cast<unsigned long long>(value));
          RecordError(__FILE__, __LINE__, "namesize", false);
          return kStateErrorData;
        }
        if (state != kStateOk) {
          DravLog("ParseHeader", 4, kTag, "ParseHeader name type error, state %s",
                  GetStateName(state));
          if (state != kStateNeedMoreData)
            RecordError(__FILE__, __LINE__, std::string("name") + GetStateName(state), false);
          return state;
        }
        // The length limit is checked before this buffer is made, and the name goes through a
        // StreamBuffer because its bytes may span chunks.
        header_string_ = std::make_unique<StreamBuffer>(stats_.get(), value);
        header_step_ = kHeaderNameBytes;
        break;
      case kHeaderNameBytes: {
        state = header_string_->Fill(reader_.get());
        if (state != kStateOk) {
          if (state != kStateNeedMoreData)
            RecordError(__FILE__, __LINE__, std::string("name") + GetStateName(state), false);
          return state;
        }
        std::string name(reinterpret_cast<const char*>(header_string_->Data()),
                         header_string_->filled());
        header_string_.reset();
        stats_->n = name;
        // An empty requested name accepts any package name.
        if (!requested_name_.empty() && name != requested_name_) {
          // The package would act on another bundle than the one asked for.
          DravLog("ParseHeader", 4, kTag, "ParseHeader name %s, but %s was asked for",
                  name.c_str(), requested_name_.c_str());
          RecordError(__FILE__, __LINE__, "foreignname", false);
          return kStateErrorData;
        }
        name_ = name;
        header_step_ = kHeaderVersions;
        break;
      }
      case kHeaderVersions:
        state = ReadHeader(CborMajorType::kArray, &value);
        if (state != kStateOk || value != 2) {
          DravLog("ParseHeader", 4, kTag, "ParseHeader url error, state %s, value %d",
                  GetStateName(state), static_cast<int>(value));
          if (state == kStateNeedMoreData)
            return state;
          RecordError(__FILE__, __LINE__, std::string("vers") + GetStateName(state), false);
          // A well-formed array header whose count is not 2 fails with kStateCborArrayHeaderError.
          return state != kStateOk ? state : kStateCborArrayHeaderError;
        }
        header_step_ = kHeaderFirstVersion;
        break;
      case kHeaderFirstVersion:
      case kHeaderSecondVersion: {
        const bool first = header_step_ == kHeaderFirstVersion;
        state = ReadHeader(CborMajorType::kByteString, &value);
        if (state == kStateOk && value > max_text) {
          DravLog("ParseHeader", 4, kTag, "ParseHeader version of %llu bytes",
                  static_cast<unsigned long long>(value));
          RecordError(__FILE__, __LINE__, first ? "vernsize" : "verosize", false);
          return kStateErrorData;
        }
        if (state != kStateOk) {
          DravLog("ParseHeader", 4, kTag, "ParseHeader %s type error, state %s",
                  first ? "url0" : "url1", GetStateName(state));
          if (state != kStateNeedMoreData)
            RecordError(__FILE__, __LINE__,
                        std::string(first ? "vern" : "vero") + GetStateName(state), false);
          return state;
        }
        // When the version's bytes span chunks, ReadVersion switches machine_state_ to a version
        // state and returns that state. ParseDataInIOTask then routes the following steps to
        // ContinueVersion.
        state = ReadVersion(first, value);
        if (state != kStateOk)
          return state;
        if (!first) {
          machine_state_ = kStateMachineCustomDictionary;
          return kStateOk;
        }
        header_step_ = kHeaderSecondVersion;
        break;
      }
      default:
        return kStateUnknown;
    }
  }
}

// When every byte is in the reader, the version is copied directly. Otherwise it is buffered, and
// the machine moves to the matching version state until the buffer fills.
ParseState DravPackageParser::ReadVersion(bool first, uint64_t length) {
  std::string& target = first ? version_ : second_version_;
  if (length <= reader_->remaining()) {
    target.assign(reinterpret_cast<const char*>(reader_->current()), length);
    reader_->Advance(length);
    return kStateOk;
  }
  header_string_ = std::make_unique<StreamBuffer>(stats_.get(), length);
  machine_state_ = first ? kStateMachineFirstVersion : kStateMachineSecondVersion;
  const ParseState state = header_string_->Fill(reader_.get());
  if (state == kStateOk)
    return ContinueVersion();
  if (state != kStateNeedMoreData)
    RecordError(__FILE__, __LINE__, std::string(first ? "vern1" : "vero1") + GetStateName(state),
                false);
  return state;
}

ParseState DravPackageParser::ContinueVersion() {
  const bool first = machine_state_ == kStateMachineFirstVersion;
  const ParseState state = header_string_->Fill(reader_.get());
  if (state != kStateOk) {
    if (state != kStateNeedMoreData)
      RecordError(__FILE__, __LINE__, std::string(first ? "vern1" : "vero1") + GetStateName(state),
                  false);
    return state;
  }
  (first ? version_ : second_version_)
      .assign(reinterpret_cast<const char*>(header_string_->Data()), header_string_->filled());
  header_string_.reset();
  if (!first) {
    machine_state_ = kStateMachineCustomDictionary;
    return kStateOk;
  }
  // After the first version, the machine returns to the header steps at the second version and
  // continues parsing at once with the same reader.
  machine_state_ = kStateMachineHeader;
  header_step_ = kHeaderSecondVersion;
  return ParseHeader();
}

ParseState DravPackageParser::ParseCustomDictionary() {
  uint64_t length = 0;
  const ParseState state = ReadHeader(CborMajorType::kByteString, &length);
  if (state != kStateOk) {
    DravLog("ParseCustomDictionary", 4, kTag, "ParseCustomDictionary error, state %s",
            GetStateName(state));
    if (state != kStateNeedMoreData)
      RecordError(__FILE__, __LINE__, std::string("dict") + GetStateName(state), false);
    return state;
  }
  if (length == 0) {
    machine_state_ = kStateMachineParseExt;
    return kStateOk;
  }
  // A zero length has already moved on to the extensions, and anything above the configured size
  // fails before any buffer is allocated.
  if (length > cache::CacheConfig::GetInstance().max_package_dictionary_size.load()) {
    DravLog("ParseCustomDictionary", 4, kTag, "dictionary of %llu bytes",
            static_cast<unsigned long long>(length));
    RecordError(__FILE__, __LINE__, "dictsize", false);
    return kStateErrorData;
  }
  dictionary_ = std::make_unique<StreamBuffer>(stats_.get(), length);
  machine_state_ = kStateMachineWritingCustomDictionary;
  return WriteCustomDictionary();
}

ParseState DravPackageParser::WriteCustomDictionary() {
  const ParseState state = dictionary_->Fill(reader_.get());
  if (state == kStateOk) {
    // Set aside until the end: the decoder runs without it.
    machine_state_ = kStateMachineParseExt;
    return kStateOk;
  }
  if (state != kStateNeedMoreData)
    RecordError(__FILE__, __LINE__, std::string("write_dict") + GetStateName(state), false);
  return state;
}

ParseState DravPackageParser::ParseExtention() {
  DravLog("ParseExtention", 1, kTag, "ParseExtention index %d", ext_index_);
  uint64_t value = 0;
  ParseState state = kStateOk;
  // ext_index_ at 0xFFFF marks the extension array header as unread. Counts of 0xFFFF or more are
  // rejected, so the count fits ext_count_ and never equals the marker.
  if (ext_index_ == 0xFFFF) {
    state = ReadHeader(CborMajorType::kArray, &value);
    if (state == kStateOk && value >= 0xFFFF)
      state = kStateErrorData;
    if (state != kStateOk) {
      DravLog("ParseExtention", 4, kTag, "ParseExtention error, state %s", GetStateName(state));
      if (state != kStateNeedMoreData)
        RecordError(__FILE__, __LINE__, std::string("ext") + GetStateName(state), true);
      return state;
    }
    ext_count_ = static_cast<uint16_t>(value);
    if (ext_count_ == 0) {
      machine_state_ = kStateMachinePayload;
      return kStateOk;
    }
    ext_index_ = 0;
    DravLog("ParseExtention", 1, kTag, "ParseExtention ext_count_ = %d, state %s", ext_count_,
            GetMachineStateName(machine_state_));
    return kStateOk;
  }
  // Each extension is a 3-element array holding a type, the compressed flag and the item length;
  // item_step_ resumes within that sequence.
  while (true) {
    switch (item_step_) {
      case kItemArray:
        state = ReadHeader(CborMajorType::kArray, &value);
        if (state != kStateOk || value != 3) {
          DravLog("ParseExtention", 4, kTag, "ParseExtention header error, state %s, value %d",
                  GetStateName(state), static_cast<int>(value));
          if (state == kStateOk)
            state = kStateCborArrayHeaderError;
        } else {
          // ext_index_ is raised when the array header is read, so FinishExtensionItem can compare
          // it with ext_count_ once the item ends.
          ++ext_index_;
          item_step_ = kItemType;
        }
        break;
      case kItemType:
        state = ReadHeader(CborMajorType::kUnsigned, &item_type_);
        if (state != kStateOk)
          DravLog("ParseExtention", 4, kTag, "ParseExtention ext_type error, state %s",
                  GetStateName(state));
        else
          item_step_ = kItemCompressed;
        break;
      case kItemCompressed:
      case kItemLength:
      default:
        state = ReadItemHead("ParseExtention", &value);
        if (state != kStateOk)
          break;
        item_step_ = kItemArray;
        ext_writer_.reset();
        // Type 0 is read as a URL list into ext_urls_; any other type gets an
        // UnsupportedExtensionParser, which records its error when it is built.
        if (item_type_ == 0) {
          payload_parser_ = std::make_unique<UrlListParser>(stats_.get(), name_, std::string(),
                                                            &ext_urls_);
        } else {
          payload_parser_ = std::make_unique<UnsupportedExtensionParser>(stats_.get(), item_type_);
        }
        if (value == 0) {
          // An empty extension ends the extensions.
          machine_state_ = kStateMachinePayload;
          return kStateOk;
        }
        ext_writer_ = std::make_unique<PayloadItemWriter>(value, compressed_, decompress_size_,
                                                          payload_parser_.get(), stats_.get());
        machine_state_ = kStateMachineWritingExt;
        return WriteExtension();
    }
    if (state != kStateOk) {
      if (state != kStateNeedMoreData)
        RecordError(__FILE__, __LINE__, std::string("ext") + GetStateName(state), true);
      return state;
    }
  }
}

ParseState DravPackageParser::WriteExtension() {
  const ParseState state = FeedWriter(ext_writer_.get());
  return FinishExtensionItem(state, ext_writer_->finished() && skip_left_ == 0);
}

// An item that is complete but whose parser still wants more data counts as done. UrlListParser,
// for example, returns kStateNeedMoreData from every Append, so its item ends when the writer has
// taken all its bytes. The machine then moves to the payload after the last extension, or back to
// read the next one.
ParseState DravPackageParser::FinishExtensionItem(ParseState state, bool complete) {
  if (state != kStateOk && !complete) {
    if (state == kStateNeedMoreData) {
      machine_state_ = kStateMachineWritingExt;
      return state;
    }
    RecordError(__FILE__, __LINE__, std::string("ext") + GetStateName(state), true);
    return state;
  }
  if (state >= kStateNeedMoreBuffer) {
    RecordError(__FILE__, __LINE__, std::string("ext") + GetStateName(state), true);
    return state;
  }
  machine_state_ = ext_index_ >= ext_count_ ? kStateMachinePayload : kStateMachineParseExt;
  return state;
}

ParseState DravPackageParser::ParsePayload() {
  uint64_t value = 0;
  ParseState state = kStateOk;
  // As with the extensions, 0xFFFF marks the payload array header as unread, and counts that large
  // are rejected.
  if (payload_index_ == 0xFFFF) {
    state = ReadHeader(CborMajorType::kArray, &value);
    if (state == kStateOk && value >= 0xFFFF)
      state = kStateErrorData;
    if (state != kStateOk) {
      DravLog("ParsePayload", 4, kTag, "ParsePayload header error, state %s", GetStateName(state));
      if (state != kStateNeedMoreData)
        RecordError(__FILE__, __LINE__, std::string("pl") + GetStateName(state), true);
      return state;
    }
    payload_count_ = static_cast<uint16_t>(value);
    DravLog("ParsePayload", 1, kTag, "ParsePayload payload_count_ = %d", payload_count_);
    return StartPayload();
  }
  while (true) {
    switch (item_step_) {
      case kItemArray:
        state = ReadHeader(CborMajorType::kArray, &value);
        if (state != kStateOk) {
          DravLog("ParsePayload", 4, kTag, "ParsePayload item header error, state %s",
                  GetStateName(state));
          break;
        }
        if (value != 2) {
          DravLog("ParsePayload", 4, kTag, "ParsePayload item header error, value %d (should be 2)\n",
                  static_cast<int>(value));
          RecordError(__FILE__, __LINE__, std::string("pl") + GetStateName(kStateOk), true);
          return kStateErrorData;
        }
        // With an announced count of 2, reading a third item's array header fails the package.
        if (payload_index_ >= payload_count_) {
          // More items than the count announced.
          RecordError(__FILE__, __LINE__, std::string("pl") + GetStateName(kStateOk), true);
          return kStateErrorData;
        }
        ++payload_index_;
        item_step_ = kItemCompressed;
        break;
      case kItemCompressed:
      case kItemLength:
      default:
        state = ReadItemHead("ParsePayload", &value);
        if (state != kStateOk)
          break;
        item_step_ = kItemArray;
        payload_writer_.reset();
        if (value == 0) {
          // An empty item ends the package.
          machine_state_ = kStateMachineFinished;
          return kStateOk;
        }
        // Package types other than kPackage and kDiff get no payload parser, so their items are
        // passed over byte by byte.
        if (payload_parser_) {
          payload_writer_ = std::make_unique<PayloadItemWriter>(
              value, compressed_, decompress_size_, payload_parser_.get(), stats_.get());
        } else {
          // A package type without a payload parser: its items are read
          // past.
          skip_left_ = value;
        }
        machine_state_ = kStateMachineWritingPayload;
        return WritePayload();
    }
    if (state != kStateOk) {
      if (state != kStateNeedMoreData)
        RecordError(__FILE__, __LINE__, std::string("pl") + GetStateName(state), true);
      return state;
    }
  }
}

// A command package first deletes its bundle's resources without waiting. A zero count finishes
// the package and sends an empty URL list for the second version. Otherwise a parser is chosen by
// type: WebBundleParser fills resource_urls_, which the completion reports, and DiffPackageParser
// gets the URLs gathered from the URL-list extension.
ParseState DravPackageParser::StartPayload() {
  cache::ResourceServiceImpl& service = cache::ResourceServiceImpl::GetInstance();
  if (type_ == kCommand && !name_.empty())
    service.DeleteBundleResourceAsync(name_, [](int32_t) {}, false);
  if (payload_count_ == 0) {
    machine_state_ = kStateMachineFinished;
    service.OnReceiveUrlList({}, name_, second_version_, kUrlListCategory,
                             cache::ResourceCallback());
    return kStateOk;
  }
  payload_index_ = 0;
  // The parser left from the extensions takes no payload.
  payload_parser_.reset();
  if (type_ == kPackage) {
    auto bundle = std::make_unique<WebBundleParser>(stats_.get(), name_, version_,
                                                    &resource_urls_, extra_);
    if (allowed_url_prefixes_)
      bundle->SetAllowedUrlPrefixes(*allowed_url_prefixes_);
    payload_parser_ = std::move(bundle);
  } else if (type_ == kDiff) {
    payload_parser_ = std::make_unique<DiffPackageParser>(stats_.get(), name_, ext_urls_);
  }
  if (payload_parser_)
    payload_parser_->SetMemoryFlag(memory_flag_);
  return kStateOk;
}

// An item that is incomplete and wants more data waits for the next step. A complete item whose
// parser wants more moves the machine on to the next item header. Errors are recorded, and after
// the announced count of items the package is finished.
ParseState DravPackageParser::WritePayload() {
  ParseState state = kStateOk;
  bool complete = false;
  if (payload_writer_) {
    state = FeedWriter(payload_writer_.get());
    complete = payload_writer_->finished() && skip_left_ == 0;
  } else {
    state = SkipItemBytes();
    complete = state == kStateOk;
  }
  if (state != kStateOk && !(complete && state == kStateNeedMoreData)) {
    if (state == kStateNeedMoreData)
      return state;
    RecordError(__FILE__, __LINE__, std::string("pl") + GetStateName(state), true);
    return state;
  }
  if (state == kStateNeedMoreData) {
    // The item is complete and its parser wants more: the next item.
    machine_state_ = kStateMachinePayload;
    return state;
  }
  machine_state_ =
      payload_index_ == payload_count_ ? kStateMachineFinished : kStateMachinePayload;
  return kStateOk;
}

// Bytes left to skip from this item go first. Write is repeated while the parser pauses on its
// budget, so one step goes as far as the window allows. When the parser completes before the
// item's end, the rest of the item is skipped.
ParseState DravPackageParser::FeedWriter(PayloadItemWriter* writer) {
  if (skip_left_ > 0)
    return SkipItemBytes();
  ParseState state = kStateNeedMoreData;
  do {
    state = writer->Write(reader_.get());
  } while (state == kStateNeedMoreData && writer->HasPendingWork());
  if (state == kStateOk && writer->written() < writer->total()) {
    // The parser's data is complete before the item's end: the rest of the
    // item is passed over.
    skip_left_ = writer->total() - writer->written();
    return SkipItemBytes();
  }
  return state;
}

// For example, with 100 bytes left to skip and 40 unread, the reader advances 40, and 60 stay for
// the next window.
ParseState DravPackageParser::SkipItemBytes() {
  const uint64_t count = std::min(skip_left_, reader_->remaining());
  reader_->Advance(count);
  skip_left_ -= count;
  return skip_left_ == 0 ? kStateOk : kStateNeedMoreData;
}

// Everything holding package bytes is released. The accumulated parse time is added to t1 once, at
// the end.
void DravPackageParser::ClearAllInIOTask() {
  chunks_.clear();
  reader_.reset();
  current_chunk_.reset();
  dictionary_.reset();
  header_string_.reset();
  ext_writer_.reset();
  payload_writer_.reset();
  payload_parser_.reset();
  DravLog("ClearAllInIOTask", 1, kTag, "total cost = %d", static_cast<int>(parse_ms_));
  stats_->t1 += static_cast<int>(parse_ms_);
}

// The record is a flat map of strings committed under "dravdata". statid comes from the
// process-wide counter, and "e" is present only when an error was recorded.
void DravPackageParser::ReportStatistics(int code) {
  ParseStats& stats = *stats_;
  const double first = first_append_ms_.load();
  if (first != 0)
    stats.t2 += static_cast<int>(CurrentTimeMsWithFraction() - first);
  stats.ok = machine_state_ == kStateMachineFinished;
  std::map<std::string, std::string> values;
  values["statid"] = std::to_string(g_next_stat_id.fetch_add(1));
  values["n"] = stats.n;
  values["bn"] = stats.bn;
  values["t"] = std::to_string(stats.t);
  values["s0"] = std::to_string(stats.s0);
  values["s1"] = std::to_string(stats.s1);
  values["t0"] = std::to_string(stats.t0);
  values["t1"] = std::to_string(stats.t1);
  values["t2"] = std::to_string(stats.t2);
  values["ok"] = stats.ok ? "1" : "0";
  values["net"] = stats.net ? "1" : "0";
  if (stats.error_recorded)
    values["e"] = stats.e;
  values["state"] = std::to_string(machine_state_);
  values["ds"] = std::to_string(source_);
  values["begun"] = begun_ ? "1" : "0";
  values["retcode"] = std::to_string(code);
  stats::StatisticWrapper::Commit("dravdata", values);
}

void DravPackageParser::RecordError(const char* file,
                                    int line,
                                    const std::string& detail,
                                    bool with_location) {
  stats_->SetError(file, line, "drav", detail, with_location);
}

// A max_size of 0 selects the configured max_package_extension_size.
UrlListParser::UrlListParser(ParseStats* stats,
                             std::string package_name,
                             std::string version,
                             std::vector<std::string>* urls,
                             uint64_t max_size)
    : PayloadParser(stats, std::move(package_name), std::move(version)),
      urls_(urls),
      max_size_(max_size ? max_size
                         : cache::CacheConfig::GetInstance().max_package_extension_size.load()) {}

UrlListParser::~UrlListParser() = default;

// The room left is max_size_ minus the buffered size, floored at 0, so the subtraction cannot
// wrap. For example, with a limit of 100 and 90 buffered, a 20-byte piece fails. Every accepted
// piece returns kStateNeedMoreData, so the list is parsed only in NotifyFinished.
ParseState UrlListParser::Append(const uint8_t* data, uint64_t length) {
  if (length > max_size_ - std::min<uint64_t>(max_size_, data_.size())) {
    DravLog("Append", 4, kTag, "URL list longer than %llu bytes",
            static_cast<unsigned long long>(max_size_));
    if (stats())
      stats()->SetError(__FILE__, __LINE__, "drav", "exturlsize", true);
    return kStateErrorData;
  }
  data_.insert(data_.end(), data, data + length);
  return kStateNeedMoreData;
}

// The buffered bytes are read as an array of byte strings. A bad array header or a zero count
// sends no notice. Otherwise, parsing stops at the first bad entry, but the URLs read so far are
// still sent, and each is also added to urls_. The buffer is freed afterwards.
void UrlListParser::NotifyFinished() {
  CborReader reader(data_.data(), data_.size());
  uint64_t count = 0;
  ParseState state = reader.ReadCBORHeader(CborMajorType::kArray, &count);
  std::vector<std::string> urls;
  if (state != kStateOk) {
    DravLog("NotifyFinished", 4, kTag, "Parse urls error !!, %s", GetStateName(state));
    if (state != kStateNeedMoreData && stats())
      stats()->SetError(__FILE__, __LINE__, "drav", std::string("exturl") + GetStateName(state),
                        false);
  } else if (count == 0) {
    DravLog("NotifyFinished", 1, kTag, "ParseHeader total urls is 0");
  } else {
    DravLog("NotifyFinished", 1, kTag, "ParseHeader total urls is %d", static_cast<int>(count));
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t length = 0;
      state = reader.ReadCBORHeader(CborMajorType::kByteString, &length);
      // A URL whose bytes the data does not hold is cut.
      if (state == kStateOk && length > reader.remaining())
        state = kStateNeedMoreData;
      if (state != kStateOk) {
        DravLog("NotifyFinished", 4, kTag, "Parse urls error !!, %s, i = %d", GetStateName(state),
                static_cast<int>(i));
        if (state != kStateNeedMoreData && stats())
          stats()->SetError(__FILE__, __LINE__, "drav",
                            std::string("Parseurls") + GetStateName(state), true);
        break;
      }
      std::string url(reinterpret_cast<const char*>(reader.current()), length);
      reader.Advance(length);
      if (urls_)
        urls_->push_back(url);
      urls.push_back(std::move(url));
    }
    cache::ResourceServiceImpl::GetInstance().OnReceiveUrlList(
        urls, package_name(), version(), kUrlListCategory, cache::ResourceCallback());
  }
  std::vector<uint8_t>().swap(data_);
}

// Building the parser records "ext-unsupport=<type>" followed by a newline, unless an earlier
// error is already kept.
UnsupportedExtensionParser::UnsupportedExtensionParser(ParseStats* stats, uint64_t extension_type)
    : PayloadParser(stats, std::string(), std::string()) {
  if (stats) {
    stats->SetError(__FILE__, __LINE__, "ext",
                    "unsupport=" + std::to_string(extension_type) + "\n", false);
  }
}

UnsupportedExtensionParser::~UnsupportedExtensionParser() = default;

// The bytes are dropped, and the writer ends the item once it has taken all of them.
ParseState UnsupportedExtensionParser::Append(const uint8_t*, uint64_t) {
  return kStateNeedMoreData;
}

}  // namespace drav::parser
