/*
 * Serves a patch to bspatch from memory and collects what bsdiff writes, recording the length of
 * every read and write call. Scripted failures are keyed by call or allocation number. Allocate
 * and Release get no context, so they account to whichever PatchOutput was constructed last,
 * through g_current_output; only one output should be in use at a time.
 */
#include "bsdiff/patch_records_for_testing.h"

#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <cstdint>
#include <utility>

namespace bsdiff_test {

// A 32-bit linear congruential step that wraps mod 2^32; each byte is the top 8 bits of the new
// state, so the same size and seed always give the same bytes.
std::vector<uint8_t> NoiseForTesting(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  for (uint8_t& byte : out) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(seed >> 24);
  }
  return out;
}
namespace {

// The PatchOutput that allocate and release account to.
PatchOutput* g_current_output = nullptr;

// Allocations this large are mapped: bsdiff touches only what it uses.
constexpr size_t kMappedAllocation = size_t{1} << 30;

}  // namespace

MemoryPatchInput::MemoryPatchInput(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
  input_.context = this;
  input_.read = &MemoryPatchInput::Read;
}

void MemoryPatchInput::FailRead(size_t index, int32_t result) {
  failures_[index] = result;
}

int32_t MemoryPatchInput::Read(const bspatch_input* input, void* buffer, int32_t length) {
  auto* self = static_cast<MemoryPatchInput*>(input->context);
  const size_t index = self->reads_.size();
  self->reads_.push_back(length);
  // A scripted failure wins even when the bytes are available, and the offset does not move.
  if (auto failure = self->failures_.find(index); failure != self->failures_.end())
    return failure->second;
  // offset_ never exceeds bytes_.size(), so the subtraction cannot wrap. With 20 bytes and offset
  // 16, a read of 8 answers -1 and delivers nothing.
  if (length < 0 || static_cast<size_t>(length) > self->bytes_.size() - self->offset_)
    return -1;
  if (length > 0)
    memcpy(buffer, self->bytes_.data() + self->offset_, static_cast<size_t>(length));
  self->offset_ += static_cast<size_t>(length);
  return 0;
}

PatchOutput::PatchOutput() {
  output_.context = this;
  output_.allocate = &PatchOutput::Allocate;
  output_.release = &PatchOutput::Release;
  output_.write = &PatchOutput::Write;
  g_current_output = this;
}

PatchOutput::~PatchOutput() {
  for (const auto& [pointer, allocation] : live_) {
    if (allocation.mapped)
      munmap(pointer, allocation.size);
    else
      free(pointer);
  }
  if (g_current_output == this)
    g_current_output = nullptr;
}

void* PatchOutput::Allocate(size_t size) {
  PatchOutput* self = g_current_output;
  const size_t number = self->allocation_sizes_.size();
  self->allocation_sizes_.push_back(size);
  // The size was pushed first, so allocation_sizes() includes the failed request. SIZE_MAX, the
  // default, is never reached, so nothing fails.
  if (number == self->failed_allocation_)
    return nullptr;
  const bool mapped = size >= kMappedAllocation;
  void* pointer;
  if (mapped) {
    pointer = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (pointer == MAP_FAILED)
      return nullptr;
  } else {
    pointer = malloc(size);
    if (!pointer)
      return nullptr;
  }
  // The number is the request's index, which release_order() reports back.
  self->live_[pointer] = {number, size, mapped};
  return pointer;
}

void PatchOutput::Release(void* pointer) {
  PatchOutput* self = g_current_output;
  auto it = self->live_.find(pointer);
  // Freeing an unknown pointer would be undefined, so it is only counted.
  if (it == self->live_.end()) {
    ++self->bad_releases_;
    return;
  }
  self->release_order_.push_back(it->second.number);
  if (it->second.mapped)
    munmap(pointer, it->second.size);
  else
    free(pointer);
  self->live_.erase(it);
}

int32_t PatchOutput::Write(bsdiff_output* output, const void* buffer, int32_t length) {
  auto* self = static_cast<PatchOutput*>(output->context);
  const size_t index = self->write_lengths_.size();
  // Taken once, at the first write call, whatever its length or answer.
  if (index == 0)
    self->live_at_first_write_ = self->live_.size();
  self->write_lengths_.push_back(length);
  if (self->keep_bytes_ && length > 0) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    self->patch_.insert(self->patch_.end(), bytes, bytes + length);
  }
  // Unscripted writes answer 0.
  auto answer = self->write_answers_.find(index);
  return answer == self->write_answers_.end() ? 0 : answer->second;
}

}  // namespace bsdiff_test
