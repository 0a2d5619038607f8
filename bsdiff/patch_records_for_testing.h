// In-memory ends of the patch records, for tests: MemoryPatchInput serves a
// patch to bspatch() from bytes and records every read; PatchOutput collects
// what bsdiff() writes, keeps account of its allocations and can be told to
// fail an allocation or answer a write with a chosen value. Single-threaded:
// bsdiff_output's allocate and release carry no record, so the PatchOutput
// in use is found through a process-wide pointer.

#ifndef BSDIFF_PATCH_RECORDS_FOR_TESTING_H_
#define BSDIFF_PATCH_RECORDS_FOR_TESTING_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "bsdiff/bsdiff.h"

namespace bsdiff_test {

// Deterministic bytes that do not repeat in short stretches.
std::vector<uint8_t> NoiseForTesting(size_t size, uint32_t seed);

class MemoryPatchInput {
 public:
  explicit MemoryPatchInput(std::vector<uint8_t> bytes);
  MemoryPatchInput(const MemoryPatchInput&) = delete;
  MemoryPatchInput& operator=(const MemoryPatchInput&) = delete;

  // Read number `index` (from 0) answers `result` and delivers nothing.
  void FailRead(size_t index, int32_t result);

  bspatch_input* input() { return &input_; }
  // The length of every read asked for, in order (failed ones too).
  const std::vector<int32_t>& reads() const { return reads_; }
  // How many bytes were delivered.
  size_t consumed() const { return offset_; }

 private:
  static int32_t Read(const bspatch_input* input, void* buffer, int32_t length);

  std::vector<uint8_t> bytes_;
  bspatch_input input_;
  size_t offset_ = 0;
  std::vector<int32_t> reads_;
  std::map<size_t, int32_t> failures_;
};

class PatchOutput {
 public:
  // Becomes the output that allocate and release account to.
  PatchOutput();
  // Frees whatever is still allocated.
  ~PatchOutput();
  PatchOutput(const PatchOutput&) = delete;
  PatchOutput& operator=(const PatchOutput&) = delete;

  // Allocation number `index` (from 0) fails.
  void FailAllocation(size_t index) { failed_allocation_ = index; }
  // Write call number `index` (from 0) answers `result` after taking the
  // bytes.
  void AnswerWrite(size_t index, int32_t result) { write_answers_[index] = result; }
  // Whether written bytes are kept (they are by default), for patches too
  // large to hold.
  void KeepBytes(bool keep) { keep_bytes_ = keep; }

  bsdiff_output* output() { return &output_; }
  // The bytes written, in order.
  const std::vector<uint8_t>& patch() const { return patch_; }
  // The length of every write call, in order.
  const std::vector<int32_t>& write_lengths() const { return write_lengths_; }
  // The sizes asked of allocate, in order (the failed one too).
  const std::vector<size_t>& allocation_sizes() const { return allocation_sizes_; }
  // Allocations not yet released, and how many there were at the first write.
  size_t live_allocations() const { return live_.size(); }
  size_t live_at_first_write() const { return live_at_first_write_; }
  // Releases of pointers allocate never returned (or returned already released).
  int bad_releases() const { return bad_releases_; }
  // The allocation numbers in the order they were released.
  const std::vector<size_t>& release_order() const { return release_order_; }

 private:
  static void* Allocate(size_t size);
  static void Release(void* pointer);
  static int32_t Write(bsdiff_output* output, const void* buffer, int32_t length);

  bsdiff_output output_;
  size_t failed_allocation_ = SIZE_MAX;
  std::map<size_t, int32_t> write_answers_;
  bool keep_bytes_ = true;
  std::vector<uint8_t> patch_;
  std::vector<int32_t> write_lengths_;
  std::vector<size_t> allocation_sizes_;
  // Live allocations: pointer, with its number, and whether it was mapped
  // (large ones are, so that untouched pages cost nothing).
  struct Allocation {
    size_t number;
    size_t size;
    bool mapped;
  };
  std::map<void*, Allocation> live_;
  size_t live_at_first_write_ = 0;
  int bad_releases_ = 0;
  std::vector<size_t> release_order_;
};

}  // namespace bsdiff_test

#endif  // BSDIFF_PATCH_RECORDS_FOR_TESTING_H_
