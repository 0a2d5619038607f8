/*
 * Tests UnzipToFolder and the ZipArchiveExtractor singleton on archives made by the zip tool or by
 * a Python helper that keeps names as given, unpacked within a per-test folder holding "target",
 * "outside" and "src". Results are checked through folder snapshots, maps from a relative path to
 * "dir" or "file:<contents>". Each hostile archive starts with good entries, so a refusal that
 * still left writes behind shows in the target's snapshot, and "outside" is snapshotted to catch
 * any escape. Results are compared by UnzipResultName so a failure prints a name rather than a
 * number.
 */
#include "winsys/zip/zip_extractor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/file_bytes.h"
#include "testing/folder_snapshot.h"
#include "testing/run_command.h"
#include "testing/temp_folder.h"

namespace winsys {
namespace {

using test::CommandResult;
using test::RunCommand;
using test::TempFolder;

// No entry's size can exceed UINT64_MAX, so under this cap the size check never fires.
constexpr uint64_t kNoCap = UINT64_MAX;

struct ZipEntry {
  std::string name;
  std::string data;
  // Octal Unix type and permission bits as the cases use them: "100644" a regular file, "040755" a
  // folder, "120777" a symbolic link, "010644" a FIFO.
  const char* mode = "100644";
};

// Two lowercase digits per byte, high nibble first, so tabs and newlines in the data cannot break
// the line format; "ab" becomes "6162".
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Writes the archive with testdata/zip_writer.py (Python's zipfile), which
// keeps names as given; the zip tool would clean them.
void WriteZipWithPython(const std::string& archive, const std::vector<ZipEntry>& entries) {
  std::string input;
  for (const ZipEntry& entry : entries)
    input += entry.name + "\t" + entry.mode + "\t" + Hex(entry.data) + "\n";
  const CommandResult made = RunCommand({KV_ZIP_PYTHON, KV_ZIP_WRITER, archive}, {.input = input});
  ASSERT_EQ(0, made.exit_code) << made.err;
}

std::map<std::string, std::string> Snapshot(const std::string& root) {
  return test::FolderSnapshot(root);
}

void WriteText(const std::string& path, const std::string& text) {
  ASSERT_TRUE(test::WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()))) << path;
}

// A private folder with three places: the archive's, the target and a
// folder beside the target that no archive may touch.
class UnzipTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.made());
    for (const char* place : {"target", "outside", "src"})
      ASSERT_EQ(0, mkdir(folder_.File(place).c_str(), 0755));
    // The target's names resolve into "outside" for "../outside/...".
    WriteText(folder_.File("outside/keep.txt"), "outside");
  }

  std::string Archive() const { return folder_.File("archive.zip"); }
  std::string Target() const { return folder_.File("target"); }
  std::string Outside() const { return folder_.File("outside"); }
  std::string Src() const { return folder_.File("src"); }

  TempFolder folder_;
};

TEST_F(UnzipTest, UnpacksWhatTheZipToolPacked) {
  // Folders, an empty file, a file deflate shrinks a lot, a stored file that
  // zip cannot shrink, and names with spaces and non-ASCII letters.
  std::string big;
  // A 26-letter cycle stepped by 7 over 300000 bytes repeats often, so deflate packs it small.
  for (int i = 0; i < 300'000; ++i)
    big += static_cast<char>('a' + (i * 7) % 26);
  std::string noise;
  uint32_t state = 12345;
  for (int i = 0; i < 70'000; ++i) {
    // A linear congruential step wrapping modulo 2^32; only the top byte is kept, since the low
    // bits of such a generator repeat quickly.
    state = state * 1103515245 + 12345;
    noise += static_cast<char>(state >> 24);
  }
  ASSERT_EQ(0, mkdir((Src() + "/css").c_str(), 0755));
  ASSERT_EQ(0, mkdir((Src() + "/css/deep").c_str(), 0755));
  ASSERT_EQ(0, mkdir((Src() + "/empty dir").c_str(), 0755));
  WriteText(Src() + "/index.html", "<html>hello</html>");
  WriteText(Src() + "/css/deep/site.css", big);
  WriteText(Src() + "/css/empty.txt", "");
  WriteText(Src() + "/noise.bin", noise);
  // The non-ASCII letter is written as its UTF-8 bytes.
  WriteText(Src() + "/n\xc3\xa4me with space.js", "var x = 1;");
  // Run inside src so the stored names are relative to it and unpack to the same layout in the
  // target.
  const CommandResult zipped =
      RunCommand({"zip", "-r", "-q", Archive(), "."}, {.directory = Src()});
  ASSERT_EQ(0, zipped.exit_code) << zipped.err;

  ASSERT_EQ(UnzipResult::kOk, UnzipToFolder(Archive(), Target(), kNoCap));
  // Equal snapshots mean every folder, "empty dir" among them, and every file's bytes came out.
  EXPECT_EQ(Snapshot(Src()), Snapshot(Target()));
  struct stat info;
  ASSERT_EQ(0, stat((Target() + "/index.html").c_str(), &info));
  // Files get mode 0644 whatever the archive recorded.
  EXPECT_EQ(0644u, info.st_mode & 0777);
}

TEST_F(UnzipTest, KeepsNamesThatStayInside) {
  // Each name resolves inside the target: "a/../b.txt" to "b.txt", "./c/./d.txt" to "c/d.txt",
  // "e\f.txt" to "e/f.txt" since a backslash separates, "g//h.txt" to "g/h.txt"; "./" resolves to
  // the target itself and makes nothing.
  WriteZipWithPython(Archive(), {{"a/../b.txt", "b"},
                                 {"./c/./d.txt", "d"},
                                 {"e\\f.txt", "f"},
                                 {"g//h.txt", "h"},
                                 {"dir/", "", "040755"},
                                 {"./", "", "040755"}});
  ASSERT_EQ(UnzipResult::kOk, UnzipToFolder(Archive(), Target(), kNoCap));
  const std::map<std::string, std::string> expected = {
      {"b.txt", "file:b"},   {"c", "dir"}, {"c/d.txt", "file:d"}, {"e", "dir"},
      {"e/f.txt", "file:f"}, {"g", "dir"}, {"g/h.txt", "file:h"}, {"dir", "dir"}};
  EXPECT_EQ(expected, Snapshot(Target()));
}

// Each archive starts with good entries, so a refusal that came after
// writing them would show.
TEST_F(UnzipTest, RefusesHostileArchivesWholeAndWritesNothing) {
  struct Case {
    const char* label;
    std::vector<ZipEntry> bad;
    uint64_t cap;
    UnzipResult result;
  };
  // "file naming the target" is "a/..": it resolves to no segments and is not a folder entry, so
  // it leaves no name to write.
  const Case kCases[] = {
      {"parent", {{"../outside/evil.txt", "evil"}}, kNoCap, UnzipResult::kUnsafeName},
      {"parent after a folder",
       {{"a/../../outside/evil.txt", "evil"}},
       kNoCap,
       UnzipResult::kUnsafeName},
      {"parent with backslashes",
       {{"..\\outside\\evil.txt", "evil"}},
       kNoCap,
       UnzipResult::kUnsafeName},
      {"parent of a folder entry",
       {{"../outside/newdir/", "", "040755"}},
       kNoCap,
       UnzipResult::kUnsafeName},
      {"absolute", {{Outside() + "/evil.txt", "evil"}}, kNoCap, UnzipResult::kUnsafeName},
      {"absolute with backslash", {{"\\evil.txt", "evil"}}, kNoCap, UnzipResult::kUnsafeName},
      {"drive", {{"C:evil.txt", "evil"}}, kNoCap, UnzipResult::kUnsafeName},
      {"drive root", {{"C:\\evil.txt", "evil"}}, kNoCap, UnzipResult::kUnsafeName},
      {"file naming the target", {{"a/..", "evil"}}, kNoCap, UnzipResult::kUnsafeName},
      {"link", {{"link", "../outside", "120777"}}, kNoCap, UnzipResult::kLink},
      {"fifo", {{"fifo", "", "010644"}}, kNoCap, UnzipResult::kLink},
      {"over the cap", {{"big.txt", std::string(101, 'x')}}, 100, UnzipResult::kTooLarge},
      {"stored over the cap", {{"@big.txt", std::string(101, 'x')}}, 100, UnzipResult::kTooLarge},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    // Good entries before and after the bad one; every entry is checked before any is written, so
    // the target must stay empty.
    std::vector<ZipEntry> entries = {{"good/first.txt", "first"}, {"second.txt", "second"}};
    entries.insert(entries.end(), c.bad.begin(), c.bad.end());
    entries.push_back({"last.txt", "last"});
    // Removes the previous case's archive before this case's is written.
    unlink(Archive().c_str());
    WriteZipWithPython(Archive(), entries);
    const auto outside_before = Snapshot(Outside());

    EXPECT_STREQ(UnzipResultName(c.result),
                 UnzipResultName(UnzipToFolder(Archive(), Target(), c.cap)));
    EXPECT_TRUE(Snapshot(Target()).empty());
    EXPECT_EQ(outside_before, Snapshot(Outside()));
    // Where a name climbing one level out of the target would land.
    EXPECT_FALSE(std::filesystem::exists(folder_.File("evil.txt")));
  }
}

TEST_F(UnzipTest, CapCountsTheEntrysBytes) {
  WriteZipWithPython(Archive(), {{"a.txt", std::string(100, 'x')}, {"dir/", "", "040755"}});
  EXPECT_EQ(UnzipResult::kTooLarge, UnzipToFolder(Archive(), Target(), 99));
  // The cap refuses only more than it allows: 100 bytes fail under 99 and pass under 100. The
  // failed call wrote nothing, so this one meets no existing file, and the size-0 "dir/" entry is
  // not capped.
  EXPECT_EQ(UnzipResult::kOk, UnzipToFolder(Archive(), Target(), 100));
  EXPECT_EQ("file:" + std::string(100, 'x'), Snapshot(Target())["a.txt"]);
}

// zip -y stores the link itself; without -y zip would store its target.
TEST_F(UnzipTest, RefusesLinksTheZipToolStored) {
  WriteText(Src() + "/page.html", "page");
  // The stored link leads into "outside", so unpacking it would open a way out of the target.
  ASSERT_EQ(0, symlink(Outside().c_str(), (Src() + "/escape").c_str()));
  const CommandResult zipped =
      RunCommand({"zip", "-y", "-r", "-q", Archive(), "page.html", "escape"}, {.directory = Src()});
  ASSERT_EQ(0, zipped.exit_code) << zipped.err;
  const auto outside_before = Snapshot(Outside());

  EXPECT_EQ(UnzipResult::kLink, UnzipToFolder(Archive(), Target(), kNoCap));
  EXPECT_TRUE(Snapshot(Target()).empty());
  EXPECT_EQ(outside_before, Snapshot(Outside()));
}

TEST_F(UnzipTest, RefusesEncryptedEntries) {
  WriteText(Src() + "/secret.txt", "secret");
  const CommandResult zipped =
      RunCommand({"zip", "-q", "-P", "password", Archive(), "secret.txt"}, {.directory = Src()});
  ASSERT_EQ(0, zipped.exit_code) << zipped.err;
  EXPECT_EQ(UnzipResult::kEncrypted, UnzipToFolder(Archive(), Target(), kNoCap));
  EXPECT_TRUE(Snapshot(Target()).empty());
}

// Failures found while writing take back everything written before them.
TEST_F(UnzipTest, FailureWhileWritingLeavesTheTargetAsItWas) {
  ASSERT_EQ(0, mkdir((Target() + "/kept").c_str(), 0755));
  WriteText(Target() + "/kept/old.txt", "old");
  // The target starts with a folder, a file and a link leading outside; each case must leave all
  // three as they were, so the undo removes only what the call made.
  ASSERT_EQ(0, symlink(Outside().c_str(), (Target() + "/escape").c_str()));
  const auto target_before = Snapshot(Target());
  const auto outside_before = Snapshot(Outside());

  struct Case {
    const char* label;
    ZipEntry bad;
    UnzipResult result;
  };
  // Expected results follow the writer's opens: "kept/old.txt" fails its exclusive create with
  // EEXIST; "escape" as a folder fails to open without following links and is then seen to be a
  // link; "escape" as a file hits the existing name; "new/a.txt" is a file, so opening it as a
  // folder fails and it is no link.
  const Case kCases[] = {
      // Would replace a file of the target.
      {"existing file", {"kept/old.txt", "new"}, UnzipResult::kExists},
      // Runs into a link of the target that leads outside.
      {"through a link", {"escape/evil.txt", "evil"}, UnzipResult::kLink},
      {"onto a link", {"escape", "evil"}, UnzipResult::kExists},
      // A file where a folder must be made: "new/a.txt" was written first.
      {"file as folder", {"new/a.txt/b.txt", "b"}, UnzipResult::kWriteFailed},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    unlink(Archive().c_str());
    // "new/deeper/first.txt" makes two folders and "kept/added.txt" adds to an existing one, so
    // the undo must remove new folders but keep "kept".
    WriteZipWithPython(Archive(), {{"new/deeper/first.txt", "first"},
                                   {"kept/added.txt", "added"},
                                   {"new/a.txt", "a"},
                                   c.bad,
                                   {"last.txt", "last"}});
    EXPECT_STREQ(UnzipResultName(c.result),
                 UnzipResultName(UnzipToFolder(Archive(), Target(), kNoCap)));
    // Every case runs in the same target, so each relies on the undo of the one before it.
    EXPECT_EQ(target_before, Snapshot(Target()));
    EXPECT_EQ(outside_before, Snapshot(Outside()));
  }
}

// Flips a byte of the second entry's stored data: its CRC no longer fits.
TEST_F(UnzipTest, DamagedEntryFailsAndTakesBackTheEntriesBeforeIt) {
  // The search below finds the marker as plain bytes in the archive, so this entry's data must sit
  // there uncompressed.
  WriteZipWithPython(Archive(), {{"@one.txt", "first entry"}, {"@two.txt", "SECOND-ENTRY-DATA"}});
  std::vector<uint8_t> bytes = test::ReadFileBytes(Archive());
  const std::string marker = "SECOND-ENTRY-DATA";
  auto found = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
  ASSERT_NE(bytes.end(), found);
  *found = 's';
  ASSERT_TRUE(test::WriteFileBytes(Archive(), bytes));

  EXPECT_EQ(UnzipResult::kCorrupt, UnzipToFolder(Archive(), Target(), kNoCap));
  EXPECT_TRUE(Snapshot(Target()).empty());
}

TEST_F(UnzipTest, MissingArchiveOrTarget) {
  WriteText(folder_.File("not-a-zip.zip"), "this is not a zip archive");
  WriteZipWithPython(Archive(), {{"a.txt", "a"}});
  EXPECT_EQ(UnzipResult::kNoArchive, UnzipToFolder(folder_.File("none.zip"), Target(), kNoCap));
  EXPECT_EQ(UnzipResult::kNoArchive,
            UnzipToFolder(folder_.File("not-a-zip.zip"), Target(), kNoCap));
  EXPECT_EQ(UnzipResult::kNoTarget, UnzipToFolder(Archive(), folder_.File("none"), kNoCap));
  // The archive is a file, so opening it as a folder fails.
  EXPECT_EQ(UnzipResult::kNoTarget, UnzipToFolder(Archive(), Archive(), kNoCap));
  EXPECT_TRUE(Snapshot(Target()).empty());
}

// The library's interface, installed as the host installs it.
TEST_F(UnzipTest, ServesTheLibrarysInterface) {
  WriteZipWithPython(Archive(), {{"a.txt", "a"}});
  // Cleared straight after the read so the library holds no extractor once the test ends.
  drav::parser::ZipExtractor::SetZipExtractor(&ZipArchiveExtractor::Get());
  drav::parser::ZipExtractor* extractor = drav::parser::ZipExtractor::GetZipExtractor();
  drav::parser::ZipExtractor::SetZipExtractor(nullptr);
  ASSERT_EQ(&ZipArchiveExtractor::Get(), extractor);
  // A cap of 0 refuses the one-byte entry and Unzip gives false; a cap of 1 lets it through.
  EXPECT_FALSE(extractor->Unzip(Archive(), Target(), 0));
  EXPECT_TRUE(extractor->Unzip(Archive(), Target(), 1));
  EXPECT_EQ("file:a", Snapshot(Target())["a.txt"]);
}

}  // namespace
}  // namespace winsys
