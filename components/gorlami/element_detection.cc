/*
 * Builds the disassembler for a given executable type and has it parse the given bytes. The caller
 * gets it back only when a disassembler exists for that type and its parse succeeds.
 */
#include "components/gorlami/element_detection.h"

#include "components/gorlami/disassembler_elf.h"
#include "components/gorlami/disassembler_no_op.h"
#include "components/gorlami/disassembler_win32.h"

namespace gorlami {

namespace {

// A new, unparsed disassembler of `type`, or null.
std::unique_ptr<Disassembler> MakeDisassembler(ExecutableType type) {
  // The types kDex, kGtf and kUnknown have no disassembler here, so they fall to the null return.
  switch (type) {
    case ExecutableType::kNoOp:
      return std::make_unique<NoOpDisassembler>();
    case ExecutableType::kPeX86:
      return std::make_unique<PeDisassemblerX86>();
    case ExecutableType::kPeX64:
      return std::make_unique<PeDisassemblerX64>();
    case ExecutableType::kElfX86:
      return std::make_unique<ElfDisassemblerX86>();
    case ExecutableType::kElfX64:
      return std::make_unique<ElfDisassemblerX64>();
    case ExecutableType::kElfArm32:
      return std::make_unique<ElfDisassemblerArm32>();
    case ExecutableType::kElfArm64:
      return std::make_unique<ElfDisassemblerAArch64>();
    case ExecutableType::kDex:
    case ExecutableType::kGtf:
    case ExecutableType::kUnknown:
      return nullptr;
  }
  // Reached by values cast into ExecutableType that match no enumerator, which also get null.
  return nullptr;
}

}  // namespace

std::unique_ptr<Disassembler> CreateDisassemblerForType(ByteSpan image, ExecutableType type) {
  std::unique_ptr<Disassembler> disasm = MakeDisassembler(type);
  // A disassembler whose ParseImage rejects the bytes is destroyed here rather than returned
  // half-built.
  if (!disasm || !disasm->ParseImage(image))
    return nullptr;
  return disasm;
}

}  // namespace gorlami
