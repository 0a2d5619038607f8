/*
 * Tests the find-file calls against a real host directory tree. First, a table of cases checks the
 * pattern matcher on its own. Then FindFirstFileExW, FindNextFileW and FindClose run over C:\find,
 * which ToLinuxPath maps to a host directory. SetUp rebuilds the tree before each fixture test, so
 * no test sees another's leftovers. ListAll drains one search into a map keyed by name. It also
 * checks that the search ends with ERROR_NO_MORE_FILES and that FindClose succeeds, so every
 * listing test also checks how a search ends.
 */
#include "winsys/files_enum/files_enum.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "gtest/gtest.h"
#include "testing/utf16.h"
#include "winsys/paths/paths.h"

namespace winsys {
namespace {

// Only for failure messages: each non-ASCII UTF-16 unit becomes '?', so a pattern of one non-ASCII
// letter and a star prints as "?*".
std::string Narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text)
    out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

TEST(MatchesFindPattern, Table) {
  struct Case {
    const char16_t* pattern;
    const char16_t* name;
    bool match;
  };
  // The table fixes these rules. "*.tmp" needs the dot, so "tmp" fails. A trailing ".*" also
  // matches a name with no dot, as "noext" and "log" show. "?" stands for exactly one character.
  // The pair "xabyabab"/"xabyaba" shows that the last "ab" must end the name. An empty pattern
  // matches nothing.
  const Case kCases[] = {
      {u"*", u"anything.txt", true},
      {u"*", u".", true},
      {u"*.tmp", u"a.tmp", true},
      {u"*.tmp", u"A.TMP", true},
      {u"*.tmp", u"a.tmpx", false},
      {u"*.tmp", u"tmp", false},
      {u"*.tmp", u"x.y.tmp", true},
      {u"a?c", u"abc", true},
      {u"a?c", u"ac", false},
      {u"a?c", u"abbc", false},
      {u"*.*", u"noext", true},
      {u"*.*", u"a.b", true},
      {u"log.*", u"log", true},
      {u"log.*", u"log.1", true},
      {u"log.*", u"logs", false},
      {u"*ab*ab", u"xabyabab", true},
      {u"*ab*ab", u"xabyaba", false},
      {u"", u"a", false},
      {u"\u00e9*", u"\u00e9t\u00e9", true},
      {u"\u00c9*", u"\u00e9t\u00e9", false},  // Only ASCII case is folded.
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.match, MatchesFindPattern(c.pattern, c.name))
        << Narrow(c.pattern) << " / " << Narrow(c.name);
  }
}

class FindFileTest : public testing::Test {
 protected:
  void SetUp() override {
    linux_root_ = *ToLinuxPath(u"C:\\find");
    // Clears whatever an earlier test left, including a b.log made read-only, so every test starts
    // from the same tree.
    std::filesystem::remove_all(linux_root_);
    std::filesystem::create_directories(linux_root_ + "/sub");
    // Three regular files of sizes 3, 0 and 1, the directory sub, a link to sub and a link to a
    // missing target. The exact counts below depend on this set.
    Touch("a.tmp", 3);
    Touch("b.log", 0);
    Touch("\xc3\xa9t\xc3\xa9.tmp", 1);  // UTF-8 name
    ASSERT_EQ(0, symlink((linux_root_ + "/sub").c_str(), (linux_root_ + "/dirlink").c_str()));
    // The relative target resolves inside the root and names nothing there, so the link dangles.
    ASSERT_EQ(0, symlink("missing", (linux_root_ + "/dangling").c_str()));
  }

  void Touch(const std::string& name, int size) {
    std::ofstream(linux_root_ + "/" + name) << std::string(size, 'x');
  }

  // Every entry that the search reports, by name.
  std::map<std::u16string, WIN32_FIND_DATAW> ListAll(std::u16string_view spec) {
    std::map<std::u16string, WIN32_FIND_DATAW> found;
    WIN32_FIND_DATAW data;
    // The first entry arrives with this call, so the loop records it before the first
    // FindNextFileW.
    HANDLE find = FindFirstFileExW(spec, FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE)
      return found;
    do {
      // The map would silently overwrite a repeated name, so the check comes before the insert.
      EXPECT_FALSE(found.count(data.cFileName)) << "reported twice: " << Narrow(data.cFileName);
      found[data.cFileName] = data;
    } while (FindNextFileW(find, &data));
    // Tells a search that ran out of entries apart from one that FindNextFileW stopped with some
    // other error.
    EXPECT_EQ(ERROR_NO_MORE_FILES, GetLastError());
    EXPECT_TRUE(FindClose(find));
    return found;
  }

  std::string linux_root_;
};

TEST_F(FindFileTest, ListsEveryEntryWithItsKind) {
  auto found = ListAll(u"C:\\find\\*");
  // Eight entries: ".", "..", sub, the three files, dirlink and dangling, since "*" also matches
  // "." and "..".
  ASSERT_EQ(8u, found.size());
  EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, found[u"."].dwFileAttributes);
  EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, found[u".."].dwFileAttributes);
  EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, found[u"sub"].dwFileAttributes);
  EXPECT_EQ(FILE_ATTRIBUTE_NORMAL, found[u"a.tmp"].dwFileAttributes);
  EXPECT_EQ(3u, found[u"a.tmp"].nFileSizeLow);
  EXPECT_EQ(0u, found[u"a.tmp"].nFileSizeHigh);
  EXPECT_TRUE(found.count(u"\u00e9t\u00e9.tmp"));
  // A link to a directory carries both bits and the symlink tag in dwReserved0. The dangling link
  // has no target kind, so it carries only the reparse bit.
  EXPECT_EQ(FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY,
            found[u"dirlink"].dwFileAttributes);
  EXPECT_EQ(IO_REPARSE_TAG_SYMLINK, found[u"dirlink"].dwReserved0);
  EXPECT_EQ(FILE_ATTRIBUTE_REPARSE_POINT, found[u"dangling"].dwFileAttributes);

  // The times are those of the file, on the FILETIME scale.
  struct stat info;
  ASSERT_EQ(0, stat((linux_root_ + "/a.tmp").c_str(), &info));
  const FILETIME& written = found[u"a.tmp"].ftLastWriteTime;
  // Joins the two 32-bit halves. The expected value is seconds times 10,000,000 plus nanoseconds /
  // 100, both in 100 ns units, plus the fixed offset between the two scales' origins. For example,
  // tv_sec 1 and tv_nsec 500 give 10,000,005 plus the offset.
  const uint64_t file_time = (uint64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime;
  EXPECT_EQ(static_cast<uint64_t>(info.st_mtim.tv_sec) * 10'000'000 + info.st_mtim.tv_nsec / 100 +
                116'444'736'000'000'000ULL,
            file_time);
}

TEST_F(FindFileTest, PatternAndSeparatorForms) {
  struct Case {
    const char16_t* spec;
    size_t count;
  };
  // "*.tmp" finds a.tmp and the non-ASCII .tmp file, with either separator and with an upper-case
  // pattern. A lower-case drive letter still finds the single file. sub is empty, and dirlink
  // points at it, so both list only "." and "..".
  const Case kCases[] = {
      {u"C:\\find\\*.tmp", 2},      {u"C:/find/*.TMP", 2},
      {u"c:\\find\\a.tmp", 1},      {u"C:\\find\\sub\\*", 2},  // "." and ".."
      {u"C:\\find\\dirlink\\*", 2},  // searching through a link is allowed
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.count, ListAll(c.spec).size()) << Narrow(c.spec);

  // A host path works as well.
  EXPECT_EQ(2u, ListAll(u"" + test::Widen(linux_root_) + u"/*.tmp").size());
}

TEST_F(FindFileTest, ReadOnlyFileIsMarked) {
  // 0444 removes every write bit. The expected attributes are READONLY alone, not combined with
  // NORMAL.
  ASSERT_EQ(0, chmod((linux_root_ + "/b.log").c_str(), 0444));
  EXPECT_EQ(FILE_ATTRIBUTE_READONLY, ListAll(u"C:\\find\\b.log")[u"b.log"].dwFileAttributes);
}

TEST_F(FindFileTest, Failures) {
  struct Case {
    const char16_t* spec;
    DWORD error;
  };
  const Case kCases[] = {
      {u"C:\\find\\*.none", ERROR_FILE_NOT_FOUND},
      {u"C:\\find\\", ERROR_FILE_NOT_FOUND},  // empty pattern
      {u"C:\\missing\\*", ERROR_PATH_NOT_FOUND},
      {u"C:\\find\\a.tmp\\*", ERROR_PATH_NOT_FOUND},  // not a folder
      {u"\\\\server\\share\\*", 53},                  // ERROR_BAD_NETPATH
  };
  for (const Case& c : kCases) {
    WIN32_FIND_DATAW data;
    // Clears the last error first, so a value left over from an earlier case cannot satisfy the
    // check.
    SetLastError(0);
    EXPECT_EQ(INVALID_HANDLE_VALUE,
              FindFirstFileExW(c.spec, FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0))
        << Narrow(c.spec);
    EXPECT_EQ(c.error, GetLastError()) << Narrow(c.spec);
  }

  WIN32_FIND_DATAW data;
  // A null data pointer and, below, a non-null search filter each fail with
  // ERROR_INVALID_PARAMETER, even for a spec that would otherwise match.
  EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileExW(u"C:\\find\\*", FindExInfoBasic, nullptr,
                                                   FindExSearchNameMatch, nullptr, 0));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  int filter = 0;
  EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileExW(u"C:\\find\\*", FindExInfoBasic, &data,
                                                   FindExSearchNameMatch, &filter, 0));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

TEST_F(FindFileTest, HandlesOfOtherKindsAreRefused) {
  // Taken before anything opens, so the final check catches a leak from either the file handle or
  // the search.
  const int open_before = GetOpenHandleCountForTesting();
  HANDLE file = CreateFileW(u"C:\\find\\a.tmp", GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  WIN32_FIND_DATAW data;
  EXPECT_FALSE(FindNextFileW(file, &data));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  EXPECT_FALSE(FindClose(file));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  // CloseHandle succeeding shows that the refused FindClose left the file handle open.
  EXPECT_TRUE(CloseHandle(file));  // still open after the refused FindClose
  EXPECT_FALSE(FindNextFileW(nullptr, &data));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());

  // A finished search frees its handle.
  EXPECT_EQ(2u, ListAll(u"C:\\find\\*.tmp").size());
  EXPECT_EQ(open_before, GetOpenHandleCountForTesting());
}

}  // namespace
}  // namespace winsys
