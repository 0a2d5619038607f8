/*
 * Reads the signature stream of a compound-file installer package and writes a copy of the package
 * whose stream carries a new tag. Parse copies the header and the sectors after it, then runs
 * PopulateDifat, PopulateFat, FindSignatureEntry, ReadSignedData and ParseTag in that order, each
 * using the tables the previous step built, with claimed_ shared so no sector serves two
 * structures. While reading, the old signature sectors are zeroed and freed in the object's own
 * contents_ and FAT. SetTag rebuilds the SignedData, and BuildFile, on a copy of the layout,
 * chains new sectors after the last used FAT entry, growing the FAT and DIFAT when needed, then
 * serializes the header, DIFAT, FAT, directory entry and stream.
 */
#include "updater/util/certificate_tag_msi.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace updater::tagging {

namespace {

// The eight bytes a compound file starts with; Parse rejects any other start.
constexpr std::array<uint8_t, 8> kMsiSignature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// U+0005 "DigitalSignature" and a NUL in UTF-16LE: the signature stream's name.
constexpr std::array<uint8_t, 36> kSignatureName = {
    0x05, 0, 'D', 0, 'i', 0, 'g', 0, 'i', 0, 't', 0, 'a', 0, 'l', 0, 'S', 0,
    'i',  0, 'g', 0, 'n', 0, 'a', 0, 't', 0, 'u', 0, 'r', 0, 'e', 0, 0,   0};

// Offsets inside a directory entry.
constexpr size_t kDirNameLengthOffset = 64;
// Within a 128-byte directory entry, byte 116 holds the stream's first sector and byte 120 its
// 64-bit size; BuildFile rewrites both in its copy of the signature entry.
constexpr size_t kDirFirstSectorOffset = 116;
constexpr size_t kDirSizeOffset = 120;

// One past the highest regular sector number: a FAT can never be longer.
constexpr uint64_t kMaxFatEntries = 0xFFFFFFFA;

// Little-endian read; p[1] is promoted to int before the shift, so no bits are lost before the
// cast.
uint16_t GetU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t GetU64(const uint8_t* p) {
  return static_cast<uint64_t>(GetU32(p)) | (static_cast<uint64_t>(GetU32(p + 4)) << 32);
}

// Writes the low byte first, the inverse of GetU32; PutU64 writes the low half, then the high
// half.
void PutU32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutU64(uint8_t* p, uint64_t value) {
  PutU32(p, static_cast<uint32_t>(value));
  PutU32(p + 4, static_cast<uint32_t>(value >> 32));
}

// Appends the `count` little-endian 32-bit entries at `p` to `out`.
void AppendEntries(const uint8_t* p, uint64_t count, std::vector<uint32_t>* out) {
  for (uint64_t i = 0; i < count; ++i)
    out->push_back(GetU32(p + 4 * i));
}

}  // namespace

SignedMsiBinary::SignedMsiBinary() = default;
SignedMsiBinary::~SignedMsiBinary() = default;

// signed_data_, tag_ and claimed_ are not copied: BuildFile gets the new SignedData as an
// argument, and claimed_ is only used while parsing.
void SignedMsiBinary::CopyLayoutFrom(const SignedMsiBinary& other) {
  header_bytes_ = other.header_bytes_;
  header_ = other.header_;
  sector_size_ = other.sector_size_;
  sector_entries_ = other.sector_entries_;
  contents_ = other.contents_;
  sig_dir_offset_ = other.sig_dir_offset_;
  sig_dir_entry_ = other.sig_dir_entry_;
  fat_entries_ = other.fat_entries_;
  difat_entries_ = other.difat_entries_;
  difat_sectors_ = other.difat_sectors_;
  dir_sectors_ = other.dir_sectors_;
}

// static
std::unique_ptr<SignedMsiBinary> SignedMsiBinary::Parse(std::span<const uint8_t> file) {
  // The header fields always fill the first 512 bytes; with 4,096-byte sectors the rest of the
  // header sector is padding, skipped when contents_ is filled below.
  if (file.size() < kHeaderSize)
    return nullptr;
  std::unique_ptr<SignedMsiBinary> binary(new SignedMsiBinary());
  std::memcpy(binary->header_bytes_.data(), file.data(), kHeaderSize);

  const uint8_t* h = binary->header_bytes_.data();
  MsiHeader& header = binary->header_;
  std::memcpy(header.signature.data(), h, 8);
  std::memcpy(header.class_id.data(), h + 8, 16);
  header.minor_version = GetU16(h + 24);
  header.major_version = GetU16(h + 26);
  header.byte_order = GetU16(h + 28);
  header.sector_shift = GetU16(h + 30);
  header.mini_sector_shift = GetU16(h + 32);
  std::memcpy(header.reserved.data(), h + 34, 6);
  header.num_dir_sectors = GetU32(h + 40);
  header.num_fat_sectors = GetU32(h + 44);
  header.first_dir_sector = GetU32(h + 48);
  header.transaction_signature_number = GetU32(h + 52);
  header.mini_stream_cutoff_size = GetU32(h + 56);
  header.first_mini_fat_sector = GetU32(h + 60);
  header.num_mini_fat_sectors = GetU32(h + 64);
  header.first_difat_sector = GetU32(h + 68);
  header.num_difat_sectors = GetU32(h + 72);

  if (header.signature != kMsiSignature)
    return nullptr;
  if (std::any_of(header.class_id.begin(), header.class_id.end(),
                  [](uint8_t b) { return b != 0; })) {
    return nullptr;
  }
  // Shift 9 gives 512-byte sectors with 128 entries each; shift 12 gives 4,096-byte sectors with
  // 1,024 entries.
  if (header.sector_shift != 9 && header.sector_shift != 12)
    return nullptr;
  binary->sector_size_ = uint64_t{1} << header.sector_shift;
  binary->sector_entries_ = binary->sector_size_ / 4;
  if (file.size() < binary->sector_size_)
    return nullptr;
  // contents_ starts after the header sector, so sector n lies at byte n * sector_size_; a
  // trailing partial sector is kept but not counted by NumContentSectors, so Claim refuses it.
  binary->contents_.assign(file.begin() + static_cast<ptrdiff_t>(binary->sector_size_), file.end());
  binary->claimed_.assign(binary->NumContentSectors(), false);

  // The order is required: the FAT is found through the DIFAT, the directory is walked through the
  // FAT, and the signature stream is read from the entry FindSignatureEntry copied.
  if (!binary->PopulateDifat() || !binary->PopulateFat() || !binary->FindSignatureEntry() ||
      !binary->ReadSignedData() || !binary->ParseTag()) {
    return nullptr;
  }
  // Claims only guard the parse, so their memory is released once it succeeds.
  binary->claimed_.clear();
  binary->claimed_.shrink_to_fit();
  return binary;
}

std::optional<std::vector<uint8_t>> SignedMsiBinary::GetTag() const {
  return tag_;
}

std::optional<std::vector<uint8_t>> SignedMsiBinary::SetTag(std::span<const uint8_t> tag) const {
  // The rebuild happens on a fresh object that takes copies of this layout, so this object stays
  // unchanged and can be tagged again.
  std::optional<std::vector<uint8_t>> signed_data = SetTagInSignedData(signed_data_, tag);
  if (!signed_data)
    return std::nullopt;
  SignedMsiBinary copy;
  copy.CopyLayoutFrom(*this);
  return copy.BuildFile(*signed_data);
}

uint64_t SignedMsiBinary::NumContentSectors() const {
  return contents_.size() / sector_size_;
}

bool SignedMsiBinary::Claim(uint64_t sector) {
  if (sector >= claimed_.size() || claimed_[sector])
    return false;
  claimed_[sector] = true;
  return true;
}

// With 512-byte sectors (128 entries), header entries are 0 to 108 and the first DIFAT sector
// holds 109 to 236; 236 - 108 = 128, so 236 is its chain pointer, and the next one is 364.
bool SignedMsiBinary::IsDifatChainPointer(size_t index) const {
  return index >= kNumHeaderDifatEntries + 1 &&
         (index - (kNumHeaderDifatEntries - 1)) % sector_entries_ == 0;
}

uint64_t SignedMsiBinary::ReadStreamSize(const uint8_t* entry) const {
  uint64_t size = GetU64(entry + kDirSizeOffset);
  // Version-3 writers may leave garbage in the high bits.
  if (header_.major_version == 3)
    size &= 0x7FFFFFFF;
  return size;
}

bool SignedMsiBinary::PopulateDifat() {
  difat_entries_.clear();
  // The 109 header entries take bytes 76 to 511 of the header (76 + 109 * 4 = 512).
  AppendEntries(header_bytes_.data() + kHeaderFieldsSize, kNumHeaderDifatEntries, &difat_entries_);
  // Every DIFAT sector is a sector of the file: a larger count is a lie, and
  // checking it first keeps a hostile count from driving the loop.
  if (header_.num_difat_sectors > NumContentSectors())
    return false;
  for (uint32_t i = 0; i < header_.num_difat_sectors; ++i) {
    // Each later DIFAT sector number is the last entry appended so far, the previous sector's
    // chain pointer.
    const uint32_t sector = i == 0 ? header_.first_difat_sector : difat_entries_.back();
    // Claim fails for a sector outside the file and for a chain that comes
    // back to a sector it passed.
    if (!Claim(sector))
      return false;
    difat_sectors_.push_back(sector);
    AppendEntries(&contents_[sector * sector_size_], sector_entries_, &difat_entries_);
  }
  return true;
}

bool SignedMsiBinary::PopulateFat() {
  fat_entries_.clear();
  // FAT sectors are appended in DIFAT order, so FAT entry j of the k-th listed FAT sector lands at
  // index k * sector_entries_ + j.
  for (size_t i = 0; i < difat_entries_.size(); ++i) {
    if (IsDifatChainPointer(i))
      continue;
    const uint32_t sector = difat_entries_[i];
    // Free and end-of-chain values mark unused DIFAT slots and are skipped.
    if (sector >= kFatEndOfChain)
      continue;
    // A sector listed twice (or also a DIFAT sector) would let a small file
    // make a FAT far larger than itself.
    if (!Claim(sector))
      return false;
    AppendEntries(&contents_[sector * sector_size_], sector_entries_, &fat_entries_);
  }
  return true;
}

bool SignedMsiBinary::FindSignatureEntry() {
  // The walk stops at the first sector holding the signature entry, so dir_sectors_ lists only the
  // sectors walked, the ones BuildFile may rewrite.
  uint32_t sector = header_.first_dir_sector;
  while (sector != kFatEndOfChain) {
    // Claiming bounds the walk by the number of sectors: a cyclic chain
    // fails on its first repeated sector.
    if (!Claim(sector))
      return false;
    dir_sectors_.push_back(sector);
    bool found = false;
    if (!FindEntryInSector(sector, &found))
      return false;
    if (found)
      return true;
    // A sector with no FAT entry cannot lead to a next directory sector.
    if (sector >= fat_entries_.size())
      return false;
    sector = fat_entries_[sector];
  }
  return false;
}

bool SignedMsiBinary::FindEntryInSector(uint32_t sector, bool* found) {
  // Computed in 64 bits so a large sector number cannot wrap before the bounds check.
  const uint64_t start = uint64_t{sector} * sector_size_;
  if (start + sector_size_ > contents_.size())
    return false;
  for (uint64_t offset = start; offset < start + sector_size_; offset += kDirEntrySize) {
    const uint8_t* entry = &contents_[offset];
    // The name-length field counts bytes including the terminating NUL, 36 here; both the length
    // and the name bytes must match.
    if (GetU16(entry + kDirNameLengthOffset) != kSignatureName.size() ||
        std::memcmp(entry, kSignatureName.data(), kSignatureName.size()) != 0) {
      continue;
    }
    sig_dir_offset_ = offset;
    std::memcpy(sig_dir_entry_.data(), entry, kDirEntrySize);
    *found = true;
    return true;
  }
  *found = false;
  return true;
}

bool SignedMsiBinary::ReadSignedData() {
  const uint64_t size = ReadStreamSize(sig_dir_entry_.data());
  const uint32_t first = GetU32(sig_dir_entry_.data() + kDirFirstSectorOffset);
  // free_data claims each regular sector of the stream, zeroes it and frees its FAT entry, so the
  // old stream leaves no bytes behind and shares no sector with the DIFAT, FAT or directory.
  std::optional<std::vector<uint8_t>> data =
      ReadStream(first, size, /*force_fat=*/false, /*free_data=*/true);
  if (!data)
    return false;
  signed_data_ = std::move(*data);
  return true;
}

std::optional<std::vector<uint8_t>> SignedMsiBinary::ReadStream(uint32_t first_sector,
                                                                uint64_t size,
                                                                bool force_fat,
                                                                bool free_data) {
  // An empty signature stream fails the parse.
  if (size == 0)
    return std::nullopt;

  std::vector<uint8_t> mini_stream;
  std::vector<uint32_t> mini_fat;
  std::vector<uint8_t>* source = &contents_;
  std::vector<uint32_t>* table = &fat_entries_;
  uint64_t unit = sector_size_;
  // For example, a 3,000-byte stream is read from the mini stream in 64-byte units through the
  // mini FAT.
  const bool in_mini_stream = size < kMiniStreamCutoff && !force_fat;
  if (in_mini_stream) {
    // The mini FAT is read as a regular stream of num_mini_fat_sectors whole sectors through the
    // FAT.
    std::optional<std::vector<uint8_t>> mini_fat_bytes = ReadStream(
        header_.first_mini_fat_sector, uint64_t{header_.num_mini_fat_sectors} * sector_size_,
        /*force_fat=*/true, /*free_data=*/false);
    if (!mini_fat_bytes)
      return std::nullopt;
    AppendEntries(mini_fat_bytes->data(), mini_fat_bytes->size() / 4, &mini_fat);

    // The root entry is the first entry of the first directory sector; its stream is the mini
    // stream.
    const uint64_t root_offset = uint64_t{header_.first_dir_sector} * sector_size_;
    if (root_offset + kDirEntrySize > contents_.size())
      return std::nullopt;
    const uint8_t* root = &contents_[root_offset];
    std::optional<std::vector<uint8_t>> stream =
        ReadStream(GetU32(root + kDirFirstSectorOffset), ReadStreamSize(root),
                   /*force_fat=*/true, /*free_data=*/false);
    if (!stream)
      return std::nullopt;
    mini_stream = std::move(*stream);
    // From here source and table are local copies, so freeing and zeroing touch them and not
    // contents_ or fat_entries_.
    source = &mini_stream;
    table = &mini_fat;
    unit = kMiniSectorSize;
  }

  // Without repeating a sector a stream cannot be longer than its source;
  // this also keeps a hostile size from reserving memory.
  if (size > source->size())
    return std::nullopt;
  std::vector<uint8_t> result;
  result.reserve(size);
  // Per-call loop guard, separate from claimed_, so reads with free_data false are bounded too.
  std::vector<bool> visited(table->size(), false);
  uint32_t sector = first_sector;
  // A free or end-of-chain value stops the loop; reaching it before size bytes are read gives none
  // below.
  while (sector <= kFatFatSector) {
    // A sector beyond the table or one visited before (a cyclic chain)
    // ends the walk with an error.
    if (sector >= table->size() || visited[sector])
      return std::nullopt;
    visited[sector] = true;
    if (free_data && !in_mini_stream && !Claim(sector))
      return std::nullopt;
    const uint64_t offset = uint64_t{sector} * unit;
    // For example, a 5,000-byte stream in 512-byte sectors takes nine whole sectors and then 392
    // bytes of a tenth.
    const uint64_t take = std::min<uint64_t>(size - result.size(), unit);
    if (offset + take > source->size())
      return std::nullopt;
    result.insert(result.end(), source->begin() + static_cast<ptrdiff_t>(offset),
                  source->begin() + static_cast<ptrdiff_t>(offset + take));
    // The next link is read before the entry may be overwritten as free.
    const uint32_t next = (*table)[sector];
    if (free_data) {
      std::fill_n(source->begin() + static_cast<ptrdiff_t>(offset), take, 0);
      (*table)[sector] = kFatFreeSector;
    }
    if (result.size() == size)
      return result;
    sector = next;
  }
  return std::nullopt;
}

bool SignedMsiBinary::ParseTag() {
  // An unparsable SignedData fails the whole Parse; a parsed one without a tag leaves tag_ empty.
  SignedDataTag found = FindTagInSignedData(signed_data_);
  if (!found.parsed)
    return false;
  tag_ = std::move(found.tag);
  return true;
}

std::optional<uint32_t> SignedMsiBinary::FirstFreeFatEntry() const {
  // Scans from the end: entries [used, used, end-of-chain, free, free] give 3.
  for (size_t i = fat_entries_.size(); i > 0; --i) {
    if (fat_entries_[i - 1] != kFatFreeSector)
      return static_cast<uint32_t>(i);
  }
  return std::nullopt;
}

std::optional<uint32_t> SignedMsiBinary::EnsureFreeFatEntries(uint32_t count) {
  for (;;) {
    const std::optional<uint32_t> first = FirstFreeFatEntry();
    if (!first)
      return std::nullopt;
    // For example, with 128 entries, the first free one at 100 and a count of 40, only 28 remain:
    // a FAT sector is placed at entry 100 and 128 free entries are added, and the next pass
    // returns 101 (or later, if the DIFAT needed a sector too) with enough room.
    if (fat_entries_.size() - *first >= count)
      return first;
    // Add one FAT sector, itself placed at the first free entry.
    if (fat_entries_.size() + sector_entries_ > kMaxFatEntries)
      return std::nullopt;
    fat_entries_.resize(fat_entries_.size() + sector_entries_, kFatFreeSector);
    fat_entries_[*first] = kFatFatSector;
    if (!AddFatSectorToDifat(*first))
      return std::nullopt;
    // The header's FAT count is written by BuildFile at offset 44.
    ++header_.num_fat_sectors;
  }
}

std::optional<size_t> SignedMsiBinary::NextDifatEntry() const {
  // next stays 0 when no DIFAT slot is used.
  size_t next = 0;
  for (size_t i = difat_entries_.size(); i > 0; --i) {
    if (!IsDifatChainPointer(i - 1) && difat_entries_[i - 1] != kFatFreeSector) {
      next = i;
      break;
    }
  }
  // A position landing on a chain pointer moves one further: with 512-byte sectors, a last used
  // slot at 235 gives 236, a chain pointer, so 237.
  if (IsDifatChainPointer(next))
    ++next;
  if (next >= difat_entries_.size())
    return std::nullopt;
  return next;
}

bool SignedMsiBinary::EnsureFreeDifatEntry() {
  if (NextDifatEntry())
    return true;
  // Add a DIFAT sector: its entries are free, its chain pointer ends the
  // chain.
  const size_t old_size = difat_entries_.size();
  difat_entries_.resize(old_size + sector_entries_, kFatFreeSector);
  difat_entries_.back() = kFatEndOfChain;
  // The new sector's entries exist before its FAT slot is found, so a FAT sector that this
  // allocation may add can be listed in them.
  const std::optional<uint32_t> sector = EnsureFreeFatEntries(1);
  if (!sector)
    return false;
  fat_entries_[*sector] = kFatDifatSector;
  // With earlier DIFAT sectors, entry old_size - 1 is the previous chain pointer and now links to
  // the new sector; without them it is header entry 108, an ordinary slot, so only the header
  // fields change.
  if (!difat_sectors_.empty()) {
    difat_entries_[old_size - 1] = *sector;
    ++header_.num_difat_sectors;
  } else {
    header_.first_difat_sector = *sector;
    header_.num_difat_sectors = 1;
  }
  difat_sectors_.push_back(*sector);
  return true;
}

bool SignedMsiBinary::AddFatSectorToDifat(uint32_t sector) {
  if (!EnsureFreeDifatEntry())
    return false;
  const std::optional<size_t> next = NextDifatEntry();
  if (!next)
    return false;
  difat_entries_[*next] = sector;
  return true;
}

std::optional<std::vector<uint8_t>> SignedMsiBinary::BuildFile(
    std::span<const uint8_t> signed_data) {
  // A shorter stream would belong in the mini stream, which is never written.
  if (signed_data.size() < kMiniStreamCutoff)
    return std::nullopt;

  // Sectors rewritten in place must be allocated in the FAT: then they all
  // lie below the first free entry, where the new sectors go, and nothing
  // written below overlaps anything else.
  auto allocated = [this](uint32_t sector) {
    return sector < fat_entries_.size() && fat_entries_[sector] != kFatFreeSector;
  };
  if (!std::all_of(difat_sectors_.begin(), difat_sectors_.end(), allocated) ||
      !std::all_of(dir_sectors_.begin(), dir_sectors_.end(), allocated)) {
    return std::nullopt;
  }
  for (size_t i = 0; i < difat_entries_.size(); ++i) {
    if (!IsDifatChainPointer(i) && difat_entries_[i] < kFatEndOfChain &&
        !allocated(difat_entries_[i])) {
      return std::nullopt;
    }
  }

  // Rounded up: 5,000 bytes in 512-byte sectors need 10 sectors.
  const uint64_t count64 = (signed_data.size() + sector_size_ - 1) / sector_size_;
  if (count64 > kMaxFatEntries)
    return std::nullopt;
  const uint32_t count = static_cast<uint32_t>(count64);
  const std::optional<uint32_t> index = EnsureFreeFatEntries(count);
  if (!index)
    return std::nullopt;
  // Links the new sectors in order: index 300 with count 3 gives 301, 302, end-of-chain.
  for (uint32_t i = 0; i < count; ++i)
    fat_entries_[*index + i] = i + 1 < count ? *index + i + 1 : kFatEndOfChain;

  std::array<uint8_t, kDirEntrySize> dir_entry = sig_dir_entry_;
  PutU32(dir_entry.data() + kDirFirstSectorOffset, *index);
  PutU64(dir_entry.data() + kDirSizeOffset, signed_data.size());

  // The header sector is one sector long; for 4,096-byte sectors everything past the first 512
  // bytes stays zero.
  std::vector<uint8_t> result(sector_size_, 0);
  std::memcpy(result.data(), header_bytes_.data(), kHeaderFieldsSize);
  // Offsets 44, 68 and 72 hold the FAT sector count, first DIFAT sector and DIFAT sector count
  // that growing the tables may have changed; the other fields are copied as read.
  PutU32(&result[44], header_.num_fat_sectors);
  PutU32(&result[68], header_.first_difat_sector);
  PutU32(&result[72], header_.num_difat_sectors);
  for (size_t i = 0; i < kNumHeaderDifatEntries; ++i)
    PutU32(&result[kHeaderFieldsSize + 4 * i], difat_entries_[i]);

  // The first free entry lies past the new chain, so contents covers every allocated sector; old
  // bytes from sector index on, all free in the FAT, are not copied.
  const std::optional<uint32_t> used = FirstFreeFatEntry();
  if (!used)
    return std::nullopt;
  std::vector<uint8_t> contents(uint64_t{*used} * sector_size_, 0);
  std::copy_n(contents_.begin(),
              std::min<uint64_t>(uint64_t{*index} * sector_size_, contents_.size()),
              contents.begin());

  // The check is written as a subtraction so offset + size cannot overflow.
  auto write = [&contents](uint64_t offset, const uint8_t* data, uint64_t size) {
    if (offset > contents.size() || size > contents.size() - offset)
      return false;
    std::memcpy(&contents[offset], data, size);
    return true;
  };
  // Serializes sector_entries_ entries starting at first into one whole sector.
  auto write_entries = [&](uint32_t sector, const std::vector<uint32_t>& entries, size_t first) {
    if (first > entries.size() || entries.size() - first < sector_entries_)
      return false;
    std::vector<uint8_t> bytes(sector_size_);
    for (uint64_t i = 0; i < sector_entries_; ++i)
      PutU32(&bytes[4 * i], entries[first + i]);
    return write(uint64_t{sector} * sector_size_, bytes.data(), bytes.size());
  };

  if (!write(sig_dir_offset_, dir_entry.data(), dir_entry.size()))
    return std::nullopt;
  // The k-th DIFAT sector holds entries from 109 + k * sector_entries_, the order PopulateDifat
  // appended them in.
  for (size_t k = 0; k < difat_sectors_.size(); ++k) {
    if (!write_entries(difat_sectors_[k], difat_entries_,
                       kNumHeaderDifatEntries + k * sector_entries_)) {
      return std::nullopt;
    }
  }
  // FAT sectors take consecutive sector-sized chunks of fat_entries_ in DIFAT order, as
  // PopulateFat read them.
  size_t fat_first = 0;
  for (size_t i = 0; i < difat_entries_.size(); ++i) {
    if (IsDifatChainPointer(i) || difat_entries_[i] >= kFatEndOfChain)
      continue;
    if (!write_entries(difat_entries_[i], fat_entries_, fat_first))
      return std::nullopt;
    fat_first += sector_entries_;
  }
  // The stream goes into its new sectors; any unused end of its last sector stays zero.
  if (!write(uint64_t{*index} * sector_size_, signed_data.data(), signed_data.size()))
    return std::nullopt;

  // The finished file is the header sector followed by every sector up to the last allocated one.
  result.insert(result.end(), contents.begin(), contents.end());
  return result;
}

}  // namespace updater::tagging
