#include "installer/util/seven_zip_names.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file.h"
#include "base/files/file_path.h"
#include "gtest/gtest.h"
#include "installer/util/seven_zip_test_support.h"
#include "testing/temp_folder.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using test::ReadHostFile;
using test::WriteHostFile;

std::u16string Utf16(std::string_view utf8) {
  return base::FilePath::FromUTF8Unsafe(utf8).value();
}

// A folder of its own with a tree of names in several scripts, and archives
// of it made by the tool.
class SevenZipNamesTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.made());
    root_ = folder_.path();
    const char* const kFiles[] = {
        "tree/bin/updater",
        "tree/bin/empty.dat",
        "tree/中文/Кириллица/深层 目录/😀.bin",
        "tree/cafe\xCC\x81/re\xCC\x81sume\xCC\x81.txt",  // "e" and a combining acute.
        "tree/Ελληνικά/αρχείο.txt",
    };
    for (const char* name : kFiles) {
      const std::string content =
          std::string(name).ends_with(".dat") ? "" : std::string(5000, 'x') + name;
      WriteHostFile(root_ / "src" / name, content);
      expected_.push_back(Utf16(name));
    }
    WriteHostFile(root_ / "src" / "tree" / "bin" / "updater", ReadHostFile("/usr/bin/true"));
    fs::create_directories(root_ / "src" / "tree" / "пустая папка");
    for (const char* folder :
         {"tree", "tree/bin", "tree/中文", "tree/中文/Кириллица", "tree/中文/Кириллица/深层 目录",
          "tree/cafe\xCC\x81", "tree/Ελληνικά", "tree/пустая папка"}) {
      expected_.push_back(Utf16(folder));
    }
    std::sort(expected_.begin(), expected_.end());
  }

  fs::path MakeArchive(const std::string& name, const std::string& switches) {
    const fs::path archive = root_ / name;
    EXPECT_TRUE(
        test::MakeSevenZipArchive(archive.string(), switches, (root_ / "src").string(), "tree"))
        << name;
    return archive;
  }

  std::optional<std::vector<std::u16string>> NamesOf(const fs::path& archive) {
    base::File file(base::FilePath::FromUTF8Unsafe(archive.string()),
                    base::File::OPEN_IF_EXISTS | base::File::OPEN_READ);
    EXPECT_TRUE(file.IsValid());
    if (!file.IsValid())
      return std::nullopt;
    return ReadSevenZipNames(file);
  }

  winsys::test::TempFolder folder_;
  fs::path root_;
  std::vector<std::u16string> expected_;
};

TEST_F(SevenZipNamesTest, ReadsTheNamesAsStoredInEveryLayoutTheToolWrites) {
  struct Case {
    const char* name;
    const char* switches;
  };
  const Case kCases[] = {
      {"packed_header_lzma2_solid", "-m0=LZMA2 -ms=on"},
      {"plain_header", "-m0=LZMA2 -mhc=off"},
      {"store_folder_per_file", "-m0=Copy -ms=off"},
      {"bcj2_four_coders", "-mf=BCJ2 -m0=LZMA -ms=on"},
      {"ppmd_with_all_times", "-m0=PPMd -mtc=on -mta=on"},
      {"full_header_packing", "-m0=LZMA -mhcf=on"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::optional<std::vector<std::u16string>> names =
        NamesOf(MakeArchive(std::string(c.name) + ".7z", c.switches));
    ASSERT_TRUE(names.has_value());
    std::sort(names->begin(), names->end());
    EXPECT_EQ(expected_, *names);
  }
}

TEST_F(SevenZipNamesTest, DamagedHeadersGiveNoAnswerOrTheSameNumberOfNames) {
  struct Case {
    const char* name;
    const char* switches;
  };
  // The end header holds the names themselves, or says where the packed
  // header lies and how it is packed.
  const Case kCases[] = {
      {"plain_header", "-m0=Copy -mhc=off"},
      {"packed_header", "-m0=Copy"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = ReadHostFile(MakeArchive(std::string(c.name) + ".7z", c.switches));
    const uint64_t header_at = test::EndHeaderOffset(bytes);
    ASSERT_EQ(bytes.size(), header_at + test::EndHeaderSize(bytes));
    const fs::path damaged = root_ / "damaged.7z";

    // Cut short anywhere in the headers: no answer.
    for (size_t size :
         {size_t{0}, size_t{20}, size_t{31}, static_cast<size_t>(header_at), bytes.size() - 1}) {
      SCOPED_TRACE(size);
      WriteHostFile(damaged, bytes.substr(0, size));
      EXPECT_FALSE(NamesOf(damaged).has_value());
    }
    // Each byte of the end header changed, its CRC left alone: no answer.
    // With the CRCs made right again, whatever the bytes say is read within
    // bounds: one change cannot keep the names' count and the files' count
    // apart.
    int answered = 0;
    for (uint64_t at = header_at; at < bytes.size(); ++at) {
      for (const bool fix_crcs : {false, true}) {
        SCOPED_TRACE(testing::Message() << "byte " << at << (fix_crcs ? ", CRCs fixed" : ""));
        std::string edited = bytes;
        edited[at] = static_cast<char>(edited[at] ^ 0x5A);
        if (fix_crcs)
          test::RewriteHeaderCrcs(&edited);
        WriteHostFile(damaged, edited);
        const std::optional<std::vector<std::u16string>> names = NamesOf(damaged);
        if (!fix_crcs) {
          EXPECT_FALSE(names.has_value());
        } else if (names) {
          EXPECT_EQ(expected_.size(), names->size());
          ++answered;
        }
      }
    }
    // Some changes leave the names readable (a letter of a name, a time).
    if (std::string(c.name) == "plain_header") {
      EXPECT_GT(answered, 0);
    }
  }
}

}  // namespace
}  // namespace installer
