/*
 * Locates a program-database identity in an image held in memory in mapped layout. GetNtHeaders
 * follows the DOS header's offset field. GetDebugId reads the debug directory's slot in the
 * optional header, walks its 28-byte entries and copies out the first CodeView record that passes
 * the size and signature checks. Every pointer into the image is formed only after a Contains
 * check that covers the bytes then read. Multi-byte fields are put together from single
 * little-endian bytes, so no alignment is assumed.
 */
#include "base/pe/pe_image_reader.h"

#include <cstring>

namespace base::win {

namespace {

constexpr size_t kNtHeadersOffsetField = 60;
constexpr size_t kFileHeaderSize = 24;  // signature and file header
constexpr size_t kOptionalHeaderSizeField = 20;
constexpr size_t kDirectoryCountField = 132;
constexpr size_t kDirectoriesOffset = 136;
constexpr size_t kDirectoryEntrySize = 8;
constexpr uint32_t kDebugDirectoryIndex = 6;
// The optional header must reach past the debug directory's slot.
constexpr uint32_t kMinOptionalHeaderSize = 168;
constexpr size_t kDebugEntrySize = 28;
constexpr uint32_t kDebugTypeCodeView = 2;
constexpr uint32_t kCodeViewSignature = 0x53445352;  // "RSDS"
constexpr size_t kMinCodeViewSize = 28;
constexpr size_t kCodeViewNameOffset = 24;

// Builds the value from single bytes, so `p` may be unaligned and host byte order does not matter.
uint16_t Read16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

bool PeImageView::Contains(uint64_t offset, uint64_t length) const {
  // Written as a subtraction so offset + length cannot wrap. The first test keeps size_ - offset
  // from going below zero. With size_ 0x400, offset 0x3FF and length 28, the check is 28 <= 1,
  // which is false.
  return offset <= size_ && length <= size_ - offset;
}

const uint8_t* PeImageView::GetNtHeaders() const {
  if (!base_ || !Contains(kNtHeadersOffsetField, 4))
    return nullptr;
  // The field is a signed LONG; a negative offset points before the image.
  const int32_t offset = static_cast<int32_t>(Read32(base_ + kNtHeadersOffsetField));
  // The 24 bytes checked here also cover the optional-header size at NT+20, which GetDebugId reads
  // before any bounds check of its own.
  if (offset < 0 || !Contains(static_cast<uint64_t>(offset), kFileHeaderSize))
    return nullptr;
  return base_ + offset;
}

const uint8_t* PeImageView::RvaToAddress(uint32_t rva) const {
  // RVA 0 is refused so that an unset directory or record reference reads as absent. Only one byte
  // is checked, so callers check the full length themselves.
  if (rva == 0 || !base_ || !Contains(rva, 1))
    return nullptr;
  return base_ + rva;
}

bool PeImageView::GetDebugId(winsys::GUID* guid,
                             uint32_t* age,
                             const char** pdb_file_name,
                             size_t* pdb_file_name_length) const {
  const uint8_t* nt = GetNtHeaders();
  if (!nt)
    return false;
  const uint64_t nt_offset = static_cast<uint64_t>(nt - base_);
  const uint32_t optional_header_size = Read16(nt + kOptionalHeaderSizeField);
  // 168 is where the debug slot ends (NT+192) minus the 24 bytes that come before the optional
  // header.
  if (optional_header_size < kMinOptionalHeaderSize)
    return false;
  // Slot 6 of the 8-byte entries lies at NT+184..191. The check below covers NT+0 up to NT+192,
  // which also takes in the directory count at NT+132.
  const uint64_t debug_slot =
      kDirectoriesOffset + uint64_t{kDebugDirectoryIndex} * kDirectoryEntrySize;
  if (!Contains(nt_offset, debug_slot + kDirectoryEntrySize))
    return false;
  if (Read32(nt + kDirectoryCountField) <= kDebugDirectoryIndex)
    return false;

  const uint32_t directory_rva = Read32(nt + debug_slot);
  const uint32_t directory_size = Read32(nt + debug_slot + 4);
  // The division drops a trailing partial entry; a size of 139 gives 4 entries.
  const size_t entry_count = directory_size / kDebugEntrySize;
  const uint8_t* entries = RvaToAddress(directory_rva);
  // The 64-bit product keeps a huge directory size from wrapping. With entry_count 0 this check
  // passes and the loop below finds nothing.
  if (!entries || !Contains(directory_rva, uint64_t{entry_count} * kDebugEntrySize))
    return false;

  for (size_t i = 0; i < entry_count; ++i) {
    const uint8_t* entry = entries + i * kDebugEntrySize;
    // An entry that fails a check is skipped rather than failing the lookup, so a later valid
    // CodeView entry can still be found.
    if (Read32(entry + 12) != kDebugTypeCodeView)
      continue;
    const uint32_t data_size = Read32(entry + 16);
    const uint32_t data_rva = Read32(entry + 20);
    if (data_size < kMinCodeViewSize)
      continue;
    const uint8_t* data = RvaToAddress(data_rva);
    // A record that claims more bytes than the view holds is not trusted.
    if (!data || !Contains(data_rva, data_size))
      continue;
    if (Read32(data) != kCodeViewSignature)
      continue;

    if (guid) {
      guid->Data1 = Read32(data + 4);
      guid->Data2 = Read16(data + 8);
      guid->Data3 = Read16(data + 10);
      std::memcpy(guid->Data4, data + 12, sizeof(guid->Data4));
    }
    if (age)
      *age = Read32(data + 20);
    if (pdb_file_name) {
      const char* name = reinterpret_cast<const char*>(data + kCodeViewNameOffset);
      // data_size is at least 28, so max_length is at least 4. strnlen never scans past the
      // record, and the name need not be NUL-terminated inside it.
      const size_t max_length = data_size - kCodeViewNameOffset;
      *pdb_file_name = name;
      if (pdb_file_name_length)
        *pdb_file_name_length = strnlen(name, max_length);
    }
    // Only the first entry that qualifies is used; entries after it are never read.
    return true;
  }
  return false;
}

}  // namespace base::win
