/*
 * Captures return addresses with backtrace() and prints them with names found through dladdr1 and
 * each module's ELF symbol table. Before printing, it initialises process-wide symbol state under
 * one lock, looking up the executable's path through winsys calls and converting it to a Linux
 * path. A failure there, or an error forced by a test, switches the output to bare addresses.
 * Otherwise each frame's module is identified by its link_map, that module's ELF symbols are read
 * once and cached, and the frame is named from the symbol covering it, falling back to the name
 * dladdr1 reports.
 */
#include "base/debug/stack_trace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <inttypes.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/synchronization/lock.h"
#include "winsys/base/last_error.h"
#include "winsys/paths/paths.h"

namespace base::debug {

namespace {

// Only operator<< reads this; OutputToStream and ToString ignore it.
std::atomic<bool> g_suppressed{false};
// A nonzero value makes the next symbol initialisation fail with this value.
std::atomic<uint32_t> g_forced_init_error{0};

// The function symbols of one module's ELF symbol table, by address relative
// to the module's load bias.
class ModuleSymbols {
 public:
  struct Symbol {
    uintptr_t address;
    uintptr_t size;
    std::string name;
  };

  explicit ModuleSymbols(const char* file) { Read(file); }

  // The symbol containing `relative`, or null.
  const Symbol* Find(uintptr_t relative) const {
    auto it = std::upper_bound(symbols_.begin(), symbols_.end(), relative,
                               [](uintptr_t a, const Symbol& s) { return a < s.address; });
    if (it == symbols_.begin())
      return nullptr;
    --it;
    // A zero-size symbol still covers its own start address. For example, a symbol at 0x100 with
    // size 0x20 covers 0x100 to 0x11F, and 0x120 falls outside it.
    if (relative >= it->address + std::max<uintptr_t>(it->size, 1))
      return nullptr;
    return &*it;
  }

 private:
  void Read(const char* file) {
    int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(Elf64_Ehdr))) {
      close(fd);
      return;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED)
      return;
    Parse(static_cast<const uint8_t*>(map), size);
    // Parse copies the names into std::string, so the mapping can be released before sorting.
    munmap(map, size);
    // Find's binary search needs the symbols ordered by address.
    std::sort(symbols_.begin(), symbols_.end(),
              [](const Symbol& a, const Symbol& b) { return a.address < b.address; });
  }

  // Every offset read from the file is checked against its size: a module
  // file may be truncated or replaced while the process runs.
  void Parse(const uint8_t* data, size_t size) {
    const auto* ehdr = reinterpret_cast<const Elf64_Ehdr*>(data);
    if (memcmp(ehdr->e_ident, ELFMAG, SELFMAG) != 0 || ehdr->e_ident[EI_CLASS] != ELFCLASS64)
      return;
    // Read has already ensured the header fits. Here the whole section table must fit, and
    // dividing the remaining size avoids overflowing a count-times-entry-size product.
    if (ehdr->e_shentsize != sizeof(Elf64_Shdr) || ehdr->e_shoff > size ||
        ehdr->e_shnum > (size - ehdr->e_shoff) / sizeof(Elf64_Shdr)) {
      return;
    }
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(data + ehdr->e_shoff);
    // The full table when the module kept it, else the dynamic one.
    const Elf64_Shdr* table = nullptr;
    // The first pass looks for SHT_SYMTAB; the second looks for SHT_DYNSYM only if none was found.
    for (int pass = 0; pass < 2 && !table; ++pass) {
      const uint32_t wanted = pass == 0 ? SHT_SYMTAB : SHT_DYNSYM;
      for (size_t i = 0; i < ehdr->e_shnum; ++i) {
        if (sections[i].sh_type == wanted) {
          table = &sections[i];
          break;
        }
      }
    }
    // sh_link names the string table section, so it must index a real section.
    if (!table || table->sh_link >= ehdr->e_shnum)
      return;
    const Elf64_Shdr& strings = sections[table->sh_link];
    if (table->sh_offset > size || table->sh_size > size - table->sh_offset ||
        strings.sh_offset > size || strings.sh_size > size - strings.sh_offset) {
      return;
    }
    const auto* syms = reinterpret_cast<const Elf64_Sym*>(data + table->sh_offset);
    const size_t count = table->sh_size / sizeof(Elf64_Sym);
    const char* names = reinterpret_cast<const char*>(data + strings.sh_offset);
    for (size_t i = 0; i < count; ++i) {
      const Elf64_Sym& sym = syms[i];
      // Only defined functions with a nonzero address and a name offset inside the string table
      // are kept.
      if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_value == 0 ||
          sym.st_shndx == SHN_UNDEF || sym.st_name >= strings.sh_size) {
        continue;
      }
      const char* name = names + sym.st_name;
      // strnlen stops at the string table's end, so a name without a terminator is cut there.
      const size_t length = strnlen(name, strings.sh_size - sym.st_name);
      symbols_.push_back({sym.st_value, sym.st_size, std::string(name, length)});
    }
  }

  std::vector<Symbol> symbols_;
};

struct SymbolState {
  Lock lock;
  uint32_t init_error = 0;
  bool initialized = false;
  std::string executable;
  // Keyed by the loader's link_map, so each module's file is parsed once. Entries are never
  // removed, not even when initialisation is reset.
  std::map<const link_map*, std::unique_ptr<ModuleSymbols>> modules;
};

// Created on first output and never destroyed: traces may be printed while
// the process exits.
SymbolState& GetSymbolState() {
  static SymbolState* const state = new SymbolState();
  return *state;
}

void InitializeSymbols(SymbolState& state) {
  // The state is marked initialised even on failure, so a failure is not retried until
  // SetSymbolInitializationErrorForTesting clears the flag.
  state.initialized = true;
  if (uint32_t forced = g_forced_init_error.load()) {
    state.init_error = forced;
    return;
  }
  constexpr winsys::DWORD kPathSize = 4096;
  char16_t path[kPathSize];
  const winsys::DWORD length = winsys::GetModuleFileNameW(nullptr, path, kPathSize);
  // A length of kPathSize or more is treated as a truncated path.
  if (length == 0 || length >= kPathSize) {
    state.init_error = winsys::GetLastError();
    return;
  }
  // The symbols are read from the file itself.
  const std::optional<std::string> file = winsys::ToLinuxPath(std::u16string_view(path, length));
  if (!file) {
    state.init_error = winsys::GetLastError();
    return;
  }
  state.executable = *file;
  state.init_error = 0;
}

std::string Demangle(const char* name) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || !demangled)
    return name;
  std::string result(demangled);
  free(demangled);
  return result;
}

// Symbol name and displacement of `address`; false when no module knows it.
bool Symbolize(SymbolState& state,
               const void* address,
               std::string* name,
               uintptr_t* displacement) {
  Dl_info info;
  link_map* map = nullptr;
  if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map)
    return false;
  auto it = state.modules.find(map);
  if (it == state.modules.end()) {
    // A module with a null or empty name is read from the executable path found at initialisation.
    const char* file = map->l_name && map->l_name[0] ? map->l_name : state.executable.c_str();
    it = state.modules.emplace(map, std::make_unique<ModuleSymbols>(file)).first;
  }
  // l_addr is the module's load bias, so subtracting it gives the address as the ELF symbol values
  // record it.
  const uintptr_t relative = reinterpret_cast<uintptr_t>(address) - map->l_addr;
  if (const ModuleSymbols::Symbol* symbol = it->second->Find(relative)) {
    *name = Demangle(symbol->name.c_str());
    *displacement = relative - symbol->address;
    return true;
  }
  // Falls back to the symbol dladdr1 reports, with the displacement measured between absolute
  // addresses.
  if (info.dli_sname && info.dli_saddr) {
    *name = Demangle(info.dli_sname);
    *displacement =
        reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(info.dli_saddr);
    return true;
  }
  return false;
}

// The platform's pointer form: 16 upper-case hex digits.
void WriteAddress(std::ostream* os, const void* address) {
  char text[24];
  // %016 pads with zeros, so for example 0x10 prints as 0000000000000010.
  snprintf(text, sizeof(text), "%016" PRIXPTR, reinterpret_cast<uintptr_t>(address));
  *os << text;
}

}  // namespace

StackTrace::StackTrace() {
  int count = backtrace(const_cast<void**>(frames_), static_cast<int>(kMaxTraces));
  count_ = count > 0 ? static_cast<uint64_t>(count) : 0;
}

StackTrace::StackTrace(const void* const* addresses, size_t count) {
  // Addresses past kMaxTraces are dropped; for example, 400 given addresses keep the first 250.
  count_ = std::min(count, kMaxTraces);
  std::copy(addresses, addresses + count_, frames_);
}

void StackTrace::OutputToStream(std::ostream* os, const char* prefix) const {
  SymbolState& state = GetSymbolState();
  uint32_t init_error;
  {
    AutoLock lock(state.lock);
    if (!state.initialized)
      InitializeSymbols(state);
    // The error is copied out so the unresolved output can be written after the lock is released.
    init_error = state.init_error;
  }

  if (init_error != 0) {
    *os << "Error initializing symbols (" << init_error << ").  Dumping unresolved backtrace:\n";
    for (size_t i = 0; i < count_ && os->good(); ++i) {
      if (prefix)
        *os << prefix;
      *os << "\t";
      WriteAddress(os, frames_[i]);
      *os << "\n";
    }
    return;
  }

  // The lock is held across every frame because Symbolize reads and fills the shared module cache.
  AutoLock lock(state.lock);
  for (size_t i = 0; i < count_ && os->good(); ++i) {
    std::string name;
    uintptr_t displacement = 0;
    const bool found = Symbolize(state, frames_[i], &name, &displacement);
    if (prefix)
      *os << prefix;
    *os << "\t";
    if (found) {
      *os << name << " [0x";
      WriteAddress(os, frames_[i]);
      *os << "+" << displacement << "]";
    } else {
      *os << "(No symbol) [0x";
      WriteAddress(os, frames_[i]);
      *os << "]";
    }
    *os << "\n";
  }
}

std::string StackTrace::ToString(const char* prefix) const {
  std::ostringstream stream;
  OutputToStream(&stream, prefix);
  return stream.str();
}

void StackTrace::SetSuppressedForTesting(bool suppressed) {
  g_suppressed.store(suppressed);
}

bool StackTrace::IsSuppressed() {
  return g_suppressed.load();
}

void OutputStackTrace(const StackTrace& trace, std::ostream* os) {
  trace.OutputToStream(os);
}

std::ostream& operator<<(std::ostream& os, const StackTrace& trace) {
  if (StackTrace::IsSuppressed())
    return os << "Backtrace suppressed.";
  trace.OutputToStream(&os);
  return os;
}

void SetSymbolInitializationErrorForTesting(uint32_t error) {
  g_forced_init_error.store(error);
  SymbolState& state = GetSymbolState();
  AutoLock lock(state.lock);
  // Forces InitializeSymbols to run again on the next output, which then picks up the new error
  // or, for 0, reads the executable path afresh. Cached modules stay.
  state.initialized = false;
}

}  // namespace base::debug
