// Unpacks arbitrary bytes as a 7z archive with UnpackArchive, into a folder
// of its own on the C: drive of a private system root (as the setup program
// does). After each input checks that nothing was written outside that
// folder (the folder beside it stays empty, and the rest of the private root
// is as it was), that no link was written, that no descriptor was left open,
// and that the status is one UnpackArchive gives for an archive that exists.
// The output folder is emptied after each input.
//
// The header CRCs of each input are made right first (see
// WithSevenZipHeaderCrcs). Seeds: small archives made by 7zz, which
// scripts/check-bench-and-fuzz makes.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/files/file_path.h"
#include "base/logging/logging.h"
#include "fuzz/seven_zip_fuzz_support.h"
#include "installer/util/unpack_archive.h"
#include "testing/private_folder.h"
#include "winsys/paths/paths.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  fprintf(stderr, "%s: %s\n", what, detail.c_str());
  __builtin_trap();
}

// Every path below `root` but `output` (and what is below it) and `archive`,
// with its size (files), -1 (folders and others) or -2 (links), without
// following links.
std::map<std::string, int64_t> Listing(const fs::path& root,
                                       const fs::path& output,
                                       const fs::path& archive) {
  std::map<std::string, int64_t> listing;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->path() == output) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->path() == archive)
      continue;
    const fs::file_status status = it->symlink_status();
    int64_t value = -1;
    if (status.type() == fs::file_type::regular)
      value = static_cast<int64_t>(it->file_size());
    else if (status.type() == fs::file_type::symlink)
      value = -2;
    listing[fs::relative(it->path(), root).string()] = value;
  }
  if (error)
    Fail("cannot list", root.string() + ": " + error.message());
  return listing;
}

// What each open descriptor refers to (the one listing them included).
std::map<int, std::string> OpenDescriptors() {
  std::map<int, std::string> open;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    open[std::stoi(entry.path().filename().string())] = fs::read_symlink(entry.path(), error);
  }
  return open;
}

std::string Describe(const std::map<int, std::string>& descriptors) {
  std::string text;
  for (const auto& [fd, target] : descriptors)
    text += "\n  " + std::to_string(fd) + " -> " + target;
  return text;
}

struct Place {
  fs::path root;     // The private system root.
  fs::path work;     // C:\unpack on the host.
  fs::path archive;  // C:\unpack\archive.7z
  fs::path output;   // C:\unpack\out
  fs::path beside;   // C:\unpack\canary
  base::FilePath windows_archive;
  base::FilePath windows_output;
  std::map<std::string, int64_t> before;  // Everything but the output.
};

Place& GetPlace() {
  static Place* const place = [] {
    auto* made = new Place;
    made->root = winsys::test::PrivateSystemRoot("kv-unpack-fuzz");
    const std::optional<std::string> work = winsys::ToLinuxPath(u"C:\\unpack");
    if (!work || !fs::path(*work).lexically_relative(made->root).string().starts_with("system"))
      Fail("C: is not below the private root", work.value_or(""));
    made->work = *work;
    made->archive = made->work / "archive.7z";
    made->output = made->work / "out";
    made->beside = made->work / "canary";
    fs::create_directories(made->output);
    fs::create_directories(made->beside);
    std::ofstream(made->archive, std::ios::binary).flush();
    made->windows_archive = base::FilePath(u"C:\\unpack\\archive.7z");
    made->windows_output = base::FilePath(u"C:\\unpack\\out");
    return made;
  }();
  return *place;
}

bool IsStatusForAnExistingArchive(installer::UnpackStatus status) {
  switch (status) {
    case installer::UNPACK_NO_ERROR:
    case installer::UNPACK_SZAREX_OPEN_ERROR:
    case installer::UNPACK_EXTRACT_ERROR:
    case installer::UNPACK_NO_FILENAME_ERROR:
    case installer::UNPACK_CREATE_FILE_ERROR:
    case installer::UNPACK_ALLOCATE_ERROR:
    case installer::UNPACK_DISK_FULL:
    case installer::UNPACK_IO_DEVICE_ERROR:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Every refused archive logs an error; the search needs none of them.
  base::SetMinimumLogSeverity(base::LOGGING_FATAL);
  Place& place = GetPlace();
  // One run on an empty archive first, so that whatever the stand-in makes
  // on first use is there before the private root is listed.
  installer::UnpackArchive(place.windows_archive, place.windows_output, nullptr);
  place.before = Listing(place.root, place.output, place.archive);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Archives of a few entries exercise every path; large ones only slow the
  // search.
  if (size > 64 * 1024)
    return 0;
  Place& place = GetPlace();
  const std::vector<uint8_t> bytes = fuzz::WithSevenZipHeaderCrcs(data, size);
  if (!fuzz::WriteArchive(bytes, place.archive))
    Fail("cannot write", place.archive.string());

  // Taken afresh each time: the fuzzer's own reports open descriptors too.
  const std::map<int, std::string> descriptors = OpenDescriptors();
  base::FilePath last_file;
  const installer::UnpackStatus status =
      installer::UnpackArchive(place.windows_archive, place.windows_output, &last_file);
  if (!IsStatusForAnExistingArchive(status))
    Fail("unexpected status", std::to_string(status));

  if (!fs::is_empty(place.beside))
    Fail("written beside the output folder",
         fs::begin(fs::directory_iterator(place.beside))->path().string());
  if (const std::map<std::string, int64_t> now = Listing(place.root, place.output, place.archive);
      now != place.before) {
    const auto [changed, was] =
        std::mismatch(now.begin(), now.end(), place.before.begin(), place.before.end());
    Fail("written outside the output folder",
         (place.root / (changed != now.end() ? changed->first : was->first)).string());
  }
  if (!last_file.empty() && !place.windows_output.IsParent(last_file))
    Fail("a file named outside the output folder", last_file.AsUTF8Unsafe());
  std::error_code error;
  if (fs::is_symlink(place.output, error))
    Fail("the output folder became a link", place.output.string());
  for (auto it = fs::recursive_directory_iterator(place.output, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_symlink())
      Fail("a link was written", it->path().string());
  }
  if (error)
    Fail("cannot list the output", error.message());
  if (const std::map<int, std::string> open = OpenDescriptors(); open != descriptors)
    Fail("descriptors left open", Describe(open));

  for (const fs::directory_entry& entry : fs::directory_iterator(place.output))
    fs::remove_all(entry.path());
  return 0;
}
