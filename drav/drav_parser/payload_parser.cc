#include "drav/drav_parser/payload_parser.h"

#include <string.h>

#include <utility>

#include "drav/drav_parser/drav_package_parser.h"

namespace drav::parser {

PayloadParser::PayloadParser(ParseStats* stats, std::string package_name, std::string version)
    : stats_(stats), package_name_(std::move(package_name)), version_(std::move(version)) {}

PayloadParser::~PayloadParser() = default;

void PayloadParser::NotifyFinished() {}

void PayloadParser::SetMemoryFlag(int flag) {
  memory_flag_ = flag;
}

int PayloadParser::GetMemoryFlag() const {
  return memory_flag_;
}

bool PayloadParser::HasPendingWork() const {
  return false;
}

ParseState PayloadParser::ResumePending() {
  return kStateNeedMoreData;
}

bool PayloadParser::SetBackBuffer(uint8_t* buffer, uint64_t size) {
  if (leftover_ != 0) {
    if (!back_buffer_) {
      RecordError(__FILE__, __LINE__, "back", "null");
      broken_ = true;
      return false;
    }
    if (leftover_ >= size || !buffer) {
      RecordError(__FILE__, __LINE__, "back", "buf");
      broken_ = true;
      return false;
    }
    // The kept copy, not the old buffer: that one may be gone already.
    memcpy(buffer + (size - leftover_), carry_, leftover_);
  }
  back_buffer_ = buffer;
  back_size_ = size;
  return true;
}

bool PayloadParser::SaveRemain(const CborReader& reader) {
  const uint64_t rest = reader.remaining();
  if (rest == 0) {
    leftover_ = 0;
    return true;
  }
  if (!back_buffer_) {
    RecordError(__FILE__, __LINE__, "back", "null1");
    return false;
  }
  if (rest > back_size_ || rest > sizeof(carry_)) {
    RecordError(__FILE__, __LINE__, "back", "buf1");
    return false;
  }
  memcpy(carry_, reader.current(), rest);
  // The window may begin inside the back buffer, so the two can overlap.
  memmove(back_buffer_ + (back_size_ - rest), reader.current(), rest);
  leftover_ = rest;
  return true;
}

ParseState PayloadParser::BeginWindow(const uint8_t* data, uint64_t length, CborReader* reader) {
  if (broken_)
    return kStateBufferCapbilityError;
  if (leftover_ == 0) {
    reader->Reset(data, length);
    return kStateOk;
  }
  // The carried bytes must lie right in front of the data, where
  // SetBackBuffer or SaveRemain put them.
  if (!back_buffer_ || back_buffer_ + back_size_ != data) {
    RecordError(__FILE__, __LINE__, "back", "gap");
    broken_ = true;
    return kStateBufferCapbilityError;
  }
  // Written again from the kept copy, in case the buffer was reused since.
  memcpy(back_buffer_ + (back_size_ - leftover_), carry_, leftover_);
  reader->Reset(data - leftover_, length + leftover_);
  leftover_ = 0;
  return kStateOk;
}

void PayloadParser::RecordError(const char* file,
                                int line,
                                const char* module,
                                const std::string& detail) {
  if (stats_)
    stats_->SetError(file, line, module, detail, true);
}

}  // namespace drav::parser
