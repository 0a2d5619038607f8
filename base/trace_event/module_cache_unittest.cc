/*
 * Tests CreateModuleForAddress, the internal PE and build-id parsers, and ModuleCache's
 * three-stage lookup. Expected values come from independent sources rather than the code under
 * test: BuildIdOfFile reads the build-id note through the file's section table, and
 * ExtentOfObjectHolding reads the loader's program headers. These are compared with each described
 * module's id, base and size. TestModule and CountingProvider supply modules with no debug
 * identity for the cache tests, while MakePeImage and Notes build byte inputs for the two parsers.
 */
#include "base/trace_event/module_cache.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <tuple>

#include "gtest/gtest.h"

namespace base::trace_event {
namespace {

using Module = ModuleCache::Module;

// A module with a fixed range, no debug identity and IsNative false. This lets the cache tests
// tell given or provided modules apart from those CreateModuleForAddress makes, which report true.
class TestModule : public Module {
 public:
  TestModule(uintptr_t base, size_t size, const char* path) : Module(base, path), size_(size) {}
  uintptr_t GetBaseAddress() const override { return base_address; }
  std::string GetId() const override { return std::string(); }
  FilePath GetDebugBasename() const override { return FilePath(); }
  size_t GetSize() const override { return size_; }
  bool IsNative() const override { return false; }

 private:
  size_t size_;
};

std::unique_ptr<const Module> MakeModule(uintptr_t base, size_t size, const char* path) {
  return std::make_unique<TestModule>(base, size, path);
}

// Low addresses that no loaded object covers.
constexpr uintptr_t kFirstBase = 0x10000;
// 0x10000 apart, so a 0x1000-sized module at kFirstBase cannot reach kSecondBase.
constexpr uintptr_t kSecondBase = 0x20000;

class CountingProvider : public ModuleCache::AuxiliaryModuleProvider {
 public:
  explicit CountingProvider(size_t size) : size_(size) {}
  std::unique_ptr<const Module> TryCreateModuleForAddress(uintptr_t address) override {
    // The tests read calls to check that the cache stores the provider's module instead of asking
    // again.
    ++calls;
    // Rounds down to a 0x1000 boundary, so every address in that page gets the same base. Example:
    // with size 0x10, the address 0x10800 yields base 0x10000 and range 0x10000 to 0x1000f, which
    // does not hold 0x10800.
    return MakeModule(address & ~uintptr_t{0xfff}, size_, "generated");
  }
  int calls = 0;

 private:
  size_t size_;
};

// Written separately from ToUpperHex in the code under test, so the expected id does not come from
// the routine being checked.
std::string UpperHex(std::string_view bytes) {
  std::string hex;
  char digits[3];
  for (unsigned char byte : bytes) {
    snprintf(digits, sizeof(digits), "%02X", byte);
    hex += digits;
  }
  return hex;
}

// The build id as the file on disk has it, found through the section table
// (the code under test reads the loaded segments instead).
std::string BuildIdOfFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // clear() drops the failure state left by an earlier short read, so later seeks still work. A
  // short read returns empty, which callers treat as failure.
  auto read = [&](uint64_t offset, size_t size) {
    std::string bytes(size, '\0');
    file.clear();
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(bytes.data(), static_cast<std::streamsize>(size));
    return file ? bytes : std::string();
  };
  // Reads the header as a 64-bit ELF file.
  Elf64_Ehdr header;
  std::string bytes = read(0, sizeof(header));
  if (bytes.empty())
    return std::string();
  std::memcpy(&header, bytes.data(), sizeof(header));
  // An unreadable entry yields a zeroed header, whose type 0 is not SHT_NOTE, so the loop skips
  // it.
  auto section = [&](size_t index) {
    Elf64_Shdr shdr{};
    const std::string entry = read(header.e_shoff + index * sizeof(shdr), sizeof(shdr));
    if (!entry.empty())
      std::memcpy(&shdr, entry.data(), sizeof(shdr));
    return shdr;
  };
  const Elf64_Shdr names = section(header.e_shstrndx);
  for (size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr shdr = section(i);
    if (shdr.sh_type != SHT_NOTE ||
        read(names.sh_offset + shdr.sh_name, 19) != std::string(".note.gnu.build-id", 19)) {
      continue;
    }
    Elf64_Nhdr note;
    bytes = read(shdr.sh_offset, sizeof(note));
    if (bytes.empty())
      return std::string();
    std::memcpy(&note, bytes.data(), sizeof(note));
    // The descriptor follows the 12-byte note header and the owner name padded to 4 bytes. With
    // name size 4 ("GNU" and its NUL), it starts at sh_offset + 16.
    return read(shdr.sh_offset + sizeof(note) + ((note.n_namesz + 3) & ~3u), note.n_descsz);
  }
  return std::string();
}

// The loaded object's extent, whole pages, as the loader lists it.
struct Extent {
  std::string name;
  uintptr_t start = 0;
  uintptr_t end = 0;
};

Extent ExtentOfObjectHolding(uintptr_t address) {
  // Search carries the address in and the extent out through dl_iterate_phdr's void* argument. The
  // lambda captures nothing, so it converts to the plain function pointer the call needs.
  struct Search {
    uintptr_t address;
    Extent extent;
  } search{address, {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* search = static_cast<Search*>(data);
        const uintptr_t page = static_cast<uintptr_t>(getpagesize());
        uintptr_t start = std::numeric_limits<uintptr_t>::max();
        uintptr_t end = 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& phdr = info->dlpi_phdr[i];
          if (phdr.p_type == PT_LOAD) {
            start = std::min<uintptr_t>(start, info->dlpi_addr + phdr.p_vaddr);
            end = std::max<uintptr_t>(end, info->dlpi_addr + phdr.p_vaddr + phdr.p_memsz);
          }
        }
        // Widens to whole pages. With 4096-byte pages, segments spanning 0x401040 to 0x402300 give
        // 0x401000 to 0x403000.
        start -= start % page;
        end = (end + page - 1) / page * page;
        // Returning 0 moves on to the next object, and returning 1 stops the walk. When no object
        // holds the address, the extent stays empty with start and end at 0.
        if (search->address < start || search->address >= end)
          return 0;
        search->extent = {info->dlpi_name, start, end};
        return 1;
      },
      &search);
  return search.extent;
}

TEST(CreateModuleForAddressTest, AddressesNoModuleHoldsGiveNone) {
  const uintptr_t highest = internal::GetHighestApplicationAddress();
  int on_stack = 0;
  auto on_heap = std::make_unique<int>(0);
  // Real mappings lie inside the application range.
  EXPECT_LT(internal::GetLowestApplicationAddress(),
            reinterpret_cast<uintptr_t>(&CreateModuleForAddress));
  // The stack must lie below the highest application address, so that bound is not set below real
  // mappings.
  EXPECT_LE(reinterpret_cast<uintptr_t>(&on_stack), highest);

  void* anonymous = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(MAP_FAILED, anonymous);
  // The first four values fail the range check. The heap block and the fresh anonymous page are
  // inside the range but belong to no loaded object, so they exercise the dladdr1 path instead.
  const uintptr_t kAddresses[] = {
      0,
      internal::GetLowestApplicationAddress() - 1,
      highest + 1,
      std::numeric_limits<uintptr_t>::max(),
      reinterpret_cast<uintptr_t>(on_heap.get()),
      reinterpret_cast<uintptr_t>(anonymous),
  };
  for (uintptr_t address : kAddresses)
    EXPECT_EQ(nullptr, CreateModuleForAddress(address)) << std::hex << address;
  munmap(anonymous, 4096);
}

TEST(CreateModuleForAddressTest, DescribesTheProgram) {
  const auto own = reinterpret_cast<uintptr_t>(&ExtentOfObjectHolding);
  const std::unique_ptr<const Module> module = CreateModuleForAddress(own);
  ASSERT_NE(nullptr, module);

  const Extent extent = ExtentOfObjectHolding(own);
  // The loader lists the program itself with an empty name, the case CreateModuleForAddress maps
  // to dlopen(nullptr) and ExecutablePath.
  EXPECT_EQ("", extent.name);  // the program itself
  Dl_info info;
  ASSERT_NE(0, dladdr(reinterpret_cast<void*>(own), &info));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(info.dli_fbase), module->GetBaseAddress());
  EXPECT_EQ(extent.start, module->GetBaseAddress());
  EXPECT_EQ(extent.end - extent.start, module->GetSize());
  EXPECT_EQ(module->GetBaseAddress(), module->base_address);
  EXPECT_TRUE(module->IsNative());

  // Both sides are canonicalized because the module's path comes from a host-path conversion and
  // may differ textually from the link.
  const std::filesystem::path program = std::filesystem::canonical("/proc/self/exe");
  EXPECT_EQ(program, std::filesystem::canonical(module->path));
  const std::string build_id = BuildIdOfFile(program);
  ASSERT_FALSE(build_id.empty()) << "the test program has no build id";
  EXPECT_EQ(UpperHex(build_id) + "0", module->GetId());
  // Requires a build id of at least 16 bytes, so the id is no shorter than a PE one: 32 hex digits
  // plus the age.
  EXPECT_GE(module->GetId().size(), 33u);
  EXPECT_EQ(program.filename().string(), module->GetDebugBasename().AsUTF8Unsafe());
}

TEST(CreateModuleForAddressTest, DescribesASystemLibrary) {
  const auto shared = reinterpret_cast<uintptr_t>(&getpid);
  Dl_info info;
  ASSERT_NE(0, dladdr(reinterpret_cast<void*>(shared), &info));
  const std::unique_ptr<const Module> module = CreateModuleForAddress(shared);
  ASSERT_NE(nullptr, module);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(info.dli_fbase), module->GetBaseAddress());
  // Size is checked against the loader extent's end minus the dladdr base, so the two sources must
  // agree on both ends.
  EXPECT_EQ(ExtentOfObjectHolding(shared).end - module->GetBaseAddress(), module->GetSize());
  EXPECT_EQ(std::filesystem::canonical(info.dli_fname), std::filesystem::canonical(module->path));
  const std::string build_id = BuildIdOfFile(info.dli_fname);
  ASSERT_FALSE(build_id.empty()) << info.dli_fname << " has no build id";
  EXPECT_EQ(UpperHex(build_id) + "0", module->GetId());
  EXPECT_EQ(std::filesystem::path(info.dli_fname).filename().string(),
            module->GetDebugBasename().AsUTF8Unsafe());
}

TEST(CreateModuleForAddressTest, LibraryWithoutBuildIdStaysLoadedWhileDescribed) {
  // Names a library exporting ModuleCacheTestFunction.
  const char* const kPath = KV_MODULE_CACHE_TEST_LIBRARY;
  void* handle = dlopen(kPath, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, handle) << dlerror();
  void* function = dlsym(handle, "ModuleCacheTestFunction");
  ASSERT_NE(nullptr, function);

  std::unique_ptr<const Module> module =
      CreateModuleForAddress(reinterpret_cast<uintptr_t>(function));
  ASSERT_NE(nullptr, module);
  // With no PE record and no build-id note, both identity fields stay empty, yet the module is
  // still described.
  EXPECT_EQ("", module->GetId());
  EXPECT_TRUE(module->GetDebugBasename().empty());
  EXPECT_EQ(kPath, module->path);
  EXPECT_EQ(ExtentOfObjectHolding(reinterpret_cast<uintptr_t>(function)).start,
            module->GetBaseAddress());
  EXPECT_GT(module->GetSize(), reinterpret_cast<uintptr_t>(function) - module->GetBaseAddress());

  // Our own reference gone, the description's keeps the library loaded.
  ASSERT_EQ(0, dlclose(handle));
  void* still_loaded = dlopen(kPath, RTLD_LAZY | RTLD_NOLOAD);
  EXPECT_NE(nullptr, still_loaded);
  if (still_loaded)
    dlclose(still_loaded);
  // reset runs ~LoadedModule, whose dlclose drops the last reference, so the RTLD_NOLOAD probe
  // below is expected to fail.
  module.reset();
  void* unloaded = dlopen(kPath, RTLD_LAZY | RTLD_NOLOAD);
  EXPECT_EQ(nullptr, unloaded);
  if (unloaded)
    dlclose(unloaded);
}

// A PE image (as mapped) with a CodeView record naming `pdb_path`.
std::vector<uint8_t> MakePeImage(const std::string& pdb_path) {
  constexpr uint32_t kNt = 0x80, kDebugDirectory = 0x200, kCodeView = 0x300;
  // Zero-filled, which also supplies the NUL after the PDB path, since the memcpy below copies
  // none. Paths of up to 231 bytes fit after the record's 24-byte fixed part.
  std::vector<uint8_t> image(0x400, 0);
  // Writes value little-endian in the given width. For example, put(60, 0x80, 4) stores 80 00 00
  // 00 at offsets 60 to 63.
  auto put = [&](size_t at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
      image[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  image[0] = 'M';
  image[1] = 'Z';
  put(60, kNt, 4);
  std::memcpy(&image[kNt], "PE\0\0", 4);
  put(kNt + 20, 240, 2);  // optional header size
  put(kNt + 132, 16, 4);  // data directories
  put(kNt + 184, kDebugDirectory, 4);
  put(kNt + 188, 28, 4);
  put(kDebugDirectory + 12, 2, 4);  // CodeView
  // The record size is the 24-byte fixed part, the path and its NUL.
  put(kDebugDirectory + 16, 24 + pdb_path.size() + 1, 4);
  put(kDebugDirectory + 20, kCodeView, 4);
  put(kCodeView, 0x53445352, 4);  // "RSDS"
  put(kCodeView + 4, 0x11223344, 4);
  put(kCodeView + 8, 0x5566, 2);
  put(kCodeView + 10, 0x7788, 2);
  for (int i = 0; i < 8; ++i)
    image[kCodeView + 12 + i] = static_cast<uint8_t>(0xA1 + i);
  put(kCodeView + 20, 12, 4);  // age
  std::memcpy(&image[kCodeView + 24], pdb_path.data(), pdb_path.size());
  return image;
}

TEST(CreateModuleForAddressTest, PeDebugIdentity) {
  struct Case {
    std::string pdb_path;
    bool found;
    const char* basename;
  };
  const Case kCases[] = {
      {"C:\\src\\out\\kavenset.exe.pdb", true, "kavenset.exe.pdb"},
      {"d:/b/\xC3\xA9t\xC3\xA9.pdb", true, "\xC3\xA9t\xC3\xA9.pdb"},
      {"C:\\src\\bad\xFF.pdb", false, ""},  // not UTF-8
  };
  for (const Case& c : kCases) {
    const std::vector<uint8_t> image = MakePeImage(c.pdb_path);
    std::string id = "unset";
    FilePath basename = FilePath::FromASCII("unset");
    ASSERT_EQ(c.found, internal::GetPeDebugIdentity(image.data(), image.size(), &id, &basename))
        << c.pdb_path;
    if (c.found) {
      // Traced through the snprintf format: 11223344, 5566 and 7788 from kCodeView + 4 to + 12,
      // then A1 to A8, then age 12 in decimal.
      EXPECT_EQ("1122334455667788A1A2A3A4A5A6A7A812", id);
      EXPECT_EQ(c.basename, basename.AsUTF8Unsafe());
    } else {
      EXPECT_EQ("unset", id);
      EXPECT_EQ("unset", basename.AsUTF8Unsafe());
    }
  }
  // An ELF header is no PE image.
  std::string id;
  FilePath basename;
  // The start of the program's lowest segment holds its ELF header, and 64 bytes is the size of a
  // 64-bit ELF header.
  const auto* program = reinterpret_cast<const uint8_t*>(
      ExtentOfObjectHolding(reinterpret_cast<uintptr_t>(&MakePeImage)).start);
  EXPECT_FALSE(internal::GetPeDebugIdentity(program, 64, &id, &basename));
}

// Note data: each entry a header, the owner name and the descriptor, padded.
std::vector<uint8_t> Notes(
    size_t alignment,
    std::initializer_list<std::tuple<const char*, uint32_t, std::string>> entries) {
  std::vector<uint8_t> data;
  // Rounds the size up to the alignment. With 4-byte alignment, a 12-byte header plus "GNU" and
  // its NUL is 16 with no padding, and a 5-byte descriptor then reaches 21, padded to 24.
  auto pad = [&] { data.resize((data.size() + alignment - 1) / alignment * alignment); };
  for (const auto& [owner, type, descriptor] : entries) {
    const uint32_t header[3] = {static_cast<uint32_t>(strlen(owner) + 1),
                                static_cast<uint32_t>(descriptor.size()), type};
    data.insert(data.end(), reinterpret_cast<const uint8_t*>(header),
                reinterpret_cast<const uint8_t*>(header + 3));
    data.insert(data.end(), owner, owner + strlen(owner) + 1);
    pad();
    data.insert(data.end(), descriptor.begin(), descriptor.end());
    pad();
  }
  return data;
}

TEST(CreateModuleForAddressTest, FindsTheBuildIdNote) {
  const std::string kId("\x01\x02\x03\x04\x05", 5);
  struct Case {
    const char* what;
    std::vector<uint8_t> notes;
    size_t alignment;
    size_t cut;  // bytes dropped from the end
    std::string expected;
  };
  // Each entry with "GNU" is 24 bytes at alignment 4. Cutting 3 leaves 21, so the descriptor at 16
  // to 21 is still whole. Cutting 6 leaves 18 and fails the descriptor bound. Cutting 21 leaves 3,
  // below one header. "GNUX" has name size 5, not 4.
  const Case kCases[] = {
      {"after an ABI tag", Notes(4, {{"GNU", 1, std::string(16, 'a')}, {"GNU", 3, kId}}), 4, 0,
       kId},
      {"8-byte aligned", Notes(8, {{"GNU", 5, std::string(12, 'p')}, {"GNU", 3, kId}}), 8, 0, kId},
      {"another owner", Notes(4, {{"XYZ", 3, kId}}), 4, 0, ""},
      {"longer owner", Notes(4, {{"GNUX", 3, kId}}), 4, 0, ""},
      {"no trailing padding", Notes(4, {{"GNU", 3, kId}}), 4, 3, kId},
      {"descriptor cut short", Notes(4, {{"GNU", 3, kId}}), 4, 6, ""},
      {"header cut short", Notes(4, {{"GNU", 3, kId}}), 4, 21, ""},
      {"none", {}, 4, 0, ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.expected,
              internal::FindGnuBuildId(c.notes.data(), c.notes.size() - c.cut, c.alignment))
        << c.what;
  }
  // A name size that runs past the data.
  std::vector<uint8_t> huge = Notes(4, {{"GNU", 3, kId}});
  // FindGnuBuildId adds this to the offset in 64-bit arithmetic, so it does not wrap. The
  // descriptor offset then exceeds the size and the result is empty.
  const uint32_t kHugeName = 0xFFFFFFF0;
  std::memcpy(huge.data(), &kHugeName, 4);
  EXPECT_EQ("", internal::FindGnuBuildId(huge.data(), huge.size(), 4));
}

TEST(ModuleCacheTest, FindsTheLoadedObjectsOfCodeAddresses) {
  ModuleCache cache;
  const auto own = reinterpret_cast<uintptr_t>(&MakeModule);
  // Not given in advance, so this goes through CreateModuleForAddress and is stored in the tree.
  // The next lookup returns that same pointer.
  const Module* module = cache.GetModuleForAddress(own);
  ASSERT_NE(nullptr, module);
  EXPECT_LE(module->GetBaseAddress(), own);
  EXPECT_LT(own - module->GetBaseAddress(), module->GetSize());
  // Found again from the cache, as the same record.
  EXPECT_EQ(module, cache.GetModuleForAddress(own + 1));

  const auto shared = reinterpret_cast<uintptr_t>(&getpid);
  const Module* library = cache.GetModuleForAddress(shared);
  ASSERT_NE(nullptr, library);
  EXPECT_NE(module, library);
  EXPECT_EQ(library, cache.GetModuleForAddress(shared + 1));
}

TEST(ModuleCacheTest, ModulesGivenInAdvanceAreSearchedByRange) {
  ModuleCache cache;
  std::vector<std::unique_ptr<const Module>> modules;
  // Out of order on purpose, with a zero-sized module that must be ignored.
  modules.push_back(MakeModule(kSecondBase, 0x10, "second"));
  modules.push_back(MakeModule(kFirstBase, 0x1000, "first"));
  modules.push_back(MakeModule(kFirstBase + 0x2000, 0, "empty"));
  // AddModules drops the zero-sized module and sorts the rest by base. A lookup at kFirstBase +
  // 0x2000 therefore finds nothing, since no loaded object or provider covers it either.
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
  EXPECT_FALSE(module->IsNative());
  // The same page is served from the tree, so calls stays at 1.
  EXPECT_EQ(module, cache.GetModuleForAddress(kFirstBase + 0x20));
  EXPECT_EQ(1, provider.calls);

  // Code the system knows never reaches the provider.
  EXPECT_NE(nullptr, cache.GetModuleForAddress(reinterpret_cast<uintptr_t>(&MakeModule)));
  EXPECT_EQ(1, provider.calls);

  cache.SetAuxiliaryModuleProvider(nullptr);
  // No cached module covers kSecondBase, and with the provider removed nothing else can supply
  // one.
  EXPECT_EQ(nullptr, cache.GetModuleForAddress(kSecondBase));
}

TEST(ModuleCacheTest, ProviderModuleMissingTheAddressIsRefused) {
  ModuleCache cache;
  CountingProvider provider(0x10);  // ends before most of its page
  cache.SetAuxiliaryModuleProvider(&provider);
  // The provider returns base 0x10000 with size 0x10, which does not hold 0x10800. The module is
  // refused and not stored, while 0x10008 falls inside and is accepted.
  EXPECT_EQ(nullptr, cache.GetModuleForAddress(kFirstBase + 0x800));
  EXPECT_NE(nullptr, cache.GetModuleForAddress(kFirstBase + 0x8));
}

}  // namespace
}  // namespace base::trace_event
