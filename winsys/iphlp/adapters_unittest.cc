/*
 * Checks GetAdaptersInfo against the kernel's own list in /sys/class/net. The test makes a size
 * query, tries a buffer one byte short, then fills the buffer. It then walks the Next chain,
 * checks that indexes rise, and compares each name and hardware address with the sysfs map.
 * Addresses are formatted as lowercase hex pairs joined by colons, as sysfs shows them.
 */
#include "winsys/iphlp/adapters.h"

#include <dirent.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "winsys/base/last_error.h"

namespace winsys {
namespace {

// The hardware address text of each interface but the loopback, as the
// kernel shows it in /sys/class/net.
std::map<std::string, std::string> SysfsAddresses() {
  std::map<std::string, std::string> addresses;
  DIR* folder = opendir("/sys/class/net");
  if (!folder)
    return addresses;
  while (dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || name == "lo")
      continue;
    std::ifstream in("/sys/class/net/" + name + "/address");
    std::string address;
    if (std::getline(in, address) && !address.empty())
      addresses[name] = address;
  }
  closedir(folder);
  return addresses;
}

TEST(GetAdaptersInfo, ListsTheMachinesAdaptersInTwoCalls) {
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetAdaptersInfo(nullptr, nullptr));
  ULONG size = 0;
  const DWORD first = GetAdaptersInfo(nullptr, &size);
  const std::map<std::string, std::string> expected = SysfsAddresses();
  // With no interface besides loopback, ERROR_NO_DATA is the whole expected answer.
  if (expected.empty()) {
    EXPECT_EQ(ERROR_NO_DATA, first);
    return;
  }
  ASSERT_EQ(ERROR_BUFFER_OVERFLOW, first);
  ASSERT_GE(size, sizeof(IP_ADAPTER_INFO));
  // One byte short is still too small.
  std::vector<uint8_t> buffer(size);
  // One byte under the needed size must still be refused, and the needed size must be reported
  // back unchanged.
  ULONG short_size = size - 1;
  EXPECT_EQ(ERROR_BUFFER_OVERFLOW,
            GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &short_size));
  EXPECT_EQ(size, short_size);
  ASSERT_EQ(ERROR_SUCCESS,
            GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size));

  std::map<std::string, std::string> listed;
  DWORD last_index = 0;
  for (const IP_ADAPTER_INFO* info = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()); info;
       info = info->Next) {
    // last_index starts at 0, so the first index must be above 0 and each later one above the one
    // before.
    EXPECT_GT(info->Index, last_index) << "in index order";
    last_index = info->Index;
    std::string text;
    for (DWORD i = 0; i < info->AddressLength; ++i) {
      char byte[4];
      // Only the first byte has no leading colon; for example, the bytes 02, 42 and ac give
      // "02:42:ac".
      std::snprintf(byte, sizeof(byte), i ? ":%02x" : "%02x", info->Address[i]);
      text += byte;
    }
    listed[info->AdapterName] = text;
  }
  // Map equality also checks that no adapter is missing or extra on either side.
  EXPECT_EQ(expected, listed);
}

}  // namespace
}  // namespace winsys
