/*
 * Encodes skel items into a caller's byte buffer, or only counts their bytes when the buffer is
 * null. Insert handles each item kind and passes literals to InsertLiterals. InsertLiterals
 * gathers consecutive literals into one open run and reserves that run's header slot at
 * len_index_. FlushLiterals fills the header when a match, a block header, an end of block, Flush
 * or the run-length limit closes the run. index_, len_index_, cur_literals_length_ and run_state_
 * carry the open run from one call to the next, so Flush must come last.
 */
#include "skelmo/src/skel_writer.h"

#include <string.h>

#include <algorithm>

#include "skelmo/src/failure_log.h"

namespace skelmo {

namespace {

// Writes the low 16 bits of value, high byte first; for example 299 (distance 300 - 1) becomes
// 0x01 0x2B.
void PutBigEndian16(uint8_t* out, uint64_t value) {
  out[0] = static_cast<uint8_t>(value >> 8);
  out[1] = static_cast<uint8_t>(value);
}

}  // namespace

// A failed requirement logs its condition and gives false; a type that no case handles gives false
// from the end of the switch with no log line.
bool BufferSkelWriter::Insert(const SkelData& pd) {
  switch (pd.type) {
    case SkelData::Type::kLiteral:
      return InsertLiterals(pd, 1);

    case SkelData::Type::kLiteralRun: {
      // A run longer than what the open run can still take continues in a
      // new run; its source hands out the bytes piece by piece.
      uint64_t left = pd.length;
      // A run of length 0 writes nothing, not even a run header.
      while (left > 0) {
        // n is never 0: InsertLiterals closes a run as soon as it reaches kMaxLiteralRun, so the
        // open run is below the limit here. For 70000 bytes into an empty run, n is 65663 and then
        // 4337.
        const uint64_t n = std::min(left, kMaxLiteralRun - cur_literals_length_);
        if (!InsertLiterals(pd, n))
          return false;
        left -= n;
      }
      return true;
    }

    case SkelData::Type::kLengthDistance:
      // The open run is closed first, so its header is filled in before the match bytes follow it.
      SKELMO_REQUIRE(FlushLiterals(), "FlushLiterals()");
      SKELMO_REQUIRE(pd.length <= 258 && pd.length >= 3, "pd.length <= 258 && pd.length >= 3");
      SKELMO_REQUIRE(pd.distance <= 32768 && pd.distance >= 1,
                     "pd.distance <= 32768 && pd.distance >= 1");
      // Short matches end at 0x80 + 126 = 0xFE, which leaves 0xFF as the long-match marker. Its
      // second byte, length - 130, stays within 0x00-0x80, below the 0x81 that marks end of block.
      // Both size checks also cover the two distance bytes.
      if (pd.length > 129) {
        if (skel_buf_out_ != nullptr) {
          SKELMO_REQUIRE(index_ + 4 <= skel_size_, "index_ + 4 <= skel_size_");
          skel_buf_out_[index_] = 0xFF;
          skel_buf_out_[index_ + 1] = static_cast<uint8_t>(pd.length - 130);
        }
        index_ += 2;
      } else {
        if (skel_buf_out_ != nullptr) {
          SKELMO_REQUIRE(index_ + 3 <= skel_size_, "index_ + 3 <= skel_size_");
          skel_buf_out_[index_] = static_cast<uint8_t>(0x80 + (pd.length - 3));
        }
        index_ += 1;
      }
      if (skel_buf_out_ != nullptr)
        PutBigEndian16(&skel_buf_out_[index_], pd.distance - 1);
      index_ += 2;
      // Moving len_index_ past this item makes the next literal open a fresh run after it.
      len_index_ = index_;
      run_state_ = RunState::kNoRun;
      return true;

    case SkelData::Type::kBlockMetadata:
      SKELMO_REQUIRE(FlushLiterals(), "FlushLiterals()");
      SKELMO_REQUIRE(pd.length <= sizeof(pd.block_metadata) && pd.length > 0,
                     "pd.length <= sizeof(pd.block_metadata) && pd.length > 0");
      if (skel_buf_out_ != nullptr) {
        SKELMO_REQUIRE(index_ + pd.length + 2 <= skel_size_,
                       "index_ + pd.length + 2 <= skel_size_");
        // For 339 bytes the length field is 338, written as 0x01 0x52.
        PutBigEndian16(&skel_buf_out_[index_], pd.length - 1);
        memcpy(&skel_buf_out_[index_ + 2], pd.block_metadata, pd.length);
      }
      index_ += 2 + pd.length;
      len_index_ = index_;
      run_state_ = RunState::kNoRun;
      return true;

    case SkelData::Type::kEndOfBlock:
      SKELMO_REQUIRE(FlushLiterals(), "FlushLiterals()");
      if (skel_buf_out_ != nullptr) {
        SKELMO_REQUIRE(index_ + 2 <= skel_size_, "index_ + 2 <= skel_size_");
        skel_buf_out_[index_] = 0xFF;
        skel_buf_out_[index_ + 1] = 0x81;
      }
      index_ += 2;
      len_index_ = index_;
      run_state_ = RunState::kNoRun;
      return true;
  }
  return false;
}

bool BufferSkelWriter::InsertLiterals(const SkelData& pd, uint64_t n) {
  // A new run reserves one header byte at len_index_, which FlushLiterals fills later.
  if (run_state_ == RunState::kNoRun) {
    len_index_ = index_;
    index_ += 1;
    run_state_ = RunState::kShortRun;
  }
  // A short header describes at most 127 bytes (L = 0x7E), so the run turns long when it would
  // reach 128.
  if (run_state_ == RunState::kShortRun && cur_literals_length_ + n >= 128) {
    // The run outgrows the 1-byte header: make room for the 3-byte one.
    if (skel_buf_out_ != nullptr) {
      SKELMO_REQUIRE(index_ + 2 <= skel_size_, "index_ + 2 <= skel_size_");
      memmove(&skel_buf_out_[len_index_ + 3], &skel_buf_out_[len_index_ + 1], cur_literals_length_);
    }
    index_ += 2;
    run_state_ = RunState::kLongRun;
  }
  if (skel_buf_out_ != nullptr) {
    SKELMO_REQUIRE(index_ + n <= skel_size_, "index_ + length <= skel_size_");
    // A literal stores its own byte (n is 1); a run's read_fn fills n bytes straight into the
    // buffer.
    if (pd.type == SkelData::Type::kLiteral) {
      skel_buf_out_[index_] = pd.byte;
    } else {
      SKELMO_REQUIRE(pd.read_fn(&skel_buf_out_[index_], n),
                     "pd.read_fn(&skel_buf_out_[index_], length)");
    }
  } else if (pd.type == SkelData::Type::kLiteralRun) {
    SKELMO_REQUIRE(pd.read_fn(nullptr, n), "pd.read_fn(nullptr, length)");
  }
  index_ += n;
  cur_literals_length_ += n;
  // A full run closes at once, so the next literal starts a new run instead of overflowing the
  // 16-bit count.
  if (cur_literals_length_ == kMaxLiteralRun)
    SKELMO_REQUIRE(FlushLiterals(), "FlushLiterals()");
  return true;
}

bool BufferSkelWriter::FlushLiterals() {
  if (cur_literals_length_ == 0)
    return true;
  switch (run_state_) {
    case RunState::kNoRun:
      cur_literals_length_ = 0;
      return true;
    case RunState::kShortRun:
      SKELMO_REQUIRE(cur_literals_length_ == (index_ - len_index_ - 1),
                     "cur_literals_length_ == (index_ - len_index_ - 1)");
      if (skel_buf_out_ != nullptr)
        skel_buf_out_[len_index_] = static_cast<uint8_t>(cur_literals_length_ - 1);
      break;
    case RunState::kLongRun:
      SKELMO_REQUIRE(cur_literals_length_ == (index_ - len_index_ - 3),
                     "cur_literals_length_ == (index_ - len_index_ - 3)");
      if (skel_buf_out_ != nullptr) {
        skel_buf_out_[len_index_] = 0x7F;
        // For example, 150 literals give 0x7F 0x00 0x16, and 65663 give 0x7F 0xFF 0xFF.
        PutBigEndian16(&skel_buf_out_[len_index_ + 1], cur_literals_length_ - 128);
      }
      break;
    default:
      return false;
  }
  len_index_ = index_;
  run_state_ = RunState::kNoRun;
  cur_literals_length_ = 0;
  return true;
}

bool BufferSkelWriter::Flush() {
  SKELMO_REQUIRE(FlushLiterals(), "FlushLiterals()");
  return true;
}

}  // namespace skelmo
