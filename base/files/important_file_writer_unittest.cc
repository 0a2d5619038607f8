#include "base/files/important_file_writer.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/debug/dump_without_crashing.h"
#include "base/files/file_enumerator.h"
#include "base/files/file_util.h"
#include "base/files/file_util_temp.h"
#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_base.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/statistics_recorder.h"
#include "base/random/rand_util.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/sequence_manager/sequence_manager_impl.h"
#include "base/task/sequence_manager/task_queue.h"
#include "base/task/sequence_manager/test/test_support.h"
#include "base/threading/platform_thread.h"
#include "base/threading/thread.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "winsys/base/last_error.h"

namespace base {

// Reaches the writer's temporary-file removal.
class ImportantFileWriterTestApi {
 public:
  static void DeleteTmpFileWithRetry(File tmp_file, const FilePath& tmp_file_path, int attempt) {
    ImportantFileWriter::DeleteTmpFileWithRetry(std::move(tmp_file), tmp_file_path, attempt);
  }
};

namespace {

using sequence_manager::TaskQueue;
using sequence_manager::TaskQueueSpec;
using sequence_manager::test::SingleThreadTaskEnvironment;

constexpr char kRetryCountHistogram[] = "ImportantFile.FileReplaceRetryCount";
constexpr TimeDelta kTenSeconds = TimeDelta::Seconds(10);
// Set while the process starts, before any test made the cleaner.
const Time kStaticsInitialized = Time::Now();

// Histograms outlive tests (the recorder is process-wide), so tests compare
// counts before and after.
int64_t SampleCount(std::string_view name, int sample) {
  HistogramBase* histogram = StatisticsRecorder::FindHistogram(name);
  return histogram ? histogram->SnapshotSamples()->GetCount(sample) : 0;
}

int64_t TotalCount(std::string_view name) {
  HistogramBase* histogram = StatisticsRecorder::FindHistogram(name);
  return histogram ? histogram->SnapshotSamples()->TotalCount() : 0;
}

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

TEST_F(ImportantFileWriterTest, MissingFolderFailsWithoutCreatingOrRecordingAnything) {
  const FilePath target = dir_.GetPath().Append(u"missing\\file.json");
  const int64_t retry_records = TotalCount(kRetryCountHistogram);
  EXPECT_FALSE(ImportantFileWriter::WriteFileAtomically(target, "data", "MissingFolder"));
  EXPECT_EQ(winsys::ERROR_PATH_NOT_FOUND, winsys::GetLastError());
  EXPECT_FALSE(PathExists(target.DirName()));
  // The write never reached the replace step.
  EXPECT_EQ(nullptr,
            StatisticsRecorder::FindHistogram("ImportantFile.WriteDuration.MissingFolder"));
  EXPECT_EQ(retry_records, TotalCount(kRetryCountHistogram));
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

// Serializes fixed text (none: fails), counting its calls.
class TextSerializer : public ImportantFileWriter::Serializer {
 public:
  explicit TextSerializer(std::optional<std::string> text) : text_(std::move(text)) {}
  std::optional<std::string> SerializeData() override {
    ++calls;
    return text_;
  }
  int calls = 0;

 private:
  std::optional<std::string> text_;
};

// Writes on a second queue of the test's sequence manager, on virtual time.
class ScheduledWriterTest : public ImportantFileWriterTest {
 public:
  scoped_refptr<SequencedTaskRunner> file_runner() const { return file_queue_.task_runner(); }
  // The runner of the task running now.
  scoped_refptr<SequencedTaskRunner> CurrentRunner() {
    return env_.manager()->GetTaskRunnerForCurrentTask();
  }

  // Callbacks for the next write of `writer` that log, in `events_`, what
  // they saw: "before:<contents>@<runner>" and "after:<result>".
  void LogNextWrite(ImportantFileWriter& writer) {
    writer.RegisterOnNextWriteCallbacks(
        BindOneShot(
            [](ScheduledWriterTest* test) {
              std::string contents;
              if (!ReadFileToString(test->target_, &contents))
                contents = "(none)";
              test->events_.push_back(
                  "before:" + contents +
                  (test->CurrentRunner() == test->file_runner() ? "@file" : "@other"));
              test->before_at_ = test->env_.Now();
            },
            this),
        BindOneShot(
            [](ScheduledWriterTest* test, bool result) {
              test->events_.push_back(std::string("after:") + (result ? "true" : "false"));
            },
            this));
  }

  SingleThreadTaskEnvironment env_;
  TaskQueue file_queue_ = env_.manager()->CreateTaskQueue(TaskQueueSpec{.name = 1});
  std::vector<std::string> events_;
  TimeTicks before_at_;
};

TEST_F(ScheduledWriterTest, SchedulesWithinTheIntervalMakeOneWriteOfTheLastData) {
  struct Case {
    const char* name;
    std::optional<TimeDelta> interval;  // none: the default constructor
    TimeDelta expected_interval;
  };
  const Case kCases[] = {
      {"default interval", std::nullopt, kTenSeconds},
      {"own interval", TimeDelta::Milliseconds(2500), TimeDelta::Milliseconds(2500)},
  };
  for (const Case& c : kCases) {
    ASSERT_TRUE(!PathExists(target_) || DeleteFile(target_)) << c.name;
    events_.clear();
    std::optional<ImportantFileWriter> writer;
    if (c.interval)
      writer.emplace(target_, file_runner(), "Coalesce", *c.interval);
    else
      writer.emplace(target_, file_runner(), "Coalesce");
    EXPECT_EQ(c.expected_interval, writer->commit_interval()) << c.name;
    LogNextWrite(*writer);

    TextSerializer first("first"), second("second"), last("last");
    const TimeTicks start = env_.Now();
    writer->ScheduleWrite(&first);
    env_.FastForwardBy(TimeDelta::Microseconds(c.expected_interval.InMicroseconds() * 3 / 10));
    writer->ScheduleWrite(&second);
    env_.FastForwardBy(TimeDelta::Microseconds(c.expected_interval.InMicroseconds() * 3 / 10));
    writer->ScheduleWrite(&last);
    env_.FastForwardBy(start + c.expected_interval - TimeDelta::Milliseconds(1) - env_.Now());
    EXPECT_TRUE(writer->HasPendingWrite()) << c.name;
    EXPECT_FALSE(PathExists(target_)) << c.name;

    env_.FastForwardBy(TimeDelta::Milliseconds(1));
    EXPECT_FALSE(writer->HasPendingWrite()) << c.name;
    EXPECT_EQ(start + c.expected_interval, before_at_) << c.name;
    EXPECT_EQ((std::vector<std::string>{"before:(none)@file", "after:true"}), events_) << c.name;
    EXPECT_EQ("last", Contents()) << c.name;
    // Only the serializer stored last was asked, once.
    EXPECT_EQ(0, first.calls) << c.name;
    EXPECT_EQ(0, second.calls) << c.name;
    EXPECT_EQ(1, last.calls) << c.name;

    // Nothing more happens without a new schedule.
    env_.FastForwardBy(c.expected_interval * 3);
    EXPECT_EQ(1, last.calls) << c.name;
    EXPECT_EQ(2u, events_.size()) << c.name;
    EXPECT_EQ(0, CountOtherEntries()) << c.name;
  }
}

TEST_F(ScheduledWriterTest, RecordsTimingsUnderItsSuffix) {
  struct Case {
    const char* suffix;
    const char* serialization_histogram;
    const char* write_histogram;
  };
  const Case kCases[] = {
      {"", "ImportantFile.SerializationDuration", "ImportantFile.WriteDuration"},
      {"Prefs", "ImportantFile.SerializationDuration.Prefs", "ImportantFile.WriteDuration.Prefs"},
  };
  for (const Case& c : kCases) {
    const int64_t serializations = TotalCount(c.serialization_histogram);
    const int64_t writes = TotalCount(c.write_histogram);
    const int64_t first_try_replaces = SampleCount(kRetryCountHistogram, 0);

    ImportantFileWriter writer(target_, file_runner(), c.suffix);
    TextSerializer serializer(std::string("data of ") + c.suffix);
    writer.ScheduleWrite(&serializer);
    writer.DoScheduledWrite();  // flushes at once
    EXPECT_FALSE(writer.HasPendingWrite()) << c.suffix;
    EXPECT_EQ(serializations + 1, TotalCount(c.serialization_histogram)) << c.suffix;
    env_.RunUntilIdle();

    EXPECT_EQ(std::string("data of ") + c.suffix, Contents()) << c.suffix;
    EXPECT_EQ(writes + 1, TotalCount(c.write_histogram)) << c.suffix;
    EXPECT_EQ(first_try_replaces + 1, SampleCount(kRetryCountHistogram, 0)) << c.suffix;
  }
}

TEST_F(ScheduledWriterTest, FailedSerializationCancelsTheWriteAndKeepsTheCallbacks) {
  constexpr char kSerializationHistogram[] =
      "ImportantFile.SerializationDuration.FailedSerialization";
  const int64_t serializations = TotalCount(kSerializationHistogram);
  ImportantFileWriter writer(target_, file_runner(), "FailedSerialization");
  LogNextWrite(writer);
  TextSerializer failing(std::nullopt);

  // Through the timer, and through an explicit flush.
  writer.ScheduleWrite(&failing);
  env_.FastForwardBy(kTenSeconds);
  EXPECT_EQ(1, failing.calls);
  EXPECT_FALSE(writer.HasPendingWrite());
  writer.ScheduleWrite(&failing);
  writer.DoScheduledWrite();
  EXPECT_EQ(2, failing.calls);
  EXPECT_FALSE(writer.HasPendingWrite());
  env_.FastForwardBy(kTenSeconds * 2);
  EXPECT_EQ(2, failing.calls);
  EXPECT_FALSE(PathExists(target_));
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(serializations, TotalCount(kSerializationHistogram));

  // The callbacks registered before belong to the next successful write.
  TextSerializer working("written");
  writer.ScheduleWrite(&working);
  env_.FastForwardBy(kTenSeconds);
  EXPECT_EQ("written", Contents());
  EXPECT_EQ((std::vector<std::string>{"before:(none)@file", "after:true"}), events_);
  EXPECT_EQ(serializations + 1, TotalCount(kSerializationHistogram));
}

TEST_F(ScheduledWriterTest, BackgroundSerializerProducesOnTheFileRunner) {
  // Logs, in `events`, where it was asked for a producer and where the
  // producer ran.
  class LoggingBackgroundSerializer : public ImportantFileWriter::BackgroundSerializer {
   public:
    LoggingBackgroundSerializer(ScheduledWriterTest* test, std::optional<std::string> text)
        : test_(test), text_(std::move(text)) {}
    ImportantFileWriter::BackgroundDataProducerCallback
    GetSerializedDataProducerForBackgroundSequence() override {
      Log("serializer");
      return BindOneShot(
          [](LoggingBackgroundSerializer* self, std::optional<std::string> text) {
            self->Log("producer");
            return text;
          },
          this, text_);
    }

   private:
    void Log(const std::string& what) {
      const scoped_refptr<SequencedTaskRunner> runner = test_->CurrentRunner();
      test_->events_.push_back(what + (runner == test_->file_runner()   ? "@file"
                                       : runner == test_->env_.runner() ? "@owner"
                                                                        : "@other"));
    }

    ScheduledWriterTest* const test_;
    const std::optional<std::string> text_;
  };

  ImportantFileWriter writer(target_, file_runner(), "Background");
  LoggingBackgroundSerializer serializer(this, "from the background");
  LogNextWrite(writer);
  writer.ScheduleWriteWithBackgroundDataSerializer(&serializer);
  EXPECT_TRUE(writer.HasPendingWrite());
  env_.FastForwardBy(kTenSeconds);
  EXPECT_EQ("from the background", Contents());
  EXPECT_EQ((std::vector<std::string>{"serializer@owner", "producer@file", "before:(none)@file",
                                      "after:true"}),
            events_);

  // A producer without text writes nothing and drops the callbacks: the
  // write after it runs none.
  events_.clear();
  LoggingBackgroundSerializer empty(this, std::nullopt);
  LogNextWrite(writer);
  writer.ScheduleWriteWithBackgroundDataSerializer(&empty);
  env_.FastForwardBy(kTenSeconds);
  EXPECT_EQ("from the background", Contents());
  EXPECT_EQ((std::vector<std::string>{"serializer@owner", "producer@file"}), events_);
  TextSerializer plain("plain");
  writer.ScheduleWrite(&plain);
  env_.FastForwardBy(kTenSeconds);
  EXPECT_EQ("plain", Contents());
  EXPECT_EQ(2u, events_.size());

  // A later schedule replaces the pending serializer of the other kind.
  events_.clear();
  LoggingBackgroundSerializer replaced(this, "replaced");
  TextSerializer final_text("final");
  writer.ScheduleWriteWithBackgroundDataSerializer(&replaced);
  writer.ScheduleWrite(&final_text);
  env_.FastForwardBy(kTenSeconds);
  EXPECT_EQ("final", Contents());
  EXPECT_TRUE(events_.empty());
}

TEST_F(ScheduledWriterTest, CallbacksServeTheNextWriteOnly) {
  ASSERT_TRUE(ImportantFileWriter::WriteFileAtomically(target_, "old"));
  ImportantFileWriter writer(target_, file_runner(), "Callbacks");

  // The before callback sees the old contents.
  LogNextWrite(writer);
  TextSerializer fresh("new");
  writer.ScheduleWrite(&fresh);
  writer.DoScheduledWrite();
  EXPECT_TRUE(events_.empty());  // they run with the write, on the file runner
  env_.RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"before:old@file", "after:true"}), events_);

  // Used up: the next write runs none.
  events_.clear();
  TextSerializer newer("newer");
  writer.ScheduleWrite(&newer);
  env_.FastForwardBy(kTenSeconds);
  EXPECT_EQ("newer", Contents());
  EXPECT_TRUE(events_.empty());

  // A second registration replaces both; empty callbacks are allowed.
  LogNextWrite(writer);
  bool replacement_ran = false;
  writer.RegisterOnNextWriteCallbacks(BindOneShot([](bool* ran) { *ran = true; }, &replacement_ran),
                                      {});
  writer.WriteNowWithBackgroundDataProducer(
      BindOneShot([]() -> std::optional<std::string> { return "newest"; }));
  env_.RunUntilIdle();
  EXPECT_EQ("newest", Contents());
  EXPECT_TRUE(replacement_ran);
  EXPECT_TRUE(events_.empty());

  // A write that fails reports false to its after callback.
  ImportantFileWriter lost(dir_.GetPath().Append(u"missing\\file.json"), file_runner(),
                           "Callbacks");
  LogNextWrite(lost);
  TextSerializer doomed("doomed");
  lost.ScheduleWrite(&doomed);
  env_.FastForwardBy(kTenSeconds);
  EXPECT_EQ((std::vector<std::string>{"before:newest@file", "after:false"}), events_);
}

TEST_F(ScheduledWriterTest, DestroyedWriterDropsItsScheduledWriteUnlessFlushed) {
  for (const bool flush : {false, true}) {
    ASSERT_TRUE(!PathExists(target_) || DeleteFile(target_));
    TextSerializer serializer("flushed");
    {
      ImportantFileWriter writer(target_, file_runner(), "Destroyed");
      writer.ScheduleWrite(&serializer);
      if (flush)
        writer.DoScheduledWrite();
    }
    env_.FastForwardBy(kTenSeconds * 2);
    EXPECT_EQ(flush, PathExists(target_)) << flush;
    EXPECT_EQ(flush ? 1 : 0, serializer.calls) << flush;
  }
}

TEST_F(ScheduledWriterTest, RefusedPostWritesAtOnceOnTheCallingThread) {
  std::optional<TaskQueue> gone(env_.manager()->CreateTaskQueue(TaskQueueSpec{.name = 2}));
  const scoped_refptr<SequencedTaskRunner> refusing = gone->task_runner();
  gone.reset();  // its runner now refuses every post

  ImportantFileWriter writer(target_, refusing, "Refused");
  LogNextWrite(writer);
  const int64_t reports = debug::GetDumpWithoutCrashingStatusCount(debug::kDumpNotDumped);
  TextSerializer serializer("written anyway");
  writer.ScheduleWrite(&serializer);
  writer.DoScheduledWrite();
  // Written before DoScheduledWrite returned, outside any task, and reported.
  EXPECT_EQ("written anyway", Contents());
  EXPECT_EQ((std::vector<std::string>{"before:(none)@other", "after:true"}), events_);
  EXPECT_EQ(reports + 1, debug::GetDumpWithoutCrashingStatusCount(debug::kDumpNotDumped));
  EXPECT_FALSE(writer.HasPendingWrite());
  // And only once.
  env_.FastForwardBy(kTenSeconds * 2);
  EXPECT_EQ(2u, events_.size());
}

// A target that cannot be replaced: five retries 100 ms apart, then the
// temporary file is deleted; while something else holds the temporary file
// too, its deletion is retried on the writer's sequence until it is let go.
// Runs on real threads and real time.
TEST_F(ScheduledWriterTest, HeldTargetFailsAfterRetriesAndTheTemporaryFileGoesLater) {
  ASSERT_TRUE(ImportantFileWriter::WriteFileAtomically(target_, "old"));
  File target_holder(target_, File::OPEN_IF_EXISTS | File::OPEN_READ);
  ASSERT_TRUE(target_holder.IsValid());

  Thread file_thread("ImportantFileWriterTest");
  ASSERT_TRUE(file_thread.StartWithOptions(Thread::Options()));
  ImportantFileWriter writer(target_, file_thread.task_runner(), "Held");

  struct WriteLog {
    TimeTicks before;
    TimeTicks after;
    bool result = true;
    WaitableEvent done;
  };
  auto log_next_write = [&writer](WriteLog* log) {
    writer.RegisterOnNextWriteCallbacks(
        BindOneShot([](WriteLog* log) { log->before = TimeTicks::Now(); }, log),
        BindOneShot(
            [](WriteLog* log, bool result) {
              log->after = TimeTicks::Now();
              log->result = result;
              log->done.Signal();
            },
            log));
  };
  WriteLog failed;
  log_next_write(&failed);
  const int64_t all_failed = SampleCount(kRetryCountHistogram, 10);
  TextSerializer serializer("new");
  writer.ScheduleWrite(&serializer);
  writer.DoScheduledWrite();

  // Hold the temporary file as soon as the writer closes it (it is open
  // exclusively until then).
  File tmp_holder;
  FilePath tmp_path;
  while (!tmp_holder.IsValid() && !failed.done.IsSignaled()) {
    FileEnumerator tmp_files(dir_.GetPath(), false, FileEnumerator::TYPE_FILES, u"*.tmp");
    for (FilePath path = tmp_files.Next(); !path.empty(); path = tmp_files.Next()) {
      tmp_holder = File(path, File::OPEN_IF_EXISTS | File::OPEN_READ);
      if (tmp_holder.IsValid()) {
        tmp_path = path;
        break;
      }
    }
    if (!tmp_holder.IsValid())
      PlatformThread::Sleep(TimeDelta::Milliseconds(1));
  }
  failed.done.Wait();
  ASSERT_TRUE(tmp_holder.IsValid()) << "the temporary file was never seen closed";

  EXPECT_FALSE(failed.result);
  EXPECT_GE(failed.after - failed.before,
            TimeDelta::Milliseconds(ImportantFileWriter::kReplaceRetries *
                                    ImportantFileWriter::kReplaceRetryDelayMs));
  EXPECT_EQ(all_failed + 1, SampleCount(kRetryCountHistogram, 10));
  EXPECT_EQ("old", Contents());
  // The first deletion failed; the retries (for 1.75 s after the failed
  // write) go on until the file is let go, so it goes as soon as it is let
  // go. A machine so busy that this thread lets go only after the retries
  // ended shows the bounded retries instead: the file stays.
  EXPECT_TRUE(PathExists(tmp_path));
  tmp_holder.Close();
  const TimeDelta held_after_failure = TimeTicks::Now() - failed.after;
  target_holder.Close();
  const TimeDelta retry_window =
      ImportantFileWriter::kDeleteRetryDelay * (ImportantFileWriter::kDeleteAttempts - 1);
  const TimeTicks deadline = TimeTicks::Now() + TimeDelta::Seconds(5);
  while (PathExists(tmp_path) && TimeTicks::Now() < deadline)
    PlatformThread::Sleep(TimeDelta::Milliseconds(10));
  if (held_after_failure < retry_window - TimeDelta::Milliseconds(250)) {
    EXPECT_FALSE(PathExists(tmp_path));
  } else if (held_after_failure > retry_window + TimeDelta::Milliseconds(250)) {
    EXPECT_TRUE(PathExists(tmp_path)) << "deleted after the retries had ended";
    ASSERT_TRUE(DeleteFile(tmp_path));
  } else {
    // Let go about when the last retry ran: either outcome is right.
    if (PathExists(tmp_path)) {
      ASSERT_TRUE(DeleteFile(tmp_path));
    }
  }

  // Once let go, the target takes a write again.
  WriteLog succeeded;
  log_next_write(&succeeded);
  writer.ScheduleWrite(&serializer);
  writer.DoScheduledWrite();
  succeeded.done.Wait();
  EXPECT_TRUE(succeeded.result);
  EXPECT_EQ("new", Contents());
  EXPECT_EQ(0, CountOtherEntries());
  file_thread.Stop();
}

// Temporary-file removal on virtual time.
class DeleteTmpFileTest : public ImportantFileWriterTest {
 protected:
  SingleThreadTaskEnvironment env_;
};

TEST_F(DeleteTmpFileTest, OpenFileGoesAtOnce) {
  struct Case {
    const char* name;
    bool delete_access;  // delete-on-close is possible
  };
  const Case kCases[] = {{"delete on close", true}, {"closed, then deleted", false}};
  for (const Case& c : kCases) {
    FilePath path;
    File file = CreateAndOpenTemporaryFileInDir(dir_.GetPath(), &path);
    ASSERT_TRUE(file.IsValid()) << c.name;
    if (!c.delete_access) {
      file.Close();
      // Opened without delete access and without delete sharing: the file
      // must be closed before it can be deleted by path.
      file = File(path, File::OPEN_IF_EXISTS | File::OPEN_READ | File::OPEN_WRITE);
      ASSERT_TRUE(file.IsValid()) << c.name;
      ASSERT_FALSE(file.DeleteOnClose(true)) << c.name;
    }
    ImportantFileWriterTestApi::DeleteTmpFileWithRetry(std::move(file), path, 0);
    EXPECT_FALSE(PathExists(path)) << c.name;
    EXPECT_EQ(0u, env_.manager()->GetPendingTaskCountForTesting()) << c.name;
  }
}

TEST_F(DeleteTmpFileTest, HeldFileIsTriedEightTimes250MsApart) {
  struct Case {
    const char* name;
    TimeDelta released_after;
    std::optional<TimeDelta> deleted_after;  // none: never
  };
  const Case kCases[] = {
      {"released before the second attempt", TimeDelta::Milliseconds(100),
       TimeDelta::Milliseconds(250)},
      {"released before the last attempt", TimeDelta::Milliseconds(1700),
       TimeDelta::Milliseconds(1750)},
      {"released after the last attempt", TimeDelta::Milliseconds(1760), std::nullopt},
  };
  for (const Case& c : kCases) {
    const FilePath path = dir_.GetPath().Append(u"held.tmp");
    ASSERT_TRUE(WriteFile(path, "leftover")) << c.name;
    File holder(path, File::OPEN_IF_EXISTS | File::OPEN_READ);
    ASSERT_TRUE(holder.IsValid()) << c.name;

    const TimeTicks start = env_.Now();
    ImportantFileWriterTestApi::DeleteTmpFileWithRetry(File(), path, 0);
    EXPECT_TRUE(PathExists(path)) << c.name;
    env_.FastForwardBy(c.released_after);
    EXPECT_TRUE(PathExists(path)) << c.name;
    holder.Close();
    if (c.deleted_after) {
      env_.FastForwardBy(start + *c.deleted_after - TimeDelta::Milliseconds(1) - env_.Now());
      EXPECT_TRUE(PathExists(path)) << c.name;
      env_.FastForwardBy(TimeDelta::Milliseconds(1));
      EXPECT_FALSE(PathExists(path)) << c.name;
    } else {
      env_.FastForwardBy(TimeDelta::Seconds(10));
      EXPECT_TRUE(PathExists(path)) << c.name;
      ASSERT_TRUE(DeleteFile(path)) << c.name;
    }
    EXPECT_EQ(0u, env_.manager()->GetPendingTaskCountForTesting()) << c.name;
  }
}

TEST_F(DeleteTmpFileTest, WithoutASequenceOneAttemptIsMade) {
  const FilePath path = dir_.GetPath().Append(u"held.tmp");
  ASSERT_TRUE(WriteFile(path, "leftover"));
  File holder(path, File::OPEN_IF_EXISTS | File::OPEN_READ);
  ASSERT_TRUE(holder.IsValid());
  std::thread plain_thread([&path] {
    ASSERT_FALSE(SequencedTaskRunner::HasCurrentDefault());
    ImportantFileWriterTestApi::DeleteTmpFileWithRetry(File(), path, 0);
  });
  plain_thread.join();
  holder.Close();
  env_.FastForwardBy(TimeDelta::Seconds(10));
  EXPECT_TRUE(PathExists(path));
}

// Leaves a file at `path` last modified at `modified`.
void MakeFile(const FilePath& path, Time modified) {
  ASSERT_TRUE(WriteFile(path, "leftover")) << path;
  File file(path, File::OPEN_IF_EXISTS | File::OPEN_WRITE_ATTRIBUTES);
  ASSERT_TRUE(file.SetTimes(modified, modified)) << path;
}

TEST_F(ImportantFileWriterTest, CleanupDeletesOnlyOldTemporaryFiles) {
  const Time bound = Time::Now() - TimeDelta::Minutes(5);
  const FilePath other_dir = dir_.GetPath().Append(u"other");
  ASSERT_TRUE(CreateDirectory(other_dir));
  ASSERT_TRUE(CreateDirectory(dir_.GetPath().Append(u"folder.tmp")));
  ASSERT_TRUE(CreateDirectory(dir_.GetPath().Append(u"sub")));
  struct Case {
    const char16_t* name;
    TimeDelta modified_after_bound;
    bool kept;
  };
  const Case kCases[] = {
      {u"old.tmp", -TimeDelta::Days(1), false},
      {u"just-before.tmp", -TimeDelta::Microseconds(1), false},
      {u"at-bound.tmp", TimeDelta(), true},
      {u"new.tmp", TimeDelta::Seconds(1), true},
      {u"old.json", -TimeDelta::Days(1), true},
      {u"old.tmp.bak", -TimeDelta::Days(1), true},
      {u"sub\\old.tmp", -TimeDelta::Days(1), true},  // not below the folder
      {u"other\\old.tmp", -TimeDelta::Days(1), false},
      {u"other\\new.tmp", TimeDelta::Seconds(1), true},
  };
  for (const Case& c : kCases)
    MakeFile(dir_.GetPath().Append(c.name), bound + c.modified_after_bound);

  const std::atomic<bool> stop_flag{false};
  EXPECT_TRUE(ImportantFileWriterCleaner::CleanInBackground(
      bound, {dir_.GetPath(), dir_.GetPath().Append(u"missing"), other_dir}, stop_flag));
  for (const Case& c : kCases)
    EXPECT_EQ(c.kept, PathExists(dir_.GetPath().Append(c.name))) << dir_.GetPath().Append(c.name);
  EXPECT_TRUE(DirectoryExists(dir_.GetPath().Append(u"folder.tmp")));
}

TEST_F(ImportantFileWriterTest, CleanupEndsAfterTheDeletionThatSeesTheStopFlag) {
  const Time bound = Time::Now();
  for (const char16_t* name : {u"a.tmp", u"b.tmp", u"c.tmp"})
    MakeFile(dir_.GetPath().Append(name), bound - TimeDelta::Days(1));
  const std::atomic<bool> stop_flag{true};
  EXPECT_FALSE(ImportantFileWriterCleaner::CleanInBackground(bound, {dir_.GetPath()}, stop_flag));
  EXPECT_EQ(2, CountOtherEntries());
}

// The process-wide cleaner, bound to the test's sequence; unbound again after
// each test.
class CleanerTest : public ImportantFileWriterTest {
 protected:
  void TearDown() override { cleaner_.ResetForTesting(); }

  // A new folder holding `old_files` temporary files from a day ago and one
  // of now.
  FilePath MakeFolder(const char16_t* name, int old_files) {
    const FilePath folder = dir_.GetPath().Append(name);
    EXPECT_TRUE(CreateDirectory(folder));
    for (int i = 0; i < old_files; ++i) {
      MakeFile(folder.Append(u"old" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u".tmp"),
               Time::Now() - TimeDelta::Days(1));
    }
    MakeFile(folder.Append(u"current.tmp"), Time::Now());
    return folder;
  }

  // The temporary files in `folder`.
  static int CountTmpFiles(const FilePath& folder) {
    int count = 0;
    FileEnumerator enumerator(folder, false, FileEnumerator::TYPE_FILES, u"*.tmp");
    for (FilePath path = enumerator.Next(); !path.empty(); path = enumerator.Next())
      ++count;
    return count;
  }

  SingleThreadTaskEnvironment env_;
  ImportantFileWriterCleaner& cleaner_ = ImportantFileWriterCleaner::GetInstance();
};

TEST_F(CleanerTest, UpperBoundIsTwoSecondsBeforeThisProcessStarted) {
  EXPECT_EQ(&cleaner_, &ImportantFileWriterCleaner::GetInstance());
  // The process was created shortly before this file's statics.
  EXPECT_LE(cleaner_.upper_bound_time(), kStaticsInitialized - TimeDelta::Seconds(2));
  EXPECT_GT(cleaner_.upper_bound_time(), kStaticsInitialized - TimeDelta::Seconds(7));
}

TEST_F(CleanerTest, UnboundCleanerIgnoresFolders) {
  const FilePath folder = MakeFolder(u"unbound", 2);
  ImportantFileWriterCleaner::AddDirectory(folder);
  ImportantFileWriter writer(folder.Append(u"file.json"), env_.runner(), "");
  cleaner_.BindToSequence(env_.runner());
  cleaner_.Start();
  env_.RunUntilIdle();
  EXPECT_FALSE(cleaner_.is_running());
  EXPECT_EQ(3, CountTmpFiles(folder));
}

TEST_F(CleanerTest, StartedCleanerCleansEachFolderOnce) {
  cleaner_.BindToSequence(env_.runner());

  // Folders added before the start wait for it.
  const FilePath early = MakeFolder(u"early", 2);
  ImportantFileWriterCleaner::AddDirectory(early);
  env_.RunUntilIdle();
  EXPECT_EQ(3, CountTmpFiles(early));
  cleaner_.Start();
  EXPECT_TRUE(cleaner_.is_running());
  env_.RunUntilIdle();
  EXPECT_FALSE(cleaner_.is_running());
  EXPECT_EQ(1, CountTmpFiles(early));  // the current one stays

  // A folder is cleaned once, however often it is added.
  MakeFile(early.Append(u"again.tmp"), Time::Now() - TimeDelta::Days(1));
  ImportantFileWriterCleaner::AddDirectory(early);
  env_.RunUntilIdle();
  EXPECT_EQ(2, CountTmpFiles(early));

  // Folders come from writers and from other threads; two added while a
  // clean-up runs are cleaned by the next one.
  const FilePath of_writer = MakeFolder(u"writer", 1);
  const FilePath of_thread = MakeFolder(u"thread", 3);
  const FilePath while_running = MakeFolder(u"running", 1);
  ImportantFileWriter writer(of_writer.Append(u"file.json"), env_.runner(), "");
  EXPECT_TRUE(cleaner_.is_running());
  ImportantFileWriterCleaner::AddDirectory(while_running);
  std::thread other_thread([&of_thread] { ImportantFileWriterCleaner::AddDirectory(of_thread); });
  other_thread.join();
  env_.RunUntilIdle();
  EXPECT_FALSE(cleaner_.is_running());
  for (const FilePath& folder : {of_writer, of_thread, while_running})
    EXPECT_EQ(1, CountTmpFiles(folder)) << folder;
}

TEST_F(CleanerTest, StopEndsTheRunningCleanupAndForgetsTheFolders) {
  cleaner_.BindToSequence(env_.runner());
  cleaner_.Start();
  const FilePath folder = MakeFolder(u"stopped", 3);
  ImportantFileWriterCleaner::AddDirectory(folder);
  const FilePath pending = MakeFolder(u"pending", 1);
  ImportantFileWriterCleaner::AddDirectory(pending);
  ASSERT_TRUE(cleaner_.is_running());

  cleaner_.Stop();
  EXPECT_TRUE(cleaner_.is_started());  // until the running clean-up ends
  env_.RunUntilIdle();
  EXPECT_FALSE(cleaner_.is_started());
  EXPECT_FALSE(cleaner_.is_running());
  // One deletion, then the flag was seen; the pending folder was dropped.
  EXPECT_EQ(3, CountTmpFiles(folder));
  EXPECT_EQ(2, CountTmpFiles(pending));

  // Stopped: folders wait for the next start, and the forgotten ones count
  // as new.
  ImportantFileWriterCleaner::AddDirectory(folder);
  env_.RunUntilIdle();
  EXPECT_EQ(3, CountTmpFiles(folder));
  cleaner_.Start();
  env_.RunUntilIdle();
  EXPECT_EQ(1, CountTmpFiles(folder));
  EXPECT_EQ(2, CountTmpFiles(pending));

  // A stop with nothing running takes effect at once.
  cleaner_.Stop();
  EXPECT_FALSE(cleaner_.is_started());
  ImportantFileWriterCleaner::AddDirectory(pending);
  env_.RunUntilIdle();
  EXPECT_EQ(2, CountTmpFiles(pending));
}

}  // namespace
}  // namespace base
