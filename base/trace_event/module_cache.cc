#include "base/trace_event/module_cache.h"

#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

namespace base::trace_event {

namespace {

bool Contains(const ModuleCache::Module& module, uintptr_t address) {
  return address >= module.base_address && address - module.base_address < module.size;
}

struct PhdrSearch {
  uintptr_t address;
  std::unique_ptr<ModuleCache::Module> found;
};

int FindObjectSpanning(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<PhdrSearch*>(data);
  uintptr_t low = std::numeric_limits<uintptr_t>::max();
  uintptr_t high = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& phdr = info->dlpi_phdr[i];
    if (phdr.p_type != PT_LOAD)
      continue;
    low = std::min<uintptr_t>(low, info->dlpi_addr + phdr.p_vaddr);
    high = std::max<uintptr_t>(high, info->dlpi_addr + phdr.p_vaddr + phdr.p_memsz);
  }
  if (low >= high || search->address < low || search->address >= high)
    return 0;
  auto module = std::make_unique<ModuleCache::Module>();
  module->base_address = low;
  module->size = high - low;
  if (info->dlpi_name && info->dlpi_name[0]) {
    module->path = info->dlpi_name;
  } else {
    // The main program is listed without a name.
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path));
    if (length > 0)
      module->path.assign(path, static_cast<size_t>(length));
  }
  search->found = std::move(module);
  return 1;
}

}  // namespace

ModuleCache::ModuleCache() = default;
ModuleCache::~ModuleCache() = default;

const ModuleCache::Module* ModuleCache::GetModuleForAddress(uintptr_t address) {
  // The last module of the vector whose base is at or below the address.
  auto after = std::upper_bound(
      sorted_modules_.begin(), sorted_modules_.end(), address,
      [](uintptr_t a, const std::unique_ptr<const Module>& m) { return a < m->base_address; });
  if (after != sorted_modules_.begin() && Contains(**(after - 1), address))
    return (after - 1)->get();

  auto tree_after = inserted_modules_.upper_bound(address);
  if (tree_after != inserted_modules_.begin() &&
      Contains(*std::prev(tree_after)->second, address)) {
    return std::prev(tree_after)->second.get();
  }

  std::unique_ptr<const Module> module = CreateModuleForAddress(address);
  if (!module && auxiliary_provider_)
    module = auxiliary_provider_->TryCreateModuleForAddress(address);
  // A provider's module that does not hold the address would be found for
  // the wrong addresses later.
  if (!module || !Contains(*module, address))
    return nullptr;
  const Module* result = module.get();
  inserted_modules_[module->base_address] = std::move(module);
  return result;
}

void ModuleCache::AddModules(std::vector<std::unique_ptr<const Module>> modules) {
  for (std::unique_ptr<const Module>& module : modules) {
    if (module && module->size != 0)
      sorted_modules_.push_back(std::move(module));
  }
  std::sort(sorted_modules_.begin(), sorted_modules_.end(),
            [](const std::unique_ptr<const Module>& a, const std::unique_ptr<const Module>& b) {
              return a->base_address < b->base_address;
            });
}

void ModuleCache::SetAuxiliaryModuleProvider(AuxiliaryModuleProvider* provider) {
  auxiliary_provider_ = provider;
}

std::unique_ptr<const ModuleCache::Module> ModuleCache::CreateModuleForAddress(uintptr_t address) {
  PhdrSearch search{address, nullptr};
  dl_iterate_phdr(&FindObjectSpanning, &search);
  return std::move(search.found);
}

}  // namespace base::trace_event
