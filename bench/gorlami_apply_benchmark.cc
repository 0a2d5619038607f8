// ApplyBuffer, reported as megabytes of new image a second, on two pairs:
// - libasan.so.8 to libtsan.so.2 (about 8 MB each): one no-op element made
//   from our classic patch's steps, so the same copy runs, byte differences
//   and inserted bytes as the bspatch benchmark's pair; once with the patch
//   read outside the timed loop and once with PatchReader::Create inside it;
// - libomp.so.5 of Debian's libomp5-14 and libomp5-15 (about 1.1 MB each;
//   scripts/install-deps puts both in place): one ELF x86-64 element with
//   reference deltas and extra targets from the test-only reference
//   generator, and beside it the no-op patch of the same pair, so that the
//   reference step's share shows.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "components/gorlami/classic_patch_generator_for_testing.h"
#include "components/gorlami/gorlami_apply.h"
#include "components/gorlami/patch_reader.h"
#include "components/gorlami/reference_patch_generator_for_testing.h"
#include "testing/file_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Pair {
  std::string error;
  Bytes old_image;
  Bytes new_image;
  Bytes no_op_patch;
  // Only for the pair with references.
  Bytes reference_patch;
};

Pair MakePair(const char* old_path, const char* new_path, bool with_references) {
  Pair made;
  made.old_image = winsys::test::ReadFileBytes(old_path);
  made.new_image = winsys::test::ReadFileBytes(new_path);
  if (made.old_image.empty() || made.new_image.empty()) {
    made.error = std::string(old_path) + " or " + new_path + " is missing";
    return made;
  }
  std::optional<Bytes> no_op =
      gorlami::test::GenerateNoOpPatchBytesForTesting(made.old_image, made.new_image);
  std::optional<Bytes> reference;
  if (with_references) {
    reference = gorlami::test::GenerateReferencePatchBytesForTesting(
        made.old_image, made.new_image, gorlami::ExecutableType::kElfX64);
  }
  if (!no_op || (with_references && !reference)) {
    made.error = "no patch could be generated";
    return made;
  }
  made.no_op_patch = std::move(*no_op);
  if (reference)
    made.reference_patch = std::move(*reference);
  return made;
}

const Pair& LargeLibraries() {
  static const Pair pair = MakePair("/usr/lib/x86_64-linux-gnu/libasan.so.8",
                                    "/usr/lib/x86_64-linux-gnu/libtsan.so.2", false);
  return pair;
}

const Pair& LibompReleases() {
  static const Pair pair =
      MakePair("/usr/lib/llvm-14/lib/libomp.so.5",
               "/opt/kv-peers/libomp5-15/usr/lib/llvm-15/lib/libomp.so.5", true);
  return pair;
}

void Apply(benchmark::State& state, const Pair& pair, const Bytes Pair::*patch, bool read_in_loop) {
  if (!pair.error.empty()) {
    state.SkipWithError(pair.error.c_str());
    return;
  }
  std::optional<gorlami::PatchReader> reader = gorlami::PatchReader::Create(pair.*patch);
  if (!reader) {
    state.SkipWithError("the patch does not read");
    return;
  }
  Bytes out(pair.new_image.size());
  for (auto _ : state) {
    if (read_in_loop)
      reader = gorlami::PatchReader::Create(pair.*patch);
    const gorlami::ApplyStatus status = gorlami::ApplyBuffer(pair.old_image, *reader, out);
    benchmark::DoNotOptimize(status);
    benchmark::ClobberMemory();
    if (status != gorlami::kApplyOk) {
      state.SkipWithError("ApplyBuffer failed");
      return;
    }
  }
  if (out != pair.new_image)
    state.SkipWithError("ApplyBuffer made other bytes");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
  state.counters["patch_bytes"] = static_cast<double>((pair.*patch).size());
}

void BM_ApplyBuffer(benchmark::State& state) {
  Apply(state, LargeLibraries(), &Pair::no_op_patch, false);
}
BENCHMARK(BM_ApplyBuffer)->Name("gorlami_apply/large_library")->Unit(benchmark::kMillisecond);

void BM_ReadAndApply(benchmark::State& state) {
  Apply(state, LargeLibraries(), &Pair::no_op_patch, true);
}
BENCHMARK(BM_ReadAndApply)
    ->Name("gorlami_apply/large_library_with_read")
    ->Unit(benchmark::kMillisecond);

void BM_ApplyReferencePatch(benchmark::State& state) {
  Apply(state, LibompReleases(), &Pair::reference_patch, false);
}
BENCHMARK(BM_ApplyReferencePatch)
    ->Name("gorlami_reference/libomp_14_to_15")
    ->Unit(benchmark::kMillisecond);

void BM_ApplyNoOpPatch(benchmark::State& state) {
  Apply(state, LibompReleases(), &Pair::no_op_patch, false);
}
BENCHMARK(BM_ApplyNoOpPatch)
    ->Name("gorlami_reference/libomp_14_to_15_raw_bytes_only")
    ->Unit(benchmark::kMillisecond);

}  // namespace
