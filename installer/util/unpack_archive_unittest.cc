#include "installer/util/unpack_archive.h"

#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <span>
#include <string>

#include "base/files/file.h"
#include "base/files/scoped_temp_dir.h"
#include "base/logging/test_log_capture.h"
#include "gtest/gtest.h"
#include "installer/util/seven_zip_test_support.h"
#include "testing/run_command.h"
#include "winsys/paths/paths.h"

namespace installer {
namespace {

// The packings the unpacker reads differently: stored entries, one solid
// LZMA2 stream, and the four streams of the BCJ2 filter.
struct ArchiveMethod {
  const char* name;
  const char* switches;
};
constexpr ArchiveMethod kArchiveMethods[] = {
    {"store", "-m0=Copy -ms=off"},
    {"lzma2_solid", "-m0=LZMA2 -ms=on"},
    {"bcj2_solid", "-mf=BCJ2 -m0=LZMA -ms=on"},
};

namespace fs = std::filesystem;

// 2020-01-02 03:04:05 UTC, given to one payload file.
constexpr time_t kStampedTime = 1577934245;

std::string HostPath(const base::FilePath& path) {
  return winsys::ToLinuxPath(path.value()).value_or("");
}

std::string ReadHostFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteHostFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// 1 MiB from /dev/urandom, written to `path`; whether that worked.
testing::AssertionResult WriteRandomMebibyte(const fs::path& path) {
  const winsys::test::CommandResult random =
      winsys::test::RunCommand({"head", "-c", "1048576", "/dev/urandom"});
  if (random.exit_code != 0)
    return testing::AssertionFailure() << "head failed: " << random.err;
  WriteHostFile(path, random.out);
  return testing::AssertionSuccess();
}

// Every file and folder below `root`: relative path -> bytes ("/" for a
// folder).
std::map<std::string, std::string> TreeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(root))
    return tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    tree[relative] = entry.is_directory() ? "/" : ReadHostFile(entry.path());
  }
  return tree;
}

time_t HostModifiedTime(const fs::path& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_mtime : 0;
}

// Puts this thread under the "C" locale (plain ASCII), whatever the
// process's locale is.
class ScopedCLocale {
 public:
  ScopedCLocale()
      : locale_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0))),
        previous_(uselocale(locale_)) {}
  ~ScopedCLocale() {
    uselocale(previous_);
    freelocale(locale_);
  }
  ScopedCLocale(const ScopedCLocale&) = delete;
  ScopedCLocale& operator=(const ScopedCLocale&) = delete;

 private:
  const locale_t locale_;
  const locale_t previous_;
};

class UnpackArchiveTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_dir_.CreateUniqueTempDir());
    root_ = HostPath(temp_dir_.GetPath());
    ASSERT_FALSE(root_.empty());
    payload_ = root_ / "payload";
    // The updater's layout: real machine code (for the branch filters),
    // compressible text, an empty file, nested and empty folders.
    WriteHostFile(payload_ / "bin" / "updater", ReadHostFile("/usr/bin/true"));
    ASSERT_GT(fs::file_size(payload_ / "bin" / "updater"), 1000u);
    fs::permissions(payload_ / "bin" / "updater",
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
    std::string text;
    for (int i = 0; text.size() < 200'000; ++i)
      text += "line " + std::to_string(i) + " of the companion data\n";
    WriteHostFile(payload_ / "bin" / "data.txt", text);
    WriteHostFile(payload_ / "bin" / "empty.dat", "");
    WriteHostFile(payload_ / "bin" / "sub" / "deep" / "note.txt", "MARKER-0123456789-MARKER");
    fs::create_directories(payload_ / "bin" / "emptydir");
    const std::string stamp = "@" + std::to_string(kStampedTime);
    ASSERT_TRUE(winsys::test::RunsCleanly({"touch", "-d", stamp, "bin/data.txt", "bin/empty.dat"},
                                          {.directory = payload_.string()}));
  }

  // Makes `name` in the temporary folder from `inputs` (relative to
  // `from`) with 7zz and `switches`; its host path.
  fs::path MakeArchive(const std::string& name,
                       const std::string& switches,
                       const fs::path& from,
                       const std::string& inputs) {
    const fs::path archive = root_ / name;
    EXPECT_TRUE(test::MakeSevenZipArchive(archive.string(), switches, from.string(), inputs))
        << name;
    return archive;
  }

  std::string ListTechnical(const fs::path& archive) {
    const winsys::test::CommandResult listing =
        winsys::test::RunCommand({"7zz", "l", "-slt", archive.string()});
    return listing.out + listing.err;
  }

  base::FilePath Windows(const fs::path& host) {
    return base::FilePath(winsys::FromLinuxPath(host.string()));
  }

  UnpackStatus Unpack(const fs::path& archive, const fs::path& output, base::FilePath* out_file) {
    return UnpackArchive(Windows(archive), Windows(output), out_file);
  }

  // Packs `src`'s "bin" with each archive method; each unpacks to the same
  // tree.
  void ExpectEveryMethodUnpacksTheSameTree(const fs::path& src) {
    const std::map<std::string, std::string> expected = TreeOf(src);
    for (const ArchiveMethod& c : kArchiveMethods) {
      SCOPED_TRACE(c.name);
      const fs::path archive = MakeArchive(std::string(c.name) + ".7z", c.switches, src, "bin");
      const fs::path output = root_ / "out" / c.name;
      EXPECT_EQ(UNPACK_NO_ERROR, Unpack(archive, output, nullptr));
      EXPECT_EQ(expected, TreeOf(output));
    }
  }

  base::ScopedTempDir temp_dir_;
  fs::path root_;
  fs::path payload_;
};

TEST_F(UnpackArchiveTest, ExtractsEveryMethodTheToolWrites) {
  struct Case {
    const char* name;
    const char* switches;
    const char* method;  // As the tool lists it.
  };
  const Case kCases[] = {
      {"lzma_solid", "-m0=LZMA -ms=on", "LZMA:"},
      {"lzma2_solid", "-m0=LZMA2 -ms=on", "LZMA2:"},
      {"lzma2_file_per_folder", "-m0=LZMA2 -ms=off", "LZMA2:"},
      {"bcj_lzma", "-mf=BCJ -m0=LZMA -ms=on", "BCJ LZMA:"},
      {"bcj2_lzma", "-mf=BCJ2 -m0=LZMA -ms=on", "BCJ2"},
      {"store", "-m0=Copy -ms=off", "Copy"},
  };
  const std::map<std::string, std::string> expected = TreeOf(payload_);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path archive = MakeArchive(std::string(c.name) + ".7z", c.switches, payload_, "bin");
    ASSERT_NE(std::string::npos, ListTechnical(archive).find("Method = " + std::string(c.method)));
    const fs::path output = root_ / "out" / c.name;
    base::FilePath last_file;
    EXPECT_EQ(UNPACK_NO_ERROR, Unpack(archive, output, &last_file));
    EXPECT_EQ(expected, TreeOf(output));
    EXPECT_EQ(kStampedTime, HostModifiedTime(output / "bin" / "data.txt"));
    EXPECT_EQ(kStampedTime, HostModifiedTime(output / "bin" / "empty.dat"));
    EXPECT_TRUE(Windows(output).IsParent(last_file)) << last_file.AsUTF8Unsafe();
  }
}

TEST_F(UnpackArchiveTest, ExtractsThePackedUpdaterInTwoSteps) {
  // The setup program's resource: LZMA + BCJ2 around a store-only archive.
  const fs::path inner = MakeArchive("updater.7z", "-m0=Copy", payload_, "bin");
  const fs::path outer_dir = root_ / "outer";
  fs::create_directories(outer_dir);
  fs::rename(inner, outer_dir / "updater.7z");
  const fs::path packed =
      MakeArchive("UPDATER.PACKED.7Z.7z", "-mf=BCJ2 -m0=LZMA", outer_dir, "updater.7z");
  ASSERT_NE(std::string::npos, ListTechnical(packed).find("BCJ2"));

  const fs::path first = root_ / "unpack1";
  base::FilePath last_file;
  ASSERT_EQ(UNPACK_NO_ERROR, Unpack(packed, first, &last_file));
  EXPECT_EQ(Windows(first / "updater.7z").value(), last_file.value());
  EXPECT_EQ(ReadHostFile(outer_dir / "updater.7z"), ReadHostFile(first / "updater.7z"));

  const fs::path second = root_ / "unpack2";
  ASSERT_EQ(UNPACK_NO_ERROR, Unpack(first / "updater.7z", second, nullptr));
  EXPECT_EQ(TreeOf(payload_), TreeOf(second));
  // What could run before packing can run after unpacking; nothing else can.
  const auto owner_exec = [](const fs::path& path) {
    return (fs::status(path).permissions() & fs::perms::owner_exec) != fs::perms::none;
  };
  EXPECT_TRUE(owner_exec(second / "bin" / "updater"));
  EXPECT_FALSE(owner_exec(second / "bin" / "data.txt"));
  EXPECT_FALSE(owner_exec(first / "updater.7z"));
}

TEST_F(UnpackArchiveTest, ReportsArchivesThatDoNotOpen) {
  const fs::path good = MakeArchive("good.7z", "-m0=LZMA2", payload_, "bin");
  const std::string bytes = ReadHostFile(good);
  ASSERT_GT(bytes.size(), 64u);
  std::string flipped_tail = bytes;
  flipped_tail[bytes.size() - 10] ^= 0x55;  // Inside the header at the end.
  std::string flipped_start = bytes;
  flipped_start[12] ^= 0x55;  // The start header's CRC-protected fields.

  struct Case {
    const char* name;
    const char* bytes_or_null;  // Null: no archive file at all.
    std::string content;
    UnpackStatus status;
  };
  const Case kCases[] = {
      {"missing", nullptr, "", UNPACK_ARCHIVE_NOT_FOUND},
      {"not_7z", "", "plain text, not an archive\n", UNPACK_SZAREX_OPEN_ERROR},
      {"empty", "", "", UNPACK_SZAREX_OPEN_ERROR},
      {"truncated", "", bytes.substr(0, bytes.size() - 30), UNPACK_SZAREX_OPEN_ERROR},
      {"damaged_header", "", flipped_tail, UNPACK_SZAREX_OPEN_ERROR},
      {"damaged_start_header", "", flipped_start, UNPACK_SZAREX_OPEN_ERROR},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path archive = root_ / (std::string(c.name) + ".7z");
    if (c.bytes_or_null)
      WriteHostFile(archive, c.content);
    const fs::path output = root_ / "out" / c.name;
    EXPECT_EQ(c.status, Unpack(archive, output, nullptr));
    EXPECT_FALSE(fs::exists(output));
  }
}

TEST_F(UnpackArchiveTest, ManyFilesAreAllWrittenWhole) {
  // More files than may wait for their flush at once, so that finished files
  // are written while earlier ones are still being stored.
  const fs::path src = root_ / "many";
  for (int i = 0; i < 300; ++i) {
    std::string bytes = "file " + std::to_string(i) + "\n";
    bytes.append(static_cast<size_t>(i) * 97, static_cast<char>('a' + i % 26));
    WriteHostFile(src / "bin" / ("d" + std::to_string(i % 7)) / (std::to_string(i) + ".txt"),
                  bytes);
  }
  ExpectEveryMethodUnpacksTheSameTree(src);
}

// Files large enough that their writeback starts while they are written
// (every 8 MiB) come out whole; one whose data turns out damaged at its end,
// after that, is still deleted.
TEST_F(UnpackArchiveTest, LargeFilesAreWrittenWholeOrDeleted) {
  const fs::path src = root_ / "large";
  // Distinct lines: compressible, and any byte out of place shows.
  std::string text;
  for (int i = 0; text.size() < (size_t{20} << 20); ++i)
    text += "large line " + std::to_string(i) + " of the file that grows\n";
  WriteHostFile(src / "bin" / "a_large.txt", text);
  WriteHostFile(src / "bin" / "b_small.txt", "small");
  ExpectEveryMethodUnpacksTheSameTree(src);

  // Stored: a byte near the end of the large file's data is caught by its
  // CRC only once all of it has been written.
  const fs::path archive = MakeArchive("damaged_store.7z", "-m0=Copy -ms=off", src, "bin");
  std::string bytes = ReadHostFile(archive);
  const size_t at = bytes.find("large line 450000 ");
  ASSERT_NE(std::string::npos, at);
  ASSERT_GT(at, size_t{16} << 20);
  bytes[at] ^= 0x01;
  WriteHostFile(archive, bytes);
  const fs::path output = root_ / "out" / "damaged_store";
  EXPECT_EQ(UNPACK_EXTRACT_ERROR, Unpack(archive, output, nullptr));
  EXPECT_FALSE(fs::exists(output / "bin" / "a_large.txt"));
}

TEST_F(UnpackArchiveTest, FileNamedTwiceHoldsTheLaterEntry) {
  const fs::path src = root_ / "twice";
  WriteHostFile(src / "bin" / "a.txt", "the earlier entry");
  WriteHostFile(src / "bin" / "b.txt", "the later entry, which replaces it");
  for (const ArchiveMethod& c : kArchiveMethods) {
    SCOPED_TRACE(c.name);
    const fs::path archive =
        MakeArchive(std::string(c.name) + ".7z", c.switches, src, "bin/a.txt bin/b.txt");
    ASSERT_TRUE(
        winsys::test::RunsCleanly({"7zz", "rn", "-bd", archive.string(), "bin/b.txt", "bin/a.txt"}));
    const std::string listing = ListTechnical(archive);
    const size_t first = listing.find("Path = bin/a.txt");
    ASSERT_NE(std::string::npos, first);
    ASSERT_NE(std::string::npos, listing.find("Path = bin/a.txt", first + 1));
    const fs::path output = root_ / "out" / c.name;
    EXPECT_EQ(UNPACK_NO_ERROR, Unpack(archive, output, nullptr));
    EXPECT_EQ((std::map<std::string, std::string>{
                  {"bin", "/"}, {"bin/a.txt", "the later entry, which replaces it"}}),
              TreeOf(output));
  }
}

TEST_F(UnpackArchiveTest, ArchiveLockedByAnotherHandleCannotBeOpened) {
  const fs::path archive = MakeArchive("locked.7z", "-m0=LZMA2", payload_, "bin");
  base::File holder(Windows(archive), base::File::OPEN_IF_EXISTS | base::File::OPEN_READ |
                                          base::File::OPEN_DENY_SHARED_READ);
  ASSERT_TRUE(holder.IsValid());
  EXPECT_EQ(UNPACK_ARCHIVE_CANNOT_OPEN, Unpack(archive, root_ / "out", nullptr));
  holder.Close();
  EXPECT_EQ(UNPACK_NO_ERROR, Unpack(archive, root_ / "out", nullptr));
}

TEST_F(UnpackArchiveTest, DamagedEntryIsReportedAndDeleted) {
  // "note.txt" holds a marker that can be found in a store-only archive; the
  // compressed archives are damaged in the middle of their packed data.
  for (const ArchiveMethod& c : kArchiveMethods) {
    SCOPED_TRACE(c.name);
    const fs::path archive = MakeArchive(std::string(c.name) + ".7z", c.switches, payload_, "bin");
    std::string bytes = ReadHostFile(archive);
    size_t at = bytes.find("MARKER-0123456789");
    if (std::string(c.name) == "store") {
      ASSERT_NE(std::string::npos, at);
    } else {
      at = bytes.size() / 3;
    }
    bytes[at + 7] ^= 0x01;
    WriteHostFile(archive, bytes);

    const fs::path output = root_ / "out" / c.name;
    base::test::ScopedLogCapture log;
    EXPECT_EQ(UNPACK_EXTRACT_ERROR, Unpack(archive, output, nullptr));
    // Whatever stays is whole and right; the damaged file is gone.
    const std::map<std::string, std::string> expected = TreeOf(payload_);
    const std::map<std::string, std::string> left = TreeOf(output);
    EXPECT_LT(left.size(), expected.size());
    for (const auto& [path, content] : left) {
      ASSERT_TRUE(expected.count(path)) << path;
      if (content != "/") {
        EXPECT_EQ(expected.at(path), content) << path;
      }
    }
    if (std::string(c.name) == "store") {
      // Stored data decodes whatever it holds: only the CRC can catch it.
      EXPECT_FALSE(fs::exists(output / "bin" / "sub" / "deep" / "note.txt"));
      bool crc_logged = false;
      for (const base::test::CapturedLine& line : log.lines)
        crc_logged |= line.message().find("CRC") != std::string::npos;
      EXPECT_TRUE(crc_logged);
    }
    // No system error decides a damaged entry: the failure line names none.
    bool failure_logged = false;
    for (const base::test::CapturedLine& line : log.lines) {
      if (line.message().find("Unable to uncompress archive") == std::string::npos)
        continue;
      failure_logged = true;
      EXPECT_EQ(std::string::npos, line.message().find("completed successfully")) << line.str;
    }
    EXPECT_TRUE(failure_logged);
  }
}

TEST_F(UnpackArchiveTest, RefusesEntriesThatLeaveTheFolderAndWritesNothing) {
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  const std::string outside_host = (outside / "evil.txt").string();
  const char kTraversal[] =
      "Path contains a parent directory traversal which is not allowed because it could become a "
      "security issue: ";
  struct Case {
    const char* name;
    std::string entry_name;
    bool directory;
    const char* message;  // Null: not checked.
  };
  const Case kCases[] = {
      {"parent", "../evil.txt", false, kTraversal},
      {"inner_parent", "bin/../../evil.txt", false, kTraversal},
      {"backslash_parent", "..\\evil.txt", false, kTraversal},
      {"padded_parent", "bin/.. /evil.txt", false, kTraversal},
      {"parent_folder", "../evil", true, kTraversal},
      {"host_absolute", outside_host, false, nullptr},
      {"drive_absolute", "C:\\evil.txt", false, nullptr},
      {"drive_relative", "C:evil.txt", false, nullptr},
      {"drive_root", "\\evil.txt", false, nullptr},
  };
  WriteHostFile(root_ / "src" / "bin" / "good.txt", "good");
  WriteHostFile(root_ / "src" / "evil.txt", "evil");
  fs::create_directories(root_ / "src" / "evil");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string hostile = c.directory ? "evil" : "evil.txt";
    const fs::path archive =
        MakeArchive(std::string(c.name) + ".7z", "-m0=LZMA2", root_ / "src", "bin " + hostile);
    ASSERT_TRUE(
        winsys::test::RunsCleanly({"7zz", "rn", "-bd", archive.string(), hostile, c.entry_name}));
    ASSERT_NE(std::string::npos, ListTechnical(archive).find("Path = " + c.entry_name));

    const fs::path output = root_ / "out" / c.name;
    base::test::ScopedLogCapture log;
    EXPECT_EQ(UNPACK_CREATE_FILE_ERROR, Unpack(archive, output, nullptr));
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(fs::exists(root_ / "out" / "evil.txt"));
    EXPECT_FALSE(fs::exists(root_ / "out" / "evil"));
    EXPECT_FALSE(fs::exists(outside / "evil.txt"));
    EXPECT_FALSE(fs::exists(HostPath(base::FilePath(u"C:\\evil.txt"))));
    if (c.message) {
      bool logged = false;
      for (const base::test::CapturedLine& line : log.lines)
        logged |= line.message().find(std::string(c.message) + c.entry_name) != std::string::npos;
      EXPECT_TRUE(logged);
    }
  }
}

TEST_F(UnpackArchiveTest, RefusesLinkEntries) {
  const fs::path src = root_ / "links";
  WriteHostFile(src / "bin" / "good.txt", "good");
  struct Case {
    const char* name;
    const char* target;
  };
  const Case kCases[] = {
      {"escaping", "../../outside"},
      {"absolute", "/etc/passwd"},
      {"inside", "good.txt"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove(src / "bin" / "link");
    fs::create_symlink(c.target, src / "bin" / "link");
    const fs::path archive = MakeArchive(std::string(c.name) + ".7z", "-snl -m0=LZMA2", src, "bin");
    ASSERT_NE(std::string::npos, ListTechnical(archive).find("lrwxrwxrwx"));
    const fs::path output = root_ / "out" / c.name;
    EXPECT_EQ(UNPACK_CREATE_FILE_ERROR, Unpack(archive, output, nullptr));
    EXPECT_FALSE(fs::exists(output));
  }
}

TEST_F(UnpackArchiveTest, NamesInEveryScriptLandUnchangedUnderTheCLocale) {
  const fs::path src = root_ / "scripts";
  // UTF-8, as the file system keeps the names.
  const char* const kFiles[] = {
      "tree/中文/文件.txt",
      "tree/中文/Кириллица/深层 目录/😀.bin",
      "tree/Ελληνικά/αρχείο.txt",
      "tree/عربي/ملف.txt",
      "tree/emoji 🎉/🎉🎉.txt",
      "tree/cafe\xCC\x81/re\xCC\x81sume\xCC\x81.txt",  // "e" and a combining acute.
      "tree/with space/a name with spaces.txt",
      // Composed differently by libarchive and by ICU: must not make the
      // decomposed names above fall back to their composed forms.
      "tree/\xE2\x84\xA6 ohm sign.txt",
  };
  for (const char* name : kFiles)
    WriteHostFile(src / name, std::string("bytes of ") + name + std::string("\0\xff\x01", 3));
  fs::create_directories(src / "tree" / "пустая папка");
  const std::map<std::string, std::string> expected = TreeOf(src);
  ASSERT_EQ(1u, expected.count("tree/emoji 🎉/🎉🎉.txt"));

  struct Case {
    const char* name;
    const char* switches;
  };
  const Case kCases[] = {
      {"lzma2_solid", "-m0=LZMA2 -ms=on"},
      {"store_plain_header", "-m0=Copy -ms=off -mhc=off"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path archive = MakeArchive(std::string(c.name) + ".7z", c.switches, src, "tree");
    const fs::path output = root_ / "out" / c.name;
    base::FilePath last_file;
    {
      ScopedCLocale c_locale;
      ASSERT_STRNE("UTF-8", nl_langinfo(CODESET));
      EXPECT_EQ(UNPACK_NO_ERROR, Unpack(archive, output, &last_file));
    }
    EXPECT_EQ(expected, TreeOf(output));
    EXPECT_TRUE(fs::is_regular_file(HostPath(last_file))) << last_file.AsUTF8Unsafe();
  }
}

TEST_F(UnpackArchiveTest, NameThatIsNotUtf16IsRefusedAndNothingIsWritten) {
  const fs::path src = root_ / "names";
  WriteHostFile(src / "bin" / "good.txt", "good");
  WriteHostFile(src / "bin" / "QZ.txt", "named");
  const fs::path made = MakeArchive("names.7z", "-m0=Copy -mhc=off", src, "bin");
  const std::string bytes = ReadHostFile(made);
  // "Q" of the plain end header's names, as UTF-16LE.
  const size_t at = bytes.find(std::string("Q\0Z\0", 4));
  ASSERT_NE(std::string::npos, at);
  ASSERT_EQ(std::string::npos, bytes.find(std::string("Q\0Z\0", 4), at + 1));

  struct Case {
    const char* name;
    char16_t unit;  // Put in place of "Q".
    UnpackStatus status;
  };
  const Case kCases[] = {
      {"letter", u'Ж', UNPACK_NO_ERROR},  // Shows that the edit itself is sound.
      {"lone_high_surrogate", 0xD800, UNPACK_SZAREX_OPEN_ERROR},
      {"lone_low_surrogate", 0xDC00, UNPACK_SZAREX_OPEN_ERROR},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string edited = bytes;
    edited[at] = static_cast<char>(c.unit & 0xFF);
    edited[at + 1] = static_cast<char>(c.unit >> 8);
    test::RewriteHeaderCrcs(&edited);
    const fs::path archive = root_ / (std::string(c.name) + ".7z");
    WriteHostFile(archive, edited);
    const fs::path output = root_ / "out" / c.name;
    ScopedCLocale c_locale;
    EXPECT_EQ(c.status, Unpack(archive, output, nullptr));
    if (c.status == UNPACK_NO_ERROR) {
      EXPECT_EQ("named", ReadHostFile(output / "bin" / "ЖZ.txt"));
    } else {
      EXPECT_FALSE(fs::exists(output));
    }
  }
}

TEST_F(UnpackArchiveTest, LinksNamedInEveryScriptAreRefusedAsLinks) {
  const fs::path src = root_ / "links";
  WriteHostFile(src / "bin" / "目标 файл.txt", "target");
  fs::create_symlink("目标 файл.txt", src / "bin" / "ссылка");
  const fs::path archive = MakeArchive("links.7z", "-snl -m0=LZMA2", src, "bin");
  ASSERT_NE(std::string::npos, ListTechnical(archive).find("lrwxrwxrwx"));
  const fs::path output = root_ / "out";
  base::test::ScopedLogCapture log;
  {
    ScopedCLocale c_locale;
    EXPECT_EQ(UNPACK_CREATE_FILE_ERROR, Unpack(archive, output, nullptr));
  }
  EXPECT_FALSE(fs::exists(output));
  bool logged = false;
  for (const base::test::CapturedLine& line : log.lines)
    logged |= line.message().find("ссылка -> 目标 файл.txt") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(UnpackArchiveTest, FullDiskIsReportedAndThePartialFileIsGone) {
  // A small volume of its own; mounting needs privileges the test may lack.
  const fs::path volume = root_ / "small_volume";
  fs::create_directories(volume);
  if (winsys::test::RunCommand(
          {"mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", volume.string()})
          .exit_code != 0)
    GTEST_SKIP() << "cannot mount a small volume here";
  struct Unmount {
    ~Unmount() { winsys::test::RunCommand({"umount", volume.string()}); }
    fs::path volume;
  } unmount{volume};

  const fs::path src = root_ / "big";
  WriteHostFile(src / "bin" / "small.txt", "fits");
  ASSERT_TRUE(WriteRandomMebibyte(src / "bin" / "large.bin"));
  ASSERT_EQ(1048576u, fs::file_size(src / "bin" / "large.bin"));
  // Stored and solid: the two ways the unpacker writes (BCJ2 adds nothing here).
  for (const ArchiveMethod& c : std::span(kArchiveMethods).first(2)) {
    SCOPED_TRACE(c.name);
    const fs::path archive = MakeArchive(std::string(c.name) + ".7z", c.switches, src, "bin");
    const fs::path output = volume / c.name;
    base::test::ScopedLogCapture log;
    EXPECT_EQ(UNPACK_DISK_FULL, Unpack(archive, output, nullptr));
    EXPECT_FALSE(fs::exists(output / "bin" / "large.bin"));
    // The failure is logged with the error that decided it.
    bool logged = false;
    for (const base::test::CapturedLine& line : log.lines) {
      logged |= line.message().find("Unable to uncompress archive") != std::string::npos &&
                line.message().find("There is not enough space on the disk.") != std::string::npos;
    }
    EXPECT_TRUE(logged);
    std::error_code ignored;
    fs::remove_all(output, ignored);
  }
}

// The same fault without privileges: the unpack runs in a child process
// whose files cannot grow past a limit (RLIMIT_FSIZE). With SIGXFSZ ignored,
// growing an output file past it fails with EFBIG, which the file layer
// reports as ERROR_DISK_FULL, as extending a file on a full volume does.
TEST_F(UnpackArchiveTest, FileThatCannotGrowIsReportedAsAFullDiskAndIsGone) {
  constexpr rlim_t kFileLimit = 64 * 1024;
  const fs::path src = root_ / "big";
  WriteHostFile(src / "bin" / "small.txt", "fits");
  ASSERT_TRUE(WriteRandomMebibyte(src / "bin" / "large.bin"));
  ASSERT_EQ(1048576u, fs::file_size(src / "bin" / "large.bin"));
  const std::map<std::string, std::string> sources = TreeOf(src);
  for (const ArchiveMethod& c : kArchiveMethods) {
    SCOPED_TRACE(c.name);
    const fs::path archive = MakeArchive(std::string(c.name) + ".7z", c.switches, src, "bin");
    const fs::path output = root_ / "out" / c.name;
    const fs::path log_file = root_ / (std::string(c.name) + ".log");
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
      // 100 and 101 are no UnpackStatus: the limit could not be set, or
      // the log could not be written.
      const struct rlimit limit = {kFileLimit, kFileLimit};
      if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &limit) != 0)
        _exit(100);
      int status = 0;
      {
        base::test::ScopedLogCapture log;
        status = Unpack(archive, output, nullptr);
        std::ofstream out(log_file);
        for (const base::test::CapturedLine& line : log.lines)
          out << line.message() << "\n";
        if (!out.flush())
          status = 101;
      }
      _exit(status);
    }
    // Bounded: a child stuck on a lock some other thread held at the fork
    // must fail the test, not hang it.
    int wait_status = 0;
    pid_t waited = 0;
    for (int waits = 0; waited == 0 && waits < 6000; ++waits) {
      waited = waitpid(child, &wait_status, WNOHANG);
      if (waited == 0 || (waited == -1 && errno == EINTR)) {
        waited = 0;
        usleep(10'000);
      }
    }
    if (waited == 0) {
      kill(child, SIGKILL);
      waitpid(child, &wait_status, 0);
      FAIL() << "the unpacking child did not end within a minute";
    }
    ASSERT_EQ(child, waited);
    ASSERT_TRUE(WIFEXITED(wait_status)) << "wait status " << wait_status;
    EXPECT_EQ(UNPACK_DISK_FULL, WEXITSTATUS(wait_status));

    // The file that could not be written is gone; whatever stays is whole.
    EXPECT_FALSE(fs::exists(output / "bin" / "large.bin"));
    for (const auto& [path, content] : TreeOf(output)) {
      ASSERT_TRUE(sources.count(path)) << path;
      if (content != "/") {
        EXPECT_TRUE(sources.at(path) == content) << path << " is not its whole source";
      }
    }
    // The failure is logged with the error that decided it.
    std::ifstream log(log_file);
    bool logged = false;
    for (std::string line; std::getline(log, line);) {
      logged |= line.find("Unable to uncompress archive") != std::string::npos &&
                line.find("There is not enough space on the disk.") != std::string::npos;
    }
    EXPECT_TRUE(logged) << ReadHostFile(log_file);
  }
}

}  // namespace
}  // namespace installer
