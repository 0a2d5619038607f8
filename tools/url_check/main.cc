// url_check: canonicalises the URLs read from standard input and prints, for
// each line, one JSON object with the result.
//
//   url_check < lines
//
// An input line is either "input" or "input<TAB>base"; with a base, the input
// is resolved against the canonicalised base as a reference. Each output line
// is an object with the keys, in this order:
//   "input", "base" (only when given), "valid" (true/false),
//   "text" (the canonical text as written, also for an invalid URL),
//   "scheme", "username", "password", "host", "port", "path", "query", "ref"
//   (each the part's text, or null when the part is absent).
// Bytes that are not UTF-8 in an echoed input are shown as U+FFFD; canonical
// texts are always ASCII. Exit status: 0, or 1 when standard input could not
// be read.

#include <stdio.h>

#include <string>
#include <string_view>

#include "base/json/string_escape.h"
#include "url/url.h"
#include "url/url_parse.h"

namespace {

constexpr const char* kPartNames[url::kUrlComponentKindCount] = {
    "scheme", "username", "password", "host", "port", "path", "query", "ref",
};

void AppendKey(std::string_view key, std::string* out) {
  out->push_back('"');
  out->append(key);
  out->append("\":");
}

void AppendStringMember(std::string_view key, std::string_view value, std::string* out) {
  AppendKey(key, out);
  base::EscapeJsonString(value, true, out);
}

std::string Describe(std::string_view input,
                     const std::string_view* base_text,
                     const url::Url& url) {
  std::string out = "{";
  AppendStringMember("input", input, &out);
  out.push_back(',');
  if (base_text) {
    AppendStringMember("base", *base_text, &out);
    out.push_back(',');
  }
  AppendKey("valid", &out);
  out.append(url.valid() ? "true" : "false");
  out.push_back(',');
  AppendStringMember("text", url.text(), &out);
  for (int32_t i = 0; i < url::kUrlComponentKindCount; ++i) {
    out.push_back(',');
    const url::UrlComponent& part = url.parts().GetComponent(static_cast<url::UrlComponentKind>(i));
    if (!part.is_present()) {
      AppendKey(kPartNames[i], &out);
      out.append("null");
    } else {
      AppendStringMember(kPartNames[i], std::string_view(url.text()).substr(part.begin, part.len),
                         &out);
    }
  }
  out.push_back('}');
  return out;
}

std::string CheckLine(std::string_view line) {
  const size_t tab = line.find('\t');
  if (tab == std::string_view::npos)
    return Describe(line, nullptr, url::Url(line));
  const std::string_view input = line.substr(0, tab);
  const std::string_view base = line.substr(tab + 1);
  return Describe(input, &base, url::Url(base).Resolve(input));
}

}  // namespace

int main() {
  std::string line;
  int c;
  bool pending = false;
  while ((c = getchar()) != EOF) {
    if (c == '\n') {
      puts(CheckLine(line).c_str());
      line.clear();
      pending = false;
    } else {
      line.push_back(static_cast<char>(c));
      pending = true;
    }
  }
  if (ferror(stdin))
    return 1;
  if (pending)
    puts(CheckLine(line).c_str());
  return 0;
}
