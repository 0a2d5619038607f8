// Test support for the preference store: the setting its tests and its test
// child run in (the process-wide thread pool for the file work, and a task
// environment on virtual time for the calling thread, so that the writer's
// commit interval passes at once), and the waits that let a test see what
// the file task runner has done. For tests only.

#ifndef COMPONENTS_PREFS_PREFS_TEST_SUPPORT_H_
#define COMPONENTS_PREFS_PREFS_TEST_SUPPORT_H_

#include <stddef.h>

#include <string>

#include "base/task/sequence_manager/test/test_support.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"
#include "components/prefs/writable_pref_store.h"

namespace prefs::test {

class PrefsTaskEnvironment {
 public:
  // Starts a thread pool (which must not exist yet) and binds the calling
  // thread's task environment.
  PrefsTaskEnvironment();
  PrefsTaskEnvironment(const PrefsTaskEnvironment&) = delete;
  PrefsTaskEnvironment& operator=(const PrefsTaskEnvironment&) = delete;
  // Shuts the pool down (block-shutdown work, such as a pending write, is
  // finished first) and destroys it.
  ~PrefsTaskEnvironment();

  // Runs the calling thread's ready tasks.
  void RunUntilIdle() { main_.RunUntilIdle(); }
  // Runs the calling thread's tasks due within `delta` on virtual time.
  void FastForwardBy(base::TimeDelta delta) { main_.FastForwardBy(delta); }

 private:
  base::sequence_manager::test::SingleThreadTaskEnvironment main_;
};

// Blocks until every task posted to `runner` before the call has run.
void FlushRunner(base::SequencedTaskRunner* runner);

// Starts `store`'s pending write and blocks until the file task runner has
// done it; then runs the replies that reached the calling thread.
void CommitAndWait(WritablePrefStore* store, PrefsTaskEnvironment& environment);

// The text that the writer test child stores in "blob" in round `round`:
// `size` bytes that differ from round to round.
std::string WriterChildBlob(int round, size_t size);

}  // namespace prefs::test

#endif  // COMPONENTS_PREFS_PREFS_TEST_SUPPORT_H_
