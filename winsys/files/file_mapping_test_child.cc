// A program of ours for the file-mapping tests: another process that makes,
// holds, reads or writes a named mapping. Usage:
//   hold <name> <size> <text> <ready-event>   creates the mapping, writes
//                                             the text at its start, sets
//                                             the ready event, then sleeps
//                                             until killed
//   create <name> <size> <text>               creates (or opens) the mapping
//                                             and, when it existed, checks
//                                             that it starts with the text
//   read <name> <text>                        opens it for reading and
//                                             checks that it starts with the
//                                             text
//   write <name> <text>                       opens it for writing and
//                                             writes the text (with its NUL)
//                                             at its start
// The exit code is 0 for a done read or write, the create's last error for
// a create (0 or 183), 1 for a text that differs, 0x10000 + the error for a
// failed call.

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "testing/utf16.h"
#include "winsys/files/file_mapping.h"
#include "winsys/files/files.h"
#include "winsys/process/exit.h"
#include "winsys/sync/named_objects.h"
#include "winsys/sync/sync.h"

namespace {

using winsys::test::Widen;

int Fail() {
  return winsys::ReturnFromMain(0x10000 + winsys::GetLastError());
}

bool StartsWith(const void* view, const char* text) {
  return std::memcmp(view, text, std::strlen(text) + 1) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4)
    return 100;
  const std::string mode = argv[1];
  const std::u16string name = Widen(argv[2]);
  if ((mode == "hold" && argc == 6) || (mode == "create" && argc == 5)) {
    const auto size = static_cast<winsys::DWORD>(strtoul(argv[3], nullptr, 10));
    winsys::HANDLE mapping = winsys::CreateFileMappingW(
        winsys::INVALID_HANDLE_VALUE, nullptr, winsys::PAGE_READWRITE, 0, size, name.c_str());
    if (!mapping)
      return Fail();
    const winsys::DWORD created = winsys::GetLastError();
    void* view = winsys::MapViewOfFile(mapping, winsys::FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (!view)
      return Fail();
    if (mode == "create") {
      if (created == winsys::ERROR_ALREADY_EXISTS && !StartsWith(view, argv[4]))
        return winsys::ReturnFromMain(1);
      return winsys::ReturnFromMain(created);
    }
    std::memcpy(view, argv[4], std::strlen(argv[4]) + 1);
    winsys::HANDLE ready =
        winsys::OpenEventW(winsys::EVENT_MODIFY_STATE, 0, Widen(argv[5]).c_str());
    if (!ready || !winsys::SetEvent(ready))
      return Fail();
    for (;;)
      pause();
  }
  if (mode == "read" || mode == "write") {
    const bool write = mode == "write";
    winsys::HANDLE mapping = winsys::OpenFileMappingW(
        write ? winsys::FILE_MAP_WRITE : winsys::FILE_MAP_READ, 0, name.c_str());
    if (!mapping)
      return Fail();
    void* view = winsys::MapViewOfFile(
        mapping, write ? winsys::FILE_MAP_WRITE : winsys::FILE_MAP_READ, 0, 0, 0);
    if (!view)
      return Fail();
    if (write) {
      std::memcpy(view, argv[3], std::strlen(argv[3]) + 1);
      return winsys::ReturnFromMain(0);
    }
    return winsys::ReturnFromMain(StartsWith(view, argv[3]) ? 0 : 1);
  }
  return 100;
}
