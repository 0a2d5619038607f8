// Test support for the device-management tests: policy answers encoded by
// protoc from text, as the server's answer would be cached, and the DM
// token in the registry.

#ifndef UPDATER_DEVICE_MANAGEMENT_DM_TEST_SUPPORT_H_
#define UPDATER_DEVICE_MANAGEMENT_DM_TEST_SUPPORT_H_

#include <cstdio>
#include <string>
#include <string_view>

#include "base/encoding/base64.h"
#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "base/files/file_util_temp.h"
#include "gtest/gtest.h"
#include "testing/run_command.h"
#include "updater/device_management/dm_storage.h"
#include "winsys/paths/paths.h"

namespace updater::test {

// `bytes` as a text-format string literal.
inline std::string TextLiteral(std::string_view bytes) {
  std::string literal = "\"";
  for (unsigned char c : bytes) {
    char escaped[5];
    std::snprintf(escaped, sizeof(escaped), "\\%03o", c);
    literal += escaped;
  }
  return literal + "\"";
}

// The binary form of the message `type` written as `text`, by protoc.
inline std::string Encode(const std::string& type, const std::string& text) {
  winsys::test::CommandOptions options;
  options.input = text;
  const winsys::test::CommandResult result = winsys::test::RunCommand(
      {"protoc", "--encode=" + type, "-I" KV_SOURCE_DIR,
       KV_SOURCE_DIR "/updater/device_management/proto/policy_fetch_response.proto",
       KV_SOURCE_DIR "/updater/device_management/proto/kirvo_settings.proto"},
      options);
  EXPECT_EQ(0, result.exit_code) << result.err;
  return result.out;
}

inline std::string EncodeSettings(const std::string& text) {
  return Encode("wireless_quelmar_enterprise_devicemanagement.KirvoSettingsClientProto", text);
}

// A cached answer whose payload carries `payload_fields` (text format of
// PolicyData, without the envelope).
inline std::string EncodeResponse(const std::string& payload_fields) {
  const std::string data = Encode("enterprise_management.PolicyData", payload_fields);
  return Encode("enterprise_management.PolicyFetchResponse",
                "number_1: 7 policy_data: " + TextLiteral(data));
}

// A cached answer of the updater's type carrying `settings` (binary).
inline std::string EncodeKirvoResponse(std::string_view settings) {
  return EncodeResponse("policy_type: \"" + std::string(kKirvoPolicyType) +
                        "\" policy_value: " + TextLiteral(settings));
}

// The file of the updater's cached answer below `root`.
inline base::FilePath CachedPolicyFile(const base::FilePath& root) {
  return root.AppendASCII(base::Base64Encode(kKirvoPolicyType)).AppendASCII("PolicyFetchResponse");
}

// The default storage's cache folder.
inline base::FilePath DefaultCacheRoot() {
  base::FilePath temp;
  EXPECT_TRUE(base::GetTempDir(&temp));
  return temp.AppendASCII("VorelMini").AppendASCII("Policies");
}

// Writes `content` as the updater's cached answer below `root`.
inline void WriteCachedPolicy(const base::FilePath& root, std::string_view content) {
  const base::FilePath file = CachedPolicyFile(root);
  ASSERT_TRUE(base::CreateDirectory(file.DirName()));
  ASSERT_TRUE(base::WriteFile(file, content));
}

}  // namespace updater::test

#endif  // UPDATER_DEVICE_MANAGEMENT_DM_TEST_SUPPORT_H_
