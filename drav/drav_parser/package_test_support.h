// Helpers the package tests share, for tests only: hexadecimal text, JSON
// strings, the cbor2 writers of testdata/ run as child processes, items
// compressed with brotli's encoder library, and patches made by the
// packaged bsdiff tool. Each is an independent maker of what the parsers
// read; none uses the library's own writer. PackageCacheTest is the fixture
// of tests that parse into the whole cache of a private root.

#ifndef DRAV_DRAV_PARSER_PACKAGE_TEST_SUPPORT_H_
#define DRAV_DRAV_PARSER_PACKAGE_TEST_SUPPORT_H_

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "drav/cache/resource_cache_test_support.h"
#include "testing/temp_folder.h"

namespace drav::parser::test {

// `bytes` in lower-case hexadecimal, two digits a byte.
std::string Hex(std::string_view bytes);
std::string Hex(std::span<const uint8_t> bytes);

// The bytes of `hex` (pairs of hexadecimal digits; an odd last digit is
// dropped).
std::vector<uint8_t> FromHex(std::string_view hex);

// `text` as a JSON string, quotes included.
std::string JsonText(std::string_view text);

// What the cbor2 writer `script` (testdata/*_writer.py) makes of the JSON
// description `json`; empty, and a test failure, when the script fails.
std::vector<uint8_t> RunWriter(const std::string& script, const std::string& json);

// `size` bytes of script-like text (short functions returning numbers),
// the same for the same `seed`; they compress well.
std::string ScriptText(size_t size, uint32_t seed);

// `input` compressed by brotli's encoder library; `lgwin` above 24 asks for
// a large-window stream.
std::vector<uint8_t> Compress(std::span<const uint8_t> input, int lgwin = 22, int quality = 9);

// A bare patch from `before` to `after`, made by the packaged bsdiff tool
// with its files in `folder` and taken out of its container; a test failure
// when that fails.
std::string ToolPatch(const std::string& folder, const std::string& before,
                      const std::string& after);

// Every regular file below `folder` (a cache folder, say), by its path
// relative to it, to its content; empty when there is no such folder.
std::map<std::string, std::string> FilesBelow(const std::filesystem::path& folder);

// ResourceCacheTest with what the package parsers' tests do to the cache:
// seed bodies, read back what it serves and the files of a bundle's
// folder, and make patches in a private folder.
class PackageCacheTest : public cache::test::ResourceCacheTest {
 protected:
  // Saves `body` for `url` in `bundle`, as a cached body a patch starts
  // from.
  static void Seed(const std::string& url, const std::string& body, const std::string& bundle) {
    Service().SaveWebResourceSync(url, "x-old: 1\r\n", body.data(), body.size(), bundle,
                                  cache::kCurrentVersion, "h5offline");
  }

  // The body the cache serves for `url`, or "<absent>".
  static std::string Served(const std::string& url) {
    DrainPumps();
    std::shared_ptr<cache::ResourceImpl> resource = Service().GetResource(url);
    return resource ? ReadAll(*resource) : "<absent>";
  }

  // Every file below the folder of `bundle`, by its path relative to it.
  static std::map<std::string, std::string> BundleFiles(const std::string& bundle) {
    return FilesBelow(HostPath(cache::GetBundleDir(bundle)));
  }

  // A bare patch from `before` to `after` by the packaged bsdiff tool.
  std::string ToolPatch(const std::string& before, const std::string& after) {
    return test::ToolPatch(folder_.path(), before, after);
  }

  winsys::test::TempFolder folder_;
};

}  // namespace drav::parser::test

#endif  // DRAV_DRAV_PARSER_PACKAGE_TEST_SUPPORT_H_
