/*
 * Test helpers for the package parser: hex encoding and decoding, JSON string quoting, seeded
 * script-like text, Brotli compression, and runs of external tools (a Python writer script fed
 * JSON on stdin, and bsdiff) whose outputs are turned back into bytes. Tool and encoder failures
 * are recorded through gtest EXPECT checks, so the helpers still return whatever output they
 * obtained. FilesBelow snapshots a directory tree into a map so that outputs can be compared.
 */
#include "drav/drav_parser/package_test_support.h"

#include <brotli/encode.h>
#include <stdio.h>

#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "bsdiff/bsdiff40_container_for_testing.h"
#include "gtest/gtest.h"
#include "testing/run_command.h"

namespace drav::parser::test {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

}  // namespace

std::string Hex(std::string_view bytes) {
  return Hex(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()),
                                      bytes.size()));
}

// Each byte becomes two lowercase hex digits, high nibble first; for example, 0xA7 gives "a7".
std::string Hex(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Reads two characters at a time, so a trailing odd character is dropped.
std::vector<uint8_t> FromHex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

std::string JsonText(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      snprintf(escaped, sizeof(escaped), "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The script gets the JSON on stdin and is expected to print its result as hex on stdout. A
// nonzero exit is recorded as a test failure with stderr attached, but the decoded stdout is still
// returned.
std::vector<uint8_t> RunWriter(const std::string& script, const std::string& json) {
  winsys::test::CommandOptions options;
  options.input = json;
  const winsys::test::CommandResult result =
      winsys::test::RunCommand({KV_DRAV_PYTHON_WITH_CBOR2, script}, options);
  EXPECT_EQ(0, result.exit_code) << result.err;
  return FromHex(result.out);
}

// The same seed always gives the same text. Lines are appended until the text reaches at least
// size, then it is truncated, so the last line may be cut partway.
std::string ScriptText(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string out;
  while (out.size() < size) {
    out += "function f" + std::to_string(random() % 50) + "() { return " +
           std::to_string(random() % 1000) + "; }\n";
  }
  out.resize(size);
  return out;
}

std::vector<uint8_t> Compress(std::span<const uint8_t> input, int lgwin, int quality) {
  BrotliEncoderState* encoder = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  EXPECT_NE(nullptr, encoder);
  // Window exponents above 24 require Brotli's large-window mode.
  if (lgwin > 24)
    BrotliEncoderSetParameter(encoder, BROTLI_PARAM_LARGE_WINDOW, 1);
  BrotliEncoderSetParameter(encoder, BROTLI_PARAM_LGWIN, lgwin);
  BrotliEncoderSetParameter(encoder, BROTLI_PARAM_QUALITY, quality);
  std::vector<uint8_t> out;
  size_t available_in = input.size();
  const uint8_t* next_in = input.data();
  uint8_t piece[4096];
  // With FINISH, each call fills at most the 4096-byte buffer, so the loop collects larger outputs
  // piece by piece until the encoder reports it is finished.
  for (;;) {
    size_t available_out = sizeof(piece);
    uint8_t* next_out = piece;
    EXPECT_TRUE(BrotliEncoderCompressStream(encoder, BROTLI_OPERATION_FINISH, &available_in,
                                            &next_in, &available_out, &next_out, nullptr));
    out.insert(out.end(), piece, next_out);
    if (BrotliEncoderIsFinished(encoder))
      break;
  }
  BrotliEncoderDestroyInstance(encoder);
  return out;
}

std::string ToolPatch(const std::string& folder, const std::string& before,
                      const std::string& after) {
  const std::string old_path = folder + "/old";
  const std::string new_path = folder + "/new";
  const std::string patch_path = folder + "/patch";
  std::ofstream(old_path, std::ios::binary) << before;
  std::ofstream(new_path, std::ios::binary) << after;
  // bsdiff writes its container format to a file. That file is converted to a bare stream, whose
  // recorded new size is checked against after, and only the step bytes are returned.
  EXPECT_TRUE(winsys::test::RunsCleanly({"/usr/bin/bsdiff", old_path, new_path, patch_path}));
  std::ifstream in(patch_path, std::ios::binary);
  std::stringstream container;
  container << in.rdbuf();
  const std::string bytes = container.str();
  bsdiff_test::BareStream stream;
  std::string error;
  EXPECT_TRUE(bsdiff_test::ToBareStream(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
      &stream, &error))
      << error;
  EXPECT_EQ(static_cast<int64_t>(after.size()), stream.new_size);
  return std::string(stream.steps.begin(), stream.steps.end());
}

std::map<std::string, std::string> FilesBelow(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code error;
  // A missing folder yields an empty map. Files are keyed by their path relative to folder.
  if (!std::filesystem::exists(folder, error))
    return files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
    if (!item.is_regular_file())
      continue;
    std::ifstream in(item.path(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    files[std::filesystem::relative(item.path(), folder).string()] = content.str();
  }
  return files;
}

}  // namespace drav::parser::test
