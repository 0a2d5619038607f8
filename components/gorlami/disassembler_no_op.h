// NoOpDisassembler: the disassembler of elements that hold no executable
// format. It covers the whole span and offers no references, so such an
// element is patched by its raw bytes alone.

#ifndef COMPONENTS_GORLAMI_DISASSEMBLER_NO_OP_H_
#define COMPONENTS_GORLAMI_DISASSEMBLER_NO_OP_H_

#include <string>
#include <vector>

#include "components/gorlami/disassembler.h"

namespace gorlami {

class NoOpDisassembler : public Disassembler {
 public:
  NoOpDisassembler();
  ~NoOpDisassembler() override;

  ExecutableType GetExecutableType() const override;
  std::string GetExecutableTypeName() const override;
  std::vector<ReferenceGroup> GetReferenceGroups() const override;
  // Keeps `image` whole; always succeeds.
  bool ParseImage(ByteSpan image) override;
};

}  // namespace gorlami

#endif  // COMPONENTS_GORLAMI_DISASSEMBLER_NO_OP_H_
