#include "base/files/important_file_writer.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "base/files/file_enumerator.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/random/rand_util.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "winsys/base/last_error.h"

namespace base {
namespace {

class ImportantFileWriterTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    target_ = dir_.GetPath().Append(u"important.json");
  }

  // Every entry of the folder except the target: leftovers of a write.
  int CountOtherEntries() const {
    int count = 0;
    FileEnumerator enumerator(dir_.GetPath(), false, FileEnumerator::TYPE_NAMES_ONLY);
    for (FilePath path = enumerator.Next(); !path.empty(); path = enumerator.Next())
      count += path != target_;
    return count;
  }

  std::string Contents() const {
    std::string contents;
    EXPECT_TRUE(ReadFileToString(target_, &contents));
    return contents;
  }

  ScopedTempDir dir_;
  FilePath target_;
};

TEST_F(ImportantFileWriterTest, WritesNewAndExistingTargets) {
  struct Case {
    const char* name;
    std::string data;
  };
  const Case kCases[] = {
      {"missing target is created", "first"},
      {"existing target is replaced", "second, longer than the first"},
      {"shorter data leaves no tail", "3"},
      {"empty data", ""},
      {"20 MiB span several write pieces", std::string(20 * 1024 * 1024 + 7, 'x')},
  };
  for (Case c : kCases) {
    // Mark each piece so that a misplaced piece shows.
    for (size_t i = 0; i < c.data.size(); i += ImportantFileWriter::kMaxWriteChunkSize)
      c.data[i] = static_cast<char>('0' + i / ImportantFileWriter::kMaxWriteChunkSize);
    ASSERT_TRUE(ImportantFileWriter::WriteFileAtomically(target_, c.data)) << c.name;
    EXPECT_TRUE(Contents() == c.data) << c.name;
    EXPECT_EQ(0, CountOtherEntries()) << c.name;
  }
}

TEST_F(ImportantFileWriterTest, MissingFolderFailsWithoutCreatingAnything) {
  const FilePath target = dir_.GetPath().Append(u"missing\\file.json");
  EXPECT_FALSE(ImportantFileWriter::WriteFileAtomically(target, "data"));
  EXPECT_EQ(winsys::ERROR_PATH_NOT_FOUND, winsys::GetLastError());
  EXPECT_FALSE(PathExists(target.DirName()));
}

TEST_F(ImportantFileWriterTest, TargetHeldWithoutDeleteSharingIsLeftAlone) {
  ASSERT_TRUE(ImportantFileWriter::WriteFileAtomically(target_, "old"));
  File holder(target_, File::OPEN_IF_EXISTS | File::OPEN_READ);
  ASSERT_TRUE(holder.IsValid());

  const TimeTicks start = TimeTicks::Now();
  EXPECT_FALSE(ImportantFileWriter::WriteFileAtomically(target_, "new"));
  const winsys::DWORD error = winsys::GetLastError();
  // Five retries, 100 ms apart, before giving up.
  EXPECT_GE(TimeTicks::Now() - start, TimeDelta::Milliseconds(500));
  EXPECT_NE(winsys::ERROR_SUCCESS, error);
  holder.Close();

  EXPECT_EQ("old", Contents());
  EXPECT_EQ(0, CountOtherEntries());  // the temporary file is gone
}

TEST_F(ImportantFileWriterTest, FailedWriteRemovesTheTemporaryFile) {
  ASSERT_TRUE(ImportantFileWriter::WriteFileAtomically(target_, "old"));
  // A file-size limit makes the write fall short, as a full disk would.
  auto write_past_limit = [this] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    const bool written = ImportantFileWriter::WriteFileAtomically(target_, std::string(4000, 'n'));
    _exit(!written && Contents() == "old" && CountOtherEntries() == 0 ? 0 : 1);
  };
  EXPECT_EXIT(write_past_limit(), testing::ExitedWithCode(0), "");
  EXPECT_EQ("old", Contents());
}

// A writer killed at any moment leaves the old or the new contents, never a
// mix, a truncated or an empty file.
TEST_F(ImportantFileWriterTest, KilledWriterLeavesOldOrNewContents) {
  // Different sizes and bytes, so that any mix of the two shows.
  const std::string kFirst(300 * 1024, 'a');
  const std::string kSecond(200 * 1024 + 13, 'b');
  ASSERT_TRUE(ImportantFileWriter::WriteFileAtomically(target_, kFirst));

  // Whether the child is inside a write, in memory shared with it.
  void* shared =
      mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(MAP_FAILED, shared);
  int* const in_write = static_cast<int*>(shared);

  constexpr int kIterations = 200;
  int killed_in_write = 0;
  for (int i = 0; i < kIterations; ++i) {
    *in_write = 0;
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
      close(ready[0]);
      (void)!write(ready[1], "r", 1);
      for (int n = 0;; ++n) {
        __atomic_store_n(in_write, 1, __ATOMIC_SEQ_CST);
        ImportantFileWriter::WriteFileAtomically(target_, n % 2 ? kFirst : kSecond);
        __atomic_store_n(in_write, 0, __ATOMIC_SEQ_CST);
      }
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(1, read(ready[0], &byte, 1));
    close(ready[0]);
    // A new process's first write is slow (its pages are copied on write),
    // later ones are mostly their flush; kill within the first few.
    usleep(static_cast<useconds_t>(RandInt(0, 60'000)));
    ASSERT_EQ(0, kill(child, SIGKILL));
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    killed_in_write += *in_write;

    std::string contents;
    ASSERT_TRUE(ReadFileToString(target_, &contents)) << "iteration " << i;
    ASSERT_TRUE(contents == kFirst || contents == kSecond)
        << "iteration " << i << ": " << contents.size() << " bytes";
  }
  munmap(shared, sizeof(int));
  // The kills did cut through running writes.
  EXPECT_GT(killed_in_write, kIterations / 2);
  // Leftover temporary files do not hinder a later write.
  EXPECT_TRUE(ImportantFileWriter::WriteFileAtomically(target_, "final"));
  EXPECT_EQ("final", Contents());
}

}  // namespace
}  // namespace base
