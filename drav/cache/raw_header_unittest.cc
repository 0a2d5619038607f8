/*
 * Table-driven checks of the raw header functions: each test walks an array of cases and streams
 * the case text into any failure message. Building is checked by reading the chunk back through
 * ChunkText, and parsing and lookup by feeding hand-written header text. The last two tests cover
 * the shared empty text and BufferChunk's two constructors.
 */
#include "drav/cache/raw_header.h"

#include <map>
#include <string>

#include "gtest/gtest.h"

namespace drav::cache {
namespace {

using Headers = std::map<std::string, std::string>;

std::string ChunkText(const BufferChunk& chunk) {
  // Builds the string from data and size, so embedded NUL bytes are compared too.
  return std::string(reinterpret_cast<const char*>(chunk.data()), chunk.size());
}

TEST(RawHeaderTest, BuildWritesSortedLinesAndAClosingLine) {
  struct Case {
    Headers headers;
    const char* text;
  };
  // std::map orders names bytewise, so "a" precedes "b", and upper-case "Date" and "X-Empty" come
  // before "content-type". Blanks in values are written as given.
  const Case kCases[] = {
      {{}, "\r\n"},
      {{{"b", "2"}, {"a", "1"}}, "a: 1\r\nb: 2\r\n\r\n"},
      // Byte order: upper case before lower case; nothing is changed.
      {{{"content-type", " text/html "}, {"Date", "Mon"}, {"X-Empty", ""}},
       "Date: Mon\r\nX-Empty: \r\ncontent-type:  text/html \r\n\r\n"},
  };
  for (const Case& c : kCases) {
    std::unique_ptr<BufferChunk> chunk = BuildRawHeader("https://example.com/", c.headers);
    ASSERT_TRUE(chunk);
    EXPECT_EQ(c.text, ChunkText(*chunk));
    // The chunk holds exactly the text, with no terminator after it.
    EXPECT_EQ(std::string(c.text).size(), chunk->size());
  }
}

TEST(RawHeaderTest, ParseKeepsWellFormedLinesAndTheFirstOfTwoNames) {
  struct Case {
    const char* text;
    Headers headers;
  };
  // In the first case, "B: x: y" splits into three parts, "C: " leaves no value, and the second
  // "A" loses to the first, so only A: 1 remains. "NoSpace:1" has no ": " separator at all.
  const Case kCases[] = {
      {"A: 1\r\nB: x: y\r\nC: \r\nA: 2\r\n\r\n", {{"A", "1"}}},
      {"", {}},
      {"\r\n", {}},
      {"A: 1", {{"A", "1"}}},
      {"a: 1\r\n\r\nb: 2\r\n", {{"a", "1"}, {"b", "2"}}},  // Blank lines are skipped.
      {"NoSpace:1\r\nName: value with: colon\r\n", {}},
      {"K:  padded \r\n", {{"K", " padded "}}},
      {": nameless\r\n", {{"", "nameless"}}},
      {"A: 1\nB\r\n", {{"A", "1\nB"}}},  // Only CR LF ends a line.
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.headers, ParseRawHeader(c.text)) << c.text;
}

TEST(RawHeaderTest, BuildRefusesLineBreaksAndNulInNamesAndValues) {
  struct Case {
    const char* what;
    Headers headers;
  };
  // Each case has one refused byte somewhere, including after or before a valid header. The whole
  // build must give null, never a partial chunk.
  const Case kCases[] = {
      {"CR LF in a value", {{"a", "1\r\nSet-Cookie: x=1"}}},
      {"CR in a value", {{"a", "1\r2"}}},
      {"LF in a value", {{"a", "1\n2"}}},
      {"NUL in a value",
       {{"a", std::string("1\0"
                          "2",
                          3)}}},
      {"CR at the end of a value", {{"a", "1\r"}}},
      {"LF in a name", {{"x\ny", "1"}}},
      {"CR in a name", {{"x\r", "1"}}},
      {"NUL in a name", {{std::string("x\0", 2), "1"}}},
      {"a bad header after a good one", {{"a", "1"}, {"b", "2\n"}}},
      {"a bad header before a good one", {{"a", "\n"}, {"b", "2"}}},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(nullptr, BuildRawHeader("https://example.com/", c.headers)) << c.what;
  // Other control characters and ":" are not line breaks and stay.
  std::unique_ptr<BufferChunk> chunk = BuildRawHeader("https://example.com/", {{"a", "\t1:2\x7f"}});
  ASSERT_TRUE(chunk);
  EXPECT_EQ("a: \t1:2\x7f\r\n\r\n", ChunkText(*chunk));
}

TEST(RawHeaderTest, GetValueFindsTheWholeNameAtTheStartOfALine) {
  struct Case {
    const char* text;
    const char* name;
    const char* value;
  };
  // Lookup lowers the value as well as the name and trims blanks. It needs "name:" at a line start
  // with an LF somewhere after it; a space before the colon or a missing final LF gives empty.
  const Case kCases[] = {
      {"Content-Type: Text/HTML; charset=UTF-8\r\n", "Content-Type", "text/html; charset=utf-8"},
      {"content-type: a/b\r\n", "CONTENT-TYPE", "a/b"},
      {"Empty:\r\n", "Empty", ""},
      {"Blank: \t \r\n", "Blank", ""},
      {"Content-Type: text/html", "Content-Type", ""},  // No LF after the ":".
      {"Other: 1\r\n", "Content-Type", ""},
      {"Content-Type text/html\r\n", "Content-Type", ""},  // No ":" after the name.
      {"Content-Type : text/html\r\n", "Content-Type", ""},
      // The name inside another name, or inside a value, does not count.
      {"x-content-type: a\r\n", "content-type", ""},
      {"x-content-type: a\r\nContent-Type: b\r\n", "content-type", "b"},
      {"X-Type: 1\r\nContent-Type: a/b\r\n", "type", ""},
      {"X-Note: content-type: c\r\nContent-Type: a/b\r\n", "content-type", "a/b"},
      {"Content-Type-Options: n\r\nContent-Type: a/b\r\n", "content-type", "a/b"},
      {"Content: 1\r\nContent-Type: a/b\r\n", "content", "1"},
      // A later line; lines ended by LF alone count as lines too.
      {"A: 1\r\nB: 2\r\n", "b", "2"},
      {"A: 1\nB: 2\n", "B", "2"},
      {"A: 1\r\nA: 2\r\n", "a", "1"},  // The first of two.
      {"A: 1\r\nB: 2", "b", ""},       // The last line has no LF.
      {"A: 1\r\nB: 2\r\n", "", ""},    // No header has an empty name.
      {": 1\r\n", "", ""},
      {"", "A", ""},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.value, GetValueFromRawHeader(c.text, c.name)) << c.text << " / " << c.name;
}

TEST(RawHeaderTest, ExtractMimeTypeTakesTheTypeBeforeParameters) {
  struct Case {
    const char* media_type;
    const char* mime_type;
  };
  // Case is kept, inner blanks stay ("text / html"), and the type ends at the first "," or ";".
  const Case kCases[] = {
      {"  text/html ; charset=utf-8", "text/html"},
      {"text/html", "text/html"},
      {"\tImage/PNG,text/plain", "Image/PNG"},
      {"text / html;x", "text / html"},
      {"*/*", ""},
      {"", ""},
      {"texthtml", ""},
      {"   ;a/b", ""},
      {"a/b \t", "a/b"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.mime_type, ExtractMIMETypeFromMediaType(c.media_type)) << c.media_type;
}

TEST(RawHeaderTest, EmptyStringRefIsOneSharedEmptyText) {
  const std::shared_ptr<StringRefImpl>& empty = GetEmptyStringRef();
  ASSERT_TRUE(empty);
  // The same pointer on each call shows there is one shared object.
  EXPECT_EQ(empty.get(), GetEmptyStringRef().get());
  EXPECT_EQ(0u, empty->size());
  EXPECT_STREQ("", empty->data());
}

TEST(BufferChunkTest, CopiesOrZeroFills) {
  const BufferChunk copy("a\0b", 3);
  EXPECT_EQ(3u, copy.size());
  EXPECT_EQ(std::string("a\0b", 3), ChunkText(copy));
  // The count-only constructor zero-fills, and a count of zero gives an empty chunk.
  const BufferChunk zeros(4);
  EXPECT_EQ(std::string(4, '\0'), ChunkText(zeros));
  const BufferChunk none(0u);
  EXPECT_EQ(0u, none.size());
}

}  // namespace
}  // namespace drav::cache
