/*
 * Answers the per-type lookups from one static table of type, element version and name, searched
 * linearly. A type not in the table becomes kUnknown, gets the invalid version and gets an empty
 * name.
 */
#include "components/gorlami/disassembler.h"

namespace gorlami {

namespace {

struct TypeFacts {
  ExecutableType type;
  uint16_t version;
  std::string_view name;
};

// Dex and Gtf are listed, so ToExecutableType accepts them, but they carry the invalid version and
// an empty name.
constexpr TypeFacts kTypeFacts[] = {
    {ExecutableType::kNoOp, 1, "(Unknown)"},
    {ExecutableType::kPeX86, 1, "Windows PE x86"},
    {ExecutableType::kPeX64, 1, "Windows PE x64"},
    {ExecutableType::kElfX86, 1, "ELF x86"},
    {ExecutableType::kElfX64, 1, "ELF x64"},
    {ExecutableType::kElfArm32, 1, "ELF ARM"},
    {ExecutableType::kElfArm64, 1, "ELF ARM64"},
    {ExecutableType::kDex, kInvalidDisassemblerVersion, ""},
    {ExecutableType::kGtf, kInvalidDisassemblerVersion, ""},
};

// Returns a pointer into the static table, which stays valid for the whole program; null when the
// type is absent.
const TypeFacts* FindFacts(ExecutableType type) {
  for (const TypeFacts& facts : kTypeFacts) {
    if (facts.type == type)
      return &facts;
  }
  return nullptr;
}

}  // namespace

ExecutableType ToExecutableType(uint32_t value) {
  const ExecutableType type = static_cast<ExecutableType>(value);
  // The raw value is cast first and then looked up, so any value outside the nine entries maps to
  // kUnknown.
  return FindFacts(type) ? type : ExecutableType::kUnknown;
}

uint16_t DisassemblerVersion(ExecutableType type) {
  const TypeFacts* facts = FindFacts(type);
  return facts ? facts->version : kInvalidDisassemblerVersion;
}

std::string_view ExecutableTypeName(ExecutableType type) {
  const TypeFacts* facts = FindFacts(type);
  return facts ? facts->name : std::string_view();
}

Disassembler::~Disassembler() = default;

}  // namespace gorlami
