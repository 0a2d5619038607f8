#include "testing/folder_syncs.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace winsys::test {
namespace {

std::atomic<int> g_folder_syncs{0};

}  // namespace

int FolderSyncs() {
  return g_folder_syncs.load();
}

}  // namespace winsys::test

// Every fsync of the program passes here on its way to the system call.
extern "C" int fsync(int fd) {
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode))
    winsys::test::g_folder_syncs.fetch_add(1);
  return static_cast<int>(syscall(SYS_fsync, fd));
}
