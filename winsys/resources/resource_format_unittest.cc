/*
 * Tests the resource blob format: round trips through SerializeResources and ResourceDirectory,
 * refusal of duplicate keys and empty names, and reads of truncated or corrupted blobs and note
 * runs. Each blob under test sits in an ExactCopy buffer of exactly its size, so AddressSanitizer
 * flags any read past the span the reader was given. Notes builds ELF note runs laid out the way
 * FindResourceNote walks them.
 */
#include "winsys/resources/resource_format.h"

#include <cstring>
#include <memory>
#include <vector>

#include "gtest/gtest.h"

namespace winsys::resource_format {
namespace {

std::vector<uint8_t> Bytes(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Given out of directory order, with ids before the name, so the round trip exercises sorting; the
// last two share type and name and differ only in language, and the last has empty data.
std::vector<ResourceItem> SampleItems() {
  std::vector<ResourceItem> items;
  items.push_back({ResourceKey::Id(6), ResourceKey::Id(317), 1033, Bytes("block")});
  items.push_back(
      {ResourceKey::Name(u"CONFIG"), ResourceKey::Name(u"Settings"), 1033, Bytes("x=1")});
  items.push_back({ResourceKey::Id(10), ResourceKey::Id(1), 1031, Bytes("de")});
  items.push_back({ResourceKey::Id(10), ResourceKey::Id(1), 1033, Bytes("")});
  return items;
}

void PutU32(std::vector<uint8_t>* blob, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    (*blob)[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A heap copy of exactly `size` bytes, so that AddressSanitizer reports any
// read past it.
std::unique_ptr<uint8_t[]> ExactCopy(const std::vector<uint8_t>& blob, size_t size) {
  auto copy = std::make_unique<uint8_t[]>(size);
  if (size)
    std::memcpy(copy.get(), blob.data(), size);
  return copy;
}

TEST(ResourceFormat, RoundTripKeepsEveryResourceInDirectoryOrder) {
  std::string error;
  std::optional<std::vector<uint8_t>> blob = SerializeResources(SampleItems(), &error);
  ASSERT_TRUE(blob) << error;
  std::optional<ResourceDirectory> directory = ResourceDirectory::Parse(*blob);
  ASSERT_TRUE(directory);
  ASSERT_EQ(4u, directory->record_count());

  // Names first, then ids ascending; languages ascending within a name.
  struct Expected {
    ResourceKey type;
    ResourceKey name;
    uint16_t language;
    std::string data;
  };
  const Expected kExpected[] = {
      {ResourceKey::Name(u"CONFIG"), ResourceKey::Name(u"Settings"), 1033, "x=1"},
      {ResourceKey::Id(6), ResourceKey::Id(317), 1033, "block"},
      {ResourceKey::Id(10), ResourceKey::Id(1), 1031, "de"},
      {ResourceKey::Id(10), ResourceKey::Id(1), 1033, ""},
  };
  for (size_t i = 0; i < 4; ++i) {
    std::optional<ResourceDirectory::Entry> entry = directory->GetEntry(i);
    ASSERT_TRUE(entry) << i;
    // Names come back in their written case; only comparison folds case.
    EXPECT_EQ(kExpected[i].type, entry->type) << i;
    EXPECT_EQ(kExpected[i].name, entry->name) << i;
    EXPECT_EQ(kExpected[i].language, entry->language) << i;
    EXPECT_EQ(kExpected[i].data, std::string(entry->data.begin(), entry->data.end())) << i;
    // RecordAddress and IndexOfRecord must invert each other for every valid index.
    EXPECT_EQ(i, directory->IndexOfRecord(directory->RecordAddress(i)));
    // Data starts 8-aligned in the blob, for in-place reads of wide text.
    EXPECT_EQ(0u, static_cast<size_t>(entry->data.data() - blob->data()) % 8) << i;
  }
  EXPECT_FALSE(directory->GetEntry(4));
  // One byte into record 0 is not a record start, RecordAddress(4) is just past the table, and the
  // blob start lies before the first record.
  EXPECT_FALSE(directory->IndexOfRecord(directory->RecordAddress(0) + 1));
  EXPECT_FALSE(directory->IndexOfRecord(directory->RecordAddress(4)));
  EXPECT_FALSE(directory->IndexOfRecord(blob->data()));
}

TEST(ResourceFormat, SerializeRefusesDuplicatesAndEmptyNames) {
  std::string error;
  std::vector<ResourceItem> duplicate = SampleItems();
  // Names compare without ASCII case, as lookups do.
  duplicate.push_back({ResourceKey::Name(u"config"), ResourceKey::Name(u"SETTINGS"), 1033, {}});
  EXPECT_FALSE(SerializeResources(duplicate, &error));
  EXPECT_NE(std::string::npos, error.find("same type, name and language"));

  std::vector<ResourceItem> empty_name = SampleItems();
  // This item collides with no sample key, so only its empty name can cause the refusal.
  empty_name.push_back({ResourceKey::Id(10), ResourceKey::Name(u""), 0, {}});
  EXPECT_FALSE(SerializeResources(empty_name, &error));
}

TEST(ResourceFormat, EveryTruncationIsRefusedOrReadInsideTheBlob) {
  std::string error;
  const std::vector<uint8_t> blob = *SerializeResources(SampleItems(), &error);
  // The sample blob is 200 bytes. Any cut Parse refuses must be shorter than the 144-byte header
  // and record table, and any entry it does return must end inside the cut.
  for (size_t size = 0; size < blob.size(); ++size) {
    std::unique_ptr<uint8_t[]> copy = ExactCopy(blob, size);
    std::optional<ResourceDirectory> directory =
        ResourceDirectory::Parse(std::span<const uint8_t>(copy.get(), size));
    if (!directory) {
      EXPECT_LT(size, kHeaderSize + 4 * kRecordSize) << size;
      continue;
    }
    size_t readable = 0;
    for (size_t i = 0; i < directory->record_count(); ++i) {
      std::optional<ResourceDirectory::Entry> entry = directory->GetEntry(i);
      if (!entry)
        continue;
      ++readable;
      EXPECT_LE(entry->data.data() + entry->data.size(), copy.get() + size) << size;
    }
    // The last record's data ends the blob, so a cut always loses it.
    EXPECT_LT(readable, 4u) << size;
  }
}

TEST(ResourceFormat, CorruptFieldsAreRefused) {
  std::string error;
  const std::vector<uint8_t> good = *SerializeResources(SampleItems(), &error);
  const size_t first = kHeaderSize;                 // CONFIG/Settings: both keys are names.
  const size_t second = kHeaderSize + kRecordSize;  // 6/317: both keys are ids.
  struct Case {
    const char* what;
    size_t offset;
    uint32_t value;
    bool parses;
    size_t broken_record;
  };
  // Each case overwrites one u32 of a good blob. Header cases must fail Parse, and record cases
  // must parse with GetEntry refusing only broken_record. The name length case relies on 64-bit
  // doubling, and "id above 16 bits" patches the name value of a key whose length is 0.
  const Case kCases[] = {
      {"bad magic", 0, 0x5352564c, false, 0},
      {"bad version", 4, 2, false, 0},
      {"more records than fit", 8, 0x08000000, false, 0},
      {"record count wraps", 8, 0xFFFFFFFF, false, 0},
      {"type name past the end", first + 0, 0xFFFFFFF0, true, 0},
      {"type name too long", first + 4, 0x7FFFFFFF, true, 0},
      {"name length wraps when doubled", first + 12, 0x80000001, true, 0},
      {"id above 16 bits", second + 8, 0x10000, true, 1},
      {"language above 16 bits", second + 16, 0x10409, true, 1},
      {"data offset past the end", second + 20, 0xFFFFFFFF, true, 1},
      {"data size past the end", second + 24, 0xFFFFFFFF, true, 1},
  };
  for (const Case& c : kCases) {
    std::vector<uint8_t> blob = good;
    PutU32(&blob, c.offset, c.value);
    std::unique_ptr<uint8_t[]> copy = ExactCopy(blob, blob.size());
    std::optional<ResourceDirectory> directory =
        ResourceDirectory::Parse(std::span<const uint8_t>(copy.get(), blob.size()));
    ASSERT_EQ(c.parses, directory.has_value()) << c.what;
    if (!directory)
      continue;
    for (size_t i = 0; i < directory->record_count(); ++i)
      EXPECT_EQ(i != c.broken_record, directory->GetEntry(i).has_value()) << c.what << " " << i;
  }
}

// Builds a run of notes: {owner, type, descriptor} padded to `alignment`.
struct Note {
  std::string owner;  // Without its NUL.
  uint32_t type;
  std::string descriptor;
};
// Owner size counts the NUL, and owner and descriptor are each padded to alignment measured from
// the run's start, matching what FindResourceNote expects.
std::vector<uint8_t> Notes(const std::vector<Note>& notes, size_t alignment) {
  std::vector<uint8_t> out;
  auto pad = [&] {
    while (out.size() % alignment)
      out.push_back(0);
  };
  for (const Note& note : notes) {
    const size_t at = out.size();
    out.resize(at + 12);
    PutU32(&out, at, static_cast<uint32_t>(note.owner.size() + 1));
    PutU32(&out, at + 4, static_cast<uint32_t>(note.descriptor.size()));
    PutU32(&out, at + 8, note.type);
    out.insert(out.end(), note.owner.begin(), note.owner.end());
    out.push_back(0);
    pad();
    out.insert(out.end(), note.descriptor.begin(), note.descriptor.end());
    pad();
  }
  return out;
}

TEST(ResourceFormat, FindsOurNoteAmongOthers) {
  for (size_t alignment : {4, 8}) {
    // Only the last note has both the WinsysRsrc owner and kNoteType; each earlier one misses at
    // least one condition, so matching on either alone would return the wrong descriptor.
    const std::vector<uint8_t> notes = Notes({{"GNU", 3, "build-id-bytes"},
                                              {"WinsysRsrc", 7, "wrong type"},
                                              {"Other", kNoteType, "wrong owner"},
                                              {"WinsysRsrc", kNoteType, "ours"}},
                                             alignment);
    std::optional<std::span<const uint8_t>> found = FindResourceNote(notes, alignment);
    ASSERT_TRUE(found) << alignment;
    EXPECT_EQ("ours", std::string(found->begin(), found->end())) << alignment;
  }
}

TEST(ResourceFormat, NoteWalkStaysInsideTheSegment) {
  // With 4-byte alignment the first note spans 0 to 24 (12 + "GNU" and its NUL + "build-id"), and
  // ours starts at 24 with its descriptor at 48 to 52.
  const std::vector<uint8_t> notes =
      Notes({{"GNU", 3, "build-id"}, {"WinsysRsrc", kNoteType, "ours"}}, 4);
  // Every cut: the note is found whole, or not at all.
  for (size_t size = 0; size <= notes.size(); ++size) {
    std::unique_ptr<uint8_t[]> copy = ExactCopy(notes, size);
    // Cuts of 48 to 51 bytes hold our header and owner but not all of "ours", so the descriptor
    // bounds check must keep it from being returned.
    std::optional<std::span<const uint8_t>> found =
        FindResourceNote(std::span<const uint8_t>(copy.get(), size), 4);
    if (size >= notes.size()) {
      ASSERT_TRUE(found);
      EXPECT_EQ("ours", std::string(found->begin(), found->end()));
    } else if (found) {
      EXPECT_LE(found->data() + found->size(), copy.get() + size) << size;
      EXPECT_EQ("ours", std::string(found->begin(), found->end())) << size;
    }
  }
  // Sizes that would wrap or reach past the segment.
  for (uint32_t bad : {0xFFFFFFFFu, 0xFFFFFFFDu, 0x7FFFFFFFu, 100u}) {
    // Added in 32 bits, 12 + 0xFFFFFFFD would wrap to 9; the walk's 64-bit offsets keep it large,
    // and 100 simply reaches past the 52-byte run.
    std::vector<uint8_t> broken = notes;
    PutU32(&broken, 0, bad);  // First note's owner size.
    EXPECT_FALSE(FindResourceNote(broken, 4)) << bad;
    broken = notes;
    PutU32(&broken, 4, bad);  // First note's descriptor size.
    EXPECT_FALSE(FindResourceNote(broken, 4)) << bad;
  }
}

}  // namespace
}  // namespace winsys::resource_format
