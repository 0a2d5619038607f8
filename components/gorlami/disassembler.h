// Disassembler: the interface through which the apply sees the references of
// one element, and the per-type facts of the executable types (names, the
// element version a patch must record).
//
// A disassembler recognises its format in ParseImage, trims its view to the
// bytes the format covers (never growing it, always keeping its start), and
// offers the element's references as typed ReferenceGroups; the group at
// position i of GetReferenceGroups carries type tag i. Readers and writers
// made through the groups borrow the disassembler and must not outlive it.

#ifndef COMPONENTS_GORLAMI_DISASSEMBLER_H_
#define COMPONENTS_GORLAMI_DISASSEMBLER_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "components/gorlami/buffer_view.h"
#include "components/gorlami/image_utils.h"
#include "components/gorlami/reference_group.h"

namespace gorlami {

// The element version that patches record for types without a disassembler.
inline constexpr uint16_t kInvalidDisassemblerVersion = 0xFFFF;

// Each of the nine known values, and 0xFFFFFFFF, maps to itself; every other
// value maps to ExecutableType::kUnknown.
ExecutableType ToExecutableType(uint32_t value);

// The version a patch must record for an element of `type`: 1 for the types
// that have a disassembler, 0xFFFF for all others.
uint16_t DisassemblerVersion(ExecutableType type);

// The name that a disassembler of `type` gives ("Windows PE x64", "(Unknown)"
// for the no-op type); empty for types without a disassembler.
std::string_view ExecutableTypeName(ExecutableType type);

class Disassembler {
 public:
  Disassembler() = default;
  Disassembler(const Disassembler&) = delete;
  Disassembler& operator=(const Disassembler&) = delete;
  virtual ~Disassembler();

  virtual ExecutableType GetExecutableType() const = 0;
  virtual std::string GetExecutableTypeName() const = 0;
  // A new list each call; the position of a group equals its type tag.
  virtual std::vector<ReferenceGroup> GetReferenceGroups() const = 0;
  // Stores `image`, checks and parses it; true when the format is recognised
  // and consistent. Never reads outside `image`.
  virtual bool ParseImage(ByteSpan image) = 0;

  // The bytes the disassembler covers: empty before ParseImage, then the
  // parsed span, possibly shortened to what the format covers.
  ByteSpan image() const { return image_; }
  size_t size() const { return image_.size(); }

 protected:
  ByteSpan image_;
};

}  // namespace gorlami

#endif  // COMPONENTS_GORLAMI_DISASSEMBLER_H_
