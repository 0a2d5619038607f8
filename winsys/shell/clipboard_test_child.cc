// A program of ours for the clipboard tests: another process that opens the
// clipboard. Arguments:
//   <ready file> <hold ms> [<text> [full-disk]]
// It opens the clipboard (waiting up to 10 s for it), puts <text> there as
// CF_UNICODETEXT when given (after emptying it, unless full-disk: then with
// every write that grows a file failing, as on a full disk), creates
// <ready file>, keeps
// the clipboard open for <hold ms> milliseconds (-1: until killed), closes
// it and exits 0. Exit codes: 2 bad arguments, 3 clipboard never opened,
// 4 data not set, 5 ready file not made.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "winsys/base/text_util.h"
#include "winsys/shell/clipboard.h"

int main(int argc, char** argv) {
  if (argc < 3)
    return 2;
  const long hold_ms = std::strtol(argv[2], nullptr, 10);
  bool opened = false;
  for (int i = 0; i < 10000 && !opened; ++i) {
    opened = winsys::OpenClipboard(nullptr);
    if (!opened)
      usleep(1000);
  }
  if (!opened)
    return 3;
  const bool full_disk = argc > 4 && std::strcmp(argv[4], "full-disk") == 0;
  if (argc > 3) {
    std::u16string text = winsys::Utf8ToUtf16(argv[3]);
    text.push_back(u'\0');
    const size_t bytes = text.size() * sizeof(char16_t);
    winsys::HGLOBAL memory = winsys::GlobalAlloc(winsys::GMEM_MOVEABLE, bytes);
    if (!memory)
      return 4;
    std::memcpy(winsys::GlobalLock(memory), text.data(), bytes);
    winsys::GlobalUnlock(memory);
    if (full_disk) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit none{0, 0};
      setrlimit(RLIMIT_FSIZE, &none);
    } else if (!winsys::EmptyClipboard()) {
      return 4;
    }
    if (!winsys::SetClipboardData(winsys::CF_UNICODETEXT, memory))
      return 4;
  }
  const int ready = open(argv[1], O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (ready < 0)
    return 5;
  close(ready);
  if (hold_ms < 0) {
    for (;;)
      pause();
  }
  usleep(static_cast<useconds_t>(hold_ms) * 1000);
  winsys::CloseClipboard();
  return 0;
}
