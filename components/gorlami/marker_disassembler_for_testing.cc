/*
 * Implements a disassembler for a small test format. ParseImage checks the magic, scans the bytes
 * once, records the ascending body locations of each reference type and trims the image at an end
 * byte. The three reference groups read the 4-byte little-endian target at each recorded location
 * within a [lo, hi) range, and write targets back the same way. Readers hold iterators into the
 * location lists, so ParseImage must run first and the disassembler must outlive its readers.
 */
#include "components/gorlami/marker_disassembler_for_testing.h"

#include <string.h>

#include <algorithm>
#include <optional>

#include "components/gorlami/element_detection.h"
#include "components/gorlami/reference_group.h"

namespace gorlami::test {

namespace {

constexpr uint32_t kBodySize = 4;
// Pool tag per reference type, indexed by type tag: types 0 and 2 share pool 1, and type 1 is
// alone in pool 0.
constexpr PoolTag kPoolOfType[MarkerDisassembler::kNumTypes] = {1, 0, 1};

// Puts the lowest byte first, so bytes 01 02 03 04 give 0x04030201; only recorded locations are
// passed, and ParseImage records a location only when its whole body lies in the image.
uint32_t ReadLE32(ByteSpan image, offset_t location) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < kBodySize; ++i)
    value |= uint32_t{image[location + i]} << (8 * i);
  return value;
}

class MarkerReader : public ReferenceReader {
 public:
  // lower_bound over the ascending locations finds the first location >= lo and the first >= hi,
  // so only locations in [lo, hi) come out; for locations {11}, the range 0..11 yields nothing and
  // 11..12 yields 11.
  MarkerReader(ByteSpan image, const std::vector<offset_t>& locations, offset_t lo, offset_t hi)
      : image_(image),
        next_(std::lower_bound(locations.begin(), locations.end(), lo)),
        end_(std::lower_bound(locations.begin(), locations.end(), hi)) {}

  std::optional<Reference> GetNext() override {
    if (next_ >= end_)
      return std::nullopt;
    const offset_t location = *next_++;
    return Reference{location, ReadLE32(image_, location)};
  }

 private:
  ByteSpan image_;
  std::vector<offset_t>::const_iterator next_;
  std::vector<offset_t>::const_iterator end_;
};

class MarkerWriter : public ReferenceWriter {
 public:
  explicit MarkerWriter(MutableByteSpan image) : image_(image) {}

  void PutNext(Reference reference) override {
    // The sum is taken in 64 bits so that a location near 0xFFFFFFFF cannot wrap past the check; a
    // body ending past the image, such as location 8 in an 11-byte image, is skipped without a
    // write.
    if (uint64_t{reference.location} + kBodySize > image_.size())
      return;
    for (uint32_t i = 0; i < kBodySize; ++i)
      image_[reference.location + i] = static_cast<uint8_t>(reference.target >> (8 * i));
  }

 private:
  MutableByteSpan image_;
};

}  // namespace

MarkerDisassembler::MarkerDisassembler() = default;
MarkerDisassembler::~MarkerDisassembler() = default;

ExecutableType MarkerDisassembler::GetExecutableType() const {
  return kMarkerExecutableType;
}

std::string MarkerDisassembler::GetExecutableTypeName() const {
  return "Marker test format";
}

std::vector<ReferenceGroup> MarkerDisassembler::GetReferenceGroups() const {
  // MakeReader is instantiated once per type, so each group reads its own location list; all
  // groups share one writer because writing a target does not depend on the type.
  return {
      ReferenceGroup::Make<MarkerDisassembler>({kBodySize, 0, kPoolOfType[0]},
                                               &MarkerDisassembler::MakeReader<0>,
                                               &MarkerDisassembler::MakeWriter),
      ReferenceGroup::Make<MarkerDisassembler>({kBodySize, 1, kPoolOfType[1]},
                                               &MarkerDisassembler::MakeReader<1>,
                                               &MarkerDisassembler::MakeWriter),
      ReferenceGroup::Make<MarkerDisassembler>({kBodySize, 2, kPoolOfType[2]},
                                               &MarkerDisassembler::MakeReader<2>,
                                               &MarkerDisassembler::MakeWriter),
  };
}

bool MarkerDisassembler::ParseImage(ByteSpan image) {
  image_ = image;
  ByteCursor cursor(image);
  if (!cursor.StartsWith(ByteSpan(kMarkerMagic, sizeof(kMarkerMagic))))
    return false;
  size_t i = sizeof(kMarkerMagic);
  while (i < image.size()) {
    const uint8_t byte = image[i];
    if (byte == kMarkerEndByte) {
      image_ = image.SubSpan(0, i);
      break;
    }
    const uint8_t* marker = std::find(std::begin(kMarkerByte), std::end(kMarkerByte), byte);
    // After a marker the scan jumps past its whole body, so a marker byte inside a body counts as
    // data; a marker with fewer than kBodySize bytes after it is plain data.
    if (marker != std::end(kMarkerByte) && i + 1 + kBodySize <= image.size()) {
      locations_[marker - std::begin(kMarkerByte)].push_back(static_cast<offset_t>(i + 1));
      i += 1 + kBodySize;
    } else {
      ++i;
    }
  }
  return true;
}

template <int kType>
std::unique_ptr<ReferenceReader> MarkerDisassembler::MakeReader(offset_t lo, offset_t hi) {
  return std::make_unique<MarkerReader>(image_, locations_[kType], lo, hi);
}

std::unique_ptr<ReferenceWriter> MarkerDisassembler::MakeWriter(MutableByteSpan image) {
  return std::make_unique<MarkerWriter>(image);
}

std::unique_ptr<Disassembler> MakeMarkerDisassemblerForTesting(ByteSpan image,
                                                               ExecutableType type) {
  if (type != kMarkerExecutableType)
    return CreateDisassemblerForType(image, type);
  auto disasm = std::make_unique<MarkerDisassembler>();
  if (!disasm->ParseImage(image))
    return nullptr;
  return disasm;
}

}  // namespace gorlami::test
