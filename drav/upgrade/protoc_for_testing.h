// protoc as the upgrade codec's oracle in tests: decodes bytes to protoc's
// text form and encodes text into bytes for a message type of a test-only
// .proto in drav/upgrade/testdata/, running the packaged protoc (Debian
// protobuf-compiler) as a child process. For tests only.

#ifndef DRAV_UPGRADE_PROTOC_FOR_TESTING_H_
#define DRAV_UPGRADE_PROTOC_FOR_TESTING_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/run_command.h"

namespace drav::upgrade::test {

// The folder of the test-only .proto files.
inline std::string TestdataFolder() {
  return KV_DRAV_UPGRADE_TESTDATA;
}

inline std::vector<std::string> ProtocCommand(const char* mode,
                                              const std::string& proto_file,
                                              const std::string& type) {
  return {"protoc", std::string("--") + mode + "=" + type, "-I" + TestdataFolder(), proto_file};
}

// protoc's text form of `bytes` read as `type` of `proto_file` (a name
// inside TestdataFolder()).
inline testing::AssertionResult ProtocDecode(const std::string& proto_file,
                                             const std::string& type,
                                             const std::vector<uint8_t>& bytes,
                                             std::string* text) {
  winsys::test::CommandOptions options;
  options.input.assign(bytes.begin(), bytes.end());
  const winsys::test::CommandResult result =
      winsys::test::RunCommand(ProtocCommand("decode", proto_file, type), options);
  if (result.exit_code != 0) {
    return testing::AssertionFailure()
           << "protoc --decode=" << type << " exited " << result.exit_code << ": " << result.err;
  }
  *text = result.out;
  return testing::AssertionSuccess();
}

// The bytes protoc makes of `text` (its text form of `type`).
inline testing::AssertionResult ProtocEncode(const std::string& proto_file,
                                             const std::string& type,
                                             const std::string& text,
                                             std::vector<uint8_t>* bytes) {
  winsys::test::CommandOptions options;
  options.input = text;
  const winsys::test::CommandResult result =
      winsys::test::RunCommand(ProtocCommand("encode", proto_file, type), options);
  if (result.exit_code != 0) {
    return testing::AssertionFailure()
           << "protoc --encode=" << type << " exited " << result.exit_code << ": " << result.err;
  }
  bytes->assign(result.out.begin(), result.out.end());
  return testing::AssertionSuccess();
}

}  // namespace drav::upgrade::test

#endif  // DRAV_UPGRADE_PROTOC_FOR_TESTING_H_
