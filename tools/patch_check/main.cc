// patch_check: applies a patch to an old file and writes the new file, so a
// patch from outside can be checked against our appliers.
//
//   patch_check classic OLD PATCH NEW NEW_SIZE   bare classic step stream
//   patch_check bsdiff40 OLD PATCH NEW           classic patch in the container
//                                                of the packaged bsdiff tool
//   patch_check gorlami OLD PATCH NEW            executable-aware patch
//   patch_check skel OLD PATCH NEW               deflate-aware patch
//
// Prints one line "<kind>: <code> <meaning>" and writes NEW only on success
// (a deflate-aware patch is applied into a temporary file beside NEW, which
// is renamed to NEW when the apply succeeds).
// Exit status: 0 on success, 1 when the patch does not apply, 2 for a usage
// error or a file that cannot be read or written. The appliers' reasons go
// to standard error as log lines.

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/files/file.h"
#include "base/files/file_path.h"
#include "base/logging/logging.h"
#include "bsdiff/bsdiff.h"
#include "bsdiff/bsdiff40_container_for_testing.h"
#include "components/gorlami/gorlami_apply.h"
#include "components/gorlami/patch_reader.h"
#include "skelmo/src/skel_patch.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// The largest new file a classic patch may claim (4 GiB).
constexpr int64_t kMaxNewSize = int64_t{1} << 32;

int Usage() {
  fprintf(stderr,
          "usage: patch_check classic OLD PATCH NEW NEW_SIZE\n"
          "       patch_check bsdiff40 OLD PATCH NEW\n"
          "       patch_check gorlami OLD PATCH NEW\n"
          "       patch_check skel OLD PATCH NEW\n");
  return kExitUsage;
}

std::optional<std::vector<uint8_t>> ReadFile(const char* path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    fprintf(stderr, "patch_check: cannot read %s: %s\n", path, strerror(errno));
    return std::nullopt;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
  if (file.bad()) {
    fprintf(stderr, "patch_check: cannot read %s\n", path);
    return std::nullopt;
  }
  return bytes;
}

bool WriteFile(const char* path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) {
    fprintf(stderr, "patch_check: cannot write %s\n", path);
    return false;
  }
  return true;
}

// Serves the patch bytes to bspatch().
struct MemoryInput {
  bspatch_input input;
  const std::vector<uint8_t>* bytes;
  size_t position;
};

int32_t ReadFromMemory(const bspatch_input* input, void* buffer, int32_t length) {
  auto* memory = static_cast<MemoryInput*>(input->context);
  if (length < 0 || static_cast<size_t>(length) > memory->bytes->size() - memory->position)
    return -1;
  if (length > 0)
    memcpy(buffer, memory->bytes->data() + memory->position, static_cast<size_t>(length));
  memory->position += static_cast<size_t>(length);
  return 0;
}

// Applies a bare classic stream; the new size bounds the buffer the caller
// provides, so a size past what any patch here rebuilds is refused before
// anything is made.
int ApplyClassic(const char* kind,
                 const std::vector<uint8_t>& old_bytes,
                 const std::vector<uint8_t>& steps,
                 int64_t new_size,
                 const char* new_path) {
  if (new_size < 0 || new_size > kMaxNewSize) {
    printf("%s: -1 new size out of range\n", kind);
    return kExitFailed;
  }
  std::vector<uint8_t> new_bytes(static_cast<size_t>(new_size));
  MemoryInput memory = {{nullptr, &ReadFromMemory}, &steps, 0};
  memory.input.context = &memory;
  const int32_t result = bspatch(old_bytes.data(), static_cast<int64_t>(old_bytes.size()),
                                 new_bytes.data(), new_size, &memory.input);
  if (result != 0) {
    printf("%s: %d patch does not apply\n", kind, result);
    return kExitFailed;
  }
  if (!WriteFile(new_path, new_bytes))
    return kExitUsage;
  printf("%s: 0 applied, %lld bytes\n", kind, static_cast<long long>(new_size));
  return 0;
}

const char* ApplyStatusMeaning(gorlami::ApplyStatus status) {
  switch (status) {
    case gorlami::kApplyOk:
      return "applied";
    case gorlami::kApplyBadOldImage:
      return "old image does not match the patch";
    case gorlami::kApplyBadNewImage:
      return "new image does not match the patch";
    case gorlami::kApplyElementFailed:
      return "an element failed to apply";
  }
  return "unknown status";
}

int ApplyGorlami(const std::vector<uint8_t>& old_bytes,
                 const std::vector<uint8_t>& patch,
                 const char* new_path) {
  std::optional<gorlami::PatchReader> reader = gorlami::PatchReader::Create(patch);
  if (!reader) {
    printf("gorlami: -1 patch is malformed\n");
    return kExitFailed;
  }
  std::vector<uint8_t> new_bytes(reader->header().new_size);
  const gorlami::ApplyStatus status = gorlami::ApplyBuffer(old_bytes, *reader, new_bytes);
  printf("gorlami: %d %s", status, ApplyStatusMeaning(status));
  if (status != gorlami::kApplyOk) {
    printf("\n");
    return kExitFailed;
  }
  if (!WriteFile(new_path, new_bytes))
    return kExitUsage;
  printf(", %zu bytes\n", new_bytes.size());
  return 0;
}

const char* SkelStatusMeaning(int status) {
  switch (status) {
    case skelmo::kSkelSuccess:
      return "applied";
    case skelmo::kSkelApplyFailed:
      return "an element failed to apply";
    case skelmo::kSkelReadFailed:
      return "patch or old file could not be read";
    case skelmo::kSkelWriteFailed:
      return "new file could not be written";
    case skelmo::kSkelBadMagic:
      return "patch has no deflate-aware magic";
    case skelmo::kSkelBadHeader:
      return "patch header is malformed";
    case skelmo::kSkelBadPatchType:
      return "embedded patch is not executable-aware";
    case skelmo::kSkelBadPayload:
      return "patch payload is malformed";
    case skelmo::kSkelBadInnerPatch:
      return "embedded patch is malformed";
    case skelmo::kSkelBadOldImage:
      return "old file does not match the patch";
    case skelmo::kSkelBadNewImage:
      return "new file does not match the patch";
    case skelmo::kSkelPatchSizeFailed:
      return "patch size could not be read";
  }
  return "unknown status";
}

// The file system's idea of `path` without "." and ".." parts (the file
// layer refuses "..").
std::string Normalized(const char* path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? std::string(path) : absolute.lexically_normal().string();
}

base::File OpenFile(const std::string& path, uint32_t flags) {
  return base::File(base::FilePath::FromUTF8Unsafe(path), flags);
}

// Applies a deflate-aware patch into a temporary file beside NEW, so that
// NEW appears only whole and only on success.
int ApplySkel(const char* old_path, const char* patch_path, const char* new_path) {
  const std::string target = Normalized(new_path);
  std::string temporary = target + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    fprintf(stderr, "patch_check: cannot write %s: %s\n", new_path, strerror(errno));
    return kExitUsage;
  }
  // The mode a newly written file gets, not mkstemp's private one.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);

  const uint32_t read = base::File::OPEN_IF_EXISTS | base::File::OPEN_READ;
  base::File old_file = OpenFile(Normalized(old_path), read);
  base::File patch_file = OpenFile(Normalized(patch_path), read);
  base::File new_file = OpenFile(temporary, base::File::OPEN_IF_EXISTS | base::File::OPEN_WRITE);
  if (!old_file.IsValid() || !patch_file.IsValid() || !new_file.IsValid()) {
    fprintf(stderr, "patch_check: cannot open %s, %s or %s\n", old_path, patch_path,
            temporary.c_str());
    unlink(temporary.c_str());
    return kExitUsage;
  }
  const int status =
      skelmo::SkelPatch(std::move(old_file), std::move(patch_file), std::move(new_file));
  if (status != skelmo::kSkelSuccess) {
    unlink(temporary.c_str());
    printf("skel: %d %s\n", status, SkelStatusMeaning(status));
    return kExitFailed;
  }
  struct stat written;
  if (stat(temporary.c_str(), &written) != 0 || rename(temporary.c_str(), target.c_str()) != 0) {
    fprintf(stderr, "patch_check: cannot write %s: %s\n", new_path, strerror(errno));
    unlink(temporary.c_str());
    return kExitUsage;
  }
  printf("skel: %d %s, %lld bytes\n", status, SkelStatusMeaning(status),
         static_cast<long long>(written.st_size));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  base::LoggingSettings logging;
  logging.destinations = base::kLogToStderr;
  base::InitLogging(logging);

  if (argc < 5)
    return Usage();
  const std::string kind = argv[1];
  const char* new_path = argv[4];
  if ((kind == "classic") != (argc == 6) || argc > 6)
    return Usage();
  std::optional<std::vector<uint8_t>> old_bytes = ReadFile(argv[2]);
  std::optional<std::vector<uint8_t>> patch = ReadFile(argv[3]);
  if (!old_bytes || !patch)
    return kExitUsage;

  if (kind == "classic") {
    char* end = nullptr;
    errno = 0;
    const long long new_size = strtoll(argv[5], &end, 10);
    if (errno != 0 || end == argv[5] || *end != '\0')
      return Usage();
    return ApplyClassic("classic", *old_bytes, *patch, new_size, new_path);
  }
  if (kind == "bsdiff40") {
    bsdiff_test::BareStream stream;
    std::string error;
    if (!bsdiff_test::ToBareStream(*patch, &stream, &error)) {
      printf("bsdiff40: -1 %s\n", error.c_str());
      return kExitFailed;
    }
    return ApplyClassic("bsdiff40", *old_bytes, stream.steps, stream.new_size, new_path);
  }
  if (kind == "gorlami")
    return ApplyGorlami(*old_bytes, *patch, new_path);
  if (kind == "skel")
    return ApplySkel(argv[2], argv[3], new_path);
  return Usage();
}
