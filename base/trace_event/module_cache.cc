#include "base/trace_event/module_cache.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/pe/pe_image_reader.h"
#include "base/strings/utf_string_conversions.h"
#include "winsys/paths/paths.h"

namespace base::trace_event {

namespace {

bool Contains(const ModuleCache::Module& module, uintptr_t address) {
  return address >= module.GetBaseAddress() && address - module.GetBaseAddress() < module.GetSize();
}

uintptr_t PageSize() {
  static const uintptr_t page_size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  return page_size;
}

struct ApplicationAddressRange {
  uintptr_t lowest;
  uintptr_t highest;
};

// User space ends one page below 2^47 (x86-64 with 4-level tables; the
// loader never places modules above it) or 2^48 (arm64).
#if defined(__x86_64__)
constexpr int kUserAddressBits = 47;
#elif defined(__aarch64__)
constexpr int kUserAddressBits = 48;
#else
#error "Set the top of the user address space for this architecture."
#endif

const ApplicationAddressRange& GetApplicationAddressRange() {
  static const ApplicationAddressRange range = [] {
    // Nothing is ever mapped in the first page.
    const uintptr_t page = PageSize();
    return ApplicationAddressRange{page, (uintptr_t{1} << kUserAddressBits) - page - 1};
  }();
  return range;
}

uint64_t AlignUp(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

std::string ToUpperHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0xF]);
  }
  return hex;
}

// What the loader reports about the object whose loadable segments span an
// address.
struct LoadedObject {
  struct Notes {
    const uint8_t* data;
    size_t size;
    size_t alignment;
  };

  uintptr_t address = 0;  // searched for
  bool found = false;
  std::string name;  // empty for the program itself
  uintptr_t load_address = 0;
  uintptr_t start = 0;  // page of the lowest loadable segment
  uintptr_t end = 0;    // end of the page of the highest one
  // The lowest segment's bytes, which start with the file's headers; null
  // when that segment is not readable.
  const uint8_t* headers = nullptr;
  size_t headers_size = 0;
  std::vector<Notes> notes;
};

int FindObjectSpanning(dl_phdr_info* info, size_t, void* data) {
  auto* object = static_cast<LoadedObject*>(data);
  const ElfW(Phdr)* lowest = nullptr;
  uintptr_t high = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& phdr = info->dlpi_phdr[i];
    if (phdr.p_type != PT_LOAD || phdr.p_memsz == 0)
      continue;
    if (!lowest || phdr.p_vaddr < lowest->p_vaddr)
      lowest = &phdr;
    high = std::max<uintptr_t>(high, info->dlpi_addr + phdr.p_vaddr + phdr.p_memsz);
  }
  if (!lowest)
    return 0;
  const uintptr_t page = PageSize();
  const uintptr_t low = (info->dlpi_addr + lowest->p_vaddr) & ~(page - 1);
  high = (high + page - 1) & ~(page - 1);
  if (object->address < low || object->address >= high)
    return 0;

  object->found = true;
  object->name = info->dlpi_name ? info->dlpi_name : "";
  object->load_address = info->dlpi_addr;
  object->start = low;
  object->end = high;
  // Only the lowest segment: between segments there may be unreadable holes.
  if (lowest->p_flags & PF_R) {
    object->headers = reinterpret_cast<const uint8_t*>(low);
    object->headers_size = info->dlpi_addr + lowest->p_vaddr + lowest->p_memsz - low;
  }
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& phdr = info->dlpi_phdr[i];
    if (phdr.p_type != PT_NOTE || phdr.p_memsz == 0)
      continue;
    object->notes.push_back({reinterpret_cast<const uint8_t*>(info->dlpi_addr + phdr.p_vaddr),
                             phdr.p_memsz, phdr.p_align == 8 ? size_t{8} : size_t{4}});
  }
  return 1;
}

// The program's file as a host path, like the loader's names of libraries;
// empty when it cannot be told.
std::string ExecutablePath() {
  constexpr winsys::DWORD kPathSize = 4096;
  char16_t path[kPathSize];
  const winsys::DWORD length = winsys::GetModuleFileNameW(nullptr, path, kPathSize);
  if (length == 0 || length >= kPathSize)
    return std::string();
  return winsys::ToLinuxPath(std::u16string_view(path, length)).value_or(std::string());
}

// The system's description: holds a reference to the module so that it is
// not unloaded while described.
class LoadedModule : public ModuleCache::Module {
 public:
  LoadedModule(void* handle,
               uintptr_t base_address,
               size_t size,
               std::string id,
               FilePath debug_basename,
               std::string path)
      : Module(base_address, std::move(path)),
        handle_(handle),
        size_(size),
        id_(std::move(id)),
        debug_basename_(std::move(debug_basename)) {}
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;
  ~LoadedModule() override { dlclose(handle_); }

  uintptr_t GetBaseAddress() const override { return base_address; }
  std::string GetId() const override { return id_; }
  FilePath GetDebugBasename() const override { return debug_basename_; }
  size_t GetSize() const override { return size_; }
  bool IsNative() const override { return true; }

 private:
  void* const handle_;
  const size_t size_;
  const std::string id_;
  const FilePath debug_basename_;
};

}  // namespace

namespace internal {

uintptr_t GetLowestApplicationAddress() {
  return GetApplicationAddressRange().lowest;
}

uintptr_t GetHighestApplicationAddress() {
  return GetApplicationAddressRange().highest;
}

bool GetPeDebugIdentity(const uint8_t* image,
                        size_t size,
                        std::string* id,
                        FilePath* debug_basename) {
  winsys::GUID guid;
  uint32_t age = 0;
  const char* pdb_file_name = nullptr;
  size_t pdb_file_name_length = 0;
  if (!win::PeImageView(image, size)
           .GetDebugId(&guid, &age, &pdb_file_name, &pdb_file_name_length)) {
    return false;
  }
  std::u16string wide_path;
  if (!Utf8ToWide(pdb_file_name, pdb_file_name_length, &wide_path))
    return false;
  char guid_text[33];
  std::snprintf(guid_text, sizeof(guid_text), "%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X",
                guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  *id = guid_text + std::to_string(age);
  *debug_basename = FilePath(wide_path).BaseName();
  return true;
}

std::string FindGnuBuildId(const uint8_t* notes, size_t size, size_t alignment) {
  constexpr uint64_t kHeaderSize = 12;  // name size, descriptor size, type
  constexpr uint32_t kTypeGnuBuildId = 3;
  uint64_t offset = 0;
  while (size - offset >= kHeaderSize) {
    uint32_t header[3];
    std::memcpy(header, notes + offset, sizeof(header));
    // Name and descriptor start on aligned offsets; the data itself is
    // aligned as much.
    const uint64_t name = offset + kHeaderSize;
    const uint64_t descriptor = AlignUp(name + header[0], alignment);
    if (descriptor > size || header[1] > size - descriptor)
      return std::string();
    if (header[2] == kTypeGnuBuildId && header[0] == 4 &&
        std::memcmp(notes + name, "GNU", 4) == 0) {
      return std::string(reinterpret_cast<const char*>(notes + descriptor), header[1]);
    }
    offset = AlignUp(descriptor + header[1], alignment);
    if (offset >= size)
      break;
  }
  return std::string();
}

}  // namespace internal

std::unique_ptr<const ModuleCache::Module> CreateModuleForAddress(uintptr_t address) {
  const ApplicationAddressRange& range = GetApplicationAddressRange();
  if (address < range.lowest || address > range.highest)
    return nullptr;

  Dl_info info;
  link_map* map = nullptr;
  if (!dladdr1(reinterpret_cast<void*>(address), &info, reinterpret_cast<void**>(&map),
               RTLD_DL_LINKMAP) ||
      !map) {
    return nullptr;
  }
  // Copied before the reference is taken: the object may go away meanwhile.
  const std::string name = map->l_name ? map->l_name : "";
  const uintptr_t load_address = map->l_addr;
  // The program's own map has no name; it is opened as the null path.
  void* handle =
      name.empty() ? dlopen(nullptr, RTLD_LAZY) : dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (!handle)
    return nullptr;

  LoadedObject object;
  object.address = address;
  dl_iterate_phdr(&FindObjectSpanning, &object);
  // Unloaded and replaced between the lookup and the reference: not the
  // object we hold.
  if (!object.found || object.name != name || object.load_address != load_address) {
    dlclose(handle);
    return nullptr;
  }

  const std::string path = name.empty() ? ExecutablePath() : name;
  std::string id;
  FilePath debug_basename;
  if (!object.headers ||
      !internal::GetPeDebugIdentity(object.headers, object.headers_size, &id, &debug_basename)) {
    std::u16string wide_path;
    for (const LoadedObject::Notes& notes : object.notes) {
      const std::string build_id =
          internal::FindGnuBuildId(notes.data, notes.size, notes.alignment);
      if (build_id.empty())
        continue;
      if (Utf8ToWide(path.data(), path.size(), &wide_path)) {
        // ELF has no age.
        id = ToUpperHex(build_id) + "0";
        debug_basename = FilePath(wide_path).BaseName();
      }
      break;
    }
  }
  return std::make_unique<LoadedModule>(handle, object.start, object.end - object.start,
                                        std::move(id), std::move(debug_basename), path);
}

ModuleCache::ModuleCache() = default;
ModuleCache::~ModuleCache() = default;

const ModuleCache::Module* ModuleCache::GetModuleForAddress(uintptr_t address) {
  // The last module of the vector whose base is at or below the address.
  auto after = std::upper_bound(
      sorted_modules_.begin(), sorted_modules_.end(), address,
      [](uintptr_t a, const std::unique_ptr<const Module>& m) { return a < m->GetBaseAddress(); });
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
  inserted_modules_[module->GetBaseAddress()] = std::move(module);
  return result;
}

void ModuleCache::AddModules(std::vector<std::unique_ptr<const Module>> modules) {
  for (std::unique_ptr<const Module>& module : modules) {
    if (module && module->GetSize() != 0)
      sorted_modules_.push_back(std::move(module));
  }
  std::sort(sorted_modules_.begin(), sorted_modules_.end(),
            [](const std::unique_ptr<const Module>& a, const std::unique_ptr<const Module>& b) {
              return a->GetBaseAddress() < b->GetBaseAddress();
            });
}

void ModuleCache::SetAuxiliaryModuleProvider(AuxiliaryModuleProvider* provider) {
  auxiliary_provider_ = provider;
}

}  // namespace base::trace_event
