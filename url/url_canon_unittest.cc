/*
 * Unit tests for the output buffers, the escaping helpers and the per-part canonicalisers that the
 * URL canonicaliser writes through. Buffer tests check growth, rewinding and how writes past the
 * growth limit are dropped; BufferAtGrowthLimit maps a large reserved region so a buffer starts
 * near that limit without touching most of its memory. The part tests often write a prefix to the
 * buffer first, so they also check that returned ranges are absolute offsets into the whole output
 * and leave out the ":", "?" or "#" separators.
 */
#include "url/url_canon.h"

#include <sys/mman.h>

#include <string>

#include "gtest/gtest.h"
#include "url/url_canon_internal.h"

namespace url {
namespace {

// The whole written content, as a string for comparison.
std::string BufferText(const CanonicalBuffer<char>& buffer) {
  return std::string(buffer.Data(), buffer.Length());
}

// An absent range maps to the marker "<absent>", so tests can tell it apart from a present range
// of length zero.
std::string RangeText(const CanonicalBuffer<char>& buffer, const UrlComponent& range) {
  if (!range.is_present())
    return "<absent>";
  return std::string(buffer.Data() + range.begin, static_cast<size_t>(range.len));
}

// A buffer whose storage already sits at the growth limit: 2^30 bytes of
// address space reserved without backing, so that only the pages written near
// the end cost memory.
class BufferAtGrowthLimit final : public CanonicalBuffer<char> {
 public:
  // 2^30 bytes, the capacity the buffer is given below.
  static constexpr size_t kLimit = size_t{1} << 30;

  // Sets the length so that exactly free_units bytes remain before capacity; free_units 4 leaves
  // room for "abcd" and nothing more.
  explicit BufferAtGrowthLimit(size_t free_units) {
    void* memory = mmap(nullptr, kLimit, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // With no mapping there is no storage for the fields below, so the test stops here.
    CHECK(memory != MAP_FAILED);
    data_ = static_cast<char*>(memory);
    capacity_ = kLimit;
    length_ = kLimit - free_units;
  }
  // Unmaps the same kLimit bytes that the constructor mapped.
  ~BufferAtGrowthLimit() override { munmap(data_, kLimit); }

  // Growth past the limit is refused before any resize is asked for.
  void Resize(size_t) override { IMMEDIATE_CRASH(); }

  // The last count bytes before the current length, which are the only pages the tests write.
  std::string Tail(size_t count) const { return std::string(data_ + length_ - count, count); }
};

// An empty string has no storage until the first write, which then yields capacity 32; a full
// inline buffer of 1024 doubles once to 2048 on the next byte.
TEST(CanonicalBufferTest, GrowsByDoublingFromSixteen) {
  std::string empty;
  StringCanonicalBuffer from_empty(&empty);
  EXPECT_EQ(nullptr, from_empty.Data());
  from_empty.PushBack('a');
  EXPECT_EQ(32u, from_empty.Capacity());

  InlineCanonicalBuffer<char, 1024> inline_buffer;
  const std::string full(1024, 'x');
  inline_buffer.Append(full.data(), full.size());
  EXPECT_EQ(1024u, inline_buffer.Capacity());
  inline_buffer.PushBack('y');
  EXPECT_EQ(2048u, inline_buffer.Capacity());
  EXPECT_EQ(full + "y", BufferText(inline_buffer));

  // A long run doubles as often as it needs in one step.
  InlineCanonicalBuffer<char, 4> small;
  const std::string run(100, 'r');
  small.Append("ab", 2);
  small.Append(run.data(), run.size());
  // 102 bytes are needed, so capacity goes 4, 8, 16, 32, 64, 128 within one Append.
  EXPECT_EQ(128u, small.Capacity());
  EXPECT_EQ("ab" + run, BufferText(small));
}

// Resize keeps the content, SetLength rewinds so the next PushBack overwrites from index 2, and
// after shrinking the capacity to 2, setting a length of 3 is fatal.
TEST(CanonicalBufferTest, ResizeAndRewind) {
  InlineCanonicalBuffer<char, 8> buffer;
  buffer.Append("abcdef", 6);
  buffer.Resize(64);
  EXPECT_EQ("abcdef", BufferText(buffer));
  buffer.SetLength(2);
  buffer.PushBack('z');
  EXPECT_EQ("abz", BufferText(buffer));
  // Shrinking below the length keeps what still fits.
  buffer.Resize(2);
  EXPECT_EQ("ab", BufferText(buffer));
  EXPECT_DEATH(buffer.SetLength(3), "");
}

// The string buffer starts at the string's existing length of 7 and appends after it.
TEST(CanonicalBufferTest, StringBufferAppendsAfterContentAndCompletes) {
  std::string text = "prefix:";
  StringCanonicalBuffer buffer(&text);
  EXPECT_EQ(7u, buffer.Length());
  const std::string body(40, 'b');
  buffer.Append(body.data(), body.size());
  // While writing, the string may be longer than the content; Complete trims it to the written
  // length, after which capacity equals the string size.
  EXPECT_GE(text.size(), 47u);
  buffer.Complete();
  EXPECT_EQ("prefix:" + body, text);
  EXPECT_EQ(text.size(), buffer.Capacity());
}

// Four free bytes take "abc" and 'd' exactly; the fifth byte sets the overflow flag and leaves the
// length at kLimit.
TEST(CanonicalBufferTest, WritesPastTheGrowthLimitAreDroppedAndRemembered) {
  BufferAtGrowthLimit buffer(4);
  buffer.Append("abc", 3);
  buffer.PushBack('d');
  EXPECT_FALSE(buffer.Overflowed());
  EXPECT_EQ("abcd", buffer.Tail(4));

  buffer.PushBack('e');
  EXPECT_TRUE(buffer.Overflowed());
  EXPECT_EQ(BufferAtGrowthLimit::kLimit, buffer.Length());

  // A run is dropped whole, and rewinding does not forget the loss.
  BufferAtGrowthLimit run_buffer(2);
  run_buffer.Append("xyz", 3);
  EXPECT_TRUE(run_buffer.Overflowed());
  // With 2 free bytes a 3-byte run writes none of them, so the length is unchanged.
  EXPECT_EQ(BufferAtGrowthLimit::kLimit - 2, run_buffer.Length());
  run_buffer.SetLength(0);
  EXPECT_TRUE(run_buffer.Overflowed());
}

// The canonical form equals the input, 23 bytes; exactly 23 free bytes succeed, 22 give an invalid
// result with the overflow flag set.
TEST(CanonicalBufferTest, UrlCutAtTheGrowthLimitIsInvalid) {
  const std::string url = "http://host/some/path?q";
  const std::string canonical = url;

  BufferAtGrowthLimit roomy(canonical.size());
  UrlParts parts;
  EXPECT_TRUE(CanonicalizeUrl(url.data(), static_cast<int32_t>(url.size()), &roomy, &parts));
  EXPECT_EQ(canonical, roomy.Tail(canonical.size()));

  BufferAtGrowthLimit tight(canonical.size() - 1);
  UrlParts cut_parts;
  EXPECT_FALSE(CanonicalizeUrl(url.data(), static_cast<int32_t>(url.size()), &tight, &cut_parts));
  EXPECT_TRUE(tight.Overflowed());
}

// Code points at the edges of the UTF-8 lengths: 0x7F is the last one-byte value, 0x7FF and 0x800
// sit either side of the two- to three-byte boundary, and 0x10FFFF is the highest; each byte comes
// out as an uppercase %XX.
TEST(UrlEscapeTest, Utf8Escapes) {
  struct Case {
    int32_t code_point;
    const char* expected;
  };
  const Case kCases[] = {
      {0x20, "%20"},
      {0x7F, "%7F"},
      {0xE9, "%C3%A9"},
      {0x7FF, "%DF%BF"},
      {0x800, "%E0%A0%80"},
      {0xFFFD, "%EF%BF%BD"},
      {0x1F600, "%F0%9F%98%80"},
      {0x10FFFF, "%F4%8F%BF%BF"},
  };
  for (const Case& c : kCases) {
    InlineCanonicalBuffer<char, 16> out;
    AppendUtf8Escaped(c.code_point, &out);
    EXPECT_EQ(c.expected, BufferText(out)) << std::hex << c.code_point;
  }
}

// The query class escapes space, quotes, '#', '<' and '>' and keeps '=' and '&'. An invalid byte
// becomes the UTF-8 of U+FFFD, escaped. The user info class keeps unreserved characters,
// sub-delimiters and '%', but escapes ':', '@', '/' and the brackets and symbols in the last case.
TEST(UrlEscapeTest, EscapedExceptByClass) {
  struct Case {
    std::string input;
    UrlCharClass char_class;
    const char* expected;
  };
  const Case kCases[] = {
      {"a=1 2&b='x'", kQueryChar, "a=1%202&b=%27x%27"},
      {"\"#<>", kQueryChar, "%22%23%3C%3E"},
      {"caf\xC3\xA9", kQueryChar, "caf%C3%A9"},
      {"a\xFF"
       "b",
       kQueryChar, "a%EF%BF%BDb"},
      // A truncated sequence consumes only its own bytes.
      {"\xE2\x82z", kQueryChar, "%EF%BF%BDz"},
      {"us er:@/", kUserInfoChar, "us%20er%3A%40%2F"},
      {"a!$%&()*+,-._~", kUserInfoChar, "a!$%&()*+,-._~"},
      {"[]^`{|};=?", kUserInfoChar, "%5B%5D%5E%60%7B%7C%7D%3B%3D%3F"},
  };
  for (const Case& c : kCases) {
    InlineCanonicalBuffer<char, 64> out;
    AppendEscapedExcept(c.input.data(), static_cast<int32_t>(c.input.size()), c.char_class, &out);
    EXPECT_EQ(c.expected, BufferText(out)) << c.input;
  }
}

TEST(UrlEscapeTest, LongQueriesMatchByteByByteEscaping) {
  // Long queries take a block-copy path first; the result must not depend on
  // where the first byte needing care falls.
  const std::string plain = "key=value&other=thing/with:colons;and@signs";
  // The plain text is 43 bytes, 86 doubled, so positions 0 to 69 move the special bytes across the
  // start and the first copy; the small inline buffer also has to grow along the way.
  for (size_t position = 0; position < 70; ++position) {
    std::string query = plain + plain;
    query.insert(position, " '\xC3\xA9<");
    std::string expected = plain + plain;
    // Only the inserted bytes change; '/', ':', ';', '@', '=' and '&' in the plain text are copied
    // as they are.
    expected.insert(position, "%20%27%C3%A9%3C");
    InlineCanonicalBuffer<char, 16> out;
    AppendEscapedExcept(query.data(), static_cast<int32_t>(query.size()), kQueryChar, &out);
    EXPECT_EQ(expected, BufferText(out)) << position;
  }
}

// A space and the control bytes 0x01 and 0x7F are escaped while '~' is kept; the valid two-byte
// sequence is escaped byte by byte, and the invalid 0xFF becomes an escaped U+FFFD.
TEST(UrlEscapeTest, InvalidTextEscaped) {
  InlineCanonicalBuffer<char, 64> narrow;
  const std::string bytes = "a b\x01\x7F~\xC3\xA9\xFF";
  AppendInvalidTextEscaped(bytes.data(), 0, static_cast<int32_t>(bytes.size()), &narrow);
  EXPECT_EQ("a%20b%01%7F~%C3%A9%EF%BF%BD", BufferText(narrow));

  InlineCanonicalBuffer<char, 64> wide;
  // The surrogate pair for U+1F600 is joined into one four-byte sequence.
  const std::u16string units = u"x y\u00E9\U0001F600";
  const std::u16string lone = std::u16string(1, char16_t{0xD800}) + u"z";
  AppendInvalidTextEscaped(units.data(), 0, static_cast<int32_t>(units.size()), &wide);
  // A lone high surrogate becomes U+FFFD and does not consume the following 'z'; both calls append
  // to the same buffer.
  AppendInvalidTextEscaped(lone.data(), 0, static_cast<int32_t>(lone.size()), &wide);
  EXPECT_EQ("x%20y%C3%A9%F0%9F%98%80%EF%BF%BDz", BufferText(wide));
}

// Valid input needs 4 UTF-16 units ('a', 'é' and a surrogate pair), fits the 8-unit buffer and
// returns true.
TEST(UrlEscapeTest, Utf8ToUtf16Lossy) {
  InlineCanonicalBuffer<char16_t, 8> out;
  const std::string good = "a\xC3\xA9\xF0\x9F\x98\x80";
  EXPECT_TRUE(Utf8ToUtf16Lossy(good.data(), static_cast<int32_t>(good.size()), &out));
  EXPECT_EQ(u"a\u00E9\U0001F600", std::u16string(out.Data(), out.Length()));

  InlineCanonicalBuffer<char16_t, 8> lossy;
  const std::string bad =
      "a\xFF"
      "b\xED\xA0\x80";
  // Any replacement makes the result false; only the first three units and the last one are
  // checked, so the number of U+FFFD units the trailing three bytes produce is left open.
  EXPECT_FALSE(Utf8ToUtf16Lossy(bad.data(), static_cast<int32_t>(bad.size()), &lossy));
  const std::u16string result(lossy.Data(), lossy.Length());
  EXPECT_EQ(u'a', result.front());
  EXPECT_EQ(u'\uFFFD', result[1]);
  EXPECT_EQ(u'b', result[2]);
  EXPECT_EQ(u'\uFFFD', result.back());
}

// Schemes are lowercased and may hold '+', '-' and '.' after a letter. A leading digit or '+', a
// space, '%' or a non-ASCII byte makes the scheme invalid, yet it is still written, with the
// offending bytes escaped.
TEST(UrlComponentCanonTest, Scheme) {
  struct Case {
    const char* input;
    const char* expected;
    bool valid;
  };
  const Case kCases[] = {
      {"Http", "http:", true},
      {"a+b-c.d", "a+b-c.d:", true},
      {"ht tp", "ht%20tp:", false},
      {"1http", "%31http:", false},
      {"+x", "%2Bx:", false},
      {"h%74tp", "h%74tp:", false},
      {"sch\xC3\xA9me", "sch%C3%A9me:", false},
  };
  for (const Case& c : kCases) {
    InlineCanonicalBuffer<char, 64> out;
    out.Append("<<", 2);
    UrlComponent range;
    const std::string input = c.input;
    EXPECT_EQ(c.valid,
              CanonicalizeSchemePart(
                  input.data(), UrlComponent(0, static_cast<int32_t>(input.size())), &out, &range))
        << c.input;
    EXPECT_EQ(std::string("<<") + c.expected, BufferText(out)) << c.input;
    EXPECT_EQ(2, range.begin) << c.input;
    // Drops the "<<" prefix and the trailing ':' to get the text the range should cover.
    EXPECT_EQ(BufferText(out).substr(2, BufferText(out).size() - 3), RangeText(out, range));
  }

  InlineCanonicalBuffer<char, 8> empty_out;
  UrlComponent range;
  // An absent scheme still writes a lone ':' and returns an empty range at its start.
  EXPECT_FALSE(CanonicalizeSchemePart("x", UrlComponent(), &empty_out, &range));
  EXPECT_EQ(":", BufferText(empty_out));
  EXPECT_EQ(UrlComponent(0, 0), range);
}

TEST(UrlComponentCanonTest, UserInfo) {
  struct Case {
    UrlComponent username;
    UrlComponent password;
    const char* expected;
    const char* out_username;
    const char* out_password;
  };
  // Ranges index "a b:pa@ss".
  const std::string text = "a b:pa@ss";
  // Username {0,3} is "a b" and password {4,5} is "pa@ss". An empty password writes no ':' and is
  // absent, and an empty username before a password is present with length zero. When both are
  // empty or absent, nothing is written and both stay absent.
  const Case kCases[] = {
      {{0, 3}, {4, 5}, "a%20b:pa%40ss@", "a%20b", "pa%40ss"},
      {{0, 3}, {4, 0}, "a%20b@", "a%20b", "<absent>"},
      {{0, 3}, UrlComponent(), "a%20b@", "a%20b", "<absent>"},
      {{0, 0}, {4, 5}, ":pa%40ss@", "", "pa%40ss"},
      {{0, 0}, {4, 0}, "", "<absent>", "<absent>"},
      {UrlComponent(), UrlComponent(), "", "<absent>", "<absent>"},
  };
  for (const Case& c : kCases) {
    InlineCanonicalBuffer<char, 64> out;
    UrlComponent username;
    UrlComponent password;
    EXPECT_TRUE(CanonicalizeUserInfoParts(text.data(), c.username, text.data(), c.password, &out,
                                          &username, &password));
    EXPECT_EQ(c.expected, BufferText(out)) << c.expected;
    EXPECT_EQ(c.out_username, RangeText(out, username)) << c.expected;
    EXPECT_EQ(c.out_password, RangeText(out, password)) << c.expected;
  }
}

TEST(UrlComponentCanonTest, Port) {
  struct Case {
    const char* port;  // null: absent
    int32_t default_port;
    const char* expected;
    bool valid;
  };
  // The port is written only when it differs from the default after parsing, so "0080" against 443
  // becomes ":80" and a default of -1 matches nothing. An empty port is treated like an absent
  // one. A value out of range or containing non-digits is still written, with escapes, but is
  // invalid.
  const Case kCases[] = {
      {"8080", 80, ":8080", true},  {"80", 80, "", true},       {"0080", 443, ":80", true},
      {"443", 443, "", true},       {"0", 80, ":0", true},      {"", 80, "", true},
      {nullptr, 80, "", true},      {"80", -1, ":80", true},    {"99999", 80, ":99999", false},
      {"8 0", 80, ":8%200", false}, {"+80", 80, ":+80", false},
  };
  for (const Case& c : kCases) {
    const std::string text = c.port ? c.port : "";
    const UrlComponent port =
        c.port ? UrlComponent(0, static_cast<int32_t>(text.size())) : UrlComponent();
    InlineCanonicalBuffer<char, 32> out;
    UrlComponent range;
    EXPECT_EQ(c.valid, CanonicalizePortPart(text.data(), port, c.default_port, &out, &range))
        << text;
    EXPECT_EQ(c.expected, BufferText(out)) << text;
    const std::string expected = c.expected;
    // The range excludes the ':' and is absent when nothing was written.
    EXPECT_EQ(expected.empty() ? "<absent>" : expected.substr(1), RangeText(out, range)) << text;
  }
}

TEST(UrlComponentCanonTest, Path) {
  struct Case {
    const char* input;  // null: absent
    const char* expected;
  };
  // Dot segments, including their %2E or %2e forms and ones split by backslashes, are removed, and
  // ".." never climbs above the root. Segments such as "..b", ".b", "b." and "..." are left alone.
  // Inside a segment, %2e decodes to '.' while %7e and malformed escapes stay as written.
  // Backslashes become '/', empty segments are kept, and the listed bytes are escaped.
  const Case kCases[] = {
      {nullptr, "/"},
      {"", "/"},
      {"a/b", "/a/b"},
      {"/./", "/"},
      {"/../", "/"},
      {"/..", "/"},
      {"/.", "/"},
      {"/a/./b/../c", "/a/c"},
      {"/a/b/..", "/a/"},
      {"/a/b/../../../../c", "/c"},
      {"/a/%2E%2e/b", "/b"},
      {"/a/%2e/b", "/a/b"},
      {"/a/..b", "/a/..b"},
      {"/a/.b", "/a/.b"},
      {"/a/b.", "/a/b."},
      {"/a/...", "/a/..."},
      {"/a%2eb", "/a.b"},
      {"./x", "/x"},
      {"../x", "/x"},
      {"/a b", "/a%20b"},
      {"/%7e", "/%7e"},
      {"/100%", "/100%"},
      {"/%zz%4", "/%zz%4"},
      {"\\a\\b", "/a/b"},
      {"/a\\..\\b", "/b"},
      {"/\"#<>?^`{|}", "/%22%23%3C%3E%3F%5E%60%7B%7C%7D"},
      {"/!$&'()*+,-:;=@[]_~", "/!$&'()*+,-:;=@[]_~"},
      {"/caf\xC3\xA9", "/caf%C3%A9"},
      {"/\x01\x7F", "/%01%7F"},
      {"//a//b", "//a//b"},
  };
  for (const Case& c : kCases) {
    const std::string text = c.input ? c.input : "";
    const UrlComponent path =
        c.input ? UrlComponent(0, static_cast<int32_t>(text.size())) : UrlComponent();
    InlineCanonicalBuffer<char, 64> out;
    out.Append("http://h", 8);
    UrlComponent range;
    EXPECT_TRUE(CanonicalizePathPart(text.data(), path, &out, &range));
    EXPECT_EQ(std::string("http://h") + c.expected, BufferText(out)) << text;
    EXPECT_EQ(c.expected, RangeText(out, range)) << text;
  }
}

TEST(UrlComponentCanonTest, PathSegmentsStayBelowTheirStart) {
  // Resolution writes a base directory and then the relative path; ".." may
  // climb back through the base but never above the path's start.
  InlineCanonicalBuffer<char, 64> out;
  out.Append("http://h/a/b/", 13);
  const std::string relative = "../../../c";
  CanonicalizePathSegments(relative.data(), UrlComponent(0, 10), 8, false, &out);
  EXPECT_EQ("http://h/c", BufferText(out));

  InlineCanonicalBuffer<char, 64> kept;
  kept.PushBack('/');
  const std::string backslashes = "a\\b";
  // With the flag set, the backslash is copied as it is instead of becoming a separator.
  CanonicalizePathSegments(backslashes.data(), UrlComponent(0, 3), 0, true, &kept);
  EXPECT_EQ("/a\\b", BufferText(kept));
}

TEST(UrlComponentCanonTest, QueryAndRef) {
  struct Case {
    const char* input;  // null: absent
    const char* query;
    const char* ref;
  };
  // An absent input writes nothing, and an empty one writes just the separator. The query escapes
  // the apostrophe and '#' but keeps '`', while the ref keeps the apostrophe and '#' but escapes
  // '`'; both keep '?' and braces and escape tabs.
  const Case kCases[] = {
      {nullptr, "", ""},
      {"", "?", "#"},
      {"a=1 2&b='x'", "?a=1%202&b=%27x%27", "#a=1%202&b='x'"},
      {"a b<c", "?a%20b%3Cc", "#a%20b%3Cc"},
      {"\"`>#?{}", "?%22`%3E%23?{}", "#%22%60%3E#?{}"},
      {"\xFF", "?%EF%BF%BD", "#%EF%BF%BD"},
      {"\xC3\xA9\t", "?%C3%A9%09", "#%C3%A9%09"},
  };
  for (const Case& c : kCases) {
    const std::string text = c.input ? c.input : "";
    const UrlComponent range =
        c.input ? UrlComponent(0, static_cast<int32_t>(text.size())) : UrlComponent();
    InlineCanonicalBuffer<char, 64> query_out;
    UrlComponent out_query;
    CanonicalizeQueryPart(text.data(), range, &query_out, &out_query);
    EXPECT_EQ(c.query, BufferText(query_out)) << text;
    EXPECT_EQ(c.input != nullptr, out_query.is_present()) << text;

    InlineCanonicalBuffer<char, 64> ref_out;
    UrlComponent out_ref;
    CanonicalizeRefPart(text.data(), range, &ref_out, &out_ref);
    EXPECT_EQ(c.ref, BufferText(ref_out)) << text;
    if (c.input) {
      // The ref range excludes its leading '#'.
      EXPECT_EQ(BufferText(ref_out).substr(1), RangeText(ref_out, out_ref)) << text;
    }
  }
}

}  // namespace
}  // namespace url
