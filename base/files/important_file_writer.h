// Atomic file writes for files that must never be left half-written: the
// data goes to a new temporary file "<uuid>.tmp" in the target's folder,
// which is flushed to storage and then put in the target's place in one
// step. A reader (or a process that starts after a crash) sees the old
// contents or the new ones, never a mix, and never an empty file.
//
// ImportantFileWriter also batches writes: its owner marks the data dirty
// with ScheduleWrite, and one write happens a commit interval later with the
// data current at that moment, so that many changes cost one write. The file
// is written on a task runner given by the owner (serialization happens on
// the owner's sequence, or on the writer's runner for a background
// serializer).
//
//   ImportantFileWriter writer(path, file_task_runner, "Prefs");
//   writer.ScheduleWrite(&prefs);  // prefs implements Serializer
//   ...
//   writer.DoScheduledWrite();     // flush before the writer goes
//
// ImportantFileWriterCleaner is the process-wide registry of the folders that
// atomic writes use; once bound and started it deletes temporary files that
// earlier processes left behind in them.

#ifndef BASE_FILES_IMPORTANT_FILE_WRITER_H_
#define BASE_FILES_IMPORTANT_FILE_WRITER_H_

#include <atomic>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file.h"
#include "base/files/file_path.h"
#include "base/functional/callback.h"
#include "base/memory/scoped_refptr.h"
#include "base/synchronization/lock.h"
#include "base/task/task_runner.h"
#include "base/task/timer.h"
#include "base/time/time.h"

namespace base {

class ImportantFileWriter {
 public:
  // Gives the text to write; runs on the owner's sequence when the scheduled
  // write happens. No text means the data cannot be serialized now: nothing
  // is written.
  class Serializer {
   public:
    virtual std::optional<std::string> SerializeData() = 0;

   protected:
    virtual ~Serializer() = default;
  };

  // Runs on the writer's task runner and returns the text to write (none:
  // nothing is written, and the next-write callbacks are dropped).
  using BackgroundDataProducerCallback = OneShotCallback<std::optional<std::string>()>;

  // Serialization moved off the owner's sequence: called there when the
  // scheduled write happens, it returns a producer that the writer's task
  // runner runs.
  class BackgroundSerializer {
   public:
    virtual BackgroundDataProducerCallback GetSerializedDataProducerForBackgroundSequence() = 0;

   protected:
    virtual ~BackgroundSerializer() = default;
  };

  // Largest piece handed to one write call.
  static constexpr size_t kMaxWriteChunkSize = 8 * 1024 * 1024;
  // Replacing the target is tried this many more times after a failure,
  // kReplaceRetryDelay apart (a virus scanner or indexer may hold it).
  static constexpr int kReplaceRetries = 5;
  static constexpr int kReplaceRetryDelayMs = 100;
  // "ImportantFile.FileReplaceRetryCount" records this when every replace
  // attempt failed (and the number of retries otherwise).
  static constexpr int kReplaceRetryFailure = 10;
  // A temporary file that cannot be deleted is tried again this many times in
  // all, kDeleteRetryDelay apart, while the thread has a sequenced runner.
  static constexpr int kDeleteAttempts = 8;
  static constexpr TimeDelta kDeleteRetryDelay = TimeDelta::Milliseconds(250);
  // How long after the first ScheduleWrite the write happens by default.
  static constexpr TimeDelta kDefaultCommitInterval = TimeDelta::Seconds(10);

  // A writer of `path` whose files are written on `task_runner`.
  // `histogram_suffix` names the owner in timing records (may be empty).
  // Registers the target's folder with ImportantFileWriterCleaner. The writer
  // is then used on the constructing sequence only.
  ImportantFileWriter(const FilePath& path,
                      scoped_refptr<SequencedTaskRunner> task_runner,
                      std::string_view histogram_suffix);
  // As above with a commit interval other than kDefaultCommitInterval.
  ImportantFileWriter(const FilePath& path,
                      scoped_refptr<SequencedTaskRunner> task_runner,
                      std::string_view histogram_suffix,
                      TimeDelta interval);
  ImportantFileWriter(const ImportantFileWriter&) = delete;
  ImportantFileWriter& operator=(const ImportantFileWriter&) = delete;
  // A scheduled write that has not happened is dropped: owners that need it
  // call DoScheduledWrite first. A write already handed to the task runner
  // still happens.
  ~ImportantFileWriter();

  const FilePath& path() const { return path_; }
  TimeDelta commit_interval() const { return commit_interval_; }

  // Whether a write is scheduled and has not happened yet.
  bool HasPendingWrite() const;

  // Schedules a write of what `serializer` gives, one commit interval after
  // the first schedule since the last write; a later schedule only replaces
  // the serializer. The serializer must outlive the scheduled write (or the
  // writer).
  void ScheduleWrite(Serializer* serializer);
  // As ScheduleWrite, with serialization on the writer's task runner.
  void ScheduleWriteWithBackgroundDataSerializer(BackgroundSerializer* serializer);

  // Serializes the scheduled data now and hands the write to the task
  // runner; the timer's task, and the owner's way to flush. Nothing happens
  // when no write is scheduled. A plain serializer that fails cancels the
  // scheduled write; the next-write callbacks then stay for the next write.
  void DoScheduledWrite();

  // Cancels any scheduled write and writes what `producer` returns (it runs
  // on the task runner). When the runner refuses the task, the write happens
  // at once on the calling thread.
  void WriteNowWithBackgroundDataProducer(BackgroundDataProducerCallback producer);

  // Sets the callbacks of the next write, replacing earlier ones; either may
  // be empty. Both run on the task runner: `before_next_write` just before
  // the file is written, `after_next_write` with whether the write
  // succeeded. A write whose producer returns no text drops them unrun.
  void RegisterOnNextWriteCallbacks(OneShotClosure before_next_write,
                                    OneShotCallback<void(bool)> after_next_write);

  // Writes `data` to `path` atomically on the calling thread (blocks).
  // True when the target now holds `data`. On failure the target is left as
  // it was and the temporary file is removed (or its removal is retried on
  // the thread's current default sequenced runner). The target's folder must
  // exist. `histogram_suffix` names the caller in timing records and may be
  // empty.
  static bool WriteFileAtomically(const FilePath& path,
                                  std::string_view data,
                                  std::string_view histogram_suffix = {});

 private:
  friend class ImportantFileWriterTestApi;

  // The write task: produces the text, then writes it between the callbacks.
  static void ProduceAndWriteStringToFileAtomically(const FilePath& path,
                                                    BackgroundDataProducerCallback producer,
                                                    OneShotClosure before_write,
                                                    OneShotCallback<void(bool)> after_write,
                                                    const std::string& histogram_suffix);

  // Removes the temporary file `tmp_file_path`: through delete-on-close when
  // `tmp_file` is open and allows it, else by deleting the path; a deletion
  // that fails is tried again kDeleteRetryDelay later on the thread's current
  // default sequenced runner, kDeleteAttempts times in all (`attempt`
  // counts from 0).
  static void DeleteTmpFileWithRetry(File tmp_file, const FilePath& tmp_file_path, int attempt);

  // Stops the timer and forgets the serializer.
  void ClearPendingWrite();

  const FilePath path_;
  const scoped_refptr<SequencedTaskRunner> task_runner_;
  const TimeDelta commit_interval_;
  const std::string histogram_suffix_;
  OneShotTimer timer_;
  // At most one of the two is set: the serializer of the scheduled write.
  Serializer* serializer_ = nullptr;
  BackgroundSerializer* background_serializer_ = nullptr;
  OneShotClosure before_next_write_callback_;
  OneShotCallback<void(bool)> after_next_write_callback_;
};

// The process-wide registry of folders that atomic writes use. Created on
// first use and never destroyed.
//
// It starts unbound, and while unbound AddDirectory does nothing. Bound to a
// sequence and started, it cleans each folder once: every "*.tmp" file in it
// (not below it) last modified before upper_bound_time() is deleted. Such
// files were left by earlier processes killed in the middle of a write; this
// process's own temporary files are newer. Clean-up runs one folder batch at
// a time on the bound sequence.
class ImportantFileWriterCleaner {
 public:
  ImportantFileWriterCleaner(const ImportantFileWriterCleaner&) = delete;
  ImportantFileWriterCleaner& operator=(const ImportantFileWriterCleaner&) = delete;

  // The process-wide cleaner.
  static ImportantFileWriterCleaner& GetInstance();

  // Registers `directory` for clean-up; any thread. Does nothing while the
  // cleaner is unbound. A folder is cleaned once, however often it is added
  // (folders compare by exact text).
  static void AddDirectory(const FilePath& directory);

  // Deletes every "*.tmp" file directly in each of `directories` whose last
  // modification is before `upper_bound_time`, ignoring failures. After each
  // deletion a set `stop_flag` ends the work at once with false; true when
  // every folder was done. Blocks; the clean-up task itself.
  static bool CleanInBackground(Time upper_bound_time,
                                std::vector<FilePath> directories,
                                const std::atomic<bool>& stop_flag);

  // Binds the cleaner to `task_runner`: folder bookkeeping, the clean-up and
  // its completion all run there. Once only (the process stops otherwise,
  // and on a null runner).
  void BindToSequence(scoped_refptr<SequencedTaskRunner> task_runner);

  // Starts cleaning the folders added so far and those added later. Must run
  // on the bound sequence.
  void Start();

  // Stops cleaning: at once when no clean-up is running, else when the
  // running one ends (it stops after its current deletion). Every folder is
  // then forgotten, so one added again is cleaned after the next Start. Must
  // run on the bound sequence, after Start.
  void Stop();

  // Unbinds and forgets everything; for tests, on the bound sequence while no
  // clean-up is running (the process stops otherwise).
  void ResetForTesting();

  // Files older than this are left by earlier processes: this process's
  // creation time less 2 seconds.
  Time upper_bound_time() const { return upper_bound_time_; }
  bool is_started() const { return started_; }
  bool is_running() const { return running_; }

 private:
  ImportantFileWriterCleaner();
  ~ImportantFileWriterCleaner() = delete;

  // Runs on the bound sequence.
  void AddDirectoryImpl(const FilePath& directory);
  void ScheduleTask();
  void OnBackgroundTaskFinished(bool processing_completed);
  void DoStop();

  scoped_refptr<SequencedTaskRunner> GetTaskRunner();

  const Time upper_bound_time_;

  Lock task_runner_lock_;
  scoped_refptr<SequencedTaskRunner> task_runner_;  // Guarded by task_runner_lock_.

  // Touched only on the bound sequence.
  std::set<FilePath> seen_directories_;
  std::vector<FilePath> pending_directories_;
  bool started_ = false;
  bool running_ = false;

  // Shared with the clean-up task.
  std::atomic<bool> stop_flag_{false};
};

}  // namespace base

#endif  // BASE_FILES_IMPORTANT_FILE_WRITER_H_
