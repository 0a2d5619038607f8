/*
 * Tests MemoryMappedFile against real files in a fresh temporary directory. Each test writes a
 * patterned file or a hand-built PE image, maps it in one access mode and checks three things: the
 * mapped bytes, the reported length, and what the file holds or allows once the map is gone.
 * Failing cases check that the object stays empty and releases the file.
 */
#include "base/files/memory_mapped_file.h"

#include <cstring>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "gtest/gtest.h"
#include "winsys/files/files.h"

namespace base {
namespace {

class MemoryMappedFileTest : public testing::Test {
 protected:
  // Each test gets its own directory, so file names can repeat across tests.
  void SetUp() override { ASSERT_TRUE(temp_dir_.CreateUniqueTempDir()); }

  FilePath PathOf(std::u16string_view name) const { return temp_dir_.GetPath().Append(name); }

  // A file whose byte i is i * 31 mod 256.
  FilePath MakeFile(std::u16string_view name, size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
      data[i] = static_cast<char>(i * 31);
    const FilePath path = PathOf(name);
    EXPECT_TRUE(WriteFile(path, data));
    return path;
  }

  ScopedTempDir temp_dir_;
};

TEST_F(MemoryMappedFileTest, WholeFileAccessModes) {
  const FilePath path = MakeFile(u"whole", 1000);
  {
    MemoryMappedFile map;
    // Copy-on-write can be written in memory, and the write must not reach the file.
    ASSERT_TRUE(map.Initialize(path, MemoryMappedFile::ACCESS_COPY_ON_WRITE));
    EXPECT_EQ(1000u, map.length());
    EXPECT_EQ(static_cast<uint8_t>(999 * 31), map.data()[999]);
    map.data()[0] = 0xEE;  // Stays in this process.
    // A second initialization keeps the first mapping.
    EXPECT_FALSE(map.Initialize(path));
    EXPECT_EQ(0xEE, map.data()[0]);
  }
  std::string contents;
  ASSERT_TRUE(ReadFileToString(path, &contents));
  // Byte 0 of the pattern is 0 * 31 = 0, so the file still holds its original value.
  EXPECT_EQ(0, contents[0]);
  {
    MemoryMappedFile map;
    // A read-write write reaches the file once the map is destroyed at the end of the block.
    ASSERT_TRUE(map.Initialize(path, MemoryMappedFile::ACCESS_READ_WRITE));
    map.data()[0] = 0xEE;
  }
  ASSERT_TRUE(ReadFileToString(path, &contents));
  EXPECT_EQ('\xEE', contents[0]);

  struct Case {
    FilePath path;
    MemoryMappedFile::Access access;
  };
  // Empty and missing files fail to map. Extend fails because the path form has no size to extend
  // to. The code image case fails because the pattern starts with byte 0, not 'M'.
  const Case kFailing[] = {
      {MakeFile(u"empty", 0), MemoryMappedFile::ACCESS_READ_ONLY},
      {PathOf(u"missing"), MemoryMappedFile::ACCESS_READ_ONLY},
      {path, MemoryMappedFile::ACCESS_READ_WRITE_EXTEND},
      {path, MemoryMappedFile::ACCESS_CODE_IMAGE},
  };
  for (const Case& c : kFailing) {
    MemoryMappedFile map;
    EXPECT_FALSE(map.Initialize(c.path, c.access)) << c.path.AsUTF8Unsafe() << " " << c.access;
    EXPECT_FALSE(map.IsValid());
    EXPECT_EQ(0u, map.length());
  }
}

TEST_F(MemoryMappedFileTest, RegionStartsBelowTheOffset) {
  const FilePath path = MakeFile(u"region", 200'000);
  MemoryMappedFile map;
  File file(path, File::OPEN_IF_EXISTS | File::OPEN_READ);
  // The offset 70000 is not a multiple of the allocation granularity, so the view starts lower.
  // data() must still point at byte 70000.
  ASSERT_TRUE(map.Initialize(std::move(file), {70'000, 5'000}));
  EXPECT_EQ(5'000u, map.length());
  for (size_t i : {0u, 1u, 4'999u})
    EXPECT_EQ(static_cast<uint8_t>((70'000 + i) * 31), map.data()[i]) << i;

  MemoryMappedFile negative;
  // A negative offset is rejected before any mapping.
  EXPECT_FALSE(negative.Initialize(File(path, File::OPEN_IF_EXISTS | File::OPEN_READ), {-1, 10}));
  MemoryMappedFile beyond;
  // A read-only view longer than the 200,000-byte file cannot be mapped, and the object stays
  // invalid.
  EXPECT_FALSE(beyond.Initialize(File(path, File::OPEN_IF_EXISTS | File::OPEN_READ), {0, 300'000}));
  EXPECT_FALSE(beyond.IsValid());
}

TEST_F(MemoryMappedFileTest, ExtendGrowsTheFile) {
  const FilePath path = PathOf(u"grown");
  // The new file is empty; only the extend mapping gives it a size.
  File file(path, File::OPEN_CREATE_NEW | File::OPEN_READ | File::OPEN_WRITE);
  ASSERT_TRUE(file.IsValid());
  {
    MemoryMappedFile map;
    ASSERT_TRUE(
        map.Initialize(std::move(file), {0, 100'000}, MemoryMappedFile::ACCESS_READ_WRITE_EXTEND));
    EXPECT_EQ(100'000u, map.length());
    // Writes the last ten bytes of the region, which lie beyond the file's original end.
    std::memcpy(map.data() + 99'990, "0123456789", 10);
  }
  int64_t size = 0;
  ASSERT_TRUE(GetFileSize(path, &size));
  EXPECT_EQ(100'000, size);
  std::string contents;
  ASSERT_TRUE(ReadFileToString(path, &contents));
  EXPECT_EQ("0123456789", contents.substr(99'990));

  MemoryMappedFile overflow;
  // The region's end, 1 + INT64_MAX, overflows int64_t and is rejected before mapping.
  EXPECT_FALSE(overflow.Initialize(
      File(path, File::OPEN_IF_EXISTS | File::OPEN_READ | File::OPEN_WRITE),
      {1, static_cast<uint64_t>(INT64_MAX)}, MemoryMappedFile::ACCESS_READ_WRITE_EXTEND));
}

// PE headers: DOS header pointing at NT headers at 0x80, a 240-byte optional
// header of the given magic with SizeOfImage set; the rest is a byte pattern.
std::string MakePeImage(size_t file_size, uint32_t size_of_image, uint16_t magic = 0x20B) {
  constexpr size_t kNt = 0x80;
  std::string image(file_size, '\0');
  // The pattern starts at 0x200, so header bytes not set below stay zero.
  for (size_t i = 0x200; i < file_size; ++i)
    image[i] = static_cast<char>(i * 7);
  // Writes `value` in little-endian order, the byte order of PE fields.
  auto put = [&](size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
      image[at + i] = static_cast<char>(value >> (8 * i));
  };
  image[0] = 'M';
  image[1] = 'Z';
  // Offset 60 holds the NT headers' position.
  put(60, kNt, 4);
  image.replace(kNt, 4, "PE\0\0", 4);
  // The optional header size of 240 passes the 60-byte minimum.
  put(kNt + 20, 240, 2);
  put(kNt + 24, magic, 2);
  put(kNt + 24 + 56, size_of_image, 4);
  return image;
}

TEST_F(MemoryMappedFileTest, CodeImageIsMappedToItsSizeInMemory) {
  struct Case {
    const char* what;
    std::string bytes;
    uint64_t length;  // 0: the map fails
  };
  std::string bad_signature = MakePeImage(0x400, 0x400);
  // Replaces the 'E' of the signature.
  bad_signature[0x81] = 'X';
  std::string short_optional_header = MakePeImage(0x400, 0x400);
  // 59 bytes is one short of covering SizeOfImage.
  short_optional_header[0x80 + 20] = 59;
  std::string far_headers = MakePeImage(0x400, 0x400);
  far_headers[60] = static_cast<char>(0xF0);
  far_headers[61] = 0x03;  // NT headers at 0x3F0: the optional header is cut off
  const Case kCases[] = {
      {"whole file", MakePeImage(0x400, 0x400), 0x400},
      {"shorter image", MakePeImage(0x1000, 0x300), 0x300},
      {"PE32", MakePeImage(0x400, 0x400, 0x10B), 0x400},
      {"image larger than the file", MakePeImage(0x400, 0x401), 0},
      {"no size", MakePeImage(0x400, 0), 0},
      {"unknown magic", MakePeImage(0x400, 0x400, 0x107), 0},
      {"no PE signature", bad_signature, 0},
      {"optional header too short", short_optional_header, 0},
      {"headers past the end", far_headers, 0},
      {"not an image", std::string(0x400, 'x'), 0},
  };
  for (const Case& c : kCases) {
    const FilePath path = PathOf(u"image.exe");
    ASSERT_TRUE(WriteFile(path, c.bytes)) << c.what;
    {
      MemoryMappedFile map;
      // A length of 0 marks a case expected to fail.
      EXPECT_EQ(c.length != 0, map.Initialize(path, MemoryMappedFile::ACCESS_CODE_IMAGE)) << c.what;
      EXPECT_EQ(c.length, map.length()) << c.what;
      if (map.IsValid()) {
        // The mapped bytes are the file's own bytes, not a laid-out image.
        EXPECT_EQ(0, std::memcmp(c.bytes.data(), map.data(), c.length)) << c.what;
      } else {
        // Nothing is kept open after a failure.
        EXPECT_TRUE(File(path, File::OPEN_IF_EXISTS | File::OPEN_WRITE).IsValid()) << c.what;
      }
    }
    // The map is destroyed at the end of the block, so each case starts from a freshly written
    // file.
    ASSERT_TRUE(DeleteFile(path)) << c.what;
  }
}

TEST_F(MemoryMappedFileTest, CodeImageKeepsWritersOut) {
  const FilePath path = PathOf(u"image.exe");
  ASSERT_TRUE(WriteFile(path, MakePeImage(0x800, 0x600)));
  {
    MemoryMappedFile map;
    ASSERT_TRUE(map.Initialize(path, MemoryMappedFile::ACCESS_CODE_IMAGE));
    // Writers are kept out while the image is mapped, but readers are not.
    EXPECT_FALSE(File(path, File::OPEN_IF_EXISTS | File::OPEN_WRITE).IsValid());
    EXPECT_TRUE(File(path, File::OPEN_IF_EXISTS | File::OPEN_READ).IsValid());
  }
  // Destroying the map closes the file, so writing is allowed again.
  EXPECT_TRUE(File(path, File::OPEN_IF_EXISTS | File::OPEN_WRITE).IsValid());
}

TEST_F(MemoryMappedFileTest, CodeImageFromAnOpenFileIgnoresTheRegion) {
  const FilePath path = PathOf(u"image.exe");
  const std::string image = MakePeImage(0x800, 0x600);
  ASSERT_TRUE(WriteFile(path, image));
  MemoryMappedFile map;
  // The offset is neither checked nor used.
  ASSERT_TRUE(map.Initialize(File(path, File::OPEN_IF_EXISTS | File::OPEN_READ), {-5, 16},
                             MemoryMappedFile::ACCESS_CODE_IMAGE));
  // The length comes from SizeOfImage, 0x600 of the 0x800-byte file, not from the region's 16
  // bytes.
  EXPECT_EQ(0x600u, map.length());
  EXPECT_EQ(0, std::memcmp(image.data(), map.data(), 0x600));
}

}  // namespace
}  // namespace base
