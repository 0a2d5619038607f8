// tagger: reads the tag of a file, or writes a copy of a file with a new tag.
//
//   tagger --get <file>
//   tagger --set=<tag text> [--padded-length=<n>] <file> <out>
//
// A signed executable or a signed installer package gets the tag in an extra
// certificate of its signature (the signature itself stays valid). Any other
// file (such as our Linux setup program) gets the tag block appended at its
// end, where the reader looks for files that are not ".exe"; a block that
// already ends the file is replaced. An ".exe" that is not a signed
// executable is refused: its tag is only ever read from the signature.
//
// --padded-length pads the tag block with zero bytes to at least n bytes, at
// most 65,536 (the text read back is unchanged).
// An installer package's signature stream must reach 4,096 bytes: when a
// tag is too small for that, the block is padded to 4,096 bytes.
//
// --get prints the tag text and exits 0, or exits 2 when the file has none.
// Any fault is printed and exits 1; nothing is written then.

#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_path.h"
#include "base/strings/number_conversions.h"
#include "base/strings/utf_string_conversions.h"
#include "updater/util/certificate_tag.h"
#include "updater/util/tag.h"

namespace {

using updater::tagging::kTagMarker;
using updater::tagging::kTagMarkerSize;

// The largest padded block: it and what follows it in a signature stay
// inside the window the reader searches in files that are not ".exe".
constexpr uint32_t kMaxPaddedLength = 65536;

// The smallest signature stream an installer package can be rewritten with.
constexpr size_t kMinimumPackageSignatureSize = 4096;

constexpr char kUsage[] =
    "usage: tagger --get <file>\n"
    "       tagger --set=<tag text> [--padded-length=<n>] <file> <out>";

int Fail(const std::string& what) {
  fprintf(stderr, "tagger: %s\n", what.c_str());
  return 1;
}

std::optional<std::vector<uint8_t>> ReadAll(const std::string& path) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (error)
    return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!file || file.gcount() != static_cast<std::streamsize>(bytes.size()))
    return std::nullopt;
  return bytes;
}

bool WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  file.close();
  return static_cast<bool>(file);
}

// The path as the tag code sees it: an absolute host path.
base::FilePath ToFilePath(const std::string& path) {
  std::u16string wide;
  base::Utf8ToWide(path.data(), path.size(), &wide);
  return base::FilePath(wide);
}

// How long `file` is without the tag block that ends it (one that only zero
// padding follows), as this tool appends it.
size_t LengthWithoutTrailingBlock(const std::vector<uint8_t>& file) {
  const size_t window =
      std::min(file.size(), static_cast<size_t>(updater::tagging::kTagSearchWindow));
  const auto begin = file.end() - static_cast<std::ptrdiff_t>(window);
  const auto found = std::find_end(begin, file.end(), kTagMarker, kTagMarker + kTagMarkerSize);
  if (found == file.end())
    return file.size();
  const std::string text = updater::tagging::ExtractTagString(
      std::span<const uint8_t>(&*found, static_cast<size_t>(file.end() - found)));
  const size_t start = static_cast<size_t>(found - file.begin());
  if (text.empty())
    return file.size();
  const auto text_end = found + static_cast<std::ptrdiff_t>(kTagMarkerSize + 2 + text.size());
  if (std::all_of(text_end, file.end(), [](uint8_t byte) { return byte == 0; }))
    return start;
  return file.size();
}

int GetTag(const std::string& path) {
  const std::string text = updater::tagging::ReadTagFromFile(ToFilePath(path));
  if (text.empty())
    return 2;
  fwrite(text.data(), 1, text.size(), stdout);
  fputc('\n', stdout);
  return 0;
}

int SetTag(const std::string& text,
           size_t padded_length,
           const std::string& path,
           const std::string& out) {
  std::optional<std::vector<uint8_t>> block = updater::tagging::MakeTagBlock(text);
  if (!block)
    return Fail("the tag text must hold 1 to 65,535 bytes");
  if (block->size() < padded_length)
    block->resize(padded_length, 0);

  const std::optional<std::vector<uint8_t>> file = ReadAll(path);
  if (!file)
    return Fail("cannot read " + path);
  const base::FilePath file_path = ToFilePath(path);

  std::optional<std::vector<uint8_t>> tagged;
  if (const std::unique_ptr<updater::tagging::SignedBinary> binary =
          updater::tagging::OpenSignedBinary(file_path, *file)) {
    tagged = binary->SetTag(*block);
    if (!tagged && block->size() < kMinimumPackageSignatureSize) {
      block->resize(kMinimumPackageSignatureSize, 0);
      tagged = binary->SetTag(*block);
    }
    if (!tagged)
      return Fail("cannot rebuild the signature of " + path);
  } else if (file_path.MatchesExtension(u".exe")) {
    return Fail(path + " is not a signed executable");
  } else if (ToFilePath(out).MatchesExtension(u".exe")) {
    // The reader looks for an appended block only in files not named so.
    return Fail(out + ": an appended tag is never read from an \".exe\"");
  } else {
    tagged.emplace(file->begin(),
                   file->begin() + static_cast<std::ptrdiff_t>(LengthWithoutTrailingBlock(*file)));
    tagged->insert(tagged->end(), block->begin(), block->end());
  }
  if (!WriteAll(out, *tagged))
    return Fail("cannot write " + out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> set_text;
  bool get = false;
  size_t padded_length = 0;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--get") {
      get = true;
    } else if (arg.starts_with("--set=")) {
      set_text = std::string(arg.substr(6));
    } else if (arg.starts_with("--padded-length=")) {
      uint32_t length = 0;
      if (!base::DecimalToUint(arg.substr(16), &length) || length > kMaxPaddedLength)
        return Fail("bad padded length");
      padded_length = length;
    } else if (arg.starts_with("--")) {
      return Fail(std::string(kUsage));
    } else {
      std::error_code error;
      const std::filesystem::path absolute = std::filesystem::absolute(arg, error);
      if (error)
        return Fail("bad path " + std::string(arg));
      paths.push_back(absolute.string());
    }
  }
  if (get && !set_text && paths.size() == 1)
    return GetTag(paths[0]);
  if (set_text && !get && paths.size() == 2)
    return SetTag(*set_text, padded_length, paths[0], paths[1]);
  return Fail(std::string(kUsage));
}
