/*
 * Runs each ScopedComInitializer case on a fresh thread, so no apartment is inherited. It checks
 * the apartment type before and after the scope, and the HRESULT kept for a failed or nested
 * entry. A per-test COM module's object count shows whether the balancer behind kBlockPremature
 * was created and released. A spy registered on the thread lets one test inject an out-of-memory
 * result, and death tests cover the single-threaded form stopping on it and a scope ending on
 * another thread.
 */
#include "base/win/scoped_com_initializer.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/win/com_init_balancer.h"
#include "gtest/gtest.h"
#include "winsys/com/com_module.h"

namespace base::win {
namespace {

// Joining before returning confines each case's COM state to a thread that ends with the case.
void OnNewThread(const std::function<void()>& body) {
  std::thread thread(body);
  thread.join();
}

std::string Apartment() {
  winsys::APTTYPE type;
  winsys::APTTYPEQUALIFIER qualifier;
  winsys::HRESULT hr = winsys::CoGetApartmentType(&type, &qualifier);
  // The call fails with CO_E_NOTINITIALIZED when the thread has not entered COM; otherwise only
  // APTTYPE_STA maps to "sta" and every other type to "mta".
  if (hr == winsys::CO_E_NOTINITIALIZED)
    return "none";
  return type == winsys::APTTYPE_STA ? "sta" : "mta";
}

// Each test starts with a COM module of its own, to watch the balancer's
// object count.
class ScopedComInitializerTest : public testing::Test {
 protected:
  void SetUp() override {
    // Resetting first drops any module left by an earlier test, so Create starts a fresh count.
    winsys::ComModule::ResetForTesting();
    module_ = &winsys::ComModule::Create();
  }
  void TearDown() override {
    // A nonzero count means some balancer's last reference was never released.
    EXPECT_EQ(0u, module_->GetObjectCount());
    winsys::ComModule::ResetForTesting();
  }

  winsys::ComModule* module_ = nullptr;
};

TEST_F(ScopedComInitializerTest, EntersAndLeavesTheChosenApartment) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<ScopedComInitializer>()> make;
    const char* apartment;
  } cases[] = {
      {"sta", [] { return std::make_unique<ScopedComInitializer>(); }, "sta"},
      {"mta", [] { return std::make_unique<ScopedComInitializer>(ScopedComInitializer::kMTA); },
       "mta"},
      {"sta blocking",
       [] { return std::make_unique<ScopedComInitializer>(ScopedComInitializer::kBlockPremature); },
       "sta"},
      {"mta blocking",
       [] {
         return std::make_unique<ScopedComInitializer>(ScopedComInitializer::kMTA,
                                                       ScopedComInitializer::kBlockPremature);
       },
       "mta"},
  };
  for (const Case& c : cases) {
    OnNewThread([&] {
      std::unique_ptr<ScopedComInitializer> scope = c.make();
      EXPECT_TRUE(scope->Succeeded()) << c.name;
      EXPECT_EQ(winsys::S_OK, scope->hr()) << c.name;
      EXPECT_EQ(c.apartment, Apartment()) << c.name;
      // Destroying the scope on its own thread is what leaves the apartment, which the next check
      // confirms.
      scope.reset();
      EXPECT_EQ("none", Apartment()) << c.name;
    });
  }
}

TEST_F(ScopedComInitializerTest, OtherModelFailsAndLeavesTheApartmentAlone) {
  for (auto option : {ScopedComInitializer::kAllow, ScopedComInitializer::kBlockPremature}) {
    OnNewThread([&] {
      // The thread is already in the MTA, so the default single-threaded scope gets
      // RPC_E_CHANGED_MODE.
      ASSERT_EQ(winsys::S_OK, winsys::CoInitializeEx(nullptr, winsys::COINIT_MULTITHREADED));
      {
        ScopedComInitializer scope(option);
        EXPECT_FALSE(scope.Succeeded()) << option;
        EXPECT_EQ(winsys::RPC_E_CHANGED_MODE, scope.hr()) << option;
      }
      // Still the first owner's, with its one count: one CoUninitialize
      // ends it, and no balancer of the failed scope keeps it alive.
      EXPECT_EQ("mta", Apartment()) << option;
      // Zero objects show that kBlockPremature released its balancer even though the entry failed.
      EXPECT_EQ(0u, module_->GetObjectCount()) << option;
      winsys::CoUninitialize();
      EXPECT_EQ("none", Apartment()) << option;
    });
  }
}

TEST_F(ScopedComInitializerTest, NestedScopesOfOneModel) {
  OnNewThread([] {
    ScopedComInitializer outer(ScopedComInitializer::kMTA);
    {
      ScopedComInitializer inner(ScopedComInitializer::kMTA, ScopedComInitializer::kBlockPremature);
      // A second entry of the same model returns S_FALSE, which Succeeded counts as success, so
      // the inner scope also uninitializes at its end; the outer scope's entry keeps the MTA
      // alive.
      EXPECT_EQ(winsys::S_FALSE, inner.hr());
      EXPECT_TRUE(inner.Succeeded());
    }
    EXPECT_EQ("mta", Apartment());
  });
}

TEST_F(ScopedComInitializerTest, BlockedPrematureUninitializationKeepsTheApartment) {
  struct Case {
    ScopedComInitializer::Uninitialization option;
    int stray_uninitializations;
    const char* during_scope;
  } cases[] = {
      {ScopedComInitializer::kAllow, 1, "none"},
      {ScopedComInitializer::kBlockPremature, 1, "sta"},
      {ScopedComInitializer::kBlockPremature, 3, "sta"},
  };
  // With kAllow, one stray CoUninitialize ends the scope's apartment. With kBlockPremature, even
  // three leave it standing, and the scope's own end still clears it.
  for (const Case& c : cases) {
    OnNewThread([&] {
      {
        ScopedComInitializer scope(c.option);
        ASSERT_TRUE(scope.Succeeded());
        if (c.option == ScopedComInitializer::kBlockPremature) {
          // The one object is the balancer made for kBlockPremature.
          EXPECT_EQ(1u, module_->GetObjectCount());
        }
        for (int i = 0; i < c.stray_uninitializations; ++i)
          winsys::CoUninitialize();
        EXPECT_EQ(c.during_scope, Apartment()) << c.option << " x" << c.stray_uninitializations;
      }
      // The scope's own end leaves nothing behind.
      EXPECT_EQ("none", Apartment()) << c.option << " x" << c.stray_uninitializations;
      EXPECT_EQ(0u, module_->GetObjectCount());
    });
  }
}

TEST_F(ScopedComInitializerTest, BalancerIsASpyCountedInTheModule) {
  OnNewThread([this] {
    internal::ComInitBalancer* balancer =
        internal::ComInitBalancer::Create(ScopedComInitializer::kMtaFlags);
    EXPECT_TRUE(balancer->registered());
    EXPECT_EQ(1u, module_->GetObjectCount());

    void* object = nullptr;
    EXPECT_EQ(winsys::S_OK, balancer->QueryInterface(winsys::IID_IUnknown, &object));
    EXPECT_EQ(static_cast<winsys::IInitializeSpy*>(balancer), object);
    balancer->Release();
    EXPECT_EQ(winsys::E_NOINTERFACE, balancer->QueryInterface(winsys::IID_IDispatch, &object));
    EXPECT_EQ(nullptr, object);

    // Each entry adds one reference to the balancer (1 after S_OK, 2 after S_FALSE), and each
    // matching CoUninitialize takes one away.
    ASSERT_EQ(winsys::S_OK, winsys::CoInitializeEx(nullptr, 0));
    EXPECT_EQ(1u, balancer->GetReferenceCountForTesting());
    ASSERT_EQ(winsys::S_FALSE, winsys::CoInitializeEx(nullptr, 0));
    EXPECT_EQ(2u, balancer->GetReferenceCountForTesting());
    winsys::CoUninitialize();
    EXPECT_EQ(1u, balancer->GetReferenceCountForTesting());
    // The last entry's CoUninitialize is balanced by one of the spy's own.
    winsys::CoUninitialize();
    // The last CoUninitialize changes neither the count nor the apartment.
    EXPECT_EQ(1u, balancer->GetReferenceCountForTesting());
    EXPECT_EQ("mta", Apartment());

    // Once disabled, the spy no longer holds an entry, so the next CoUninitialize really leaves
    // the apartment.
    balancer->Disable();
    EXPECT_FALSE(balancer->registered());
    EXPECT_EQ(0u, balancer->GetReferenceCountForTesting());
    winsys::CoUninitialize();
    EXPECT_EQ("none", Apartment());
    // This drops the reference from Create, bringing the module count back to zero.
    balancer->Release();
    EXPECT_EQ(0u, module_->GetObjectCount());
  });
}

TEST(ScopedComInitializerNoModuleTest, BalancerCountsNowhereWithoutAModule) {
  // No module exists here, and the balancer must not create one.
  winsys::ComModule::ResetForTesting();
  OnNewThread([] {
    ScopedComInitializer scope(ScopedComInitializer::kBlockPremature);
    EXPECT_TRUE(scope.Succeeded());
    EXPECT_EQ(nullptr, winsys::ComModule::Get());
  });
}

// Answers every CoInitializeEx with a result of its choosing.
class ResultSpy final : public winsys::IInitializeSpy {
 public:
  explicit ResultSpy(winsys::HRESULT result) : result_(result) {}
  winsys::HRESULT QueryInterface(winsys::REFIID, void** object) override {
    *object = this;
    return winsys::S_OK;
  }
  // Fixed counts that never delete, since the object lives on the test thread's stack and is
  // revoked before it goes.
  winsys::ULONG AddRef() override { return 2; }
  winsys::ULONG Release() override { return 1; }
  winsys::HRESULT PreInitialize(winsys::DWORD, winsys::DWORD) override { return winsys::S_OK; }
  // Replacing the result lets the test make CoInitializeEx report 0x80070008 although the entry
  // itself went through.
  winsys::HRESULT PostInitialize(winsys::HRESULT, winsys::DWORD, winsys::DWORD) override {
    return result_;
  }
  winsys::HRESULT PreUninitialize(winsys::DWORD) override { return winsys::S_OK; }
  winsys::HRESULT PostUninitialize(winsys::DWORD) override { return winsys::S_OK; }

 private:
  const winsys::HRESULT result_;
};

TEST(ScopedComInitializerDeathTest, OutOfMemoryStopsOnlyTheSingleThreadedForm) {
  const winsys::HRESULT kNotEnoughMemory = static_cast<winsys::HRESULT>(0x80070008);
  OnNewThread([&] {
    ResultSpy spy(kNotEnoughMemory);
    winsys::ULARGE_INTEGER cookie;
    ASSERT_EQ(winsys::S_OK, winsys::CoRegisterInitializeSpy(&spy, &cookie));
    {
      ScopedComInitializer mta(ScopedComInitializer::kMTA);
      EXPECT_EQ(kNotEnoughMemory, mta.hr());
      // The MTA form only records the failure, and since Succeeded is false, it leaves no
      // uninitialize at its end.
      EXPECT_FALSE(mta.Succeeded());
    }
    winsys::CoUninitialize();  // The entry the spy's answer hid.
    // The single-threaded form checks for the same result and stops the process.
    EXPECT_DEATH({ ScopedComInitializer sta; }, "");
    winsys::CoRevokeInitializeSpy(cookie);
  });
}

TEST(ScopedComInitializerDeathTest, EndingOnAnotherThreadStops) {
  // Deleting on a second thread fails the destructor's thread check.
  EXPECT_DEATH(
      {
        auto* scope = new ScopedComInitializer(ScopedComInitializer::kMTA);
        std::thread([scope] { delete scope; }).join();
      },
      "");
}

}  // namespace
}  // namespace base::win
