/*
 * Sets up and tears down the process-wide thread pool for preference tests, and gives blocking
 * waits on file work that abort after 60 seconds instead of hanging. CommitAndWait waits for the
 * background signal, then runs the replies queued on the calling thread.
 */
#include "components/prefs/prefs_test_support.h"

#include <stdio.h>
#include <stdlib.h>

#include "base/functional/bind.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/thread_pool/thread_pool_instance.h"

namespace prefs::test {

PrefsTaskEnvironment::PrefsTaskEnvironment() {
  base::ThreadPoolInstance::Create("prefs");
  base::ThreadPoolInstance::Get()->Start(base::ThreadPoolInstance::InitParams(4));
}

PrefsTaskEnvironment::~PrefsTaskEnvironment() {
  base::ThreadPoolInstance::ShutDownJoinAndClear();
}

namespace {

// A test that waits in vain ends with a message instead of hanging.
void WaitOrStop(base::WaitableEvent& event, const char* what) {
  if (!event.TimedWait(base::TimeDelta::Seconds(60))) {
    fprintf(stderr, "%s did not happen within 60 s\n", what);
    abort();
  }
}

}  // namespace

// A sequenced runner runs its tasks in posting order, so the signal runs only after every task
// posted before it.
void FlushRunner(base::SequencedTaskRunner* runner) {
  base::WaitableEvent done;
  runner->PostTask(FROM_HERE,
                   base::BindOneShot(&base::WaitableEvent::Signal, base::Unretained(&done)));
  WaitOrStop(done, "flushing the file task runner");
}

void CommitAndWait(WritablePrefStore* store, PrefsTaskEnvironment& environment) {
  base::WaitableEvent done;
  store->CommitPendingWrite(
      base::OneShotClosure(),
      base::BindOneShot(&base::WaitableEvent::Signal, base::Unretained(&done)));
  WaitOrStop(done, "the committed write");
  // The reply reaches the calling thread only after the background signal, so it is still queued
  // here and running until idle delivers it.
  environment.RunUntilIdle();
}

std::string WriterChildBlob(int round, size_t size) {
  std::string blob = std::to_string(round) + ":";
  // Example: round 27, size 6 gives "27:" padded with 'b' (27 % 26 is 1) to "27:bbb"; a size below
  // the prefix length cuts the prefix short.
  blob.resize(size, static_cast<char>('a' + round % 26));
  return blob;
}

}  // namespace prefs::test
