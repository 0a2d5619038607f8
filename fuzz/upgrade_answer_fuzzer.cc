// Reads arbitrary bytes as an answer of the upgrade endpoint, header
// included, as the upgrade task does: ParseToUpgRet into a fresh UpgRet with
// the built-in environment and configuration. Nothing may crash, leak or
// read outside the input. An answer that decodes is then written back by the
// codec into a buffer of exactly its announced size, which must fill it, and
// read again: writing that copy must give the same bytes. Its debug text is
// made too, as the task's log line would.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "drav/cache/cache_config.h"
#include "drav/common/drav_log.h"
#include "drav/upgrade/pb_message.h"
#include "drav/upgrade/upgrade_environment.h"
#include "drav/upgrade/upgrade_messages.h"
#include "drav/upgrade/upgrade_protocol.h"

namespace {

using drav::upgrade::PbInputStream;
using drav::upgrade::PbOutputStream;
using drav::upgrade::UpgRet;

// Every failed parse writes a line; keep them out of the fuzzer's output.
const drav::upgrade::UpgradeEnvironment& Environment() {
  static const drav::upgrade::UpgradeEnvironment* environment = [] {
    static FILE* sink = fopen("/dev/null", "w");
    drav::SetLogOutputForTesting(sink);
    return new drav::upgrade::UpgradeEnvironment();
  }();
  return *environment;
}

std::vector<uint8_t> Serialize(UpgRet& ret) {
  std::vector<uint8_t> bytes(ret.ByteSize());
  PbOutputStream output(bytes.data(), bytes.size());
  if (!ret.SerializeToCodedStream(&output) || output.position() != bytes.size())
    __builtin_trap();
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const drav::upgrade::UpgradeEnvironment& environment = Environment();
  const std::vector<uint8_t> response(data, data + size);
  UpgRet ret;
  std::string error;
  const bool parsed = drav::upgrade::ParseToUpgRet(response, &ret, &error, &environment,
                                                   drav::cache::CacheConfig::GetInstance());
  if (!parsed)
    return 0;
  if (!error.empty())
    __builtin_trap();  // Success leaves the error text alone.
  const std::string text = drav::upgrade::ToDebugString(ret);
  if (text.empty())
    __builtin_trap();

  const std::vector<uint8_t> first = Serialize(ret);
  UpgRet again;
  PbInputStream input(first.data(), first.size());
  if (!again.ParseFromCodedStream(&input))
    __builtin_trap();
  if (Serialize(again) != first)
    __builtin_trap();
  return 0;
}
