// MarkerDisassembler: a disassembler of a small test-only format, so that
// tests can drive the reference step of the apply with real readers, writers
// and pools. For tests only.
//
// Format: the image starts with the four bytes "MRK1". From there on, bytes
// are scanned in order: a marker byte 0xE0, 0xE1 or 0xE2 followed by four
// more bytes is a reference of type 0, 1 or 2 whose body (location) is those
// four bytes, holding the target as a little-endian 32-bit value; the scan
// continues after the body. An end byte 0xEF ends the format there: the
// disassembler's image is trimmed to the bytes before it. Any other byte (and
// a marker too near the end for its body) is plain data.
//
// Reference types (width, type tag, pool tag): {4, 0, 1}, {4, 1, 0},
// {4, 2, 1}; so pool 0 holds type 1, and pool 1 holds types 0 and 2 in that
// order.

#ifndef COMPONENTS_GORLAMI_MARKER_DISASSEMBLER_FOR_TESTING_H_
#define COMPONENTS_GORLAMI_MARKER_DISASSEMBLER_FOR_TESTING_H_

#include <stdint.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "components/gorlami/buffer_view.h"
#include "components/gorlami/disassembler.h"
#include "components/gorlami/image_utils.h"

namespace gorlami::test {

inline constexpr uint8_t kMarkerMagic[] = {'M', 'R', 'K', '1'};
inline constexpr uint8_t kMarkerByte[] = {0xE0, 0xE1, 0xE2};
inline constexpr uint8_t kMarkerEndByte = 0xEF;

// The element type that MakeMarkerDisassemblerForTesting binds to the marker
// format: a type whose patch version is 1 and whose product disassembler is
// not used by these tests.
inline constexpr ExecutableType kMarkerExecutableType = ExecutableType::kElfX86;

class MarkerDisassembler : public Disassembler {
 public:
  static constexpr int kNumTypes = 3;

  MarkerDisassembler();
  ~MarkerDisassembler() override;

  ExecutableType GetExecutableType() const override;
  std::string GetExecutableTypeName() const override;
  std::vector<ReferenceGroup> GetReferenceGroups() const override;
  bool ParseImage(ByteSpan image) override;

  // Locations of type `type`, ascending.
  const std::vector<offset_t>& locations(int type) const { return locations_[type]; }

 private:
  template <int kType>
  std::unique_ptr<ReferenceReader> MakeReader(offset_t lo, offset_t hi);
  std::unique_ptr<ReferenceWriter> MakeWriter(MutableByteSpan image);

  std::array<std::vector<offset_t>, kNumTypes> locations_;
};

// A MarkerDisassembler for kMarkerExecutableType, CreateDisassemblerForType
// for every other type.
std::unique_ptr<Disassembler> MakeMarkerDisassemblerForTesting(ByteSpan image, ExecutableType type);

}  // namespace gorlami::test

#endif  // COMPONENTS_GORLAMI_MARKER_DISASSEMBLER_FOR_TESTING_H_
