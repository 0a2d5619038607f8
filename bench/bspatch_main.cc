// kv_bspatch_bench: applies a patch file of the packaged bsdiff tool with our
// bspatch and exits, so that whole-command timers can set it beside the
// packaged `bspatch OLD NEW PATCH` on the same files.
//
//   kv_bspatch_bench OLD NEW PATCH
//   kv_bspatch_bench --decode-only OLD PATCH
//
// bspatch reads the steps as the packaged tool does: each read decompresses
// its bytes (libbz2) from the container's block straight into the buffer.
// --decode-only reads the files and decompresses the three blocks into a
// scratch buffer, applying and writing nothing: the bzip2 share (and the
// reading) of either command.
//
// The exit code is 0 on success, 1 when a file cannot be read or written, 2
// for a container that cannot be read and 3 when bspatch fails.

#include <bzlib.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bsdiff/bsdiff.h"
#include "bsdiff/bsdiff40_container_for_testing.h"

namespace {

// The whole file, into a buffer that is not cleared first.
bool ReadWholeFile(const char* path, std::unique_ptr<uint8_t[]>* data, size_t* size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat info;
  bool ok = fstat(fd, &info) == 0;
  if (ok) {
    *size = static_cast<size_t>(info.st_size);
    data->reset(new uint8_t[*size ? *size : 1]);
    size_t done = 0;
    while (ok && done < *size) {
      const ssize_t got = read(fd, data->get() + done, *size - done);
      ok = got > 0;
      if (ok)
        done += static_cast<size_t>(got);
    }
  }
  close(fd);
  return ok;
}

bool WriteWholeFile(const char* path, const uint8_t* data, size_t size) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return false;
  bool ok = true;
  size_t done = 0;
  while (ok && done < size) {
    const ssize_t put = write(fd, data + done, size - done);
    ok = put > 0;
    if (ok)
      done += static_cast<size_t>(put);
  }
  return close(fd) == 0 && ok;
}

// Decompresses each block of the container to its end, keeping nothing.
int DecodeOnly(const uint8_t* patch, size_t patch_size) {
  if (patch_size < 32 || memcmp(patch, "BSDIFF40", 8) != 0)
    return 2;
  const int64_t control_length = bsdiff_test::ReadControlWord(patch + 8);
  const int64_t diff_length = bsdiff_test::ReadControlWord(patch + 16);
  if (control_length < 0 || diff_length < 0 ||
      static_cast<uint64_t>(control_length) + static_cast<uint64_t>(diff_length) > patch_size - 32)
    return 2;
  const size_t starts[4] = {32, 32 + static_cast<size_t>(control_length),
                            32 + static_cast<size_t>(control_length + diff_length), patch_size};
  std::vector<char> scratch(1 << 20);
  unsigned long long bytes = 0;
  for (int block = 0; block < 3; ++block) {
    bz_stream stream = {};
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK)
      return 2;
    stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(patch + starts[block]));
    stream.avail_in = static_cast<unsigned int>(starts[block + 1] - starts[block]);
    int result = BZ_OK;
    while (result == BZ_OK) {
      stream.next_out = scratch.data();
      stream.avail_out = static_cast<unsigned int>(scratch.size());
      result = BZ2_bzDecompress(&stream);
      bytes += scratch.size() - stream.avail_out;
      if (result == BZ_OK && stream.avail_in == 0 && stream.avail_out == scratch.size())
        result = BZ_UNEXPECTED_EOF;
    }
    BZ2_bzDecompressEnd(&stream);
    if (result != BZ_STREAM_END)
      return 2;
  }
  std::printf("%llu bytes decompressed\n", bytes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool decode_only = argc == 4 && strcmp(argv[1], "--decode-only") == 0;
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s OLD NEW PATCH\n       %s --decode-only OLD PATCH\n", argv[0],
                 argv[0]);
    return 1;
  }
  const char* old_path = decode_only ? argv[2] : argv[1];
  const char* new_path = decode_only ? nullptr : argv[2];
  const char* patch_path = argv[3];
  std::unique_ptr<uint8_t[]> old_data;
  size_t old_size = 0;
  std::unique_ptr<uint8_t[]> patch;
  size_t patch_size = 0;
  if (!ReadWholeFile(old_path, &old_data, &old_size) ||
      !ReadWholeFile(patch_path, &patch, &patch_size)) {
    std::perror("read");
    return 1;
  }
  if (decode_only)
    return DecodeOnly(patch.get(), patch_size);

  bsdiff_test::Bsdiff40StreamInput input({patch.get(), patch_size});
  if (!input.ok()) {
    std::fprintf(stderr, "%s: %s\n", patch_path, input.error().c_str());
    return 2;
  }
  const int64_t new_size = input.new_size();
  std::unique_ptr<uint8_t[]> new_data(
      new uint8_t[new_size > 0 ? static_cast<size_t>(new_size) : 1]);
  if (bspatch(old_data.get(), static_cast<int64_t>(old_size), new_data.get(), new_size,
              input.input()) != 0) {
    std::fprintf(stderr, "%s: bspatch failed\n", patch_path);
    return 3;
  }
  if (!WriteWholeFile(new_path, new_data.get(), static_cast<size_t>(new_size))) {
    std::perror(new_path);
    return 1;
  }
  return 0;
}
