// The raw header text of a cached resource, as its header file holds it:
// for every header in byte-wise order of the names, "name: value\r\n", then
// one more "\r\n". Functions to build it from a header map, parse it back,
// look one value up, and take the MIME type out of a Content-Type value.
// No state but the shared empty header text; any thread.

#ifndef DRAV_CACHE_RAW_HEADER_H_
#define DRAV_CACHE_RAW_HEADER_H_

#include <map>
#include <memory>
#include <string>

#include "drav/cache/buffer_chunk.h"
#include "drav/cache/string_ref_impl.h"

namespace drav::cache {

// The raw header text of `headers` in a chunk of exactly its length; a map
// without headers gives "\r\n". Names and values are written unchanged;
// the URL does not enter the text. Null when a name or value holds CR, LF
// or NUL, or when the text would not fit a chunk's 32-bit size.
std::unique_ptr<BufferChunk> BuildRawHeader(const std::string& url,
                                            const std::map<std::string, std::string>& headers);

// The headers of a raw header text: each line split at ": " must give
// exactly a name and a non-empty value, other lines are skipped; the first
// of two equal names wins.
std::map<std::string, std::string> ParseRawHeader(const std::string& text);

// The lower-cased, trimmed value of the first line that begins with `name`
// (any case) directly followed by ":", up to the next "\n"; empty when no
// line names it, the name is empty, or no "\n" ends the value.
std::string GetValueFromRawHeader(const std::string& header_text, const std::string& name);

// The MIME type of a Content-Type value ("text/html" of " text/html;
// charset=utf-8"), case kept; empty for an empty value, "*/*" or a value
// without "/".
std::string ExtractMIMETypeFromMediaType(const std::string& media_type);

// The shared empty header text, made on first use.
const std::shared_ptr<StringRefImpl>& GetEmptyStringRef();

}  // namespace drav::cache

#endif  // DRAV_CACHE_RAW_HEADER_H_
