// ApplyBuffer on an executable-aware patch between two large system
// libraries (libasan.so.8 to libtsan.so.2, about 8 MB each): one no-op
// element made from our classic patch's steps, so the same copy runs, byte
// differences and inserted bytes as the bspatch benchmark's pair. Reported
// as megabytes of new image a second; the patch is read (PatchReader::Create)
// outside the timed loop and, separately, inside it.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "components/gorlami/classic_patch_generator_for_testing.h"
#include "components/gorlami/gorlami_apply.h"
#include "components/gorlami/patch_reader.h"
#include "testing/file_bytes.h"

namespace {

using winsys::test::ReadFileBytes;

using Bytes = std::vector<uint8_t>;

constexpr char kOldPath[] = "/usr/lib/x86_64-linux-gnu/libasan.so.8";
constexpr char kNewPath[] = "/usr/lib/x86_64-linux-gnu/libtsan.so.2";

struct Inputs {
  std::string error;
  Bytes old_image;
  Bytes new_image;
  Bytes patch;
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
    std::optional<Bytes> patch =
        gorlami::test::GenerateNoOpPatchBytesForTesting(made.old_image, made.new_image);
    if (!patch)
      made.error = "no patch could be generated";
    else
      made.patch = std::move(*patch);
    return made;
  }();
  return inputs;
}

void ApplyLargeLibrary(benchmark::State& state, bool read_in_loop) {
  const Inputs& inputs = GetInputs();
  if (!inputs.error.empty()) {
    state.SkipWithError(inputs.error.c_str());
    return;
  }
  std::optional<gorlami::PatchReader> reader = gorlami::PatchReader::Create(inputs.patch);
  if (!reader) {
    state.SkipWithError("the patch does not read");
    return;
  }
  Bytes out(inputs.new_image.size());
  for (auto _ : state) {
    if (read_in_loop)
      reader = gorlami::PatchReader::Create(inputs.patch);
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
  state.counters["patch_bytes"] = static_cast<double>(inputs.patch.size());
}

void BM_ApplyBuffer(benchmark::State& state) {
  ApplyLargeLibrary(state, false);
}
BENCHMARK(BM_ApplyBuffer)->Name("gorlami_apply/large_library")->Unit(benchmark::kMillisecond);

void BM_ReadAndApply(benchmark::State& state) {
  ApplyLargeLibrary(state, true);
}
BENCHMARK(BM_ReadAndApply)
    ->Name("gorlami_apply/large_library_with_read")
    ->Unit(benchmark::kMillisecond);

}  // namespace
