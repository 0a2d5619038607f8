/*
 * Exercises the CacheIndex and BundleIndex singletons, IsBundleFolderName, MoveOldBundleData and
 * DirectoryWalker through the IndexTest fixture. Files are written and read with Windows-style
 * paths through the HostWrite, HostRead and HostExists helpers.
 */
#include "drav/cache/cache_index.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "drav/cache/bundle_index.h"
#include "drav/cache/cache_paths.h"
#include "drav/cache/directory_walker.h"
#include "drav/cache/index_entries.h"
#include "drav/cache/index_storage.h"
#include "drav/cache/index_test_support.h"
#include "gtest/gtest.h"

namespace drav::cache::test {
namespace {

std::shared_ptr<CacheIndexEntry> MakeEntry(uint64_t size) {
  // Only the size varies between entries, so records can be told apart by `size_`.
  return std::make_shared<CacheIndexEntry>(size, 1, 1, 0, 2, kStartMs, "b");
}

std::shared_ptr<BundleIndexEntry> MakeBundle(const std::string& version) {
  // Bundles differ only by version, which lets a test see which record was kept.
  return std::make_shared<BundleIndexEntry>("n", version, "", std::map<std::string, std::string>{});
}

using CacheIndexTest = IndexTest;

TEST_F(CacheIndexTest, TheFirstLookupLoadsTheFileAndLaterOnesDoNot) {
  // The index file's bytes are taken as given; the test depends only on its holding a record for
  // "a".
  HostWrite(GetCacheIndexPath(), Bytes("61 31 A1 61 61 86 05 01 01 00 02 03 61 62"));
  {
    LogCapture log;
    ASSERT_TRUE(CacheIndex::GetInstance().GetIndex("a"));
    EXPECT_NE(std::string::npos, log.Text().find("wait for index loaded")) << log.Text();
  }
  // Rewriting the file has no effect because a load was already tried. The lookups below still see
  // the first load's records, and no wait is logged.
  HostWrite(GetCacheIndexPath(), Bytes("61 31 A0"));
  LogCapture log;
  EXPECT_TRUE(CacheIndex::GetInstance().GetIndex("a"));
  EXPECT_FALSE(CacheIndex::GetInstance().GetIndex("b"));
  EXPECT_EQ(std::string::npos, log.Text().find("wait for index loaded")) << log.Text();
}

TEST_F(CacheIndexTest, AddReplacesAndRefusesAnEmptyName) {
  CacheIndex& index = CacheIndex::GetInstance();
  EXPECT_FALSE(index.Add("", MakeEntry(1)));
  // The refused add leaves the index as empty as the test expects it to start.
  EXPECT_EQ(0u, index.Size());
  EXPECT_TRUE(index.Add("a", MakeEntry(1)));
  EXPECT_TRUE(index.Add("a", MakeEntry(2)));
  EXPECT_EQ(2u, index.GetIndex("a")->size_);
  // `held` keeps its own shared_ptr, so the record outlives its removal from the map.
  std::shared_ptr<CacheIndexEntry> held = index.GetIndex("a");
  EXPECT_TRUE(index.Remove("a"));
  EXPECT_FALSE(index.Remove("a"));
  EXPECT_FALSE(index.GetIndex("a"));
  EXPECT_EQ(2u, held->size_);  // a caller's copy outlives the removal
}

TEST_F(CacheIndexTest, PendingGoesWrittenThenGone) {
  CacheIndex& index = CacheIndex::GetInstance();
  index.Add("cached", MakeEntry(1));
  {
    LogCapture log;
    // The name is cached, so the announcement is refused.
    EXPECT_FALSE(index.AddPending("cached", 5));
    // A negative max age is stored as given, as the check below shows.
    EXPECT_TRUE(index.AddPending("p", -5));
    EXPECT_FALSE(index.AddPending("p", 7));
  }
  std::shared_ptr<PendingInfo> info = index.GetPending("p");
  ASSERT_TRUE(info);
  EXPECT_EQ(-5, info->max_age);
  EXPECT_TRUE(info->pending);

  // A waiter on the written condition is woken by the first removal.
  std::thread waiter([info] {
    std::unique_lock<std::mutex> hold(info->lock);
    info->written.wait(hold, [&] { return !info->pending.load(); });
  });
  EXPECT_TRUE(index.RemovePending("p"));
  waiter.join();
  EXPECT_FALSE(info->pending);
  // After the first removal the same record is still returned, now marked written.
  EXPECT_EQ(info, index.GetPending("p"));
  EXPECT_TRUE(index.RemovePending("p"));
  EXPECT_FALSE(index.GetPending("p"));
  // Once the record is gone, a further removal reports false.
  EXPECT_FALSE(index.RemovePending("p"));
}

// Eight threads announce the same name at once. The lookup-and-store inside AddPending is one
// locked step, so exactly one call returns true.
TEST_F(CacheIndexTest, OneOfManyConcurrentAddPendingWins) {
  std::atomic<int> wins{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] { wins += CacheIndex::GetInstance().AddPending("same", 1) ? 1 : 0; });
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(1, wins.load());
}

TEST_F(CacheIndexTest, BundleAddKeepsTheFirstRecord) {
  BundleIndex& bundles = BundleIndex::GetInstance();
  EXPECT_TRUE(bundles.Add("b", MakeBundle("1")));
  // Unlike CacheIndex::Add, a second add under the same name is refused and the first record
  // stays.
  EXPECT_FALSE(bundles.Add("b", MakeBundle("2")));
  EXPECT_EQ("1", bundles.GetBundle("b")->version_);
  EXPECT_TRUE(bundles.Remove("b"));
  EXPECT_FALSE(bundles.Remove("b"));
  EXPECT_FALSE(bundles.GetBundle("b"));
}

TEST_F(CacheIndexTest, UrlAndRewriteMappings) {
  BundleIndex& bundles = BundleIndex::GetInstance();
  bundles.AddBundleNameMapping("u1", "b");
  bundles.AddBundleNameMapping("u2", "b");
  bundles.AddBundleNameMapping("u3", "c");
  bundles.AddBundleNameMapping("u4", "bb");
  // Removal drops every URL mapped to exactly "b": "u1" and "u2" go, while "bb" and "c" keep
  // theirs.
  bundles.RemoveBundleNameMapping("b");
  EXPECT_EQ("", bundles.GetBundleNameMapping("u1"));
  EXPECT_EQ("", bundles.GetBundleNameMapping("u2"));
  EXPECT_EQ("c", bundles.GetBundleNameMapping("u3"));
  EXPECT_EQ("bb", bundles.GetBundleNameMapping("u4"));

  bundles.AddRewriteMapping("b", "https://p/", "https://r/1");
  // The same prefix again replaces the earlier target, and a new prefix adds a second pair.
  bundles.AddRewriteMapping("b", "https://p/", "https://r/2");
  bundles.AddRewriteMapping("b", "https://q/", "https://r/3");
  EXPECT_EQ((BundleIndex::RewriteMap{{"https://p/", "https://r/2"}, {"https://q/", "https://r/3"}}),
            bundles.GetRewriteMappings("b"));
  // A bundle with no rewrites yields an empty map.
  EXPECT_TRUE(bundles.GetRewriteMappings("c").empty());
}

TEST_F(CacheIndexTest, BundleFolderNames) {
  struct Case {
    const char* name;
    bool folder;
  };
  const Case kCases[] = {
      {"bundle", true}, {"a.b", true},   {"..a", false}, {"", false},     {".", false},
      {"..", false},    {"a\\b", false}, {"a/b", false}, {"a..b", false}, {"\\", false},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.folder, IsBundleFolderName(c.name)) << c.name;
  // The explicit length keeps the NUL inside the name, and such a name is refused.
  EXPECT_FALSE(IsBundleFolderName(std::string("a\0b", 3)));
}

TEST_F(CacheIndexTest, MoveOldBundleDataMovesFoldersOfTheFormerLayout) {
  BundleIndex& bundles = BundleIndex::GetInstance();
  const std::string root = GetCacheRootDir();
  // Only the old folder: renamed.
  HostWrite(root + "only_old\\f1", "1");
  // Both: files move one by one, what is left goes with the old folder.
  HostWrite(root + "both\\f2", "2");
  HostWrite(root + "both\\sub\\f3", "3");
  HostWrite(GetBundleDir("both") + "\\kept", "k");
  for (const char* name : {"only_old", "both", "neither"})
    bundles.Add(name, MakeBundle("1"));
  IndexStorage::GetInstance().bundle_handler().Load();  // no file: nothing else loads
  bundles.MoveOldBundleData();

  // The old folders are gone, and "neither" gets no new folder since it had no data.
  EXPECT_FALSE(HostExists(root + "only_old"));
  EXPECT_EQ("1", HostRead(GetBundleDir("only_old") + "\\f1"));
  EXPECT_FALSE(HostExists(root + "both"));
  EXPECT_EQ("2", HostRead(GetBundleDir("both") + "\\f2"));
  EXPECT_EQ("k", HostRead(GetBundleDir("both") + "\\kept"));
  // In the "both" case only top-level files move: the nested folder does not appear in the new
  // layout, and the old folder is removed with it.
  EXPECT_FALSE(HostExists(GetBundleDir("both") + "\\sub"));
  EXPECT_FALSE(HostExists(GetBundleDir("neither")));
}

TEST_F(CacheIndexTest, MoveOldBundleDataNeverLeavesTheCache) {
  BundleIndex& bundles = BundleIndex::GetInstance();
  const std::string root = GetCacheRootDir();  // C:\app\files\drav\ in the test root
  HostWrite("C:\\app\\files\\outside\\secret", "s");
  HostWrite(root + "inside", "i");
  // Names that would make the old folder the data root or a place outside it.
  for (const char* name : {"", ".", "..", "..\\outside", "../outside", "a\\..\\..\\outside"}) {
    bundles.Add(name, MakeBundle("1"));
    HostWrite(GetBundleDir(name) + "\\present", "p");  // the "both exist" road
  }
  // A link from the data root to a folder outside is not followed.
  std::filesystem::create_directory_symlink(HostPath("C:\\app\\files\\outside"),
                                            HostPath(root + "linked"));
  bundles.Add("linked", MakeBundle("1"));
  HostWrite(GetBundleDir("linked") + "\\present", "p");

  bundles.MoveOldBundleData();

  // The file outside the cache, the file at the cache root, the link itself and the cache root all
  // survive. Nothing is copied through the link.
  EXPECT_EQ("s", HostRead("C:\\app\\files\\outside\\secret"));
  EXPECT_EQ("i", HostRead(root + "inside"));
  EXPECT_TRUE(HostExists(root + "linked"));
  EXPECT_FALSE(HostExists(GetBundleDir("linked") + "\\secret"));
  EXPECT_TRUE(std::filesystem::is_directory(HostPath(root)));
}

TEST_F(CacheIndexTest, DirectoryWalker) {
  const std::string root = GetCacheRootDir() + "walk";
  std::filesystem::create_directories(HostPath(root));
  {
    DirectoryWalker empty(root, true, kWalkFiles | kWalkFolders);
    // An empty folder yields the empty string, and yields it again on a second call.
    EXPECT_EQ("", empty.Next());
    EXPECT_EQ("", empty.Next());
  }
  HostWrite(root + "\\a", "12345");
  HostWrite(root + "\\d\\b", "");
  HostWrite(root + "\\d\\e\\c", "");
  struct Case {
    bool recursive;
    uint32_t types;
    std::set<std::string> want;
  };
  const Case kCases[] = {
      {false, kWalkFiles, {root + "\\a"}},
      {false, kWalkFolders, {root + "\\d"}},
      {true, kWalkFiles, {root + "\\a", root + "\\d\\b", root + "\\d\\e\\c"}},
      {true,
       kWalkFiles | kWalkFolders,
       {root + "\\a", root + "\\d", root + "\\d\\b", root + "\\d\\e", root + "\\d\\e\\c"}},
  };
  for (const Case& c : kCases) {
    DirectoryWalker walker(root, c.recursive, c.types);
    std::set<std::string> got;
    for (std::string path = walker.Next(); !path.empty(); path = walker.Next()) {
      // Each path may be returned only once.
      EXPECT_TRUE(got.insert(path).second) << path;
      if (path == root + "\\a") {
        // GetInfo describes the path that Next just returned.
        EXPECT_EQ(5u, walker.GetInfo()->size());
        EXPECT_FALSE(walker.GetInfo()->IsDirectory());
      }
    }
    // Without recursion only the top level is walked, and the type mask chooses files, folders or
    // both.
    EXPECT_EQ(c.want, got) << c.recursive << " " << c.types;
  }
}

}  // namespace
}  // namespace drav::cache::test
