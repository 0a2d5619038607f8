// UTF-8 to UTF-16 conversion: our Utf8ToWide against ICU's u_strFromUTF8WithSub
// and its UTF-8 converter (ucnv_toUChars), all substituting U+FFFD, on pure
// ASCII, mixed Latin/CJK/emoji text (twitter.json of the shared test data, or
// the file named by KV_TWITTER_JSON) and ill-formed input.

#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "base/strings/utf_string_conversions.h"

namespace {

std::optional<std::string> ReadTwitterJson() {
  const char* path = std::getenv("KV_TWITTER_JSON");
  std::ifstream file(
      path ? std::string(path) : std::string(KV_SHARED_DIR) + "/testdata/json/bench/twitter.json",
      std::ios::binary);
  if (!file)
    return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string AsciiText() {
  std::string text;
  while (text.size() < 512 * 1024)
    text +=
        "{\"id\": 505874924095815681, \"text\": \"The quick brown fox jumps over the lazy dog\"}\n";
  return text;
}

// The mixed text with one byte in 97 replaced by a byte that is never valid
// where it lands (a stray trail byte or an impossible lead).
std::optional<std::string> SparseErrors() {
  std::optional<std::string> text = ReadTwitterJson();
  if (!text)
    return std::nullopt;
  for (size_t i = 50; i < text->size(); i += 97)
    (*text)[i] = (i & 1) ? '\x80' : '\xFF';
  return text;
}

// Bytes of a fixed pseudo-random sequence: mostly ill-formed.
std::string RandomBytes() {
  std::string text(512 * 1024, '\0');
  uint32_t state = 12345;
  for (char& c : text) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return text;
}

std::u16string IcuFromUtf8(const std::string& input) {
  std::u16string out(input.size(), u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, input.data(),
                       static_cast<int32_t>(input.size()), 0xFFFD, nullptr, &status);
  out.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
  return out;
}

// Each converter builds its own right-sized UTF-16 string, as Utf8ToWide does.
void Ours(benchmark::State& state, const std::string& input) {
  for (auto _ : state) {
    std::u16string out = base::Utf8ToWide(input);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void IcuStrFromUtf8(benchmark::State& state, const std::string& input) {
  for (auto _ : state) {
    std::u16string out = IcuFromUtf8(input);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void IcuConverter(benchmark::State& state, const std::string& input) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open("UTF-8", &status);
  if (U_FAILURE(status)) {
    state.SkipWithError("no UTF-8 converter");
    return;
  }
  for (auto _ : state) {
    std::u16string out(input.size() + 1, u'\0');
    status = U_ZERO_ERROR;
    ucnv_reset(converter);
    const int32_t length = ucnv_toUChars(converter, out.data(), static_cast<int32_t>(out.size()),
                                         input.data(), static_cast<int32_t>(input.size()), &status);
    out.resize(static_cast<size_t>(length));
    out.shrink_to_fit();
    benchmark::DoNotOptimize(out.data());
  }
  ucnv_close(converter);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

// Registers the three converters on one input, once it is known that they
// agree on it (a benchmark of different answers would compare nothing).
void RegisterCase(const char* name, std::optional<std::string> input) {
  const std::string prefix = std::string("Utf8ToWide/") + name;
  if (!input) {
    benchmark::RegisterBenchmark((prefix + "/ours").c_str(), [](benchmark::State& state) {
      state.SkipWithError("input not found; set KV_TWITTER_JSON");
    });
    return;
  }
  if (base::Utf8ToWide(*input) != IcuFromUtf8(*input)) {
    benchmark::RegisterBenchmark((prefix + "/ours").c_str(), [](benchmark::State& state) {
      state.SkipWithError("our output differs from ICU's");
    });
    return;
  }
  auto shared = std::make_shared<const std::string>(std::move(*input));
  benchmark::RegisterBenchmark((prefix + "/ours").c_str(),
                               [shared](benchmark::State& state) { Ours(state, *shared); });
  benchmark::RegisterBenchmark(
      (prefix + "/icu_strFromUTF8").c_str(),
      [shared](benchmark::State& state) { IcuStrFromUtf8(state, *shared); });
  benchmark::RegisterBenchmark((prefix + "/icu_ucnv").c_str(),
                               [shared](benchmark::State& state) { IcuConverter(state, *shared); });
}

const bool kRegistered = [] {
  RegisterCase("ascii", AsciiText());
  RegisterCase("mixed", ReadTwitterJson());
  RegisterCase("sparse_errors", SparseErrors());
  RegisterCase("random_bytes", RandomBytes());
  return true;
}();

}  // namespace
