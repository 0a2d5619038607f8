// A program of ours for the dialog tests: shows one message box and exits
// with its result. Arguments: text, caption, type (decimal).

#include <cstdlib>
#include <cstring>
#include <string>

#include "testing/utf16.h"
#include "winsys/shell/dialogs.h"

namespace {

using winsys::test::Widen;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4)
    return 255;
  return winsys::MessageBoxW(nullptr, Widen(argv[1]).c_str(), Widen(argv[2]).c_str(),
                             static_cast<winsys::UINT>(strtoul(argv[3], nullptr, 10)));
}
