// kv_unpack_bench: unpacks one 7z archive into a folder with
// installer::UnpackArchive and exits, so that whole-command timers can set
// our unpacking beside `7zz x` and `bsdtar -xf` on the same archive.
//
//   kv_unpack_bench ARCHIVE OUTPUT_DIR
//   kv_unpack_bench --decode-only ARCHIVE
//
// --decode-only reads every entry through installer::SevenZipReader (the
// decoder UnpackArchive uses) and writes nothing: the decoder's own share of
// an unpack.
//
// The exit code is 0 on success, else the UnpackStatus (or 1 for a failure
// of --decode-only).

#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "base/files/file.h"
#include "base/files/file_path.h"
#include "installer/util/seven_zip_reader.h"
#include "installer/util/unpack_archive.h"

namespace {

// Counts the bytes of every entry and keeps none of them.
class DiscardingDelegate : public installer::SevenZipReader::Delegate {
 public:
  bool failed() const { return failed_; }
  unsigned long long bytes() const { return bytes_; }

  void OnOpenError(installer::ReaderResult result) override {
    std::fprintf(stderr, "cannot open the archive: result %d\n", static_cast<int>(result));
    failed_ = true;
  }
  bool OnEntriesListed(const std::vector<installer::EntryInfo>&) override { return true; }
  bool OnEntry(const installer::EntryInfo&) override { return true; }
  installer::ReaderResult OnEntryData(std::span<const uint8_t> data) override {
    bytes_ += data.size();
    return installer::ReaderResult::kSuccess;
  }
  bool OnDirectory(const installer::EntryInfo&) override { return true; }
  bool OnEntryExtracted(installer::ReaderResult result,
                        const installer::EntryInfo& info) override {
    if (result == installer::ReaderResult::kSuccess)
      return true;
    std::fprintf(stderr, "decode failed: %s: result %d\n", info.file_path.AsUTF8Unsafe().c_str(),
                 static_cast<int>(result));
    failed_ = true;
    return false;
  }

 private:
  bool failed_ = false;
  unsigned long long bytes_ = 0;
};

int DecodeOnly(const char* archive_path) {
  base::File file(base::FilePath::FromUTF8Unsafe(archive_path),
                  base::File::OPEN_IF_EXISTS | base::File::OPEN_READ);
  if (!file.IsValid()) {
    std::fprintf(stderr, "cannot open %s\n", archive_path);
    return 1;
  }
  DiscardingDelegate delegate;
  std::unique_ptr<installer::SevenZipReader> reader =
      installer::SevenZipReader::Create(std::move(file), &delegate);
  if (reader)
    reader->ExtractArchive();
  if (delegate.failed())
    return 1;
  std::printf("%llu bytes decoded\n", delegate.bytes());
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
