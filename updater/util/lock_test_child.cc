// A program of ours for the named-lock tests: another setup program that
// holds or tries a lock, or another account that squats on a lock's name.
// Usage:
//   hold <name> <scope> <ready-event>   takes the lock (no wait), sets the
//                                       ready event, sleeps until killed
//   try <name> <scope> <ms>             tries the lock for <ms>
//   squat <full-name> <ready-event> <everyone>
//                                       creates and owns the mutex of that
//                                       full name (with a DACL open to
//                                       everyone when <everyone> is 1, else
//                                       the default security), sets the ready
//                                       event, sleeps until killed
// Exit codes: 0 lock taken, 10 + NamedLockFailure when not, 0x10000 + the
// last error for a failed call.

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/time/time.h"
#include "testing/security_descriptors.h"
#include "testing/utf16.h"
#include "updater/util/lock.h"
#include "updater/util/util.h"
#include "winsys/process/exit.h"
#include "winsys/security/security_descriptor.h"
#include "winsys/sync/named_objects.h"
#include "winsys/sync/sync.h"

namespace {

using winsys::test::Widen;

int Fail() {
  return winsys::ReturnFromMain(0x10000 + winsys::GetLastError());
}

bool SetReady(const char* name) {
  winsys::HANDLE ready = winsys::OpenEventW(winsys::EVENT_MODIFY_STATE, 0, Widen(name).c_str());
  return ready && winsys::SetEvent(ready);
}

updater::UpdaterScope Scope(const char* text) {
  return static_cast<updater::UpdaterScope>(atoi(text));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5)
    return 100;
  const std::string mode = argv[1];
  if (mode == "hold") {
    std::unique_ptr<updater::NamedLock> lock =
        updater::CreateNamedLock(argv[2], Scope(argv[3]), base::TimeDelta());
    if (!lock)
      return winsys::ReturnFromMain(20);
    if (!SetReady(argv[4]))
      return Fail();
    for (;;)
      pause();
  }
  if (mode == "try") {
    updater::NamedLockFailure failure = updater::NamedLockFailure::kNone;
    std::unique_ptr<updater::NamedLock> lock = updater::CreateNamedLock(
        argv[2], Scope(argv[3]), base::TimeDelta::Milliseconds(atoi(argv[4])), &failure);
    return winsys::ReturnFromMain(lock ? 0 : 10 + static_cast<int>(failure));
  }
  if (mode == "squat") {
    std::vector<uint8_t> descriptor = winsys::test::NullDaclDescriptor();
    winsys::SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor.data(), 0};
    winsys::HANDLE mutex = winsys::CreateMutexW(std::string(argv[4]) == "1" ? &attributes : nullptr,
                                                1, Widen(argv[2]).c_str());
    if (!mutex || winsys::GetLastError() == winsys::ERROR_ALREADY_EXISTS)
      return Fail();
    if (!SetReady(argv[3]))
      return Fail();
    for (;;)
      pause();
  }
  return 100;
}
