#include "drav/cache/raw_header.h"

#include <map>
#include <string>

#include "gtest/gtest.h"

namespace drav::cache {
namespace {

using Headers = std::map<std::string, std::string>;

std::string ChunkText(const BufferChunk& chunk) {
  return std::string(reinterpret_cast<const char*>(chunk.data()), chunk.size());
}

TEST(RawHeaderTest, BuildWritesSortedLinesAndAClosingLine) {
  struct Case {
    Headers headers;
    const char* text;
  };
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
    EXPECT_EQ(std::string(c.text).size(), chunk->size());
  }
}

TEST(RawHeaderTest, ParseKeepsWellFormedLinesAndTheFirstOfTwoNames) {
  struct Case {
    const char* text;
    Headers headers;
  };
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

TEST(RawHeaderTest, GetValueLowerCasesAndTrimsTheFirstMatch) {
  struct Case {
    const char* text;
    const char* name;
    const char* value;
  };
  const Case kCases[] = {
      {"Content-Type: Text/HTML; charset=UTF-8\r\n", "Content-Type", "text/html; charset=utf-8"},
      {"content-type: a/b\r\n", "CONTENT-TYPE", "a/b"},
      {"Empty:\r\n", "Empty", ""},
      {"Blank: \t \r\n", "Blank", ""},
      {"Content-Type: text/html", "Content-Type", ""},  // No LF after the ":".
      {"Other: 1\r\n", "Content-Type", ""},
      {"Content-Type text/html\r\n", "Content-Type", ""},  // No ":" after the name.
      // The name matches anywhere, also inside another header.
      {"X-Type: 1\r\nContent-Type: a/b\r\n", "type", "1"},
      {"X-Note: content-type\r\nContent-Type: a/b\r\n", "content-type", "a/b"},
      {"A: 1\r\nB: 2\r\n", "", "1"},  // An empty name matches at the start.
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.value, GetValueFromRawHeader(c.text, c.name)) << c.text << " / " << c.name;
}

TEST(RawHeaderTest, ExtractMimeTypeTakesTheTypeBeforeParameters) {
  struct Case {
    const char* media_type;
    const char* mime_type;
  };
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
  EXPECT_EQ(empty.get(), GetEmptyStringRef().get());
  EXPECT_EQ(0u, empty->size());
  EXPECT_STREQ("", empty->data());
}

TEST(BufferChunkTest, CopiesOrZeroFills) {
  const BufferChunk copy("a\0b", 3);
  EXPECT_EQ(3u, copy.size());
  EXPECT_EQ(std::string("a\0b", 3), ChunkText(copy));
  const BufferChunk zeros(4);
  EXPECT_EQ(std::string(4, '\0'), ChunkText(zeros));
  const BufferChunk none(0u);
  EXPECT_EQ(0u, none.size());
}

}  // namespace
}  // namespace drav::cache
