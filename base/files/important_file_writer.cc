/*
 * Writes a file so that readers see either its old or its complete new contents. The data goes to
 * a temporary file in the target's folder, is flushed, and then replaces the target, with a few
 * retries. ImportantFileWriter batches requests with a timer: each schedule call keeps only the
 * latest serializer, and when the interval ends the data is produced and the write is posted to
 * the writer's task runner. Temporary files that cannot be deleted are retried later. The
 * process-wide ImportantFileWriterCleaner deletes old .tmp files from each folder a writer was
 * made for, but only after BindToSequence, which folders added earlier miss, and Start, before
 * which they are queued.
 */
#include "base/files/important_file_writer.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/check.h"
#include "base/files/file_enumerator.h"
#include "base/files/file_util.h"
#include "base/files/file_util_temp.h"
#include "base/functional/bind.h"
#include "base/logging/check_error.h"
#include "base/metrics/histogram.h"
#include "base/threading/platform_thread.h"
#include "base/threading/scoped_blocking_call.h"
#include "winsys/base/last_error.h"
#include "winsys/process/process.h"

namespace base {

namespace {

constexpr char kSerializationDurationHistogram[] = "ImportantFile.SerializationDuration";
constexpr char kWriteDurationHistogram[] = "ImportantFile.WriteDuration";
constexpr char kFileReplaceRetryCountHistogram[] = "ImportantFile.FileReplaceRetryCount";

// Temporary files of a process that started this long before us (or later)
// may still be in use.
constexpr TimeDelta kUpperBoundSlack = TimeDelta::Seconds(2);

// An empty suffix gives the name alone; otherwise a dot joins the two, so X with suffix Prefs
// gives X.Prefs.
std::string HistogramName(std::string_view name, std::string_view suffix) {
  std::string result(name);
  if (!suffix.empty()) {
    result += '.';
    result += suffix;
  }
  return result;
}

// When this process was created; the null time when that cannot be read.
Time CurrentProcessCreationTime() {
  winsys::FILETIME creation, exit, kernel, user;
  if (!winsys::GetProcessTimes(winsys::GetCurrentProcess(), &creation, &exit, &kernel, &user))
    return Time();
  // A FILETIME splits a 64-bit count into two 32-bit halves. The high half is shifted up by 32 and
  // or-ed with the low half to rebuild the count.
  return Time::FromFileTime((static_cast<uint64_t>(creation.dwHighDateTime) << 32) |
                            creation.dwLowDateTime);
}

// One task reachable through two handles, run by whichever comes first: the
// posted handle may be destroyed unrun by a runner that refuses it, and the
// poster then runs the task through the other.
struct SharedTask {
  // Only the caller whose exchange finds false runs the task, so it runs at most once across both
  // handles.
  std::atomic<bool> taken{false};
  OneShotClosure task;
};

void RunSharedTask(std::shared_ptr<SharedTask> shared) {
  if (!shared->taken.exchange(true))
    std::move(shared->task).Run();
}

}  // namespace

ImportantFileWriter::ImportantFileWriter(const FilePath& path,
                                         scoped_refptr<SequencedTaskRunner> task_runner,
                                         std::string_view histogram_suffix)
    : ImportantFileWriter(path, std::move(task_runner), histogram_suffix, kDefaultCommitInterval) {}

ImportantFileWriter::ImportantFileWriter(const FilePath& path,
                                         scoped_refptr<SequencedTaskRunner> task_runner,
                                         std::string_view histogram_suffix,
                                         TimeDelta interval)
    : path_(path),
      task_runner_(std::move(task_runner)),
      commit_interval_(interval),
      histogram_suffix_(histogram_suffix) {
  // Every write is posted to this runner, so it must exist.
  CHECK(task_runner_);
  // Registers the target's folder so that leftover temporary files there get cleaned; the cleaner
  // skips a folder it has already seen.
  ImportantFileWriterCleaner::AddDirectory(path_.DirName());
}

ImportantFileWriter::~ImportantFileWriter() {
  // The timer's callback holds this writer unretained, so it must not fire after destruction, and
  // any pending write is dropped.
  timer_.Stop();
}

bool ImportantFileWriter::HasPendingWrite() const {
  // A write is pending exactly while the timer runs, and ClearPendingWrite stops the timer after
  // each write.
  return timer_.IsRunning();
}

void ImportantFileWriter::ScheduleWrite(Serializer* serializer) {
  CHECK(serializer);
  serializer_ = serializer;
  background_serializer_ = nullptr;
  // The latest serializer of either kind replaces the other, and a running timer is not restarted.
  // Calls at 0 s and 5 s with a 10 s interval give one write at 10 s, using the second serializer.
  if (!timer_.IsRunning()) {
    timer_.Start(FROM_HERE, commit_interval_,
                 BindOneShot(&ImportantFileWriter::DoScheduledWrite, Unretained(this)));
  }
}

void ImportantFileWriter::ScheduleWriteWithBackgroundDataSerializer(
    BackgroundSerializer* serializer) {
  CHECK(serializer);
  background_serializer_ = serializer;
  serializer_ = nullptr;
  if (!timer_.IsRunning()) {
    timer_.Start(FROM_HERE, commit_interval_,
                 BindOneShot(&ImportantFileWriter::DoScheduledWrite, Unretained(this)));
  }
}

void ImportantFileWriter::DoScheduledWrite() {
  // With no serializer there is nothing to write, so only the pending state is cleared.
  if (!serializer_ && !background_serializer_) {
    ClearPendingWrite();
    return;
  }
  const TimeTicks start = TimeTicks::Now();
  BackgroundDataProducerCallback producer;
  if (serializer_) {
    // Serialization runs here on the writer's sequence, and nullopt cancels this write.
    std::optional<std::string> data = serializer_->SerializeData();
    if (!data) {
      ClearPendingWrite();
      return;
    }
    // The ready string is wrapped in a producer, so both kinds of serializer reach the write task
    // the same way.
    producer = BindOneShot([](std::string text) -> std::optional<std::string> { return text; },
                           std::move(*data));
  } else {
    // This producer runs later on the task runner, so the histogram times only obtaining it.
    producer = background_serializer_->GetSerializedDataProducerForBackgroundSequence();
  }
  RecordHistogramTimes(HistogramName(kSerializationDurationHistogram, histogram_suffix_),
                       TimeTicks::Now() - start);
  WriteNowWithBackgroundDataProducer(std::move(producer));
}

void ImportantFileWriter::WriteNowWithBackgroundDataProducer(
    BackgroundDataProducerCallback producer) {
  auto shared = std::make_shared<SharedTask>();
  // The next-write callbacks are moved out with exchange, so they belong to this write only and
  // the slots are empty for the next one.
  shared->task = BindOneShot(&ImportantFileWriter::ProduceAndWriteStringToFileAtomically, path_,
                             std::move(producer), std::exchange(before_next_write_callback_, {}),
                             std::exchange(after_next_write_callback_, {}), histogram_suffix_);
  if (!task_runner_->PostTask(FROM_HERE, BindOneShot(&RunSharedTask, shared))) {
    // Only a runner that is shutting down refuses; the data must not be lost.
    NOTREACHED();
    // The write then runs synchronously on the calling sequence.
    RunSharedTask(std::move(shared));
  }
  ClearPendingWrite();
}

void ImportantFileWriter::RegisterOnNextWriteCallbacks(
    OneShotClosure before_next_write,
    OneShotCallback<void(bool)> after_next_write) {
  // Registering again before the write replaces the earlier callbacks unrun.
  before_next_write_callback_ = std::move(before_next_write);
  after_next_write_callback_ = std::move(after_next_write);
}

void ImportantFileWriter::ClearPendingWrite() {
  timer_.Stop();
  serializer_ = nullptr;
  background_serializer_ = nullptr;
}

// static
void ImportantFileWriter::ProduceAndWriteStringToFileAtomically(
    const FilePath& path,
    BackgroundDataProducerCallback producer,
    OneShotClosure before_write,
    OneShotCallback<void(bool)> after_write,
    const std::string& histogram_suffix) {
  std::optional<std::string> data;
  // A null producer counts as producing nothing.
  if (producer)
    data = std::move(producer).Run();
  if (!data)
    return;  // The callbacks go with the task, unrun.
  if (before_write)
    std::move(before_write).Run();
  const bool result = WriteFileAtomically(path, *data, histogram_suffix);
  if (after_write)
    std::move(after_write).Run(result);
}

// static
bool ImportantFileWriter::WriteFileAtomically(const FilePath& path,
                                              std::string_view data,
                                              std::string_view histogram_suffix) {
  const TimeTicks start = TimeTicks::Now();

  // The temporary file must be in the target's folder, so that putting it in
  // place is a rename on one volume.
  FilePath tmp_file_path;
  File tmp_file = CreateAndOpenTemporaryFileInDir(path.DirName(), &tmp_file_path);
  if (!tmp_file.IsValid())
    return false;

  // Writes go in chunks of at most kMaxWriteChunkSize because the call takes an int size. With
  // empty data the loop is skipped, and an empty file replaces the target.
  for (size_t offset = 0; offset < data.size();) {
    const size_t chunk = std::min(kMaxWriteChunkSize, data.size() - offset);
    const int written = tmp_file.WriteAtCurrentPos(data.data() + offset, static_cast<int>(chunk));
    // A short write counts as failure, and the partial temporary file is removed so the target
    // keeps its old contents.
    if (written < 0 || static_cast<size_t>(written) != chunk) {
      DeleteTmpFileWithRetry(std::move(tmp_file), tmp_file_path, 0);
      return false;
    }
    offset += chunk;
  }

  // A failed flush is handled like a failed write.
  if (!tmp_file.Flush()) {
    DeleteTmpFileWithRetry(std::move(tmp_file), tmp_file_path, 0);
    return false;
  }

  bool replaced = false;
  int retries = 0;
  winsys::DWORD last_error = 0;
  {
    // Shortens the window in which another program may open the closed
    // temporary file before it is moved.
    ScopedBoostPriority boost(ThreadType::kHigh);
    tmp_file.Close();
    replaced = ReplaceFile(tmp_file_path, path, nullptr);
    // The last error is read right after each attempt, before Sleep or any other call can change
    // it.
    last_error = winsys::GetLastError();
    // There are at most kReplaceRetries retries, each after kReplaceRetryDelayMs, so a failure
    // takes kReplaceRetries plus one attempts in all.
    while (!replaced && retries < kReplaceRetries) {
      PlatformThread::Sleep(TimeDelta::Milliseconds(kReplaceRetryDelayMs));
      ++retries;
      replaced = ReplaceFile(tmp_file_path, path, nullptr);
      last_error = winsys::GetLastError();
    }
  }

  // Success records the retry count, while failure records the separate kReplaceRetryFailure
  // value.
  RecordHistogramExactLinear(kFileReplaceRetryCountHistogram,
                             replaced ? retries : kReplaceRetryFailure, kReplaceRetryFailure);

  if (!replaced) {
    // This sets the last error of the final replace attempt, which the histogram call may have
    // changed.
    winsys::SetLastError(last_error);
    // The handle was closed before the replace, so the deletion goes by path.
    DeleteTmpFileWithRetry(File(), tmp_file_path, 0);
  }

  RecordHistogramTimes(HistogramName(kWriteDurationHistogram, histogram_suffix),
                       TimeTicks::Now() - start);
  return replaced;
}

// static
void ImportantFileWriter::DeleteTmpFileWithRetry(File tmp_file,
                                                 const FilePath& tmp_file_path,
                                                 int attempt) {
  if (tmp_file.IsValid()) {
    // A handle that accepts delete-on-close removes the file when it closes. Otherwise it is
    // closed so that it does not block deletion by path.
    if (tmp_file.DeleteOnClose(true))
      return;  // Closing `tmp_file` deletes it.
    tmp_file.Close();
  }
  if (DeleteFile(tmp_file_path))
    return;
  // Whoever holds the file (a virus scanner) usually lets go soon.
  if (attempt + 1 < kDeleteAttempts && SequencedTaskRunner::HasCurrentDefault()) {
    // Later attempts go by path only, on the current default sequence, up to kDeleteAttempts
    // attempts in all. Without a default runner no retry happens.
    SequencedTaskRunner::GetCurrentDefault()->PostDelayedTask(
        FROM_HERE,
        BindOneShot(&ImportantFileWriter::DeleteTmpFileWithRetry, File(), tmp_file_path,
                    attempt + 1),
        kDeleteRetryDelay);
  }
}

// static
ImportantFileWriterCleaner& ImportantFileWriterCleaner::GetInstance() {
  // Created once and never deleted; the initialization of a static local is thread-safe.
  static ImportantFileWriterCleaner* const instance = new ImportantFileWriterCleaner();
  return *instance;
}

// Files modified at or after two seconds before this process started are never deleted.
ImportantFileWriterCleaner::ImportantFileWriterCleaner()
    : upper_bound_time_(CurrentProcessCreationTime() - kUpperBoundSlack) {}

// static
void ImportantFileWriterCleaner::AddDirectory(const FilePath& directory) {
  ImportantFileWriterCleaner& instance = GetInstance();
  scoped_refptr<SequencedTaskRunner> task_runner = instance.GetTaskRunner();
  // Before BindToSequence the folder is dropped, not queued.
  if (!task_runner)
    return;
  // State changes happen only on the bound sequence, so from any other thread the add is posted
  // there.
  if (task_runner->RunsTasksInCurrentSequence()) {
    instance.AddDirectoryImpl(directory);
    return;
  }
  task_runner->PostTask(FROM_HERE, BindOneShot(&ImportantFileWriterCleaner::AddDirectoryImpl,
                                               Unretained(&instance), directory));
}

// static
bool ImportantFileWriterCleaner::CleanInBackground(Time upper_bound_time,
                                                   std::vector<FilePath> directories,
                                                   const std::atomic<bool>& stop_flag) {
  for (const FilePath& directory : directories) {
    ScopedBlockingCall blocking_call(FROM_HERE, BlockingType::kMayBlock);
    FileEnumerator enumerator(directory, false, FileEnumerator::TYPE_FILES, u"*.tmp");
    for (FilePath path = enumerator.Next(); !path.empty(); path = enumerator.Next()) {
      // Newer files may belong to a process that is still running, so they are skipped.
      if (enumerator.GetInfo().GetLastModifiedTime() >= upper_bound_time)
        continue;
      DeleteFile(path);
      // The flag is checked after each deletion, so Stop ends the walk within one file.
      if (stop_flag.load(std::memory_order_relaxed))
        return false;
    }
  }
  return true;
}

void ImportantFileWriterCleaner::BindToSequence(scoped_refptr<SequencedTaskRunner> task_runner) {
  CHECK(task_runner);
  AutoLock lock(task_runner_lock_);
  // Binding twice is fatal, and only ResetForTesting clears the runner.
  CHECK(!task_runner_);
  task_runner_ = std::move(task_runner);
}

void ImportantFileWriterCleaner::Start() {
  scoped_refptr<SequencedTaskRunner> task_runner = GetTaskRunner();
  CHECK(task_runner && task_runner->RunsTasksInCurrentSequence());
  started_ = true;
  // Folders queued before Start are cleaned now.
  if (!running_ && !pending_directories_.empty())
    ScheduleTask();
}

void ImportantFileWriterCleaner::Stop() {
  scoped_refptr<SequencedTaskRunner> task_runner = GetTaskRunner();
  CHECK(task_runner && task_runner->RunsTasksInCurrentSequence());
  if (!started_)
    return;
  // A running clean is only asked to stop; OnBackgroundTaskFinished completes the stop.
  if (running_)
    stop_flag_.store(true, std::memory_order_relaxed);
  else
    DoStop();
}

void ImportantFileWriterCleaner::ResetForTesting() {
  {
    AutoLock lock(task_runner_lock_);
    CHECK(!task_runner_ || task_runner_->RunsTasksInCurrentSequence());
    task_runner_ = nullptr;
  }
  CHECK(!running_);
  DoStop();
  stop_flag_.store(false, std::memory_order_relaxed);
}

void ImportantFileWriterCleaner::AddDirectoryImpl(const FilePath& directory) {
  // A folder is queued once until DoStop clears seen_directories_.
  if (!seen_directories_.insert(directory).second)
    return;
  pending_directories_.push_back(directory);
  if (started_ && !running_)
    ScheduleTask();
}

void ImportantFileWriterCleaner::ScheduleTask() {
  // There is no thread pool to run the clean-up on: it runs on the bound
  // sequence, and its completion is a separate task there, so that a Stop
  // between the two takes effect as it would with a pool.
  scoped_refptr<SequencedTaskRunner> task_runner = GetTaskRunner();
  CHECK(task_runner);
  running_ = true;
  const Location from_here = FROM_HERE;
  auto clean_up = [](const Location& from_here, ImportantFileWriterCleaner* cleaner,
                     Time upper_bound_time, std::vector<FilePath> directories,
                     scoped_refptr<SequencedTaskRunner> reply_runner) {
    const bool completed =
        CleanInBackground(upper_bound_time, std::move(directories), cleaner->stop_flag_);
    reply_runner->PostTask(from_here,
                           BindOneShot(&ImportantFileWriterCleaner::OnBackgroundTaskFinished,
                                       Unretained(cleaner), completed));
  };
  const bool posted = task_runner->PostTask(
      from_here, BindOneShot(clean_up, from_here, Unretained(this), upper_bound_time_,
                             std::exchange(pending_directories_, {}), task_runner));
  if (!posted)
    running_ = false;  // The sequence is going away; nothing more will run.
}

void ImportantFileWriterCleaner::OnBackgroundTaskFinished(bool processing_completed) {
  running_ = false;
  // If Stop came during the walk, the flag is reset and the cleaner stops; otherwise a new round
  // starts for folders added meanwhile.
  if (stop_flag_.exchange(false, std::memory_order_relaxed))
    DoStop();
  else if (!pending_directories_.empty())
    ScheduleTask();
}

void ImportantFileWriterCleaner::DoStop() {
  started_ = false;
  // Forgetting the seen folders lets them be cleaned again after the next Start.
  seen_directories_.clear();
  pending_directories_.clear();
}

scoped_refptr<SequencedTaskRunner> ImportantFileWriterCleaner::GetTaskRunner() {
  AutoLock lock(task_runner_lock_);
  return task_runner_;
}

}  // namespace base
