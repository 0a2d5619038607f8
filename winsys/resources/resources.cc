/*
 * Implements the module-handle and resource calls by walking the loaded ELF modules with
 * dl_iterate_phdr. A ModuleQuery says which module to look for: the program, an exact image start,
 * an address inside the image, or a file name. VisitModule fills in the image start of the first
 * module that matches and the span of its resource note. DirectoryOf parses that span into a
 * ResourceDirectory again on each call, and the lookup, load and enumeration calls walk its
 * records in index order. A resource handle is a record address inside one module's mapped note
 * and is mapped back to an index, so it only works with the module it came from.
 */
#include "winsys/resources/resources.h"

#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "winsys/resources/resource_format.h"

namespace winsys {

namespace {

using resource_format::ResourceDirectory;
using resource_format::ResourceKey;

// What a walk of the loaded modules looks for, and what it found.
struct ModuleQuery {
  // Picks the match rule VisitModule applies; kProgram is the default, so a query left untouched
  // finds the program.
  enum class By { kProgram, kHandle, kAddress, kFileName } by = By::kProgram;
  // For kHandle this must equal the image start exactly; for kAddress it may be any byte within a
  // loadable segment.
  uintptr_t address = 0;
  std::string file_name;

  // Counts every module the walk reaches, loadable or not; the first one reached is taken as the
  // program.
  size_t visited = 0;
  // Outputs, written only by the matching module: whether one matched, its page-aligned image
  // start, and its resource note span if one of its note segments holds it.
  bool found = false;
  uintptr_t base = 0;
  std::optional<std::span<const uint8_t>> resources;
};

// Compares only the text after the last '/', byte by byte, folding just A–Z to lower case; e.g.
// "/usr/lib/libc.so.6" against "LIBC.SO.6" compares "libc.so.6" and matches, while UTF-8 bytes
// must be equal.
bool FileNameMatches(const char* path, const std::string& wanted) {
  std::string_view name(path ? path : "");
  const size_t slash = name.rfind('/');
  if (slash != std::string_view::npos)
    name.remove_prefix(slash + 1);
  // An empty last component never matches, not even an empty wanted name, so a failed program path
  // read cannot match anything.
  if (name.empty() || name.size() != wanted.size())
    return false;
  for (size_t i = 0; i < name.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(name[i]) != lower(wanted[i]))
      return false;
  }
  return true;
}

// Reads the program's path once through /proc/self/exe. The string is never destroyed, so the
// returned reference stays valid at any time, including during static destruction.
const std::string& ProgramFile() {
  static const std::string* const file = [] {
    char path[4096];
    // readlink writes no terminating NUL, so the string is built from the returned length; a
    // failure (-1) gives an empty string.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return new std::string(path, length > 0 ? static_cast<size_t>(length) : 0);
  }();
  return *file;
}

// dl_iterate_phdr calls this for each loaded module and stops at the first nonzero return, so it
// returns 1 only for the match, after filling the query's outputs.
int VisitModule(dl_phdr_info* info, size_t, void* data) {
  auto* query = static_cast<ModuleQuery*>(data);
  const bool is_program = query->visited++ == 0;  // The loader lists it first.
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  uintptr_t lowest = UINTPTR_MAX;
  bool contains_address = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD)
      continue;
    // The lowest p_vaddr among loadable segments marks where the image starts.
    lowest = std::min<uintptr_t>(lowest, header.p_vaddr);
    // The start is rounded down to a page and the end is not; e.g. with dlpi_addr 0x7f0000000000,
    // p_vaddr 0x1234 and 4096-byte pages, addresses from 0x7f0000001000 count.
    const uintptr_t start = info->dlpi_addr + (header.p_vaddr & ~(page - 1));
    const uintptr_t end = info->dlpi_addr + header.p_vaddr + header.p_memsz;
    if (query->address >= start && query->address < end)
      contains_address = true;
  }
  // A module without loadable segments has no image to match, but it has already been counted in
  // visited.
  if (lowest == UINTPTR_MAX)
    return 0;
  const uintptr_t base = info->dlpi_addr + (lowest & ~(page - 1));

  bool match = false;
  switch (query->by) {
    case ModuleQuery::By::kProgram:
      match = is_program;
      break;
    case ModuleQuery::By::kHandle:
      // Only the exact image start matches, so an address a few bytes into the image is no handle.
      match = base == query->address;
      break;
    case ModuleQuery::By::kAddress:
      match = contains_address;
      break;
    case ModuleQuery::By::kFileName:
      // The loader lists the program without a name; its file tells it.
      match =
          FileNameMatches(is_program ? ProgramFile().c_str() : info->dlpi_name, query->file_name);
      break;
  }
  if (!match)
    return 0;
  query->found = true;
  query->base = base;
  // Keeps the first note segment in which FindResourceNote finds the resource note. A module
  // matched without one still counts as found, with resources left empty.
  for (int i = 0; i < info->dlpi_phnum && !query->resources; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_NOTE)
      continue;
    std::span<const uint8_t> notes(
        reinterpret_cast<const uint8_t*>(info->dlpi_addr + header.p_vaddr), header.p_memsz);
    query->resources = resource_format::FindResourceNote(notes, header.p_align);
  }
  return 1;
}

bool RunQuery(ModuleQuery* query) {
  dl_iterate_phdr(&VisitModule, query);
  return query->found;
}

// The resources of `module` (null: the program). Sets the last error and
// gives nothing when the module is unknown or carries none.
std::optional<ResourceDirectory> DirectoryOf(HMODULE module) {
  // A null module leaves the default program query.
  ModuleQuery query;
  if (module) {
    query.by = ModuleQuery::By::kHandle;
    query.address = reinterpret_cast<uintptr_t>(module);
  }
  if (!RunQuery(&query)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return std::nullopt;
  }
  // A module with no resource note and one whose note fails to parse both end in
  // ERROR_RESOURCE_DATA_NOT_FOUND.
  std::optional<ResourceDirectory> directory;
  if (query.resources)
    directory = ResourceDirectory::Parse(*query.resources);
  if (!directory)
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
  return directory;
}

// The key a caller's type or name argument stands for; nothing for a null
// or empty name, or a "#..." form that is not a 16-bit decimal number.
std::optional<ResourceKey> KeyFromArgument(const char16_t* argument) {
  if (IS_INTRESOURCE(argument)) {
    // Null has the value 0, so it passes IS_INTRESOURCE and is refused here.
    if (!argument)
      return std::nullopt;
    return ResourceKey::Id(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(argument)));
  }
  std::u16string_view text(argument);
  if (text.empty())
    return std::nullopt;
  if (text[0] == u'#') {
    uint32_t id = 0;
    // A lone "#" and anything over five digits are refused before the arithmetic, so id stays at
    // most 99999 and cannot overflow; "#65536" passes this check but fails the range check, and
    // "#003" gives 3.
    if (text.size() == 1 || text.size() > 6)
      return std::nullopt;
    for (char16_t c : text.substr(1)) {
      if (c < u'0' || c > u'9')
        return std::nullopt;
      id = id * 10 + (c - u'0');
    }
    if (id > 0xFFFF)
      return std::nullopt;
    return ResourceKey::Id(static_cast<uint16_t>(id));
  }
  return ResourceKey::Name(std::u16string(text));
}

// Searches `directory` for (type, name) in `language`; LANG_NEUTRAL means
// neutral, then English (United States), then any language.
HRSRC FindIn(const ResourceDirectory& directory,
             const ResourceKey& type,
             const ResourceKey& name,
             LANGID language) {
  // These record how far the search got, which picks the error when nothing is returned.
  bool type_seen = false;
  bool name_seen = false;
  std::optional<size_t> us_english;
  std::optional<size_t> first;
  for (size_t i = 0; i < directory.record_count(); ++i) {
    const std::optional<ResourceDirectory::Entry> entry = directory.GetEntry(i);
    if (!entry || !resource_format::KeysMatch(entry->type, type))
      continue;
    type_seen = true;
    if (!resource_format::KeysMatch(entry->name, name))
      continue;
    name_seen = true;
    // An exact language match returns at once: the first such record in index order.
    if (entry->language == language)
      return directory.RecordAddress(i);
    // Only a neutral request remembers the first US English and the first record in any language;
    // they are used only after the whole scan has found no neutral record. Any other language
    // falls through to ERROR_RESOURCE_LANG_NOT_FOUND.
    if (language == LANG_NEUTRAL) {
      if (entry->language == kLangEnglishUs && !us_english)
        us_english = i;
      if (!first)
        first = i;
    }
  }
  if (us_english)
    return directory.RecordAddress(*us_english);
  if (first)
    return directory.RecordAddress(*first);
  // E.g. asking for RT_RCDATA id 1 in language 1036 when only other languages exist sees both the
  // type and the name, so the error is ERROR_RESOURCE_LANG_NOT_FOUND.
  SetLastError(!type_seen   ? ERROR_RESOURCE_TYPE_NOT_FOUND
               : !name_seen ? ERROR_RESOURCE_NAME_NOT_FOUND
                            : ERROR_RESOURCE_LANG_NOT_FOUND);
  return nullptr;
}

// The checked record `resource` of `module`; sets ERROR_INVALID_HANDLE when
// it is not one.
std::optional<ResourceDirectory::Entry> EntryOf(HMODULE module, HRSRC resource) {
  std::optional<ResourceDirectory> directory = DirectoryOf(module);
  if (!directory)
    return std::nullopt;
  // A handle that is not exactly one of this directory's record addresses gets no index, so
  // handles from another module or offset pointers are refused.
  std::optional<size_t> index = directory->IndexOfRecord(resource);
  std::optional<ResourceDirectory::Entry> entry;
  if (index)
    entry = directory->GetEntry(*index);
  if (!entry)
    SetLastError(ERROR_INVALID_HANDLE);
  return entry;
}

// The argument form of `key` for a callback: the id as a pointer, or
// `storage` holding the NUL-terminated name.
char16_t* ArgumentOf(const ResourceKey& key, std::u16string* storage) {
  // An id goes out as the pointer value, and storage stays untouched.
  if (key.is_id)
    return reinterpret_cast<char16_t*>(static_cast<uintptr_t>(key.id));
  *storage = key.name;
  return storage->data();
}

// Linear scan that uses the same KeysMatch comparison as the lookups, so a key counts as seen
// exactly when a lookup would match it.
bool Contains(const std::vector<ResourceKey>& keys, const ResourceKey& key) {
  for (const ResourceKey& seen : keys) {
    if (resource_format::KeysMatch(seen, key))
      return true;
  }
  return false;
}

}  // namespace

HMODULE GetModuleHandleW(const char16_t* module_name) {
  ModuleQuery query;
  if (module_name) {
    query.by = ModuleQuery::By::kFileName;
    // Loaded file names are bytes, so the UTF-16 name is encoded to UTF-8 before comparing; e.g.
    // U+00E7 becomes 0xC3 0xA7.
    for (const char16_t* p = module_name; *p; ++p) {
      // Loaded file names are bytes; a non-ASCII name is matched as UTF-8.
      const char32_t c = *p;
      if (c < 0x80) {
        query.file_name += static_cast<char>(c);
      } else if (c < 0x800) {
        query.file_name += static_cast<char>(0xC0 | (c >> 6));
        query.file_name += static_cast<char>(0x80 | (c & 0x3F));
      } else if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
        const char32_t full = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
        ++p;
        query.file_name += static_cast<char>(0xF0 | (full >> 18));
        query.file_name += static_cast<char>(0x80 | ((full >> 12) & 0x3F));
        query.file_name += static_cast<char>(0x80 | ((full >> 6) & 0x3F));
        query.file_name += static_cast<char>(0x80 | (full & 0x3F));
      } else {
        query.file_name += static_cast<char>(0xE0 | (c >> 12));
        query.file_name += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        query.file_name += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
  }
  if (!RunQuery(&query)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HMODULE>(query.base);
}

BOOL GetModuleHandleExW(DWORD flags, const char16_t* module_name, HMODULE* module) {
  constexpr DWORD kKnownFlags =
      GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
  // A null out pointer or any unknown flag bit is refused before anything else, and *module is
  // left untouched.
  if (!module || (flags & ~kKnownFlags) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Without FROM_ADDRESS the argument is a name; UNCHANGED_REFCOUNT alone changes nothing.
  if (!(flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)) {
    *module = GetModuleHandleW(module_name);
    return *module != nullptr;
  }
  ModuleQuery query;
  query.by = ModuleQuery::By::kAddress;
  query.address = reinterpret_cast<uintptr_t>(module_name);
  // A null address is reported as an unknown module, and *module is cleared on this failure.
  if (!module_name || !RunQuery(&query)) {
    *module = nullptr;
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  *module = reinterpret_cast<HMODULE>(query.base);
  return 1;
}

HRSRC FindResourceW(HMODULE module, const char16_t* name, const char16_t* type) {
  // FindResourceW takes the name before the type, and FindResourceExW takes the type first.
  return FindResourceExW(module, type, name, LANG_NEUTRAL);
}

HRSRC FindResourceExW(HMODULE module, const char16_t* type, const char16_t* name, LANGID language) {
  const std::optional<ResourceKey> type_key = KeyFromArgument(type);
  const std::optional<ResourceKey> name_key = KeyFromArgument(name);
  // The module is resolved before the keys are checked, so an unknown module reports
  // ERROR_MOD_NOT_FOUND even when the arguments are bad; after that the type is checked before the
  // name.
  std::optional<ResourceDirectory> directory = DirectoryOf(module);
  if (!directory)
    return nullptr;
  if (!type_key) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  if (!name_key) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return FindIn(*directory, *type_key, *name_key, language);
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
  std::optional<ResourceDirectory::Entry> entry = EntryOf(module, resource);
  // The result points into the mapped note, so no copy is made and no memory is owned.
  return entry ? entry->data.data() : nullptr;
}

// LoadResource already gives the data's address, so nothing is left to do here.
const void* LockResource(HGLOBAL resource_data) {
  return resource_data;
}

DWORD SizeofResource(HMODULE module, HRSRC resource) {
  std::optional<ResourceDirectory::Entry> entry = EntryOf(module, resource);
  return entry ? static_cast<DWORD>(entry->data.size()) : 0;
}

BOOL EnumResourceTypesW(HMODULE module, ENUMRESTYPEPROCW callback, LONG_PTR param) {
  std::optional<ResourceDirectory> directory = DirectoryOf(module);
  if (!directory)
    return 0;
  // The module is checked before the callback, so an unknown module reports ERROR_MOD_NOT_FOUND
  // even when the callback is null.
  if (!callback) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Holds the types reported so far, so each distinct type is reported once, at its first record.
  std::vector<ResourceKey> seen;
  for (size_t i = 0; i < directory->record_count(); ++i) {
    std::optional<ResourceDirectory::Entry> entry = directory->GetEntry(i);
    if (!entry || Contains(seen, entry->type))
      continue;
    seen.push_back(entry->type);
    // Fresh storage for each call, so a name pointer is valid only during that callback.
    std::u16string storage;
    if (!callback(module, ArgumentOf(entry->type, &storage), param)) {
      SetLastError(ERROR_RESOURCE_ENUM_USER_STOP);
      return 0;
    }
  }
  return 1;
}

BOOL EnumResourceNamesW(HMODULE module,
                        const char16_t* type,
                        ENUMRESNAMEPROCW callback,
                        LONG_PTR param) {
  std::optional<ResourceDirectory> directory = DirectoryOf(module);
  if (!directory)
    return 0;
  // An unusable type argument gives no key; the loop below then never runs and the call ends with
  // ERROR_RESOURCE_TYPE_NOT_FOUND.
  const std::optional<ResourceKey> type_key = KeyFromArgument(type);
  if (!callback) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::vector<ResourceKey> seen;
  for (size_t i = 0; type_key && i < directory->record_count(); ++i) {
    std::optional<ResourceDirectory::Entry> entry = directory->GetEntry(i);
    if (!entry || !resource_format::KeysMatch(entry->type, *type_key) ||
        Contains(seen, entry->name)) {
      continue;
    }
    seen.push_back(entry->name);
    std::u16string storage;
    // The callback gets the caller's own type argument, not the directory's spelling of it.
    if (!callback(module, type, ArgumentOf(entry->name, &storage), param)) {
      SetLastError(ERROR_RESOURCE_ENUM_USER_STOP);
      return 0;
    }
  }
  // Nothing seen means no record of that type, which is also the case for an invalid type key.
  if (seen.empty()) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return 0;
  }
  return 1;
}

}  // namespace winsys
