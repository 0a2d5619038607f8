// Parses arbitrary bytes as a signed executable and, on their own, as a
// SignedData; writes a tag into whatever parses. Checks that every read stays
// inside the bytes (ASan), that the SignedData view lies inside the file, that
// writing leaves the object as it was, that a tagged file parses again with the
// new tag, and that a rebuilt SignedData always parses again with the new tag
// last and a length that is a multiple of 8.
//
// A real signed executable makes the best seed: scripts/check-bench-and-fuzz
// makes one with x86_64-w64-mingw32-gcc and osslsigncode (as the unit tests
// do), a tagged copy, and its signature alone.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "updater/util/certificate_tag.h"

namespace {

using updater::tagging::SignedDataTag;
using updater::tagging::SignedPeBinary;

[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "%s\n", what);
  __builtin_trap();
}

const std::vector<uint8_t>& Tag() {
  static const std::vector<uint8_t> tag = {'H', 'e', 'x', 't', '2', '.', '0', 'K', 'i',
                                           'r', 'v', 'o', 0,   3,   'a', '=', 'b'};
  return tag;
}

// A rebuilt SignedData always carries the new tag in its last certificate.
void CheckRebuilt(const std::optional<std::vector<uint8_t>>& rebuilt) {
  if (!rebuilt) {
    return;
  }
  if (rebuilt->size() % 8 != 0) {
    Fail("rebuilt SignedData is not padded to 8 bytes");
  }
  const SignedDataTag found = updater::tagging::FindTagInSignedData(*rebuilt);
  if (!found.parsed || found.tag != Tag()) {
    Fail("rebuilt SignedData does not give the new tag back");
  }
  // Tagging again replaces the dummy: the result has the same length.
  const std::optional<std::vector<uint8_t>> again =
      updater::tagging::SetTagInSignedData(*rebuilt, Tag());
  if (!again || again->size() != rebuilt->size()) {
    Fail("re-tagging a rebuilt SignedData changes its length");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);

  const SignedDataTag found = updater::tagging::FindTagInSignedData(input);
  if (!found.parsed && found.tag) {
    Fail("a tag from an unparsed SignedData");
  }
  CheckRebuilt(updater::tagging::SetTagInSignedData(input, Tag()));

  std::unique_ptr<SignedPeBinary> binary = SignedPeBinary::Parse(input);
  if (!binary) {
    return 0;
  }
  const std::span<const uint8_t> signed_data = binary->signed_data();
  if (signed_data.data() < data || signed_data.data() + signed_data.size() > data + size ||
      binary->certificate_table_offset() >= size) {
    Fail("views outside the file");
  }
  const std::optional<std::vector<uint8_t>> tag_before = binary->GetTag();
  const std::optional<std::vector<uint8_t>> tagged = binary->SetTag(Tag());
  if (binary->GetTag() != tag_before) {
    Fail("SetTag changed the object");
  }
  if (tagged) {
    if (tagged->size() <= binary->certificate_table_offset()) {
      Fail("tagged file lost its table");
    }
    // Every header field before the table is kept, so the new file parses
    // and gives the new tag.
    std::unique_ptr<SignedPeBinary> reparsed = SignedPeBinary::Parse(*tagged);
    if (!reparsed || reparsed->GetTag() != Tag()) {
      Fail("tagged file does not give the new tag back");
    }
  }
  return 0;
}
