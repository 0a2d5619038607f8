#include "base/strings/string_util.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

// Readable failure messages for wide inputs.
std::string Narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      snprintf(buf, sizeof(buf), "\\u%04X", c);
      out += buf;
    }
  }
  return out;
}

// Checks the sets by value and by order, and that the terminating 0 of kWhitespaceWide lies
// outside the view: 25 units, not 26.
TEST(StringUtilTest, WhitespaceSets) {
  EXPECT_EQ(std::string_view("\t\v\f \n\r"), std::string_view(kWhitespaceAscii));
  const std::u16string_view wide(kWhitespaceWide);
  const char16_t kExpected[] = {0x0009, 0x000B, 0x000C, 0x0020, 0x000A, 0x000D, 0x0085,
                                0x00A0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                0x2029, 0x202F, 0x205F, 0x3000};
  EXPECT_EQ(std::u16string_view(kExpected, std::size(kExpected)), wide);
  EXPECT_EQ(25u, wide.size());
}

TEST(StringUtilTest, AsciiCaseConversionLeavesOtherUnitsAlone) {
  struct Case {
    std::string_view input;
    std::string_view lower;
    std::string_view upper;
  };
  // '@' '[' '`' '{' border the letter ranges; \xC3\x89 is a UTF-8 capital E acute.
  const Case kCases[] = {
      {"", "", ""},
      {"AbZz09", "abzz09", "ABZZ09"},
      {"@[`{", "@[`{", "@[`{"},
      {"\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9", "\xC3\x89T\xC3\xA9"},
      {std::string_view("A\0b", 3), std::string_view("a\0b", 3), std::string_view("A\0B", 3)},
  };
  // The last row holds an embedded NUL, so its views are built with explicit lengths, and all
  // three bytes must be converted.
  for (const Case& c : kCases) {
    EXPECT_EQ(c.lower, ToLowerAscii(c.input)) << c.input;
    EXPECT_EQ(c.upper, ToUpperAscii(c.input)) << c.input;
  }
  // The wide form lowers only ASCII: 0x00C9 and 0x0130 stay unchanged, and so do the bordering '@'
  // and '['.
  EXPECT_EQ(u"hello \u00C9\u0130 @[", ToLowerAscii(u"HeLLo \u00C9\u0130 @["));
}

TEST(StringUtilTest, StartsAndEndsWith) {
  struct Case {
    std::string_view text;
    std::string_view affix;
    CompareCase compare;
    bool starts;
    bool ends;
  };
  constexpr auto S = CompareCase::SENSITIVE;
  constexpr auto I = CompareCase::INSENSITIVE_ASCII;
  const Case kCases[] = {
      {"", "", S, true, true},
      {"abc", "", S, true, true},
      {"", "a", S, false, false},
      {"ab", "abc", S, false, false},
      {"ab", "abc", I, false, false},
      {"HELLO", "hel", S, false, false},
      {"HELLO", "hel", I, true, false},
      {"HELLO", "LLO", S, false, true},
      {"HELLO", "llo", I, false, true},
      {"abcabc", "abcabc", S, true, true},
      // Only A-Z fold: capital and small E acute differ in the second byte.
      {"\xC3\x89x", "\xC3\xA9", I, false, false},
      {"x\xC3\x89", "\xC3\xA9", I, false, false},
      {"@x", "`", I, false, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.starts, StartsWith(c.text, c.affix, c.compare)) << c.text << " / " << c.affix;
    EXPECT_EQ(c.ends, EndsWith(c.text, c.affix, c.compare)) << c.text << " / " << c.affix;
    // The wide forms agree on ASCII text.
    const std::u16string wide_text(c.text.begin(), c.text.end());
    const std::u16string wide_affix(c.affix.begin(), c.affix.end());
    // On a signed char, bytes of 0x80 and above are negative, so rows holding UTF-8 bytes skip the
    // wide check; widening them byte by byte would not give their UTF-16 form.
    if (std::all_of(c.text.begin(), c.text.end(), [](char ch) { return ch >= 0; }) &&
        std::all_of(c.affix.begin(), c.affix.end(), [](char ch) { return ch >= 0; })) {
      EXPECT_EQ(c.starts, StartsWith(wide_text, wide_affix, c.compare)) << c.text;
      EXPECT_EQ(c.ends, EndsWith(wide_text, wide_affix, c.compare)) << c.text;
    }
  }
  // 0x00C9 and 0x00E9 differ only outside ASCII, so insensitive matching keeps them apart, while
  // 'T' against 't' folds.
  EXPECT_FALSE(StartsWith(u"\u00C9t\u00E9", u"\u00E9", CompareCase::INSENSITIVE_ASCII));
  EXPECT_TRUE(EndsWith(u"\u00C9T\u00E9", u"t\u00E9", CompareCase::INSENSITIVE_ASCII));
}

TEST(StringUtilTest, TrimAsciiWhitespace) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case kCases[] = {
      {"", ""},
      {" \t\v\f\r\n", ""},
      {"  a b  ", "a b"},
      {"\r\na\t", "a"},
      {"a", "a"},
      // Latin-1 NEL and no-break space are not ASCII whitespace.
      {"\x85 a \xA0", "\x85 a \xA0"},
      {std::string_view(" \0 ", 3), std::string_view("\0", 1)},
  };
  for (const Case& c : kCases) {
    const std::string_view trimmed = TrimAsciiWhitespace(c.input);
    EXPECT_EQ(c.expected, trimmed) << c.input;
    // An empty result may carry any pointer, so only a non-empty one is checked to lie inside the
    // input, which confirms a view rather than a copy.
    if (!trimmed.empty()) {
      EXPECT_GE(trimmed.data(), c.input.data()) << "result must view the input";
      EXPECT_LE(trimmed.data() + trimmed.size(), c.input.data() + c.input.size());
    }
  }
}

TEST(StringUtilTest, TrimWhitespace) {
  struct Case {
    std::u16string_view input;
    std::u16string_view expected;
  };
  const Case kCases[] = {
      {u"", u""},
      {std::u16string_view(kWhitespaceWide), u""},
      {u"\u3000\u00A0a\u2028", u"a"},
      {u" a \u3000b\n", u"a \u3000b"},
      // Zero width space is not whitespace.
      {u"\u200Ba\u200B", u"\u200Ba\u200B"},
      {u"\u2000\u200Ax\u205F\u202F\u1680\u0085", u"x"},
  };
  // Inner whitespace such as the 0x3000 between a and b is kept; only the ends are trimmed.
  for (const Case& c : kCases)
    EXPECT_EQ(c.expected, TrimWhitespace(c.input)) << Narrow(c.input);
}

TEST(StringUtilTest, CollapseWhitespace) {
  struct Case {
    std::u16string_view input;
    bool trim_line_breaks;
    std::u16string_view expected;
  };
  const Case kCases[] = {
      {u"", true, u""},
      {u"  \t \u3000 ", true, u""},
      {u"  \r\n  ", false, u""},
      {u"  a \t b \r\n c  ", true, u"a bc"},
      {u"  a \t b \r\n c  ", false, u"a b c"},
      {u"a\nb", true, u"ab"},
      {u"a\nb", false, u"a b"},
      {u"a  b", true, u"a b"},
      {u"a\u00A0\u2003b", true, u"a b"},
      // A line break anywhere in a run removes the whole run.
      {u"a \t\rb", true, u"ab"},
      {u"a\n \tb", true, u"ab"},
      {u"a \n", true, u"a"},
      {u"\na", true, u"a"},
      {u"x", false, u"x"},
  };
  // Trace of "  a \t b \r\n c  ": the run " \t " becomes a space, and the run " \r\n " holds a
  // break, so the flag removes it to give "a bc". Without the flag it also becomes a space, giving
  // "a b c". Leading and trailing runs go in both modes.
  for (const Case& c : kCases) {
    EXPECT_EQ(c.expected, CollapseWhitespace(c.input, c.trim_line_breaks))
        << Narrow(c.input) << " flag=" << c.trim_line_breaks;
  }
}

TEST(StringUtilTest, JoinStrings) {
  EXPECT_EQ("", JoinStrings(std::vector<std::string>{}, ", "));
  EXPECT_EQ("one", JoinStrings(std::vector<std::string>{"one"}, ", "));
  // An empty part keeps its place, so "a", "b", "", "c" gives two separators in a row.
  EXPECT_EQ("a, b, , c", JoinStrings(std::vector<std::string>{"a", "b", "", "c"}, ", "));
  EXPECT_EQ("abc", JoinStrings(std::vector<std::string>{"a", "b", "c"}, ""));
  EXPECT_EQ("x/y", JoinStrings(std::vector<std::string_view>{"x", "y"}, "/"));
  // Two empty parts still get a separator between them, so the result is one comma rather than
  // empty.
  EXPECT_EQ(u",", JoinStrings(std::vector<std::u16string>{u"", u""}, u","));
  EXPECT_EQ(u"\u00E9-\u3000", JoinStrings(std::vector<std::u16string>{u"\u00E9", u"\u3000"}, u"-"));
}

TEST(StringUtilTest, ConcatAndAppend) {
  EXPECT_EQ("", ConcatStrings(std::initializer_list<std::string_view>{}));
  EXPECT_EQ("abcde", ConcatStrings({"ab", "", "cde"}));
  EXPECT_EQ(u"\u00E9x", ConcatStrings({u"\u00E9", u"x"}));
  const std::vector<std::string_view> pieces = {"1", "22", "333"};
  // The vector converts to the span overload.
  EXPECT_EQ("122333", ConcatStrings(pieces));

  std::string text = "start";
  AppendStrings(&text, {"-", "", "end"});
  EXPECT_EQ("start-end", text);
  std::u16string wide = u"w";
  AppendStrings(&wide, {u"\u3000", u"z"});
  EXPECT_EQ(u"w\u3000z", wide);
}

TEST(StringUtilTest, AppendStringsMayReadFromTheDestination) {
  // Once with room to spare (no reallocation) and once past the capacity.
  for (const size_t reserve : {size_t{0}, size_t{1000}}) {
    std::string text = "0123456789abcdef";
    text.reserve(reserve);
    const std::string_view whole = text;
    // Every piece views `text` itself: 16 + 1 + 6 bytes are appended for a 39-byte result, and the
    // pieces must still read the original bytes if the growth moves the buffer.
    AppendStrings(&text, {whole, "|", whole.substr(10)});
    EXPECT_EQ("0123456789abcdef0123456789abcdef|abcdef", text) << "reserve " << reserve;
  }
}

TEST(StringUtilTest, ReplaceAndRemoveCharacters) {
  struct Case {
    std::string_view input;
    std::string_view chars;
    std::string_view with;
    bool replaced;
    std::string_view expected;
  };
  const Case kCases[] = {
      {"a+b/c", "+/", "-", true, "a-b-c"},    {"abc", "+/", "-", false, "abc"},
      {"abc", "", "-", false, "abc"},         {"", "a", "-", false, ""},
      {"a+b+", "+", "", true, "ab"},          {"+++", "+", "", true, ""},
      {"a'b'", "'", "\\'", true, "a\\'b\\'"}, {"xx", "x", "long", true, "longlong"},
      {"a.b", ".", "..", true, "a..b"},       {"a\nb\rc", "\r\n", "", true, "abc"},
  };
  for (const Case& c : kCases) {
    // Output starts out stale to show that it is overwritten, not appended to, even when nothing
    // is replaced.
    std::string output = "stale content";
    EXPECT_EQ(c.replaced, ReplaceCharacters(c.input, c.chars, c.with, &output)) << c.input;
    EXPECT_EQ(c.expected, output) << c.input;

    // In place, with and without room for growth.
    for (const size_t reserve : {size_t{0}, size_t{256}}) {
      std::string in_place(c.input);
      in_place.reserve(reserve);
      // Input and output alias here, so growing replacements such as "x" to "long" must not read
      // bytes that were already rewritten.
      EXPECT_EQ(c.replaced, ReplaceCharacters(in_place, c.chars, c.with, &in_place)) << c.input;
      EXPECT_EQ(c.expected, in_place) << c.input << " reserve " << reserve;
    }
    // Only rows with an empty replacement are removals, so only those rows also check
    // RemoveCharacters against the same expectation.
    if (c.with.empty()) {
      std::string removed;
      EXPECT_EQ(c.replaced, RemoveCharacters(c.input, c.chars, &removed)) << c.input;
      EXPECT_EQ(c.expected, removed) << c.input;
    }
  }

  // Growth that outgrows the short-string buffer rebuilds the text.
  std::string grown = "a,b,c,d,e,f,g";
  // Thirteen bytes with six commas become 7 + 6 × 11 = 73.
  EXPECT_TRUE(ReplaceCharacters(grown, ",", ", and then ", &grown));
  EXPECT_EQ("a, and then b, and then c, and then d, and then e, and then f, and then g", grown);

  std::u16string wide;
  EXPECT_TRUE(RemoveCharacters(u"\u00E9a\u00E9b\u3000", u"\u00E9\u3000", &wide));
  EXPECT_EQ(u"ab", wide);
  // Nothing matches, yet `wide` is still overwritten with a copy of the input, replacing the
  // earlier "ab".
  EXPECT_FALSE(RemoveCharacters(u"abc", u"\u00E9", &wide));
  EXPECT_EQ(u"abc", wide);
}

TEST(StringUtilTest, BoundedCopies) {
  struct Case {
    const char* src;
    size_t size;
    std::string_view written;  // including the terminator when one is written
  };
  const Case kCases[] = {
      {"hello", 0, ""},
      {"hello", 1, std::string_view("\0", 1)},
      {"hello", 3, std::string_view("he\0", 3)},
      {"hello", 5, std::string_view("hell\0", 5)},
      {"hello", 6, std::string_view("hello\0", 6)},
      {"hello", 9, std::string_view("hello\0", 6)},
      {"", 4, std::string_view("\0", 1)},
  };
  for (const Case& c : kCases) {
    char buffer[16];
    // Prefilling with '#' makes any byte written past the expected copy visible.
    memset(buffer, '#', sizeof(buffer));
    // The result is always strlen(src), 5 for "hello", whatever the size: size 3 writes "he" and a
    // terminator, and size 0 writes nothing.
    EXPECT_EQ(strlen(c.src), strlcpy(buffer, c.src, c.size)) << c.src << " size " << c.size;
    EXPECT_EQ(c.written, std::string_view(buffer, c.written.size())) << c.src << " " << c.size;
    for (size_t i = c.written.size(); i < sizeof(buffer); ++i)
      ASSERT_EQ('#', buffer[i]) << "wrote past the copy at " << i << " for size " << c.size;

    char16_t wide_buffer[16];
    std::fill(std::begin(wide_buffer), std::end(wide_buffer), u'#');
    const std::u16string wide_src(c.src, c.src + strlen(c.src));
    EXPECT_EQ(wide_src.size(), wcslcpy(wide_buffer, wide_src.c_str(), c.size));
    const std::u16string wide_written(c.written.begin(), c.written.end());
    EXPECT_EQ(wide_written, std::u16string_view(wide_buffer, wide_written.size()));
    for (size_t i = wide_written.size(); i < std::size(wide_buffer); ++i)
      ASSERT_EQ(u'#', wide_buffer[i]) << "wrote past the copy at " << i;
  }
  // With size 0 nothing is written, so a null destination passes and the result still reports the
  // 5 needed.
  EXPECT_EQ(5u, strlcpy(nullptr, "hello", 0));
}

TEST(StringUtilTest, ResizeForWrite) {
  std::u16string text = u"old";
  // A length of 1 leaves room only for the terminator, so the string becomes empty.
  char16_t* data = ResizeForWrite(&text, 1);
  EXPECT_EQ(text.data(), data);
  EXPECT_TRUE(text.empty());

  // Length 6 gives five units; the sixth place is the string's own terminator.
  data = ResizeForWrite(&text, 6);
  ASSERT_EQ(5u, text.size());
  EXPECT_EQ(text.data(), data);
  // Five units and the terminator's place may be written, as a system call would.
  EXPECT_EQ(4u, wcslcpy(data, u"abcd", 6));
  // The caller shrinks the string to what was written.
  text.resize(4);
  EXPECT_EQ(u"abcd", text);
}

TEST(StringUtilTest, EmptyStringIsShared) {
  const std::string& first = EmptyString();
  EXPECT_TRUE(first.empty());
  // Every call returns the same address.
  EXPECT_EQ(&first, &EmptyString());
}

TEST(StringUtilDeathTest, ContractBreaksStopTheProcess) {
  // Views that name no memory, in calls that would otherwise never read them.
  EXPECT_DEATH(StartsWith(std::u16string_view(nullptr, 1), u""), "");
  EXPECT_DEATH(EndsWith("", std::string_view(nullptr, 3)), "");
  std::string out;
  EXPECT_DEATH(ReplaceCharacters("", std::string_view(nullptr, 2), "-", &out), "");

  char buffer[16] = "hello";
  // Overlap stops the process in both orders: destination inside the source and source inside the
  // destination.
  EXPECT_DEATH(strlcpy(buffer + 1, buffer, 8), "");
  EXPECT_DEATH(strlcpy(buffer, buffer + 2, 8), "");
  char16_t wide[8] = u"abc";
  // Exact aliasing counts as overlap too.
  EXPECT_DEATH(wcslcpy(wide, wide, 4), "");

  std::u16string text;
  EXPECT_DEATH(ResizeForWrite(&text, 0), "");
  // max_size() + 2 asks for max_size() + 1 units, one past the largest string.
  EXPECT_DEATH(ResizeForWrite(&text, text.max_size() + 2), "");
}

}  // namespace
}  // namespace base
