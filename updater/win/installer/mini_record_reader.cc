// A program of ours for the record tests: another process that reads the
// mini install record by name, as the updater program does. Usage:
//   mini_record_reader <mapping name> <output file>
// It writes the record's 8,212 bytes to the output file. The exit code is 0
// when done, 0x10000 + the error of a failed open or view, 2 for a file
// that cannot be written.

#include <cstdio>
#include <string>

#include "winsys/files/file_mapping.h"
#include "winsys/files/files.h"
#include "winsys/process/exit.h"

int main(int argc, char** argv) {
  if (argc != 3)
    return 100;
  const std::string name = argv[1];
  const std::u16string wide(name.begin(), name.end());
  winsys::HANDLE mapping = winsys::OpenFileMappingW(winsys::FILE_MAP_READ, 0, wide.c_str());
  if (!mapping)
    return winsys::ReturnFromMain(0x10000 + winsys::GetLastError());
  const void* view = winsys::MapViewOfFile(mapping, winsys::FILE_MAP_READ, 0, 0, 8212);
  if (!view)
    return winsys::ReturnFromMain(0x10000 + winsys::GetLastError());
  FILE* out = std::fopen(argv[2], "wb");
  if (!out || std::fwrite(view, 1, 8212, out) != 8212 || std::fclose(out) != 0)
    return winsys::ReturnFromMain(2);
  return winsys::ReturnFromMain(0);
}
