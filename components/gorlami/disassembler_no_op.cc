/*
 * Implements the disassembler for elements with no executable format: parsing stores the span and
 * succeeds, and no reference groups are offered, so no references are read.
 */
#include "components/gorlami/disassembler_no_op.h"

namespace gorlami {

NoOpDisassembler::NoOpDisassembler() = default;
NoOpDisassembler::~NoOpDisassembler() = default;

ExecutableType NoOpDisassembler::GetExecutableType() const {
  return ExecutableType::kNoOp;
}

std::string NoOpDisassembler::GetExecutableTypeName() const {
  return std::string(ExecutableTypeName(ExecutableType::kNoOp));
}

std::vector<ReferenceGroup> NoOpDisassembler::GetReferenceGroups() const {
  return {};
}

bool NoOpDisassembler::ParseImage(ByteSpan image) {
  // The span is kept untrimmed.
  image_ = image;
  return true;
}

}  // namespace gorlami
