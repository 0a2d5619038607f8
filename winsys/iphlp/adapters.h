// The machine's network adapters, as GetAdaptersInfo lists them.
//
// Every interface of the machine that has a hardware address, in the order
// of its interface index; the loopback interface is left out, as on the
// platform. Only the fields the system reads are kept: the name, the
// hardware address and its length, the index and the next entry.

#ifndef WINSYS_IPHLP_ADAPTERS_H_
#define WINSYS_IPHLP_ADAPTERS_H_

#include <cstddef>
#include <cstdint>

#include "winsys/base/last_error.h"
#include "winsys/base/win_types.h"

namespace winsys {

inline constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
inline constexpr DWORD ERROR_NO_DATA = 232;
inline constexpr size_t MAX_ADAPTER_ADDRESS_LENGTH = 8;

struct IP_ADAPTER_INFO {
  IP_ADAPTER_INFO* Next;
  char AdapterName[260];  // The interface name, NUL-terminated.
  DWORD AddressLength;    // Bytes of Address in use.
  uint8_t Address[MAX_ADAPTER_ADDRESS_LENGTH];
  DWORD Index;  // The interface index.
};

// Writes the list of adapters into `adapter_info`, a buffer of `*size`
// bytes whose entries link through Next (the last one's is null). When the
// buffer is null or too small: ERROR_BUFFER_OVERFLOW and `*size` set to the
// bytes needed. ERROR_NO_DATA when the machine has no adapter,
// ERROR_INVALID_PARAMETER for a null `size`.
DWORD GetAdaptersInfo(IP_ADAPTER_INFO* adapter_info, ULONG* size);

}  // namespace winsys

#endif  // WINSYS_IPHLP_ADAPTERS_H_
