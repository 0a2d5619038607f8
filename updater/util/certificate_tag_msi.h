// SignedMsiBinary: the tag of a signed installer package (".msi").
//
// An installer package is a compound file (a small FAT file system inside one
// file). Its signature is the stream named U+0005 "DigitalSignature", a PKCS#7
// SignedData; the tag sits in the last, dummy certificate of that SignedData,
// as in a signed executable (updater/util/certificate_tag.h). Parse reads the
// tag; SetTag writes a new package whose signature stream carries a new tag.
// The signature does not cover its own stream, so the package still verifies.
//
// The package is outside input: every sector number, count and size read from
// it is checked against the bytes it indexes, and every walk ends. A sector
// belongs to one structure only (the DIFAT, the FAT, the directory or the
// signature stream), so a chain that comes back to a sector, or two
// structures sharing one, make the parse fail; the DIFAT sector count is
// checked against the file size before it drives any loop. A hostile package
// is rejected instead of being read outside its bytes or walked forever.
//
// Writing moves the signature stream to the end of the package, always into
// regular sectors (its old sectors are freed and zeroed), and grows the FAT
// and the DIFAT when there is no room. Nothing is ever written into the mini
// stream, so a signature stream must be at least 4,096 bytes long after
// tagging.

#ifndef UPDATER_UTIL_CERTIFICATE_TAG_MSI_H_
#define UPDATER_UTIL_CERTIFICATE_TAG_MSI_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "updater/util/certificate_tag.h"

namespace updater::tagging {

class SignedMsiBinary final : public SignedBinary {
 public:
  // Special sector numbers of the FAT and the DIFAT.
  static constexpr uint32_t kFatFreeSector = 0xFFFFFFFF;
  static constexpr uint32_t kFatEndOfChain = 0xFFFFFFFE;
  static constexpr uint32_t kFatFatSector = 0xFFFFFFFD;
  static constexpr uint32_t kFatDifatSector = 0xFFFFFFFC;

  static constexpr size_t kHeaderSize = 512;
  static constexpr size_t kHeaderFieldsSize = 76;
  static constexpr size_t kNumHeaderDifatEntries = 109;
  static constexpr size_t kDirEntrySize = 128;
  static constexpr size_t kMiniSectorSize = 64;
  // Streams shorter than this live in the mini stream.
  static constexpr uint64_t kMiniStreamCutoff = 4096;

  SignedMsiBinary(const SignedMsiBinary&) = delete;
  SignedMsiBinary& operator=(const SignedMsiBinary&) = delete;
  ~SignedMsiBinary() override;

  // Reads a signed installer package. None when the bytes are not a compound
  // file this reader supports (512- or 4,096-byte sectors), when any sector
  // number or size points outside the file or a chain loops, when there is no
  // signature stream, or when its SignedData has no usable certificate list.
  // The object keeps its own copy of the bytes.
  static std::unique_ptr<SignedMsiBinary> Parse(std::span<const uint8_t> file);

  // The tag found by Parse, or none when the signature carries no tag.
  std::optional<std::vector<uint8_t>> GetTag() const override;

  // The bytes of a new package equal to this one but for its signature
  // stream, which carries `tag` (replacing any earlier tag) and is moved to
  // the end of the file. None when the SignedData cannot be re-built or the
  // package cannot be written: a new signature stream shorter than 4,096
  // bytes, a FAT with no used entry, or a FAT that leaves free a sector the
  // write rewrites in place (a FAT, DIFAT or directory sector), which the new
  // stream could land on. This object is not changed.
  std::optional<std::vector<uint8_t>> SetTag(std::span<const uint8_t> tag) const override;

 private:
  // The compound file's header fields up to the first DIFAT entries.
  struct MsiHeader {
    std::array<uint8_t, 8> signature;
    std::array<uint8_t, 16> class_id;
    uint16_t minor_version;
    uint16_t major_version;
    uint16_t byte_order;
    uint16_t sector_shift;
    uint16_t mini_sector_shift;
    std::array<uint8_t, 6> reserved;
    uint32_t num_dir_sectors;
    uint32_t num_fat_sectors;
    uint32_t first_dir_sector;
    uint32_t transaction_signature_number;
    uint32_t mini_stream_cutoff_size;
    uint32_t first_mini_fat_sector;
    uint32_t num_mini_fat_sectors;
    uint32_t first_difat_sector;
    uint32_t num_difat_sectors;
  };

  SignedMsiBinary();
  // Copies everything a write changes (for SetTag, which works on a copy).
  void CopyLayoutFrom(const SignedMsiBinary& other);

  // Parse steps; each gives false when the package is malformed.
  bool PopulateDifat();
  bool PopulateFat();
  bool FindSignatureEntry();
  bool FindEntryInSector(uint32_t sector, bool* found);
  bool ReadSignedData();
  // Reads `size` bytes of the stream starting at `first_sector`: from the
  // mini stream when it is shorter than the cutoff, unless `force_fat`.
  // With `free_data` the sectors read are zeroed and freed (only in the
  // copies read for a mini stream). None for an empty stream, a chain that
  // leaves the data, loops or ends early.
  std::optional<std::vector<uint8_t>> ReadStream(uint32_t first_sector,
                                                 uint64_t size,
                                                 bool force_fat,
                                                 bool free_data);
  bool ParseTag();

  // Write steps; they work on a copy of the object (see SetTag).
  std::optional<std::vector<uint8_t>> BuildFile(std::span<const uint8_t> signed_data);
  // The first of `count` free FAT entries after the last used one, adding
  // FAT sectors as needed.
  std::optional<uint32_t> EnsureFreeFatEntries(uint32_t count);
  // The position after the last used FAT entry; none when all are free.
  std::optional<uint32_t> FirstFreeFatEntry() const;
  bool EnsureFreeDifatEntry();
  bool AddFatSectorToDifat(uint32_t sector);
  // The DIFAT position right after the last used one (chain pointers
  // skipped); none when the DIFAT is full.
  std::optional<size_t> NextDifatEntry() const;

  // Whether DIFAT position `index` is a DIFAT sector's chain pointer.
  bool IsDifatChainPointer(size_t index) const;
  // The number of whole sectors in contents_.
  uint64_t NumContentSectors() const;
  // The size of the directory entry at `entry`.
  uint64_t ReadStreamSize(const uint8_t* entry) const;
  // Marks a sector as used by the DIFAT, the FAT, the directory or the
  // signature stream. False when it is outside the file or taken already: a
  // sector belongs to one chain, so a chain never comes back to a sector.
  bool Claim(uint64_t sector);

  std::array<uint8_t, kHeaderSize> header_bytes_{};
  MsiHeader header_{};
  uint64_t sector_size_ = 0;
  uint64_t sector_entries_ = 0;
  // The file from sector 0 on (the header sector left out).
  std::vector<uint8_t> contents_;
  uint64_t sig_dir_offset_ = 0;
  std::array<uint8_t, kDirEntrySize> sig_dir_entry_{};
  std::vector<uint8_t> signed_data_;
  std::vector<uint32_t> fat_entries_;
  // The 109 header entries, then every DIFAT sector's entries (the last of
  // each being the chain pointer to the next DIFAT sector).
  std::vector<uint32_t> difat_entries_;
  std::vector<uint32_t> difat_sectors_;
  // The directory sectors walked up to the signature entry.
  std::vector<uint32_t> dir_sectors_;
  // Sectors claimed while parsing (see Claim).
  std::vector<bool> claimed_;
  std::optional<std::vector<uint8_t>> tag_;
};

}  // namespace updater::tagging

#endif  // UPDATER_UTIL_CERTIFICATE_TAG_MSI_H_
