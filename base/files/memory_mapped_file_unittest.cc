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
  EXPECT_EQ(0, contents[0]);
  {
    MemoryMappedFile map;
    ASSERT_TRUE(map.Initialize(path, MemoryMappedFile::ACCESS_READ_WRITE));
    map.data()[0] = 0xEE;
  }
  ASSERT_TRUE(ReadFileToString(path, &contents));
  EXPECT_EQ('\xEE', contents[0]);

  struct Case {
    FilePath path;
    MemoryMappedFile::Access access;
  };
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
  ASSERT_TRUE(map.Initialize(std::move(file), {70'000, 5'000}));
  EXPECT_EQ(5'000u, map.length());
  for (size_t i : {0u, 1u, 4'999u})
    EXPECT_EQ(static_cast<uint8_t>((70'000 + i) * 31), map.data()[i]) << i;

  MemoryMappedFile negative;
  EXPECT_FALSE(negative.Initialize(File(path, File::OPEN_IF_EXISTS | File::OPEN_READ), {-1, 10}));
  MemoryMappedFile beyond;
  EXPECT_FALSE(beyond.Initialize(File(path, File::OPEN_IF_EXISTS | File::OPEN_READ), {0, 300'000}));
  EXPECT_FALSE(beyond.IsValid());
}

TEST_F(MemoryMappedFileTest, ExtendGrowsTheFile) {
  const FilePath path = PathOf(u"grown");
  File file(path, File::OPEN_CREATE_NEW | File::OPEN_READ | File::OPEN_WRITE);
  ASSERT_TRUE(file.IsValid());
  {
    MemoryMappedFile map;
    ASSERT_TRUE(
        map.Initialize(std::move(file), {0, 100'000}, MemoryMappedFile::ACCESS_READ_WRITE_EXTEND));
    EXPECT_EQ(100'000u, map.length());
    std::memcpy(map.data() + 99'990, "0123456789", 10);
  }
  int64_t size = 0;
  ASSERT_TRUE(GetFileSize(path, &size));
  EXPECT_EQ(100'000, size);
  std::string contents;
  ASSERT_TRUE(ReadFileToString(path, &contents));
  EXPECT_EQ("0123456789", contents.substr(99'990));

  MemoryMappedFile overflow;
  EXPECT_FALSE(overflow.Initialize(
      File(path, File::OPEN_IF_EXISTS | File::OPEN_READ | File::OPEN_WRITE),
      {1, static_cast<uint64_t>(INT64_MAX)}, MemoryMappedFile::ACCESS_READ_WRITE_EXTEND));
}

}  // namespace
}  // namespace base
