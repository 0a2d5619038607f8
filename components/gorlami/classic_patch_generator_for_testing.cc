/*
 * Turns the classic bsdiff patch of an image pair into the parts of an executable-aware test
 * patch. StepReader walks the patch's step stream, in which each step is three 8-byte control
 * words followed by diff bytes and extra bytes. ClassicCopyRunsForTesting replays those steps into
 * copy runs. FillExtraDataAndRawDeltaForTesting derives an element's extra data and raw delta from
 * its runs. The no-op generators wrap one element over both whole images and pass it to the patch
 * writer.
 */
#include "components/gorlami/classic_patch_generator_for_testing.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "bsdiff/bsdiff.h"
#include "bsdiff/bsdiff40_container_for_testing.h"
#include "bsdiff/patch_records_for_testing.h"

namespace gorlami::test {

namespace {

// Reads the classic patch's bare step stream.
class StepReader {
 public:
  // Keeps a reference, so the vector must outlive the reader; here it is the patch output, which
  // lives for the whole caller.
  explicit StepReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

  bool Done() const { return position_ == bytes_.size(); }

  std::optional<int64_t> ReadControlWord() {
    // position_ never exceeds the size, so the subtraction cannot wrap; fewer than 8 bytes left
    // means a truncated step.
    if (bytes_.size() - position_ < 8)
      return std::nullopt;
    const int64_t value = bsdiff_test::ReadControlWord(bytes_.data() + position_);
    position_ += 8;
    return value;
  }

  std::optional<ByteSpan> Take(int64_t length) {
    // A negative length is rejected before the cast. Comparing the length with the remaining
    // count, rather than adding it to position_, cannot overflow.
    if (length < 0 || static_cast<uint64_t>(length) > bytes_.size() - position_)
      return std::nullopt;
    ByteSpan span(bytes_.data() + position_, static_cast<size_t>(length));
    position_ += static_cast<size_t>(length);
    return span;
  }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t position_ = 0;
};

}  // namespace

std::optional<std::vector<Equivalence>> ClassicCopyRunsForTesting(ByteSpan old_image,
                                                                  ByteSpan new_image) {
  bsdiff_test::PatchOutput output;
  // bsdiff reports failure with a non-zero result; the sizes are passed as int64_t.
  if (bsdiff(old_image.data(), static_cast<int64_t>(old_image.size()), new_image.data(),
             static_cast<int64_t>(new_image.size()), output.output()) != 0) {
    return std::nullopt;
  }

  std::vector<Equivalence> runs;
  int64_t old_position = 0;
  int64_t new_position = 0;
  StepReader steps(output.patch());
  while (!steps.Done()) {
    // All three words of a step are read before the check, so a step cut short anywhere fails as a
    // whole.
    const std::optional<int64_t> diff_length = steps.ReadControlWord();
    const std::optional<int64_t> extra_length = steps.ReadControlWord();
    const std::optional<int64_t> adjustment = steps.ReadControlWord();
    if (!diff_length || !extra_length || !adjustment)
      return std::nullopt;
    const std::optional<ByteSpan> diff = steps.Take(*diff_length);
    const std::optional<ByteSpan> extra = steps.Take(*extra_length);
    if (!diff || !extra)
      return std::nullopt;
    // A step with no diff bytes yields no run, so no equivalence of length 0 is produced.
    if (!diff->empty()) {
      // Our classic patch only copies from inside the old buffer.
      if (old_position < 0 || old_position + static_cast<int64_t>(diff->size()) >
                                  static_cast<int64_t>(old_image.size())) {
        return std::nullopt;
      }
      // Example: at old 0 and new 0, a step with diff 10, extra 5 and adjustment -3 gives run {0,
      // 0, 10}. The old position then moves to 7 and the new position to 15.
      runs.push_back({static_cast<offset_t>(old_position), static_cast<offset_t>(new_position),
                      static_cast<offset_t>(diff->size())});
    }
    // The adjustment may be negative, moving backwards in the old image for the next step.
    old_position += *diff_length + *adjustment;
    new_position += *diff_length + *extra_length;
  }
  // The steps must write exactly the new image; a short or long total means the stream does not
  // describe this pair.
  if (new_position != static_cast<int64_t>(new_image.size()))
    return std::nullopt;
  return runs;
}

void FillExtraDataAndRawDeltaForTesting(ByteSpan old_element,
                                        ByteSpan new_element,
                                        ElementForTesting* element,
                                        const std::vector<bool>* keep) {
  // Clearing first makes the function repeatable on one element.
  element->extra_data.clear();
  element->raw_delta.clear();
  // Raw delta positions count the copied bytes only: byte i of a run is
  // position `copied` + i.
  uint32_t copied = 0;
  // write_offset marks the end of the previous run in the new element. The bytes from it to the
  // next run's start are the uncovered extra data, which relies on the runs being in new-element
  // order without overlap.
  size_t write_offset = 0;
  for (const Equivalence& run : element->equivalences) {
    element->extra_data.insert(element->extra_data.end(), new_element.begin() + write_offset,
                               new_element.begin() + run.dst_offset);
    for (offset_t i = 0; i < run.length; ++i) {
      const size_t at = size_t{run.dst_offset} + i;
      // The uint8_t subtraction wraps modulo 256; for example, new 0x05 minus old 0x07 gives 0xFE.
      const uint8_t diff = static_cast<uint8_t>(new_element[at] - old_element[run.src_offset + i]);
      // Zero differences are left out, and so are the bytes that keep marks, since they must keep
      // the old byte.
      if (diff != 0 && !(keep && (*keep)[at]))
        element->raw_delta.push_back({copied + i, diff});
    }
    // Example: with runs of length 4 and then 3, a differing byte at index 1 of the second run is
    // recorded at position 4 + 1 = 5.
    copied += run.length;
    write_offset = run.dst_end();
  }
  // This appends the tail after the last run, or the whole element when there are no runs.
  element->extra_data.insert(element->extra_data.end(), new_element.begin() + write_offset,
                             new_element.end());
}

std::optional<PatchForTesting> GenerateNoOpPatchForTesting(ByteSpan old_image, ByteSpan new_image) {
  PatchForTesting patch;
  patch.SetImages(old_image, new_image);
  // An empty new image gives a patch with its images set and no element.
  if (new_image.empty())
    return patch;
  if (old_image.empty())
    return std::nullopt;

  std::optional<std::vector<Equivalence>> runs = ClassicCopyRunsForTesting(old_image, new_image);
  if (!runs)
    return std::nullopt;
  ElementForTesting element;
  // The sizes are narrowed to uint32_t for the element header.
  element.old_size = static_cast<uint32_t>(old_image.size());
  element.new_size = static_cast<uint32_t>(new_image.size());
  element.exe_type = static_cast<uint32_t>(ExecutableType::kNoOp);
  element.equivalences = std::move(*runs);
  FillExtraDataAndRawDeltaForTesting(old_image, new_image, &element);
  patch.elements.push_back(std::move(element));
  return patch;
}

std::optional<Bytes> GenerateNoOpPatchBytesForTesting(ByteSpan old_image, ByteSpan new_image) {
  std::optional<PatchForTesting> patch = GenerateNoOpPatchForTesting(old_image, new_image);
  if (!patch)
    return std::nullopt;
  // This lays out the structured patch as bytes through the test patch writer.
  return WritePatchForTesting(*patch);
}

}  // namespace gorlami::test
