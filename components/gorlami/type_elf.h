// The little-endian ELF records that the ELF disassemblers read: file,
// section and program headers and relocation entries of 32- and 64-bit
// images, with the constants they test, named as in the System V ABI.
//
// The records are packed byte layouts, read by copying bytes out of the
// image (never by pointing into it); nothing here checks an image.

#ifndef COMPONENTS_GORLAMI_TYPE_ELF_H_
#define COMPONENTS_GORLAMI_TYPE_ELF_H_

#include <stdint.h>

namespace gorlami {
namespace elf {

using Elf32_Addr = uint32_t;
using Elf32_Half = uint16_t;
using Elf32_Off = uint32_t;
using Elf32_Sword = int32_t;
using Elf32_Word = uint32_t;

using Elf64_Addr = uint64_t;
using Elf64_Half = uint16_t;
using Elf64_Off = uint64_t;
using Elf64_Sword = int32_t;
using Elf64_Sxword = int64_t;
using Elf64_Word = uint32_t;
using Elf64_Xword = uint64_t;

// Indexes into e_ident.
inline constexpr int EI_CLASS = 4;
inline constexpr int EI_DATA = 5;
inline constexpr int EI_VERSION = 6;
inline constexpr int EI_NIDENT = 16;

// e_ident[EI_CLASS].
inline constexpr uint8_t ELFCLASS32 = 1;
inline constexpr uint8_t ELFCLASS64 = 2;
// e_ident[EI_DATA].
inline constexpr uint8_t ELFDATA2LSB = 1;

// e_type.
inline constexpr uint16_t ET_EXEC = 2;
inline constexpr uint16_t ET_DYN = 3;

// e_version and e_ident[EI_VERSION].
inline constexpr uint32_t EV_CURRENT = 1;

// e_machine.
inline constexpr uint16_t EM_386 = 3;
inline constexpr uint16_t EM_ARM = 40;
inline constexpr uint16_t EM_X86_64 = 62;
inline constexpr uint16_t EM_AARCH64 = 183;

// sh_type.
inline constexpr uint32_t SHT_NULL = 0;
inline constexpr uint32_t SHT_PROGBITS = 1;
inline constexpr uint32_t SHT_SYMTAB = 2;
inline constexpr uint32_t SHT_STRTAB = 3;
inline constexpr uint32_t SHT_RELA = 4;
inline constexpr uint32_t SHT_NOBITS = 8;
inline constexpr uint32_t SHT_REL = 9;

// sh_flags.
inline constexpr uint64_t SHF_WRITE = 0x1;
inline constexpr uint64_t SHF_ALLOC = 0x2;
inline constexpr uint64_t SHF_EXECINSTR = 0x4;
inline constexpr uint64_t SHF_TLS = 0x400;

// p_type.
inline constexpr uint32_t PT_LOAD = 1;

// Relative relocation types: the loader adds the load bias to the word at
// r_offset.
inline constexpr uint32_t R_386_RELATIVE = 8;
inline constexpr uint32_t R_X86_64_RELATIVE = 8;
inline constexpr uint32_t R_ARM_RELATIVE = 23;
inline constexpr uint32_t R_AARCH64_RELATIVE = 1027;

#pragma pack(push, 1)

struct Elf32_Ehdr {
  uint8_t e_ident[EI_NIDENT];
  Elf32_Half e_type;
  Elf32_Half e_machine;
  Elf32_Word e_version;
  Elf32_Addr e_entry;
  Elf32_Off e_phoff;
  Elf32_Off e_shoff;
  Elf32_Word e_flags;
  Elf32_Half e_ehsize;
  Elf32_Half e_phentsize;
  Elf32_Half e_phnum;
  Elf32_Half e_shentsize;
  Elf32_Half e_shnum;
  Elf32_Half e_shstrndx;
};

struct Elf64_Ehdr {
  uint8_t e_ident[EI_NIDENT];
  Elf64_Half e_type;
  Elf64_Half e_machine;
  Elf64_Word e_version;
  Elf64_Addr e_entry;
  Elf64_Off e_phoff;
  Elf64_Off e_shoff;
  Elf64_Word e_flags;
  Elf64_Half e_ehsize;
  Elf64_Half e_phentsize;
  Elf64_Half e_phnum;
  Elf64_Half e_shentsize;
  Elf64_Half e_shnum;
  Elf64_Half e_shstrndx;
};

struct Elf32_Shdr {
  Elf32_Word sh_name;
  Elf32_Word sh_type;
  Elf32_Word sh_flags;
  Elf32_Addr sh_addr;
  Elf32_Off sh_offset;
  Elf32_Word sh_size;
  Elf32_Word sh_link;
  Elf32_Word sh_info;
  Elf32_Word sh_addralign;
  Elf32_Word sh_entsize;
};

struct Elf64_Shdr {
  Elf64_Word sh_name;
  Elf64_Word sh_type;
  Elf64_Xword sh_flags;
  Elf64_Addr sh_addr;
  Elf64_Off sh_offset;
  Elf64_Xword sh_size;
  Elf64_Word sh_link;
  Elf64_Word sh_info;
  Elf64_Xword sh_addralign;
  Elf64_Xword sh_entsize;
};

struct Elf32_Phdr {
  Elf32_Word p_type;
  Elf32_Off p_offset;
  Elf32_Addr p_vaddr;
  Elf32_Addr p_paddr;
  Elf32_Word p_filesz;
  Elf32_Word p_memsz;
  Elf32_Word p_flags;
  Elf32_Word p_align;
};

struct Elf64_Phdr {
  Elf64_Word p_type;
  Elf64_Word p_flags;
  Elf64_Off p_offset;
  Elf64_Addr p_vaddr;
  Elf64_Addr p_paddr;
  Elf64_Xword p_filesz;
  Elf64_Xword p_memsz;
  Elf64_Xword p_align;
};

struct Elf32_Rel {
  Elf32_Addr r_offset;
  Elf32_Word r_info;
};

struct Elf32_Rela {
  Elf32_Addr r_offset;
  Elf32_Word r_info;
  Elf32_Sword r_addend;
};

struct Elf64_Rel {
  Elf64_Addr r_offset;
  Elf64_Xword r_info;
};

struct Elf64_Rela {
  Elf64_Addr r_offset;
  Elf64_Xword r_info;
  Elf64_Sxword r_addend;
};

#pragma pack(pop)

static_assert(sizeof(Elf32_Ehdr) == 52 && sizeof(Elf64_Ehdr) == 64);
static_assert(sizeof(Elf32_Shdr) == 40 && sizeof(Elf64_Shdr) == 64);
static_assert(sizeof(Elf32_Phdr) == 32 && sizeof(Elf64_Phdr) == 56);
static_assert(sizeof(Elf32_Rel) == 8 && sizeof(Elf32_Rela) == 12);
static_assert(sizeof(Elf64_Rel) == 16 && sizeof(Elf64_Rela) == 24);

// The type part of r_info.
constexpr uint32_t ELF32_R_TYPE(Elf32_Word info) {
  return info & 0xFF;
}
constexpr uint32_t ELF64_R_TYPE(Elf64_Xword info) {
  return static_cast<uint32_t>(info & 0xFFFFFFFF);
}

}  // namespace elf
}  // namespace gorlami

#endif  // COMPONENTS_GORLAMI_TYPE_ELF_H_
