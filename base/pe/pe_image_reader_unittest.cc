/*
 * Builds small mapped images byte by byte and checks PeImageView against them. MakeImage lays down
 * a DOS header pointing at NT headers at 0x80, with a 240-byte optional header and 16 directories.
 * SetDebugDirectory fills directory slot 6. SetDebugEntry writes the type, size and RVA of one
 * 28-byte entry in the table at 0x200. PutCodeView writes a record at a given RVA. The offsets
 * used here repeat the reader's own field offsets, so changing one side needs the other.
 */
#include "base/pe/pe_image_reader.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace base::win {
namespace {

// All three lie inside the default 0x400-byte image. The NT headers at 0x80 run to 0x140 (0x80 +
// 192). The table at 0x200 has room for 9 full entries before 0x300, where records start.
constexpr uint32_t kNtOffset = 0x80;
constexpr uint32_t kDebugDirRva = 0x200;
constexpr uint32_t kCodeViewRva = 0x300;

// Each field holds different values, so a swapped or misread part of the GUID shows up as a
// mismatch.
const winsys::GUID kGuid = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};

// Little-endian, matching what the reader's Read16 and Read32 expect.
void Put16(std::vector<uint8_t>& image, size_t at, uint16_t v) {
  image[at] = static_cast<uint8_t>(v);
  image[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(std::vector<uint8_t>& image, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    image[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A small mapped 64-bit image: DOS header, NT headers with 16 data
// directories, and room for debug entries and CodeView records.
std::vector<uint8_t> MakeImage(size_t size = 0x400) {
  std::vector<uint8_t> image(size, 0);
  image[0] = 'M';
  image[1] = 'Z';
  Put32(image, 60, kNtOffset);
  std::memcpy(&image[kNtOffset], "PE\0\0", 4);
  // 240 passes the reader's 168-byte minimum, and 16 directories put slot 6 in range.
  Put16(image, kNtOffset + 20, 240);
  Put32(image, kNtOffset + 132, 16);
  return image;
}

void SetDebugDirectory(std::vector<uint8_t>& image, uint32_t rva, uint32_t size) {
  // NT+184 is directory slot 6 (136 + 6 * 8), the debug directory; its size follows at NT+188.
  Put32(image, kNtOffset + 184, rva);
  Put32(image, kNtOffset + 188, size);
}

void SetDebugEntry(std::vector<uint8_t>& image,
                   int index,
                   uint32_t type,
                   uint32_t data_size,
                   uint32_t data_rva) {
  // For example, index 2 lands at 0x200 + 56 = 0x238.
  const size_t at = kDebugDirRva + 28 * index;
  Put32(image, at + 12, type);
  Put32(image, at + 16, data_size);
  Put32(image, at + 20, data_rva);
}

// Writes an "RSDS" record at `rva`; returns its size including the NUL.
uint32_t PutCodeView(std::vector<uint8_t>& image,
                     uint32_t rva,
                     const winsys::GUID& guid,
                     uint32_t age,
                     const std::string& name) {
  Put32(image, rva, 0x53445352);
  Put32(image, rva + 4, guid.Data1);
  Put16(image, rva + 8, guid.Data2);
  Put16(image, rva + 10, guid.Data3);
  std::memcpy(&image[rva + 12], guid.Data4, 8);
  Put32(image, rva + 20, age);
  std::memcpy(&image[rva + 24], name.data(), name.size());
  image[rva + 24 + name.size()] = 0;
  // For "x.pdb" this is 24 + 5 + 1 = 30, which clears the reader's 28-byte minimum.
  return static_cast<uint32_t>(24 + name.size() + 1);
}

TEST(PeImageViewTest, HeadersAndRvas) {
  std::vector<uint8_t> image = MakeImage();
  PeImageView view(image.data(), image.size());
  EXPECT_EQ(image.data() + kNtOffset, view.GetNtHeaders());
  EXPECT_EQ(nullptr, view.RvaToAddress(0));
  EXPECT_EQ(image.data() + 0x10, view.RvaToAddress(0x10));
  // 0x400 is one past the last byte and 0xFFFFFFFF is far past it; both fail the containment check
  // rather than wrapping.
  EXPECT_EQ(nullptr, view.RvaToAddress(0x400));
  EXPECT_EQ(nullptr, view.RvaToAddress(0xFFFFFFFF));
}

TEST(PeImageViewTest, ReadsCodeViewRecordAfterOtherEntryTypes) {
  std::vector<uint8_t> image = MakeImage();
  // With the 16-character name, size is 24 + 16 + 1 = 41.
  const uint32_t size = PutCodeView(image, kCodeViewRva, kGuid, 7, "kavenset.exe.pdb");
  SetDebugDirectory(image, kDebugDirRva, 3 * 28);
  SetDebugEntry(image, 0, /*type=*/13, size, kCodeViewRva);        // another type
  SetDebugEntry(image, 1, /*type=*/2, size, kCodeViewRva);         // the CodeView one
  // No record is written at this RVA, so the lookup would fail if it got here. Success therefore
  // shows the search stops at entry 1.
  SetDebugEntry(image, 2, /*type=*/2, size, kCodeViewRva + 0x40);  // never reached

  winsys::GUID guid = {};
  uint32_t age = 0;
  const char* name = nullptr;
  size_t length = 0;
  PeImageView view(image.data(), image.size());
  ASSERT_TRUE(view.GetDebugId(&guid, &age, &name, &length));
  EXPECT_EQ(kGuid, guid);
  EXPECT_EQ(7u, age);
  EXPECT_EQ("kavenset.exe.pdb", std::string(name, length));
  // Every output is optional.
  EXPECT_TRUE(view.GetDebugId(nullptr, nullptr, nullptr, nullptr));
}

TEST(PeImageViewTest, SkipsEntriesThatAreNotUsableCodeView) {
  std::vector<uint8_t> image = MakeImage();
  const uint32_t size = PutCodeView(image, kCodeViewRva, kGuid, 3, "good.pdb");
  winsys::GUID other = kGuid;
  other.Data1 = 0xDEADBEEF;
  PutCodeView(image, 0x380, other, 9, "bad.pdb");
  image[0x380] = 'X';                                   // signature broken
  // 139 / 28 gives 4 entries; a fifth would need 140 bytes.
  SetDebugDirectory(image, kDebugDirRva, 4 * 28 + 27);  // trailing partial entry ignored
  SetDebugEntry(image, 0, 2, 27, kCodeViewRva);         // too small
  SetDebugEntry(image, 1, 2, size, 0);                  // no data
  SetDebugEntry(image, 2, 2, size, 0x380);              // not "RSDS"
  SetDebugEntry(image, 3, 2, size, kCodeViewRva);

  winsys::GUID guid = {};
  uint32_t age = 0;
  // Only entry 3 passes. Age 3 rather than 9 shows the result comes from the record at
  // kCodeViewRva, not the one at 0x380.
  ASSERT_TRUE(PeImageView(image.data(), image.size()).GetDebugId(&guid, &age, nullptr, nullptr));
  EXPECT_EQ(kGuid, guid);
  EXPECT_EQ(3u, age);
}

TEST(PeImageViewTest, NameWithoutNulEndsAtDataEnd) {
  std::vector<uint8_t> image = MakeImage();
  PutCodeView(image, kCodeViewRva, kGuid, 1, "abcdefgh");
  SetDebugDirectory(image, kDebugDirRva, 28);
  // The data ends after "abcd"; the NUL lies beyond it.
  SetDebugEntry(image, 0, 2, 24 + 4, kCodeViewRva);
  const char* name = nullptr;
  // Starting at 99 shows that the length is written, not left over.
  size_t length = 99;
  ASSERT_TRUE(PeImageView(image.data(), image.size()).GetDebugId(nullptr, nullptr, &name, &length));
  // max_length is 28 - 24 = 4, so strnlen stops before the NUL.
  EXPECT_EQ("abcd", std::string(name, length));
}

// Malformed or hostile headers fail instead of reading outside the image.
TEST(PeImageViewTest, RejectsMissingOrOutOfBoundsStructures) {
  // view_size lets a case cut the view short without touching the bytes, so the header reads
  // themselves fall outside it.
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>&);
    size_t view_size;  // 0: the whole image
  };
  // 0xFFFFFF00 reads as -256. 0x3F0 + 24 passes 0x400. A 28-byte directory at 0x3F0 ends at 0x40C.
  // 0xFFFFFFF0 / 28 is 153391688 entries. A 0x200-byte record at 0x300 ends at 0x500. A record at
  // 0x3FF has only 1 byte left. A view of 278 bytes is short of the 312 the slot check needs. 40
  // bytes cannot hold the offset field at 60.
  const Case kCases[] = {
      {"no debug directory", [](std::vector<uint8_t>& i) { SetDebugDirectory(i, 0, 0); }, 0},
      {"six directories", [](std::vector<uint8_t>& i) { Put32(i, kNtOffset + 132, 6); }, 0},
      {"short optional header", [](std::vector<uint8_t>& i) { Put16(i, kNtOffset + 20, 167); }, 0},
      {"negative NT offset", [](std::vector<uint8_t>& i) { Put32(i, 60, 0xFFFFFF00); }, 0},
      {"NT offset past the end", [](std::vector<uint8_t>& i) { Put32(i, 60, 0x3F0); }, 0},
      {"debug directory past the end",
       [](std::vector<uint8_t>& i) { SetDebugDirectory(i, 0x3F0, 28); }, 0},
      {"huge entry count",
       [](std::vector<uint8_t>& i) { SetDebugDirectory(i, kDebugDirRva, 0xFFFFFFF0); }, 0},
      {"record size past the end",
       [](std::vector<uint8_t>& i) { SetDebugEntry(i, 0, 2, 0x200, kCodeViewRva); }, 0},
      {"record at the last byte",
       [](std::vector<uint8_t>& i) { SetDebugEntry(i, 0, 2, 28, 0x3FF); }, 0},
      {"view ends inside the directories", nullptr, kNtOffset + 150},
      {"view shorter than the DOS header", nullptr, 40},
  };
  for (const Case& c : kCases) {
    std::vector<uint8_t> image = MakeImage();
    const uint32_t size = PutCodeView(image, kCodeViewRva, kGuid, 1, "x.pdb");
    SetDebugDirectory(image, kDebugDirRva, 28);
    SetDebugEntry(image, 0, 2, size, kCodeViewRva);
    // The undamaged image must succeed first, so a later failure comes only from that case's
    // damage.
    ASSERT_TRUE(
        PeImageView(image.data(), image.size()).GetDebugId(nullptr, nullptr, nullptr, nullptr))
        << c.what;
    if (c.damage)
      c.damage(image);
    // A view_size of 0 means the whole image.
    const size_t view_size = c.view_size ? c.view_size : image.size();
    const char* name = nullptr;
    size_t length = 0;
    EXPECT_FALSE(PeImageView(image.data(), view_size).GetDebugId(nullptr, nullptr, &name, &length))
        << c.what;
  }
}

}  // namespace
}  // namespace base::win
