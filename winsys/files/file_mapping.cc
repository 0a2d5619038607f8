#include "winsys/files/file_mapping.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "winsys/files/files.h"
#include "winsys/handles/kernel_object.h"

namespace winsys {
namespace {

constexpr uint32_t kMagic = 0x4d4e564b;             // "KVNM"
constexpr uint32_t kOtherObjectMagic = 0x4f4e564b;  // Mutexes' and events' files.
constexpr uint32_t kLayoutVersion = 1;
constexpr size_t kMaxNameLength = 260;
constexpr size_t kMaxDescriptorSize = 4096;
// Memory the stand-in will share: more is refused rather than filling the
// disk below the machine root.
constexpr uint64_t kMaxSize = uint64_t{1} << 30;

// The head of a mapping's file, written once by the creator while it holds
// the folder lock; the memory follows at kDataOffset. Any process can write
// the file, so openers copy and check it before use.
struct Header {
  uint32_t magic;
  uint32_t version;
  uint32_t name_length;
  uint32_t protect;
  uint64_t size;
  char16_t name[kMaxNameLength];
  uint32_t descriptor_size;
  uint8_t descriptor[kMaxDescriptorSize];
};
constexpr off_t kDataOffset = 8192;  // A whole number of pages.
static_assert(sizeof(Header) <= kDataOffset);

// One process's hold on a mapping: the open file, locked shared while any
// handle or view of this process needs it, since a mapping exists while any
// process holds that lock. An unnamed mapping has no path.
class Section {
 public:
  Section(int fd, std::string path, uint64_t size, DWORD protect, std::vector<uint8_t> descriptor)
      : fd_(fd),
        path_(std::move(path)),
        size_(size),
        protect_(protect),
        descriptor_(std::move(descriptor)) {}
  ~Section() {
    if (!path_.empty()) {
      const int lock = internal::LockNamedObjectFolder(path_);
      // The last holder anywhere removes the file.
      if (lock >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        struct stat open_file;
        struct stat named_file;
        if (fstat(fd_, &open_file) == 0 && stat(path_.c_str(), &named_file) == 0 &&
            open_file.st_ino == named_file.st_ino && open_file.st_dev == named_file.st_dev) {
          unlink(path_.c_str());
        }
      }
      if (lock >= 0)
        close(lock);
    }
    close(fd_);
  }
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;

  int fd() const { return fd_; }
  // Where the memory starts in the file: unnamed mappings keep no header.
  off_t data_offset() const { return path_.empty() ? 0 : kDataOffset; }
  uint64_t size() const { return size_; }
  DWORD protect() const { return protect_; }
  const std::vector<uint8_t>& descriptor() const { return descriptor_; }

 private:
  const int fd_;
  const std::string path_;
  const uint64_t size_;
  const DWORD protect_;
  const std::vector<uint8_t> descriptor_;
};

class SectionHandle : public KernelObject {
 public:
  SectionHandle(std::shared_ptr<Section> section, DWORD access)
      : section_(std::move(section)), access_(access) {}

  const std::shared_ptr<Section>& section() const { return section_; }
  DWORD access() const { return access_; }

 private:
  const std::shared_ptr<Section> section_;
  const DWORD access_;
};

struct View {
  std::shared_ptr<Section> section;  // Keeps the mapping alive.
  size_t length;
};

std::mutex& Lock() {
  static std::mutex* const lock = new std::mutex;
  return *lock;
}

// The named mappings this process has open, by file, so that every handle
// of one name in the process shares one hold. Lock().
std::map<std::string, std::weak_ptr<Section>>& Sections() {
  static auto* const sections = new std::map<std::string, std::weak_ptr<Section>>;
  return *sections;
}

// Views by start address. Lock().
std::map<uintptr_t, View>& Views() {
  static auto* const views = new std::map<uintptr_t, View>;
  return *views;
}

HANDLE Fail(DWORD error) {
  SetLastError(error);
  return nullptr;
}

// The mapping in the file `fd` of another holder: header checked. Folder
// lock held and `fd` locked shared; closes `fd` on failure.
std::shared_ptr<Section> OpenExisting(int fd, const std::string& path, std::u16string_view name) {
  auto fail = [fd](DWORD error) {
    close(fd);
    SetLastError(error);
    return nullptr;
  };
  Header header;
  struct stat info;
  if (fstat(fd, &info) != 0)
    return fail(ErrorFromErrno(errno));
  if (info.st_size < static_cast<off_t>(sizeof(uint32_t)) ||
      pread(fd, &header, sizeof(uint32_t), 0) != static_cast<ssize_t>(sizeof(uint32_t))) {
    return fail(ERROR_FILE_INVALID);
  }
  if (header.magic == kOtherObjectMagic)
    return fail(ERROR_INVALID_HANDLE);  // The name is a mutex's or an event's.
  if (info.st_size < kDataOffset ||
      pread(fd, &header, sizeof(header), 0) != static_cast<ssize_t>(sizeof(header)) ||
      header.magic != kMagic || header.version != kLayoutVersion ||
      header.name_length != name.size() || header.name_length > kMaxNameLength ||
      std::u16string_view(header.name, header.name_length) != name ||
      header.descriptor_size > kMaxDescriptorSize || header.size == 0 || header.size > kMaxSize ||
      info.st_size < kDataOffset + static_cast<off_t>(header.size) ||
      (header.protect != PAGE_READONLY && header.protect != PAGE_READWRITE)) {
    return fail(ERROR_FILE_INVALID);
  }
  std::vector<uint8_t> descriptor(header.descriptor, header.descriptor + header.descriptor_size);
  if (!internal::IsValidSecurityDescriptorOfSize(descriptor.data(), descriptor.size()))
    return fail(ERROR_FILE_INVALID);
  return std::make_shared<Section>(fd, path, header.size, header.protect, std::move(descriptor));
}

// Writes a new mapping into the file `fd` (locked exclusively, folder lock
// held); closes `fd` on failure.
std::shared_ptr<Section> CreateInFile(int fd,
                                      const std::string& path,
                                      std::u16string_view name,
                                      uint64_t size,
                                      DWORD protect,
                                      std::vector<uint8_t> descriptor) {
  Header header;
  std::memset(&header, 0, sizeof(header));
  header.magic = kMagic;
  header.version = kLayoutVersion;
  header.name_length = static_cast<uint32_t>(name.size());
  header.protect = protect;
  header.size = size;
  std::copy(name.begin(), name.end(), header.name);
  header.descriptor_size = static_cast<uint32_t>(descriptor.size());
  std::copy(descriptor.begin(), descriptor.end(), header.descriptor);
  // Truncated first: a file left behind must not lend the new mapping its
  // old bytes.
  if (ftruncate(fd, 0) != 0 || ftruncate(fd, kDataOffset + static_cast<off_t>(size)) != 0 ||
      pwrite(fd, &header, sizeof(header), 0) != static_cast<ssize_t>(sizeof(header))) {
    const DWORD error = errno == ENOSPC ? ERROR_DISK_FULL : ErrorFromErrno(errno);
    close(fd);
    SetLastError(error);
    return nullptr;
  }
  return std::make_shared<Section>(fd, path, size, protect, std::move(descriptor));
}

// Finds, opens or makes the mapping of `path`. `*existed` tells which. Lock()
// held.
std::shared_ptr<Section> FindOrCreateLocked(const std::string& path,
                                            std::u16string_view name,
                                            bool create,
                                            uint64_t size,
                                            DWORD protect,
                                            const std::vector<uint8_t>& new_descriptor,
                                            DWORD descriptor_error,
                                            bool* existed) {
  auto found = Sections().find(path);
  if (found != Sections().end()) {
    if (std::shared_ptr<Section> section = found->second.lock()) {
      *existed = true;
      return section;
    }
    Sections().erase(found);
  }
  const int lock = internal::LockNamedObjectFolder(path);
  if (lock < 0)
    return nullptr;
  std::shared_ptr<Section> section;
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0666);
  if (fd < 0) {
    SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(errno));
  } else {
    // Other users open the file too; the mapping's own descriptor guards it.
    fchmod(fd, 0666);
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // Nobody holds it: a file left behind, not a mapping.
      if (!create || descriptor_error != ERROR_SUCCESS) {
        close(fd);
        SetLastError(create ? descriptor_error : ERROR_FILE_NOT_FOUND);
      } else {
        section = CreateInFile(fd, path, name, size, protect, new_descriptor);
        // Others wait for the folder lock, so the change to shared is unseen.
        if (section)
          flock(fd, LOCK_SH);
        *existed = false;
      }
    } else {
      flock(fd, LOCK_SH);
      section = OpenExisting(fd, path, name);
      *existed = true;
    }
  }
  close(lock);
  if (section) {
    std::erase_if(Sections(), [](const auto& entry) { return entry.second.expired(); });
    Sections()[path] = section;
  }
  return section;
}

// What a new or opened mapping handle needs for views of `protect`.
DWORD AccessForProtection(DWORD protect) {
  return protect == PAGE_READWRITE ? SECTION_QUERY | SECTION_MAP_READ | SECTION_MAP_WRITE
                                   : SECTION_QUERY | SECTION_MAP_READ;
}

HANDLE CreateOrOpen(const char16_t* name,
                    bool create,
                    const SECURITY_ATTRIBUTES* attributes,
                    DWORD desired_access,
                    uint64_t size,
                    DWORD protect) {
  std::vector<uint8_t> new_descriptor;
  DWORD descriptor_error = ERROR_SUCCESS;
  if (create &&
      !internal::DescriptorForNewNamedObject(attributes, kSectionGenericMapping, &new_descriptor)) {
    // A bad owner matters only when the mapping is made.
    descriptor_error = GetLastError();
    if (descriptor_error != ERROR_INVALID_OWNER)
      return nullptr;
  }
  if (!name || !*name) {
    if (!create)
      return Fail(ERROR_INVALID_PARAMETER);
    if (descriptor_error != ERROR_SUCCESS)
      return Fail(descriptor_error);
    // Unnamed: memory of this process (and of children it is mapped into).
    const int fd = memfd_create("kv-mapping", MFD_CLOEXEC);
    if (fd < 0)
      return Fail(ErrorFromErrno(errno));
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
      const DWORD error = ErrorFromErrno(errno);
      close(fd);
      return Fail(error);
    }
    auto section =
        std::make_shared<Section>(fd, std::string(), size, protect, std::move(new_descriptor));
    SetLastError(ERROR_SUCCESS);
    return CreateHandleForObject(std::make_shared<SectionHandle>(section, SECTION_ALL_ACCESS));
  }
  std::string path;
  if (!internal::NamedObjectPath(name, &path))
    return nullptr;
  std::shared_ptr<Section> section;
  bool existed = false;
  {
    std::lock_guard<std::mutex> hold(Lock());
    section = FindOrCreateLocked(path, name, create, size, protect, new_descriptor,
                                 descriptor_error, &existed);
  }
  if (!section)
    return nullptr;
  DWORD access = SECTION_ALL_ACCESS;
  if (existed) {
    // A create of an existing mapping asks for what views of its own
    // protection need.
    access = internal::CheckNamedObjectAccess(
        section->descriptor(), create ? AccessForProtection(protect) : desired_access,
        kSectionGenericMapping);
    if (access == 0)
      return nullptr;
  }
  HANDLE handle = CreateHandleForObject(std::make_shared<SectionHandle>(section, access));
  SetLastError(existed && create ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

}  // namespace

HANDLE OpenFileMappingW(DWORD desired_access, BOOL inherit_handle, const char16_t* name) {
  (void)inherit_handle;
  if (!name)
    return Fail(ERROR_INVALID_PARAMETER);
  return CreateOrOpen(name, false, nullptr, desired_access, 0, 0);
}

namespace internal {

HANDLE CreateMemoryFileMapping(HANDLE file,
                               SECURITY_ATTRIBUTES* attributes,
                               DWORD protect,
                               DWORD maximum_size_high,
                               DWORD maximum_size_low,
                               const char16_t* name) {
  if (file != INVALID_HANDLE_VALUE)
    return Fail(ERROR_NOT_SUPPORTED);  // A named mapping of a real file.
  if (protect != PAGE_READONLY && protect != PAGE_READWRITE)
    return Fail(ERROR_INVALID_PARAMETER);
  const uint64_t size = (static_cast<uint64_t>(maximum_size_high) << 32) | maximum_size_low;
  if (size == 0)
    return Fail(ERROR_INVALID_PARAMETER);
  if (size > kMaxSize)
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  return CreateOrOpen(name, true, attributes, 0, size, protect);
}

bool MapViewOfMemoryFileMapping(HANDLE mapping,
                                DWORD desired_access,
                                DWORD offset_high,
                                DWORD offset_low,
                                size_t bytes,
                                void** view) {
  std::shared_ptr<SectionHandle> handle =
      std::dynamic_pointer_cast<SectionHandle>(ReferenceObjectByHandle(mapping));
  if (!handle)
    return false;
  *view = nullptr;
  const Section& section = *handle->section();
  const uint64_t offset = (static_cast<uint64_t>(offset_high) << 32) | offset_low;
  if (offset % kAllocationGranularity != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return true;
  }
  if (offset >= section.size() || (bytes && bytes > section.size() - offset)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return true;
  }
  int prot = PROT_READ;
  int flags = MAP_SHARED;
  DWORD needed = SECTION_MAP_READ;
  // FILE_MAP_COPY is SECTION_QUERY too, so FILE_MAP_ALL_ACCESS holds it:
  // only the access of that bit alone asks for a private copy.
  if (desired_access == FILE_MAP_COPY) {
    prot |= PROT_WRITE;
    flags = MAP_PRIVATE;
  } else if (desired_access & FILE_MAP_WRITE) {
    needed = SECTION_MAP_WRITE;
    prot |= PROT_WRITE;
  } else if (!(desired_access & FILE_MAP_READ)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return true;
  }
  if ((handle->access() & needed) != needed ||
      ((prot & PROT_WRITE) && flags == MAP_SHARED && section.protect() != PAGE_READWRITE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return true;
  }
  const size_t length = bytes ? bytes : static_cast<size_t>(section.size() - offset);
  const off_t start = static_cast<off_t>(offset) + section.data_offset();
  void* address = mmap(nullptr, length, prot, flags, section.fd(), start);
  if (address == MAP_FAILED) {
    SetLastError(ErrorFromErrno(errno));
    return true;
  }
  std::lock_guard<std::mutex> hold(Lock());
  Views()[reinterpret_cast<uintptr_t>(address)] = View{handle->section(), length};
  *view = address;
  return true;
}

bool UnmapViewOfMemoryFileMapping(const void* base_address) {
  std::shared_ptr<Section> section;  // Dropped after the lock.
  size_t length;
  {
    std::lock_guard<std::mutex> hold(Lock());
    auto it = Views().find(reinterpret_cast<uintptr_t>(base_address));
    if (it == Views().end())
      return false;
    section = std::move(it->second.section);
    length = it->second.length;
    Views().erase(it);
  }
  munmap(const_cast<void*>(base_address), length);
  return true;
}

}  // namespace internal

}  // namespace winsys
