#include "installer/util/seven_zip_folder_decoder.h"

#include <lzma.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "installer/util/bcj2_decoder.h"

namespace installer::seven_zip {

namespace {

constexpr size_t kReadSize = size_t{1} << 18;
constexpr size_t kDecodeSize = size_t{1} << 18;
// What a decoding thread may run ahead of its consumer.
constexpr size_t kThreadChunkSize = size_t{1} << 18;
constexpr size_t kMaxBufferedPerThread = size_t{2} << 20;
// A dictionary larger than this is refused (the caller falls back to
// another reader) rather than allocated on the archive's word.
constexpr uint32_t kMaxDictionarySize = uint32_t{256} << 20;
// What BCJ over Copy decodes through (see StoredLzma2Source).
constexpr uint32_t kStoredDictionarySize = uint32_t{1} << 16;

// A packed stream: a byte range of the file, read with pread.
class PackedSource : public ByteSource {
 public:
  PackedSource(base::File& file, PackedStream stream)
      : file_(file), offset_(stream.offset), left_(stream.size) {}

  ReaderResult Next(size_t max, std::span<const uint8_t>* chunk) override {
    *chunk = {};
    if (left_ == 0)
      return ReaderResult::kSuccess;
    if (buffer_.empty()) {
      // Small streams (a file per folder) take small buffers, which the
      // allocator hands out again without a mapping of their own.
      try {
        buffer_.resize(static_cast<size_t>(std::min<uint64_t>(kReadSize, left_)));
      } catch (const std::bad_alloc&) {
        return ReaderResult::kOutOfMemory;
      }
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>({max, buffer_.size(), left_}));
    // Reads at an offset of its own: other sources read the same file at
    // once.
    const int got = file_.Read(static_cast<int64_t>(offset_), reinterpret_cast<char*>(buffer_.data()),
                               static_cast<int>(want));
    if (got < 0)
      return ReaderResult::kReadError;
    // The stream lay inside the file when the headers were read; a file cut
    // since is a broken archive.
    if (got == 0)
      return ReaderResult::kOtherError;
    offset_ += static_cast<uint64_t>(got);
    left_ -= static_cast<uint64_t>(got);
    *chunk = std::span<const uint8_t>(buffer_.data(), static_cast<size_t>(got));
    return ReaderResult::kSuccess;
  }

 private:
  base::File& file_;
  uint64_t offset_;
  uint64_t left_;
  std::vector<uint8_t> buffer_;
};

// Frames `size` plain bytes as LZMA2 chunks stored uncompressed, so that
// liblzma's BCJ filter, which runs only in front of an LZMA coder, can undo
// BCJ over Copy.
class StoredLzma2Source : public ByteSource {
 public:
  StoredLzma2Source(std::unique_ptr<ByteSource> input, uint64_t size)
      : input_(std::move(input)), left_(size) {}

  ReaderResult Next(size_t max, std::span<const uint8_t>* chunk) override {
    *chunk = {};
    if (chunk_left_ > 0) {
      const ReaderResult result = input_->Next(std::min<size_t>(max, chunk_left_), chunk);
      if (result != ReaderResult::kSuccess)
        return result;
      // A short input is a broken folder; the decoder sees a short chunk.
      if (chunk->empty())
        return ReaderResult::kOtherError;
      chunk_left_ -= chunk->size();
      return ReaderResult::kSuccess;
    }
    if (ended_)
      return ReaderResult::kSuccess;
    size_t header_size = 1;
    if (left_ == 0) {
      header_[0] = 0x00;  // End of the LZMA2 stream.
      ended_ = true;
    } else {
      // Stored chunk: 1 resets the dictionary (first), 2 keeps it.
      const size_t size = static_cast<size_t>(std::min<uint64_t>(left_, kMaxStoredChunk));
      header_[0] = first_ ? 0x01 : 0x02;
      header_[1] = static_cast<uint8_t>((size - 1) >> 8);
      header_[2] = static_cast<uint8_t>(size - 1);
      header_size = 3;
      first_ = false;
      left_ -= size;
      chunk_left_ = size;
    }
    *chunk = std::span<const uint8_t>(header_, std::min(max, header_size));
    if (chunk->size() < header_size)
      return ReaderResult::kOtherError;  // Callers ask for more than 3 bytes.
    return ReaderResult::kSuccess;
  }

 private:
  static constexpr size_t kMaxStoredChunk = size_t{1} << 16;
  std::unique_ptr<ByteSource> input_;
  uint64_t left_;
  size_t chunk_left_ = 0;
  bool first_ = true;
  bool ended_ = false;
  uint8_t header_[3] = {};
};

// A liblzma raw decoder over one input, giving exactly `size` bytes.
class LzmaSource : public ByteSource {
 public:
  // `filters` ends with LZMA_VLI_UNKNOWN; their options are owned here.
  LzmaSource(std::unique_ptr<ByteSource> input, std::vector<lzma_filter> filters, uint64_t size)
      : input_(std::move(input)), filters_(std::move(filters)), left_(size) {}
  LzmaSource(const LzmaSource&) = delete;
  LzmaSource& operator=(const LzmaSource&) = delete;
  ~LzmaSource() override {
    lzma_end(&stream_);
    for (lzma_filter& filter : filters_)
      free(filter.options);
  }

  ReaderResult Next(size_t max, std::span<const uint8_t>* chunk) override {
    *chunk = {};
    if (buffer_.empty()) {
      try {
        buffer_.resize(static_cast<size_t>(std::min<uint64_t>(kDecodeSize, std::max<uint64_t>(left_, 1))));
      } catch (const std::bad_alloc&) {
        return failure_ = ReaderResult::kOutOfMemory;
      }
    }
    size_t size = 0;
    const ReaderResult result =
        ReadInto(std::span<uint8_t>(buffer_.data(), std::min(max, buffer_.size())), &size);
    *chunk = std::span<const uint8_t>(buffer_.data(), size);
    return result;
  }

  ReaderResult ReadInto(std::span<uint8_t> out, size_t* size) override {
    *size = 0;
    if (failure_ != ReaderResult::kSuccess)
      return failure_;
    if (left_ == 0)
      return ReaderResult::kSuccess;
    if (!started_) {
      started_ = true;
      const lzma_ret ret = lzma_raw_decoder(&stream_, filters_.data());
      if (ret != LZMA_OK)
        return failure_ = ret == LZMA_MEM_ERROR ? ReaderResult::kOutOfMemory
                                                : ReaderResult::kUnsupported;
    }
    // A stream that ended before its size is broken.
    if (stream_ended_)
      return failure_ = ReaderResult::kOtherError;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(out.size(), left_));
    stream_.next_out = out.data();
    stream_.avail_out = want;
    while (stream_.avail_out > 0) {
      if (stream_.avail_in == 0 && !input_ended_) {
        std::span<const uint8_t> in;
        if (ReaderResult result = input_->Next(kReadSize, &in); result != ReaderResult::kSuccess)
          return failure_ = result;
        input_ended_ = in.empty();
        stream_.next_in = in.data();
        stream_.avail_in = in.size();
      }
      // Without input left, liblzma answers LZMA_BUF_ERROR once it cannot
      // go on.
      const lzma_ret ret = lzma_code(&stream_, input_ended_ ? LZMA_FINISH : LZMA_RUN);
      if (ret == LZMA_STREAM_END) {
        stream_ended_ = true;
        break;
      }
      if (ret == LZMA_MEM_ERROR)
        return failure_ = ReaderResult::kOutOfMemory;
      if (ret != LZMA_OK)
        return failure_ = ReaderResult::kOtherError;
    }
    const size_t produced = want - stream_.avail_out;
    if (produced == 0)
      return failure_ = ReaderResult::kOtherError;
    left_ -= produced;
    *size = produced;
    return ReaderResult::kSuccess;
  }

 private:
  std::unique_ptr<ByteSource> input_;
  std::vector<lzma_filter> filters_;
  uint64_t left_;
  lzma_stream stream_ = LZMA_STREAM_INIT;
  bool started_ = false;
  bool input_ended_ = false;
  bool stream_ended_ = false;
  std::vector<uint8_t> buffer_;
  ReaderResult failure_ = ReaderResult::kSuccess;
};

// Runs its inner source on a thread of its own, a bounded number of chunks
// ahead of the consumer.
class ThreadedSource : public ByteSource {
 public:
  ThreadedSource(std::unique_ptr<ByteSource> inner, size_t max_buffered)
      : inner_(std::move(inner)),
        max_chunks_(std::max<size_t>(1, max_buffered / kThreadChunkSize)) {}
  ThreadedSource(const ThreadedSource&) = delete;
  ThreadedSource& operator=(const ThreadedSource&) = delete;
  ~ThreadedSource() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
      thread_.join();
  }

  ReaderResult Next(size_t max, std::span<const uint8_t>* chunk) override {
    *chunk = {};
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread(&ThreadedSource::Produce, this);
      } catch (const std::system_error&) {
        return ReaderResult::kOutOfMemory;
      }
    }
    if (current_position_ == current_.size()) {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!current_.empty())
        spare_.push_back(std::move(current_));
      current_.clear();
      current_position_ = 0;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !ready_.empty() || done_; });
      if (ready_.empty())
        return result_;
      current_ = std::move(ready_.front());
      ready_.pop_front();
      changed_.notify_all();
    }
    const size_t size = std::min(max, current_.size() - current_position_);
    *chunk = std::span<const uint8_t>(current_.data() + current_position_, size);
    current_position_ += size;
    return ReaderResult::kSuccess;
  }

 private:
  void Produce() {
    ReaderResult result = ReaderResult::kSuccess;
    for (;;) {
      std::vector<uint8_t> chunk;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return stopping_ || ready_.size() < max_chunks_; });
        if (stopping_)
          break;
        if (!spare_.empty()) {
          chunk = std::move(spare_.back());
          spare_.pop_back();
        }
      }
      try {
        chunk.reserve(kThreadChunkSize);
      } catch (const std::bad_alloc&) {
        result = ReaderResult::kOutOfMemory;
        break;
      }
      // Sized once; what the last chunk leaves unused is never handed out.
      chunk.resize(kThreadChunkSize);
      size_t filled = 0;
      bool at_end = false;
      while (filled < chunk.size()) {
        size_t size = 0;
        result = inner_->ReadInto(std::span<uint8_t>(chunk).subspan(filled), &size);
        if (result != ReaderResult::kSuccess || size == 0) {
          at_end = true;
          break;
        }
        filled += size;
      }
      chunk.resize(filled);
      std::lock_guard<std::mutex> lock(mutex_);
      if (!chunk.empty())
        ready_.push_back(std::move(chunk));
      changed_.notify_all();
      if (at_end)
        break;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    result_ = result;
    done_ = true;
    changed_.notify_all();
  }

  std::unique_ptr<ByteSource> inner_;  // Used by the producing thread alone.
  const size_t max_chunks_;
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<uint8_t>> ready_;   // Guarded by mutex_.
  std::vector<std::vector<uint8_t>> spare_;  // Guarded by mutex_.
  bool stopping_ = false;                    // Guarded by mutex_.
  bool done_ = false;                        // Guarded by mutex_.
  ReaderResult result_ = ReaderResult::kSuccess;  // Guarded by mutex_.

  // The consumer's chunk.
  std::vector<uint8_t> current_;
  size_t current_position_ = 0;
};

// Builds the sources of a folder's coders, from its main output back to its
// packed streams.
class FolderBuilder {
 public:
  FolderBuilder(base::File& file,
                const StreamsInfo& streams,
                const Folder& folder,
                const DecodeOptions& options)
      : file_(file), streams_(streams), folder_(folder), options_(options) {
    uint32_t in = 0, out = 0;
    for (const Coder& coder : folder_.coders) {
      first_in_.push_back(in);
      first_out_.push_back(out);
      in += coder.num_in_streams;
      out += coder.num_out_streams;
    }
  }

  ReaderResult Build(std::unique_ptr<ByteSource>* source) {
    for (const Coder& coder : folder_.coders) {
      if (IsAesMethod(coder.method))
        return ReaderResult::kUnsupported;
    }
    return Output(folder_.main_output, source);
  }

 private:
  // The coder writing folder output `out`.
  bool CoderOfOutput(uint32_t out, size_t* coder) const {
    for (size_t c = 0; c < folder_.coders.size(); ++c) {
      if (out >= first_out_[c] && out < first_out_[c] + folder_.coders[c].num_out_streams) {
        *coder = c;
        return true;
      }
    }
    return false;
  }

  // The coder output bound to input `in`, if any.
  const BindPair* BindingOfInput(uint32_t in) const {
    for (const BindPair& pair : folder_.bind_pairs) {
      if (pair.in_index == in)
        return &pair;
    }
    return nullptr;
  }

  ReaderResult Input(uint32_t in, std::unique_ptr<ByteSource>* source, bool* packed) {
    if (const BindPair* pair = BindingOfInput(in)) {
      *packed = false;
      return Output(pair->out_index, source);
    }
    *packed = true;
    for (size_t i = 0; i < folder_.packed_inputs.size(); ++i) {
      if (folder_.packed_inputs[i] == in) {
        *source = std::make_unique<PackedSource>(
            file_, streams_.packed_streams[folder_.first_packed_stream + i]);
        return ReaderResult::kSuccess;
      }
    }
    return ReaderResult::kOtherError;
  }

  // Appends the liblzma filter of `coder`: LZMA, LZMA2 or BCJ.
  ReaderResult AddFilter(const Coder& coder, uint64_t size, std::vector<lzma_filter>* filters) {
    lzma_filter filter{};
    const bool lzma = IsLzmaMethod(coder.method);
    if (lzma)
      filter.id = LZMA_FILTER_LZMA1;
    else if (IsLzma2Method(coder.method))
      filter.id = LZMA_FILTER_LZMA2;
    else if (IsBcjMethod(coder.method))
      filter.id = LZMA_FILTER_X86;
    else
      return ReaderResult::kUnsupported;
    const lzma_ret ret = lzma_properties_decode(&filter, nullptr, coder.properties.data(),
                                                coder.properties.size());
    if (ret == LZMA_MEM_ERROR)
      return ReaderResult::kOutOfMemory;
    if (ret != LZMA_OK)
      return ReaderResult::kUnsupported;
    filters->push_back(filter);
    if (filter.id != LZMA_FILTER_X86) {
      auto* options = static_cast<lzma_options_lzma*>(filter.options);
      // No dictionary larger than the output is ever needed.
      if (options->dict_size > size)
        options->dict_size = static_cast<uint32_t>(std::max<uint64_t>(size, LZMA_DICT_SIZE_MIN));
      if (options->dict_size > kMaxDictionarySize)
        return ReaderResult::kUnsupported;
      if (lzma) {
        // The size is known; an end marker may still come at it.
        filters->back().id = LZMA_FILTER_LZMA1EXT;
        options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        options->ext_size_low = static_cast<uint32_t>(size);
        options->ext_size_high = static_cast<uint32_t>(size >> 32);
      }
    }
    return ReaderResult::kSuccess;
  }

  ReaderResult Output(uint32_t out, std::unique_ptr<ByteSource>* source) {
    // Each coder is visited once on a path back to the packed streams: a
    // wiring with a cycle would come back to one.
    size_t c;
    if (!CoderOfOutput(out, &c) || ++depth_ > folder_.coders.size())
      return ReaderResult::kOtherError;
    const Coder& coder = folder_.coders[c];
    const uint64_t size = folder_.unpack_sizes[out];
    ReaderResult result = ReaderResult::kSuccess;
    if (IsBcj2Method(coder.method)) {
      if (coder.num_in_streams != 4 || coder.num_out_streams != 1)
        return ReaderResult::kUnsupported;
      std::unique_ptr<ByteSource> inputs[4];
      for (uint32_t i = 0; i < 4; ++i) {
        bool packed;
        result = Input(first_in_[c] + i, &inputs[i], &packed);
        if (result != ReaderResult::kSuccess)
          return result;
        if (!packed && options_.input_threads)
          inputs[i] = MakeThreadedSource(std::move(inputs[i]), kMaxBufferedPerThread);
      }
      *source = std::make_unique<Bcj2Decoder>(std::move(inputs[0]), std::move(inputs[1]),
                                              std::move(inputs[2]), std::move(inputs[3]), size);
    } else {
      if (coder.num_in_streams != 1 || coder.num_out_streams != 1)
        return ReaderResult::kUnsupported;
      const uint32_t in = first_in_[c];
      if (IsCopyMethod(coder.method)) {
        bool packed;
        result = Input(in, source, &packed);
      } else {
        std::vector<lzma_filter> filters;
        result = FilterChain(c, in, size, &filters, source);
        if (result != ReaderResult::kSuccess) {
          for (lzma_filter& filter : filters)
            free(filter.options);
        }
      }
    }
    --depth_;
    return result;
  }

  // The liblzma chain of coder `c` and, for BCJ, of the LZMA coder feeding
  // it (liblzma runs BCJ only in front of one; a Copy coder feeding it is
  // framed as stored LZMA2).
  ReaderResult FilterChain(size_t c,
                           uint32_t in,
                           uint64_t size,
                           std::vector<lzma_filter>* filters,
                           std::unique_ptr<ByteSource>* source) {
    const Coder& coder = folder_.coders[c];
    ReaderResult result = AddFilter(coder, size, filters);
    if (result != ReaderResult::kSuccess)
      return result;
    bool stored = false;
    if (IsBcjMethod(coder.method)) {
      const BindPair* pair = BindingOfInput(in);
      size_t feeding;
      if (!pair || !CoderOfOutput(pair->out_index, &feeding))
        return ReaderResult::kUnsupported;
      const Coder& lzma = folder_.coders[feeding];
      stored = IsCopyMethod(lzma.method);
      if (!(stored || IsLzmaMethod(lzma.method) || IsLzma2Method(lzma.method)) ||
          lzma.num_in_streams != 1 || lzma.num_out_streams != 1 ||
          folder_.unpack_sizes[pair->out_index] != size) {
        return ReaderResult::kUnsupported;
      }
      if (++depth_ > folder_.coders.size())
        return ReaderResult::kOtherError;
      if (stored) {
        auto* options = static_cast<lzma_options_lzma*>(calloc(1, sizeof(lzma_options_lzma)));
        if (!options)
          return ReaderResult::kOutOfMemory;
        options->dict_size = kStoredDictionarySize;
        filters->push_back(lzma_filter{LZMA_FILTER_LZMA2, options});
      } else {
        result = AddFilter(lzma, size, filters);
        if (result != ReaderResult::kSuccess)
          return result;
      }
      in = first_in_[feeding];
      --depth_;
    }
    std::unique_ptr<ByteSource> input;
    bool packed;
    result = Input(in, &input, &packed);
    if (result != ReaderResult::kSuccess)
      return result;
    if (stored)
      input = std::make_unique<StoredLzma2Source>(std::move(input), size);
    filters->push_back(lzma_filter{LZMA_VLI_UNKNOWN, nullptr});
    *source = std::make_unique<LzmaSource>(std::move(input), std::move(*filters), size);
    filters->clear();
    return ReaderResult::kSuccess;
  }

  base::File& file_;
  const StreamsInfo& streams_;
  const Folder& folder_;
  const DecodeOptions options_;
  std::vector<uint32_t> first_in_, first_out_;
  size_t depth_ = 0;
};

}  // namespace

std::unique_ptr<ByteSource> MakeThreadedSource(std::unique_ptr<ByteSource> inner,
                                               size_t max_buffered) {
  return std::make_unique<ThreadedSource>(std::move(inner), max_buffered);
}

ReaderResult MakeFolderSource(base::File& file,
                              const StreamsInfo& streams,
                              size_t folder_index,
                              const DecodeOptions& options,
                              std::unique_ptr<ByteSource>* source) {
  const Folder& folder = streams.folders[folder_index];
  ReaderResult result = FolderBuilder(file, streams, folder, options).Build(source);
  if (result != ReaderResult::kSuccess)
    return result;
  if (options.output_thread)
    *source = MakeThreadedSource(std::move(*source), kMaxBufferedPerThread);
  return ReaderResult::kSuccess;
}

}  // namespace installer::seven_zip
