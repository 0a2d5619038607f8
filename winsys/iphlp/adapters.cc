/*
 * Builds the adapter list from getifaddrs. Each link-layer (AF_PACKET) entry that is not loopback
 * becomes one IP_ADAPTER_INFO, and the list is sorted by interface index. GetAdaptersInfo copies
 * that list into the caller's buffer and links the copies through Next. The list is rebuilt on
 * every call, so the size query and the filling call see the interfaces as they are at each
 * moment.
 */
#include "winsys/iphlp/adapters.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "winsys/base/last_error.h"

namespace winsys {
namespace {

std::vector<IP_ADAPTER_INFO> ListAdapters() {
  std::vector<IP_ADAPTER_INFO> adapters;
  ifaddrs* list = nullptr;
  // When getifaddrs fails, the empty list makes GetAdaptersInfo answer ERROR_NO_DATA.
  if (getifaddrs(&list) != 0)
    return adapters;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET ||
        (entry->ifa_flags & IFF_LOOPBACK)) {
      continue;
    }
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    IP_ADAPTER_INFO info{};
    // Copies at most 259 bytes into a zeroed field, so the name always ends with a NUL.
    std::strncpy(info.AdapterName, entry->ifa_name, sizeof(info.AdapterName) - 1);
    // Caps the length at the 8 bytes Address holds, so the memcpy below stays inside it.
    info.AddressLength = std::min<DWORD>(link->sll_halen, MAX_ADAPTER_ADDRESS_LENGTH);
    std::memcpy(info.Address, link->sll_addr, info.AddressLength);
    info.Index = static_cast<DWORD>(link->sll_ifindex);
    adapters.push_back(info);
  }
  freeifaddrs(list);
  // A stable sort keeps getifaddrs order among entries with equal indexes.
  std::stable_sort(
      adapters.begin(), adapters.end(),
      [](const IP_ADAPTER_INFO& a, const IP_ADAPTER_INFO& b) { return a.Index < b.Index; });
  return adapters;
}

}  // namespace

DWORD GetAdaptersInfo(IP_ADAPTER_INFO* adapter_info, ULONG* size) {
  if (!size)
    return ERROR_INVALID_PARAMETER;
  const std::vector<IP_ADAPTER_INFO> adapters = ListAdapters();
  if (adapters.empty())
    return ERROR_NO_DATA;
  const size_t needed = adapters.size() * sizeof(IP_ADAPTER_INFO);
  // A null buffer always gets the overflow answer. For example, three adapters need 3 *
  // sizeof(IP_ADAPTER_INFO) bytes, and *size is set to that.
  if (!adapter_info || *size < needed) {
    *size = static_cast<ULONG>(needed);
    return ERROR_BUFFER_OVERFLOW;
  }
  for (size_t i = 0; i < adapters.size(); ++i) {
    adapter_info[i] = adapters[i];
    // Next points into the caller's buffer, so the chain stays valid only as long as that buffer
    // does.
    adapter_info[i].Next = i + 1 < adapters.size() ? &adapter_info[i + 1] : nullptr;
  }
  return ERROR_SUCCESS;
}

}  // namespace winsys
