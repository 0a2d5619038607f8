/*
 * Tests the service control manager calls against a fresh registry for each test, in which two
 * services are installed as keys below kServicesKeyPath. They check which machine and database
 * names connect, which service names open, that a manager handle and a service handle are not
 * interchangeable, and that a deletion waits until the last handle to the service in this process
 * is closed. They also check a deletion mark written straight into the registry and the rights a
 * standard user is refused. Each check of the last error is made right after the call it belongs
 * to, often after SetLastError(0), so that an earlier error cannot make it pass.
 */
#include "winsys/services/services.h"

#include <string>

#include "gtest/gtest.h"
#include "testing/test_support.h"
#include "winsys/registry/registry.h"
#include "winsys/security/acl.h"

namespace winsys {
namespace {

using test::Narrow;
using test::ScopedEnvironmentVariable;

// Each test has a registry of its own with the services Alpha and Beta.
class ServicesTest : public testing::Test {
 protected:
  void SetUp() override {
    // Each service gets a Parameters subkey as well, so the deletion tests show that its whole key
    // goes, subkeys included.
    Install(u"Alpha");
    Install(u"Beta");
  }

  static std::u16string KeyOf(const std::u16string& name) {
    // For example, "Alpha" gives "SYSTEM\CurrentControlSet\Services\Alpha", below
    // HKEY_LOCAL_MACHINE.
    return std::u16string(kServicesKeyPath) + u"\\" + name;
  }

  static void Install(const std::u16string& name) {
    // The service key is created first and then its Parameters subkey, and each gets an ImagePath
    // value; ASSERT_EQ only leaves this helper, so SetUp runs on after a failure here.
    for (const std::u16string& path : {KeyOf(name), KeyOf(name) + u"\\Parameters"}) {
      HKEY key = nullptr;
      ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                               KEY_ALL_ACCESS, nullptr, &key, nullptr));
      const std::u16string image = u"C:\\x.exe";
      ASSERT_EQ(
          ERROR_SUCCESS,
          RegSetValueExW(key, u"ImagePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(image.c_str()),
                         static_cast<DWORD>((image.size() + 1) * sizeof(char16_t))));
      RegCloseKey(key);
    }
  }

  // Looks only at the service's own key, which is the key a completed deletion removes.
  static bool Installed(const std::u16string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyOf(name).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
      return false;
    }
    RegCloseKey(key);
    return true;
  }

  test::ScopedTestSystemRoot root_;
};

TEST_F(ServicesTest, ManagerConnection) {
  struct Case {
    const char16_t* machine;
    const char16_t* database;
    DWORD error;
  };
  const Case kCases[] = {
      {nullptr, nullptr, ERROR_SUCCESS},
      {u"", u"ServicesActive", ERROR_SUCCESS},
      {u"other-host", nullptr, RPC_S_SERVER_UNAVAILABLE},
      {nullptr, u"ServicesFailed", ERROR_DATABASE_DOES_NOT_EXIST},
  };
  for (const Case& c : kCases) {
    // Clearing the error first means the ERROR_SUCCESS cases also check that a successful
    // connection leaves the last error at 0.
    SetLastError(0);
    SC_HANDLE manager = OpenSCManagerW(c.machine, c.database, SC_MANAGER_ALL_ACCESS);
    EXPECT_EQ(c.error == ERROR_SUCCESS, manager != nullptr);
    EXPECT_EQ(c.error, GetLastError());
    if (manager) {
      EXPECT_TRUE(CloseServiceHandle(manager));
    }
  }
  // A null handle is no manager or service handle, so closing it fails with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(CloseServiceHandle(nullptr));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

TEST_F(ServicesTest, OpeningServices) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_TRUE(manager);
  struct Case {
    std::u16string name;
    DWORD error;
  };
  const Case kCases[] = {
      {u"Alpha", ERROR_SUCCESS},
      {u"aLPHA", ERROR_SUCCESS},  // Service names ignore case.
      {u"Gamma", ERROR_SERVICE_DOES_NOT_EXIST},
      {u"", ERROR_INVALID_NAME},
      {u"Alpha\\Parameters", ERROR_INVALID_NAME},
      {u"Alpha/Parameters", ERROR_INVALID_NAME},
      {std::u16string(257, u'a'), ERROR_INVALID_NAME},
  };
  for (const Case& c : kCases) {
    SetLastError(0);
    SC_HANDLE service = OpenServiceW(manager, c.name.c_str(), SERVICE_QUERY_STATUS);
    EXPECT_EQ(c.error == ERROR_SUCCESS, service != nullptr) << Narrow(c.name);
    EXPECT_EQ(c.error, GetLastError()) << Narrow(c.name);
    if (service) {
      EXPECT_TRUE(CloseServiceHandle(service));
    }
  }
  // A service handle is no manager.
  SC_HANDLE alpha = OpenServiceW(manager, u"Alpha", SERVICE_QUERY_STATUS);
  ASSERT_TRUE(alpha);
  // A service handle passed as the manager is refused with ERROR_INVALID_HANDLE rather than looked
  // up as if it were a manager.
  EXPECT_FALSE(OpenServiceW(alpha, u"Beta", SERVICE_QUERY_STATUS));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  EXPECT_TRUE(CloseServiceHandle(alpha));
  EXPECT_TRUE(CloseServiceHandle(manager));

  // A manager opened without SC_MANAGER_CONNECT opens no service.
  manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE);
  ASSERT_TRUE(manager);
  // SC_MANAGER_ENUMERATE_SERVICE alone does not include SC_MANAGER_CONNECT, so opening a service
  // is refused with ERROR_ACCESS_DENIED.
  EXPECT_FALSE(OpenServiceW(manager, u"Alpha", SERVICE_QUERY_STATUS));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  EXPECT_TRUE(CloseServiceHandle(manager));
}

TEST_F(ServicesTest, DeletionWaitsForTheLastHandle) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_TRUE(manager);
  SC_HANDLE first = OpenServiceW(manager, u"Alpha", DELETE);
  // The name here differs only in case, so all three handles refer to the same service, Alpha.
  SC_HANDLE second = OpenServiceW(manager, u"ALPHA", DELETE);
  SC_HANDLE query = OpenServiceW(manager, u"Alpha", SERVICE_QUERY_STATUS);
  ASSERT_TRUE(first && second && query);

  // A handle opened only with SERVICE_QUERY_STATUS lacks DELETE, so this fails and nothing is
  // marked yet.
  EXPECT_FALSE(DeleteService(query));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  EXPECT_FALSE(DeleteService(manager));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());

  EXPECT_TRUE(DeleteService(first));
  // The first call marked Alpha, so the second fails, even through its own handle that has DELETE.
  EXPECT_FALSE(DeleteService(second));
  EXPECT_EQ(ERROR_SERVICE_MARKED_FOR_DELETE, GetLastError());

  EXPECT_TRUE(CloseServiceHandle(first));
  EXPECT_TRUE(CloseServiceHandle(second));
  // Alpha is still installed because `query` is still open; a handle without DELETE still counts
  // towards the handles that hold the key.
  EXPECT_TRUE(Installed(u"Alpha"));
  EXPECT_TRUE(CloseServiceHandle(query));
  // Closing `query`, the last handle to Alpha, removes Alpha's key, while `manager` stays open and
  // does not hold it back.
  EXPECT_FALSE(Installed(u"Alpha"));
  EXPECT_TRUE(Installed(u"Beta"));
  SetLastError(0);
  EXPECT_FALSE(OpenServiceW(manager, u"Alpha", DELETE));
  // The error was cleared first, so this shows the lookup itself reports the missing key.
  EXPECT_EQ(ERROR_SERVICE_DOES_NOT_EXIST, GetLastError());
  EXPECT_TRUE(CloseServiceHandle(manager));
}

TEST_F(ServicesTest, MarkLeftByAnotherProcess) {
  // The mark as another process leaves it in the service's key.
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyOf(u"Beta").c_str(), 0, KEY_SET_VALUE, &key));
  const DWORD one = 1;
  // The value is a 4-byte REG_DWORD of 1, written straight into the key, which is the mark that
  // DeleteService reads.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"DeleteFlag", 0, REG_DWORD,
                                          reinterpret_cast<const BYTE*>(&one), sizeof(one)));
  RegCloseKey(key);

  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  // A marked service can still be opened, with DELETE too.
  SC_HANDLE service = OpenServiceW(manager, u"Beta", DELETE);
  ASSERT_TRUE(service);
  EXPECT_FALSE(DeleteService(service));
  EXPECT_EQ(ERROR_SERVICE_MARKED_FOR_DELETE, GetLastError());
  EXPECT_TRUE(CloseServiceHandle(service));
  // This process never called DeleteService successfully, yet closing its only handle to Beta
  // removes the key, because the mark was already there.
  EXPECT_FALSE(Installed(u"Beta"));
  EXPECT_TRUE(CloseServiceHandle(manager));
}

TEST_F(ServicesTest, StandardUsersMayOnlyConnectAndQuery) {
  // The variable stays set only for this test. Under it, asking for SC_MANAGER_CREATE_SERVICE or
  // DELETE is refused, while SC_MANAGER_CONNECT and the query rights are granted.
  ScopedEnvironmentVariable non_admin("WINSYS_NON_ADMIN", "1");
  EXPECT_FALSE(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());

  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_TRUE(manager);
  EXPECT_FALSE(OpenServiceW(manager, u"Alpha", DELETE));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  SC_HANDLE service = OpenServiceW(manager, u"Alpha", SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS);
  EXPECT_TRUE(service);
  EXPECT_TRUE(CloseServiceHandle(service));
  EXPECT_TRUE(CloseServiceHandle(manager));
  // The service is untouched, since the denied DELETE open never returned a handle.
  EXPECT_TRUE(Installed(u"Alpha"));
}

}  // namespace
}  // namespace winsys
