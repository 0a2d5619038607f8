/*
 * Tests the index storage's file format, loading rules and failure handling through the singletons
 * and the IndexTest fixture's clock g_now_ms, pumps, size total and event recorder. Byte-level
 * tests compare exact file contents; others check a round trip through Oracle, an outside reader
 * and writer of the same format, or through a restart with ResetForTesting, after which the next
 * lookup loads from the files. Failure tests write malformed files, cap the file size or kill a
 * child saver at random moments, then check that the previous index stays whole.
 */
#include "drav/cache/index_storage.h"

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "drav/cache/bundle_index.h"
#include "drav/cache/cache_config.h"
#include "drav/cache/cache_index.h"
#include "drav/cache/cache_paths.h"
#include "drav/cache/file_utils.h"
#include "drav/cache/index_entries.h"
#include "drav/cache/index_test_support.h"
#include "gtest/gtest.h"
#include "testing/folder_syncs.h"
#include "testing/test_child_process.h"

namespace drav::cache::test {
namespace {

using Entry = std::shared_ptr<CacheIndexEntry>;

Entry MakeEntry(uint64_t size,
                uint32_t used,
                uint64_t last_use,
                uint64_t flag,
                uint64_t max_age,
                uint64_t created,
                const std::string& path) {
  return std::make_shared<CacheIndexEntry>(size, used, last_use, flag, max_age, created, path);
}

std::shared_ptr<BundleIndexEntry> EmptyBundle() {
  return std::make_shared<BundleIndexEntry>("", "", "", std::map<std::string, std::string>{});
}

// Uppercase, two digits per byte, separated by spaces: the bytes 0x0A and 0xFF give "0A FF".
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty())
      out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

using IndexStorageTest = IndexTest;

// Each case builds an entry and compares the three fields the constructor may replace; the label
// names the failing case. A creation time exactly kMaxCreateTimeAgeMs old stays, and one
// millisecond older becomes now.
TEST_F(IndexStorageTest, EntryConstructorReplacesUnsetAndOutOfRangeValues) {
  const uint64_t now = kStartMs;
  const uint64_t oldest = now - kMaxCreateTimeAgeMs;
  struct Case {
    const char* label;
    uint64_t last_use, max_age, created;
    uint64_t want_last_use, want_max_age, want_created;
  };
  const Case kCases[] = {
      {"all set", 7, 9, now - 5, 7, 9, now - 5},
      {"last use 0 is now", 0, 9, now, now, 9, now},
      {"created 0 is now", 7, 9, 0, 7, 9, now},
      {"created in the future is now", 7, 9, now + 1, 7, 9, now},
      {"created 3600 days ago stays", 7, 9, oldest, 7, 9, oldest},
      {"created earlier is now", 7, 9, oldest - 1, 7, 9, now},
      {"180 days is the configured age", 7, kDefaultMaxAgeMarker, now, 7, 31'104'000, now},
      {"other ages stay", 7, kDefaultMaxAgeMarker + 1, now, 7, kDefaultMaxAgeMarker + 1, now},
  };
  for (const Case& c : kCases) {
    const CacheIndexEntry entry(1, 2, c.last_use, 3, c.max_age, c.created, "b");
    EXPECT_EQ(c.want_last_use, entry.last_use_time_) << c.label;
    EXPECT_EQ(c.want_max_age, entry.max_age_) << c.label;
    EXPECT_EQ(c.want_created, entry.create_or_last_modified_time_) << c.label;
  }
}

// The low five bits hold the type and bit 5 the deleted flag, so 0xC0 | 0x1F reads as type 31, not
// deleted.
TEST_F(IndexStorageTest, EntryFlagBitsAndText) {
  CacheIndexEntry entry(5, 1, 1, 0xC0 | 0x1F, 2, kStartMs, "b");
  EXPECT_EQ(31u, entry.GetType());
  EXPECT_FALSE(entry.IsDeleted());
  entry.SetType(22);
  entry.SetIsDeleted(true);
  EXPECT_EQ(22u, entry.GetType());
  EXPECT_TRUE(entry.IsDeleted());
  // Bits the cache does not use are kept.
  EXPECT_EQ(0xC0u | 0x20 | 22, entry.flag_);
  entry.SetIsDeleted(false);
  EXPECT_EQ(0xC0u | 22, entry.flag_);
  // 0xC0 | 22 is 214, which ToString prints after "flag_".
  EXPECT_EQ(
      "size_=5;used_times_=1;last_use_time_=1;flag_214;max_age_=2;"
      "create_or_last_modified_time_=1704067200000;middle_file_path_=b;type=22;isdel=0",
      entry.ToString());
}

// Checks the exact bytes of both files for one record each, and that both temporary files are gone
// once renamed.
TEST_F(IndexStorageTest, SavesTheByteExamples) {
  CacheIndex::GetInstance().Add("a", MakeEntry(5, 1, 1, 0, 2, 3, "b"));
  // The constructor takes a create time of 3 for "now"; the file keeps what
  // the record holds.
  CacheIndex::GetInstance().GetIndex("a")->create_or_last_modified_time_ = 3;
  BundleIndex::GetInstance().Add("k", EmptyBundle());
  IndexStorage::GetInstance().Save(true);
  EXPECT_EQ("67 31 2E 30 2E 30 2E 30 A1 61 61 86 05 01 01 00 02 03 61 62",
            Hex(HostRead(GetCacheIndexPath())));
  EXPECT_EQ("A1 61 6B 60 60 60 80", Hex(HostRead(GetBundleIndexPath())));
  EXPECT_FALSE(HostExists(GetCacheIndexTempPath()));
  EXPECT_FALSE(HostExists(GetBundleIndexTempPath()));
}

TEST_F(IndexStorageTest, Cbor2ReadsWhatWeWrite) {
  const std::string long_path(20000, 'p');  // longer than the writer's buffer
  CacheIndex& index = CacheIndex::GetInstance();
  // Values sit on both sides of each CBOR integer header length (23/24, 255/256, 65535/65536,
  // 2^32-1/2^32, up to 2^64-1), so every header form gets written.
  index.Add("ffffffffffffffff", MakeEntry(~0ull, 0xFFFFFFFF, ~0ull, ~0ull, ~0ull, kStartMs, "z"));
  index.Add("0000000000000001", MakeEntry(24, 255, 256, 65535, 65536, kStartMs - 1, long_path));
  index.Add("8000000000000000",
            MakeEntry(0x100000000ull, 23, 4294967295ull, 0x20, 0, kStartMs, "\xC3\xBC"));
  // 600 more records make the file span several buffer flushes.
  for (int i = 0; i < 600; ++i)
    index.Add("k" + std::to_string(1000 + i), MakeEntry(i, 1, 2, 3, 4, kStartMs, "bundle"));
  std::map<std::string, std::string> urls;
  for (int i = 0; i < 30; ++i)
    urls["f" + std::to_string(10 + i)] = "https://x.test/" + std::to_string(i);
  BundleIndex::GetInstance().Add("b2", std::make_shared<BundleIndexEntry>("n", "1.2", "u", urls));
  BundleIndex::GetInstance().Add("b1", EmptyBundle());
  IndexStorage::GetInstance().Save(true);

  std::string lines;
  ASSERT_TRUE(Oracle("read-cache", GetCacheIndexPath(), "", &lines));
  // The expected text lists the records in key order, as Oracle reads them back from the file.
  std::string want =
      "'1.0.0.0'\n"
      "('0000000000000001', [24, 255, 256, 65535, 65536, 1704067199999], '" +
      long_path +
      "')\n"
      "('8000000000000000', [4294967296, 23, 4294967295, 32, 0, 1704067200000], "
      "'\xC3\xBC')\n"
      "('ffffffffffffffff', [18446744073709551615, 4294967295, "
      "18446744073709551615, 18446744073709551615, 18446744073709551615, "
      "1704067200000], 'z')\n";
  for (int i = 0; i < 600; ++i) {
    want += "('k" + std::to_string(1000 + i) + "', [" + std::to_string(i) +
            ", 1, 2, 3, 4, 1704067200000], 'bundle')\n";
  }
  EXPECT_EQ(want, lines);

  ASSERT_TRUE(Oracle("read-bundle", GetBundleIndexPath(), "", &lines));
  std::string bundle = "['b1', '', '', '']\n['b2', 'n', '1.2', 'u'";
  for (const auto& [file, url] : urls)
    bundle += ", '" + file + "', '" + url + "'";
  EXPECT_EQ(bundle + "]\n", lines);
}

TEST_F(IndexStorageTest, ReadsWhatCbor2Writes) {
  // Records in no particular order, integers of every header length.
  ASSERT_TRUE(Oracle("write-cache", GetCacheIndexPath(),
                     "'9.9'\n"
                     "('zz', [18446744073709551615, 7, 1, 65536, 2, 1704067100000], 'bn')\n"
                     "('aa', [23, 4294967296, 24, 33, 15552000, 0], '')\n",
                     nullptr));
  ASSERT_TRUE(Oracle("write-bundle", GetBundleIndexPath(),
                     "['k2', 'name', '2.0', 'https://m.test/', 'f2', 'u2', 'f1', 'u1', 'f2', 'x']\n"
                     "['k1', '', '', '']\n",
                     nullptr));
  // This first lookup triggers the load of the files written above.
  CacheIndex& index = CacheIndex::GetInstance();
  Entry zz = index.GetIndex("zz");
  ASSERT_TRUE(zz);
  EXPECT_TRUE(IndexStorage::GetInstance().cache_handler().IsLoaded());
  EXPECT_EQ(~0ull, zz->size_);
  EXPECT_EQ(7u, zz->used_times_);
  EXPECT_EQ(1u, zz->last_use_time_);
  EXPECT_EQ(65536u, zz->flag_);
  EXPECT_EQ(2u, zz->max_age_);
  EXPECT_EQ(1704067100000u, zz->create_or_last_modified_time_);
  EXPECT_EQ("bn", zz->middle_file_path_);
  Entry aa = index.GetIndex("aa");
  ASSERT_TRUE(aa);
  EXPECT_EQ(23u, aa->size_);
  EXPECT_EQ(0u, aa->used_times_);  // cut to 32 bits
  EXPECT_EQ(24u, aa->last_use_time_);
  EXPECT_TRUE(aa->IsDeleted());  // bit 5 of 33
  EXPECT_EQ(31'104'000u, aa->max_age_);
  EXPECT_EQ(kStartMs, aa->create_or_last_modified_time_);
  EXPECT_EQ(2u, index.Size());
  // The deleted record does not count.
  EXPECT_EQ(~0ull, total_.total.load());

  BundleIndex::EntryPtr k2 = BundleIndex::GetInstance().GetBundle("k2");
  ASSERT_TRUE(k2);
  EXPECT_EQ("name", k2->name_);
  EXPECT_EQ("2.0", k2->version_);
  EXPECT_EQ("https://m.test/", k2->url_);
  // An equal file name keeps the first pair.
  EXPECT_EQ((std::map<std::string, std::string>{{"f1", "u1"}, {"f2", "u2"}}), k2->url_list_);
  ASSERT_TRUE(BundleIndex::GetInstance().GetBundle("k1"));
  EXPECT_TRUE(IndexStorage::GetInstance().bundle_handler().IsLoaded());
  // Event 5 arrives once, after the second of the two loads.
  EXPECT_EQ(std::vector<int32_t>{5}, events_.Events());
}

TEST_F(IndexStorageTest, IndexesSurviveARestart) {
  CacheIndex::GetInstance().Add("r1", MakeEntry(10, 3, 100, 4, 60, kStartMs - 9, "b"));
  BundleIndex::GetInstance().Add(
      "b", std::make_shared<BundleIndexEntry>(
               "b", "1.0", "m", std::map<std::string, std::string>{{"r1", "https://r.test/1"}}));
  IndexStorage::GetInstance().Save(true);

  // After the reset the index is empty until the lookup below loads the file, and the loaded size
  // refills the total.
  IndexStorage::ResetForTesting();
  EXPECT_EQ(0u, CacheIndex::GetInstance().Size());
  Entry r1 = CacheIndex::GetInstance().GetIndex("r1");
  ASSERT_TRUE(r1);
  EXPECT_EQ(
      "size_=10;used_times_=3;last_use_time_=100;flag_4;max_age_=60;"
      "create_or_last_modified_time_=1704067199991;middle_file_path_=b;type=4;isdel=0",
      r1->ToString());
  EXPECT_EQ(10u, total_.total.load());
  BundleIndex::EntryPtr b = BundleIndex::GetInstance().GetBundle("b");
  ASSERT_TRUE(b);
  EXPECT_EQ("1.0", b->version_);
  EXPECT_EQ("https://r.test/1", b->url_list_["r1"]);
}

// Each case restarts, writes a malformed cache file and expects the load to fail once, keeping
// only the records read before the bad item.
TEST_F(IndexStorageTest, MalformedFilesFailTheLoadOnceAndKeepWhatCameBefore) {
  const std::string kRecord = "61 61 86 05 01 01 00 02 03 61 62";  // "a": [...], "b"
  struct Case {
    const char* label;
    std::string hex;
    size_t records_kept;
  };
  const Case kCases[] = {
      {"array header says 5", "61 31 A1 61 61 85 05 01 01 00 02 61 62", 0},
      {"key is an integer", "61 31 A1 01 86 05 01 01 00 02 03 61 62", 0},
      {"no version", "A1 " + kRecord, 0},
      {"version not a text", "01 A0", 0},
      {"count is not a map", "61 31 81 " + kRecord, 0},
      {"text runs past the end", "61 31 A1 6A 61 62 63", 0},
      {"cut inside the third record",
       "61 31 A3 " + kRecord + " 61 63 86 05 01 01 00 02 03 61 62 61 64 86 05 01", 2},
      {"integer not in shortest form", "61 31 A1 61 61 86 18 05", 0},
  };
  for (const Case& c : kCases) {
    IndexStorage::ResetForTesting();
    HostWrite(GetCacheIndexPath(), Bytes(c.hex));
    LogCapture log;
    // The lookup triggers the load; in the cases that keep nothing, "a" must be missing.
    EXPECT_FALSE(CacheIndex::GetInstance().GetIndex("a") && c.records_kept == 0) << c.label;
    EXPECT_FALSE(IndexStorage::GetInstance().cache_handler().IsLoaded()) << c.label;
    EXPECT_TRUE(IndexStorage::GetInstance().cache_handler().LoadTried()) << c.label;
    EXPECT_EQ(c.records_kept, CacheIndex::GetInstance().Size()) << c.label;
    EXPECT_NE(std::string::npos, log.Text().find("CheckValue failed, line:")) << c.label;

    // Recorded as bad: a later lookup does not read the file again, even
    // once it holds a good index.
    HostWrite(GetCacheIndexPath(), Bytes("61 31 A1 61 78 86 05 01 01 00 02 03 61 62"));
    EXPECT_FALSE(CacheIndex::GetInstance().GetIndex("x")) << c.label;
    EXPECT_EQ(c.records_kept, CacheIndex::GetInstance().Size()) << c.label;
  }
}

TEST_F(IndexStorageTest, ARecordInMemoryIsNotReplacedOrCountedTwice) {
  CacheIndex::GetInstance().Add("a", MakeEntry(5, 1, 1, 0, 2, kStartMs, "mem"));
  total_.total = 5;
  // The file holds "a" again and a new "b"; only "b" joins, and only its 9 is added to the 5
  // already counted.
  HostWrite(GetCacheIndexPath(), Bytes("61 31 A2 61 61 86 07 01 01 00 02 03 61 66 "
                                       "61 62 86 09 01 01 00 02 03 61 66"));
  EXPECT_EQ("mem", CacheIndex::GetInstance().GetIndex("a")->middle_file_path_);
  EXPECT_EQ(9u, CacheIndex::GetInstance().GetIndex("b")->size_);
  EXPECT_EQ(5u + 9u, total_.total.load());
}

TEST_F(IndexStorageTest, AnEmptyIndexIsSavedAsAnEmptyFile) {
  CacheIndex::GetInstance().Add("a", MakeEntry(5, 1, 1, 0, 2, kStartMs, "b"));
  BundleIndex::GetInstance().Add("k", EmptyBundle());
  IndexStorage::GetInstance().Save(true);
  CacheIndex::GetInstance().Remove("a");
  BundleIndex::GetInstance().Remove("k");
  // Both saves still write a file after every record is removed; after the restart it loads as an
  // empty index and the load counts as a success.
  EXPECT_TRUE(IndexStorage::GetInstance().cache_handler().Save());
  EXPECT_TRUE(IndexStorage::GetInstance().bundle_handler().Save());
  EXPECT_EQ("67 31 2E 30 2E 30 2E 30 A0", Hex(HostRead(GetCacheIndexPath())));
  EXPECT_EQ("A0", Hex(HostRead(GetBundleIndexPath())));
  // Nothing comes back after a restart.
  IndexStorage::ResetForTesting();
  EXPECT_FALSE(CacheIndex::GetInstance().GetIndex("a"));
  EXPECT_FALSE(BundleIndex::GetInstance().GetBundle("k"));
  EXPECT_TRUE(IndexStorage::GetInstance().cache_handler().IsLoaded());
}

// A save is on storage when it returns (the index's folder is synced after
// the rename), so a crash never brings back the index from before it.
TEST_F(IndexStorageTest, ASaveWaitsForStorage) {
  // Counts folder syncs around one save; at least one must happen.
  const int syncs = winsys::test::FolderSyncs();
  EXPECT_TRUE(IndexStorage::GetInstance().cache_handler().Save());
  EXPECT_LE(1, winsys::test::FolderSyncs() - syncs);
}

TEST_F(IndexStorageTest, AStaleTemporaryFileIsNotPartOfTheSave) {
  // 30000 bytes of filler, longer than the save that follows, so any leftover would show in the
  // result.
  HostWrite(GetCacheIndexTempPath(), std::string(30000, 'x'));
  CacheIndex::GetInstance().Add("a", MakeEntry(5, 1, 1, 0, 2, 3, "b"));
  CacheIndex::GetInstance().GetIndex("a")->create_or_last_modified_time_ = 3;
  EXPECT_TRUE(IndexStorage::GetInstance().cache_handler().Save());
  // The same bytes as SavesTheByteExamples: nothing of the stale file remains.
  EXPECT_EQ("67 31 2E 30 2E 30 2E 30 A1 61 61 86 05 01 01 00 02 03 61 62",
            Hex(HostRead(GetCacheIndexPath())));
  EXPECT_FALSE(HostExists(GetCacheIndexTempPath()));
}

TEST_F(IndexStorageTest, AFailedSaveKeepsTheOldIndex) {
  // The 50 records saved here form the index that must survive.
  for (int i = 0; i < 50; ++i)
    CacheIndex::GetInstance().Add("old" + std::to_string(i), MakeEntry(i, 1, 1, 0, 2, 3, "b"));
  ASSERT_TRUE(IndexStorage::GetInstance().cache_handler().Save());
  const std::string old_bytes = HostRead(GetCacheIndexPath());
  // 500 more records make the new file exceed the 4096-byte limit set below.
  for (int i = 0; i < 500; ++i)
    CacheIndex::GetInstance().Add("new" + std::to_string(i), MakeEntry(i, 1, 1, 0, 2, 3, "b"));

  // A file size limit makes the writes fail part way, as a full disk would.
  struct rlimit saved;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
  struct rlimit limited = saved;
  limited.rlim_cur = 4096;
  // With SIGXFSZ ignored, a write past the limit returns an error instead of ending the test
  // process.
  signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limited));
  const bool saved_ok = IndexStorage::GetInstance().cache_handler().Save();
  // The limit is lifted before any check, so the reads below and later tests are not affected by
  // it.
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &saved));
  signal(SIGXFSZ, SIG_DFL);

  EXPECT_FALSE(saved_ok);
  EXPECT_EQ(old_bytes, HostRead(GetCacheIndexPath()));
  EXPECT_FALSE(HostExists(GetCacheIndexTempPath()));

  // A temporary file that cannot be removed (a folder with something in it)
  // fails the save too, and the index stays.
  HostWrite(GetCacheIndexTempPath() + "\\inner", "x");
  // Removing the stale temporary file fails here, so Save returns false before SaveImpl runs and
  // the target keeps its bytes.
  EXPECT_FALSE(IndexStorage::GetInstance().cache_handler().Save());
  EXPECT_EQ(old_bytes, HostRead(GetCacheIndexPath()));
}

TEST_F(IndexStorageTest, ConvertsTheFormerBundleIndex) {
  ASSERT_TRUE(
      Oracle("write-bundle", GetOldBundleIndexPath(), "['old', 'old', '3.0', 'm']\n", nullptr));
  // The bundle lookup loads by conversion: the record comes from the former file, which is then
  // deleted, and the new file holds the same record.
  BundleIndex::EntryPtr old = BundleIndex::GetInstance().GetBundle("old");
  ASSERT_TRUE(old);
  EXPECT_EQ("3.0", old->version_);
  EXPECT_TRUE(IndexStorage::GetInstance().bundle_handler().IsLoaded());
  EXPECT_FALSE(HostExists(GetOldBundleIndexPath()));
  std::string lines;
  ASSERT_TRUE(Oracle("read-bundle", GetBundleIndexPath(), "", &lines));
  EXPECT_EQ("['old', 'old', '3.0', 'm']\n", lines);
}

TEST_F(IndexStorageTest, FormerIndexFilesGo180SecondsAfterTheStorageIsMade) {
  HostWrite(GetOldCacheIndexPath(), "c");
  HostWrite(GetOldBundleIndexPath(), "b");
  IndexStorage::GetInstance();
  // One second short of the delay the task has not run yet; the next second makes it due.
  g_now_ms += kOldIndexDeleteDelayMs - 1000;
  RunPumps();
  EXPECT_TRUE(HostExists(GetOldCacheIndexPath()));
  EXPECT_TRUE(HostExists(GetOldBundleIndexPath()));
  g_now_ms += 1000;
  RunPumps();
  EXPECT_FALSE(HostExists(GetOldCacheIndexPath()));
  EXPECT_FALSE(HostExists(GetOldBundleIndexPath()));
}

TEST_F(IndexStorageTest, LoadingBothIndexesClearsTheCrashMarkers) {
  // With markers 1 and 3 present, loading only the cache index leaves them and sends no event.
  HostWrite(GetLoadingMarkerPath() + "1", "");
  HostWrite(GetLoadingMarkerPath() + "3", "");
  CacheIndex::GetInstance().GetIndex("a");
  EXPECT_TRUE(HostExists(GetLoadingMarkerPath() + "1"));
  EXPECT_TRUE(events_.Events().empty());
  BundleIndex::GetInstance().GetBundle("a");
  EXPECT_FALSE(HostExists(GetLoadingMarkerPath() + "1"));
  EXPECT_FALSE(HostExists(GetLoadingMarkerPath() + "3"));
  EXPECT_EQ(std::vector<int32_t>{5}, events_.Events());
}

TEST_F(IndexStorageTest, SaveWithoutSyncWritesOnThePumps) {
  CacheIndex::GetInstance().Add("a", MakeEntry(5, 1, 1, 0, 2, 3, "b"));
  BundleIndex::GetInstance().Add("k", EmptyBundle());
  IndexStorage::GetInstance().Save(false);
  // RunPumps runs both queued saves; the bundle file matches the bytes of a synchronous save.
  RunPumps();
  EXPECT_EQ("A1 61 6B 60 60 60 80", Hex(HostRead(GetBundleIndexPath())));
  EXPECT_TRUE(HostExists(GetCacheIndexPath()));
}

// A child saving resources in a loop, killed at random moments, always
// leaves index files that load whole, never fewer records than the run
// before saw, and no record whose body or header file is missing (the
// child writes a resource's files before its record).
TEST_F(IndexStorageTest, AKilledSaverAlwaysLeavesAWholeIndex) {
  // The seed is printed and attached to each failure so a failing run can be replayed.
  const unsigned seed = std::random_device()();
  std::mt19937 random(seed);
  size_t previous = 0;
  int cut_saves = 0;
  for (int run = 0; run < 50; ++run) {
    {
      winsys::test::TestChildProcess child(KV_DRAV_INDEX_SAVER);
      // The kill lands at a random moment after the child has saved one
      // more record (it writes the next body only once that save is done),
      // however slowly a loaded machine starts it.
      const std::string next_body = GetFullPathForFile(
          GetResourceFileName("https://resource.test/" + std::to_string(previous + 1)), "bundle",
          "1.0.0.0");
      // The wait gives up after 30 s even if the file never appears; the kill still happens and
      // the checks below still apply.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!HostExists(next_body) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      std::this_thread::sleep_for(
          std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 200)(random)));
      child.Kill();
    }
    // Counts kills that left a temporary file behind, that is, kills that landed inside a save;
    // the count is only reported.
    if (HostExists(GetCacheIndexTempPath()) || HostExists(GetBundleIndexTempPath()))
      ++cut_saves;
    // Resets to a fresh process state, so the lookups below load both files as the next start
    // would.
    IndexStorage::ResetForTesting();
    LogCapture log;
    CacheIndex::GetInstance().GetIndex("");
    BundleIndex::GetInstance().GetBundle("");
    ASSERT_TRUE(IndexStorage::GetInstance().cache_handler().IsLoaded())
        << "run " << run << " seed " << seed << "\n"
        << log.Text();
    ASSERT_TRUE(IndexStorage::GetInstance().bundle_handler().IsLoaded())
        << "run " << run << " seed " << seed << "\n"
        << log.Text();
    const auto records = CacheIndex::GetInstance().Snapshot();
    // A save only ever adds records, so a later run never loads fewer.
    ASSERT_GE(records.size(), previous) << "run " << run << " seed " << seed;
    previous = records.size();
    for (const auto& [name, entry] : records) {
      // Each record's body path is rebuilt from its key and bundle, with the version the child
      // uses.
      const std::string body = GetFullPathForFile(name, entry->middle_file_path_, "1.0.0.0");
      ASSERT_TRUE(HostExists(body)) << name << " run " << run;
      ASSERT_TRUE(HostExists(GetHeaderFilePath(body))) << name << " run " << run;
    }
  }
  // At least one record must have been saved across all runs.
  EXPECT_GT(previous, 0u) << "the saver never saved";
  std::cout << previous << " records after 50 runs, " << cut_saves << " kills during a save, seed "
            << seed << "\n";
}

}  // namespace
}  // namespace drav::cache::test
