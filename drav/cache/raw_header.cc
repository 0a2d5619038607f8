/*
 * Turns a header map into the stored header text and reads that text back. BuildRawHeader writes
 * one "name: value\r\n" line per entry in map order, then a closing "\r\n". ParseRawHeader splits
 * such text into a map, and GetValueFromRawHeader searches it for one value without parsing it.
 * The only state kept between calls is the shared empty text.
 */
#include "drav/cache/raw_header.h"

#include <cstdint>
#include <vector>

#include "drav/common/drav_log.h"
#include "drav/common/drav_utils.h"

namespace drav::cache {

namespace {

// CR and LF would end the line early (letting a value forge further header
// lines), NUL would cut the text where C strings read it.
bool HoldsLineBreakOrNul(const std::string& text) {
  // The explicit length 3 keeps the NUL in the search set; a plain literal would end at it and
  // search for CR and LF only.
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

}  // namespace

std::unique_ptr<BufferChunk> BuildRawHeader(const std::string& url,
                                            const std::map<std::string, std::string>& headers) {
  std::string text;
  for (const auto& [name, value] : headers) {
    if (HoldsLineBreakOrNul(name) || HoldsLineBreakOrNul(value))
      return nullptr;
    text += name;
    text += ": ";
    text += value;
    text += "\r\n";
  }
  text += "\r\n";
  // BufferChunk takes a 32-bit size, so longer text is refused here rather than cut short by the
  // cast below.
  if (text.size() > UINT32_MAX)
    return nullptr;
  return std::make_unique<BufferChunk>(text.data(), static_cast<uint32_t>(text.size()));
}

std::map<std::string, std::string> ParseRawHeader(const std::string& text) {
  std::map<std::string, std::string> headers;
  // The tests expect blank lines and empty values to be dropped. A line with a second ": " gives
  // three parts and is skipped, and emplace keeps the first of two equal names.
  for (const std::string& line : SplitString(text, "\r\n", false)) {
    std::vector<std::string> parts = SplitString(line, ": ", false);
    if (parts.size() == 2)
      headers.emplace(std::move(parts[0]), std::move(parts[1]));
  }
  return headers;
}

std::string GetValueFromRawHeader(const std::string& header_text, const std::string& name) {
  if (name.empty())
    return EmptyString();
  // Both copies are lowered, so the match ignores case and the returned value is lower case too.
  std::string text = header_text;
  std::string key = name;
  ToLowerInPlace(text);
  ToLowerInPlace(key);
  key += ':';
  // Only a line that begins with the whole name and its ":" names the
  // header; the same letters inside another name or a value do not.
  size_t line = 0;
  // Each pass tests the line that starts at `line`; on a miss it jumps past the next LF. E.g. with
  // "x-a: 1\na: 2\n" and key "a:", the test fails at 0, the LF is found at 6, and the match is at
  // 7.
  while (text.compare(line, key.size(), key) != 0) {
    line = text.find('\n', line);
    if (line == std::string::npos)
      return EmptyString();
    ++line;
  }
  // The value runs from just after the colon to the LF; TrimWhitespace removes a CR before the LF,
  // as the tests expect.
  const size_t start = line + key.size();
  const size_t end = text.find('\n', start);
  if (end == std::string::npos)
    return EmptyString();
  DravLog(__func__, 1, "cache", "start=%d, end=%d, len=%d", static_cast<int>(start),
          static_cast<int>(end), static_cast<int>(end - start));
  return TrimWhitespace(text.substr(start, end - start));
}

std::string ExtractMIMETypeFromMediaType(const std::string& media_type) {
  if (media_type.empty() || media_type == "*/*" || media_type.find('/') == std::string::npos)
    return EmptyString();
  // E.g. " text/html; charset=x": start is 1, stop is 10 at ";", and the blank scan leaves end at
  // 10, giving "text/html". A blank-only prefix before ";" makes start equal stop, which gives an
  // empty type.
  size_t start = media_type.find_first_not_of(" \t");
  if (start == std::string::npos)
    start = media_type.size();
  size_t stop = media_type.find_first_of(",;", start);
  if (stop == std::string::npos)
    stop = media_type.size();
  size_t end = start;
  for (size_t i = start; i < stop; ++i) {
    if (media_type[i] != ' ' && media_type[i] != '\t')
      end = i + 1;
  }
  const std::string type = media_type.substr(start, end - start);
  DravLog(__func__, 1, "cache", "start=%d,end=%d,len=%d,str=%s", static_cast<int>(start),
          static_cast<int>(end), static_cast<int>(end - start), type.c_str());
  return type;
}

const std::shared_ptr<StringRefImpl>& GetEmptyStringRef() {
  // A function-local static is built once, even when the first calls come at the same time.
  static const std::shared_ptr<StringRefImpl> empty = std::make_shared<StringRefImpl>(std::string());
  return empty;
}

}  // namespace drav::cache
