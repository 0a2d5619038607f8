#include "components/gorlami/classic_patch_generator_for_testing.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "bsdiff/bsdiff.h"
#include "bsdiff/bsdiff40_container_for_testing.h"
#include "bsdiff/patch_records_for_testing.h"

namespace gorlami::test {

namespace {

// Reads the classic patch's bare step stream.
class StepReader {
 public:
  explicit StepReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

  bool Done() const { return position_ == bytes_.size(); }

  std::optional<int64_t> ReadControlWord() {
    if (bytes_.size() - position_ < 8)
      return std::nullopt;
    const int64_t value = bsdiff_test::ReadControlWord(bytes_.data() + position_);
    position_ += 8;
    return value;
  }

  std::optional<ByteSpan> Take(int64_t length) {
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

std::optional<PatchForTesting> GenerateNoOpPatchForTesting(ByteSpan old_image, ByteSpan new_image) {
  PatchForTesting patch;
  patch.SetImages(old_image, new_image);
  if (new_image.empty())
    return patch;
  if (old_image.empty())
    return std::nullopt;

  bsdiff_test::PatchOutput output;
  if (bsdiff(old_image.data(), static_cast<int64_t>(old_image.size()), new_image.data(),
             static_cast<int64_t>(new_image.size()), output.output()) != 0) {
    return std::nullopt;
  }

  ElementForTesting element;
  element.old_size = static_cast<uint32_t>(old_image.size());
  element.new_size = static_cast<uint32_t>(new_image.size());
  element.exe_type = static_cast<uint32_t>(ExecutableType::kNoOp);

  // Where the copied bytes of the next run start, counted over the runs
  // only: raw delta positions count those bytes.
  uint32_t copied = 0;
  int64_t old_position = 0;
  int64_t new_position = 0;
  StepReader steps(output.patch());
  while (!steps.Done()) {
    const std::optional<int64_t> diff_length = steps.ReadControlWord();
    const std::optional<int64_t> extra_length = steps.ReadControlWord();
    const std::optional<int64_t> adjustment = steps.ReadControlWord();
    if (!diff_length || !extra_length || !adjustment)
      return std::nullopt;
    const std::optional<ByteSpan> diff = steps.Take(*diff_length);
    const std::optional<ByteSpan> extra = steps.Take(*extra_length);
    if (!diff || !extra)
      return std::nullopt;
    if (!diff->empty()) {
      // Our classic patch only copies from inside the old buffer.
      if (old_position < 0 || old_position + static_cast<int64_t>(diff->size()) >
                                  static_cast<int64_t>(old_image.size())) {
        return std::nullopt;
      }
      element.equivalences.push_back({static_cast<offset_t>(old_position),
                                      static_cast<offset_t>(new_position),
                                      static_cast<offset_t>(diff->size())});
      for (size_t i = 0; i < diff->size(); ++i) {
        if ((*diff)[i] != 0)
          element.raw_delta.push_back({static_cast<offset_t>(copied + i), (*diff)[i]});
      }
      copied += static_cast<uint32_t>(diff->size());
    }
    element.extra_data.insert(element.extra_data.end(), extra->begin(), extra->end());
    old_position += *diff_length + *adjustment;
    new_position += *diff_length + *extra_length;
  }
  if (new_position != static_cast<int64_t>(new_image.size()))
    return std::nullopt;
  patch.elements.push_back(std::move(element));
  return patch;
}

std::optional<Bytes> GenerateNoOpPatchBytesForTesting(ByteSpan old_image, ByteSpan new_image) {
  std::optional<PatchForTesting> patch = GenerateNoOpPatchForTesting(old_image, new_image);
  if (!patch)
    return std::nullopt;
  return WritePatchForTesting(*patch);
}

}  // namespace gorlami::test
