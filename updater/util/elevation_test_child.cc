// A program of ours for the elevation and user-token tests: it answers one
// question with its exit code, so a test can ask it as another user.
//   is-uac-on | is-elevated-with-uac-on | is-user-admin   1 or 0
//   wrong-user-system | wrong-user-user                   1 or 0
//   run-elevated <program> [parameters]    the program's exit code, or the
//                                          failure HRESULT
//   run-de-elevated <command line>         the HRESULT (in a COM apartment)

#include <cstring>
#include <string>

#include "base/files/file_path.h"
#include "testing/utf16.h"
#include "updater/util/elevation.h"
#include "updater/util/util.h"
#include "winsys/com/com.h"
#include "winsys/process/exit.h"

namespace {

using winsys::test::Widen;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    return winsys::ReturnFromMain(0xFFFF);
  const std::string command = argv[1];
  winsys::DWORD code = 0xFFFE;
  if (command == "is-uac-on") {
    code = updater::IsUACOn();
  } else if (command == "is-elevated-with-uac-on") {
    code = updater::IsElevatedWithUACOn();
  } else if (command == "is-user-admin") {
    const updater::HResultOr<bool> admin = updater::IsUserAdmin(nullptr);
    code = admin.has_value() ? admin.value() : static_cast<winsys::DWORD>(admin.error());
  } else if (command == "wrong-user-system") {
    code = updater::WrongUser(updater::UpdaterScope::kSystem);
  } else if (command == "wrong-user-user") {
    code = updater::WrongUser(updater::UpdaterScope::kUser);
  } else if (command == "run-elevated" && argc >= 3) {
    const updater::HResultOr<winsys::DWORD> result = updater::RunElevated(
        base::FilePath(Widen(argv[2])), argc >= 4 ? Widen(argv[3]) : std::u16string());
    code = result.has_value() ? result.value() : static_cast<winsys::DWORD>(result.error());
  } else if (command == "run-de-elevated" && argc >= 3) {
    winsys::CoInitializeEx(nullptr, winsys::COINIT_APARTMENTTHREADED);
    code = static_cast<winsys::DWORD>(updater::RunDeElevatedCmdLine(Widen(argv[2])));
    winsys::CoUninitialize();
  }
  return winsys::ReturnFromMain(code);
}
