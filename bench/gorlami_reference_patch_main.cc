// kv_gorlami_reference_patch: writes the executable-aware patch that rewrites
// references (the test-only reference generator) from OLD to NEW, so that
// whole-command timers can apply it with `patch_check gorlami OLD PATCH NEW`
// beside a packaged tool applying its own patch of the same pair.
//
//   kv_gorlami_reference_patch TYPE OLD NEW PATCH
//
// TYPE is the element type's four characters ("Ex64", "Px86", ...). Prints
// the patch size. The exit code is 0 on success, 1 when a file cannot be
// read or written, 2 for a usage error and 3 when no exact patch can be made.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "components/gorlami/disassembler.h"
#include "components/gorlami/reference_patch_generator_for_testing.h"
#include "testing/file_bytes.h"

int main(int argc, char** argv) {
  if (argc != 5 || strlen(argv[1]) != 4) {
    fprintf(stderr, "usage: kv_gorlami_reference_patch TYPE OLD NEW PATCH\n");
    return 2;
  }
  uint32_t type_word = 0;
  memcpy(&type_word, argv[1], 4);
  const gorlami::ExecutableType type = gorlami::ToExecutableType(type_word);
  if (gorlami::DisassemblerVersion(type) == gorlami::kInvalidDisassemblerVersion) {
    fprintf(stderr, "kv_gorlami_reference_patch: no disassembler for %s\n", argv[1]);
    return 2;
  }
  const std::vector<uint8_t> old_image = winsys::test::ReadFileBytes(argv[2]);
  const std::vector<uint8_t> new_image = winsys::test::ReadFileBytes(argv[3]);
  if (old_image.empty() || new_image.empty()) {
    fprintf(stderr, "kv_gorlami_reference_patch: cannot read %s or %s\n", argv[2], argv[3]);
    return 1;
  }
  const std::optional<std::vector<uint8_t>> patch =
      gorlami::test::GenerateReferencePatchBytesForTesting(old_image, new_image, type);
  if (!patch) {
    fprintf(stderr, "kv_gorlami_reference_patch: no exact patch\n");
    return 3;
  }
  if (!winsys::test::WriteFileBytes(argv[4], *patch)) {
    fprintf(stderr, "kv_gorlami_reference_patch: cannot write %s\n", argv[4]);
    return 1;
  }
  printf("%zu bytes\n", patch->size());
  return 0;
}
