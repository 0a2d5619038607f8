// RvaTranslator: the two-way map between file offsets and relative virtual
// addresses (RVAs) of an executable image, built from its section table, and
// the cached converters through which readers, writers and scanners use it.
//
// Each mapping ties a file range to an RVA range of the same start shift. RVAs
// past a mapping's file bytes (such as zero-filled data) are "dangling": they
// have no file bytes, and stand in offsets as fake offsets, fake_offset_base +
// RVA, which lie at or above the end of every file range so that a reference
// may still point at them. All arithmetic is unsigned 32-bit.

#ifndef COMPONENTS_GORLAMI_ADDRESS_TRANSLATOR_H_
#define COMPONENTS_GORLAMI_ADDRESS_TRANSLATOR_H_

#include <stdint.h>

#include <vector>

#include "components/gorlami/image_utils.h"

namespace gorlami {

// A relative virtual address.
using rva_t = uint32_t;

// The answer of an offset-to-RVA lookup that no mapping covers.
inline constexpr rva_t kUnmappedRva = 0xFFFFFFFE;

class RvaTranslator {
 public:
  // [file_offset, file_offset + file_size) maps one to one onto
  // [rva, rva + file_size); [rva + file_size, rva + virtual_size) dangles.
  struct Mapping {
    offset_t file_offset;
    offset_t file_size;
    rva_t rva;
    rva_t virtual_size;

    bool HoldsOffset(offset_t offset) const {
      return offset >= file_offset && offset - file_offset < file_size;
    }
    bool HoldsRva(rva_t r) const { return r >= rva && r - rva < virtual_size; }
    offset_t OffsetEnd() const { return file_offset + file_size; }
    rva_t RvaEnd() const { return rva + virtual_size; }
    bool IsDangling() const { return virtual_size > file_size; }

    friend bool operator==(const Mapping&, const Mapping&) = default;
  };

  enum Status {
    kOk = 0,
    kMappingOverflow = 1,
    kMappingOverlap = 2,
    kDanglingRvaOverlap = 3,
    kFakeOffsetOverflow = 4,
  };

  RvaTranslator();
  RvaTranslator(const RvaTranslator&) = delete;
  RvaTranslator& operator=(const RvaTranslator&) = delete;
  ~RvaTranslator();

  // Takes over `mappings` (in any order), drops empty ones, joins those that
  // continue each other with the same shift, and checks that no two overlap in
  // offsets or in RVAs. Called once, on an empty translator; on any status but
  // kOk the translator stays empty.
  Status Initialize(std::vector<Mapping> mappings);

  // The mapping whose file range holds `offset`, or null.
  const Mapping* FindMappingByOffset(offset_t offset) const;
  // The mapping whose RVA range (dangling part included) holds `rva`, or null.
  const Mapping* FindMappingByRva(rva_t rva) const;

  // The real offset of `rva`, its fake offset when it dangles, or
  // kUnmappedOffset when no mapping holds it.
  offset_t RvaToOffset(rva_t rva) const;
  // The RVA of a real or fake offset, or kUnmappedRva.
  rva_t OffsetToRva(offset_t offset) const;

  // The end of the highest file range; fake offsets start here.
  offset_t fake_offset_base() const { return fake_offset_base_; }
  // The mappings after Initialize, by file offset and by RVA.
  const std::vector<Mapping>& mappings_by_offset() const { return mappings_by_offset_; }
  const std::vector<Mapping>& mappings_by_rva() const { return mappings_by_rva_; }

 private:
  std::vector<Mapping> mappings_by_offset_;
  std::vector<Mapping> mappings_by_rva_;
  offset_t fake_offset_base_ = 0;
};

// Offset-to-RVA conversion that remembers the last mapping found, since
// consecutive lookups usually fall into one section. Gives the translator's
// answers. Must not outlive the translator.
class CachedOffsetToRva {
 public:
  explicit CachedOffsetToRva(const RvaTranslator& translator) : translator_(translator) {}

  rva_t Convert(offset_t offset);

 private:
  const RvaTranslator& translator_;
  const RvaTranslator::Mapping* cached_ = nullptr;
};

// RVA-to-offset conversion that remembers the last mapping found. Must not
// outlive the translator.
class CachedRvaToOffset {
 public:
  explicit CachedRvaToOffset(const RvaTranslator& translator) : translator_(translator) {}

  // Whether a mapping holds `rva` (dangling part included).
  bool IsValid(rva_t rva);
  // The real or fake offset of `rva`, or kUnmappedOffset.
  offset_t Convert(rva_t rva);

 private:
  // The mapping that holds `rva`, remembered when found; or null.
  const RvaTranslator::Mapping* Find(rva_t rva);

  const RvaTranslator& translator_;
  const RvaTranslator::Mapping* cached_ = nullptr;
};

}  // namespace gorlami

#endif  // COMPONENTS_GORLAMI_ADDRESS_TRANSLATOR_H_
