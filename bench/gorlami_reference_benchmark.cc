// ApplyBuffer on an executable-aware patch that rewrites references, between
// two releases of a system library (libomp.so.5 of Debian's libomp5-14 and
// libomp5-15, about 1.1 MB each; scripts/install-deps puts both in place):
// one ELF x86-64 element with reference deltas and extra targets, made by the
// test-only reference generator. Beside it, the no-op patch of the same pair
// (raw bytes only), so that the reference step's share shows. Reported as
// megabytes of new image a second; the patches are read outside the timed
// loop.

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

using winsys::test::ReadFileBytes;

using Bytes = std::vector<uint8_t>;

constexpr char kOldPath[] = "/usr/lib/llvm-14/lib/libomp.so.5";
constexpr char kNewPath[] = "/opt/kv-peers/libomp5-15/usr/lib/llvm-15/lib/libomp.so.5";

struct Inputs {
  std::string error;
  Bytes old_image;
  Bytes new_image;
  Bytes reference_patch;
  Bytes no_op_patch;
};

const Inputs& GetInputs() {
  static const Inputs inputs = [] {
    Inputs made;
    made.old_image = ReadFileBytes(kOldPath);
    made.new_image = ReadFileBytes(kNewPath);
    if (made.old_image.empty() || made.new_image.empty()) {
      made.error = std::string(kOldPath) + " or " + kNewPath + " is missing";
      return made;
    }
    std::optional<Bytes> reference = gorlami::test::GenerateReferencePatchBytesForTesting(
        made.old_image, made.new_image, gorlami::ExecutableType::kElfX64);
    std::optional<Bytes> no_op =
        gorlami::test::GenerateNoOpPatchBytesForTesting(made.old_image, made.new_image);
    if (!reference || !no_op) {
      made.error = "no patch could be generated";
      return made;
    }
    made.reference_patch = std::move(*reference);
    made.no_op_patch = std::move(*no_op);
    return made;
  }();
  return inputs;
}

void ApplyPair(benchmark::State& state, const Bytes Inputs::*patch) {
  const Inputs& inputs = GetInputs();
  if (!inputs.error.empty()) {
    state.SkipWithError(inputs.error.c_str());
    return;
  }
  const std::optional<gorlami::PatchReader> reader = gorlami::PatchReader::Create(inputs.*patch);
  if (!reader) {
    state.SkipWithError("the patch does not read");
    return;
  }
  Bytes out(inputs.new_image.size());
  for (auto _ : state) {
    const gorlami::ApplyStatus status = gorlami::ApplyBuffer(inputs.old_image, *reader, out);
    benchmark::DoNotOptimize(status);
    benchmark::ClobberMemory();
    if (status != gorlami::kApplyOk) {
      state.SkipWithError("ApplyBuffer failed");
      return;
    }
  }
  if (out != inputs.new_image)
    state.SkipWithError("ApplyBuffer made other bytes");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
  state.counters["patch_bytes"] = static_cast<double>((inputs.*patch).size());
}

void BM_ApplyReferencePatch(benchmark::State& state) {
  ApplyPair(state, &Inputs::reference_patch);
}
BENCHMARK(BM_ApplyReferencePatch)
    ->Name("gorlami_reference/libomp_14_to_15")
    ->Unit(benchmark::kMillisecond);

void BM_ApplyNoOpPatch(benchmark::State& state) {
  ApplyPair(state, &Inputs::no_op_patch);
}
BENCHMARK(BM_ApplyNoOpPatch)
    ->Name("gorlami_reference/libomp_14_to_15_raw_bytes_only")
    ->Unit(benchmark::kMillisecond);

}  // namespace
