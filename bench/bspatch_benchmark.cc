// bspatch on a patch between two large system libraries (libasan.so.8 to
// libtsan.so.2, about 8 MB each), made once at start by
// the packaged bsdiff tool: our bspatch on the bare stream, read from memory,
// against the bzip2 decompression of the tool's three container blocks,
// which is the share of the packaged bspatch that bare streams do not have.
// The pair's ratio says how many times longer the tool's decompression alone
// takes than all of our apply.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bsdiff/bsdiff.h"
#include "bsdiff/bsdiff40_container_for_testing.h"
#include "testing/file_bytes.h"
#include "testing/private_folder.h"

namespace {

using winsys::test::ReadFileBytes;

using Bytes = std::vector<uint8_t>;

constexpr char kOldPath[] = "/usr/lib/x86_64-linux-gnu/libasan.so.8";
constexpr char kNewPath[] = "/usr/lib/x86_64-linux-gnu/libtsan.so.2";

struct Inputs {
  std::string error;
  Bytes old_data;
  Bytes new_data;
  Bytes container;
  bsdiff_test::BareStream bare;
};

// Runs the packaged bsdiff on the two libraries in a private folder.
Inputs MakeInputs() {
  Inputs inputs;
  inputs.old_data = ReadFileBytes(kOldPath);
  inputs.new_data = ReadFileBytes(kNewPath);
  if (inputs.old_data.empty() || inputs.new_data.empty()) {
    inputs.error = std::string(kOldPath) + " or " + kNewPath + " is missing";
    return inputs;
  }
  const std::string folder = (winsys::test::PrivateFolder("kv-bench") / "bspatch").string();
  std::error_code made;
  if (!std::filesystem::create_directories(folder, made)) {
    inputs.error = "cannot make a temporary folder";
    return inputs;
  }
  const std::string patch = folder + "/patch";
  const pid_t child = fork();
  if (child == 0) {
    execlp("bsdiff", "bsdiff", kOldPath, kNewPath, patch.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    inputs.error = "the packaged bsdiff failed (is the bsdiff package installed?)";
  } else {
    inputs.container = ReadFileBytes(patch);
    if (!bsdiff_test::ToBareStream(inputs.container, &inputs.bare, &inputs.error))
      inputs.error = "the tool's patch: " + inputs.error;
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return inputs;
}

const Inputs& GetInputs() {
  static const Inputs inputs = MakeInputs();
  return inputs;
}

// Serves the bare stream from memory, as a caller holding the patch would.
struct MemoryInput {
  bspatch_input record;
  const uint8_t* data;
  size_t left;
};

int32_t ReadFromMemory(const bspatch_input* record, void* buffer, int32_t length) {
  auto* input = static_cast<MemoryInput*>(record->context);
  if (length < 0 || static_cast<size_t>(length) > input->left)
    return -1;
  memcpy(buffer, input->data, static_cast<size_t>(length));
  input->data += length;
  input->left -= static_cast<size_t>(length);
  return 0;
}

void BM_BspatchOurs(benchmark::State& state) {
  const Inputs& inputs = GetInputs();
  if (!inputs.error.empty()) {
    state.SkipWithError(inputs.error.c_str());
    return;
  }
  Bytes out(inputs.new_data.size());
  for (auto _ : state) {
    MemoryInput input = {
        {nullptr, &ReadFromMemory}, inputs.bare.steps.data(), inputs.bare.steps.size()};
    input.record.context = &input;
    const int32_t result =
        bspatch(inputs.old_data.data(), static_cast<int64_t>(inputs.old_data.size()), out.data(),
                static_cast<int64_t>(out.size()), &input.record);
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
    if (result != 0) {
      state.SkipWithError("bspatch failed");
      return;
    }
  }
  if (out != inputs.new_data)
    state.SkipWithError("bspatch made other bytes");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_BspatchOurs)->Name("bspatch/large_library/ours")->Unit(benchmark::kMillisecond);

void BM_Bzip2Blocks(benchmark::State& state) {
  const Inputs& inputs = GetInputs();
  if (!inputs.error.empty()) {
    state.SkipWithError(inputs.error.c_str());
    return;
  }
  for (auto _ : state) {
    bsdiff_test::Bsdiff40Blocks blocks;
    std::string error;
    if (!bsdiff_test::DecompressBlocks(inputs.container, &blocks, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    benchmark::DoNotOptimize(blocks.extra.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(inputs.new_data.size()));
}
BENCHMARK(BM_Bzip2Blocks)
    ->Name("bspatch/large_library/bzip2_blocks")
    ->Unit(benchmark::kMillisecond);

}  // namespace
