// The Skeler turning a whole raw deflate stream into its skel form in one
// buffer, as the patch's reading stream expands an extent, against zlib's
// inflate and libdeflate decompressing the same stream into one buffer. All
// three report megabytes of decompressed data a second, so the figures
// compare directly although the Skeler writes the (smaller) skel form.
//
// Streams, made once by zlib (raw deflate, default window and memory):
// - text: 8 MiB of the system's license texts and package changelogs, in
//   sorted path order, at levels 6 and 9;
// - binary: libstdc++.so.6 at level 6.
// Each case checks outside the timed loop that zlib and libdeflate give the
// original bytes back and that the Skeler consumes the whole stream.

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <stdint.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "skelmo/src/bit_reader.h"
#include "skelmo/src/skel_writer.h"
#include "skelmo/src/skeler.h"
#include "testing/file_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kTextSize = 8 << 20;
constexpr char kLicenses[] = "/usr/share/common-licenses";
constexpr char kDocs[] = "/usr/share/doc";
constexpr char kLibrary[] = "/usr/lib/x86_64-linux-gnu/libstdc++.so.6";

std::vector<std::filesystem::path> SortedFiles(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.is_regular_file(error))
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A gzip file's contents (zlib reads a plain file through as it is).
void AppendGzipFile(const std::filesystem::path& path, Bytes* out) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr)
    return;
  char buffer[65536];
  int read = 0;
  while ((read = gzread(file, buffer, sizeof(buffer))) > 0)
    out->insert(out->end(), buffer, buffer + read);
  gzclose(file);
}

// The license texts, then each package's changelogs, cut at kTextSize; empty
// when the system has less.
Bytes SystemText() {
  Bytes text;
  for (const std::filesystem::path& path : SortedFiles(kLicenses)) {
    const Bytes bytes = winsys::test::ReadFileBytes(path.string());
    text.insert(text.end(), bytes.begin(), bytes.end());
  }
  std::vector<std::filesystem::path> packages;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(kDocs, error))
    packages.push_back(entry.path());
  std::sort(packages.begin(), packages.end());
  for (const std::filesystem::path& package : packages) {
    for (const std::filesystem::path& path : SortedFiles(package)) {
      if (text.size() >= kTextSize)
        break;
      if (path.filename().string().starts_with("changelog"))
        AppendGzipFile(path, &text);
    }
  }
  if (text.size() < kTextSize)
    return {};
  text.resize(kTextSize);
  return text;
}

struct Case {
  std::string error;
  Bytes original;
  Bytes deflated;
  uint64_t skel_size = 0;
};

Bytes RawDeflate(const Bytes& input, int level) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return {};
  Bytes out(deflateBound(&zs, static_cast<uLong>(input.size())));
  zs.next_in = const_cast<Bytef*>(input.data());
  zs.avail_in = static_cast<uInt>(input.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return result == Z_STREAM_END ? out : Bytes();
}

Case MakeCase(const Bytes& original, int level) {
  Case made;
  if (original.empty()) {
    made.error = "the input files are missing";
    return made;
  }
  made.original = original;
  made.deflated = RawDeflate(original, level);
  if (made.deflated.empty()) {
    made.error = "zlib cannot compress the input";
    return made;
  }
  skelmo::Skeler skeler;
  skelmo::BufferBitReader reader(made.deflated.data(), made.deflated.size());
  skelmo::BufferSkelWriter counter(nullptr, 0);
  if (!skeler.SkelDeflate(&reader, &counter, nullptr) || reader.Offset() != made.deflated.size()) {
    made.error = "the Skeler refuses zlib's stream";
    return made;
  }
  made.skel_size = counter.Size();
  return made;
}

const Bytes& Text() {
  static const Bytes text = SystemText();
  return text;
}

const Case& TextLevel6() {
  static const Case made = MakeCase(Text(), 6);
  return made;
}

const Case& TextLevel9() {
  static const Case made = MakeCase(Text(), 9);
  return made;
}

const Case& Library() {
  static const Case made = MakeCase(winsys::test::ReadFileBytes(kLibrary), 6);
  return made;
}

void Report(benchmark::State& state, const Case& made) {
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(made.original.size()));
  state.counters["deflate_bytes"] = static_cast<double>(made.deflated.size());
  state.counters["skel_bytes"] = static_cast<double>(made.skel_size);
}

void Skel(benchmark::State& state, const Case& made) {
  if (!made.error.empty()) {
    state.SkipWithError(made.error.c_str());
    return;
  }
  // One Skeler for every expansion, as the reading stream keeps one.
  skelmo::Skeler skeler;
  Bytes skel(made.skel_size);
  for (auto _ : state) {
    skelmo::BufferBitReader reader(made.deflated.data(), made.deflated.size());
    skelmo::BufferSkelWriter writer(skel.data(), skel.size());
    const bool done = skeler.SkelDeflate(&reader, &writer, nullptr);
    benchmark::ClobberMemory();
    if (!done || writer.Size() != skel.size()) {
      state.SkipWithError("the Skeler failed");
      return;
    }
  }
  Report(state, made);
}

void Inflate(benchmark::State& state, const Case& made) {
  if (!made.error.empty()) {
    state.SkipWithError(made.error.c_str());
    return;
  }
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) {
    state.SkipWithError("inflateInit2 failed");
    return;
  }
  Bytes out(made.original.size());
  // No DoNotOptimize on `result`: with GCC at -O1 the packaged library's
  // read-write form of it handed back a stale value. The check after each
  // call keeps the call anyway.
  int result = Z_OK;
  for (auto _ : state) {
    inflateReset(&zs);
    zs.next_in = const_cast<Bytef*>(made.deflated.data());
    zs.avail_in = static_cast<uInt>(made.deflated.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    result = inflate(&zs, Z_FINISH);
    benchmark::ClobberMemory();
    if (result != Z_STREAM_END)
      break;
  }
  inflateEnd(&zs);
  if (result != Z_STREAM_END || out != made.original) {
    state.SkipWithError("inflate did not give the input back");
    return;
  }
  Report(state, made);
}

void Libdeflate(benchmark::State& state, const Case& made) {
  if (!made.error.empty()) {
    state.SkipWithError(made.error.c_str());
    return;
  }
  std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> decompressor(
      libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
  if (!decompressor) {
    state.SkipWithError("libdeflate_alloc_decompressor failed");
    return;
  }
  Bytes out(made.original.size());
  libdeflate_result result = LIBDEFLATE_SUCCESS;
  for (auto _ : state) {
    size_t actual = 0;
    result = libdeflate_deflate_decompress(decompressor.get(), made.deflated.data(),
                                           made.deflated.size(), out.data(), out.size(), &actual);
    benchmark::ClobberMemory();
    if (result != LIBDEFLATE_SUCCESS || actual != out.size())
      break;
  }
  if (result != LIBDEFLATE_SUCCESS || out != made.original) {
    state.SkipWithError("libdeflate did not give the input back");
    return;
  }
  Report(state, made);
}

void BM_SkelText6(benchmark::State& state) {
  Skel(state, TextLevel6());
}
void BM_InflateText6(benchmark::State& state) {
  Inflate(state, TextLevel6());
}
void BM_LibdeflateText6(benchmark::State& state) {
  Libdeflate(state, TextLevel6());
}
void BM_SkelText9(benchmark::State& state) {
  Skel(state, TextLevel9());
}
void BM_InflateText9(benchmark::State& state) {
  Inflate(state, TextLevel9());
}
void BM_LibdeflateText9(benchmark::State& state) {
  Libdeflate(state, TextLevel9());
}
void BM_SkelLibrary(benchmark::State& state) {
  Skel(state, Library());
}
void BM_InflateLibrary(benchmark::State& state) {
  Inflate(state, Library());
}
void BM_LibdeflateLibrary(benchmark::State& state) {
  Libdeflate(state, Library());
}

BENCHMARK(BM_SkelText6)->Name("skeler/text_level6/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateText6)->Name("skeler/text_level6/zlib_inflate")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibdeflateText6)->Name("skeler/text_level6/libdeflate")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SkelText9)->Name("skeler/text_level9/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateText9)->Name("skeler/text_level9/zlib_inflate")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibdeflateText9)->Name("skeler/text_level9/libdeflate")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SkelLibrary)->Name("skeler/libstdcxx_level6/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateLibrary)
    ->Name("skeler/libstdcxx_level6/zlib_inflate")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibdeflateLibrary)
    ->Name("skeler/libstdcxx_level6/libdeflate")
    ->Unit(benchmark::kMillisecond);

}  // namespace
