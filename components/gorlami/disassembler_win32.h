// PeDisassembler: the Disassembler of Windows PE images, in an x86 variant
// (PE32, "Px86") and an x64 variant (PE32+, "Px64").
//
// ParseImage checks the headers and the section table, builds the RVA
// translator from the sections and trims the element to the end of the last
// section's raw data (appended data or a signature fall outside it). The
// references come in three groups: base relocation entries (type tag 0),
// the absolute addresses they patch (1), and the relative displacements of
// branches and, in x64 code, RIP-relative accesses (2). Their locations are
// found lazily, once, the first time a reader needs them. A missing or
// malformed relocation table only leaves the first two groups empty.

#ifndef COMPONENTS_GORLAMI_DISASSEMBLER_WIN32_H_
#define COMPONENTS_GORLAMI_DISASSEMBLER_WIN32_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "components/gorlami/address_translator.h"
#include "components/gorlami/buffer_view.h"
#include "components/gorlami/disassembler.h"
#include "components/gorlami/image_utils.h"
#include "components/gorlami/reference_group.h"
#include "components/gorlami/reloc_win32.h"
#include "components/gorlami/type_win_pe.h"

namespace gorlami {

class Rel32Scanner;

struct PeX86Traits {
  static constexpr ExecutableType kExeType = ExecutableType::kPeX86;
  static constexpr uint16_t kMagic = pe::kImageNtOptionalHdr32Magic;
  // The optional header up to its data directories.
  static constexpr uint16_t kMinSizeOfOptionalHeader = 96;
  static constexpr uint8_t kRelocType = pe::kImageRelBasedHighLow;
  // Width of an absolute address.
  static constexpr uint8_t kVAWidth = 4;
  using OptionalHeader = pe::ImageOptionalHeader;
  using Address = uint32_t;
};

struct PeX64Traits {
  static constexpr ExecutableType kExeType = ExecutableType::kPeX64;
  static constexpr uint16_t kMagic = pe::kImageNtOptionalHdr64Magic;
  static constexpr uint16_t kMinSizeOfOptionalHeader = 112;
  static constexpr uint8_t kRelocType = pe::kImageRelBasedDir64;
  static constexpr uint8_t kVAWidth = 8;
  using OptionalHeader = pe::ImageOptionalHeader64;
  using Address = uint64_t;
};

template <class Traits>
class PeDisassembler : public Disassembler {
 public:
  using Address = typename Traits::Address;

  // Type tags of the reference groups.
  enum ReferenceType : TypeTag { kReloc = 0, kAbs32 = 1, kRel32 = 2 };

  PeDisassembler();
  ~PeDisassembler() override;

  // Whether `image` starts with an MS-DOS header whose e_lfanew (at least 64
  // and a multiple of 8) points at "PE\0\0".
  static bool MatchSignature(ByteSpan image);

  ExecutableType GetExecutableType() const override;
  std::string GetExecutableTypeName() const override;
  std::vector<ReferenceGroup> GetReferenceGroups() const override;
  bool ParseImage(ByteSpan image) override;

  // The reference makers of the groups, in group order. Readers and writers
  // borrow the disassembler.
  std::unique_ptr<ReferenceReader> MakeRelocReader(offset_t lo, offset_t hi);
  std::unique_ptr<ReferenceWriter> MakeRelocWriter(MutableByteSpan image);
  std::unique_ptr<ReferenceReader> MakeAbs32Reader(offset_t lo, offset_t hi);
  std::unique_ptr<ReferenceWriter> MakeAbs32Writer(MutableByteSpan image);
  std::unique_ptr<ReferenceReader> MakeRel32Reader(offset_t lo, offset_t hi);
  std::unique_ptr<ReferenceWriter> MakeRel32Writer(MutableByteSpan image);

  // What ParseImage read.
  const std::vector<pe::ImageSectionHeader>& sections() const { return sections_; }
  Address image_base() const { return image_base_; }
  const pe::ImageDataDirectory& base_relocation_directory() const {
    return base_relocation_directory_;
  }
  const RvaTranslator& translator() const { return translator_; }

 private:
  bool ReadHeaders();
  // Finds and checks the relocation table, once; false when it is unusable.
  bool ParseRelocations();
  void CollectAbs32Locations();
  void CollectRel32Locations();

  std::vector<pe::ImageSectionHeader> sections_;
  Address image_base_ = 0;
  pe::ImageDataDirectory base_relocation_directory_ = {};
  RvaTranslator translator_;

  RelocRegion reloc_region_;
  std::vector<offset_t> reloc_block_offsets_;
  std::vector<offset_t> abs32_locations_;
  bool relocations_attempted_ = false;
  bool abs32_collected_ = false;
  std::vector<offset_t> rel32_locations_;
  bool rel32_collected_ = false;
};

using PeDisassemblerX86 = PeDisassembler<PeX86Traits>;
using PeDisassemblerX64 = PeDisassembler<PeX64Traits>;

extern template class PeDisassembler<PeX86Traits>;
extern template class PeDisassembler<PeX64Traits>;

}  // namespace gorlami

#endif  // COMPONENTS_GORLAMI_DISASSEMBLER_WIN32_H_
