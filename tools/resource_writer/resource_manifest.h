// Reading a resource manifest and the message tables it names, and writing
// the module resource blob with the source that links it into a module.
//
// A manifest is UTF-8 text, one statement per line; blank lines and lines
// starting with "#" are ignored. Type and name are decimal ids (0 to 65535)
// or names. A file name is the rest of its line (blanks inside it kept); one
// that starts with "/" is absolute, any other is relative to the manifest's
// folder, so a manifest made in the build folder can name files of the
// source tree and of the build tree alike.
//
//   resource <type> <name> <language> file <file>    the file's bytes
//   resource <type> <name> <language> text <text>    the rest of the line as
//                                                    UTF-16LE, without NUL
//   resource <type> <name> <language> bytes <hex>    hex pairs ("00ff1a")
//   string_table <file>                              a message table (below)
//
// A message table holds messages in several languages; the text of a
// message in the language at position k of the language list gets the
// string id base + k:
//
//   languages <name> <name> ...     once, before any message; the order
//                                   gives each language its position
//   fallback <name>                 the language whose text stands in for
//                                   a missing translation
//   message <base id>               starts a message
//   <language> <text>               its text in that language ("\n" and
//                                   "\\" are the only escapes)
//
// Every message needs its fallback text, and a translation must use the
// same "$1" ... "$9" placeholders as the fallback text. The strings become
// string-table blocks (type 6, language 1033): block (id >> 4) + 1 holds
// ids with the same id >> 4 as 16 entries, each a 16-bit length and that
// many UTF-16 units (length 0: no string).

#ifndef TOOLS_RESOURCE_WRITER_RESOURCE_MANIFEST_H_
#define TOOLS_RESOURCE_WRITER_RESOURCE_MANIFEST_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "winsys/resources/resource_format.h"

namespace resource_writer {

using winsys::resource_format::ResourceItem;

// The string type and the language the string blocks are stored under.
inline constexpr uint16_t kStringType = 6;
inline constexpr uint16_t kStringLanguage = 1033;

// Adds the strings of the message table `text` (named `origin` in errors)
// to `strings` by id. False with `error` set on any fault, including an id
// that `strings` already holds or that exceeds 65535.
bool ParseStringTable(std::string_view text,
                      const std::string& origin,
                      std::map<uint32_t, std::u16string>* strings,
                      std::string* error);

// The string-table blocks holding `strings`.
std::vector<ResourceItem> BuildStringBlocks(const std::map<uint32_t, std::u16string>& strings);

// Reads the manifest at `path` and every file it names. `inputs` receives
// the paths of the files read (the manifest first), for the build's
// dependency list.
bool ReadManifest(const std::string& path,
                  std::vector<ResourceItem>* items,
                  std::vector<std::string>* inputs,
                  std::string* error);

// The C++ source that places the blob file `blob_path` into a module as
// its resource note.
std::string ResourceNoteSource(const std::string& blob_path, size_t blob_size);

// A Makefile-style dependency line: `output` depends on `inputs`.
std::string DependencyFile(const std::string& output, const std::vector<std::string>& inputs);

}  // namespace resource_writer

#endif  // TOOLS_RESOURCE_WRITER_RESOURCE_MANIFEST_H_
