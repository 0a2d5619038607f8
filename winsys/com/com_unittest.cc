/*
 * Tests the COM apartment entry points by running each body on a fresh thread and reading that
 * thread's apartment back through CoGetApartmentType. It covers how repeated CoInitializeEx calls
 * count and conflict, argument checks, and apartments that stay with their thread. It also covers
 * initialize-spy callbacks with their counts, order and result replacement, cookie revocation, a
 * spy that leaves the apartment from inside CoUninitialize, and RoInitialize.
 */
#include "winsys/com/com.h"

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace winsys {
namespace {

// Runs `body` on a thread of its own, so that it starts outside any
// apartment and leaves nothing behind on the test's thread.
void OnNewThread(const std::function<void()>& body) {
  std::thread thread(body);
  thread.join();
}

// "none", "sta" or "mta".
std::string ApartmentOfThisThread() {
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  HRESULT hr = CoGetApartmentType(&type, &qualifier);
  // A thread that never entered COM answers CO_E_NOTINITIALIZED; every type but APTTYPE_STA reads
  // as "mta".
  if (hr == CO_E_NOTINITIALIZED)
    return "none";
  if (FAILED(hr))
    return "error";
  return type == APTTYPE_STA ? "sta" : "mta";
}

// A spy that writes every call it gets into a shared log.
class RecordingSpy final : public IInitializeSpy {
 public:
  RecordingSpy(std::string name, std::vector<std::string>* log) : name_(name), log_(log) {}

  ULONG refs() const { return refs_; }
  // PostInitialize answers this instead of the result it was given.
  void ReplaceResult(HRESULT hr) {
    replace_ = true;
    replacement_ = hr;
  }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    // Only IUnknown and IInitializeSpy are answered, each success adding a reference as COM
    // expects.
    if (iid == IID_IUnknown || iid == IID_IInitializeSpy) {
      AddRef();
      *object = static_cast<IInitializeSpy*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Owned by the test (on its stack); the count only shows who holds it.
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override { return --refs_; }

  HRESULT PreInitialize(DWORD coinit, DWORD refs) override {
    Log("pre-init " + std::to_string(coinit) + " " + std::to_string(refs));
    return S_OK;
  }
  HRESULT PostInitialize(HRESULT hr, DWORD coinit, DWORD refs) override {
    // The result is logged as a signed decimal, which the expected logs build with std::to_string
    // too.
    Log("post-init " + std::to_string(hr) + " " + std::to_string(coinit) + " " +
        std::to_string(refs));
    return replace_ ? replacement_ : hr;
  }
  HRESULT PreUninitialize(DWORD refs) override {
    Log("pre-uninit " + std::to_string(refs));
    return S_OK;
  }
  HRESULT PostUninitialize(DWORD refs) override {
    Log("post-uninit " + std::to_string(refs));
    return S_OK;
  }

 private:
  void Log(const std::string& line) { log_->push_back(name_ + ": " + line); }

  const std::string name_;
  std::vector<std::string>* const log_;
  // Starts at 1 for the test's own hold, so 2 means COM holds the spy as well.
  ULONG refs_ = 1;
  bool replace_ = false;
  HRESULT replacement_ = S_OK;
};

TEST(CoInitializeExTest, SecondEntryFollowsTheModelOfTheFirst) {
  // Extra flags don't change the model: STA with other flags still gets S_FALSE, and only a change
  // of model fails.
  const DWORD kSta = COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE;
  const DWORD kMta = COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE;
  struct Case {
    DWORD first;
    DWORD second;
    HRESULT second_result;
    const char* apartment;
  } cases[] = {
      {kSta, kSta, S_FALSE, "sta"},
      {kSta, COINIT_APARTMENTTHREADED | COINIT_SPEED_OVER_MEMORY, S_FALSE, "sta"},
      {kSta, kMta, RPC_E_CHANGED_MODE, "sta"},
      {kMta, COINIT_MULTITHREADED, S_FALSE, "mta"},
      {kMta, kSta, RPC_E_CHANGED_MODE, "mta"},
  };
  for (const Case& c : cases) {
    // Names the pair of flags in any failure, since every case shares the same checks.
    SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
    OnNewThread([&] {
      EXPECT_EQ(S_OK, CoInitializeEx(nullptr, c.first));
      EXPECT_EQ(c.second_result, CoInitializeEx(nullptr, c.second));
      EXPECT_EQ(c.apartment, ApartmentOfThisThread());
      // A failed entry adds no count: one CoUninitialize less ends it.
      if (SUCCEEDED(c.second_result)) {
        CoUninitialize();
        EXPECT_EQ(c.apartment, ApartmentOfThisThread());
      }
      CoUninitialize();
      // The apartment ends only after as many CoUninitialize calls as successful entries.
      EXPECT_EQ("none", ApartmentOfThisThread());
      // A new apartment may take the other model.
      EXPECT_EQ(S_OK, CoInitializeEx(nullptr, c.second));
      CoUninitialize();
    });
  }
}

TEST(CoInitializeExTest, RefusesBadArgumentsAndIgnoresStrayUninitialize) {
  OnNewThread([] {
    int reserved = 0;
    // The reserved pointer must be null, and unknown flag bits are refused; neither enters an
    // apartment.
    EXPECT_EQ(E_INVALIDARG, CoInitializeEx(&reserved, COINIT_MULTITHREADED));
    EXPECT_EQ(E_INVALIDARG, CoInitializeEx(nullptr, 0x10));
    EXPECT_EQ("none", ApartmentOfThisThread());
    // Leaves on a thread outside any apartment are ignored: the next entry still answers S_OK, not
    // S_FALSE.
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    CoUninitialize();
    EXPECT_EQ("none", ApartmentOfThisThread());

    APTTYPE type;
    // The qualifier pointer is required, not optional.
    EXPECT_EQ(E_INVALIDARG, CoGetApartmentType(&type, nullptr));
  });
}

TEST(CoInitializeExTest, ApartmentsBelongToTheirThread) {
  OnNewThread([] {
    ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    // The inner thread starts outside the outer thread's STA and may join the MTA; the outer
    // thread is still in its STA afterward.
    OnNewThread([] {
      EXPECT_EQ("none", ApartmentOfThisThread());
      EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
      CoUninitialize();
    });
    EXPECT_EQ("sta", ApartmentOfThisThread());
    CoUninitialize();
  });
}

TEST(InitializeSpyTest, SeesEveryCallWithTheCountsBeforeAndAfter) {
  OnNewThread([] {
    std::vector<std::string> log;
    RecordingSpy spy("a", &log);
    ULARGE_INTEGER cookie;
    ASSERT_EQ(S_OK, CoRegisterInitializeSpy(&spy, &cookie));
    // Registration took one reference.
    EXPECT_EQ(2u, spy.refs());

    // Flags 6 and 2 enter the same model, so the second entry gets S_FALSE, while 4 gets
    // RPC_E_CHANGED_MODE.
    EXPECT_EQ(S_OK, CoInitializeEx(nullptr, 6));
    EXPECT_EQ(S_FALSE, CoInitializeEx(nullptr, 2));
    EXPECT_EQ(RPC_E_CHANGED_MODE, CoInitializeEx(nullptr, 4));
    CoUninitialize();
    CoUninitialize();
    CoUninitialize();  // Outside any apartment: no call.
    // Pre-init carries the count before the call and post-init the count after; the refused entry
    // shows 2 on both sides, and each leave goes 2 to 1, then 1 to 0.
    const std::vector<std::string> expected = {
        "a: pre-init 6 0", "a: post-init 0 6 1",
        "a: pre-init 2 1", "a: post-init 1 2 2",
        "a: pre-init 4 2", "a: post-init " + std::to_string(RPC_E_CHANGED_MODE) + " 4 2",
        "a: pre-uninit 2", "a: post-uninit 1",
        "a: pre-uninit 1", "a: post-uninit 0",
    };
    EXPECT_EQ(expected, log);

    EXPECT_EQ(S_OK, CoRevokeInitializeSpy(cookie));
    // Revoking released COM's reference.
    EXPECT_EQ(1u, spy.refs());
    log.clear();
    EXPECT_EQ(S_OK, CoInitializeEx(nullptr, 0));
    CoUninitialize();
    // A revoked spy sees no further calls.
    EXPECT_TRUE(log.empty());
  });
}

TEST(InitializeSpyTest, NewestSpyFirstAndItsAnswerIsTheResult) {
  OnNewThread([] {
    std::vector<std::string> log;
    RecordingSpy older("older", &log);
    RecordingSpy newer("newer", &log);
    ULARGE_INTEGER older_cookie;
    ULARGE_INTEGER newer_cookie;
    ASSERT_EQ(S_OK, CoRegisterInitializeSpy(&older, &older_cookie));
    ASSERT_EQ(S_OK, CoRegisterInitializeSpy(&newer, &newer_cookie));
    EXPECT_NE(older_cookie.QuadPart, newer_cookie.QuadPart);
    const HRESULT kReplaced = static_cast<HRESULT>(0x80070008);
    older.ReplaceResult(kReplaced);

    // The apartment is entered all the same; only the answer changes.
    EXPECT_EQ(kReplaced, CoInitializeEx(nullptr, 0));
    EXPECT_EQ("mta", ApartmentOfThisThread());
    CoUninitialize();
    // The newer spy runs first at every stage, so the older spy answers last, and its replaced
    // value is what CoInitializeEx returned.
    const std::vector<std::string> expected = {
        "newer: pre-init 0 0",    "older: pre-init 0 0",  "newer: post-init 0 0 1",
        "older: post-init 0 0 1", "newer: pre-uninit 1",  "older: pre-uninit 1",
        "newer: post-uninit 0",   "older: post-uninit 0",
    };
    EXPECT_EQ(expected, log);
    EXPECT_EQ(S_OK, CoRevokeInitializeSpy(older_cookie));
    EXPECT_EQ(S_OK, CoRevokeInitializeSpy(newer_cookie));
  });
}

TEST(InitializeSpyTest, RevokeTakesOnlyThisThreadsLiveCookies) {
  std::vector<std::string> log;
  RecordingSpy spy("a", &log);
  ULARGE_INTEGER cookie;
  // The spy lives outside the registering thread, so its count can be read after that thread ends.
  OnNewThread([&] {
    ASSERT_EQ(S_OK, CoRegisterInitializeSpy(&spy, &cookie));
    // Cookies are per thread: revoking from another thread fails.
    OnNewThread([&] { EXPECT_EQ(E_INVALIDARG, CoRevokeInitializeSpy(cookie)); });
    ULARGE_INTEGER unknown = {cookie.QuadPart + 1};
    // An unknown cookie and an already revoked one both fail.
    EXPECT_EQ(E_INVALIDARG, CoRevokeInitializeSpy(unknown));
    EXPECT_EQ(S_OK, CoRevokeInitializeSpy(cookie));
    EXPECT_EQ(E_INVALIDARG, CoRevokeInitializeSpy(cookie));

    EXPECT_EQ(E_INVALIDARG, CoRegisterInitializeSpy(nullptr, &cookie));
    EXPECT_EQ(E_INVALIDARG, CoRegisterInitializeSpy(&spy, nullptr));
    // Registered again and never revoked: the thread's end drops it.
    ASSERT_EQ(S_OK, CoRegisterInitializeSpy(&spy, &cookie));
    EXPECT_EQ(2u, spy.refs());
  });
  // The thread's end released the registration it never revoked.
  EXPECT_EQ(1u, spy.refs());
}

// A spy that leaves the apartment itself from PreUninitialize: the
// CoUninitialize in progress must not take the count below zero.
class LeavingSpy final : public IInitializeSpy {
 public:
  // Answers every interface id with itself; AddRef and Release return fixed counts because the spy
  // lives on the stack.
  HRESULT QueryInterface(REFIID iid, void** object) override {
    AddRef();
    *object = this;
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT PreInitialize(DWORD, DWORD) override { return S_OK; }
  HRESULT PostInitialize(HRESULT hr, DWORD, DWORD) override { return hr; }
  HRESULT PreUninitialize(DWORD refs) override {
    // A count of 1 means this call would end the apartment; inside_ keeps the nested call from
    // leaving again.
    if (refs == 1 && !inside_) {
      inside_ = true;
      CoUninitialize();
      inside_ = false;
    }
    return S_OK;
  }
  HRESULT PostUninitialize(DWORD refs) override {
    last_refs_ = refs;
    return S_OK;
  }
  // Starts away from 0, so the check proves that a post-uninitialize call reported 0.
  DWORD last_refs_ = 99;

 private:
  bool inside_ = false;
};

TEST(InitializeSpyTest, ReentrantUninitializeNeverGoesBelowZero) {
  OnNewThread([] {
    LeavingSpy spy;
    ULARGE_INTEGER cookie;
    ASSERT_EQ(S_OK, CoRegisterInitializeSpy(&spy, &cookie));
    ASSERT_EQ(S_OK, CoInitializeEx(nullptr, 0));
    CoUninitialize();
    // The nested leave ended the apartment, and the last count reported is 0, not a wrapped value.
    EXPECT_EQ(0u, spy.last_refs_);
    EXPECT_EQ("none", ApartmentOfThisThread());
    // S_OK rather than S_FALSE shows the count really did reach zero.
    EXPECT_EQ(S_OK, CoInitializeEx(nullptr, 2));
    // Revoked first, so the spy takes no part in this last leave.
    EXPECT_EQ(S_OK, CoRevokeInitializeSpy(cookie));
    CoUninitialize();
  });
}

TEST(RoInitializeTest, EntersTheMatchingApartment) {
  struct Case {
    RO_INIT_TYPE type;
    HRESULT result;
    const char* apartment;
  } cases[] = {
      {RO_INIT_MULTITHREADED, S_OK, "mta"},
      {RO_INIT_SINGLETHREADED, S_OK, "sta"},
      {static_cast<RO_INIT_TYPE>(2), E_INVALIDARG, "none"},
  };
  for (const Case& c : cases) {
    OnNewThread([&] {
      // A type past the two known ones fails and enters no apartment.
      EXPECT_EQ(c.result, RoInitialize(c.type)) << c.type;
      EXPECT_EQ(c.apartment, ApartmentOfThisThread()) << c.type;
      if (SUCCEEDED(c.result))
        RoUninitialize();
      EXPECT_EQ("none", ApartmentOfThisThread()) << c.type;
    });
  }
}

}  // namespace
}  // namespace winsys
