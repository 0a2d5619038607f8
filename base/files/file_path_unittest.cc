/*
 * Table-driven tests of how FilePath parses and rewrites Windows-style paths that may mix
 * backslashes and forward slashes. The tests cover embedded NUL truncation, moves, splitting into
 * folder, base name and components, absoluteness, appending, extensions, parent checks, parent
 * references, equality and case-insensitive ordering, and text conversions. Most tests build a
 * local array of cases and loop over it, checking one FilePath method per case. Each check streams
 * the input through U8, so a failing case names the path that broke it.
 */
#include "base/files/file_path.h"

#include <sstream>
#include <string>
#include <vector>

#include "base/strings/utf_string_conversions.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using namespace std::string_literals;

// Test names print best as UTF-8.
std::string U8(std::u16string_view text) {
  // Used only after << on EXPECT_EQ, so the failure message shows the offending input as readable
  // UTF-8.
  return WideToUtf8(text);
}

// One input paired with one expected output value. DirName, BaseName, StripTrailingSeparators and
// Extension all share it, since each maps a path to a single string.
struct UnaryCase {
  const char16_t* input;
  const char16_t* expected;
};

TEST(FilePathTest, ConstructionCutsAtNul) {
  // The s suffix makes a std::u16string that keeps the embedded \0. A plain char16_t* would
  // already stop at the NUL, so this is what proves FilePath itself truncates at it.
  const FilePath path(u"C:\\a\0b"s);
  EXPECT_EQ(u"C:\\a", path.value());
  // Append and AddExtension truncate their argument at NUL too: "y\0z" appends only "y", and
  // "txt\0bad" adds only ".txt".
  EXPECT_EQ(u"x\\y", FilePath(u"x").Append(u"y\0z"s).value());
  EXPECT_EQ(u"x.txt", FilePath(u"x").AddExtension(u"txt\0bad"s).value());
}

TEST(FilePathTest, MoveLeavesSourceEmpty) {
  // The value is kept long so that it is more than a short literal, and the move has to hand over
  // a full string.
  FilePath source(u"C:\\some\\fairly\\long\\path\\beyond\\small\\buffers");
  FilePath target(std::move(source));
  // The checks rely on a moved-from FilePath being empty, for both move construction and move
  // assignment.
  EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(u"C:\\some\\fairly\\long\\path\\beyond\\small\\buffers", target.value());
  source = std::move(target);
  EXPECT_TRUE(target.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_FALSE(source.empty());
}

TEST(FilePathTest, DirName) {
  // Trailing separators go before the last component is cut, so "a\\b\\\\" gives "a". "a" and ""
  // both give ".". A drive or root is kept as it stands, so "C:" and "C:\\" map to themselves. A
  // leading pair of separators stays whole: "\\\\server" gives "\\\\", and so does "\\\\\\a".
  const UnaryCase kCases[] = {
      {u"C:\\a\\b", u"C:\\a"},
      {u"C:\\a", u"C:\\"},
      {u"C:\\", u"C:\\"},
      {u"C:", u"C:"},
      {u"C:a", u"C:"},
      {u"a", u"."},
      {u"", u"."},
      {u"\\a", u"\\"},
      {u"\\\\server", u"\\\\"},
      {u"\\\\server\\share", u"\\\\server"},
      {u"a\\b\\\\", u"a"},
      {u"/a/b", u"/a"},
      {u"/a", u"/"},
      {u"a/b\\c", u"a/b"},
      {u"C:/a/b/", u"C:/a"},
      {u"C:\\\\a", u"C:\\\\"},
      {u"\\\\\\a", u"\\\\"},
  };
  for (const UnaryCase& c : kCases)
    EXPECT_EQ(c.expected, FilePath(c.input).DirName().value()) << U8(c.input);
}

TEST(FilePathTest, BaseName) {
  // The base name of "C:\\" is the root separator and that of "C:" is empty. "\\\\" returns
  // itself, and a trailing separator is ignored, so "C:\\a\\b\\" gives "b".
  const UnaryCase kCases[] = {
      {u"C:\\a\\b\\", u"b"},
      {u"C:\\", u"\\"},
      {u"C:", u""},
      {u"\\\\", u"\\\\"},
      {u"a", u"a"},
      {u"C:a", u"a"},
      {u"/a/b", u"b"},
      {u"a\\b/c.txt", u"c.txt"},
      {u"\\\\server\\share", u"share"},
  };
  for (const UnaryCase& c : kCases)
    EXPECT_EQ(c.expected, FilePath(c.input).BaseName().value()) << U8(c.input);
}

TEST(FilePathTest, StripTrailingSeparators) {
  // Exactly two leading separators are kept, as in "\\\\". Three or four collapse to one "\\".
  // After a drive, "C:\\\\" is kept but "C:\\\\\\" becomes "C:\\". Otherwise all trailing
  // separators go: "a/b//" gives "a/b".
  const UnaryCase kCases[] = {
      {u"a\\b\\\\", u"a\\b"}, {u"\\\\", u"\\\\"},   {u"\\\\\\", u"\\"}, {u"C:\\\\", u"C:\\\\"},
      {u"C:\\\\\\", u"C:\\"}, {u"C:\\", u"C:\\"},   {u"/", u"/"},       {u"a/b//", u"a/b"},
      {u"\\", u"\\"},         {u"\\\\\\\\", u"\\"}, {u"", u""},
  };
  for (const UnaryCase& c : kCases)
    EXPECT_EQ(c.expected, FilePath(c.input).StripTrailingSeparators().value()) << U8(c.input);
}

TEST(FilePathTest, GetComponents) {
  struct Case {
    const char16_t* input;
    std::vector<std::u16string> expected;
  };
  // The drive and the root separator are separate components, and a leading double separator is
  // one component. ".." is kept as it is, with nothing resolved. An empty path and "." both give
  // no components.
  const Case kCases[] = {
      {u"", {}},
      {u"C:\\a\\b", {u"C:", u"\\", u"a", u"b"}},
      {u"\\\\server\\share\\x", {u"\\\\", u"server", u"share", u"x"}},
      {u"a\\b\\", {u"a", u"b"}},
      {u"C:a", {u"C:", u"a"}},
      {u".", {}},
      {u"/tmp/x", {u"/", u"tmp", u"x"}},
      {u"a\\..\\b", {u"a", u"..", u"b"}},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.expected, FilePath(c.input).GetComponents()) << U8(c.input);
}

TEST(FilePathTest, IsAbsolute) {
  struct Case {
    const char16_t* input;
    bool absolute;
  };
  // Drive plus separator is absolute, but a bare or drive-relative "C:a" is not. A single leading
  // backslash is not absolute, yet "/tmp/x" is. Any two leading separators, even a mixed "\\/",
  // count as absolute. "1:\\a" fails because the drive must be a letter.
  const Case kCases[] = {
      {u"C:\\a", true},  {u"c:/a", true}, {u"C:", false},        {u"C:a", false},
      {u"\\a", false},   {u"a", false},   {u"\\\\server", true}, {u"//server", true},
      {u"/tmp/x", true}, {u"", false},    {u"1:\\a", false},     {u"\\/x", true},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.absolute, FilePath(c.input).IsAbsolute()) << U8(c.input);
}

TEST(FilePathTest, Append) {
  struct Case {
    const char16_t* base;
    const char16_t* component;
    const char16_t* expected;
  };
  // The separator inserted is always a backslash, even after "/tmp". A trailing separator run on
  // the base is replaced, so "a\\\\\\" + "b" gives "a\\b". "." and "" as the base vanish. "C:" and
  // "\\\\" take the component with no separator added. An empty component leaves the base
  // unchanged.
  const Case kCases[] = {
      {u".", u"a", u"a"},
      {u"", u"a", u"a"},
      {u"C:", u"a", u"C:a"},
      {u"C:\\", u"a", u"C:\\a"},
      {u"a\\", u"b", u"a\\b"},
      {u"a", u"", u"a"},
      {u"a", u"..\\b", u"a\\..\\b"},
      {u"a/", u"b", u"a\\b"},
      {u"/tmp", u"x", u"/tmp\\x"},
      {u"\\\\", u"srv", u"\\\\srv"},
      {u".", u"", u"."},
      {u"a\\\\\\", u"b", u"a\\b"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.expected, FilePath(c.base).Append(c.component).value())
        << U8(c.base) << " + " << U8(c.component);
    // The FilePath overload must agree with the string overload for every case.
    EXPECT_EQ(c.expected, FilePath(c.base).Append(FilePath(c.component)).value())
        << U8(c.base) << " + " << U8(c.component);
  }
  // The bytes passed to AppendASCII are decoded as UTF-8 here: two bytes become the single
  // char16_t U+00E9.
  EXPECT_EQ(u"a\\\u00e9", FilePath(u"a").AppendASCII("\xc3\xa9").value());
}

TEST(FilePathTest, Extension) {
  // Only some double extensions are kept whole: ".tar.gz", ".b.zst" and ".user.js", in any letter
  // case. Other pairs, as in "a.toolong.gz" or "a.b.c", give only the last part. A name that
  // starts with a dot, like ".bashrc", is all extension. "." and ".." have none, and dots in
  // folder names are ignored.
  const UnaryCase kCases[] = {
      {u"a.txt", u".txt"},
      {u"a.tar.gz", u".tar.gz"},
      {u"a.TAR.GZ", u".TAR.GZ"},
      {u"a.toolong.gz", u".gz"},
      {u"a.b.zst", u".b.zst"},
      {u"prefs.user.js", u".user.js"},
      {u"prefs.USER.JS", u".USER.JS"},
      {u"a.b.c", u".c"},
      {u".bashrc", u".bashrc"},
      {u"dir.d\\file", u""},
      {u"dir.d\\x.gz", u".gz"},
      {u"a.", u"."},
      {u"..", u""},
      {u".", u""},
      {u"C:\\a.b\\c.d", u".d"},
  };
  for (const UnaryCase& c : kCases)
    EXPECT_EQ(c.expected, FilePath(c.input).Extension()) << U8(c.input);
}

TEST(FilePathTest, RemoveAddAndReplaceExtension) {
  struct Case {
    const char16_t* input;
    const char16_t* removed;
    const char16_t* added_txt;
    const char16_t* replaced_bad;
  };
  // A path made of ".." can take no extension, so adding or replacing one yields an empty path,
  // not "...txt". A root takes one literally, giving "C:\\.txt". ".json" counts as a single
  // extension, so "prefs.json" loses all of it.
  const Case kCases[] = {
      {u"a.txt", u"a", u"a.txt.txt", u"a.bad"},
      {u"a.tar.gz", u"a", u"a.tar.gz.txt", u"a.bad"},
      {u"a", u"a", u"a.txt", u"a.bad"},
      {u"a.", u"a", u"a.txt", u"a.bad"},
      {u"dir.d\\file", u"dir.d\\file", u"dir.d\\file.txt", u"dir.d\\file.bad"},
      {u"prefs.json", u"prefs", u"prefs.json.txt", u"prefs.bad"},
      {u"..", u"..", u"", u""},
      {u"C:\\", u"C:\\", u"C:\\.txt", u"C:\\.bad"},
      {u"", u"", u"", u""},
  };
  for (const Case& c : kCases) {
    const FilePath path(c.input);
    EXPECT_EQ(c.removed, path.RemoveExtension().value()) << U8(c.input);
    EXPECT_EQ(c.added_txt, path.AddExtension(u"txt").value()) << U8(c.input);
    EXPECT_EQ(c.replaced_bad, path.ReplaceExtension(u"bad").value()) << U8(c.input);
  }
  // A leading dot in the argument is optional. An empty or "." extension adds nothing, and
  // replacing with "" is the same as removing.
  EXPECT_EQ(u"a.txt", FilePath(u"a").AddExtension(u".txt").value());
  EXPECT_EQ(u"a", FilePath(u"a").AddExtension(u"").value());
  EXPECT_EQ(u"a", FilePath(u"a").AddExtension(u".").value());
  EXPECT_EQ(u"a", FilePath(u"a.txt").ReplaceExtension(u"").value());
  EXPECT_EQ(u"a.log", FilePath(u"a.txt").ReplaceExtension(u".log").value());
}

TEST(FilePathTest, MatchesExtension) {
  // The comparison ignores case and covers the whole (possibly double) extension, so ".gz" fails
  // on "x.tar.gz". The argument must include its dot. A path with no extension matches only "".
  EXPECT_TRUE(FilePath(u"setup.EXE").MatchesExtension(u".exe"));
  EXPECT_TRUE(FilePath(u"x.tar.gz").MatchesExtension(u".TAR.GZ"));
  EXPECT_FALSE(FilePath(u"x.tar.gz").MatchesExtension(u".gz"));
  EXPECT_FALSE(FilePath(u"setup.exe").MatchesExtension(u"exe"));
  EXPECT_FALSE(FilePath(u"setup").MatchesExtension(u".exe"));
  EXPECT_TRUE(FilePath(u"setup").MatchesExtension(u""));
}

TEST(FilePathTest, IsParentAndAppendRelativePath) {
  struct Case {
    const char16_t* parent;
    const char16_t* child;
    bool is_parent;
    const char16_t* relative;  // appended to "r" on success
  };
  // The drive letter and the UNC server name compare without case, but the rest of the path is
  // exact. A match must end at a component boundary, so "\\\\srv" is not a parent of
  // "\\\\srvx\\y". Equal paths, trailing-separator differences and an empty parent never count. On
  // failure out keeps "r". On success the relative part is joined with backslashes, even from
  // "/tmp/x/y".
  const Case kCases[] = {
      {u"C:\\a", u"c:\\a\\b", true, u"r\\b"},
      {u"C:\\a", u"C:\\A\\b", false, u"r"},
      {u"C:\\a", u"C:\\a", false, u"r"},
      {u"C:\\a", u"C:\\a\\", false, u"r"},
      {u"\\\\SERVER\\share", u"\\\\server\\share\\x", true, u"r\\x"},
      {u"\\\\server\\share", u"\\\\server\\SHARE\\x", false, u"r"},
      {u"\\\\srv", u"\\\\srvx\\y", false, u"r"},
      {u"C:\\a", u"D:\\a\\b", false, u"r"},
      {u"C:\\a", u"C:\\ab", false, u"r"},
      {u"a", u"a\\b\\c", true, u"r\\b\\c"},
      {u"/tmp", u"/tmp/x/y", true, u"r\\x\\y"},
      {u"", u"a", false, u"r"},
      {u"C:\\a\\b", u"C:\\a", false, u"r"},
  };
  for (const Case& c : kCases) {
    const FilePath parent(c.parent);
    const FilePath child(c.child);
    EXPECT_EQ(c.is_parent, parent.IsParent(child)) << U8(c.parent) << " / " << U8(c.child);
    FilePath out(u"r");
    EXPECT_EQ(c.is_parent, parent.AppendRelativePath(child, &out)) << U8(c.parent);
    EXPECT_EQ(c.relative, out.value()) << U8(c.parent) << " / " << U8(c.child);
  }
}

TEST(FilePathTest, ReferencesParent) {
  struct Case {
    const char16_t* input;
    bool references;
  };
  // A component counts when it is ".." once trailing spaces or tabs are dropped, as in ".. " and
  // "..\t". "..." counts as well, while ". ." and "..a" do not. A drive prefix is skipped, so
  // "C:.." counts.
  const Case kCases[] = {
      {u"a\\..\\b", true},  {u"a\\.. \\b", true}, {u"a\\. .\\b", false}, {u"a..b\\c", false},
      {u"..", true},        {u"..\\", true},      {u"...", true},        {u"..a", false},
      {u"a/../b", true},    {u"C:..", true},      {u"a\\..\t\\b", true}, {u"", false},
      {u"C:\\a\\..", true},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.references, FilePath(c.input).ReferencesParent()) << U8(c.input);
}

TEST(FilePathTest, Equality) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    bool equal;
  };
  // Only the drive letter is compared without case. Server names, other letters and the kind of
  // separator must match exactly.
  const Case kCases[] = {
      {u"c:\\x", u"C:\\x", true},  {u"C:\\A", u"c:\\A", true},
      {u"C:\\A", u"C:\\a", false}, {u"\\\\Srv\\x", u"\\\\srv\\x", false},
      {u"a\\b", u"a/b", false},    {u"", u"", true},
      {u"c:", u"C:", true},        {u"ab", u"AB", false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.equal, FilePath(c.a) == FilePath(c.b)) << U8(c.a) << " == " << U8(c.b);
    EXPECT_EQ(!c.equal, FilePath(c.a) != FilePath(c.b)) << U8(c.a) << " != " << U8(c.b);
  }
}

TEST(FilePathTest, CompareNoCase) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    int expected;
  };
  // The result is -1, 0 or 1, and a proper prefix sorts first. Case folding covers non-ASCII
  // letters, so accented Latin and Greek capitals equal their lower-case forms.
  const Case kCases[] = {
      {u"", u"", 0},
      {u"", u"a", -1},
      {u"a", u"", 1},
      {u"abc", u"ABC", 0},
      {u"abc", u"abd", -1},
      {u"abd", u"ABC", 1},
      {u"ab", u"abc", -1},
      {u"abc", u"AB", 1},
      {u"\u00e9t\u00e9", u"\u00c9T\u00c9", 0},
      {u"\u03b1", u"\u0391", 0},
      // Upper-cased "_" (0x5F) sorts after upper-case letters, as the upper
      // casing happens first.
      {u"_", u"a", 1},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.expected, FilePath::CompareNoCase(c.a, c.b)) << U8(c.a) << " vs " << U8(c.b);
  }
}

TEST(FilePathTest, Conversions) {
  EXPECT_EQ(u"C:\\\u00e9", FilePath::FromUTF8Unsafe("C:\\\xc3\xa9").value());
  // The literal is split because "\xffb" would be read as one hex escape. The invalid byte decodes
  // to U+FFFD and the "b" survives.
  EXPECT_EQ(u"a\ufffdb", FilePath::FromUTF8Unsafe("a\xff"
                                                  "b")
                             .value());
  EXPECT_EQ("C:\\\xc3\xa9", FilePath(u"C:\\\u00e9").AsUTF8Unsafe());
  EXPECT_EQ("C:\\x", FilePath(u"C:\\x").MaybeAsASCII());
  // MaybeAsASCII returns an empty string, not a lossy copy, as soon as any character is non-ASCII.
  EXPECT_EQ("", FilePath(u"C:\\\u00e9").MaybeAsASCII());
  EXPECT_EQ(u"abc", FilePath::FromASCII("abc").value());
  std::ostringstream stream;
  stream << FilePath(u"C:\\\u00e9");
  EXPECT_EQ("C:\\\xc3\xa9", stream.str());
  // A separator is added only when the path does not already end in one of either kind, and an
  // empty path stays empty.
  EXPECT_EQ(u"C:\\a\\", FilePath(u"C:\\a").AsEndingWithSeparator().value());
  EXPECT_EQ(u"C:\\a/", FilePath(u"C:\\a/").AsEndingWithSeparator().value());
  EXPECT_EQ(u"", FilePath().AsEndingWithSeparator().value());
}

}  // namespace
}  // namespace base
