// ModuleCache: which loaded module holds a code address, for interning
// program-counter locations in traces.
//
// The cache first searches the modules it was given in advance (a vector
// sorted by base address), then the modules it found earlier (a tree keyed by
// base address), and only then asks the system for the module at the address
// (and, when the system knows none, an optional auxiliary provider). What it
// finds it keeps and owns for its own lifetime. Not thread-safe: the trace
// recorder uses its cache under its own lock.

#ifndef BASE_TRACE_EVENT_MODULE_CACHE_H_
#define BASE_TRACE_EVENT_MODULE_CACHE_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace base::trace_event {

class ModuleCache {
 public:
  // A loaded module: the address range [base_address, base_address + size)
  // and the file it was loaded from.
  struct Module {
    uintptr_t base_address = 0;
    size_t size = 0;
    std::string path;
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

  // The module the system reports at `address`: the loaded object whose
  // loadable segments span it. Null for an address outside every object.
  static std::unique_ptr<const Module> CreateModuleForAddress(uintptr_t address);

 private:
  std::vector<std::unique_ptr<const Module>> sorted_modules_;
  std::map<uintptr_t, std::unique_ptr<const Module>> inserted_modules_;
  AuxiliaryModuleProvider* auxiliary_provider_ = nullptr;
};

}  // namespace base::trace_event

#endif  // BASE_TRACE_EVENT_MODULE_CACHE_H_
