// Runs the real patch_check program on patches made by the packaged bsdiff
// tool, by our bsdiff, by the executable-aware patch generator and by the
// deflate-aware one (on .gz files from the gzip tool), and on broken ones.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bsdiff/bsdiff.h"
#include "bsdiff/patch_records_for_testing.h"
#include "components/gorlami/classic_patch_generator_for_testing.h"
#include "gtest/gtest.h"
#include "skelmo/src/skel_patch_generator_for_testing.h"
#include "testing/file_bytes.h"
#include "testing/run_command.h"
#include "testing/temp_folder.h"

namespace {

using winsys::test::ReadFileBytes;
using winsys::test::WriteFileBytes;

using Bytes = std::vector<uint8_t>;
using winsys::test::CommandResult;
using winsys::test::RunCommand;

// Each test gets a fresh temporary folder whose "old" and "new" files hold the GPL-2 and GPL-3
// license texts; the tests later overwrite "old" and "patch" with the inputs for each case.
class PatchCheckTest : public testing::Test {
 protected:
  void SetUp() override {
    // An assertion inside SetUp ends the test before any path from a folder that was never made
    // gets used.
    ASSERT_TRUE(folder_.made());
    old_path_ = folder_.File("old");
    new_path_ = folder_.File("new");
    out_path_ = folder_.File("out");
    patch_path_ = folder_.File("patch");
    old_ = ReadFileBytes("/usr/share/common-licenses/GPL-2");
    new_ = ReadFileBytes("/usr/share/common-licenses/GPL-3");
    // An empty read means the license file is missing on this host, and diffing empty inputs would
    // prove nothing, so the test stops here.
    ASSERT_FALSE(old_.empty());
    ASSERT_FALSE(new_.empty());
    ASSERT_TRUE(WriteFileBytes(old_path_, old_));
    ASSERT_TRUE(WriteFileBytes(new_path_, new_));
  }

  CommandResult Check(const std::vector<std::string>& arguments) {
    // The checker binary's path is compiled in; callers pass the kind, the old, patch and out
    // paths, and an optional size.
    std::vector<std::string> argv = {KV_PATCH_CHECK_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunCommand(argv);
  }

  // `path` compressed by the gzip tool.
  Bytes Gzip(const std::string& path) {
    // -9 compresses hardest, -n leaves the name and time stamp out of the header so the bytes
    // depend only on the content, and -c writes to stdout.
    const CommandResult run = RunCommand({"gzip", "-9nc", path});
    EXPECT_EQ(0, run.exit_code) << run.err;
    return Bytes(run.out.begin(), run.out.end());
  }

  // The names in the folder that the fixture did not make: what a failed
  // or finished apply left behind.
  std::vector<std::string> Leftovers() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
      const std::string name = entry.path().filename().string();
      // The four fixture names are skipped, so any other entry, such as a temporary file, counts
      // as a leftover.
      if (name != "old" && name != "new" && name != "patch" && name != "out")
        names.push_back(name);
    }
    return names;
  }

  winsys::test::TempFolder folder_;
  std::string old_path_, new_path_, out_path_, patch_path_;
  Bytes old_, new_;
};

TEST_F(PatchCheckTest, AppliesEachKindOfPatch) {
  // The packaged tool's container.
  ASSERT_TRUE(winsys::test::RunsCleanly({"bsdiff", old_path_, new_path_, patch_path_}));
  CommandResult run = Check({"bsdiff40", old_path_, patch_path_, out_path_});
  EXPECT_EQ(0, run.exit_code) << run.out << run.err;
  // The reported count is 0 for this kind; the byte count is the size of the rebuilt file.
  EXPECT_EQ("bsdiff40: 0 applied, " + std::to_string(new_.size()) + " bytes\n", run.out);
  EXPECT_TRUE(ReadFileBytes(out_path_) == new_);

  // Our bare step stream, with the new size given.
  bsdiff_test::PatchOutput output;
  ASSERT_EQ(0, bsdiff(old_.data(), static_cast<int64_t>(old_.size()), new_.data(),
                      static_cast<int64_t>(new_.size()), output.output()));
  ASSERT_TRUE(WriteFileBytes(patch_path_, output.patch()));
  // Deleting the previous step's output means the comparison below can only pass if this run wrote
  // the file.
  std::remove(out_path_.c_str());
  // A bare step stream does not carry the new file's size, so it goes in as a fifth argument.
  run = Check({"classic", old_path_, patch_path_, out_path_, std::to_string(new_.size())});
  EXPECT_EQ(0, run.exit_code) << run.out << run.err;
  EXPECT_TRUE(ReadFileBytes(out_path_) == new_);

  // An executable-aware patch.
  const std::optional<Bytes> patch = gorlami::test::GenerateNoOpPatchBytesForTesting(old_, new_);
  ASSERT_TRUE(patch);
  ASSERT_TRUE(WriteFileBytes(patch_path_, *patch));
  std::remove(out_path_.c_str());
  run = Check({"gorlami", old_path_, patch_path_, out_path_});
  EXPECT_EQ(0, run.exit_code) << run.out << run.err;
  EXPECT_EQ("gorlami: 0 applied, " + std::to_string(new_.size()) + " bytes\n", run.out);
  EXPECT_TRUE(ReadFileBytes(out_path_) == new_);

  // A deflate-aware patch between .gz files, applied over an existing file.
  const Bytes old_gz = Gzip(old_path_);
  const Bytes new_gz = Gzip(new_path_);
  // The old .gz holds a single deflate stream, which is why the expected output below reports "1
  // applied".
  ASSERT_EQ(1u, skelmo::test::SkelLayoutOf(old_gz).deflates.size());
  const std::optional<Bytes> skel = skelmo::test::GenerateSkelPatchForTesting(old_gz, new_gz);
  ASSERT_TRUE(skel);
  // Only "old" and "patch" are replaced here; "out" still holds the previous step's result, so
  // this step also checks that an existing output gets replaced.
  ASSERT_TRUE(WriteFileBytes(old_path_, old_gz));
  ASSERT_TRUE(WriteFileBytes(patch_path_, *skel));
  run = Check({"skel", old_path_, patch_path_, out_path_});
  EXPECT_EQ(0, run.exit_code) << run.out << run.err;
  EXPECT_EQ("skel: 1 applied, " + std::to_string(new_gz.size()) + " bytes\n", run.out);
  EXPECT_TRUE(ReadFileBytes(out_path_) == new_gz);
  // The streamed message is built only when the check fails, so element 0 is read only when the
  // list is non-empty.
  EXPECT_TRUE(Leftovers().empty()) << Leftovers()[0];
}

TEST_F(PatchCheckTest, ReportsFailuresAndWritesNothing) {
  const std::optional<Bytes> good = gorlami::test::GenerateNoOpPatchBytesForTesting(old_, new_);
  ASSERT_TRUE(good);
  Bytes bad_magic = *good;
  // Flipping the low bit of the first byte corrupts the magic and leaves the rest of the patch
  // valid.
  bad_magic[0] ^= 1;
  bsdiff_test::PatchOutput classic;
  ASSERT_EQ(0, bsdiff(old_.data(), static_cast<int64_t>(old_.size()), new_.data(),
                      static_cast<int64_t>(new_.size()), classic.output()));
  const Bytes old_gz = Gzip(old_path_);
  const std::optional<Bytes> skel =
      skelmo::test::GenerateSkelPatchForTesting(old_gz, Gzip(new_path_));
  ASSERT_TRUE(skel);
  // Another modification time in the gzip header.
  Bytes other_old_gz = old_gz;
  // Bytes 4 to 7 of a gzip header hold the modification time, so this file differs from the one
  // the patch was made from while its deflate data stays the same.
  other_old_gz[4] ^= 1;

  const struct {
    const char* name;
    Bytes patch;
    Bytes old_file;
    std::vector<std::string> arguments;  // after the file names
    const char* kind;
    int exit_code;
    std::string out;
    std::string err_holds;
  } kCases[] = {
      {"bad magic",
       bad_magic,
       old_,
       {},
       "gorlami",
       1,
       "gorlami: -1 patch is malformed\n",
       "Patch contains invalid magic."},
      {"wrong old file",
       *good,
       new_,
       {},
       "gorlami",
       1,
       "gorlami: 6 old image does not match the patch\n",
       "Invalid old_image."},
      {"classic patch too short for the size",
       classic.patch(),
       old_,
       {std::to_string(new_.size() + 1)},
       "classic",
       1,
       "classic: -1 patch does not apply\n",
       ""},
      {"container that is not one", *good, old_, {}, "bsdiff40", 1, "", ""},
      {"deflate-aware patch on another old file",
       *skel,
       other_old_gz,
       {},
       "skel",
       1,
       "skel: 13 old file does not match the patch\n",
       "Invalid old_image."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteFileBytes(patch_path_, c.patch));
    ASSERT_TRUE(WriteFileBytes(old_path_, c.old_file));
    std::remove(out_path_.c_str());
    std::vector<std::string> arguments = {c.kind, old_path_, patch_path_, out_path_};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const CommandResult run = Check(arguments);
    EXPECT_EQ(c.exit_code, run.exit_code) << run.out << run.err;
    // An empty expected stdout means only the start of the output is checked.
    if (!c.out.empty())
      EXPECT_EQ(c.out, run.out);
    else
      EXPECT_EQ(0u, run.out.rfind(std::string(c.kind) + ": -1 ", 0)) << run.out;
    EXPECT_NE(std::string::npos, run.err.find(c.err_holds)) << run.err;
    // A failed apply must not create the output file, even partly.
    EXPECT_FALSE(std::ifstream(out_path_).good()) << "no new file on failure";
    EXPECT_TRUE(Leftovers().empty()) << Leftovers()[0];
  }
}

// Usage errors and unreadable inputs must exit with 2, which is kept apart from the 1 that means a
// patch failed, and they must print nothing to stdout.
TEST_F(PatchCheckTest, UsageAndUnreadableFiles) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
  } kCases[] = {
      {"no arguments", {}},
      {"unknown kind", {"xdelta", "a", "b", "c"}},
      {"classic without a size", {"classic", "a", "b", "c"}},
      {"classic with a bad size", {"classic", "a", "b", "c", "12x"}},
      {"gorlami with a size", {"gorlami", "a", "b", "c", "12"}},
      {"skel with a size", {"skel", "a", "b", "c", "12"}},
      {"missing old file", {"gorlami", "/nonexistent/old", "/nonexistent/patch", "c"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const CommandResult run = Check(c.arguments);
    EXPECT_EQ(2, run.exit_code) << run.out << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
}

}  // namespace
