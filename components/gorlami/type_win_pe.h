// The PE/COFF records that the PE disassembler reads, laid out and named as in
// the published PE format (little-endian, no padding), with the few constants
// it needs. Only layouts live here; the checks are the disassembler's.

#ifndef COMPONENTS_GORLAMI_TYPE_WIN_PE_H_
#define COMPONENTS_GORLAMI_TYPE_WIN_PE_H_

#include <stddef.h>
#include <stdint.h>

namespace gorlami::pe {

#pragma pack(push, 1)

// The MS-DOS header at the start of every image; e_lfanew locates "PE\0\0".
struct ImageDOSHeader {
  uint16_t e_magic;
  uint16_t e_cblp;
  uint16_t e_cp;
  uint16_t e_crlc;
  uint16_t e_cparhdr;
  uint16_t e_minalloc;
  uint16_t e_maxalloc;
  uint16_t e_ss;
  uint16_t e_sp;
  uint16_t e_csum;
  uint16_t e_ip;
  uint16_t e_cs;
  uint16_t e_lfarlc;
  uint16_t e_ovno;
  uint16_t e_res[4];
  uint16_t e_oemid;
  uint16_t e_oeminfo;
  uint16_t e_res2[10];
  // A file offset, not an RVA: the PE signature and the ImageFileHeader after it are read from the
  // file bytes there.
  uint32_t e_lfanew;
};

// The COFF file header, right after "PE\0\0".
struct ImageFileHeader {
  // The optional header's layout is given by its own Magic, not by this CPU type.
  uint16_t Machine;
  // The number of ImageSectionHeader records in the section table.
  uint16_t NumberOfSections;
  uint32_t TimeDateStamp;
  uint32_t PointerToSymbolTable;
  uint32_t NumberOfSymbols;
  // The section table starts this many bytes after the end of this header, so it is found from
  // this field and not from the size of either optional header struct.
  uint16_t SizeOfOptionalHeader;
  uint16_t Characteristics;
};

// Locates one table of the loaded image: VirtualAddress is relative to the image base, and Size is
// in bytes.
struct ImageDataDirectory {
  uint32_t VirtualAddress;
  uint32_t Size;
};

// Both optional headers reserve all 16 entries; only the first NumberOfRvaAndSizes of them hold
// entries.
inline constexpr size_t kImageNumberOfDirectoryEntries = 16;
// The index of the base relocation table in DataDirectory.
inline constexpr size_t kImageDirectoryEntryBaseReloc = 5;

// The PE32 optional header, at its full size.
struct ImageOptionalHeader {
  // kImageNtOptionalHdr32Magic for this layout, kImageNtOptionalHdr64Magic for
  // ImageOptionalHeader64.
  uint16_t Magic;
  uint8_t MajorLinkerVersion;
  uint8_t MinorLinkerVersion;
  uint32_t SizeOfCode;
  uint32_t SizeOfInitializedData;
  uint32_t SizeOfUninitializedData;
  uint32_t AddressOfEntryPoint;
  uint32_t BaseOfCode;
  // Exists only in PE32; PE32+ drops it and widens ImageBase to 64 bits, which is why ImageBase
  // sits at offset 28 here and at offset 24 there.
  uint32_t BaseOfData;
  // The address the image was linked for; when it is loaded elsewhere, each base relocation entry
  // adds the difference to one word.
  uint32_t ImageBase;
  uint32_t SectionAlignment;
  uint32_t FileAlignment;
  uint16_t MajorOperatingSystemVersion;
  uint16_t MinorOperatingSystemVersion;
  uint16_t MajorImageVersion;
  uint16_t MinorImageVersion;
  uint16_t MajorSubsystemVersion;
  uint16_t MinorSubsystemVersion;
  uint32_t Win32VersionValue;
  uint32_t SizeOfImage;
  uint32_t SizeOfHeaders;
  uint32_t CheckSum;
  uint16_t Subsystem;
  uint16_t DllCharacteristics;
  // These four fields are 32-bit here and 64-bit in PE32+: 4 extra bytes each, 16 in all, move
  // NumberOfRvaAndSizes from 92 to 108.
  uint32_t SizeOfStackReserve;
  uint32_t SizeOfStackCommit;
  uint32_t SizeOfHeapReserve;
  uint32_t SizeOfHeapCommit;
  uint32_t LoaderFlags;
  uint32_t NumberOfRvaAndSizes;
  ImageDataDirectory DataDirectory[kImageNumberOfDirectoryEntries];
};

// The PE32+ optional header, at its full size.
struct ImageOptionalHeader64 {
  uint16_t Magic;
  uint8_t MajorLinkerVersion;
  uint8_t MinorLinkerVersion;
  uint32_t SizeOfCode;
  uint32_t SizeOfInitializedData;
  uint32_t SizeOfUninitializedData;
  uint32_t AddressOfEntryPoint;
  uint32_t BaseOfCode;
  uint64_t ImageBase;
  uint32_t SectionAlignment;
  uint32_t FileAlignment;
  uint16_t MajorOperatingSystemVersion;
  uint16_t MinorOperatingSystemVersion;
  uint16_t MajorImageVersion;
  uint16_t MinorImageVersion;
  uint16_t MajorSubsystemVersion;
  uint16_t MinorSubsystemVersion;
  uint32_t Win32VersionValue;
  uint32_t SizeOfImage;
  uint32_t SizeOfHeaders;
  uint32_t CheckSum;
  uint16_t Subsystem;
  uint16_t DllCharacteristics;
  uint64_t SizeOfStackReserve;
  uint64_t SizeOfStackCommit;
  uint64_t SizeOfHeapReserve;
  uint64_t SizeOfHeapCommit;
  uint32_t LoaderFlags;
  uint32_t NumberOfRvaAndSizes;
  ImageDataDirectory DataDirectory[kImageNumberOfDirectoryEntries];
};

inline constexpr uint16_t kImageNtOptionalHdr32Magic = 0x10B;
inline constexpr uint16_t kImageNtOptionalHdr64Magic = 0x20B;

inline constexpr size_t kImageSizeofShortName = 8;

struct ImageSectionHeader {
  // Eight bytes, NUL-padded; a name of exactly eight characters has no terminating NUL.
  uint8_t Name[kImageSizeofShortName];
  // The size in memory; it may exceed SizeOfRawData, and the bytes beyond the raw data are
  // zero-filled when the image is loaded.
  uint32_t VirtualSize;
  // The RVA of the section's first byte.
  uint32_t VirtualAddress;
  uint32_t SizeOfRawData;
  // The file offset of the section's bytes; together with VirtualAddress it maps an RVA inside the
  // section to a file offset: offset = RVA - VirtualAddress + PointerToRawData.
  uint32_t PointerToRawData;
  uint32_t PointerToRelocations;
  uint32_t PointerToLinenumbers;
  uint16_t NumberOfRelocations;
  uint16_t NumberOfLinenumbers;
  uint32_t Characteristics;
};

#pragma pack(pop)

// Bits of ImageSectionHeader::Characteristics.
inline constexpr uint32_t kImageScnMemExecute = 0x20000000;
inline constexpr uint32_t kImageScnMemRead = 0x40000000;

// Base relocation entry types (the high 4 bits of an entry).
inline constexpr uint8_t kImageRelBasedAbsolute = 0;
// Patches a 32-bit word, while kImageRelBasedDir64 patches a 64-bit one; each 16-bit entry holds a
// 4-bit type and a 12-bit offset within its block's page.
inline constexpr uint8_t kImageRelBasedHighLow = 3;
inline constexpr uint8_t kImageRelBasedDir64 = 10;

// These pin the packed layouts to the format, so that bytes copied from an image land in the right
// fields; for example 224 = 96 + 16 × 8 and 240 = 112 + 16 × 8.
static_assert(sizeof(ImageDOSHeader) == 64);
static_assert(offsetof(ImageDOSHeader, e_lfanew) == 60);
static_assert(sizeof(ImageFileHeader) == 20);
static_assert(offsetof(ImageFileHeader, SizeOfOptionalHeader) == 16);
static_assert(sizeof(ImageDataDirectory) == 8);
static_assert(sizeof(ImageOptionalHeader) == 224);
static_assert(offsetof(ImageOptionalHeader, ImageBase) == 28);
static_assert(offsetof(ImageOptionalHeader, SizeOfImage) == 56);
static_assert(offsetof(ImageOptionalHeader, NumberOfRvaAndSizes) == 92);
static_assert(offsetof(ImageOptionalHeader, DataDirectory) == 96);
static_assert(sizeof(ImageOptionalHeader64) == 240);
static_assert(offsetof(ImageOptionalHeader64, ImageBase) == 24);
static_assert(offsetof(ImageOptionalHeader64, SizeOfImage) == 56);
static_assert(offsetof(ImageOptionalHeader64, NumberOfRvaAndSizes) == 108);
static_assert(offsetof(ImageOptionalHeader64, DataDirectory) == 112);
static_assert(sizeof(ImageSectionHeader) == 40);
static_assert(offsetof(ImageSectionHeader, VirtualSize) == 8);
static_assert(offsetof(ImageSectionHeader, PointerToRawData) == 20);
static_assert(offsetof(ImageSectionHeader, Characteristics) == 36);

}  // namespace gorlami::pe

#endif  // COMPONENTS_GORLAMI_TYPE_WIN_PE_H_
