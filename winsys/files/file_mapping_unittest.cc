/*
 * Tests named and unnamed memory mappings through CreateFileMappingW, OpenFileMappingW,
 * MapViewOfFile and UnmapViewOfFile. Each test uses the fixture, which holds a test root for the
 * test's whole run and makes names unique by process and call. Cross-process cases start the test
 * child program by name and read only its exit code: 0 or 183 for success, 1 for differing text,
 * 0x10000 plus the error for a failed call. Security cases build self-relative descriptors, make a
 * token for another identity, and either impersonate it on this thread or start a child under it.
 */
#include "winsys/files/file_mapping.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testing/test_child_process.h"
#include "testing/test_support.h"
#include "winsys/files/files.h"
#include "winsys/process/process.h"
#include "winsys/security/security_descriptor.h"
#include "winsys/security/sid.h"
#include "winsys/security/token.h"
#include "winsys/sync/named_objects.h"
#include "winsys/sync/sync.h"

namespace winsys {
namespace {

// The child's command comes from the KV_FILE_MAPPING_TEST_CHILD macro; Child appends a space and
// the arguments to it.
const std::string kChild = KV_FILE_MAPPING_TEST_CHILD;

using winsys::test::Widen;

// Narrows each char16_t to char by truncation, so only ASCII names survive. The names made by Name
// are all ASCII, and the child widens its argv back with Widen.
std::string N(const std::u16string& text) {
  return std::string(text.begin(), text.end());
}

// A self-relative descriptor whose DACL gives `mask` to `sid` only (a null
// DACL for a null `sid`).
std::vector<uint8_t> Descriptor(const char16_t* sid, DWORD mask) {
  internal::SecurityParts parts;
  // The flag is set in both branches, so with no sid the DACL stays absent from parts while
  // dacl_present is still true.
  parts.dacl_present = true;
  if (sid) {
    std::vector<internal::AceEntry> entries(1);
    entries[0].mask = mask;
    entries[0].sid = internal::SidBytes(sid);
    parts.dacl = internal::EncodeAcl(entries);
  }
  return internal::BuildSecurityDescriptor(parts);
}

// A child process of the test child program.
class Child : public test::TestChildProcess {
 public:
  // A non-null token goes to TestChildProcess with the command; the last test passes one so the
  // child runs as another identity.
  explicit Child(const std::string& arguments, HANDLE token = nullptr)
      : TestChildProcess(kChild + " " + arguments, token) {}
};

class FileMappingTest : public ::testing::Test {
 protected:
  std::u16string Name(const std::string& base) {
    // The pid keeps test processes running at once apart, and the counter keeps calls within one
    // test apart. For example, Name("m") on the first call in process 4242 gives
    // u"Local\\m-4242-1".
    return Widen("Local\\" + base + "-" + std::to_string(getpid()) + "-" +
                 std::to_string(++count_));
  }

  HANDLE Create(const std::u16string& name, DWORD size, SECURITY_ATTRIBUTES* attributes = nullptr) {
    // Always a memory mapping that is read-write with a zero high size word, so any size here
    // stays below 4 GiB.
    return CreateFileMappingW(INVALID_HANDLE_VALUE, attributes, PAGE_READWRITE, 0, size,
                              name.c_str());
  }

  test::ScopedTestSystemRoot root_;
  // Starts at 0 for each test's fixture, so the first name a test makes ends in "-1".
  int count_ = 0;
};

TEST_F(FileMappingTest, CreateOpenAndShareMemoryInProcess) {
  const std::u16string name = Name("m");
  // Seeds a nonzero last error, so the ERROR_SUCCESS check below proves that the create set it
  // rather than left a stale value.
  SetLastError(77);
  // 8212 is not a multiple of 4096, so the test checks that every byte up to index 8211 exists and
  // that a view of 8213 bytes fails.
  HANDLE first = Create(name, 8212);
  ASSERT_NE(nullptr, first) << GetLastError();
  EXPECT_EQ(ERROR_SUCCESS, GetLastError());
  auto* view = static_cast<uint8_t*>(MapViewOfFile(first, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(nullptr, view) << GetLastError();
  // New memory is zero, and the whole size is there.
  EXPECT_EQ(std::vector<uint8_t>(8212, 0), std::vector<uint8_t>(view, view + 8212));
  // Marks the last byte so the second create, which asks for only 4 bytes, can be shown to keep
  // the full size.
  view[8211] = 0x5A;
  std::memcpy(view, "hello", 6);

  // A second create names the same memory and keeps its size.
  HANDLE second = Create(name, 4);
  ASSERT_NE(nullptr, second);
  // A non-null handle with ERROR_ALREADY_EXISTS is the "opened an existing one" result, and the
  // requested size 4 is ignored, as the read of again[8211] shows.
  EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
  auto* again = static_cast<uint8_t*>(MapViewOfFile(second, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(nullptr, again) << GetLastError();
  EXPECT_STREQ("hello", reinterpret_cast<char*>(again));
  EXPECT_EQ(0x5A, again[8211]);
  // A third handle to the same memory, this time opened by name with write access only; its view
  // below must ask for no more than that.
  HANDLE opened = OpenFileMappingW(FILE_MAP_WRITE, 0, name.c_str());
  ASSERT_NE(nullptr, opened) << GetLastError();
  auto* written = static_cast<char*>(MapViewOfFile(opened, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(nullptr, written);
  written[0] = 'j';
  EXPECT_EQ('j', view[0]) << "views of one mapping share memory";

  // Views past the end, misaligned or of no known access fail.
  EXPECT_EQ(nullptr, MapViewOfFile(first, FILE_MAP_READ, 0, 0, 8213));
  // Asking for 8213 bytes, one past the size, is refused as access denied rather than as a range
  // error.
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  // Offset 4096 lies inside the 8212 bytes but is still refused, so view offsets must be aligned
  // more coarsely than 4096.
  EXPECT_EQ(nullptr, MapViewOfFile(first, FILE_MAP_READ, 0, 4096, 0));
  EXPECT_EQ(ERROR_MAPPED_ALIGNMENT, GetLastError());
  // An access of 0 names no right at all, which is an invalid parameter.
  EXPECT_EQ(nullptr, MapViewOfFile(first, 0, 0, 0, 0));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());

  EXPECT_TRUE(UnmapViewOfFile(view));
  // The view at that address is already gone, so a second unmap fails with ERROR_INVALID_ADDRESS.
  EXPECT_FALSE(UnmapViewOfFile(view));
  EXPECT_EQ(ERROR_INVALID_ADDRESS, GetLastError());
  EXPECT_TRUE(UnmapViewOfFile(again));
  EXPECT_TRUE(UnmapViewOfFile(written));
  // Every view and handle is released before the name check below, since any one of them would
  // keep the mapping alive.
  CloseHandle(opened);
  CloseHandle(second);
  CloseHandle(first);

  // Gone with its last handle: the name is free and new memory is zero.
  EXPECT_EQ(nullptr, OpenFileMappingW(FILE_MAP_READ, 0, name.c_str()));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
  // The same name with size 16 now yields ERROR_SUCCESS and zeroed memory, not the old "jello".
  HANDLE fresh = Create(name, 16);
  ASSERT_NE(nullptr, fresh);
  EXPECT_EQ(ERROR_SUCCESS, GetLastError());
  auto* fresh_view = static_cast<char*>(MapViewOfFile(fresh, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(nullptr, fresh_view);
  EXPECT_EQ(0, fresh_view[0]);
  UnmapViewOfFile(fresh_view);
  CloseHandle(fresh);
}

TEST_F(FileMappingTest, RefusesBadRequests) {
  const std::u16string mutex_name = Name("mutex");
  HANDLE mutex = CreateMutexW(nullptr, 0, mutex_name.c_str());
  ASSERT_NE(nullptr, mutex);
  struct Case {
    const char* what;
    HANDLE file;
    DWORD protect;
    DWORD size_high;
    DWORD size_low;
    std::u16string name;
    DWORD error;
  };
  // In the "too large" case, size_high 1 with size_low 0 asks for 2^32 bytes. The long name is 7
  // characters of "Global\\" plus 254 more, 261 in all.
  const Case kCases[] = {
      {"size 0", INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, 0, Name("z"), ERROR_INVALID_PARAMETER},
      {"copy protection", INVALID_HANDLE_VALUE, PAGE_WRITECOPY, 0, 8, Name("c"),
       ERROR_INVALID_PARAMETER},
      {"too large", INVALID_HANDLE_VALUE, PAGE_READWRITE, 1, 0, Name("l"), ERROR_NOT_ENOUGH_MEMORY},
      {"a mutex's name", INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, 8, mutex_name,
       ERROR_INVALID_HANDLE},
      {"a folder in the name", INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, 8, u"Local\\a\\b",
       ERROR_PATH_NOT_FOUND},
      {"nothing after the namespace", INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, 8, u"Global\\",
       ERROR_INVALID_NAME},
      {"a name too long", INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, 8,
       u"Global\\" + std::u16string(254, u'x'), ERROR_FILENAME_EXCED_RANGE},
  };
  for (const Case& c : kCases) {
    // Cleared for each case, so a call that fails without setting an error cannot pass on the
    // previous case's value.
    SetLastError(0);
    EXPECT_EQ(nullptr, CreateFileMappingW(c.file, nullptr, c.protect, c.size_high, c.size_low,
                                          c.name.c_str()))
        << c.what;
    EXPECT_EQ(c.error, GetLastError()) << c.what;
  }
  // An object of another kind under the name is reported as ERROR_INVALID_HANDLE, not as not
  // found.
  EXPECT_EQ(nullptr, OpenFileMappingW(FILE_MAP_READ, 0, mutex_name.c_str()));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  EXPECT_EQ(nullptr, OpenFileMappingW(FILE_MAP_READ, 0, nullptr));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  CloseHandle(mutex);
  // And the reverse: a mapping's name is no mutex's or event's.
  const std::u16string mapping_name = Name("mapping");
  HANDLE named = Create(mapping_name, 8);
  ASSERT_NE(nullptr, named);
  // The namespace is shared in both directions: creating a mutex or opening an event under a
  // mapping's name fails the same way.
  EXPECT_EQ(nullptr, CreateMutexW(nullptr, 0, mapping_name.c_str()));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  EXPECT_EQ(nullptr, OpenEventW(SYNCHRONIZE, 0, mapping_name.c_str()));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  CloseHandle(named);

  // A read-only mapping gives no view to write through.
  const std::u16string read_only = Name("ro");
  HANDLE mapping =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 8, read_only.c_str());
  ASSERT_NE(nullptr, mapping);
  // The page protection caps views: PAGE_READONLY refuses FILE_MAP_WRITE even on the creating
  // handle, while a read view still works.
  EXPECT_EQ(nullptr, MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  EXPECT_NE(nullptr, view);
  UnmapViewOfFile(view);
  CloseHandle(mapping);
}

TEST_F(FileMappingTest, UnnamedMappingIsPrivateMemory) {
  HANDLE first = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100, nullptr);
  ASSERT_NE(nullptr, first) << GetLastError();
  EXPECT_EQ(ERROR_SUCCESS, GetLastError());
  HANDLE second =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100, nullptr);
  ASSERT_NE(nullptr, second);
  auto* a = static_cast<char*>(MapViewOfFile(first, FILE_MAP_WRITE, 0, 0, 0));
  auto* b = static_cast<char*>(MapViewOfFile(second, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  a[0] = 'a';
  // With no name, two creates give separate zeroed memory, so the write through a is not seen in
  // b.
  EXPECT_EQ(0, b[0]);
  auto* a_again = static_cast<char*>(MapViewOfFile(first, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(nullptr, a_again);
  EXPECT_EQ('a', a_again[0]);
  // A copy-on-write view does not write through.
  auto* copy = static_cast<char*>(MapViewOfFile(first, FILE_MAP_COPY, 0, 0, 0));
  ASSERT_NE(nullptr, copy);
  // Writing through the FILE_MAP_COPY view changes only that view's private copy, so a still reads
  // 'a'.
  copy[0] = 'c';
  EXPECT_EQ('a', a[0]);
  // Each of the four views is unmapped exactly once and must succeed.
  for (void* view : {static_cast<void*>(a), static_cast<void*>(b), static_cast<void*>(a_again),
                     static_cast<void*>(copy)}) {
    EXPECT_TRUE(UnmapViewOfFile(view));
  }
  CloseHandle(first);
  CloseHandle(second);
}

TEST_F(FileMappingTest, RacingCreatorsMakeOneMapping) {
  const std::u16string name = Name("race");
  constexpr int kThreads = 8;
  HANDLE handles[kThreads] = {};
  DWORD errors[kThreads] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is captured by value and the arrays by reference; each thread writes only its own slots,
    // so no lock is needed.
    threads.emplace_back([&, i] {
      handles[i] = Create(name, 64);
      // Read straight after Create on the same thread, before MapViewOfFile can change the last
      // error.
      errors[i] = GetLastError();
      if (handles[i]) {
        // The first four bytes start at zero in a new mapping, and fetch_add is atomic, so eight
        // increments total 8 whatever order the threads run in.
        auto* view =
            static_cast<std::atomic<int>*>(MapViewOfFile(handles[i], FILE_MAP_WRITE, 0, 0, 0));
        if (view) {
          view->fetch_add(1);
          // The view goes right away; the thread's handle keeps the mapping alive until the loop
          // at the end.
          UnmapViewOfFile(view);
        }
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  int created = 0;
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_NE(nullptr, handles[i]);
    // Exactly one thread may see ERROR_SUCCESS; all the others must see ERROR_ALREADY_EXISTS.
    created += errors[i] == ERROR_SUCCESS;
    EXPECT_TRUE(errors[i] == ERROR_SUCCESS || errors[i] == ERROR_ALREADY_EXISTS) << errors[i];
  }
  EXPECT_EQ(1, created);
  // handles[0] serves for the check because every handle names the same memory.
  auto* view = static_cast<std::atomic<int>*>(MapViewOfFile(handles[0], FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(nullptr, view);
  EXPECT_EQ(kThreads, view->load()) << "every thread wrote to the one mapping";
  UnmapViewOfFile(view);
  for (HANDLE handle : handles)
    CloseHandle(handle);
}

TEST_F(FileMappingTest, AnotherProcessSeesTheSameMemory) {
  const std::u16string name = Name("shared");
  HANDLE mapping = Create(name, 8212);
  ASSERT_NE(nullptr, mapping);
  auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(nullptr, view);
  std::strcpy(view, "from-parent");

  EXPECT_EQ(0u, Child("read " + N(name) + " from-parent").ExitCode());
  // Exit code 1 means the child opened and mapped the memory, but the text there differed.
  EXPECT_EQ(1u, Child("read " + N(name) + " something-else").ExitCode());
  // 183 is ERROR_ALREADY_EXISTS, and it shows the text matched; a mismatch would have given exit
  // code 1.
  EXPECT_EQ(ERROR_ALREADY_EXISTS, Child("create " + N(name) + " 8212 from-parent").ExitCode());
  // The child copies the NUL with the text, so the 10-character "from-child" ends before the last
  // character of the 11-character "from-parent" that was there.
  EXPECT_EQ(0u, Child("write " + N(name) + " from-child").ExitCode());
  EXPECT_STREQ("from-child", view);
  // A name the parent never made is new to the child.
  EXPECT_EQ(ERROR_SUCCESS, Child("create " + N(Name("other")) + " 16 x").ExitCode());
  // OpenFileMappingW in the child fails, so the exit code is 0x10000 plus ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(0x10000u + ERROR_FILE_NOT_FOUND, Child("read " + N(Name("none")) + " x").ExitCode());
  UnmapViewOfFile(view);
  CloseHandle(mapping);
}

TEST_F(FileMappingTest, LivesWhileAnyProcessHoldsIt) {
  const std::u16string name = Name("held");
  const std::u16string ready_name = Name("ready");
  // A manual-reset event (1) that starts unset (0), which the holder child opens by name and sets.
  HANDLE ready = CreateEventW(nullptr, 1, 0, ready_name.c_str());
  ASSERT_NE(nullptr, ready);
  Child holder("hold " + N(name) + " 64 from-holder " + N(ready_name));
  // Waiting up to 30000 ms for the holder's signal ensures the mapping exists and holds the text
  // before it is opened here.
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 30000));

  HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, 0, name.c_str());
  ASSERT_NE(nullptr, mapping) << GetLastError();
  auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(nullptr, view);
  EXPECT_STREQ("from-holder", view);
  // Only the view holds it here now; the creator dies.
  CloseHandle(mapping);
  // After this the parent's view is the only thing holding the mapping in any process.
  holder.Kill();
  EXPECT_EQ(0u, Child("read " + N(name) + " from-holder").ExitCode())
      << "a view keeps the mapping alive";
  EXPECT_TRUE(UnmapViewOfFile(view));
  // With the last view gone, nothing holds the mapping, so opening it by name now fails as not
  // found.
  EXPECT_EQ(0x10000u + ERROR_FILE_NOT_FOUND, Child("read " + N(name) + " from-holder").ExitCode());
  // A new one of that name starts from zero, not from the old file.
  EXPECT_EQ(ERROR_SUCCESS, Child("create " + N(name) + " 64 x").ExitCode());
  CloseHandle(ready);
}

TEST_F(FileMappingTest, AccessIsCheckedForTheCallersToken) {
  const TokenIdentity self = CurrentProcessIdentity();
  // Readable only, by the creator's user.
  const std::u16string name = Name("readonly");
  // Grants the caller's own user read only, so any request to write through a name is refused
  // below.
  std::vector<uint8_t> read_only = Descriptor(self.user_sid.c_str(), 0x80000000);  // GENERIC_READ
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), read_only.data(), 0};
  HANDLE mapping = Create(name, 32, &attributes);
  ASSERT_NE(nullptr, mapping) << GetLastError();
  void* mine = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
  ASSERT_NE(nullptr, mine) << "the creating handle has every right";

  EXPECT_EQ(nullptr, OpenFileMappingW(FILE_MAP_WRITE, 0, name.c_str()));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  // CreateFileMappingW on an existing name is checked as a read-write request and is refused here.
  EXPECT_EQ(nullptr, Create(name, 32)) << "creating it again asks to write";
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  HANDLE reader = OpenFileMappingW(FILE_MAP_READ, 0, name.c_str());
  ASSERT_NE(nullptr, reader) << GetLastError();
  EXPECT_EQ(nullptr, MapViewOfFile(reader, FILE_MAP_WRITE, 0, 0, 0));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  void* read_view = MapViewOfFile(reader, FILE_MAP_READ, 0, 0, 0);
  EXPECT_NE(nullptr, read_view);
  // The child runs as the same user, but its write open is refused by the descriptor; its read
  // below sees text written through the creator's view.
  EXPECT_EQ(0x10000u + ERROR_ACCESS_DENIED, Child("write " + N(name) + " x").ExitCode());
  std::strcpy(static_cast<char*>(mine), "secret");
  EXPECT_EQ(0u, Child("read " + N(name) + " secret").ExitCode());

  // The default descriptor keeps another user out: the impersonating
  // thread's token is the one checked.
  const std::u16string private_name = Name("private");
  HANDLE private_mapping = Create(private_name, 32);
  ASSERT_NE(nullptr, private_mapping);
  HANDLE other = CreateTokenForIdentity(MakeTokenIdentity(65534, 65534, true));
  ASSERT_NE(nullptr, other);
  // While impersonating, this thread's token is the one checked. Both errors are saved at once,
  // before RevertToSelf can change the last error.
  ASSERT_TRUE(ImpersonateLoggedOnUser(other));
  HANDLE denied = OpenFileMappingW(FILE_MAP_READ, 0, private_name.c_str());
  const DWORD denied_error = GetLastError();
  HANDLE denied_create = Create(private_name, 32);
  const DWORD denied_create_error = GetLastError();
  // Reverting before the checks keeps every later call in this test on the process's own token.
  RevertToSelf();
  EXPECT_EQ(nullptr, denied);
  EXPECT_EQ(ERROR_ACCESS_DENIED, denied_error);
  EXPECT_EQ(nullptr, denied_create);
  EXPECT_EQ(ERROR_ACCESS_DENIED, denied_create_error);
  HANDLE allowed = OpenFileMappingW(FILE_MAP_READ, 0, private_name.c_str());
  EXPECT_NE(nullptr, allowed) << "the creator's own token is allowed";

  // An owner the creator may not set is refused.
  internal::SecurityParts forged_parts;
  // The well-known LocalSystem SID as owner is refused with ERROR_INVALID_OWNER.
  forged_parts.owner = internal::SidBytes(u"S-1-5-18");
  std::vector<uint8_t> forged = internal::BuildSecurityDescriptor(forged_parts);
  SECURITY_ATTRIBUTES forged_attributes{sizeof(SECURITY_ATTRIBUTES), forged.data(), 0};
  EXPECT_EQ(nullptr, Create(Name("forged"), 32, &forged_attributes));
  EXPECT_EQ(ERROR_INVALID_OWNER, GetLastError());

  CloseHandle(allowed);
  CloseHandle(other);
  CloseHandle(private_mapping);
  UnmapViewOfFile(read_view);
  UnmapViewOfFile(mine);
  CloseHandle(reader);
  CloseHandle(mapping);
}

TEST_F(FileMappingTest, AnotherUsersProcessIsCheckedAgainstTheDescriptor) {
  // Starting a child under another identity's token needs root, so without it the test is skipped.
  if (geteuid() != 0)
    GTEST_SKIP() << "starting a process as another user needs root";
  // Let the other user reach the files below the test's root.
  test::OpenTestRootToOthers();
  const std::u16string private_name = Name("private");
  HANDLE private_mapping = Create(private_name, 32);
  ASSERT_NE(nullptr, private_mapping);
  const std::u16string open_name = Name("open");
  // With no sid, the descriptor has a null DACL, so any token may open the mapping for reading and
  // writing.
  std::vector<uint8_t> everyone = Descriptor(nullptr, 0);
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), everyone.data(), 0};
  HANDLE open_mapping = Create(open_name, 32, &attributes);
  ASSERT_NE(nullptr, open_mapping);
  void* view = MapViewOfFile(open_mapping, FILE_MAP_WRITE, 0, 0, 0);
  ASSERT_NE(nullptr, view);
  std::strcpy(static_cast<char*>(view), "shared");

  HANDLE token = CreateTokenForIdentity(MakeTokenIdentity(65534, 65534, true));
  EXPECT_EQ(0x10000u + ERROR_ACCESS_DENIED,
            Child("read " + N(private_name) + " x", token).ExitCode());
  EXPECT_EQ(0u, Child("read " + N(open_name) + " shared", token).ExitCode());
  EXPECT_EQ(0u, Child("write " + N(open_name) + " theirs", token).ExitCode());
  // The other user's write shows up in the parent's view of the same memory.
  EXPECT_STREQ("theirs", static_cast<char*>(view));
  CloseHandle(token);
  UnmapViewOfFile(view);
  CloseHandle(open_mapping);
  CloseHandle(private_mapping);
}

}  // namespace
}  // namespace winsys
