#include "base/trace_event/module_cache.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <filesystem>

#include "gtest/gtest.h"

namespace base::trace_event {
namespace {

using Module = ModuleCache::Module;

std::unique_ptr<const Module> MakeModule(uintptr_t base, size_t size, const char* path) {
  auto module = std::make_unique<Module>();
  module->base_address = base;
  module->size = size;
  module->path = path;
  return module;
}

// Low addresses that no loaded object covers.
constexpr uintptr_t kFirstBase = 0x10000;
constexpr uintptr_t kSecondBase = 0x20000;

class CountingProvider : public ModuleCache::AuxiliaryModuleProvider {
 public:
  explicit CountingProvider(size_t size) : size_(size) {}
  std::unique_ptr<const Module> TryCreateModuleForAddress(uintptr_t address) override {
    ++calls;
    return MakeModule(address & ~uintptr_t{0xfff}, size_, "generated");
  }
  int calls = 0;

 private:
  size_t size_;
};

TEST(ModuleCacheTest, FindsTheLoadedObjectsOfCodeAddresses) {
  ModuleCache cache;
  const auto own = reinterpret_cast<uintptr_t>(&MakeModule);
  const Module* module = cache.GetModuleForAddress(own);
  ASSERT_NE(nullptr, module);
  EXPECT_LE(module->base_address, own);
  EXPECT_LT(own - module->base_address, module->size);
  EXPECT_EQ(std::filesystem::canonical("/proc/self/exe"), std::filesystem::canonical(module->path));
  // Found again from the cache, as the same record.
  EXPECT_EQ(module, cache.GetModuleForAddress(own + 1));

  // A shared library's function, wherever the sanitizers put it.
  const auto shared = reinterpret_cast<uintptr_t>(&getpid);
  Dl_info info;
  ASSERT_NE(0, dladdr(reinterpret_cast<void*>(shared), &info));
  const Module* library = cache.GetModuleForAddress(shared);
  ASSERT_NE(nullptr, library);
  EXPECT_NE(module, library);
  EXPECT_EQ(std::filesystem::canonical(info.dli_fname), std::filesystem::canonical(library->path));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(info.dli_fbase), library->base_address);
}

TEST(ModuleCacheTest, ModulesGivenInAdvanceAreSearchedByRange) {
  ModuleCache cache;
  std::vector<std::unique_ptr<const Module>> modules;
  // Out of order on purpose, with a zero-sized module that must be ignored.
  modules.push_back(MakeModule(kSecondBase, 0x10, "second"));
  modules.push_back(MakeModule(kFirstBase, 0x1000, "first"));
  modules.push_back(MakeModule(kFirstBase + 0x2000, 0, "empty"));
  cache.AddModules(std::move(modules));

  struct Case {
    uintptr_t address;
    const char* path;  // null: no module
  };
  const Case kCases[] = {
      {kFirstBase - 1, nullptr},      {kFirstBase, "first"},          {kFirstBase + 0xfff, "first"},
      {kFirstBase + 0x1000, nullptr}, {kFirstBase + 0x2000, nullptr}, {kSecondBase, "second"},
      {kSecondBase + 0xf, "second"},  {kSecondBase + 0x10, nullptr},
  };
  for (const Case& c : kCases) {
    const Module* module = cache.GetModuleForAddress(c.address);
    if (!c.path) {
      EXPECT_EQ(nullptr, module) << std::hex << c.address;
    } else {
      ASSERT_NE(nullptr, module) << std::hex << c.address;
      EXPECT_EQ(c.path, module->path) << std::hex << c.address;
    }
  }
}

TEST(ModuleCacheTest, AuxiliaryProviderFillsGapsOnce) {
  ModuleCache cache;
  CountingProvider provider(0x1000);
  cache.SetAuxiliaryModuleProvider(&provider);
  const Module* module = cache.GetModuleForAddress(kFirstBase + 0x10);
  ASSERT_NE(nullptr, module);
  EXPECT_EQ("generated", module->path);
  EXPECT_EQ(module, cache.GetModuleForAddress(kFirstBase + 0x20));
  EXPECT_EQ(1, provider.calls);

  // Code the system knows never reaches the provider.
  EXPECT_NE(nullptr, cache.GetModuleForAddress(reinterpret_cast<uintptr_t>(&MakeModule)));
  EXPECT_EQ(1, provider.calls);

  cache.SetAuxiliaryModuleProvider(nullptr);
  EXPECT_EQ(nullptr, cache.GetModuleForAddress(kSecondBase));
}

TEST(ModuleCacheTest, ProviderModuleMissingTheAddressIsRefused) {
  ModuleCache cache;
  CountingProvider provider(0x10);  // ends before most of its page
  cache.SetAuxiliaryModuleProvider(&provider);
  EXPECT_EQ(nullptr, cache.GetModuleForAddress(kFirstBase + 0x800));
  EXPECT_NE(nullptr, cache.GetModuleForAddress(kFirstBase + 0x8));
}

}  // namespace
}  // namespace base::trace_event
