/*
 * Checks the path builders. Resource names are compared with fixed values and with the output of
 * the sha1sum tool. Every path function is checked against the data root "C:\app\files\drav\" that
 * the CacheTest fixture sets up. Files written through those paths must land under the fixture's
 * host folder. IsVersionGreater is run over edge cases, and the latest-version scan over a mix of
 * valid and invalid folder names.
 */
#include "drav/cache/cache_paths.h"

#include <filesystem>
#include <fstream>
#include <string>

#include "drav/cache/cache_config.h"
#include "drav/cache/cache_test_support.h"
#include "drav/cache/file_utils.h"
#include "gtest/gtest.h"
#include "testing/run_command.h"

namespace drav::cache {
namespace {

// The fixture adds nothing of its own; TEST_F cases get the data root and host folder that
// test::CacheTest sets up, while plain TEST cases need neither.
class CachePathsTest : public test::CacheTest {};

// What sha1sum says the name of `key` is: the first 8 digest bytes in
// reverse order.
std::string NameFromSha1sum(const std::string& key) {
  winsys::test::CommandOptions options;
  // The key goes in as standard input, so sha1sum hashes the key's bytes rather than a file of
  // that name.
  options.input = key;
  const winsys::test::CommandResult result = winsys::test::RunCommand({"sha1sum"}, options);
  EXPECT_EQ(0, result.exit_code) << result.err;
  // Short output returns an empty name, which fails the comparison instead of reading past the end
  // of the text.
  if (result.out.size() < 16)
    return std::string();
  std::string name;
  // sha1sum prints two hex characters per byte. Taking pairs 7 down to 0 reverses the first eight
  // bytes, so output beginning "0102030405060708" yields "0807060504030201".
  for (int byte = 7; byte >= 0; --byte)
    name += result.out.substr(static_cast<size_t>(byte) * 2, 2);
  return name;
}

TEST(GetResourceFileNameTest, IsTheLittleEndianHeadOfTheSha1Digest) {
  struct Case {
    std::string key;
    const char* name;
  };
  const Case kCases[] = {
      {"abc", "6a810647363e99a9"},
      {"", "0d4b6b5eeea339da"},
      {"default_bn", "50be5748c772ad97"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.name, GetResourceFileName(c.key)) << c.key;

  // The keys cover URL punctuation, an embedded NUL (its length is given so the string keeps it),
  // UTF-8 bytes and a long input.
  const std::string kKeys[] = {
      "https://example.com/app/index.html",
      "https://example.com/a?b=c&d=%20#frag",
      std::string("nul\0inside", 10),
      "\xe6\x96\x87\xe4\xbb\xb6",
      std::string(100000, 'z'),
  };
  for (const std::string& key : kKeys) {
    const std::string name = GetResourceFileName(key);
    EXPECT_EQ(16u, name.size());
    EXPECT_EQ(NameFromSha1sum(key), name) << key.substr(0, 40);
  }
}

TEST_F(CachePathsTest, PathsLieUnderTheDataRoot) {
  const std::string root = "C:\\app\\files\\drav\\";
  const std::string bundle = root + GetResourceFileName("my_bundle");
  // The name the first test expects for "default_bn", which also serves an empty bundle name.
  const std::string unnamed = root + "50be5748c772ad97";
  struct Case {
    std::string path;
    std::string expected;
  };
  const Case kCases[] = {
      {GetCacheRootDir(), root},
      {GetBundleDir("my_bundle"), bundle},
      {GetBundleDir(""), unnamed},
      {GetBundleDir("default_bn"), unnamed},
      {GetFullPathForFile("0123456789abcdef", "my_bundle", "1.2.3.4"), bundle + "\\0123456789abcdef"},
      {GetFullPathForFile("0123456789abcdef", "my_bundle", "0.0.0.0"), bundle + "\\0123456789abcdef"},
      {GetFullPathForFile("0123456789abcdef", "my_bundle", ""), bundle + "\\0123456789abcdef"},
      {GetFullPathForUrl("abc", "", "9.9.9.9"), unnamed + "\\6a810647363e99a9"},
      {GetHeaderFilePath(bundle + "\\6a810647363e99a9"), bundle + "\\6a810647363e99a9_h"},
      {GetCacheIndexPath(), root + "cache_index_v2"},
      {GetBundleIndexPath(), root + "bundle_index_v2"},
      {GetCacheIndexTempPath(), root + "cache_index_v2loading"},
      {GetBundleIndexTempPath(), root + "bundle_index_v2loading"},
      {GetLoadingMarkerPath(), root + "loading"},
      {GetBundleInfoFile(), root + "bundle-info"},
      {GetBundleInfoPath(), root + "upgrade\\bundle-info"},
      // The former layout lies at the root of the base's drive.
      {GetOldCacheIndexPath(), "C:\\files\\drav\\cache_index_v2"},
      {GetOldBundleIndexPath(), "C:\\files\\drav\\bundle_index_v2"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.expected, c.path);
}

// The files land in the test's own root, never in the working folder.
TEST_F(CachePathsTest, FilesOfThePathsLandBelowTheBase) {
  const std::string body = GetFullPathForUrl("https://example.com/a.js", "bn", "1.0.0.0");
  ASSERT_EQ(3, SaveFile(body, "js;", 3));
  ASSERT_EQ(2, SaveFile(GetCacheIndexPath(), "ix", 2));

  const std::string host_root = HostPath("C:\\app");
  // HostPath maps the Windows-style path to the host folder, so the expected path joins its parts
  // with "/".
  const std::string expected_body = host_root + "/files/drav/" + GetResourceFileName("bn") + "/" +
                                    GetResourceFileName("https://example.com/a.js");
  EXPECT_TRUE(std::filesystem::is_regular_file(expected_body)) << expected_body;
  EXPECT_TRUE(std::filesystem::is_regular_file(host_root + "/files/drav/cache_index_v2"));
  EXPECT_FALSE(std::filesystem::exists("files"));
}

TEST(IsVersionGreaterTest, ComparesNumbersBetweenTheDots) {
  struct Case {
    const char* a;
    const char* b;
    bool greater;
  };
  const Case kCases[] = {
      {"1.10", "1.9", true},
      {"1.9", "1.10", false},
      {"1.0", "1.0.0", false},
      {"1.0.0", "1.0", true},
      {"1.0", "1.0", false},
      {"2.0.0.0", "10.0.0.0", false},
      {"1.2.3.5", "1.2.3.4", true},
      {"01.2", "1.2", false},  // Equal numbers.
      {"1.0.", "1.0", false},  // A trailing dot adds nothing.
      {"1", "", true},
      {"", "", false},
      {" 3.1", "2.9", true},   // Leading white space is skipped.
      {"3a.1", "3.0", true},   // Reading stops at the first non-digit.
      {"1..2", "1.0.1", true},  // An empty part counts 0.
      {"x.1", "0.0", true},
      {"18446744073709551615", "18446744073709551614", true},
      {"99999999999999999999", "18446744073709551615", false},  // Saturates.
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.greater, IsVersionGreater(c.a, c.b)) << c.a << " > " << c.b;
}

TEST_F(CachePathsTest, LatestVersionDirIsTheGreatestFourPartFolder) {
  const std::string folder = "C:\\app\\versions";
  const std::string host = HostPath(folder);
  for (const char* name : {"1.2.3.4", "1.10.0.0", "1.2.3", "1.2.3.4.5", "99.0.0.0.", "a.b.c.d",
                           "1..2.3", "2.0.0.x", "0.9.9.9"}) {
    std::filesystem::create_directories(host + "/" + name);
  }
  // This plain file has a valid name with the greatest numbers, so the result shows that the scan
  // skips it for lacking the directory attribute.
  std::ofstream(host + "/9.9.9.9") << "a file, not a folder";
  EXPECT_EQ("1.10.0.0", GetLatestVersionDir(folder));

  // This folder differs from the previous winner only in its last part.
  std::filesystem::create_directories(host + "/1.10.0.1");
  EXPECT_EQ("1.10.0.1", GetLatestVersionDir(folder));

  // The folder exists, but its only sub-folder has three groups, so the scan finds nothing.
  std::filesystem::create_directories(HostPath("C:\\app\\none\\1.2.3"));
  EXPECT_EQ("", GetLatestVersionDir("C:\\app\\none"));
  EXPECT_EQ("", GetLatestVersionDir("C:\\app\\missing"));
}

}  // namespace
}  // namespace drav::cache
