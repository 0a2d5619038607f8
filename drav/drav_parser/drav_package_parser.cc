#include "drav/drav_parser/drav_package_parser.h"

#include <brotli/decode.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <new>

#include "drav/cache/cache_config.h"
#include "drav/common/drav_log.h"

namespace drav::parser {

namespace {

constexpr char kTag[] = "dravparser";

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const char* BaseName(const char* file) {
  const char* base = file;
  for (const char* p = file; *p; ++p) {
    if (*p == '/' || *p == '\\')
      base = p + 1;
  }
  return base;
}

}  // namespace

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
  if (parser_)
    parser_->SetBackBuffer(buffer_start_, kMaxCborHeaderLength);
}

PayloadItemWriter::~PayloadItemWriter() {
  ReleaseDecoder();
}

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
  BrotliDecoderSetParameter(decoder_, BROTLI_DECODER_PARAM_LARGE_WINDOW, 1);
  return kStateOk;
}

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

ParseState PayloadItemWriter::Write(CborReader* reader) {
  pending_work_ = false;
  if (!usable_ || !parser_)
    return kStateUnknown;
  if (finished_)
    return kStateOk;
  ParseState result = kStateNeedMoreData;
  bool resumed = false;
  if (parser_->HasPendingWork()) {
    if (!compressed_)
      NameBackBytes(reader);
    result = parser_->ResumePending();
    resumed = true;
    if (parser_->HasPendingWork()) {
      pending_work_ = true;
      return result;
    }
  }
  if (result == kStateNeedMoreData) {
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
    written_ += taken;
    reader->Advance(taken);
  }
  if (pending_work_)
    return result;
  if (result != kStateOk && written_ < total_)
    return result;
  finished_ = true;
  ReleaseDecoder();
  parser_->NotifyFinished();
  return result;
}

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
    offered_ += before_in - available_in;
    *taken = length - available_in;
    const uint64_t made = output_size_ - available_out;
    if (decoded == BROTLI_DECODER_RESULT_SUCCESS) {
      stream_done_ = true;
      // Bytes after the end of the stream belong to no resource; skip them.
      *taken = length;
    }
    if (made > 0) {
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
        if (parser_->HasPendingWork()) {
          // The parser stopped on its own budget; the decoder waits.
          pending_work_ = true;
          return kStateNeedMoreData;
        }
        if (decoded == BROTLI_DECODER_RESULT_SUCCESS)
          return kStateNeedMoreData;
        remembered = kStateNeedMoreData;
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
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
      case BROTLI_DECODER_RESULT_SUCCESS:
        return kStateNeedMoreData;
      default: {
        DravLog("Decompress", 4, kTag, "   >>> BROTLI_DECODER_RESULT_ERROR. ret=%d",
                static_cast<int>(decoded));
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

}  // namespace drav::parser
