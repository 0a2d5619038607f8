// Reads a tag out of arbitrary bytes and parses arbitrary tag text (with
// installer data after the first NUL). Checks that a found tag text is the
// text of the last marker and builds back into the same block, and that a
// parsed request holds only values the parser may store.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "updater/util/tag.h"

namespace {

using updater::tagging::ErrorCode;

[[noreturn]] void Fail(const char* what, std::string_view input) {
  fprintf(stderr, "%s\n  [%.*s]\n", what, static_cast<int>(input.size()), input.data());
  __builtin_trap();
}

void CheckExtract(std::span<const uint8_t> bytes, std::string_view input) {
  const std::string text = updater::tagging::ExtractTagString(bytes);
  if (text.empty())
    return;
  // The text must be the one right after the last marker and its length.
  const std::string_view marker(updater::tagging::kTagMarker, updater::tagging::kTagMarkerSize);
  const size_t last = input.rfind(marker);
  if (last == std::string_view::npos)
    Fail("text without a marker", input);
  const std::optional<std::vector<uint8_t>> block = updater::tagging::MakeTagBlock(text);
  if (!block)
    Fail("found text cannot be built into a block", input);
  const std::string_view built(reinterpret_cast<const char*>(block->data()), block->size());
  if (input.substr(last, built.size()) != built)
    Fail("text is not the last marker's", input);
}

bool IsLowerAscii(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z');
  });
}

void CheckParse(std::string_view tag,
                std::optional<std::string_view> installer_data,
                std::string_view input) {
  updater::tagging::TagRequest request;
  const ErrorCode result = updater::tagging::ParseTagRequest(tag, installer_data, &request);
  const int32_t code = static_cast<int32_t>(result);
  if (code < 0 || code > 17)
    Fail("result outside the codes", input);
  if (request.browser_type && (*request.browser_type < 0 || *request.browser_type > 4))
    Fail("browser type outside 0 to 4", input);
  for (const updater::tagging::TagAppRequest& app : request.apps) {
    if (!IsLowerAscii(app.app_id))
      Fail("app id not lower-case ASCII", input);
  }
  const bool tag_ok = tag.find('/') == std::string_view::npos;
  if (result == ErrorCode::kSuccess && !tag_ok)
    Fail("a tag with \"/\" parsed", input);
  if (!request.tag_string.empty() && request.tag_string != tag)
    Fail("stored tag text differs", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A tag block holds at most 65,535 bytes of text; more only slows the search.
  if (size > 96 * 1024)
    return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckExtract(std::span<const uint8_t>(data, size), input);

  const size_t nul = input.find('\0');
  if (nul == std::string_view::npos) {
    CheckParse(input, std::nullopt, input);
  } else {
    CheckParse(input.substr(0, nul), input.substr(nul + 1), input);
  }
  for (bool unescape : {false, true}) {
    for (const auto& [name, value] : updater::tagging::SplitTagAttributes(input, unescape)) {
      if (name.size() > size || value.size() > size)
        Fail("pair longer than its text", input);
    }
  }
  updater::tagging::ParseAdminRequirement(input);
  return 0;
}
