#include "tools/resource_writer/resource_manifest.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <utility>

#include "base/strings/utf_string_conversions.h"

namespace resource_writer {

namespace {

using winsys::resource_format::ResourceKey;

std::string_view TrimEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  return line;
}

// Splits off the first blank-separated word of `*rest`.
std::string_view NextWord(std::string_view* rest) {
  const size_t start = rest->find_first_not_of(" \t");
  if (start == std::string_view::npos) {
    *rest = {};
    return {};
  }
  rest->remove_prefix(start);
  const size_t end = rest->find_first_of(" \t");
  std::string_view word = rest->substr(0, end);
  rest->remove_prefix(end == std::string_view::npos ? rest->size() : end);
  return word;
}

// The statements of a manifest or message table: one per line, blank lines
// and "#" comments skipped, with the line number for error texts.
class StatementReader {
 public:
  explicit StatementReader(std::string_view text) : text_(text) {}

  // The next statement's first word into `*word` and the rest into `*rest`;
  // false at the end of the text.
  bool Next(std::string_view* word, std::string_view* rest) {
    while (!text_.empty()) {
      const size_t end = text_.find('\n');
      const std::string_view line = TrimEnd(text_.substr(0, end));
      text_.remove_prefix(end == std::string_view::npos ? text_.size() : end + 1);
      ++line_number_;
      if (line.empty() || line[0] == '#')
        continue;
      *rest = line;
      *word = NextWord(rest);
      return true;
    }
    return false;
  }

  int line_number() const { return line_number_; }

 private:
  std::string_view text_;
  int line_number_ = 0;
};

// The text after the single blank that ends the previous word.
std::string_view RestOfLine(std::string_view rest) {
  return rest.empty() ? rest : rest.substr(1);
}

std::optional<uint32_t> ParseDecimal(std::string_view word, uint32_t max) {
  if (word.empty() || word.size() > 10)
    return std::nullopt;
  uint64_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > max)
    return std::nullopt;
  return static_cast<uint32_t>(value);
}

bool ToWide(std::string_view utf8, std::u16string* wide) {
  return base::Utf8ToWide(utf8.data(), utf8.size(), wide);
}

std::optional<ResourceKey> ParseKey(std::string_view word) {
  if (word.empty())
    return std::nullopt;
  if (word[0] >= '0' && word[0] <= '9') {
    std::optional<uint32_t> id = ParseDecimal(word, 0xFFFF);
    if (!id)
      return std::nullopt;
    return ResourceKey::Id(static_cast<uint16_t>(*id));
  }
  std::u16string name;
  if (!ToWide(word, &name))
    return std::nullopt;
  return ResourceKey::Name(std::move(name));
}

bool Unescape(std::string_view text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      *out += text[i];
      continue;
    }
    if (++i == text.size())
      return false;
    if (text[i] == 'n')
      *out += '\n';
    else if (text[i] == '\\')
      *out += '\\';
    else
      return false;
  }
  return true;
}

// The "$1" ... "$9" placeholders of `text`, sorted; "$$" is a literal "$".
std::vector<char16_t> Placeholders(std::u16string_view text) {
  std::vector<char16_t> found;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != u'$')
      continue;
    if (text[i + 1] >= u'1' && text[i + 1] <= u'9')
      found.push_back(text[i + 1]);
    ++i;
  }
  std::sort(found.begin(), found.end());
  return found;
}

bool ReadFile(const std::string& path, std::string* contents) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return false;
  contents->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return !file.bad();
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The file named by the rest of a line: blanks inside the name are kept, so
// that a path in a build folder with blanks can be named. An absolute name
// is taken as it is, so a manifest written into the build folder can name
// files of both the source and the build tree; any other is relative to the
// manifest's folder.
std::string ResolveRest(const std::string& folder, std::string_view rest) {
  const size_t start = rest.find_first_not_of(" \t");
  const std::string_view name =
      start == std::string_view::npos ? std::string_view() : rest.substr(start);
  if (!name.empty() && name[0] == '/')
    return std::string(name);
  return folder + "/" + std::string(name);
}

bool ParseHex(std::string_view text, std::vector<uint8_t>* bytes) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    return -1;
  };
  if (text.size() % 2 != 0)
    return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]);
    const int low = digit(text[i + 1]);
    if (high < 0 || low < 0)
      return false;
    bytes->push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return true;
}

}  // namespace

bool ParseStringTable(std::string_view text,
                      const std::string& origin,
                      std::map<uint32_t, std::u16string>* strings,
                      std::string* error) {
  std::vector<std::string> languages;
  std::string fallback;
  // The message being read: its base id and its texts by language position.
  struct Message {
    uint32_t base = 0;
    int line = 0;
    std::map<size_t, std::u16string> texts;
  };
  std::vector<Message> messages;
  StatementReader reader(text);
  auto fail_at = [&](int line, const std::string& what) {
    *error = origin + ":" + std::to_string(line) + ": " + what;
    return false;
  };
  auto fail = [&](const std::string& what) { return fail_at(reader.line_number(), what); };

  std::string_view word;
  std::string_view rest;
  while (reader.Next(&word, &rest)) {
    if (word == "languages") {
      if (!languages.empty())
        return fail("a second language list");
      for (std::string_view name = NextWord(&rest); !name.empty(); name = NextWord(&rest)) {
        if (std::find(languages.begin(), languages.end(), name) != languages.end())
          return fail("language " + std::string(name) + " listed twice");
        languages.emplace_back(name);
      }
      if (languages.empty())
        return fail("an empty language list");
    } else if (word == "fallback") {
      fallback = std::string(NextWord(&rest));
      if (std::find(languages.begin(), languages.end(), fallback) == languages.end())
        return fail("the fallback language is not in the language list");
    } else if (word == "message") {
      if (languages.empty() || fallback.empty())
        return fail("a message before the language list and the fallback language");
      std::optional<uint32_t> base = ParseDecimal(NextWord(&rest), 0xFFFF);
      if (!base || !NextWord(&rest).empty())
        return fail("a message needs one base id from 0 to 65535");
      if (*base + languages.size() - 1 > 0xFFFF)
        return fail("the message's ids exceed 65535");
      messages.push_back({*base, reader.line_number(), {}});
    } else {
      const auto language = std::find(languages.begin(), languages.end(), word);
      if (language == languages.end())
        return fail("unknown statement or language \"" + std::string(word) + "\"");
      if (messages.empty())
        return fail("a text outside a message");
      const size_t position = static_cast<size_t>(language - languages.begin());
      std::string unescaped;
      if (!Unescape(RestOfLine(rest), &unescaped))
        return fail("a bad escape (only \\n and \\\\ are known)");
      std::u16string wide;
      if (!ToWide(unescaped, &wide))
        return fail("the text is not UTF-8");
      if (wide.empty())
        return fail("an empty text");
      if (wide.size() > 0xFFFF)
        return fail("a text longer than 65535 UTF-16 units");
      if (!messages.back().texts.emplace(position, std::move(wide)).second)
        return fail("a second text in " + std::string(word));
    }
  }

  const size_t fallback_position = static_cast<size_t>(
      std::find(languages.begin(), languages.end(), fallback) - languages.begin());
  for (const Message& message : messages) {
    const auto english = message.texts.find(fallback_position);
    if (english == message.texts.end()) {
      return fail_at(message.line,
                     "message " + std::to_string(message.base) + " has no " + fallback + " text");
    }
    const std::vector<char16_t> wanted = Placeholders(english->second);
    for (const auto& [position, translation] : message.texts) {
      if (Placeholders(translation) != wanted) {
        return fail_at(message.line, "the " + languages[position] + " text of message " +
                                         std::to_string(message.base) +
                                         " does not use the placeholders of the " + fallback +
                                         " text");
      }
    }
    for (size_t k = 0; k < languages.size(); ++k) {
      const auto translation = message.texts.find(k);
      const std::u16string& chosen =
          translation != message.texts.end() ? translation->second : english->second;
      if (!strings->emplace(message.base + static_cast<uint32_t>(k), chosen).second) {
        return fail_at(message.line, "string id " + std::to_string(message.base + k) +
                                         " of message " + std::to_string(message.base) +
                                         " is taken");
      }
    }
  }
  return true;
}

std::vector<ResourceItem> BuildStringBlocks(const std::map<uint32_t, std::u16string>& strings) {
  std::vector<ResourceItem> blocks;
  auto it = strings.begin();
  while (it != strings.end()) {
    const uint32_t group = it->first >> 4;
    ResourceItem block;
    block.type = ResourceKey::Id(kStringType);
    block.name = ResourceKey::Id(static_cast<uint16_t>(group + 1));
    block.language = kStringLanguage;
    for (uint32_t entry = 0; entry < 16; ++entry) {
      std::u16string_view text;
      if (it != strings.end() && it->first == (group << 4 | entry)) {
        text = it->second;
        ++it;
      }
      block.data.push_back(static_cast<uint8_t>(text.size()));
      block.data.push_back(static_cast<uint8_t>(text.size() >> 8));
      for (char16_t unit : text) {
        block.data.push_back(static_cast<uint8_t>(unit));
        block.data.push_back(static_cast<uint8_t>(unit >> 8));
      }
    }
    blocks.push_back(std::move(block));
  }
  return blocks;
}

bool ReadManifest(const std::string& path,
                  std::vector<ResourceItem>* items,
                  std::vector<std::string>* inputs,
                  std::string* error) {
  std::string manifest;
  if (!ReadFile(path, &manifest)) {
    *error = path + ": cannot be read";
    return false;
  }
  inputs->push_back(path);
  const std::string folder = FolderOf(path);
  std::map<uint32_t, std::u16string> strings;
  StatementReader reader(manifest);
  auto fail = [&](const std::string& what) {
    *error = path + ":" + std::to_string(reader.line_number()) + ": " + what;
    return false;
  };

  std::string_view word;
  std::string_view rest;
  while (reader.Next(&word, &rest)) {
    if (word == "string_table") {
      if (rest.find_first_not_of(" \t") == std::string_view::npos)
        return fail("string_table needs a file name");
      const std::string table_path = ResolveRest(folder, rest);
      std::string table;
      if (!ReadFile(table_path, &table))
        return fail(table_path + " cannot be read");
      inputs->push_back(table_path);
      if (!ParseStringTable(table, table_path, &strings, error))
        return false;
      continue;
    }
    if (word != "resource")
      return fail("unknown statement \"" + std::string(word) + "\"");
    ResourceItem item;
    std::optional<ResourceKey> type = ParseKey(NextWord(&rest));
    std::optional<ResourceKey> name = ParseKey(NextWord(&rest));
    std::optional<uint32_t> language = ParseDecimal(NextWord(&rest), 0xFFFF);
    if (!type || !name || !language)
      return fail("a resource needs a type, a name and a language from 0 to 65535");
    item.type = std::move(*type);
    item.name = std::move(*name);
    item.language = static_cast<uint16_t>(*language);
    const std::string_view form = NextWord(&rest);
    if (form == "file") {
      if (rest.find_first_not_of(" \t") == std::string_view::npos)
        return fail("a file resource needs a file name");
      const std::string file_path = ResolveRest(folder, rest);
      std::string contents;
      if (!ReadFile(file_path, &contents))
        return fail(file_path + " cannot be read");
      inputs->push_back(file_path);
      item.data.assign(contents.begin(), contents.end());
    } else if (form == "text") {
      std::u16string wide;
      if (!ToWide(RestOfLine(rest), &wide))
        return fail("the text is not UTF-8");
      for (char16_t unit : wide) {
        item.data.push_back(static_cast<uint8_t>(unit));
        item.data.push_back(static_cast<uint8_t>(unit >> 8));
      }
    } else if (form == "bytes") {
      if (!ParseHex(NextWord(&rest), &item.data) || !NextWord(&rest).empty())
        return fail("bytes must be hex pairs");
    } else {
      return fail("a resource's data is \"file\", \"text\" or \"bytes\"");
    }
    items->push_back(std::move(item));
  }
  std::vector<ResourceItem> blocks = BuildStringBlocks(strings);
  std::move(blocks.begin(), blocks.end(), std::back_inserter(*items));
  return true;
}

std::string ResourceNoteSource(const std::string& blob_path, size_t blob_size) {
  std::string quoted;
  for (char c : blob_path) {
    if (c == '\\' || c == '"')
      quoted += '\\';
    quoted += c;
  }
  std::ostringstream out;
  out << "// Generated by resource_writer; do not edit.\n"
      << "// The module's resources as an ELF note, which the loader maps with the\n"
      << "// module and winsys/resources finds through the module's program headers.\n"
      << "asm(R\"kvrsrc(\n"
      << "  .pushsection .note.winsys_rsrc, \"a\", %note\n"
      << "  .balign 4\n"
      << "  .long " << sizeof(winsys::resource_format::kNoteOwner) << "\n"
      << "  .long " << blob_size << "\n"
      << "  .long " << winsys::resource_format::kNoteType << "\n"
      << "  .asciz \"" << winsys::resource_format::kNoteOwner << "\"\n"
      << "  .balign 4\n"
      << "  .incbin \"" << quoted << "\"\n"
      << "  .balign 4\n"
      << "  .popsection\n"
      << ")kvrsrc\");\n";
  return out.str();
}

std::string DependencyFile(const std::string& output, const std::vector<std::string>& inputs) {
  auto escape = [](const std::string& path) {
    std::string escaped;
    for (char c : path) {
      if (c == ' ' || c == '\\' || c == '#')
        escaped += '\\';
      if (c == '$')
        escaped += '$';
      escaped += c;
    }
    return escaped;
  };
  std::string text = escape(output) + ":";
  for (const std::string& input : inputs)
    text += " \\\n  " + escape(input);
  return text + "\n";
}

}  // namespace resource_writer
