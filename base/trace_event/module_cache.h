// ModuleCache: which loaded module holds a code address, for interning
// program-counter locations in traces; and the description of a loaded
// module (where it lies, the identity of its debug information).
//
// The cache first searches the modules it was given in advance (a vector
// sorted by base address), then the modules it found earlier (a tree keyed by
// base address), and only then asks the system for the module at the address
// (and, when the system knows none, an optional auxiliary provider). What it
// finds it keeps and owns for its own lifetime. Not thread-safe: the trace
// recorder uses its cache under its own lock.
//
// Our modules are ELF objects, so a PE CodeView record is looked for but never
// found in practice; the ELF build-id note stands in for it: the build id is
// the note's bytes in upper-case hexadecimal followed by "0" (ELF has no age),
// and the debug file base name is the module file's own base name.

#ifndef BASE_TRACE_EVENT_MODULE_CACHE_H_
#define BASE_TRACE_EVENT_MODULE_CACHE_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/files/file_path.h"

namespace base::trace_event {

class ModuleCache {
 public:
  // A loaded module: the address range [GetBaseAddress(), + GetSize()) and
  // the identity of its debug information.
  class Module {
   public:
    virtual ~Module() = default;
    virtual uintptr_t GetBaseAddress() const = 0;
    // The debug identity: 32 upper-case hexadecimal digits of the debug GUID
    // (or the ELF build id's bytes, of any length) followed by the age in
    // decimal. Empty when the module has no usable debug record.
    virtual std::string GetId() const = 0;
    // The last component of the module's debug file path; empty with GetId().
    virtual FilePath GetDebugBasename() const = 0;
    virtual size_t GetSize() const = 0;
    // Whether the module holds machine code (as opposed to, say, interpreted
    // code that an auxiliary provider describes).
    virtual bool IsNative() const = 0;

    // The same base address, and the file the module was loaded from (empty
    // when unknown), as fields for the trace recorder, which reads them
    // directly.
    const uintptr_t base_address;
    const std::string path;

   protected:
    Module(uintptr_t base_address, std::string path)
        : base_address(base_address), path(std::move(path)) {}
  };

  // Asked for modules the system does not know (e.g. code generated at run
  // time).
  class AuxiliaryModuleProvider {
   public:
    virtual ~AuxiliaryModuleProvider() = default;
    // The module that holds `address`, or null.
    virtual std::unique_ptr<const Module> TryCreateModuleForAddress(uintptr_t address) = 0;
  };

  ModuleCache();
  ModuleCache(const ModuleCache&) = delete;
  ModuleCache& operator=(const ModuleCache&) = delete;
  ~ModuleCache();

  // The module that holds `address`, or null when neither the cache, the
  // system nor the auxiliary provider knows one. The result lives as long as
  // the cache.
  const Module* GetModuleForAddress(uintptr_t address);

  // Adds modules known in advance to the sorted vector. Zero-sized modules
  // are ignored.
  void AddModules(std::vector<std::unique_ptr<const Module>> modules);

  // Installs (or, with null, removes) the auxiliary provider; not owned.
  void SetAuxiliaryModuleProvider(AuxiliaryModuleProvider* provider);

 private:
  std::vector<std::unique_ptr<const Module>> sorted_modules_;
  std::map<uintptr_t, std::unique_ptr<const Module>> inserted_modules_;
  AuxiliaryModuleProvider* auxiliary_provider_ = nullptr;
};

// Describes the loaded module (the program or a shared library) whose mapped
// segments hold `address`, or returns null: for an address outside the
// application address range (below the first page, above the top of the user
// address space) without a lookup, and for an address no loaded module
// holds. The module stays loaded while the description lives (its load count
// is raised). Base and size cover the module's loadable segments, from the
// page of the lowest to the end of the page of the highest.
std::unique_ptr<const ModuleCache::Module> CreateModuleForAddress(uintptr_t address);

namespace internal {

// The lowest and highest addresses a module may occupy, read once.
uintptr_t GetLowestApplicationAddress();
uintptr_t GetHighestApplicationAddress();

// The debug identity of the CodeView record of the image at [image,
// image + size): `id` receives the GUID's hexadecimal digits followed by the
// age, `debug_basename` the base name of the debug file path. False (outputs
// untouched) when there is no record or its path is not UTF-8.
bool GetPeDebugIdentity(const uint8_t* image,
                        size_t size,
                        std::string* id,
                        FilePath* debug_basename);

// The descriptor bytes of the first GNU build-id note (type 3, owner "GNU")
// in the note data [notes, notes + size), whose entries are padded to
// `alignment` (4 or 8) bytes; empty when there is none or the data is cut
// short.
std::string FindGnuBuildId(const uint8_t* notes, size_t size, size_t alignment);

}  // namespace internal

}  // namespace base::trace_event

#endif  // BASE_TRACE_EVENT_MODULE_CACHE_H_
