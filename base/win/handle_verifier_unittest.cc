/*
 * Exercises the process's handle verifier from the test executable. It checks that one verifier is
 * installed with tracking on and that records follow StartTracking and StopTracking, including
 * under concurrent ScopedHandle use. It also checks that each kind of broken ownership ends a
 * child process with a trap and that Disable turns every check off. Finally, a separately loaded
 * module with its own copy of the code must share the executable's verifier, or get a non-tracking
 * one when the executable lacks the export. Misuse runs inside EXPECT_EXIT child processes so that
 * the stop does not end the suite.
 */
#include "base/win/handle_verifier.h"

#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>
#include <utility>
#include <vector>

#include "base/files/file_path.h"
#include "base/native_library/native_library.h"
#include "base/win/scoped_handle.h"
#include "gtest/gtest.h"
#include "testing/run_command.h"
#include "winsys/handles/handles.h"
#include "winsys/sync/sync.h"

extern char** environ;

namespace base::win {
namespace {

// A failed creation is recorded as a test failure, but the null handle is still returned and the
// caller goes on with it.
winsys::HANDLE NewEvent() {
  winsys::HANDLE event = winsys::CreateEventW(nullptr, true, false, nullptr);
  EXPECT_NE(nullptr, event);
  return event;
}

// Only the addresses of these globals matter: they are passed as two distinct owner identities.
int g_owner_a;
int g_owner_b;

TEST(HandleVerifier, ExecutableInstallsOneEnabledVerifier) {
  HandleVerifier* verifier = GetHandleVerifier();
  ASSERT_NE(nullptr, verifier);
  EXPECT_TRUE(verifier->enabled());
  EXPECT_EQ(verifier, GetHandleVerifier());
  // The exported entry point and this module's own lookup must meet in the same installed object.
  EXPECT_EQ(verifier, GetVerifier());
  // An installed verifier is kept whatever is installed after it.
  HandleVerifier::Install(nullptr, false);
  EXPECT_EQ(verifier, HandleVerifier::Installed());

  Dl_info info;
  // dladdr on a function of this test yields the executable's base, which must be the module
  // GetModule reports, since the tracking copy lives in the executable.
  ASSERT_NE(0, dladdr(reinterpret_cast<const void*>(&NewEvent), &info));
  EXPECT_EQ(info.dli_fbase, verifier->GetModule());
}

TEST(HandleVerifier, TracksUntilTheOwnerStops) {
  HandleVerifier* verifier = GetHandleVerifier();
  // Counts are compared with the starting value rather than zero, so the test does not depend on
  // what else the process tracks at that moment.
  const size_t tracked = verifier->TrackedCountForTesting();
  winsys::HANDLE event = NewEvent();
  verifier->StartTracking(event, &g_owner_a, nullptr, nullptr);
  EXPECT_EQ(tracked + 1, verifier->TrackedCountForTesting());
  // Closes by others are checked; untracked handles pass.
  winsys::HANDLE other = NewEvent();
  // `other` was never tracked, so the close check returns instead of stopping.
  verifier->OnHandleBeingClosed(other, kHandleBeingClosed);
  EXPECT_TRUE(verifier->CloseHandle(other));
  verifier->StopTracking(event, &g_owner_a);
  EXPECT_EQ(tracked, verifier->TrackedCountForTesting());
  EXPECT_TRUE(verifier->CloseHandle(event));
}

TEST(HandleVerifier, VerifierCloseOfTrackedHandlePassesTheCloseCheck) {
  HandleVerifier* verifier = GetHandleVerifier();
  winsys::HANDLE event = NewEvent();
  verifier->StartTracking(event, &g_owner_a, nullptr, nullptr);
  // The close is marked as the verifier's own, so it passes even though g_owner_a still tracks the
  // event.
  EXPECT_TRUE(verifier->CloseHandle(event));
  // The record outlives the close; only its owner may drop it.
  verifier->StopTracking(event, &g_owner_a);
}

TEST(HandleVerifier, ThreadsTrackAndCloseTheirOwnHandles) {
  HandleVerifier* verifier = GetHandleVerifier();
  const size_t tracked = verifier->TrackedCountForTesting();
  std::vector<std::thread> threads;
  // Four threads each create, move and close 100 ScopedHandles; the final count must equal the
  // starting one, so none of that traffic may leave a record behind.
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([] {
      for (int j = 0; j < 100; ++j) {
        ScopedHandle first(NewEvent());
        ScopedHandle second(std::move(first));
        second.Close();
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(tracked, verifier->TrackedCountForTesting());
}

using HandleVerifierDeathTest = ::testing::Test;

// The verifier's own stop, not some other failure.
bool StoppedByTrap(int status) {
  // Either signal is accepted as the verifier's stop; a normal exit or any other signal fails the
  // case.
  return WIFSIGNALED(status) && (WTERMSIG(status) == SIGTRAP || WTERMSIG(status) == SIGILL);
}

TEST(HandleVerifierDeathTest, BrokenOwnershipStopsTheProcess) {
  struct Case {
    const char* name;
    void (*misuse)();
  };
  // Each case runs in its own child. The two cases that close behind the holder's back then Take
  // and exit(0), so a missing stop shows up as a clean exit rather than a later stop from the
  // ScopedHandle destructor.
  const Case kCases[] = {
      {"tracked twice",
       [] {
         winsys::HANDLE event = NewEvent();
         GetHandleVerifier()->StartTracking(event, &g_owner_a, nullptr, nullptr);
         GetHandleVerifier()->StartTracking(event, &g_owner_b, nullptr, nullptr);
       }},
      {"adopted by two holders",
       [] {
         winsys::HANDLE event = NewEvent();
         ScopedHandle first(event);
         // The second holder's adoption tracks a handle that the first holder already tracks.
         ScopedHandle second(event);
       }},
      {"untracked without tracking",
       [] { GetHandleVerifier()->StopTracking(NewEvent(), &g_owner_a); }},
      {"untracked by another owner",
       [] {
         winsys::HANDLE event = NewEvent();
         GetHandleVerifier()->StartTracking(event, &g_owner_a, nullptr, nullptr);
         GetHandleVerifier()->StopTracking(event, &g_owner_b);
       }},
      {"closed twice",
       [] {
         winsys::HANDLE event = NewEvent();
         GetHandleVerifier()->CloseHandle(event);
         // The first close already ended the handle, so this close fails, and a failing close
         // stops the process; closing null below fails the same way.
         GetHandleVerifier()->CloseHandle(event);
       }},
      {"closed while never opened", [] { GetHandleVerifier()->CloseHandle(nullptr); }},
      {"closed behind its holder's back",
       [] {
         ScopedHandle handle(NewEvent());
         // A close of a still-tracked handle that bypasses the verifier's CloseHandle, which the
         // close check must stop.
         winsys::CloseHandle(handle.get());
         (void)handle.Take();
         exit(0);
       }},
      {"closed as a duplicate's source behind its holder's back",
       [] {
         ScopedHandle handle(NewEvent());
         winsys::HANDLE copy = nullptr;
         // DUPLICATE_CLOSE_SOURCE closes the source as part of the duplication, which is another
         // outside close of a tracked handle.
         winsys::DuplicateHandle(winsys::GetCurrentProcess(), handle.get(),
                                 winsys::GetCurrentProcess(), &copy, 0, false,
                                 winsys::DUPLICATE_CLOSE_SOURCE | winsys::DUPLICATE_SAME_ACCESS);
         (void)handle.Take();
         exit(0);
       }},
  };
  for (const Case& c : kCases)
    EXPECT_EXIT(c.misuse(), StoppedByTrap, "") << c.name;
}

TEST(HandleVerifierDeathTest, DisabledVerifierNoLongerTracks) {
  // Disable lasts for the whole process, so this runs in a child. Every misuse here must pass, and
  // exit code 0 requires tracking off and a tracked count of zero.
  EXPECT_EXIT(
      {
        HandleVerifier* verifier = GetHandleVerifier();
        verifier->Disable();
        winsys::HANDLE event = NewEvent();
        verifier->StartTracking(event, &g_owner_a, nullptr, nullptr);
        verifier->StartTracking(event, &g_owner_b, nullptr, nullptr);
        verifier->StopTracking(event, &g_owner_a);
        ScopedHandle holder(event);
        winsys::CloseHandle(event);
        (void)holder.Take();
        // Closing still must succeed.
        winsys::HANDLE other = NewEvent();
        verifier->CloseHandle(other);
        exit(verifier->enabled() || verifier->TrackedCountForTesting() != 0 ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(HandleVerifier, ModuleWithItsOwnCopySharesTheExecutablesVerifier) {
  // Both the library path and the probe path come from build definitions.
  ScopedLoadedLibrary module(FilePath::FromUTF8Unsafe(KV_HANDLE_VERIFIER_TEST_MODULE));
  ASSERT_TRUE(module.is_valid()) << module.load_error();
  auto installed =
      reinterpret_cast<void* (*)()>(module.GetFunctionPointer("KvModuleInstalledVerifier"));
  auto get = reinterpret_cast<void* (*)()>(module.GetFunctionPointer("KvModuleGetVerifier"));
  ASSERT_TRUE(installed && get);
  // The module keeps its own state: nothing is installed there yet.
  EXPECT_EQ(nullptr, installed());
  // The module's first GetVerifier finds the executable's exported verifier and installs it; its
  // own record then holds that same pointer.
  EXPECT_EQ(static_cast<void*>(GetHandleVerifier()), get());
  EXPECT_EQ(static_cast<void*>(GetHandleVerifier()), installed());
}

TEST(HandleVerifier, ExecutableWithoutTheExportGetsAVerifierThatDoesNotTrack) {
  // The probe runs as a new process whose executable does not export GetHandleVerifier. Its exit
  // code 0 means that the module's verifier has tracking off. The probe's output is printed on
  // failure.
  const winsys::test::CommandResult probe =
      winsys::test::RunCommand({KV_HANDLE_VERIFIER_PROBE, KV_HANDLE_VERIFIER_TEST_MODULE});
  EXPECT_EQ(0, probe.exit_code) << probe.out << probe.err;
}

}  // namespace
}  // namespace base::win
