#include "winsys/sync/named_objects.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/sha.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "winsys/base/eintr.h"
#include "winsys/base/system_root.h"
#include "winsys/handles/kernel_object.h"
#include "winsys/security/acl.h"
#include "winsys/security/sid.h"
#include "winsys/security/token.h"

namespace winsys {
namespace {

constexpr DWORD kGenericAll = 0x10000000;
constexpr size_t kMaxNameLength = 260;
constexpr size_t kMaxDescriptorSize = 4096;
constexpr uint32_t kMagic = 0x4f4e564b;  // "KVNO"
constexpr uint32_t kLayoutVersion = 1;
constexpr uint32_t kFileMappingMagic = 0x4d4e564b;  // "KVNM", file_mapping.cc's files.

enum class Kind : uint32_t { kMutex = 1, kEvent = 2 };

// The state of one object, in a file that every holder maps. The header
// (magic to descriptor) is written once, by the creator, while it holds the
// file exclusively; holders copy and check it before use, since any process
// can write the file. The rest changes only through atomics and `own`.
struct SharedState {
  uint32_t magic;
  uint32_t version;
  uint32_t kind;
  uint32_t name_length;
  char16_t name[kMaxNameLength];
  uint32_t descriptor_size;
  uint8_t descriptor[kMaxDescriptorSize];
  // Mutex: a robust lock that the owning thread holds for as long as it
  // owns the mutex, so that the kernel marks it when the owner dies.
  pthread_mutex_t own;
  int32_t owner_pid;
  int32_t owner_tid;
  // Set when an owner ended without releasing; the next taker clears it.
  uint32_t abandoned;
  // Event.
  uint32_t manual_reset;
  uint32_t signaled;
};

template <typename T>
std::atomic_ref<T> Atomic(T& value) {
  return std::atomic_ref<T>(value);
}

pid_t CurrentTid() {
  return static_cast<pid_t>(syscall(SYS_gettid));
}

// ---------------------------------------------------------------------------
// Names and files.

struct ParsedName {
  std::u16string full;  // As given.
  std::string path;     // The object's file.
};

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size())
    return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char16_t a = text[i];
    char16_t b = prefix[i];
    if (a >= u'A' && a <= u'Z')
      a = static_cast<char16_t>(a - u'A' + u'a');
    if (b >= u'A' && b <= u'Z')
      b = static_cast<char16_t>(b - u'A' + u'a');
    if (a != b)
      return false;
  }
  return true;
}

std::string HexSha256(std::u16string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size() * sizeof(char16_t),
         digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : digest) {
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 15]);
  }
  return hex;
}

bool MakeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 01777) == 0) {
    // Every user creates objects here; the sticky bit keeps their files
    // theirs. chmod because the umask narrowed mkdir's mode.
    chmod(path.c_str(), 01777);
    return true;
  }
  return errno == EEXIST;
}

bool MakeFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string parent = path.substr(0, slash);
    if (mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST)
      return false;
  }
  return MakeFolder(path);
}

// The object name `name` checked and mapped to its file. False with the last
// error set for a name that cannot be an object's.
bool ParseName(const char16_t* name, ParsedName* parsed) {
  std::u16string_view text(name);
  if (text.size() > kMaxNameLength) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  std::string space = "Local";
  std::u16string_view rest = text;
  if (StartsWithNoCase(text, u"Global\\")) {
    space = "Global";
    rest = text.substr(7);
  } else if (StartsWithNoCase(text, u"Local\\")) {
    rest = text.substr(6);
  }
  if (rest.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  if (rest.find(u'\\') != std::u16string_view::npos) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  parsed->full = std::u16string(text);
  // Hashed: names are longer than file names may be, and a name nobody can
  // choose to collide with another keeps one user off another's objects.
  parsed->path =
      internal::NamedObjectFolder() + "/" + space + "/" +
      HexSha256(std::u16string(space.begin(), space.end()) + u"\\" + std::u16string(rest));
  return true;
}

std::string FolderOf(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

// Serialises creating, opening and removing objects among all processes:
// held while a process decides whether an object exists.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder) {
    if (!MakeFolders(folder))
      return;
    const std::string path = folder + "/.lock";
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd_ < 0)
      return;
    fchmod(fd_, 0666);
    HandleEintr([this] { return flock(fd_, LOCK_EX); });
  }
  ~FolderLock() {
    if (fd_ >= 0)
      close(fd_);  // Drops the lock.
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// One process's mapping of an object's file. The file is locked shared for
// as long as the mapping lives: an object exists while any process holds
// that lock.
class Mapping {
 public:
  Mapping(int fd, std::string path, SharedState* state)
      : fd_(fd), path_(std::move(path)), state_(state) {}
  ~Mapping() {
    munmap(state_, sizeof(SharedState));
    FolderLock lock(FolderOf(path_));
    // The last holder anywhere removes the file.
    if (lock.held() && flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      struct stat open_file;
      struct stat named_file;
      if (fstat(fd_, &open_file) == 0 && stat(path_.c_str(), &named_file) == 0 &&
          open_file.st_ino == named_file.st_ino && open_file.st_dev == named_file.st_dev) {
        unlink(path_.c_str());
      }
    }
    close(fd_);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  SharedState* state() const { return state_; }

 private:
  const int fd_;
  const std::string path_;
  SharedState* const state_;
};

// ---------------------------------------------------------------------------
// Objects.

class SyncObject : public WaitableObject, public std::enable_shared_from_this<SyncObject> {
 public:
  // `mapping` is null for an unnamed object, whose state lives here.
  SyncObject(Kind kind, std::unique_ptr<Mapping> mapping, std::vector<uint8_t> descriptor)
      : kind_(kind), mapping_(std::move(mapping)), descriptor_(std::move(descriptor)) {
    if (mapping_) {
      state_ = mapping_->state();
    } else {
      local_state_ = std::make_unique<SharedState>();
      state_ = local_state_.get();
    }
  }

  Kind kind() const { return kind_; }
  SharedState* state() const { return state_; }
  const std::vector<uint8_t>& descriptor() const { return descriptor_; }
  bool ChangesOutsideProcess() const override { return mapping_ != nullptr; }

 private:
  const Kind kind_;
  const std::unique_ptr<Mapping> mapping_;
  std::unique_ptr<SharedState> local_state_;
  SharedState* state_ = nullptr;
  // The descriptor as checked when this process opened the object.
  const std::vector<uint8_t> descriptor_;
};

class MutexObject;

// The mutexes the calling thread owns, with their recursion counts. The
// references keep the mappings (which hold the robust locks the kernel walks
// at thread exit) alive while owned. A thread that ends owning mutexes
// abandons them.
class OwnedMutexes {
 public:
  struct Entry {
    std::shared_ptr<MutexObject> mutex;
    uint32_t count = 0;
    bool taken_abandoned = false;
  };

  ~OwnedMutexes();

  Entry* Find(const MutexObject* mutex) {
    for (Entry& entry : entries_) {
      if (entry.mutex.get() == mutex)
        return &entry;
    }
    return nullptr;
  }
  void Add(std::shared_ptr<MutexObject> mutex, bool abandoned) {
    entries_.push_back(Entry{std::move(mutex), 1, abandoned});
  }
  std::shared_ptr<MutexObject> Remove(const MutexObject* mutex) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->mutex.get() == mutex) {
        std::shared_ptr<MutexObject> removed = std::move(it->mutex);
        entries_.erase(it);
        return removed;
      }
    }
    return nullptr;
  }

 private:
  std::vector<Entry> entries_;
};

thread_local OwnedMutexes t_owned;

class MutexObject : public SyncObject {
 public:
  using SyncObject::SyncObject;

  // Sets up the robust lock of a new object's state.
  static void InitializeState(SharedState* state, bool process_shared) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    if (process_shared)
      pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutex_init(&state->own, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }

  bool IsSignaledLocked() const override {
    if (t_owned.Find(this))
      return true;
    const int32_t tid = Atomic(state()->owner_tid).load(std::memory_order_acquire);
    if (tid == 0)
      return true;
    // An owner that is gone leaves the mutex to be taken (abandoned).
    const int32_t pid = Atomic(state()->owner_pid).load(std::memory_order_acquire);
    const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
    return access(task.c_str(), F_OK) != 0;
  }

  AcquireResult TryAcquireLocked() override {
    if (OwnedMutexes::Entry* entry = t_owned.Find(this)) {
      ++entry->count;
      return AcquireResult::kAcquired;
    }
    bool abandoned = false;
    const int error = pthread_mutex_trylock(&state()->own);
    if (error == EOWNERDEAD) {
      // Its owner died holding it (a process killed, say).
      pthread_mutex_consistent(&state()->own);
      abandoned = true;
    } else if (error != 0) {
      return AcquireResult::kNotSignaled;
    }
    if (Atomic(state()->abandoned).exchange(0, std::memory_order_acq_rel) != 0)
      abandoned = true;
    Atomic(state()->owner_pid).store(getpid(), std::memory_order_release);
    Atomic(state()->owner_tid).store(CurrentTid(), std::memory_order_release);
    t_owned.Add(std::static_pointer_cast<MutexObject>(shared_from_this()), abandoned);
    return abandoned ? AcquireResult::kAbandoned : AcquireResult::kAcquired;
  }

  void UndoAcquireLocked() override {
    OwnedMutexes::Entry* entry = t_owned.Find(this);
    if (!entry)
      return;
    if (--entry->count == 0)
      GiveUpLocked(entry->taken_abandoned);
  }

  // ReleaseMutex's work. Object lock held. The reference to drop (after
  // the lock) goes to `released`.
  bool ReleaseLocked(std::shared_ptr<MutexObject>* released) {
    OwnedMutexes::Entry* entry = t_owned.Find(this);
    if (!entry) {
      SetLastError(ERROR_NOT_OWNER);
      return false;
    }
    if (--entry->count == 0)
      *released = GiveUpLocked(false);
    return true;
  }

  // Frees the mutex that the calling thread owns, marking it abandoned when
  // `abandoned`. Object lock held.
  std::shared_ptr<MutexObject> GiveUpLocked(bool abandoned) {
    if (abandoned)
      Atomic(state()->abandoned).store(1, std::memory_order_release);
    Atomic(state()->owner_tid).store(0, std::memory_order_release);
    Atomic(state()->owner_pid).store(0, std::memory_order_release);
    pthread_mutex_unlock(&state()->own);
    NotifyWaitersLocked();
    return t_owned.Remove(this);
  }
};

OwnedMutexes::~OwnedMutexes() {
  // All at once, as one change that waits see: their locks in address order.
  std::vector<std::shared_ptr<MutexObject>> released;
  for (const Entry& entry : entries_)
    released.push_back(entry.mutex);
  std::sort(released.begin(), released.end());
  for (const std::shared_ptr<MutexObject>& mutex : released)
    mutex->Lock();
  while (!entries_.empty())
    entries_.back().mutex->GiveUpLocked(true);
  for (auto it = released.rbegin(); it != released.rend(); ++it)
    (*it)->Unlock();
}

class EventObject : public SyncObject {
 public:
  using SyncObject::SyncObject;

  bool IsSignaledLocked() const override {
    return Atomic(state()->signaled).load(std::memory_order_acquire) != 0;
  }

  AcquireResult TryAcquireLocked() override {
    if (state()->manual_reset)
      return IsSignaledLocked() ? AcquireResult::kAcquired : AcquireResult::kNotSignaled;
    uint32_t expected = 1;
    return Atomic(state()->signaled).compare_exchange_strong(expected, 0, std::memory_order_acq_rel)
               ? AcquireResult::kAcquired
               : AcquireResult::kNotSignaled;
  }

  void UndoAcquireLocked() override {
    if (!state()->manual_reset)
      Atomic(state()->signaled).store(1, std::memory_order_release);
  }

  void SetStateLocked(bool signaled) {
    Atomic(state()->signaled).store(signaled ? 1 : 0, std::memory_order_release);
    if (signaled)
      NotifyWaitersLocked();
  }
};

// What a handle of this file names: the object and the access the handle
// was opened with. Waits see the object itself, so two handles of one object
// are one object to a wait.
using ObjectHandle = AccessHandle<SyncObject>;

// The object behind `handle` when it is one of `kind`; else null with
// ERROR_INVALID_HANDLE.
std::shared_ptr<ObjectHandle> ReferenceHandle(HANDLE handle, Kind kind) {
  std::shared_ptr<ObjectHandle> object =
      std::dynamic_pointer_cast<ObjectHandle>(ReferenceObjectByHandle(handle));
  if (!object || object->object()->kind() != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return object;
}

// ---------------------------------------------------------------------------
// Security.

const GENERIC_MAPPING& MappingOf(Kind kind) {
  return kind == Kind::kMutex ? kMutexGenericMapping : kEventGenericMapping;
}

DWORD AllAccessOf(Kind kind) {
  return kind == Kind::kMutex ? MUTEX_ALL_ACCESS : EVENT_ALL_ACCESS;
}

bool CallerIdentity(TokenIdentity* identity) {
  return GetTokenIdentity(GetCurrentThreadEffectiveToken(), identity);
}

std::vector<uint8_t> DefaultDacl(const TokenIdentity& identity) {
  std::vector<internal::AceEntry> entries(2);
  entries[0].mask = kGenericAll;
  entries[0].sid = internal::SidBytes(identity.user_sid);
  entries[1].mask = kGenericAll;
  entries[1].sid = internal::SidBytes(u"S-1-5-18");
  return internal::EncodeAcl(entries);
}

// Generic rights in an object's entries become the kind's own rights, as the
// access check compares specific rights.
std::vector<uint8_t> MapAcl(const std::vector<uint8_t>& acl, const GENERIC_MAPPING& mapping) {
  std::vector<internal::AceEntry> entries =
      internal::DecodeAcl(reinterpret_cast<const ACL*>(acl.data()));
  for (internal::AceEntry& entry : entries)
    MapGenericMask(&entry.mask, &mapping);
  return internal::EncodeAcl(entries);
}

// The descriptor a new object of `creator` keeps: the one of `attributes`
// with the creator's user as owner and primary group as group where it has
// none, the default DACL where it has no DACL, and generic rights mapped.
// False with the last error set when the descriptor is invalid or names an
// owner the creator may not set.
bool DescriptorForNewObject(const SECURITY_ATTRIBUTES* attributes,
                            const TokenIdentity& creator,
                            const GENERIC_MAPPING& mapping,
                            std::vector<uint8_t>* descriptor) {
  internal::SecurityParts parts;
  const void* given = attributes ? attributes->lpSecurityDescriptor : nullptr;
  if (given) {
    if (!IsValidSecurityDescriptor(given) ||
        GetSecurityDescriptorLength(given) > kMaxDescriptorSize) {
      SetLastError(ERROR_INVALID_SECURITY_DESCR);
      return false;
    }
    parts = internal::ParseSecurityDescriptor(given);
  }
  const std::vector<uint8_t> user = internal::SidBytes(creator.user_sid);
  if (parts.owner) {
    // Only the user or, for an administrator, the Administrators group may
    // own what the user creates: an owner cannot be made up.
    const std::vector<uint8_t> administrators = internal::SidBytes(u"S-1-5-32-544");
    const bool allowed =
        *parts.owner == user || (*parts.owner == administrators && creator.administrator &&
                                 internal::IdentityHasSid(creator, administrators));
    if (!allowed) {
      SetLastError(ERROR_INVALID_OWNER);
      return false;
    }
  } else {
    parts.owner = user;
  }
  if (!parts.group)
    parts.group = internal::SidBytes(internal::LinuxGroupSid(creator.gid));
  if (!parts.dacl_present) {
    parts.dacl_present = true;
    parts.dacl = MapAcl(DefaultDacl(creator), mapping);
  } else if (parts.dacl) {
    parts.dacl = MapAcl(*parts.dacl, mapping);
  }
  *descriptor = internal::BuildSecurityDescriptor(parts);
  if (descriptor->size() > kMaxDescriptorSize) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Creating and opening.

std::mutex& RegistryLock() {
  static std::mutex* const lock = new std::mutex;
  return *lock;
}

// The objects this process has open, by file: every handle of one name in
// the process names one object. Registry lock.
std::map<std::string, std::weak_ptr<SyncObject>>& Registry() {
  static auto* const registry = new std::map<std::string, std::weak_ptr<SyncObject>>;
  return *registry;
}

struct CreateRequest {
  Kind kind;
  bool create;  // False: open an existing object only.
  const SECURITY_ATTRIBUTES* attributes = nullptr;
  DWORD desired_access = 0;  // For an open.
  bool initial_owner = false;
  bool manual_reset = false;
  bool initial_state = false;
};

std::shared_ptr<SyncObject> MakeObject(Kind kind,
                                       std::unique_ptr<Mapping> mapping,
                                       std::vector<uint8_t> descriptor) {
  if (kind == Kind::kMutex)
    return std::make_shared<MutexObject>(kind, std::move(mapping), std::move(descriptor));
  return std::make_shared<EventObject>(kind, std::move(mapping), std::move(descriptor));
}

// Maps the object file `path` of another holder and checks what it holds.
// Folder lock held and the file locked shared. Closes `fd` on failure.
std::shared_ptr<SyncObject> MapExisting(int fd,
                                        const std::string& path,
                                        const ParsedName& name,
                                        Kind kind) {
  struct stat info;
  if (fstat(fd, &info) != 0 || info.st_size != static_cast<off_t>(sizeof(SharedState))) {
    // A file mapping's file (winsys/sync/file_mapping.cc) holds the name.
    uint32_t magic = 0;
    const bool mapping =
        pread(fd, &magic, sizeof(magic), 0) == sizeof(magic) && magic == kFileMappingMagic;
    close(fd);
    SetLastError(mapping ? ERROR_INVALID_HANDLE : ERROR_FILE_INVALID);
    return nullptr;
  }
  void* memory = mmap(nullptr, sizeof(SharedState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED) {
    const DWORD error = ErrorFromErrno(errno);
    close(fd);
    SetLastError(error);
    return nullptr;
  }
  auto* state = static_cast<SharedState*>(memory);
  // Read each field once: another process may write the file meanwhile.
  const uint32_t magic = state->magic;
  const uint32_t version = state->version;
  const uint32_t stored_kind = state->kind;
  const uint32_t name_length = state->name_length;
  const uint32_t descriptor_size = state->descriptor_size;
  DWORD error = ERROR_SUCCESS;
  std::vector<uint8_t> descriptor;
  if (magic != kMagic || version != kLayoutVersion || name_length != name.full.size() ||
      name_length > kMaxNameLength || descriptor_size > kMaxDescriptorSize ||
      std::u16string_view(state->name, name_length) != name.full) {
    error = ERROR_FILE_INVALID;
  } else if (stored_kind != static_cast<uint32_t>(kind)) {
    // The name belongs to an object of another kind.
    error = ERROR_INVALID_HANDLE;
  } else {
    descriptor.assign(state->descriptor, state->descriptor + descriptor_size);
    if (!internal::IsValidSecurityDescriptorOfSize(descriptor.data(), descriptor.size()))
      error = ERROR_FILE_INVALID;
  }
  if (error != ERROR_SUCCESS) {
    // Not through Mapping: its clean-up takes the folder lock held here.
    munmap(memory, sizeof(SharedState));
    close(fd);
    SetLastError(error);
    return nullptr;
  }
  return MakeObject(kind, std::make_unique<Mapping>(fd, path, state), std::move(descriptor));
}

// Fills the new object file `fd` (locked exclusively) and maps it. Closes
// `fd` on failure.
std::shared_ptr<SyncObject> CreateInFile(int fd,
                                         const std::string& path,
                                         const ParsedName& name,
                                         const CreateRequest& request,
                                         std::vector<uint8_t> descriptor) {
  void* memory = MAP_FAILED;
  if (ftruncate(fd, 0) == 0 && ftruncate(fd, sizeof(SharedState)) == 0)
    memory = mmap(nullptr, sizeof(SharedState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED) {
    const DWORD error = ErrorFromErrno(errno);
    close(fd);
    SetLastError(error);
    return nullptr;
  }
  auto* state = static_cast<SharedState*>(memory);
  state->magic = kMagic;
  state->version = kLayoutVersion;
  state->kind = static_cast<uint32_t>(request.kind);
  state->name_length = static_cast<uint32_t>(name.full.size());
  std::copy(name.full.begin(), name.full.end(), state->name);
  state->descriptor_size = static_cast<uint32_t>(descriptor.size());
  std::copy(descriptor.begin(), descriptor.end(), state->descriptor);
  if (request.kind == Kind::kMutex)
    MutexObject::InitializeState(state, true);
  state->manual_reset = request.manual_reset ? 1 : 0;
  state->signaled = request.initial_state ? 1 : 0;
  return MakeObject(request.kind, std::make_unique<Mapping>(fd, path, state),
                    std::move(descriptor));
}

// Finds or makes the object named `name`. `*existed` tells which. A new
// object gets `new_descriptor`, or fails with `descriptor_error` when that
// is set. Registry lock held.
std::shared_ptr<SyncObject> FindOrCreateLocked(const ParsedName& name,
                                               const CreateRequest& request,
                                               const std::vector<uint8_t>& new_descriptor,
                                               DWORD descriptor_error,
                                               bool* existed) {
  auto found = Registry().find(name.path);
  if (found != Registry().end()) {
    if (std::shared_ptr<SyncObject> object = found->second.lock()) {
      if (object->kind() != request.kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      *existed = true;
      return object;
    }
    Registry().erase(found);
  }
  std::shared_ptr<SyncObject> object;
  {
    FolderLock lock(FolderOf(name.path));
    if (!lock.held()) {
      SetLastError(ErrorFromErrno(errno));
      return nullptr;
    }
    const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (request.create ? O_CREAT : 0);
    const int fd = open(name.path.c_str(), flags, 0666);
    if (fd < 0) {
      SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(errno));
      return nullptr;
    }
    // Other users open the file too; the object's own descriptor guards it.
    fchmod(fd, 0666);
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // Nobody holds it: a file left behind, not an object.
      if (!request.create || descriptor_error != ERROR_SUCCESS) {
        close(fd);
        SetLastError(request.create ? descriptor_error : ERROR_FILE_NOT_FOUND);
        return nullptr;
      }
      object = CreateInFile(fd, name.path, name, request, new_descriptor);
      // Other processes wait for the folder lock, so the lock changes from
      // exclusive to shared unseen.
      if (object)
        flock(fd, LOCK_SH);
      *existed = false;
    } else {
      flock(fd, LOCK_SH);
      object = MapExisting(fd, name.path, name, request.kind);
      *existed = true;
    }
  }
  if (object) {
    // Forget the names whose objects this process has closed meanwhile.
    std::erase_if(Registry(), [](const auto& entry) { return entry.second.expired(); });
    Registry()[name.path] = object;
  }
  return object;
}

HANDLE CreateOrOpen(const char16_t* name, const CreateRequest& request) {
  TokenIdentity caller;
  if (!CallerIdentity(&caller))
    return nullptr;
  const DWORD all_access = AllAccessOf(request.kind);
  std::vector<uint8_t> new_descriptor;
  // An owner the caller may not set matters only when the object is made:
  // opening an existing one ignores the descriptor.
  DWORD descriptor_error = ERROR_SUCCESS;
  if (request.create && !DescriptorForNewObject(request.attributes, caller, MappingOf(request.kind),
                                                &new_descriptor)) {
    descriptor_error = GetLastError();
    if (descriptor_error != ERROR_INVALID_OWNER)
      return nullptr;
  }
  if (!name || !*name) {
    if (!request.create || descriptor_error != ERROR_SUCCESS) {
      SetLastError(request.create ? descriptor_error : ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    std::shared_ptr<SyncObject> object = MakeObject(request.kind, nullptr, new_descriptor);
    if (request.kind == Kind::kMutex) {
      MutexObject::InitializeState(object->state(), false);
    } else {
      object->state()->manual_reset = request.manual_reset ? 1 : 0;
      object->state()->signaled = request.initial_state ? 1 : 0;
    }
    if (request.initial_owner) {
      ObjectHold hold(*object);
      object->TryAcquireLocked();
    }
    SetLastError(ERROR_SUCCESS);
    return CreateHandleForObject(std::make_shared<ObjectHandle>(object, all_access));
  }
  ParsedName parsed;
  if (!ParseName(name, &parsed))
    return nullptr;

  std::shared_ptr<SyncObject> object;
  bool existed = false;
  {
    std::lock_guard<std::mutex> hold(RegistryLock());
    object = FindOrCreateLocked(parsed, request, new_descriptor, descriptor_error, &existed);
  }
  if (!object)
    return nullptr;
  DWORD access = all_access;
  if (existed) {
    DWORD desired = request.create ? all_access : request.desired_access;
    MapGenericMask(&desired, &MappingOf(request.kind));
    const internal::SecurityParts parts =
        internal::ParseSecurityDescriptor(object->descriptor().data());
    if (desired == 0 || !internal::CheckAccess(parts, caller, desired, &access)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
  } else if (request.initial_owner) {
    ObjectHold hold(*object);
    object->TryAcquireLocked();
  }
  HANDLE handle = CreateHandleForObject(std::make_shared<ObjectHandle>(object, access));
  SetLastError(existed && request.create ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

}  // namespace

HANDLE CreateMutexW(SECURITY_ATTRIBUTES* attributes, BOOL initial_owner, const char16_t* name) {
  CreateRequest request;
  request.kind = Kind::kMutex;
  request.create = true;
  request.attributes = attributes;
  request.initial_owner = initial_owner != 0;
  return CreateOrOpen(name, request);
}

HANDLE OpenMutexW(DWORD desired_access, BOOL inherit_handle, const char16_t* name) {
  (void)inherit_handle;
  CreateRequest request;
  request.kind = Kind::kMutex;
  request.create = false;
  request.desired_access = desired_access;
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateOrOpen(name, request);
}

BOOL ReleaseMutex(HANDLE mutex) {
  std::shared_ptr<ObjectHandle> handle = ReferenceHandle(mutex, Kind::kMutex);
  if (!handle)
    return 0;
  if (!(handle->access() & MUTEX_MODIFY_STATE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  auto* object = static_cast<MutexObject*>(handle->object().get());
  std::shared_ptr<MutexObject> released;
  bool ok;
  {
    ObjectHold hold(*object);
    ok = object->ReleaseLocked(&released);
  }
  return ok ? 1 : 0;
}

HANDLE OpenEventW(DWORD desired_access, BOOL inherit_handle, const char16_t* name) {
  (void)inherit_handle;
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  CreateRequest request;
  request.kind = Kind::kEvent;
  request.create = false;
  request.desired_access = desired_access;
  return CreateOrOpen(name, request);
}

BOOL GetKernelObjectSecurity(HANDLE handle,
                             SECURITY_INFORMATION requested,
                             PSECURITY_DESCRIPTOR descriptor,
                             DWORD length,
                             DWORD* length_needed) {
  std::shared_ptr<ObjectHandle> object =
      std::dynamic_pointer_cast<ObjectHandle>(ReferenceObjectByHandle(handle));
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!length_needed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!(object->access() & READ_CONTROL)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  const internal::SecurityParts all =
      internal::ParseSecurityDescriptor(object->object()->descriptor().data());
  internal::SecurityParts parts;
  if (requested & OWNER_SECURITY_INFORMATION)
    parts.owner = all.owner;
  if (requested & GROUP_SECURITY_INFORMATION)
    parts.group = all.group;
  if (requested & DACL_SECURITY_INFORMATION) {
    parts.dacl_present = all.dacl_present;
    parts.dacl = all.dacl;
    parts.control |= all.control & SE_DACL_PROTECTED;
  }
  const std::vector<uint8_t> bytes = internal::BuildSecurityDescriptor(parts);
  *length_needed = static_cast<DWORD>(bytes.size());
  if (!descriptor || length < bytes.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(descriptor, bytes.data(), bytes.size());
  return 1;
}

BOOL GetTokenDefaultDacl(HANDLE token, std::vector<uint8_t>* dacl) {
  TokenIdentity identity;
  if (!dacl) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!GetTokenIdentity(token, &identity))
    return 0;
  *dacl = DefaultDacl(identity);
  return 1;
}

namespace internal {

HANDLE CreateNamedEvent(SECURITY_ATTRIBUTES* attributes,
                        BOOL manual_reset,
                        BOOL initial_state,
                        const char16_t* name) {
  CreateRequest request;
  request.kind = Kind::kEvent;
  request.create = true;
  request.attributes = attributes;
  request.manual_reset = manual_reset != 0;
  request.initial_state = initial_state != 0;
  return CreateOrOpen(name, request);
}

bool SetNamedEventState(HANDLE handle, bool signaled, BOOL* result) {
  std::shared_ptr<ObjectHandle> object =
      std::dynamic_pointer_cast<ObjectHandle>(ReferenceObjectByHandle(handle));
  if (!object)
    return false;
  if (object->object()->kind() != Kind::kEvent) {
    SetLastError(ERROR_INVALID_HANDLE);
    *result = 0;
    return true;
  }
  if (!(object->access() & EVENT_MODIFY_STATE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    *result = 0;
    return true;
  }
  auto* event = static_cast<EventObject*>(object->object().get());
  ObjectHold hold(*event);
  event->SetStateLocked(signaled);
  *result = 1;
  return true;
}

std::string NamedObjectFolder() {
  return MachineRoot() + "/objects";
}

bool NamedObjectPath(const char16_t* name, std::string* path) {
  ParsedName parsed;
  if (!name || !ParseName(name, &parsed))
    return false;
  *path = std::move(parsed.path);
  return true;
}

int LockNamedObjectFolder(const std::string& object_path) {
  const std::string folder = FolderOf(object_path);
  if (!MakeFolders(folder)) {
    SetLastError(ErrorFromErrno(errno));
    return -1;
  }
  const std::string path = folder + "/.lock";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno));
    return -1;
  }
  fchmod(fd, 0666);
  HandleEintr([fd] { return flock(fd, LOCK_EX); });
  return fd;
}

bool DescriptorForNewNamedObject(const SECURITY_ATTRIBUTES* attributes,
                                 const GENERIC_MAPPING& mapping,
                                 std::vector<uint8_t>* descriptor) {
  TokenIdentity caller;
  return CallerIdentity(&caller) && DescriptorForNewObject(attributes, caller, mapping, descriptor);
}

DWORD CheckNamedObjectAccess(const std::vector<uint8_t>& descriptor,
                             DWORD desired,
                             const GENERIC_MAPPING& mapping) {
  TokenIdentity caller;
  if (!CallerIdentity(&caller))
    return 0;
  MapGenericMask(&desired, &mapping);
  const internal::SecurityParts parts = internal::ParseSecurityDescriptor(descriptor.data());
  DWORD granted = 0;
  if (desired == 0 || !internal::CheckAccess(parts, caller, desired, &granted) || granted == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  return granted;
}

}  // namespace internal

}  // namespace winsys
