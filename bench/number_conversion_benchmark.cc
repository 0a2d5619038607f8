// Number parsing and formatting: our DecimalToInt, DecimalToInt64,
// TextToDouble and FormatDecimal against std::from_chars / std::to_chars on
// the same inputs: fixed-seed random numbers of mixed lengths, and the numbers
// of canada.json from the shared test data (or the file named by
// KV_CANADA_JSON), read at run time. Both sides check that the whole text was
// a number, and both formatters return a std::string, so each does the same
// work.

#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/strings/number_conversions.h"

namespace {

std::optional<std::string> ReadCanadaJson() {
  const char* path = std::getenv("KV_CANADA_JSON");
  std::ifstream file(
      path ? std::string(path) : std::string(KV_SHARED_DIR) + "/testdata/json/bench/canada.json",
      std::ios::binary);
  if (!file)
    return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Every number token of a JSON text, outside strings, as written there.
std::vector<std::string> JsonNumberTexts(const std::string& json) {
  std::vector<std::string> numbers;
  bool in_string = false;
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      const size_t end = json.find_first_not_of("0123456789+-.eE", i);
      numbers.push_back(json.substr(i, end - i));
      i = end - 1;
    }
  }
  return numbers;
}

// Random integers whose decimal length is spread evenly over 1..max_digits,
// half of them negative.
template <typename T>
std::vector<T> RandomIntegers(int max_digits, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<T> values;
  for (int i = 0; i < 10000; ++i) {
    const int digits = 1 + static_cast<int>(random() % max_digits);
    T value = 0;
    for (int d = 0; d < digits; ++d)
      value = static_cast<T>(value * 10 + static_cast<T>(random() % 10));
    values.push_back((random() & 1) ? static_cast<T>(-value) : value);
  }
  return values;
}

// Random finite doubles over the whole exponent range, so texts of every
// length and both notations appear.
std::vector<double> RandomDoubles(uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<double> values;
  while (values.size() < 10000) {
    const uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof(value));
    if (std::isfinite(value))
      values.push_back(value);
  }
  return values;
}

template <typename T>
std::vector<std::string> FormatAll(const std::vector<T>& values) {
  std::vector<std::string> texts;
  for (const T value : values)
    texts.push_back(base::FormatDecimal(value));
  return texts;
}

template <typename T>
bool PeerParse(std::string_view text, T* value) {
  const char* end = text.data() + text.size();
  const std::from_chars_result result = std::from_chars(text.data(), end, *value);
  return result.ec == std::errc() && result.ptr == end;
}

template <typename T>
std::string PeerFormat(T value) {
  char buffer[64];
  char* end = std::to_chars(buffer, buffer + sizeof(buffer), value).ptr;
  return std::string(buffer, end);
}

bool OurParse(std::string_view text, int32_t* value) {
  return base::DecimalToInt(text, value);
}
bool OurParse(std::string_view text, int64_t* value) {
  return base::DecimalToInt64(text, value);
}
bool OurParse(std::string_view text, double* value) {
  return base::TextToDouble(text, value);
}

template <typename T>
using ParseFunction = bool (*)(std::string_view, T*);
template <typename T>
using FormatFunction = std::string (*)(T);

template <typename T>
void RunParse(benchmark::State& state,
              const std::vector<std::string>& texts,
              ParseFunction<T> parse) {
  for (auto _ : state) {
    for (const std::string& text : texts) {
      T value;
      const bool ok = parse(text, &value);
      benchmark::DoNotOptimize(ok);
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
}

template <typename T>
void RunFormat(benchmark::State& state, const std::vector<T>& values, FormatFunction<T> format) {
  for (auto _ : state) {
    for (const T value : values) {
      std::string text = format(value);
      benchmark::DoNotOptimize(text.data());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}

void RegisterError(const std::string& name, const char* error) {
  benchmark::RegisterBenchmark((name + "/ours").c_str(),
                               [error](benchmark::State& state) { state.SkipWithError(error); });
}

// Registers the pair once both sides accept every text with the same value
// (a benchmark of different answers would compare nothing).
template <typename T>
void RegisterParse(const std::string& name, std::optional<std::vector<std::string>> texts) {
  if (!texts) {
    RegisterError(name, "input not found; set KV_CANADA_JSON");
    return;
  }
  for (const std::string& text : *texts) {
    T ours{}, peer{};
    if (!OurParse(text, &ours) || !PeerParse(text, &peer) ||
        std::memcmp(&ours, &peer, sizeof(T)) != 0) {
      RegisterError(name, "our value differs from std::from_chars");
      return;
    }
  }
  auto shared = std::make_shared<const std::vector<std::string>>(std::move(*texts));
  benchmark::RegisterBenchmark((name + "/ours").c_str(), [shared](benchmark::State& state) {
    RunParse<T>(state, *shared, &OurParse);
  });
  benchmark::RegisterBenchmark((name + "/from_chars").c_str(), [shared](benchmark::State& state) {
    RunParse<T>(state, *shared, &PeerParse<T>);
  });
}

std::string OurFormat(int32_t value) {
  return base::FormatDecimal(value);
}
std::string OurFormat(int64_t value) {
  return base::FormatDecimal(value);
}
std::string OurFormat(double value) {
  return base::FormatDecimal(value);
}

// Registers the pair once both texts read back to each value (the two
// formatters pick notations differently for doubles, so equal text is not
// asked for).
template <typename T>
void RegisterFormat(const std::string& name, std::optional<std::vector<T>> values) {
  if (!values) {
    RegisterError(name, "input not found; set KV_CANADA_JSON");
    return;
  }
  for (const T value : *values) {
    T ours{}, peer{};
    if (!PeerParse(OurFormat(value), &ours) || !PeerParse(PeerFormat(value), &peer) ||
        std::memcmp(&ours, &value, sizeof(T)) != 0 || std::memcmp(&peer, &value, sizeof(T)) != 0) {
      RegisterError(name, "a text does not read back to its value");
      return;
    }
  }
  auto shared = std::make_shared<const std::vector<T>>(std::move(*values));
  benchmark::RegisterBenchmark((name + "/ours").c_str(), [shared](benchmark::State& state) {
    RunFormat<T>(state, *shared, &OurFormat);
  });
  benchmark::RegisterBenchmark((name + "/to_chars").c_str(), [shared](benchmark::State& state) {
    RunFormat<T>(state, *shared, &PeerFormat<T>);
  });
}

std::optional<std::vector<std::string>> CanadaTexts() {
  std::optional<std::string> json = ReadCanadaJson();
  if (!json)
    return std::nullopt;
  return JsonNumberTexts(*json);
}

std::optional<std::vector<double>> CanadaValues() {
  std::optional<std::vector<std::string>> texts = CanadaTexts();
  if (!texts)
    return std::nullopt;
  std::vector<double> values;
  for (const std::string& text : *texts) {
    double value = 0;
    PeerParse(text, &value);
    values.push_back(value);
  }
  return values;
}

const bool kRegistered = [] {
  const std::vector<int32_t> ints = RandomIntegers<int32_t>(9, 1);
  const std::vector<int64_t> int64s = RandomIntegers<int64_t>(18, 2);
  const std::vector<double> doubles = RandomDoubles(3);
  RegisterParse<int32_t>("DecimalToInt/random", FormatAll(ints));
  RegisterParse<int64_t>("DecimalToInt64/random", FormatAll(int64s));
  RegisterParse<double>("TextToDouble/random", FormatAll(doubles));
  RegisterParse<double>("TextToDouble/canada", CanadaTexts());
  RegisterFormat<int32_t>("FormatDecimal/int32", ints);
  RegisterFormat<int64_t>("FormatDecimal/int64", int64s);
  RegisterFormat<double>("FormatDecimal/double_random", doubles);
  RegisterFormat<double>("FormatDecimal/double_canada", CanadaValues());
  return true;
}();

}  // namespace
