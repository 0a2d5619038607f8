// Parses arbitrary bytes as a signed installer package and, when they parse,
// writes them with a short and with a long tag (the long one always makes a
// signature stream big enough to be written). Checks that parsing and writing
// stay inside the bytes and end, that writing leaves the object as it was,
// and that every written package parses again and gives the tag back.
//
// A real signed package makes the best seed: scripts/check-bench-and-fuzz
// makes one with wixl and osslsigncode (as the unit tests do), and a tagged
// copy.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "updater/util/certificate_tag_msi.h"

namespace {

using updater::tagging::SignedMsiBinary;

[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "%s\n", what);
  __builtin_trap();
}

void CheckWrite(const SignedMsiBinary& binary, const std::vector<uint8_t>& tag) {
  const std::optional<std::vector<uint8_t>> before = binary.GetTag();
  const std::optional<std::vector<uint8_t>> written = binary.SetTag(tag);
  if (binary.GetTag() != before)
    Fail("SetTag changed the object");
  if (!written)
    return;
  const std::unique_ptr<SignedMsiBinary> again = SignedMsiBinary::Parse(*written);
  if (!again)
    Fail("a written package does not parse");
  if (again->GetTag() != tag)
    Fail("a written package gives another tag");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Packages of a few sectors exercise every path; large ones only slow the
  // search.
  if (size > 256 * 1024)
    return 0;
  const std::unique_ptr<SignedMsiBinary> binary =
      SignedMsiBinary::Parse(std::span<const uint8_t>(data, size));
  if (!binary)
    return 0;
  binary->GetTag();

  static const std::vector<uint8_t> kShortTag = {'H', 'e', 'x', 't', '2', '.', '0', 'K',
                                                 'i', 'r', 'v', 'o', 0,   1,   'a'};
  static const std::vector<uint8_t> kLongTag(5000, 'x');
  CheckWrite(*binary, kShortTag);
  CheckWrite(*binary, kLongTag);
  return 0;
}
