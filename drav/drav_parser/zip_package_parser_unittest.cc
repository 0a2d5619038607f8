// The zip package parser with the real zip extractor (winsys/zip) and the
// real cache files of a private root. Packages are made at test time by the
// zip tool, and by Python's zipfile (winsys/zip/testdata/zip_writer.py) for
// names the zip tool will not write.

#include "drav/drav_parser/zip_package_parser.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "drav/cache/cache_config.h"
#include "drav/cache/cache_paths.h"
#include "drav/cache/resource_cache_test_support.h"
#include "drav/common/drav_log_capture_for_testing.h"
#include "drav/drav_parser/package_test_support.h"
#include "drav/drav_parser/zip_extractor.h"
#include "gtest/gtest.h"
#include "testing/file_bytes.h"
#include "testing/folder_snapshot.h"
#include "testing/run_command.h"
#include "testing/temp_folder.h"
#include "winsys/zip/zip_extractor.h"

namespace drav::parser::test {
namespace {

using Snapshot = std::map<std::string, std::string>;
using winsys::test::FolderSnapshot;
using winsys::test::RunCommand;

// The query holds a "/", so kZipName comes out only if the query is cut off before the last slash
// is looked for.
constexpr char kUrl[] = "http://pkg.example/bundles/shop_1.0.zip?sig=a/b";
constexpr char kZipName[] = "shop_1.0.zip";
constexpr char kVersion[] = "1.0";

// One call of the completion callback; urls keeps only the list's size, since the parser passes an
// empty list.
struct Result {
  int code;
  std::string name;
  std::string version;
  size_t urls;
  bool operator==(const Result& other) const {
    return code == other.code && name == other.name && version == other.version &&
           urls == other.urls;
  }
};

// Lets gtest print a Result when an EXPECT_EQ on results_ fails.
std::ostream& operator<<(std::ostream& out, const Result& result) {
  return out << "{" << result.code << ", \"" << result.name << "\", \"" << result.version << "\", "
             << result.urls << " urls}";
}

// Puts a cache setting back when it goes.
class ScopedCap {
 public:
  // exchange installs the new value and returns the old one in one step; the destructor stores the
  // old one back, so a cap changed in one loop round does not carry into the next.
  ScopedCap(std::atomic<uint64_t>* cap, uint64_t value) : cap_(cap), old_(cap->exchange(value)) {}
  ~ScopedCap() { cap_->store(old_); }
  ScopedCap(const ScopedCap&) = delete;
  ScopedCap& operator=(const ScopedCap&) = delete;

 private:
  std::atomic<uint64_t>* cap_;
  uint64_t old_;
};

// The real extractor is installed for every test and uninstalled after it, so a test that clears
// it affects no other test.
class ZipPackageParserTest : public cache::test::ResourceCacheTest {
 protected:
  ZipPackageParserTest() { ZipExtractor::SetZipExtractor(&winsys::ZipArchiveExtractor::Get()); }
  ~ZipPackageParserTest() override { ZipExtractor::SetZipExtractor(nullptr); }

  // A parser set up as the downloader sets it up, recording its results.
  std::unique_ptr<ZipPackageParser> MakeParser(const std::string& name,
                                               const std::string& url = kUrl) {
    auto parser = std::make_unique<ZipPackageParser>(url, name, kVersion);
    parser->SetCompletionCallback([this](int code, const std::string& result_name,
                                         const std::string& result_version,
                                         const std::vector<std::string>& urls) {
      // Every report is kept, so a test can check both that exactly one result came and which one.
      results_.push_back({code, result_name, result_version, urls.size()});
    });
    parser->SetName(parser->GetName());
    parser->SetSource(1);
    parser->SetMemoryFlag(1);
    parser->SetExtra("h5offline");
    return parser;
  }

  static void Feed(ZipPackageParser* parser, const std::vector<uint8_t>& bytes, size_t chunk) {
    // The last chunk takes what is left: 10 bytes in chunks of 4 give Appends of 4, 4 and 2, and
    // an empty vector gives no Append at all.
    for (size_t at = 0; at < bytes.size(); at += chunk) {
      const size_t length = std::min(chunk, bytes.size() - at);
      parser->Append(static_cast<uint32_t>(length), bytes.data() + at);
    }
  }

  // Files (path -> bytes) packed by the zip tool, from a folder of their
  // own; the folder's snapshot goes to `*packed`.
  std::vector<uint8_t> ZipWithTool(const std::map<std::string, std::string>& files,
                                   Snapshot* packed,
                                   const std::vector<std::string>& extra_arguments = {}) {
    // A fresh source folder per call, numbered by made_, keeps files of an earlier call out of
    // this archive.
    const std::string source = work_.File("src" + std::to_string(++made_));
    std::filesystem::create_directories(source);
    for (const auto& [path, bytes] : files) {
      std::filesystem::create_directories(std::filesystem::path(source + "/" + path).parent_path());
      EXPECT_TRUE(winsys::test::WriteFileBytes(source + "/" + path,
                                               std::vector<uint8_t>(bytes.begin(), bytes.end())));
    }
    // The snapshot is taken before any archive exists, so it holds only the packed files and can
    // be compared directly with an unpacked bundle folder.
    if (packed)
      *packed = FolderSnapshot(source);
    const std::string archive = work_.File("archive" + std::to_string(made_) + ".zip");
    std::vector<std::string> argv = {"zip", "-r", "-q"};
    argv.insert(argv.end(), extra_arguments.begin(), extra_arguments.end());
    // Zipping "." from inside the source folder stores entry names relative to it, such as
    // "js/app.js".
    argv.insert(argv.end(), {archive, "."});
    const winsys::test::CommandResult zipped = RunCommand(argv, {.directory = source});
    EXPECT_EQ(0, zipped.exit_code) << zipped.err;
    return winsys::test::ReadFileBytes(archive);
  }

  // Entries (name, Unix mode, bytes) written as named, by Python's zipfile.
  struct Entry {
    std::string name;
    std::string bytes;
    const char* mode = "100644";
  };
  std::vector<uint8_t> ZipWithPython(const std::vector<Entry>& entries) {
    const std::string archive = work_.File("archive" + std::to_string(++made_) + ".zip");
    std::string input;
    for (const Entry& entry : entries)
      input += entry.name + "\t" + entry.mode + "\t" + Hex(entry.bytes) + "\n";
    const winsys::test::CommandResult made =
        RunCommand({KV_ZIP_PYTHON, KV_ZIP_WRITER, archive}, {.input = input});
    EXPECT_EQ(0, made.exit_code) << made.err;
    return winsys::test::ReadFileBytes(archive);
  }

  // An old version of the bundle's folder.
  Snapshot MakeOldBundle(const std::string& name) {
    // HostPath turns the cache's path into one on the host's file system, where std::filesystem
    // can write it.
    const std::string dir = HostPath(cache::GetBundleDir(name));
    std::filesystem::create_directories(dir + "/old");
    EXPECT_TRUE(winsys::test::WriteFileBytes(dir + "/old/page.html", {'o', 'l', 'd'}));
    EXPECT_TRUE(winsys::test::WriteFileBytes(dir + "/keep.css", {'k'}));
    // Returned so a test can check that the old folder is unchanged after a failure.
    return FolderSnapshot(dir);
  }

  // Everything on the test's drive.
  Snapshot Drive() { return FolderSnapshot(HostPath("C:\\")); }

  std::vector<Result> results_;
  winsys::test::TempFolder work_;
  // Counts the archives and source folders made within one test so their names do not clash.
  int made_ = 0;
};

// The success result: code zero, empty name and version, and no URLs.
const Result kUnpacked = {kZipUnpacked, "", "", 0};

TEST(ZipFileNameFromUrl, TakesTheLastSegmentWithoutQuery) {
  struct Case {
    const char* url;
    std::string name;
  };
  const Case kCases[] = {
      {"http://h/a/pkg.zip?x=1/y.zip", "pkg.zip"},
      {"pkg.zip?q", "pkg.zip"},
      {"pkg.zip", "pkg.zip"},
      {"http://h/a/pkg.zip", "pkg.zip"},
      // "\" would name a file in another folder of the cache.
      {"http://h/..\\..\\evil.zip", "evil.zip"},
      {"http://h/dir/", cache::GetResourceFileName("http://h/dir/") + ".zip"},
      {"http://h/..", cache::GetResourceFileName("http://h/..") + ".zip"},
      {"http://h/.?x", cache::GetResourceFileName("http://h/.?x") + ".zip"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.name, ZipPackageParser::ZipFileNameFromUrl(c.url)) << c.url;
}

TEST_F(ZipPackageParserTest, UnpacksIntoANewBundleFolderAtEveryChunking) {
  // Thousands of varied lines make a large entry, and the empty image adds an entry of zero bytes.
  std::string script;
  for (int i = 0; i < 4000; ++i)
    script += "var v" + std::to_string(i) + " = " + std::to_string(i * 31 % 977) + ";\n";
  Snapshot packed;
  const std::vector<uint8_t> archive = ZipWithTool(
      {{"index.html", "<html>shop</html>"}, {"js/app.js", script}, {"img/empty.png", ""}}, &packed);
  ASSERT_FALSE(archive.empty());

  // Chunk sizes run from one byte per Append up to the whole archive at once. Each round uses its
  // own bundle name, so no round finds a folder left by another and use_temp_dir() stays false.
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}, archive.size()}) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    results_.clear();
    const std::string name = "shop-" + std::to_string(chunk);
    std::unique_ptr<ZipPackageParser> parser = MakeParser(name);
    EXPECT_FALSE(parser->use_temp_dir());
    EXPECT_EQ(cache::GetBundleDir(name), parser->bundle_dir());
    EXPECT_EQ(cache::GetBundleDir(name) + "\\" + kZipName, parser->zip_path());

    // The archive grows in the bundle's folder as the bytes come.
    const size_t half = archive.size() / 2;
    Feed(parser.get(), std::vector<uint8_t>(archive.begin(), archive.begin() + half), chunk);
    // The first half is already on disk before End, so Append writes each chunk through rather
    // than holding it.
    EXPECT_EQ(std::vector<uint8_t>(archive.begin(), archive.begin() + half),
              winsys::test::ReadFileBytes(HostPath(parser->zip_path())));
    Feed(parser.get(), std::vector<uint8_t>(archive.begin() + half, archive.end()), chunk);
    EXPECT_TRUE(results_.empty());

    parser->End(200);
    EXPECT_EQ(std::vector<Result>{kUnpacked}, results_);
    // The archive is not part of the bundle.
    EXPECT_EQ(packed, FolderSnapshot(HostPath(cache::GetBundleDir(name))));
  }
}

TEST_F(ZipPackageParserTest, ReplacesAnExistingBundleFolderOnlyOnceUnpacked) {
  MakeOldBundle("shop");
  // What an earlier run left in the temporary folder must not become part
  // of the bundle.
  const std::string temp_host = HostPath(cache::GetBundleDir("shop") + "_tmp");
  // A stale file and a fake archive under kZipName; the constructor must leave the temporary
  // folder empty, as checked below.
  std::filesystem::create_directories(temp_host);
  ASSERT_TRUE(winsys::test::WriteFileBytes(temp_host + "/stale.js", {'s'}));
  ASSERT_TRUE(winsys::test::WriteFileBytes(temp_host + "/" + kZipName, {'P', 'K'}));
  Snapshot packed;
  const std::vector<uint8_t> archive =
      ZipWithTool({{"index.html", "<html>new</html>"}, {"old/page.html", "new page"}}, &packed);

  std::unique_ptr<ZipPackageParser> parser = MakeParser("shop");
  const std::string bundle_dir = cache::GetBundleDir("shop");
  EXPECT_TRUE(parser->use_temp_dir());
  EXPECT_EQ(bundle_dir + "_tmp", parser->temp_dir());
  EXPECT_EQ(bundle_dir + "_tmp\\" + kZipName, parser->zip_path());
  EXPECT_EQ(Snapshot(), FolderSnapshot(temp_host));

  Feed(parser.get(), archive, 1000);
  // While the new archive downloads, the old bundle is unchanged; a snapshot maps each relative
  // path to "dir" or to "file:" plus its bytes.
  const Snapshot old_while_downloading = FolderSnapshot(HostPath(bundle_dir));
  EXPECT_EQ(Snapshot({{"old", "dir"}, {"old/page.html", "file:old"}, {"keep.css", "file:k"}}),
            old_while_downloading);
  EXPECT_EQ(archive, winsys::test::ReadFileBytes(temp_host + "/" + kZipName));

  parser->End(200);
  EXPECT_EQ(std::vector<Result>{kUnpacked}, results_);
  EXPECT_FALSE(parser->use_temp_dir());
  EXPECT_EQ(packed, FolderSnapshot(HostPath(bundle_dir)));
  // Gone because the temporary folder was renamed into the bundle folder's place.
  EXPECT_FALSE(std::filesystem::exists(temp_host));
}

// Each hostile package starts with good entries; none of them, nor the
// hostile one, may be written anywhere, and the old bundle stays.
TEST_F(ZipPackageParserTest, HostilePackagesFailAndLeaveTheOldBundleAsItWas) {
  // The drive's root in host terms; outside_file sits there, outside any bundle folder, as the
  // target of the escaping entries.
  const std::string drive = HostPath("C:\\");
  const std::string outside_file = drive + "/evil.txt";
  struct Case {
    const char* label;
    std::vector<Entry> hostile;
    uint64_t entry_cap;
  };
  // UINT64_MAX leaves the entry cap out of play; the last case sets the cap to 4096, so its
  // 4097-byte entry is one byte over.
  const Case kCases[] = {
      {"parent", {{"../evil.txt", "evil"}}, UINT64_MAX},
      {"parents to the drive", {{"a/../../../../../evil.txt", "evil"}}, UINT64_MAX},
      {"backslash parents", {{"..\\..\\evil.txt", "evil"}}, UINT64_MAX},
      {"absolute", {{outside_file, "evil"}}, UINT64_MAX},
      {"link, then a file through it",
       {{"up", "..", "120777"}, {"up/evil.txt", "evil"}},
       UINT64_MAX},
      {"entry over the cap", {{"big.bin", std::string(4097, 'b')}}, 4096},
  };
  // With an old bundle the working folder is the temporary one; without one, it is the new bundle
  // folder itself.
  for (const bool old_bundle : {true, false}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.label) + (old_bundle ? ", old bundle" : ", new bundle"));
      results_.clear();
      // Each case and mode gets its own name, so no round finds the folders of another.
      const std::string name = std::string("hostile ") + c.label + (old_bundle ? " old" : "");
      if (old_bundle)
        MakeOldBundle(name);
      std::vector<Entry> entries = {{"good/first.html", "first"}, {"second.js", "second"}};
      entries.insert(entries.end(), c.hostile.begin(), c.hostile.end());
      const std::vector<uint8_t> archive = ZipWithPython(entries);
      // The cap is set after the archive is made and before the snapshot, and it is put back at
      // the end of each round.
      ScopedCap cap(&cache::CacheConfig::GetInstance().max_zip_entry_size, c.entry_cap);
      // Taken before the parser exists, so the working folder the constructor makes shows up in
      // the later snapshot and has to be erased below.
      const Snapshot before = Drive();

      std::unique_ptr<ZipPackageParser> parser = MakeParser(name);
      Feed(parser.get(), archive, 512);
      parser->End(200);

      EXPECT_EQ(std::vector<Result>({{kZipExtractorFailed, "", "", 0}}), results_);
      // The archive stays in the working folder; nothing else changed.
      Snapshot after = Drive();
      // The archive's key in the drive snapshot is its path relative to the drive's root.
      const std::string archive_key =
          std::filesystem::relative(HostPath(parser->zip_path()), drive).string();
      EXPECT_EQ("file:" + std::string(archive.begin(), archive.end()), after[archive_key]);
      after.erase(archive_key);
      // Once the archive and the one folder the constructor made are erased, the drive must be as
      // it was. That means no good entry was unpacked anywhere and the old bundle kept every file.
      if (old_bundle) {
        after.erase(std::filesystem::relative(HostPath(parser->temp_dir()), drive).string());
      } else {
        after.erase(std::filesystem::relative(HostPath(parser->bundle_dir()), drive).string());
      }
      EXPECT_EQ(before, after);
      EXPECT_FALSE(std::filesystem::exists(outside_file));
    }
  }
}

// zip -y stores the link itself (without -y, the file it leads to).
TEST_F(ZipPackageParserTest, LinkMadeByTheZipToolFailsThePackage) {
  const Snapshot old = MakeOldBundle("shop");
  const std::string source = work_.File("linked");
  std::filesystem::create_directories(source);
  ASSERT_TRUE(winsys::test::WriteFileBytes(source + "/index.html", {'i'}));
  // A link in the source folder; with -y the archive stores the link itself as an entry.
  std::filesystem::create_symlink("/etc", source + "/etc");
  const std::string archive_path = work_.File("linked.zip");
  const winsys::test::CommandResult zipped =
      RunCommand({"zip", "-y", "-r", "-q", archive_path, "."}, {.directory = source});
  ASSERT_EQ(0, zipped.exit_code) << zipped.err;

  std::unique_ptr<ZipPackageParser> parser = MakeParser("shop");
  Feed(parser.get(), winsys::test::ReadFileBytes(archive_path), 300);
  parser->End(200);
  EXPECT_EQ(std::vector<Result>({{kZipExtractorFailed, "", "", 0}}), results_);
  EXPECT_EQ(old, FolderSnapshot(HostPath(cache::GetBundleDir("shop"))));
  // The archive stays in the temporary folder, alone.
  const std::vector<uint8_t> archive = winsys::test::ReadFileBytes(archive_path);
  // Only the archive is left: no entry of the package, index.html included, was unpacked.
  EXPECT_EQ(Snapshot({{kZipName, "file:" + std::string(archive.begin(), archive.end())}}),
            FolderSnapshot(HostPath(parser->temp_dir())));
}

TEST_F(ZipPackageParserTest, WithoutAnExtractorTheArchiveIsDeleted) {
  // Clears the extractor the fixture installed; the fixture's destructor clears it again, which
  // changes nothing.
  ZipExtractor::SetZipExtractor(nullptr);
  const std::vector<uint8_t> archive = ZipWithTool({{"index.html", "x"}}, nullptr);
  std::unique_ptr<ZipPackageParser> parser = MakeParser("shop");
  Feed(parser.get(), archive, 100);
  parser->End(200);
  EXPECT_EQ(std::vector<Result>({{kZipNoExtractor, "", "", 0}}), results_);
  // The bundle folder is the one the constructor made; with the archive deleted, it is empty.
  EXPECT_EQ(Snapshot(), FolderSnapshot(HostPath(parser->bundle_dir())));
}

// Lowers the largest file size this process may write, so that a write
// beyond it falls short as on a full disk.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    // SIGXFSZ is ignored first, so a write past the limit returns short instead of ending the
    // process.
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    // Only the soft limit is lowered; the hard limit is kept, so the destructor can raise the soft
    // limit back.
    limit.rlim_cur = bytes;
    EXPECT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
  }
  ~ScopedFileSizeLimit() {
    // Undone in reverse order: the limit goes back before the signal's old handler does.
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_handler_);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  rlimit old_;
  sighandler_t old_handler_;
};

// A package whose archive could not be written whole is never unpacked,
// and reports one failure when its download ends.
TEST_F(ZipPackageParserTest, FailedWriteFailsThePackageOnce) {
  std::string body;
  for (int i = 0; i < 20000; ++i)
    body += static_cast<char>((i * 7919) % 251);
  // -0 stores the entry uncompressed, so the archive is larger than its 20000-byte body. That puts
  // it above the 10000-byte file limit and over four 4096-byte chunks.
  const std::vector<uint8_t> archive = ZipWithTool({{"data.bin", body}}, nullptr, {"-0"});
  ASSERT_GT(archive.size(), 20000u);

  // The three ways an archive can fail to be written whole, each run under its own bundle name.
  enum class Fault { kNoWorkingFolder, kShortWrite, kOverThePackageCap };
  for (const Fault fault :
       {Fault::kNoWorkingFolder, Fault::kShortWrite, Fault::kOverThePackageCap}) {
    SCOPED_TRACE(static_cast<int>(fault));
    results_.clear();
    const std::string name = "write " + std::to_string(static_cast<int>(fault));
    const std::string bundle_host = HostPath(cache::GetBundleDir(name));
    // A file in the temporary folder's place: the working folder cannot be
    // made, so the archive cannot be opened.
    if (fault == Fault::kNoWorkingFolder) {
      MakeOldBundle(name);
      ASSERT_TRUE(winsys::test::WriteFileBytes(bundle_host + "_tmp", {'f'}));
    }
    std::unique_ptr<ZipPackageParser> parser = MakeParser(name);
    {
      // With the cap one byte under the archive's size, the total first goes over it on the last
      // Append; for the other faults, UINT64_MAX keeps the cap out of play.
      ScopedCap cap(&cache::CacheConfig::GetInstance().max_zip_package_size,
                    fault == Fault::kOverThePackageCap ? archive.size() - 1 : UINT64_MAX);
      std::unique_ptr<ScopedFileSizeLimit> limit;
      if (fault == Fault::kShortWrite)
        limit = std::make_unique<ScopedFileSizeLimit>(10000);
      // The cap and the limit end with this block, before End runs and before later rounds write.
      Feed(parser.get(), archive, 4096);
    }
    // A write failure is held back until End reports it.
    EXPECT_TRUE(results_.empty());
    parser->End(200);
    // The second End checks that reported_ keeps the results to one.
    parser->End(200);
    EXPECT_EQ(std::vector<Result>({{kZipWriteFailed, "", "", 0}}), results_);
    // data.bin would be there only if the truncated archive had been unpacked.
    EXPECT_FALSE(std::filesystem::exists(bundle_host + "/data.bin"));
    EXPECT_FALSE(std::filesystem::is_regular_file(HostPath(parser->zip_path())));
  }
}

TEST_F(ZipPackageParserTest, NetworkErrorReportsItsCodeOnceAndKeepsTheOldBundle) {
  const Snapshot old = MakeOldBundle("shop");
  const std::vector<uint8_t> archive = ZipWithTool({{"index.html", "new"}}, nullptr);
  std::unique_ptr<ZipPackageParser> parser = MakeParser("shop");
  // Four Appends of 10 bytes each, leaving a partial archive on disk.
  Feed(parser.get(), std::vector<uint8_t>(archive.begin(), archive.begin() + 40), 10);
  ASSERT_TRUE(std::filesystem::exists(HostPath(parser->zip_path())));

  // A downloader code, which the parser reports as it is.
  parser->OnNetworkError(-30007);
  EXPECT_EQ(std::vector<Result>({{-30007, "", "", 0}}), results_);
  EXPECT_FALSE(std::filesystem::exists(HostPath(parser->zip_path())));
  // The package has its result: what comes later changes nothing.
  Feed(parser.get(), std::vector<uint8_t>(archive.begin() + 40, archive.end()), 10);
  parser->End(200);
  EXPECT_EQ(1u, results_.size());
  EXPECT_EQ(old, FolderSnapshot(HostPath(cache::GetBundleDir("shop"))));
  EXPECT_FALSE(std::filesystem::exists(HostPath(parser->zip_path())));
}

TEST_F(ZipPackageParserTest, PackageWithoutANameUsesTheUrlsName) {
  // Captures the log so the warning for the missing name can be checked.
  drav::test::DravLogCapture log;
  Snapshot packed;
  const std::vector<uint8_t> archive = ZipWithTool({{"index.html", "x"}}, &packed);
  std::unique_ptr<ZipPackageParser> parser = MakeParser("");
  // An empty name falls back to the URL's resource file name, for both the name and the bundle
  // folder.
  EXPECT_EQ(cache::GetResourceFileName(kUrl), parser->GetName());
  EXPECT_EQ(cache::GetBundleDir(cache::GetResourceFileName(kUrl)), parser->bundle_dir());
  EXPECT_NE(std::string::npos, log.Text().find(std::string("No PackageName for zip. url=") + kUrl));
  Feed(parser.get(), archive, 64);
  parser->End(200);
  EXPECT_EQ(std::vector<Result>{kUnpacked}, results_);
  EXPECT_EQ(packed, FolderSnapshot(HostPath(parser->bundle_dir())));
}

}  // namespace
}  // namespace drav::parser::test
