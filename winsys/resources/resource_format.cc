/*
 * Builds and reads the little-endian resource blob. SerializeResources sorts the items and rejects
 * empty names and duplicate keys that differ only in ASCII case. It writes the header and a
 * zero-filled record table, then appends each record's names and 8-aligned data after the table
 * and patches the record's offsets. ResourceDirectory::Parse checks only the header and that the
 * record table fits, and GetEntry checks each record when it is read, so one corrupt record leaves
 * the others readable. FindResourceNote finds the blob's descriptor in a run of ELF notes.
 */
#include "winsys/resources/resource_format.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace winsys::resource_format {

namespace {

char16_t AsciiLower(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

// Returns -1, 0 or 1, and when one name is a prefix of the other ignoring case the shorter sorts
// first: "ab" against "ABC" matches two units, then returns -1 on length.
int CompareNamesIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const char16_t x = AsciiLower(a[i]);
    const char16_t y = AsciiLower(b[i]);
    if (x != y)
      return x < y ? -1 : 1;
  }
  if (a.size() == b.size())
    return 0;
  return a.size() < b.size() ? -1 : 1;
}

uint32_t ReadU32(std::span<const uint8_t> bytes, size_t offset) {
  return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<uint32_t>(bytes[offset + 2]) << 16 |
         static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

void PutU32(std::vector<uint8_t>* out, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    (*out)[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// True when [offset, offset + size) lies inside a blob of `blob_size` bytes.
bool InBounds(uint64_t offset, uint64_t size, uint64_t blob_size) {
  // Subtracting instead of adding offset + size means no sum is ever formed, so the test holds for
  // any 64-bit inputs.
  return offset <= blob_size && size <= blob_size - offset;
}

void AlignTo(std::vector<uint8_t>* out, size_t alignment) {
  while (out->size() % alignment != 0)
    out->push_back(0);
}

}  // namespace

int CompareKeys(const ResourceKey& a, const ResourceKey& b) {
  if (a.is_id != b.is_id)
    return a.is_id ? 1 : -1;
  if (a.is_id)
    return a.id == b.id ? 0 : (a.id < b.id ? -1 : 1);
  return CompareNamesIgnoringAsciiCase(a.name, b.name);
}

bool KeysMatch(const ResourceKey& a, const ResourceKey& b) {
  return CompareKeys(a, b) == 0;
}

std::optional<std::vector<uint8_t>> SerializeResources(std::vector<ResourceItem> items,
                                                       std::string* error) {
  // The comparator folds case the same way KeysMatch does, so any two items that KeysMatch end up
  // adjacent and the duplicate check below only compares neighbours.
  std::sort(items.begin(), items.end(), [](const ResourceItem& a, const ResourceItem& b) {
    if (int c = CompareKeys(a.type, b.type))
      return c < 0;
    if (int c = CompareKeys(a.name, b.name))
      return c < 0;
    return a.language < b.language;
  });
  for (size_t i = 0; i < items.size(); ++i) {
    if ((!items[i].type.is_id && items[i].type.name.empty()) ||
        (!items[i].name.is_id && items[i].name.name.empty())) {
      *error = "a resource type or name is empty";
      return std::nullopt;
    }
    if (i > 0 && KeysMatch(items[i - 1].type, items[i].type) &&
        KeysMatch(items[i - 1].name, items[i].name) && items[i - 1].language == items[i].language) {
      *error = "two resources have the same type, name and language";
      return std::nullopt;
    }
  }

  // Zero-filled, so the reserved header word and each record's last word stay 0; everything else
  // is appended after the table at 16 + 32 * count.
  std::vector<uint8_t> out(kHeaderSize + items.size() * kRecordSize, 0);
  std::memcpy(out.data(), kMagic, sizeof(kMagic));
  PutU32(&out, 4, kVersion);
  PutU32(&out, 8, static_cast<uint32_t>(items.size()));

  constexpr uint64_t kLimit = std::numeric_limits<uint32_t>::max();
  // Fills the 8-byte key field at record_field: an id as (id, 0), a name as (blob offset, UTF-16
  // length) with its units appended little-endian. The clamps to kLimit only keep the casts
  // defined; the size check after each item rejects such a blob.
  auto append_key = [&](const ResourceKey& key, size_t record_field) {
    if (key.is_id) {
      PutU32(&out, record_field, key.id);
      PutU32(&out, record_field + 4, 0);
      return;
    }
    AlignTo(&out, 2);
    PutU32(&out, record_field, static_cast<uint32_t>(std::min<uint64_t>(out.size(), kLimit)));
    PutU32(&out, record_field + 4,
           static_cast<uint32_t>(std::min<uint64_t>(key.name.size(), kLimit)));
    for (char16_t unit : key.name) {
      out.push_back(static_cast<uint8_t>(unit));
      out.push_back(static_cast<uint8_t>(unit >> 8));
    }
  };
  for (size_t i = 0; i < items.size(); ++i) {
    const size_t record = kHeaderSize + i * kRecordSize;
    append_key(items[i].type, record);
    append_key(items[i].name, record + 8);
    PutU32(&out, record + 16, items[i].language);
    // Data starts 8-aligned so that a caller may read wide text in place.
    AlignTo(&out, 8);
    // With the sample items, "CONFIG" lands at 144, "Settings" at 156, and data pads from 172 to
    // 176, so "x=1" occupies 176 to 179; the last record's empty data sits at 200, the blob's end.
    PutU32(&out, record + 20, static_cast<uint32_t>(std::min<uint64_t>(out.size(), kLimit)));
    PutU32(&out, record + 24,
           static_cast<uint32_t>(std::min<uint64_t>(items[i].data.size(), kLimit)));
    out.insert(out.end(), items[i].data.begin(), items[i].data.end());
    if (out.size() > kLimit) {
      *error = "the resources do not fit 32-bit offsets";
      return std::nullopt;
    }
  }
  return out;
}

// Names and data are checked later, per record, in GetEntry. The count is 64-bit: a 200-byte blob
// allows (200 - 16) / 32 = 5 records, so a count of 0xFFFFFFFF is refused.
std::optional<ResourceDirectory> ResourceDirectory::Parse(std::span<const uint8_t> blob) {
  if (blob.size() < kHeaderSize || std::memcmp(blob.data(), kMagic, sizeof(kMagic)) != 0 ||
      ReadU32(blob, 4) != kVersion) {
    return std::nullopt;
  }
  const uint64_t count = ReadU32(blob, 8);
  if (count > (blob.size() - kHeaderSize) / kRecordSize)
    return std::nullopt;
  return ResourceDirectory(blob, static_cast<size_t>(count));
}

// Length 0 means an id held in value, refused above 0xFFFF. The byte size is doubled in 64 bits,
// so 0x80000001 units need 0x100000002 bytes rather than 2; a name read here is never empty.
std::optional<ResourceKey> ResourceDirectory::ReadKey(uint32_t value, uint32_t length) const {
  if (length == 0) {
    if (value > 0xFFFF)
      return std::nullopt;
    return ResourceKey::Id(static_cast<uint16_t>(value));
  }
  if (!InBounds(value, uint64_t{length} * 2, blob_.size()))
    return std::nullopt;
  std::u16string name(length, u'\0');
  for (uint32_t i = 0; i < length; ++i) {
    const size_t at = value + size_t{i} * 2;
    name[i] = static_cast<char16_t>(blob_[at] | blob_[at + 1] << 8);
  }
  return ResourceKey::Name(std::move(name));
}

// The record lies inside the blob because Parse bounded record_count_. All fields are read before
// any is checked, and one bad key, language or data range makes the whole record nothing; names
// are copied, data stays a view.
std::optional<ResourceDirectory::Entry> ResourceDirectory::GetEntry(size_t index) const {
  if (index >= record_count_)
    return std::nullopt;
  const size_t record = kHeaderSize + index * kRecordSize;
  std::optional<ResourceKey> type = ReadKey(ReadU32(blob_, record), ReadU32(blob_, record + 4));
  std::optional<ResourceKey> name =
      ReadKey(ReadU32(blob_, record + 8), ReadU32(blob_, record + 12));
  const uint32_t language = ReadU32(blob_, record + 16);
  const uint32_t data_offset = ReadU32(blob_, record + 20);
  const uint32_t data_size = ReadU32(blob_, record + 24);
  if (!type || !name || language > 0xFFFF || !InBounds(data_offset, data_size, blob_.size()))
    return std::nullopt;
  Entry entry;
  entry.type = std::move(*type);
  entry.name = std::move(*name);
  entry.language = static_cast<uint16_t>(language);
  entry.data = blob_.subspan(data_offset, data_size);
  return entry;
}

const uint8_t* ResourceDirectory::RecordAddress(size_t index) const {
  return blob_.data() + kHeaderSize + index * kRecordSize;
}

// Compares addresses as integers and gives nothing for an address before the first record, one not
// a multiple of 32 bytes from it, or one at index record_count_ or beyond: first + 33 leaves
// remainder 1.
std::optional<size_t> ResourceDirectory::IndexOfRecord(const void* address) const {
  const auto at = reinterpret_cast<uintptr_t>(address);
  const auto first = reinterpret_cast<uintptr_t>(blob_.data()) + kHeaderSize;
  if (at < first || (at - first) % kRecordSize != 0)
    return std::nullopt;
  const uintptr_t index = (at - first) / kRecordSize;
  if (index >= record_count_)
    return std::nullopt;
  return static_cast<size_t>(index);
}

std::optional<std::span<const uint8_t>> FindResourceNote(std::span<const uint8_t> notes,
                                                         size_t alignment) {
  if (alignment != 8)
    alignment = 4;
  // Descriptor and next note start at `alignment` from the segment's start.
  auto align_up = [alignment](uint64_t offset) {
    return (offset + alignment - 1) / alignment * alignment;
  };
  constexpr size_t kNoteHeader = 12;
  size_t at = 0;
  while (notes.size() - at >= kNoteHeader) {
    const uint64_t name_size = ReadU32(notes, at);
    const uint64_t desc_size = ReadU32(notes, at + 4);
    const uint32_t type = ReadU32(notes, at + 8);
    // Offsets are 64-bit, so adding a 32-bit size never wraps. A "GNU" owner at 0 (size 4 with its
    // NUL) puts the name at 12 and the descriptor at align_up(16) = 16.
    const uint64_t name_at = at + kNoteHeader;
    const uint64_t desc_at = align_up(name_at + name_size);
    if (!InBounds(name_at, name_size, notes.size()) || !InBounds(desc_at, desc_size, notes.size()))
      return std::nullopt;
    // sizeof(kNoteOwner) counts the trailing NUL, so the owner must match including that NUL.
    if (type == kNoteType && name_size == sizeof(kNoteOwner) &&
        std::memcmp(notes.data() + name_at, kNoteOwner, sizeof(kNoteOwner)) == 0) {
      return notes.subspan(desc_at, desc_size);
    }
    const uint64_t next = align_up(desc_at + desc_size);
    if (next >= notes.size())
      return std::nullopt;
    at = static_cast<size_t>(next);
  }
  return std::nullopt;
}

}  // namespace winsys::resource_format
