#include "components/gorlami/element_detection.h"

#include "components/gorlami/disassembler_no_op.h"

namespace gorlami {

namespace {

// A new, unparsed disassembler of `type`, or null.
std::unique_ptr<Disassembler> MakeDisassembler(ExecutableType type) {
  switch (type) {
    case ExecutableType::kNoOp:
      return std::make_unique<NoOpDisassembler>();
    // The PE and ELF disassemblers come next; until then their elements
    // cannot be applied.
    case ExecutableType::kPeX86:
    case ExecutableType::kPeX64:
    case ExecutableType::kElfX86:
    case ExecutableType::kElfX64:
    case ExecutableType::kElfArm32:
    case ExecutableType::kElfArm64:
    case ExecutableType::kDex:
    case ExecutableType::kGtf:
    case ExecutableType::kUnknown:
      return nullptr;
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<Disassembler> CreateDisassemblerForType(ByteSpan image, ExecutableType type) {
  std::unique_ptr<Disassembler> disasm = MakeDisassembler(type);
  if (!disasm || !disasm->ParseImage(image))
    return nullptr;
  return disasm;
}

}  // namespace gorlami
