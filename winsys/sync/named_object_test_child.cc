// A program of ours for the named-object tests: another process that holds,
// waits for or signals a named object. Usage:
//   hold-mutex <name> <ready-event>   creates and owns the mutex, sets the
//                                     ready event, then sleeps until killed
//   wait-mutex <name> <ms>            opens the mutex and waits for it
//   wait-event <name> <ms>            opens the event and waits for it
//   set-event <name>                  opens the event and sets it
//   open-mutex <name> <access>        opens the mutex (access in hex)
// The exit code is the wait result, or 0 for a done set or open; a failed
// open or create exits with 0x10000 + the error.

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "testing/utf16.h"
#include "winsys/process/exit.h"
#include "winsys/process/process.h"
#include "winsys/sync/named_objects.h"
#include "winsys/sync/sync.h"

namespace {

using winsys::test::Widen;

int Fail() {
  return winsys::ReturnFromMain(0x10000 + winsys::GetLastError());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3)
    return 100;
  const std::string mode = argv[1];
  const std::u16string name = Widen(argv[2]);
  if (mode == "hold-mutex" && argc == 4) {
    winsys::HANDLE mutex = winsys::CreateMutexW(nullptr, 1, name.c_str());
    if (!mutex)
      return Fail();
    winsys::HANDLE ready =
        winsys::OpenEventW(winsys::EVENT_MODIFY_STATE, 0, Widen(argv[3]).c_str());
    if (!ready || !winsys::SetEvent(ready))
      return Fail();
    for (;;)
      pause();
  }
  if ((mode == "wait-mutex" || mode == "wait-event") && argc == 4) {
    winsys::HANDLE object = mode == "wait-mutex"
                                ? winsys::OpenMutexW(winsys::SYNCHRONIZE, 0, name.c_str())
                                : winsys::OpenEventW(winsys::SYNCHRONIZE, 0, name.c_str());
    if (!object)
      return Fail();
    return winsys::ReturnFromMain(
        winsys::WaitForSingleObject(object, static_cast<winsys::DWORD>(atol(argv[3]))));
  }
  if (mode == "set-event") {
    winsys::HANDLE event = winsys::OpenEventW(winsys::EVENT_MODIFY_STATE, 0, name.c_str());
    if (!event || !winsys::SetEvent(event))
      return Fail();
    return winsys::ReturnFromMain(0);
  }
  if (mode == "open-mutex" && argc == 4) {
    const auto access = static_cast<winsys::DWORD>(strtoul(argv[3], nullptr, 16));
    if (!winsys::OpenMutexW(access, 0, name.c_str()))
      return Fail();
    return winsys::ReturnFromMain(0);
  }
  return 100;
}
