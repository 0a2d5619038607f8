#include "installer/util/seven_zip_reader.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/files/file.h"
#include "base/files/scoped_temp_dir.h"
#include "gtest/gtest.h"
#include "installer/util/seven_zip_test_support.h"
#include "testing/run_command.h"
#include "winsys/paths/paths.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using test::ReadHostFile;
using test::WriteHostFile;

// Writes down everything the reader tells its delegate, in order: each
// entry's name, kind, size, time and mode, a file's bytes whole, and every
// result. Two readers that agree on an archive write the same record.
class RecordingDelegate : public SevenZipReader::Delegate {
 public:
  const std::vector<std::string>& record() const { return record_; }
  size_t files() const { return files_; }

  void OnOpenError(ReaderResult result) override {
    record_.push_back("open error " + std::to_string(static_cast<int>(result)));
  }

  bool OnEntriesListed(const std::vector<EntryInfo>& entries) override {
    for (const EntryInfo& info : entries)
      record_.push_back("listed " + Describe(info));
    return true;
  }

  bool OnEntry(const EntryInfo& info) override {
    record_.push_back("file " + Describe(info));
    data_.clear();
    return true;
  }

  ReaderResult OnEntryData(std::span<const uint8_t> data) override {
    EXPECT_FALSE(data.empty());
    data_.append(reinterpret_cast<const char*>(data.data()), data.size());
    return ReaderResult::kSuccess;
  }

  bool OnDirectory(const EntryInfo& info) override {
    record_.push_back("folder " + Describe(info));
    return true;
  }

  bool OnEntryExtracted(ReaderResult result, const EntryInfo& info) override {
    record_.push_back("extracted " + std::to_string(static_cast<int>(result)) + " " +
                      Describe(info));
    // A failed entry's bytes are not compared: the two decoders may stop
    // at different places in it.
    if (result == ReaderResult::kSuccess) {
      record_.push_back(data_);
      ++files_;
    }
    data_.clear();
    return result == ReaderResult::kSuccess;
  }

 private:
  static std::string Describe(const EntryInfo& info) {
    return info.file_path.AsUTF8Unsafe() + " size=" + std::to_string(info.file_size) + " time=" +
           std::to_string(info.last_modified_time.ToDeltaSinceWindowsEpoch().InMicroseconds()) +
           (info.is_directory ? " dir" : "") + (info.is_executable ? " exec" : "") +
           (info.is_link ? " link" : "") + (info.is_encrypted ? " encrypted" : "");
  }

  std::vector<std::string> record_;
  std::string data_;
  size_t files_ = 0;
};

class SevenZipReaderTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_dir_.CreateUniqueTempDir());
    root_ = winsys::ToLinuxPath(temp_dir_.GetPath().value()).value_or("");
    ASSERT_FALSE(root_.empty());
    payload_ = root_ / "payload";
    // Machine code for the branch filters, several MiB of it so that the
    // decoders' chunks and threads take turns; text; noise; empty things;
    // names beyond ASCII.
    for (const char* program : {"/usr/bin/true", "/usr/bin/bash", "/usr/bin/git"}) {
      const std::string bytes = ReadHostFile(program);
      ASSERT_FALSE(bytes.empty()) << program;
      const fs::path to = payload_ / "bin" / fs::path(program).filename();
      WriteHostFile(to, bytes);
      fs::permissions(to, fs::perms::owner_exec, fs::perm_options::add);
    }
    std::string text;
    for (int i = 0; text.size() < 300'000; ++i)
      text += "line " + std::to_string(i) + " of the companion data\n";
    WriteHostFile(payload_ / "bin" / "data.txt", text);
    const winsys::test::CommandResult random =
        winsys::test::RunCommand({"head", "-c", "1048577", "/dev/urandom"});
    ASSERT_EQ(0, random.exit_code);
    WriteHostFile(payload_ / "bin" / "noise.bin", random.out);
    WriteHostFile(payload_ / "bin" / "empty.dat", "");
    WriteHostFile(payload_ / "bin" / "sub" / "deep" / "note.txt", "MARKER-0123456789-MARKER");
    WriteHostFile(payload_ / "bin" / "中文" / "файл ☃.txt", "named beyond ASCII");
    fs::create_directories(payload_ / "bin" / "emptydir" / "inner");
  }

  // What `decoding` makes of `archive`; `native` tells which decoder read it.
  std::vector<std::string> Read(const fs::path& archive,
                                SevenZipReader::Decoding decoding,
                                bool* native,
                                size_t* files) {
    RecordingDelegate delegate;
    base::File file(base::FilePath(winsys::FromLinuxPath(archive.string())),
                    base::File::OPEN_IF_EXISTS | base::File::OPEN_READ);
    EXPECT_TRUE(file.IsValid());
    std::unique_ptr<SevenZipReader> reader =
        SevenZipReader::Create(std::move(file), &delegate, decoding);
    *native = reader && reader->uses_native_decoder();
    if (reader)
      reader->ExtractArchive();
    *files = delegate.files();
    return delegate.record();
  }

  base::ScopedTempDir temp_dir_;
  fs::path root_;
  fs::path payload_;
};

// libarchive is the independent check of the native decoder: every layout
// gives the same entries, bytes, times and results either way, and only
// the layouts the native decoder does not handle go to libarchive.
TEST_F(SevenZipReaderTest, NativeDecoderAndLibarchiveAgreeOnEveryLayout) {
  struct Case {
    const char* name;
    const char* switches;
    bool native;  // Whether the native decoder reads it.
  };
  const Case kCases[] = {
      {"store", "-m0=Copy -ms=off", true},
      {"store_plain_header", "-m0=Copy -ms=off -mhc=off", true},
      {"lzma_solid", "-m0=LZMA -ms=on", true},
      {"lzma2_solid", "-m0=LZMA2 -ms=on", true},
      {"lzma2_file_per_folder", "-m0=LZMA2 -ms=off", true},
      {"lzma2_blocks", "-m0=LZMA2:d=1m -mmt=2 -ms=on", true},
      {"bcj_lzma", "-mf=BCJ -m0=LZMA -ms=on", true},
      {"bcj2_lzma", "-mf=BCJ2 -m0=LZMA -ms=on", true},
      // The setup resource's packing, its streams named one by one.
      {"bcj2_streams", "-m0=BCJ2 -m1=LZMA:d25 -m2=LZMA:d19 -m3=LZMA:d19 -mb0s0:1 -mb0s1:2 -mb0s2:3",
       true},
      // A coder the native decoder leaves to libarchive.
      {"bzip2", "-m0=BZip2 -ms=on", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path archive = root_ / (std::string(c.name) + ".7z");
    ASSERT_TRUE(test::MakeSevenZipArchive(archive.string(), c.switches, payload_.string(), "bin"));
    bool native = false;
    size_t native_files = 0;
    const std::vector<std::string> ours =
        Read(archive, SevenZipReader::Decoding::kNativeFirst, &native, &native_files);
    bool oracle_native = true;
    size_t oracle_files = 0;
    const std::vector<std::string> oracle =
        Read(archive, SevenZipReader::Decoding::kLibarchiveOnly, &oracle_native, &oracle_files);
    EXPECT_EQ(c.native, native);
    EXPECT_FALSE(oracle_native);
    // Every file of the payload came through whole (the empty one too).
    EXPECT_EQ(8u, oracle_files);
    EXPECT_EQ(oracle, ours);
  }
}

TEST_F(SevenZipReaderTest, NativeDecoderAndLibarchiveAgreeOnDamage) {
  const fs::path made = root_ / "good.7z";
  ASSERT_TRUE(test::MakeSevenZipArchive(made.string(), "-m0=Copy -ms=off -mhc=off",
                                        payload_.string(), "bin"));
  const std::string bytes = ReadHostFile(made);
  std::string stored_damage = bytes;
  const size_t marker = bytes.find("MARKER-0123456789");
  ASSERT_NE(std::string::npos, marker);
  stored_damage[marker + 7] ^= 0x01;
  std::string header_damage = bytes;
  header_damage[bytes.size() - 10] ^= 0x55;

  struct Case {
    const char* name;
    std::string bytes;
    bool native;
  };
  const Case kCases[] = {
      // Only the CRC catches a stored entry's damage.
      {"stored_data", stored_damage, true},
      // The native decoder refuses it and libarchive gives its verdict.
      {"header", header_damage, false},
      {"truncated", bytes.substr(0, bytes.size() / 2), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path archive = root_ / (std::string(c.name) + ".7z");
    WriteHostFile(archive, c.bytes);
    bool native = false;
    size_t files = 0;
    const std::vector<std::string> ours =
        Read(archive, SevenZipReader::Decoding::kNativeFirst, &native, &files);
    bool oracle_native = true;
    const std::vector<std::string> oracle =
        Read(archive, SevenZipReader::Decoding::kLibarchiveOnly, &oracle_native, &files);
    EXPECT_EQ(c.native, native);
    EXPECT_EQ(oracle, ours);
    // Each one fails somewhere.
    bool failed = false;
    for (const std::string& line : oracle) {
      failed |= line.starts_with("open error") ||
                (line.starts_with("extracted ") && !line.starts_with("extracted 1 "));
    }
    EXPECT_TRUE(failed);
  }
}

}  // namespace
}  // namespace installer
