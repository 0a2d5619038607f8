#include "updater/win/installer/installer_mini_controller.h"

#include <dirent.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/files/file_path.h"
#include "gtest/gtest.h"
#include "updater/util/tag.h"
#include "winsys/base/test_support.h"
#include "winsys/process/process.h"
#include "winsys/sync/file_mapping.h"
#include "winsys/sync/sync.h"

namespace updater {
namespace {

const std::string kReader = KV_MINI_RECORD_READER;

// Escapes every byte, as a tag writer may.
std::string EscapeAll(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (unsigned char c : text) {
    escaped += '%';
    escaped += kHex[c >> 4];
    escaped += kHex[c & 15];
  }
  return escaped;
}

// The text of a record field: up to its first NUL, and whether the rest of
// the field is zero.
std::string FieldText(const std::vector<uint8_t>& record,
                      size_t offset,
                      size_t size,
                      bool* rest_zero) {
  const char* start = reinterpret_cast<const char*>(record.data() + offset);
  const size_t length = strnlen(start, size);
  *rest_zero = length < size;
  for (size_t i = length; i < size; ++i)
    *rest_zero = *rest_zero && record[offset + i] == 0;
  return std::string(start, length);
}

class InstallerMiniControllerTest : public ::testing::Test {
 protected:
  ~InstallerMiniControllerTest() override {
    if (base::CommandLine::IsInitializedForCurrentProcess())
      base::CommandLine::ResetForCurrentProcessForTesting();
  }

  // A program file named `name` that carries `tag` (none when empty).
  base::FilePath Program(const std::string& name, const std::string& tag) {
    const std::string path = root_.path() + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out << "program bytes";
    if (!tag.empty()) {
      std::optional<std::vector<uint8_t>> block = tagging::MakeTagBlock(tag);
      EXPECT_TRUE(block) << tag;
      if (block)
        out.write(reinterpret_cast<const char*>(block->data()), block->size());
    }
    return base::FilePath::FromUTF8Unsafe(path);
  }

  // The record as another process reads it by the name of `controller`'s
  // mini id.
  std::vector<uint8_t> ReadRecordInChild(const InstallerMiniController& controller) {
    const std::string out = root_.path() + "/record.bin";
    std::u16string command =
        std::u16string(kReader.begin(), kReader.end()) + u" MINI_APP_CFG_" +
        std::u16string(controller.mini_id().begin(), controller.mini_id().end()) + u" " +
        std::u16string(out.begin(), out.end());
    winsys::STARTUPINFOW startup;
    startup.cb = sizeof(startup);
    winsys::PROCESS_INFORMATION info{};
    if (!winsys::CreateProcessW(nullptr, command.data(), nullptr, nullptr, 0, 0, nullptr, nullptr,
                                &startup, &info)) {
      ADD_FAILURE() << "cannot start the reader: " << winsys::GetLastError();
      return {};
    }
    EXPECT_EQ(winsys::WAIT_OBJECT_0, winsys::WaitForSingleObject(info.hProcess, 30000));
    winsys::DWORD code = 0xDEAD;
    winsys::GetExitCodeProcess(info.hProcess, &code);
    winsys::CloseHandle(info.hThread);
    winsys::CloseHandle(info.hProcess);
    EXPECT_EQ(0u, code) << "reader failed";
    std::ifstream in(out, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  winsys::test::ScopedTestSystemRoot root_;
};

TEST_F(InstallerMiniControllerTest, DefaultConfigurationText) {
  EXPECT_EQ(
      "{\n"
      "                \"bid\": \"999\",\n"
      "                \"channel\": \"pcvorel@homepage_oficial\",\n"
      "                \"lang\": \"zh-cn\",\n"
      "                \"pfid\": \"5001\",\n"
      "                \"prd\": \"VorelPC\",\n"
      "                \"sver\": \"release\",\n"
      "                \"update_channel\": \"stable\",\n"
      "                \"lumokey\": \"\"\n"
      "    }",
      DefaultFetchConfig());
}

TEST_F(InstallerMiniControllerTest, SettingsFromTheTagOrDefaults) {
  const std::string kDefaultConfig = DefaultFetchConfig();
  struct Case {
    const char* what;
    std::string tag;
    std::string startup_params;
    std::string fetch_config;
    std::string mini_ch;
    std::string fetch_version;
    std::string fetch_upd_trigger;
    std::string mode_id;
  };
  const Case kCases[] = {
      {"untagged", "", kDefaultStartupParams, kDefaultConfig, kDefaultMiniChannel,
       kDefaultFetchVersion, kDefaultFetchUpdTrigger, kDefaultModeId},
      {"appguid alone is too few pieces", "appguid={0000-1111}", kDefaultStartupParams,
       kDefaultConfig, kDefaultMiniChannel, kDefaultFetchVersion, kDefaultFetchUpdTrigger,
       kDefaultModeId},
      {"appguid and a channel with @",
       "appguid={0000-1111}&untrusteddata=" + EscapeAll(R"({"ch":"me@home page"})"),
       "appguid={0000-1111}", kDefaultConfig, "me%40home%20page", kDefaultFetchVersion,
       kDefaultFetchUpdTrigger, kDefaultModeId},
      {"every setting",
       "appguid=X&untrusteddata=" +
           EscapeAll(R"({"appcfg":{"b":"2","a":[1]},"version":"2.0","upd_trigger":"t",)"
                     R"("mode_id":"user_install_x"})"),
       // Compact, members in the dictionary's (key) order.
       "appguid=X", R"({"a":[1],"b":"2"})", kDefaultMiniChannel, "2.0", "t", "user_install_x"},
      {"appcfg as a string is ignored",
       "appguid=X&untrusteddata=" + EscapeAll(R"({"appcfg":"{}","mode_id":"m"})"), "appguid=X",
       kDefaultConfig, kDefaultMiniChannel, kDefaultFetchVersion, kDefaultFetchUpdTrigger, "m"},
      {"members of other kinds are ignored",
       "appguid=X&untrusteddata=" + EscapeAll(R"({"ch":5,"version":["1"]})"), "appguid=X",
       kDefaultConfig, kDefaultMiniChannel, kDefaultFetchVersion, kDefaultFetchUpdTrigger,
       kDefaultModeId},
      {"untrusteddata that is not an object",
       "appguid=X&untrusteddata=" + EscapeAll("[1,2]") + "&other=1", "appguid=X", kDefaultConfig,
       kDefaultMiniChannel, kDefaultFetchVersion, kDefaultFetchUpdTrigger, kDefaultModeId},
      {"invalid JSON and empty values", "untrusteddata=%7Bbad&appguid=&x=y", kDefaultStartupParams,
       kDefaultConfig, kDefaultMiniChannel, kDefaultFetchVersion, kDefaultFetchUpdTrigger,
       kDefaultModeId},
      {"a later piece wins", "appguid=A&appguid=B", "appguid=B", kDefaultConfig,
       kDefaultMiniChannel, kDefaultFetchVersion, kDefaultFetchUpdTrigger, kDefaultModeId},
  };
  for (const Case& c : kCases) {
    InstallerMiniController controller(Program("setup", c.tag));
    controller.Init(false, 1);
    EXPECT_EQ(c.startup_params, controller.startup_params()) << c.what;
    EXPECT_EQ(c.fetch_config, controller.fetch_config()) << c.what;
    EXPECT_EQ(c.mini_ch, controller.mini_ch()) << c.what;
    EXPECT_EQ(c.fetch_version, controller.fetch_version()) << c.what;
    EXPECT_EQ(c.fetch_upd_trigger, controller.fetch_upd_trigger()) << c.what;
    EXPECT_EQ(c.mode_id, controller.mode_id()) << c.what;
    // The record holds the same texts.
    const MiniAppConfig& record = controller.mini_app_config();
    EXPECT_EQ(c.fetch_config, std::string(record.fetch_config)) << c.what;
    EXPECT_EQ(c.mode_id, std::string(record.mode_id)) << c.what;
  }
}

TEST_F(InstallerMiniControllerTest, ReadsTheTagOnce) {
  InstallerMiniController controller(
      Program("setup", "appguid=A&untrusteddata=" + EscapeAll(R"({"mode_id":"system_install"})")));
  controller.Init(false, 1);
  EXPECT_EQ(kMiniInstallModeSystem, controller.GetInstallMode());
  // A changed file is not read again: Init and FetchTagInfo run once.
  Program("setup", "appguid=B&untrusteddata=" + EscapeAll(R"({"mode_id":"user_install"})"));
  controller.Init(true, 2);
  controller.FetchTagInfo();
  EXPECT_EQ("appguid=A", controller.startup_params());
  EXPECT_EQ(20u, controller.GetReportScopeType()) << "still not installed";
}

TEST_F(InstallerMiniControllerTest, InstallModeAndReportScopeType) {
  struct Case {
    const char* mode_id;
    bool installed;
    uint32_t installed_scope;
    const char* switch_name;
    MiniInstallMode mode;
    uint32_t scope_type;
  };
  const Case kCases[] = {
      {"user_install", false, 0, nullptr, kMiniInstallModeUser, 10},
      {"user_install", false, 0, "de-elevated-restart", kMiniInstallModeUser, 11},
      {"a_system_install_b", false, 0, nullptr, kMiniInstallModeSystem, 20},
      {"system_install", false, 0, "de-elevated-restart", kMiniInstallModeSystem, 20},
      {"system_install+user_install", false, 0, nullptr, kMiniInstallModeUser, 10},
      {"choice_install", false, 0, nullptr, kMiniInstallModeChoice, 30},
      {"choice_install", false, 0, "elevated-restart", kMiniInstallModeChoice, 31},
      {"choice_install", false, 0, "de-elevated-restart", kMiniInstallModeChoice, 32},
      {"user_install", true, 2, "elevated-restart", kMiniInstallModeUser, 2},
      {"choice_install", true, 1, nullptr, kMiniInstallModeChoice, 1},
  };
  for (const Case& c : kCases) {
    base::CommandLine::ResetForCurrentProcessForTesting();
    ASSERT_TRUE(base::CommandLine::InitForCurrentProcess());
    if (c.switch_name)
      base::CommandLine::ForCurrentProcess()->AppendSwitch(c.switch_name);
    const std::string tag =
        "appguid=A&untrusteddata=" + EscapeAll(std::string(R"({"mode_id":")") + c.mode_id + "\"}");
    InstallerMiniController controller(Program("setup", tag));
    controller.Init(c.installed, c.installed_scope);
    const std::string what = std::string(c.mode_id) + " " + (c.switch_name ? c.switch_name : "");
    EXPECT_EQ(c.mode, controller.GetInstallMode()) << what;
    EXPECT_EQ(c.scope_type, controller.GetReportScopeType()) << what;
    EXPECT_EQ(c.scope_type, controller.mini_app_config().report_scope_type) << what;
  }
}

TEST_F(InstallerMiniControllerTest, ExtractFingerprint) {
  struct Case {
    const char* text;
    const char* fingerprint;
  };
  const Case kCases[] = {
      {"setup@@@ab12@@@", "ab12"}, {"@@@a@@@", "a"}, {"x@@@@@@", ""},  // Two adjacent markers.
      {"setup@@@@@@y", ""},        {"@@@@@", ""},                      // Too short.
      {"setup@@@ab12", ""},        {"setup", ""},    {"a@@@b@@@c@@@", "b"}, {"", ""},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.fingerprint, ExtractFingerprint(c.text)) << c.text;
}

TEST_F(InstallerMiniControllerTest, PublishesTheRecordForAnotherProcess) {
  const std::string long_version = "1234567890.23456789";
  InstallerMiniController controller(
      Program("setup@@@fp9@@@.exe.bin",
              "appguid=G&untrusteddata=" +
                  EscapeAll(R"({"version":")" + long_version +
                            R"(","upd_trigger":"trig","mode_id":"system_install"})")));
  controller.Init(false, 1);
  controller.Create();
  EXPECT_EQ("fp9", controller.mini_fp());
  ASSERT_EQ(36u, controller.mini_id().size());
  for (char c : controller.mini_id())
    EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-') << c;

  const std::vector<uint8_t> record = ReadRecordInChild(controller);
  ASSERT_EQ(kMiniAppConfigSize, record.size());
  EXPECT_EQ((std::vector<uint8_t>{20, 0, 0, 0}),
            std::vector<uint8_t>(record.begin(), record.begin() + 4));
  struct Field {
    size_t offset;
    size_t size;
    std::string text;
  };
  const Field kFields[] = {
      {4, 2048, GetMachineId()},
      {2052, 1024, "system_install"},
      {3076, 16, long_version.substr(0, 15)},  // Cut to fit with its NUL.
      {3092, 4096, DefaultFetchConfig()},
      {7188, 1024, "trig"},
  };
  for (const Field& field : kFields) {
    bool rest_zero = false;
    EXPECT_EQ(field.text, FieldText(record, field.offset, field.size, &rest_zero)) << field.offset;
    EXPECT_TRUE(rest_zero) << field.offset;
  }

  // A second Create keeps the id and the record.
  const std::string mini_id = controller.mini_id();
  controller.Create();
  EXPECT_EQ(mini_id, controller.mini_id());
  EXPECT_EQ(record, ReadRecordInChild(controller));
}

TEST_F(InstallerMiniControllerTest, LongTextsAreCutInsideTheirFields) {
  const std::string long_mode(2000, 'm');
  const std::string long_trigger(1500, 't');
  const std::string long_config = "{\"k\":\"" + std::string(5000, 'c') + "\"}";
  InstallerMiniController controller(
      Program("setup", "appguid=G&untrusteddata=" +
                           EscapeAll(R"({"mode_id":")" + long_mode + R"(","upd_trigger":")" +
                                     long_trigger + R"(","appcfg":)" + long_config + "}")));
  controller.Init(false, 1);
  controller.Create();
  const std::vector<uint8_t> record = ReadRecordInChild(controller);
  ASSERT_EQ(kMiniAppConfigSize, record.size());
  const std::string config_text = controller.fetch_config();
  const struct {
    size_t offset;
    size_t size;
    std::string text;
  } kFields[] = {
      {2052, 1024, long_mode.substr(0, 1023)},
      {3092, 4096, config_text.substr(0, 4095)},
      {7188, 1024, long_trigger.substr(0, 1023)},
  };
  for (const auto& field : kFields) {
    bool rest_zero = false;
    EXPECT_EQ(field.text, FieldText(record, field.offset, field.size, &rest_zero)) << field.offset;
    EXPECT_TRUE(rest_zero) << field.offset;
  }
}

TEST_F(InstallerMiniControllerTest, EnsureMiniIdKeepsAnIdAndRecordEndsWithController) {
  std::string name;
  {
    InstallerMiniController controller(Program("setup", ""));
    controller.Init(false, 1);
    controller.EnsureMiniId();
    const std::string first = controller.mini_id();
    controller.EnsureMiniId();
    EXPECT_EQ(first, controller.mini_id());
    controller.PublishMiniAppConfig();
    name = "MINI_APP_CFG_" + first;
    bool rest_zero = false;
    EXPECT_EQ(std::string(kDefaultModeId),
              FieldText(ReadRecordInChild(controller), 2052, 1024, &rest_zero));
  }
  // A test's controller closes its mapping; nothing else holds it.
  const std::u16string wide(name.begin(), name.end());
  EXPECT_EQ(nullptr, winsys::OpenFileMappingW(winsys::FILE_MAP_READ, 0, wide.c_str()));
}

TEST_F(InstallerMiniControllerTest, AppendMiniSwitches) {
  struct Case {
    const char* switch_name;
    std::string program;
    std::string tag;
    std::string expected_before_id;
    std::string expected_after_id;
  };
  const Case kCases[] = {
      {nullptr, "setup@@@f1@@@", "",
       "--tag=" + std::string(kDefaultStartupParams) + "&needsadmin=false --mini_id=",
       " --mini_fp=f1 --mini_ch=pcvorel%40homepage_oficial"},
      {"elevated-restart", "setup", "appguid={AB}&untrusteddata=" + EscapeAll(R"({"ch":"c h"})"),
       "--tag=appguid={AB}&needsadmin=true --mini_id=", " --mini_ch=c%20h"},
      {"de-elevated-restart", "setup", "",
       "--tag=" + std::string(kDefaultStartupParams) + "&needsadmin=false --mini_id=",
       " --mini_ch=pcvorel%40homepage_oficial"},
  };
  for (const Case& c : kCases) {
    base::CommandLine::ResetForCurrentProcessForTesting();
    ASSERT_TRUE(base::CommandLine::InitForCurrentProcess());
    if (c.switch_name)
      base::CommandLine::ForCurrentProcess()->AppendSwitch(c.switch_name);
    InstallerMiniController controller(Program(c.program, c.tag));
    controller.Init(false, 1);
    controller.Create();
    base::CommandLine command_line(base::FilePath::FromUTF8Unsafe("/updater"));
    controller.AppendMiniSwitches(&command_line);
    const std::u16string arguments = command_line.GetArgumentsString();
    EXPECT_EQ(c.expected_before_id + controller.mini_id() + c.expected_after_id,
              std::string(arguments.begin(), arguments.end()))
        << c.program;
  }
}

TEST_F(InstallerMiniControllerTest, MachineIdIsTheFirstSixByteAddress) {
  winsys::IP_ADAPTER_INFO adapters[3] = {};
  adapters[0].Next = &adapters[1];
  adapters[1].Next = &adapters[2];
  const uint8_t kLong[] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t kFirst[] = {0x0a, 0xbc, 0, 0xff, 0x10, 0x9e};
  const uint8_t kSecond[] = {1, 1, 1, 1, 1, 1};
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, const uint8_t*>> addresses;  // Length, bytes.
    const char* id;
  };
  const Case kCases[] = {
      {"skips other lengths", {{8, kLong}, {6, kFirst}, {6, kSecond}}, "0A-BC-00-FF-10-9E"},
      {"first wins", {{6, kSecond}, {6, kFirst}, {0, kLong}}, "01-01-01-01-01-01"},
      {"no six-byte address", {{8, kLong}, {0, kLong}, {5, kFirst}}, ""},
  };
  for (const Case& c : kCases) {
    for (size_t i = 0; i < 3; ++i) {
      adapters[i].AddressLength = c.addresses[i].first;
      std::memcpy(adapters[i].Address, c.addresses[i].second, c.addresses[i].first == 8 ? 8 : 6);
    }
    EXPECT_EQ(c.id, MachineIdFromAdapters(adapters)) << c.what;
  }
  EXPECT_EQ("", MachineIdFromAdapters(nullptr));

  // This machine's: the first interface (by index) with a 6-byte address but
  // the loopback, as the kernel shows it.
  std::string expected;
  int lowest_index = INT32_MAX;
  DIR* folder = opendir("/sys/class/net");
  ASSERT_NE(nullptr, folder);
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || name == "lo")
      continue;
    std::ifstream index_file("/sys/class/net/" + name + "/ifindex");
    std::ifstream address_file("/sys/class/net/" + name + "/address");
    int index = 0;
    std::string address;
    if (!(index_file >> index) || !std::getline(address_file, address) || address.size() != 17 ||
        index >= lowest_index) {
      continue;
    }
    lowest_index = index;
    expected.clear();
    for (char ch : address)
      expected += ch == ':' ? '-' : static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  closedir(folder);
  EXPECT_EQ(expected, GetMachineId());
}

TEST_F(InstallerMiniControllerTest, TempDirsAreKept) {
  InstallerMiniController controller;
  base::FilePath first;
  base::FilePath second;
  controller.GetTempDirs(&first, &second);
  EXPECT_TRUE(first.empty());
  EXPECT_TRUE(second.empty());
  controller.SetTempDirs(base::FilePath::FromUTF8Unsafe("/a"),
                         base::FilePath::FromUTF8Unsafe("/b"));
  controller.GetTempDirs(&first, &second);
  EXPECT_EQ("/a", first.AsUTF8Unsafe());
  EXPECT_EQ("/b", second.AsUTF8Unsafe());
}

}  // namespace
}  // namespace updater
