// The binary layout of a module's resources, shared by the resource writer
// (which builds it at build time) and the resource calls (which read it from
// the loaded module).
//
// A resource is a (type, name, language) key and its bytes; type and name are
// each a 16-bit integer id or a UTF-16 name. The layout, all integers
// little-endian:
//
//   header   16 bytes: "KVRS", version (u32, 1), record count (u32), 0 (u32)
//   records  32 bytes each: type value, type length, name value, name length,
//            language, data offset, data size, 0 (all u32)
//   names and data, anywhere after the records
//
// A key with length 0 is the integer id `value` (at most 0xFFFF); otherwise
// it is `length` UTF-16 units at blob offset `value`. Offsets count from the
// start of the blob. The reader treats a blob as hostile: every offset and
// size is checked against the blob before use, and a record that fails the
// check is reported as corrupt rather than read.
//
// Callers outside winsys/resources and tools/resource_writer use
// winsys/resources/resources.h instead.

#ifndef WINSYS_RESOURCES_RESOURCE_FORMAT_H_
#define WINSYS_RESOURCES_RESOURCE_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace winsys::resource_format {

inline constexpr char kMagic[4] = {'K', 'V', 'R', 'S'};
inline constexpr uint32_t kVersion = 1;
inline constexpr size_t kHeaderSize = 16;
inline constexpr size_t kRecordSize = 32;

// The ELF note that carries the blob inside a module: owner name and type.
inline constexpr char kNoteOwner[] = "WinsysRsrc";
inline constexpr uint32_t kNoteType = 0x5253524b;  // "KRSR"

// A resource type or name: an integer id, or a name (never empty).
struct ResourceKey {
  bool is_id = true;
  uint16_t id = 0;
  std::u16string name;

  static ResourceKey Id(uint16_t id) { return {true, id, {}}; }
  static ResourceKey Name(std::u16string name) { return {false, 0, std::move(name)}; }

  friend bool operator==(const ResourceKey&, const ResourceKey&) = default;
};

// Orders keys as the resource directory lists them: names first (compared
// case-insensitively in ASCII), then ids ascending. Negative, zero or
// positive.
int CompareKeys(const ResourceKey& a, const ResourceKey& b);

// True when `a` and `b` name the same resource; names ignore ASCII case.
bool KeysMatch(const ResourceKey& a, const ResourceKey& b);

// One resource, as the writer collects it.
struct ResourceItem {
  ResourceKey type;
  ResourceKey name;
  uint16_t language = 0;
  std::vector<uint8_t> data;
};

// Builds the blob of `items`, sorted by type, name and language. Fails (no
// value, with `error` set) on two items with the same key, an empty name, or
// a blob that would not fit 32-bit offsets.
std::optional<std::vector<uint8_t>> SerializeResources(std::vector<ResourceItem> items,
                                                       std::string* error);

// A read-only view of a blob, which must outlive it.
class ResourceDirectory {
 public:
  // One record, checked: the key names are copied out, `data` lies inside
  // the blob.
  struct Entry {
    ResourceKey type;
    ResourceKey name;
    uint16_t language = 0;
    std::span<const uint8_t> data;
  };

  // A view of `blob`; nothing when the header is missing or wrong, or when
  // the record table does not fit in the blob.
  static std::optional<ResourceDirectory> Parse(std::span<const uint8_t> blob);

  size_t record_count() const { return record_count_; }

  // Record `index` (below record_count()); nothing when it is corrupt (a key
  // or its data outside the blob, an id above 0xFFFF, a language above
  // 0xFFFF).
  std::optional<Entry> GetEntry(size_t index) const;

  // The address of record `index`, which identifies it to callers.
  const uint8_t* RecordAddress(size_t index) const;

  // The index of the record at `address`, when `address` is the start of one
  // of this blob's records.
  std::optional<size_t> IndexOfRecord(const void* address) const;

 private:
  ResourceDirectory(std::span<const uint8_t> blob, size_t record_count)
      : blob_(blob), record_count_(record_count) {}

  std::optional<ResourceKey> ReadKey(uint32_t value, uint32_t length) const;

  std::span<const uint8_t> blob_;
  size_t record_count_;
};

// The descriptor of the first resource note (owner kNoteOwner, type
// kNoteType) in `notes`, a run of ELF notes as a PT_NOTE segment holds them
// with `alignment` (4 or 8) padding. Every header is bounded by `notes`;
// nothing when no well-formed note of ours is found.
std::optional<std::span<const uint8_t>> FindResourceNote(std::span<const uint8_t> notes,
                                                         size_t alignment);

}  // namespace winsys::resource_format

#endif  // WINSYS_RESOURCES_RESOURCE_FORMAT_H_
