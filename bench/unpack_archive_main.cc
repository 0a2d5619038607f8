// kv_unpack_bench: unpacks one 7z archive into a folder with
// installer::UnpackArchive and exits, so that whole-command timers can set
// our unpacking beside `7zz x` and `bsdtar -xf` on the same archive.
//
//   kv_unpack_bench ARCHIVE OUTPUT_DIR
//   kv_unpack_bench --decode-only ARCHIVE
//
// --decode-only reads every entry through libarchive into a scratch buffer
// and writes nothing: the decoder's own share of an unpack.
//
// The exit code is 0 on success, else the UnpackStatus (or 1 for a
// libarchive failure in --decode-only).

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/files/file_path.h"
#include "installer/util/unpack_archive.h"

namespace {

int DecodeOnly(const char* archive_path) {
  struct archive* archive = archive_read_new();
  archive_read_support_format_7zip(archive);
  if (archive_read_open_filename(archive, archive_path, 1 << 20) != ARCHIVE_OK) {
    std::fprintf(stderr, "cannot open %s: %s\n", archive_path, archive_error_string(archive));
    archive_read_free(archive);
    return 1;
  }
  std::vector<char> buffer(1 << 20);
  unsigned long long bytes = 0;
  struct archive_entry* entry = nullptr;
  int code = ARCHIVE_OK;
  while ((code = archive_read_next_header(archive, &entry)) == ARCHIVE_OK) {
    la_ssize_t read = 0;
    while ((read = archive_read_data(archive, buffer.data(), buffer.size())) > 0)
      bytes += static_cast<unsigned long long>(read);
    if (read < 0) {
      code = ARCHIVE_FATAL;
      break;
    }
  }
  if (code != ARCHIVE_EOF) {
    std::fprintf(stderr, "decode failed: %s\n", archive_error_string(archive));
    archive_read_free(archive);
    return 1;
  }
  archive_read_free(archive);
  std::printf("%llu bytes decoded\n", bytes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--decode-only") == 0)
    return DecodeOnly(argv[2]);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ARCHIVE OUTPUT_DIR | --decode-only ARCHIVE\n", argv[0]);
    return 2;
  }
  const installer::UnpackStatus status = installer::UnpackArchive(
      base::FilePath::FromUTF8Unsafe(argv[1]), base::FilePath::FromUTF8Unsafe(argv[2]), nullptr);
  if (status != installer::UNPACK_NO_ERROR)
    std::fprintf(stderr, "UnpackArchive failed: %d\n", static_cast<int>(status));
  return static_cast<int>(status);
}
