// kv_skel_patch_make: writes the deflate-aware patch (the test-only
// generator) from OLD to NEW, so that whole-command timers can apply it with
// `patch_check skel OLD PATCH NEW` beside packaged tools applying their own
// patches of the same pair (skel_patch_pair.sh).
//
//   kv_skel_patch_make OLD NEW PATCH
//
// Prints the deflate streams found and kept in each file and the patch size.
// The exit code is 0 on success, 1 when a file cannot be read or written, 2
// for a usage error and 3 when no patch can be made.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "skelmo/src/skel_patch_generator_for_testing.h"
#include "testing/file_bytes.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: kv_skel_patch_make OLD NEW PATCH\n");
    return 2;
  }
  const std::vector<uint8_t> old_file = winsys::test::ReadFileBytes(argv[1]);
  const std::vector<uint8_t> new_file = winsys::test::ReadFileBytes(argv[2]);
  if (old_file.empty() || new_file.empty()) {
    fprintf(stderr, "kv_skel_patch_make: cannot read %s or %s\n", argv[1], argv[2]);
    return 1;
  }
  const skelmo::test::SkelLayout old_layout = skelmo::test::SkelLayoutOf(old_file);
  const skelmo::test::SkelLayout new_layout = skelmo::test::SkelLayoutOf(new_file);
  printf("old: %zu deflate streams of %zu found, skel stream %zu bytes\n",
         old_layout.deflates.size(), skelmo::test::LocateDeflates(old_file).size(),
         old_layout.skel_stream.size());
  printf("new: %zu deflate streams of %zu found, skel stream %zu bytes\n",
         new_layout.deflates.size(), skelmo::test::LocateDeflates(new_file).size(),
         new_layout.skel_stream.size());
  const std::optional<std::vector<uint8_t>> patch =
      skelmo::test::GenerateSkelPatchForTesting(old_layout, new_layout);
  if (!patch) {
    fprintf(stderr, "kv_skel_patch_make: no patch\n");
    return 3;
  }
  if (!winsys::test::WriteFileBytes(argv[3], *patch)) {
    fprintf(stderr, "kv_skel_patch_make: cannot write %s\n", argv[3]);
    return 1;
  }
  printf("patch: %zu bytes\n", patch->size());
  return 0;
}
