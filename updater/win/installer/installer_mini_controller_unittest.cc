/*
 * Exercises InstallerMiniController and its free helpers: the settings taken from a program's tag
 * or the defaults, the install mode and report scope type, and the fingerprint taken from a file
 * name or the clipboard. It also checks the shared-memory record as a separate reader process sees
 * it, the switches added to the updater's command line, the machine id from the adapter list, the
 * statistics settings from the machine key, and the statistics requests that reach a loopback HTTP
 * server. Each test builds its own controller on a program file written under a scoped test system
 * root, with a tag block appended when one is given. Calls follow the product's order: Init, which
 * reads the tag, comes before Create. The thread pool starts before any report and is shut down
 * while the reporting controller still exists.
 */
#include "updater/win/installer/installer_mini_controller.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/command_line.h"
#include "base/files/file_path.h"
#include "base/logging/test_log_capture.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/time/time.h"
#include "base/win/registry.h"
#include "gtest/gtest.h"
#include "testing/loopback_http_server.h"
#include "testing/test_child_process.h"
#include "testing/test_support.h"
#include "updater/util/tag.h"
#include "winsys/files/file_mapping.h"
#include "winsys/process/process.h"
#include "winsys/shell/clipboard.h"
#include "winsys/sync/sync.h"

namespace updater {
namespace {

// The record reader is a separate test program named by a build macro; ReadRecordInChild passes it
// the mapping name and an output path, in that order.
const std::string kReader = KV_MINI_RECORD_READER;
// The clipboard holder is a test child given a ready-file path, "-1" and a text; while it runs the
// clipboard reads as busy, and after it is killed the text it placed is still there.
const std::string kClipboardHolder = KV_CLIPBOARD_TEST_CHILD;

// Puts `bytes` on the clipboard as its Unicode text (nothing: empties it).
void PutClipboardBytes(const std::string& bytes) {
  // An ASSERT here returns only from this helper, not from the calling test, so the failure is
  // recorded but the case then goes on against whatever the clipboard already held.
  ASSERT_TRUE(winsys::OpenClipboard(nullptr)) << winsys::GetLastError();
  // Emptying first means an empty `bytes` leaves no Unicode text at all, which is the "empty
  // clipboard" case of the reader test.
  ASSERT_TRUE(winsys::EmptyClipboard());
  if (!bytes.empty()) {
    // Exactly bytes.size() bytes with no terminator added: cases that want a NUL put one in
    // `bytes` themselves, and the "no NUL" and odd-length cases depend on nothing being appended.
    winsys::HGLOBAL memory = winsys::GlobalAlloc(winsys::GMEM_MOVEABLE, bytes.size());
    ASSERT_NE(nullptr, memory);
    std::memcpy(winsys::GlobalLock(memory), bytes.data(), bytes.size());
    winsys::GlobalUnlock(memory);
    // On success SetClipboardData returns the same handle and the clipboard takes over the memory,
    // so it is deliberately not freed here.
    ASSERT_EQ(memory, winsys::SetClipboardData(winsys::CF_UNICODETEXT, memory));
  }
  ASSERT_TRUE(winsys::CloseClipboard());
}

std::string Utf16Bytes(const std::u16string& text) {
  // The UTF-16 units in native byte order, two bytes each, with no terminator unless `text` holds
  // one: u"xyz" gives 6 bytes.
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

// Escapes every byte, as a tag writer may.
std::string EscapeAll(std::string_view text) {
  // Even letters and digits are escaped, for example "{" as "%7B" and "a" as "%61", so these tests
  // also show that the tag's untrusteddata is fully unescaped before it is parsed as JSON.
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
  // A field of 16 bytes holding "abc" and then zeros gives "abc" with rest_zero true; a field with
  // no NUL gives length == size and rest_zero false, which the tests treat as a text that was not
  // cut to size minus one.
  const char* start = reinterpret_cast<const char*>(record.data() + offset);
  const size_t length = strnlen(start, size);
  *rest_zero = length < size;
  for (size_t i = length; i < size; ++i)
    *rest_zero = *rest_zero && record[offset + i] == 0;
  return std::string(start, length);
}

class InstallerMiniControllerTest : public ::testing::Test {
 protected:
  // Tests that install a process command line with switches must not leave it behind for later
  // tests, because GetReportScopeType and AppendMiniSwitches read it.
  ~InstallerMiniControllerTest() override {
    if (base::CommandLine::IsInitializedForCurrentProcess())
      base::CommandLine::ResetForCurrentProcessForTesting();
  }

  // A program file named `name` that carries `tag` (none when empty).
  base::FilePath Program(const std::string& name, const std::string& tag) {
    // Every call with the same name rewrites the same file, and ReadsTheTagOnce relies on that to
    // change a program's tag after it has been read.
    const std::string path = root_.path() + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out << "program bytes";
    if (!tag.empty()) {
      // A block that cannot be made is only an EXPECT failure; the program is then written
      // untagged and the case checks it against its expected values anyway.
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
    // Each read overwrites the same output file, so two reads in one test each see only their own
    // record.
    const std::string out = root_.path() + "/record.bin";
    winsys::test::TestChildProcess reader(kReader + " MINI_APP_CFG_" + controller.mini_id() + " " +
                                          out);
    // A nonzero exit fails the test; the file may then hold nothing or an older record, and the
    // size checks that follow fail as well.
    EXPECT_EQ(0u, reader.ExitCode()) << "reader failed";
    std::ifstream in(out, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  winsys::test::ScopedTestSystemRoot root_;
};

// The channel here is the unescaped form with "@", while kDefaultMiniChannel holds it URL-escaped;
// the indentation of 16 and then 4 spaces is part of the expected text.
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
  // Each case gives a tag and the six settings expected after Init; a setting the tag does not
  // supply must come out as its default.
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
  // A lone piece, as in the second case, leaves even the startup parameters at their default; an
  // empty appguid value is treated as absent; and escaped JSON that is not an object, or has
  // members of the wrong kind, is ignored member by member.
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
      // An escaped id goes back into the tag escaped, so that it cannot add
      // attributes of its own.
      {"an escaped & in the id", "appguid=X%26needsadmin%3Dtrue%26ap%3Dy&untrusteddata=%7B%7D",
       "appguid=X%26needsadmin%3Dtrue%26ap%3Dy", kDefaultConfig, kDefaultMiniChannel,
       kDefaultFetchVersion, kDefaultFetchUpdTrigger, kDefaultModeId},
      {"an escaped blank and slash in the id", "appguid=a%20b%2Fc&x=1", "appguid=a%20b%2Fc",
       kDefaultConfig, kDefaultMiniChannel, kDefaultFetchVersion, kDefaultFetchUpdTrigger,
       kDefaultModeId},
      // The unescaper keeps an escaped control character escaped; the id
      // holds the escape, and goes on as that text.
      {"an escaped line break in the id", "appguid=X%0A&x=1", "appguid=X%250A", kDefaultConfig,
       kDefaultMiniChannel, kDefaultFetchVersion, kDefaultFetchUpdTrigger, kDefaultModeId},
      // A tag holding a control character is no tag at all.
      {"a raw NUL in the tag",
       std::string("appguid=X\0Y&untrusteddata=%7B%22mode_id%22%3A%22m%22%7D", 55),
       kDefaultStartupParams, kDefaultConfig, kDefaultMiniChannel, kDefaultFetchVersion,
       kDefaultFetchUpdTrigger, kDefaultModeId},
  };
  // Every case uses a fresh controller, because Init and FetchTagInfo act only once per
  // controller.
  for (const Case& c : kCases) {
    InstallerMiniController controller(Program("setup", c.tag));
    // Init with installed false; it reads the tag itself, so no separate FetchTagInfo call is
    // needed before the getters.
    controller.Init(false, 1);
    EXPECT_EQ(c.startup_params, controller.startup_params()) << c.what;
    EXPECT_EQ(c.fetch_config, controller.fetch_config()) << c.what;
    EXPECT_EQ(c.mini_ch, controller.mini_ch()) << c.what;
    EXPECT_EQ(c.fetch_version, controller.fetch_version()) << c.what;
    EXPECT_EQ(c.fetch_upd_trigger, controller.fetch_upd_trigger()) << c.what;
    EXPECT_EQ(c.mode_id, controller.mode_id()) << c.what;
    // The record holds the same texts.
    const MiniAppConfig& record = controller.mini_app_config();
    // std::string stops at the first NUL, which is enough here because every expected text fits
    // inside its field.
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
  // Both calls only log, so neither the new file nor installed=true reaches the controller; the
  // scope type stays 20 rather than the installed scope 2.
  controller.Init(true, 2);
  controller.FetchTagInfo();
  EXPECT_EQ("appguid=A", controller.startup_params());
  // The install mode was worked out on the first GetInstallMode call and is kept, so the rewritten
  // file's user_install cannot change it either.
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
  // The mode id is matched by substring: "a_system_install_b" counts as system, and
  // "system_install+user_install" counts as user because user_install is tested first.
  // de-elevated-restart does not change a system install's 20, and an installed product reports
  // its installed scope whatever the switch.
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
    // Reset and re-init so that each case's switch is the only one on the process command line.
    base::CommandLine::ResetForCurrentProcessForTesting();
    ASSERT_TRUE(base::CommandLine::InitForCurrentProcess());
    if (c.switch_name)
      base::CommandLine::ForCurrentProcess()->AppendSwitch(c.switch_name);
    const std::string tag =
        "appguid=A&untrusteddata=" + EscapeAll(std::string(R"({"mode_id":")") + c.mode_id + "\"}");
    // The switch is added before the controller exists because Init fills the record, including
    // report_scope_type, from the command line at that moment.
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
  // 19 characters against a 16-byte field: the record keeps the first 15 and a NUL.
  const std::string long_version = "1234567890.23456789";
  // The markers sit before the dots, so cutting any extension off the base name still leaves both
  // markers in place for the fingerprint.
  InstallerMiniController controller(
      Program("setup@@@fp9@@@.exe.bin",
              "appguid=G&untrusteddata=" +
                  EscapeAll(R"({"version":")" + long_version +
                            R"(","upd_trigger":"trig","mode_id":"system_install"})")));
  controller.Init(false, 1);
  // Create takes the fingerprint, gives the run a mini id, and publishes the record under that
  // id's name, in that order.
  controller.Create();
  EXPECT_EQ("fp9", controller.mini_fp());
  // 36 characters are 32 hex digits and 4 hyphens; the loop below checks that the digits are lower
  // case.
  ASSERT_EQ(36u, controller.mini_id().size());
  for (char c : controller.mini_id())
    EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-') << c;

  const std::vector<uint8_t> record = ReadRecordInChild(controller);
  ASSERT_EQ(kMiniAppConfigSize, record.size());
  // Scope type 20, stored little-endian: a system install, not installed, with no restart switch.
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
  // The second Create only logs, so the id stays the same and the reader sees byte-for-byte the
  // same record.
  controller.Create();
  EXPECT_EQ(mini_id, controller.mini_id());
  EXPECT_EQ(record, ReadRecordInChild(controller));
}

TEST_F(InstallerMiniControllerTest, LongTextsAreCutInsideTheirFields) {
  const std::string long_mode(2000, 'm');
  const std::string long_trigger(1500, 't');
  // The config is more than 5000 characters, longer than the 4096-byte field, just as the mode id
  // and trigger overflow their 1024-byte fields.
  const std::string long_config = "{\"k\":\"" + std::string(5000, 'c') + "\"}";
  InstallerMiniController controller(
      Program("setup", "appguid=G&untrusteddata=" +
                           EscapeAll(R"({"mode_id":")" + long_mode + R"(","upd_trigger":")" +
                                     long_trigger + R"(","appcfg":)" + long_config + "}")));
  controller.Init(false, 1);
  controller.Create();
  const std::vector<uint8_t> record = ReadRecordInChild(controller);
  ASSERT_EQ(kMiniAppConfigSize, record.size());
  // The expected config text is the controller's own re-serialized form rather than long_config;
  // only the copy in the record is cut, the string keeps its full length.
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
    // Called piece by piece instead of through Create: the id must exist before
    // PublishMiniAppConfig, because the mapping is named after it.
    controller.EnsureMiniId();
    const std::string first = controller.mini_id();
    controller.EnsureMiniId();
    EXPECT_EQ(first, controller.mini_id());
    controller.PublishMiniAppConfig();
    name = "MINI_APP_CFG_" + first;
    bool rest_zero = false;
    // An untagged program gives the default mode id in the record.
    EXPECT_EQ(std::string(kDefaultModeId),
              FieldText(ReadRecordInChild(controller), 2052, 1024, &rest_zero));
  }
  // A test's controller closes its mapping; nothing else holds it.
  EXPECT_EQ(nullptr,
            winsys::OpenFileMappingW(winsys::FILE_MAP_READ, 0, winsys::test::Widen(name).c_str()));
}

TEST_F(InstallerMiniControllerTest, AppendMiniSwitches) {
  struct Case {
    const char* switch_name;
    std::string program;
    std::string tag;
    std::string expected_before_id;
    std::string expected_after_id;
  };
  // Untagged programs get the default startup parameters; needsadmin becomes true only with
  // elevated-restart, not with de-elevated-restart; the channel "c h" goes out as "c%20h"; and
  // --mini_fp appears only when a fingerprint was found.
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
    // Narrowing each UTF-16 unit to a char is enough here because every expected argument is
    // ASCII.
    const std::u16string arguments = command_line.GetArgumentsString();
    EXPECT_EQ(c.expected_before_id + controller.mini_id() + c.expected_after_id,
              std::string(arguments.begin(), arguments.end()))
        << c.program;
  }
}

TEST_F(InstallerMiniControllerTest, MachineIdIsTheFirstSixByteAddress) {
  // Three adapters chained through Next; each case rewrites their lengths and bytes in place.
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
  // Only an address length of exactly 6 counts. Each byte becomes two upper-case hex digits,
  // zero-padded: {0x0a, 0xbc, 0, 0xff, 0x10, 0x9e} gives "0A-BC-00-FF-10-9E". Hex and hyphens need
  // no escaping, so the expected ids hold no "%".
  const Case kCases[] = {
      {"skips other lengths", {{8, kLong}, {6, kFirst}, {6, kSecond}}, "0A-BC-00-FF-10-9E"},
      {"first wins", {{6, kSecond}, {6, kFirst}, {0, kLong}}, "01-01-01-01-01-01"},
      {"no six-byte address", {{8, kLong}, {0, kLong}, {5, kFirst}}, ""},
  };
  for (const Case& c : kCases) {
    for (size_t i = 0; i < 3; ++i) {
      adapters[i].AddressLength = c.addresses[i].first;
      // Eight bytes are copied only for kLong; otherwise six, even for lengths 0 and 5, so
      // kFirst's bytes are in place but the length 5 still rules that adapter out.
      std::memcpy(adapters[i].Address, c.addresses[i].second, c.addresses[i].first == 8 ? 8 : 6);
    }
    EXPECT_EQ(c.id, MachineIdFromAdapters(adapters)) << c.what;
  }
  // An empty adapter list gives an empty id.
  EXPECT_EQ("", MachineIdFromAdapters(nullptr));

  // This machine's: the first interface (by index) with a 6-byte address but
  // the loopback, as the kernel shows it.
  std::string expected;
  // The kernel's view: the lowest ifindex among interfaces other than lo whose address file holds
  // 17 characters ("aa:bb:cc:dd:ee:ff"), with colons turned into hyphens and letters made upper
  // case.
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
  // Empty on both sides when no interface qualifies.
  EXPECT_EQ(expected, GetMachineId());
}

TEST_F(InstallerMiniControllerTest, TempDirsAreKept) {
  // Temporary folders need neither a program nor Init, and are empty until they are set.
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

namespace updater {
namespace {

TEST_F(InstallerMiniControllerTest, ReadClipboardTextTakesAtMost260UnitsUpToTheNul) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
  };
  // "a\0b\0c" is five bytes, so the units 'a' and 'b' are read and the odd trailing byte is
  // dropped. In the last case 259 units plus a surrogate pair make 261; cutting at 260 leaves a
  // lone high surrogate, which becomes the three-byte replacement character.
  const Case kCases[] = {
      {"empty clipboard", "", ""},
      {"NUL-terminated", Utf16Bytes(std::u16string(u"ab@@@c\0", 7)), "ab@@@c"},
      {"what follows the NUL is not text", Utf16Bytes(std::u16string(u"ab\0junk", 7)), "ab"},
      {"no NUL", Utf16Bytes(u"xyz"), "xyz"},
      {"an odd byte is dropped", std::string("a\0b\0c", 5), "ab"},
      {"beyond ASCII", Utf16Bytes(u"\u00e9\u20ac\U0001F600"),
       "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"cut to 260 units", Utf16Bytes(std::u16string(300, u'x')), std::string(260, 'x')},
      {"a pair cut in half", Utf16Bytes(std::u16string(259, u'x') + u"\U0001F600"),
       std::string(259, 'x') + "\xef\xbf\xbd"},
  };
  for (const Case& c : kCases) {
    PutClipboardBytes(c.bytes);
    EXPECT_EQ(c.text, ReadClipboardText()) << c.what;
  }
}

TEST_F(InstallerMiniControllerTest, BusyClipboardGivesNothingAfterFiveTries) {
  const std::string ready = root_.path() + "/ready";
  // The holder writes the ready file once it holds the clipboard; the loop waits up to 10000
  // one-millisecond sleeps for that file to appear.
  winsys::test::TestChildProcess holder(kClipboardHolder + " " + ready + " -1 x@@@held@@@");
  for (int i = 0; i < 10000 && access(ready.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(0, access(ready.c_str(), F_OK)) << "the holder never had the clipboard";

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ("", ReadClipboardText());
  const auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound follows from five attempts each followed by a 5 ms wait; the upper bound only
  // shows that the reader gives up instead of waiting on the holder.
  EXPECT_GE(waited, std::chrono::milliseconds(25)) << "five attempts, each followed by 5 ms";
  EXPECT_LT(waited, std::chrono::seconds(2));
  // The fingerprint falls back to nothing.
  InstallerMiniController controller(Program("setup", ""));
  // "setup" holds no markers, so the fingerprint falls back to the busy clipboard, which gives
  // nothing.
  controller.FetchMiniFingerprint();
  EXPECT_EQ("", controller.mini_fp());

  holder.Kill();
  // Once the holder is killed the clipboard is free, and the text it placed can be read again.
  EXPECT_EQ("x@@@held@@@", ReadClipboardText());
}

TEST_F(InstallerMiniControllerTest, FingerprintFallsBackToTheClipboard) {
  struct Case {
    const char* program;
    const char16_t* clipboard;
    const char* fingerprint;
  };
  // A fingerprint in the name wins over the clipboard. Adjacent markers in the name give nothing,
  // so the clipboard is used instead, and text with no markers gives an empty fingerprint.
  const Case kCases[] = {
      {"setup", u"copied@@@clip1@@@text", "clip1"},
      {"setup@@@@@@", u"x@@@clip2@@@", "clip2"},  // Two adjacent markers give nothing.
      {"setup@@@name@@@", u"x@@@clip3@@@", "name"},
      {"setup", u"no markers", ""},
  };
  for (const Case& c : kCases) {
    // The clipboard text ends with its own NUL, since PutClipboardBytes adds none.
    PutClipboardBytes(Utf16Bytes(std::u16string(c.clipboard) + u'\0'));
    InstallerMiniController controller(Program(c.program, ""));
    controller.Init(false, 1);
    controller.Create();
    EXPECT_EQ(c.fingerprint, controller.mini_fp()) << c.program;
    base::CommandLine command_line(base::FilePath::FromUTF8Unsafe("/updater"));
    controller.AppendMiniSwitches(&command_line);
    const std::u16string arguments = command_line.GetArgumentsString();
    // The --mini_fp switch is expected exactly when the fingerprint is non-empty.
    EXPECT_EQ(
        *c.fingerprint != 0,
        arguments.find(u"--mini_fp=" + winsys::test::Widen(c.fingerprint)) != std::u16string::npos)
        << c.program;
  }
}

TEST_F(InstallerMiniControllerTest, StatisticsSettingsFromTheMachineKey) {
  struct Case {
    const char* what;
    winsys::REGSAM view;
    const char16_t* endpoint;
    const char16_t* app_id;
    std::string expected_endpoint;
    std::string expected_app_id;
  };
  // A view of 0 writes nothing. Only an http(s) endpoint with 12 lower-case hex digits, written in
  // the 64-bit view, is taken. The malformed cases make both values bad together, so they do not
  // show either value's rule alone.
  const Case kCases[] = {
      {"absent", 0, nullptr, nullptr, kMiniStatEndpoint, kMiniStatAppId},
      {"set", winsys::KEY_WOW64_64KEY, u"https://127.0.0.1:8443/collect", u"00ff00ff00ff",
       "https://127.0.0.1:8443/collect", "00ff00ff00ff"},
      {"empty", winsys::KEY_WOW64_64KEY, u"", u"", kMiniStatEndpoint, kMiniStatAppId},
      {"malformed", winsys::KEY_WOW64_64KEY, u"file:///etc/passwd", u"00FF00FF00FF",
       kMiniStatEndpoint, kMiniStatAppId},
      {"too long an id", winsys::KEY_WOW64_64KEY, u"not a url", u"00ff00ff00ff0", kMiniStatEndpoint,
       kMiniStatAppId},
      {"the 32-bit view is not read", winsys::KEY_WOW64_32KEY, u"http://127.0.0.1:1/collect",
       u"00ff00ff00ff", kMiniStatEndpoint, kMiniStatAppId},
  };
  for (const Case& c : kCases) {
    // The key is deleted in both views first, so no value from an earlier case or test lingers.
    for (winsys::REGSAM view : {winsys::KEY_WOW64_64KEY, winsys::KEY_WOW64_32KEY}) {
      base::win::RegKey key(winsys::HKEY_LOCAL_MACHINE, u"Software\\VorelMini",
                            winsys::KEY_ALL_ACCESS | view);
      key.DeleteKey(u"Update", true);
    }
    if (c.view) {
      base::win::RegKey key(winsys::HKEY_LOCAL_MACHINE, kMiniStatSettingsKey,
                            winsys::KEY_ALL_ACCESS | c.view);
      ASSERT_TRUE(key.Valid()) << c.what;
      ASSERT_EQ(0, key.WriteValue(kMiniStatEndpointValue, c.endpoint)) << c.what;
      ASSERT_EQ(0, key.WriteValue(kMiniStatAppIdValue, c.app_id)) << c.what;
    }
    // The constructor reads the settings, so neither Init nor a program is needed.
    InstallerMiniController controller;
    EXPECT_EQ(c.expected_endpoint, controller.stat_endpoint()) << c.what;
    EXPECT_EQ(c.expected_app_id, controller.stat_app_id()) << c.what;
  }
}

// A damaged machine hive is not an absent setting: the built-in values
// apply, and the log says why.
TEST_F(InstallerMiniControllerTest, StatisticsSettingsInADamagedHive) {
  // A hive file of one repeated byte at the machine hive path under the test root; reading either
  // value then fails with error 1009, as the captured log shows.
  const std::string hive = root_.path() + "/machine/registry/machine.db";
  std::filesystem::create_directories(std::filesystem::path(hive).parent_path());
  std::ofstream(hive, std::ios::binary) << std::string(8192, '\x5A');
  base::test::ScopedLogCapture capture;
  InstallerMiniController controller;
  EXPECT_EQ(kMiniStatEndpoint, controller.stat_endpoint());
  EXPECT_EQ(kMiniStatAppId, controller.stat_app_id());
  std::vector<std::string> errors;
  for (const base::test::CapturedLine& line : capture.lines) {
    if (line.severity == base::LOGGING_ERROR)
      errors.push_back(line.message());
  }
  // Both reads fail and are logged separately, at error level, and the built-in values are kept
  // for each.
  EXPECT_EQ(
      (std::vector<std::string>{"Cannot read the statistics setting MiniStatEndpoint: error 1009\n",
                                "Cannot read the statistics setting MiniStatAppId: error 1009\n"}),
      errors);
}

// The controller's events as the statistics server gets them, from a
// reporter made by the controller with its settings.
class InstallerMiniStatisticsTest : public InstallerMiniControllerTest {
 protected:
  using Pairs = std::vector<std::pair<std::string, std::string>>;

  void SetUp() override {
    // The endpoint and app id go into the 64-bit view before any test makes its controller,
    // because the constructor reads them only once.
    ASSERT_TRUE(server_.Start());
    base::win::RegKey key(winsys::HKEY_LOCAL_MACHINE, kMiniStatSettingsKey,
                          winsys::KEY_ALL_ACCESS | winsys::KEY_WOW64_64KEY);
    ASSERT_EQ(0, key.WriteValue(kMiniStatEndpointValue,
                                winsys::test::Widen(server_.BaseUrl() + "/collect").c_str()));
    ASSERT_EQ(0, key.WriteValue(kMiniStatAppIdValue, u"0123456789ab"));
  }
  // Shutting down here also covers a test that fails before reaching its own ShutDownPool.
  void TearDown() override { ShutDownPool(); }

  // Started by the test once its environment is set: threads read it.
  void StartPool() {
    base::ThreadPoolInstance::Create("installer");
    base::ThreadPoolInstance::Get()->Start(base::ThreadPoolInstance::SetupProgramInitParams(2));
    // Taken after the pool starts and before any report, so every time value a request carries
    // must be at or after this.
    before_ms_ = Now();
  }
  // Runs what is still queued; the controllers' reporters may go after it.
  void ShutDownPool() { base::ThreadPoolInstance::ShutDownJoinAndClear(); }
  static int64_t Now() { return std::stoll(MillisecondsSinceUnixEpochText(base::Time::Now())); }

  // Each request's query pairs, with the two times checked and replaced by
  // "<time>", sorted: requests go over connections of their own and may
  // arrive in any order.
  std::vector<Pairs> ReceivedQueries(size_t count) {
    // Waits up to 20 seconds for `count` requests; `after` is read only once they have all
    // arrived, so it bounds every time they carry.
    EXPECT_TRUE(server_.WaitForRequests(count, std::chrono::seconds(20)));
    const int64_t after = Now();
    std::vector<Pairs> queries;
    for (const auto& request : server_.requests()) {
      EXPECT_EQ("/collect", request.path);
      EXPECT_EQ("GET", request.method);
      Pairs pairs = request.QueryPairs();
      // Both time and time_stamp must lie between before_ms_ and after, and are then replaced so
      // that the comparison no longer depends on the clock.
      for (auto& [key, value] : pairs) {
        if (key != "time" && key != "time_stamp")
          continue;
        EXPECT_LE(before_ms_, std::stoll(value)) << key;
        EXPECT_GE(after, std::stoll(value)) << key;
        value = "<time>";
      }
      queries.push_back(std::move(pairs));
    }
    // The outer list is sorted but each request keeps its own pair order, so the expected pairs
    // must match the order the reporter writes them in.
    std::sort(queries.begin(), queries.end());
    return queries;
  }

  // The expected pairs of one event: its own, then the fixed ones.
  static Pairs Query(const std::string& event, const Pairs& params) {
    // The reporter's order: the event name twice and the page, then the event's parameters sorted
    // by key (the common lambdas sort them), then this fixed list.
    Pairs pairs = {{"arg1", event}, {"arg1_h5", event}, {"page", "vorelpc_mini_install"}};
    pairs.insert(pairs.end(), params.begin(), params.end());
    // Fixed values of every request; appid is the value written in SetUp, and time has already
    // been replaced by ReceivedQueries.
    const Pairs kFixed = {
        {"platform", "pcnative"},
        {"platform_type", "installer"},
        {"appid", "0123456789ab"},
        {"fr", "win32"},
        {"appver", "2.0.0.7"},
        {"system_enter_type", "windows"},
        {"ev_ct", "vorelpc"},
        {"project_id", "vorelpc"},
        {"stat_a", "vorelpc"},
        {"time", "<time>"},
        {"vx_param_str", "dndsfrpfbibdosvessbtbmnilauputogpintnwmtsvcppcprsnnnchmicckpua"},
        {"event_id", "19999"},
        {"type", "event"},
        {"lt", "event"},
        {"c_lt", "event"}};
    pairs.insert(pairs.end(), kFixed.begin(), kFixed.end());
    return pairs;
  }

  ::testing::LoopbackHttpServer server_;
  int64_t before_ms_ = 0;
};

TEST_F(InstallerMiniStatisticsTest, EventsOfANewInstallEscapeEachValueOnce) {
  StartPool();
  const std::string muuid = GetMachineId();
  // Scope comes from the process's rights: an effective user id of 0 reports "2", any other "1".
  const std::string scope = geteuid() == 0 ? "2" : "1";
  // The channel "a@b c" and a mode id containing "&" and "=" test escaping, and because the mode
  // id still contains "user_install" it selects user mode, giving report scope 10.
  InstallerMiniController controller(Program(
      "setup",
      "appguid=A&untrusteddata=" + EscapeAll(R"({"ch":"a@b c","mode_id":"user_install&x=1"})")));
  // Not installed, so the installed scope 0 is never used and override is "0".
  controller.Init(false, 0);
  controller.ReportProcessStart();
  controller.ReportNormalInstall(kMiniInstallModeUser, 2);
  // 0x800704C7 is 2147943623 as unsigned; minus 2^32 it becomes the signed -2147023673 expected
  // below.
  controller.ReportProcessExit(124, 0x800704C7, 1);  // A failed relaunch.

  // The channel is kept escaped for the updater's switch...
  EXPECT_EQ("a%40b%20c", controller.mini_ch());
  // ...and reaches the server escaped once, by the reporter.
  auto common = [&](Pairs extra) {
    Pairs pairs = {{"ch", "a%40b%20c"},     {"mode_id", "user_install%26x%3D1"},
                   {"muuid", muuid},        {"override", "0"},
                   {"report_scope", "10"},  {"scope", scope},
                   {"time_stamp", "<time>"}};
    pairs.insert(pairs.end(), extra.begin(), extra.end());
    std::sort(pairs.begin(), pairs.end());
    return pairs;
  };
  std::vector<Pairs> expected = {
      Query("process_start", common({})),
      Query("normal_install", common({{"default_type", "1"}, {"action_type", "2"}})),
      Query("process_exit",
            common({{"exit_code", "124"}, {"windows_error", "-2147023673"}, {"action_type", "1"}})),
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, ReceivedQueries(3));
  // No "%25" anywhere shows that no value was escaped twice; the controller keeps the channel
  // unescaped for the reporter.
  for (const auto& request : server_.requests())
    EXPECT_EQ(std::string::npos, request.query.find("%25")) << request.query;
  // Queued events must be sent before the controller ends at the end of the test, so the pool is
  // shut down here, while the controller still exists.
  ShutDownPool();
}

TEST_F(InstallerMiniStatisticsTest, EventsOfAnOverwrite) {
  // A standard user: the scope parameter says so.
  winsys::test::ScopedEnvironmentVariable non_admin("WINSYS_NON_ADMIN", "1");
  StartPool();
  const std::string muuid = GetMachineId();
  InstallerMiniController controller(Program("setup", ""));
  // Installed for all users: override "1" and report scope 2, whatever the mode id says.
  controller.Init(true, 2);
  controller.ReportOverrideInstall(1);
  controller.ReportOverrideInstallCancelled();
  controller.ReportProcessExit(3000000, 0, 2);
  // Both values go out as signed text: 0xFFFFFFFF becomes -1 and 0x80004005 becomes -2147467259,
  // while 3000000, being below 2^31, stays as it is.
  controller.ReportProcessExit(0xFFFFFFFF, 0x80004005, 0);

  auto common = [&](Pairs extra) {
    // The untagged defaults, with the channel escaped once by the reporter from its unescaped
    // form.
    Pairs pairs = {{"ch", "pcvorel%40homepage_oficial"},
                   {"mode_id", "choice_install"},
                   {"muuid", muuid},
                   {"override", "1"},
                   {"report_scope", "2"},
                   {"scope", "1"},
                   {"time_stamp", "<time>"}};
    pairs.insert(pairs.end(), extra.begin(), extra.end());
    std::sort(pairs.begin(), pairs.end());
    return pairs;
  };
  std::vector<Pairs> expected = {
      Query("override_install", common({{"action_type", "1"}})),
      Query("override_install_cancelled", common({})),
      Query("process_exit",
            common({{"exit_code", "3000000"}, {"windows_error", "0"}, {"action_type", "2"}})),
      Query("process_exit",
            common({{"exit_code", "-1"}, {"windows_error", "-2147467259"}, {"action_type", "0"}})),
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, ReceivedQueries(4));
  // The pool is again shut down before the controller ends, so that all four queued events have
  // been sent by then.
  ShutDownPool();
}

}  // namespace
}  // namespace updater
