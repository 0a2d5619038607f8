// JSON reading and writing: our JsonReader and JsonWriter against RapidJSON,
// nlohmann/json, jsoncpp and simdjson on canada.json (numbers), citm_catalog.json
// (objects, short strings) and twitter.json (long strings, non-ASCII text),
// read at run time from testdata/json/bench/ of the shared data folder
// ($KV_SHARED_DIR, else the folder beside the checkout).
//
// Parse: text to a fresh tree, the tree freed in the same iteration. Ours runs
// with the options every caller passes (0x2C) and with none. simdjson reuses
// one parser and reads a padded copy of the text made beforehand: that is how
// it is meant to be used. RapidJSON runs with its default flags (numbers not
// always correctly rounded) and with kParseFullPrecisionFlag (correctly rounded,
// as ours and the others are).
//
// Write: the tree that the same library parsed, serialised compactly into a
// new string: our JsonWriter::Write, RapidJSON Writer<StringBuffer>, nlohmann
// dump(), jsoncpp writeString (no indentation, UTF-8 kept) and simdjson
// minify() of its DOM element (a serialisation of the parsed tree, not the
// text minifier). Outputs differ in small ways (our writer sorts keys,
// escapes '<' and keeps integers above 32 bits as doubles; jsoncpp writes 17
// significant digits), so each write reports its output size as out_bytes,
// and is labelled "differs" when our reader finds a tree in the output other
// than the one it finds in the input.
//
// MB/s is always the input size per second, so parse and write of one
// document compare directly.

#include <benchmark/benchmark.h>
#include <json/json.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "base/json/json_reader.h"
#include "base/json/json_writer.h"
#include "base/values/values.h"

namespace {

constexpr size_t kMaxDepth = 200;

struct Document {
  std::string text;
  simdjson::padded_string padded;
};

std::optional<std::string> ReadBenchFile(const char* name) {
  const char* dir = std::getenv("KV_SHARED_DIR");
  const std::string path = std::string(dir ? dir : KV_SHARED_DIR) + "/testdata/json/bench/" + name;
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void SetInputBytes(benchmark::State& state, const Document& doc) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.text.size()));
}

// Labels a write whose output, read back by our reader, is not the tree that
// our reader finds in the input: the peer lost or changed something.
void CheckOutput(benchmark::State& state, const Document& doc, std::string_view out) {
  state.counters["out_bytes"] = static_cast<double>(out.size());
  std::optional<base::Value> expected = base::JsonReader::Read(doc.text, 0, kMaxDepth);
  std::optional<base::Value> actual = base::JsonReader::Read(out, 0, kMaxDepth);
  if (!actual)
    state.SkipWithError("output is not JSON");
  else if (!expected || *expected != *actual)
    state.SetLabel("differs");
}

// --- Ours ---

void OursParse(benchmark::State& state, const Document& doc, int options) {
  for (auto _ : state) {
    std::optional<base::Value> value = base::JsonReader::Read(doc.text, options, kMaxDepth);
    if (!value) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(&*value);
  }
  SetInputBytes(state, doc);
}

void OursWrite(benchmark::State& state, const Document& doc, int options) {
  const std::optional<base::Value> value =
      base::JsonReader::Read(doc.text, base::kJsonCallerOptions, kMaxDepth);
  if (!value) {
    state.SkipWithError("parse failed");
    return;
  }
  std::string last;
  for (auto _ : state) {
    std::string out;
    if (!base::JsonWriter::WriteWithOptions(*value, options, &out, kMaxDepth)) {
      state.SkipWithError("write failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
    last.swap(out);
  }
  SetInputBytes(state, doc);
  CheckOutput(state, doc, last);
}

// --- RapidJSON ---

template <unsigned kFlags>
void RapidJsonParse(benchmark::State& state, const Document& doc) {
  for (auto _ : state) {
    rapidjson::Document tree;
    tree.Parse<kFlags>(doc.text.data(), doc.text.size());
    if (tree.HasParseError()) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(&tree);
  }
  SetInputBytes(state, doc);
}

template <unsigned kFlags>
void RapidJsonWrite(benchmark::State& state, const Document& doc) {
  rapidjson::Document tree;
  tree.Parse<kFlags>(doc.text.data(), doc.text.size());
  if (tree.HasParseError()) {
    state.SkipWithError("parse failed");
    return;
  }
  std::string last;
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    if (!tree.Accept(writer)) {
      state.SkipWithError("write failed");
      break;
    }
    benchmark::DoNotOptimize(buffer.GetString());
    last.assign(buffer.GetString(), buffer.GetSize());
  }
  SetInputBytes(state, doc);
  CheckOutput(state, doc, last);
}

// --- nlohmann/json (no exceptions: a failed parse gives a discarded value,
// invalid UTF-8 is replaced when dumping) ---

void NlohmannParse(benchmark::State& state, const Document& doc) {
  for (auto _ : state) {
    nlohmann::json tree = nlohmann::json::parse(doc.text, nullptr, /*allow_exceptions=*/false);
    if (tree.is_discarded()) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(&tree);
  }
  SetInputBytes(state, doc);
}

void NlohmannWrite(benchmark::State& state, const Document& doc) {
  const nlohmann::json tree = nlohmann::json::parse(doc.text, nullptr, false);
  if (tree.is_discarded()) {
    state.SkipWithError("parse failed");
    return;
  }
  std::string last;
  for (auto _ : state) {
    std::string out = tree.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    benchmark::DoNotOptimize(out.data());
    last.swap(out);
  }
  SetInputBytes(state, doc);
  CheckOutput(state, doc, last);
}

// --- jsoncpp ---

bool JsonCppParse(Json::CharReader& reader, const Document& doc, Json::Value* tree) {
  std::string errors;
  return reader.parse(doc.text.data(), doc.text.data() + doc.text.size(), tree, &errors);
}

void JsonCppParseBench(benchmark::State& state, const Document& doc) {
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  for (auto _ : state) {
    Json::Value tree;
    if (!JsonCppParse(*reader, doc, &tree)) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(&tree);
  }
  SetInputBytes(state, doc);
}

void JsonCppWriteBench(benchmark::State& state, const Document& doc) {
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  Json::Value tree;
  if (!JsonCppParse(*reader, doc, &tree)) {
    state.SkipWithError("parse failed");
    return;
  }
  // Compact, and non-ASCII text kept as UTF-8 as the other writers do.
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  std::string last;
  for (auto _ : state) {
    std::string out = Json::writeString(builder, tree);
    benchmark::DoNotOptimize(out.data());
    last.swap(out);
  }
  SetInputBytes(state, doc);
  CheckOutput(state, doc, last);
}

// --- simdjson ---

void SimdjsonParse(benchmark::State& state, const Document& doc) {
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(doc.padded).get(root) != simdjson::SUCCESS) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(&root);
  }
  SetInputBytes(state, doc);
}

void SimdjsonWrite(benchmark::State& state, const Document& doc) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(doc.padded).get(root) != simdjson::SUCCESS) {
    state.SkipWithError("parse failed");
    return;
  }
  std::string last;
  for (auto _ : state) {
    std::string out = simdjson::minify(root);
    benchmark::DoNotOptimize(out.data());
    last.swap(out);
  }
  SetInputBytes(state, doc);
  CheckOutput(state, doc, last);
}

// --- Registration ---

using DocumentBench = void (*)(benchmark::State&, const Document&);

void Register(const std::string& name,
              const std::shared_ptr<const Document>& doc,
              DocumentBench bench) {
  benchmark::RegisterBenchmark(name.c_str(),
                               [doc, bench](benchmark::State& state) { bench(state, *doc); });
}

void RegisterDocument(const char* file_name, const char* case_name) {
  const std::string parse = std::string("JsonParse/") + case_name + "/";
  const std::string write = std::string("JsonWrite/") + case_name + "/";
  std::optional<std::string> text = ReadBenchFile(file_name);
  if (!text) {
    for (const std::string& prefix : {parse, write}) {
      benchmark::RegisterBenchmark((prefix + "ours").c_str(), [](benchmark::State& state) {
        state.SkipWithError("input not found; set KV_SHARED_DIR");
      });
    }
    return;
  }
  auto doc = std::make_shared<Document>();
  doc->padded = simdjson::padded_string(*text);
  doc->text = std::move(*text);

  Register(parse + "ours", doc, [](benchmark::State& state, const Document& d) {
    OursParse(state, d, base::kJsonCallerOptions);
  });
  Register(parse + "ours_options0", doc,
           [](benchmark::State& state, const Document& d) { OursParse(state, d, 0); });
  Register(parse + "rapidjson", doc, &RapidJsonParse<rapidjson::kParseDefaultFlags>);
  Register(parse + "rapidjson_fullprec", doc, &RapidJsonParse<rapidjson::kParseFullPrecisionFlag>);
  Register(parse + "nlohmann", doc, &NlohmannParse);
  Register(parse + "jsoncpp", doc, &JsonCppParseBench);
  Register(parse + "simdjson", doc, &SimdjsonParse);

  Register(write + "ours", doc,
           [](benchmark::State& state, const Document& d) { OursWrite(state, d, 0); });
  Register(write + "ours_integral_doubles", doc, [](benchmark::State& state, const Document& d) {
    OursWrite(state, d, base::kWriteIntegralDoublesAsIntegers);
  });
  Register(write + "rapidjson", doc, &RapidJsonWrite<rapidjson::kParseDefaultFlags>);
  Register(write + "rapidjson_fullprec", doc, &RapidJsonWrite<rapidjson::kParseFullPrecisionFlag>);
  Register(write + "nlohmann", doc, &NlohmannWrite);
  Register(write + "jsoncpp", doc, &JsonCppWriteBench);
  Register(write + "simdjson", doc, &SimdjsonWrite);
}

const bool kRegistered = [] {
  benchmark::AddCustomContext("simdjson_implementation",
                              simdjson::get_active_implementation()->name());
  RegisterDocument("canada.json", "canada");
  RegisterDocument("citm_catalog.json", "citm_catalog");
  RegisterDocument("twitter.json", "twitter");
  return true;
}();

}  // namespace
