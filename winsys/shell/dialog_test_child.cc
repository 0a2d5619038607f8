// A program of ours for the dialog tests: shows one message box and exits
// with its result. Arguments: text, caption, type (decimal).

#include <cstdlib>
#include <cstring>
#include <string>

#include "winsys/shell/dialogs.h"

namespace {

std::u16string Wide(const char* text) {
  return std::u16string(text, text + strlen(text));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4)
    return 255;
  return winsys::MessageBoxW(nullptr, Wide(argv[1]).c_str(), Wide(argv[2]).c_str(),
                             static_cast<winsys::UINT>(strtoul(argv[3], nullptr, 10)));
}
