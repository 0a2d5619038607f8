// IIDFromString: reads an interface id from its braced text form
// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (hexadecimal digits in either case).

#ifndef WINSYS_COM_IID_FROM_STRING_H_
#define WINSYS_COM_IID_FROM_STRING_H_

#include "winsys/base/win_types.h"
#include "winsys/com/com.h"

namespace winsys {

// S_OK with `*iid` set for exactly the braced form above and nothing after
// it; S_OK with the all-zero id for a null `text`; E_INVALIDARG for any other
// text or a null `iid` (`*iid` then unchanged).
HRESULT IIDFromString(const char16_t* text, IID* iid);

}  // namespace winsys

#endif  // WINSYS_COM_IID_FROM_STRING_H_
