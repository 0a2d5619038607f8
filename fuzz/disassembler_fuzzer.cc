// Hands arbitrary bytes to every disassembler of the executable-aware patch
// (PE x86/x64, ELF x86/x64/ARM/AArch64): detection, then every reader over
// the whole image and over a middle range, then every writer putting each
// reference back into a copy. Nothing may crash or touch bytes outside the
// image; readers must yield locations inside their range, rising.

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <optional>
#include <vector>

#include "base/logging/logging.h"
#include "components/gorlami/disassembler.h"
#include "components/gorlami/element_detection.h"
#include "components/gorlami/reference_group.h"

namespace {

using gorlami::ExecutableType;

constexpr ExecutableType kTypes[] = {
    ExecutableType::kPeX86,  ExecutableType::kPeX64,    ExecutableType::kElfX86,
    ExecutableType::kElfX64, ExecutableType::kElfArm32, ExecutableType::kElfArm64,
};

// Reads every reference of `reader`, checking the reader's promises.
std::vector<gorlami::Reference> ReadAll(gorlami::ReferenceReader* reader,
                                        gorlami::offset_t lo,
                                        gorlami::offset_t hi) {
  std::vector<gorlami::Reference> references;
  while (std::optional<gorlami::Reference> reference = reader->GetNext()) {
    if (reference->location < lo || reference->location >= hi)
      __builtin_trap();
    if (!references.empty() && reference->location <= references.back().location)
      __builtin_trap();
    references.push_back(*reference);
  }
  return references;
}

void Exercise(const uint8_t* data, size_t size, ExecutableType type) {
  std::unique_ptr<gorlami::Disassembler> disasm =
      gorlami::CreateDisassemblerForType(gorlami::ByteSpan(data, size), type);
  if (!disasm)
    return;
  if (disasm->image().data() != data || disasm->size() > size)
    __builtin_trap();
  const gorlami::offset_t image_size = static_cast<gorlami::offset_t>(disasm->size());
  std::vector<uint8_t> copy(data, data + disasm->size());
  const std::vector<gorlami::ReferenceGroup> groups = disasm->GetReferenceGroups();
  for (size_t tag = 0; tag < groups.size(); ++tag) {
    const gorlami::ReferenceGroup& group = groups[tag];
    if (group.type_tag() != tag)
      __builtin_trap();
    std::unique_ptr<gorlami::ReferenceReader> whole = group.MakeReader(disasm.get());
    const std::vector<gorlami::Reference> references = ReadAll(whole.get(), 0, image_size);
    const gorlami::offset_t lo = image_size / 3;
    const gorlami::offset_t hi = image_size - image_size / 3;
    std::unique_ptr<gorlami::ReferenceReader> middle = group.MakeReader(disasm.get(), lo, hi);
    ReadAll(middle.get(), lo, hi);
    std::unique_ptr<gorlami::ReferenceWriter> writer =
        group.MakeWriter(gorlami::MutableByteSpan(copy.data(), copy.size()), disasm.get());
    for (const gorlami::Reference& reference : references)
      writer->PutNext(reference);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    base::SetMinimumLogSeverity(base::LOGGING_FATAL);
    return true;
  }();
  (void)quiet;
  for (ExecutableType type : kTypes)
    Exercise(data, size, type);
  return 0;
}
