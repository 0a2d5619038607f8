// Adding access entries to the DACL of a file or folder.

#ifndef BASE_WIN_SECURITY_UTIL_H_
#define BASE_WIN_SECURITY_UTIL_H_

#include <cstdint>
#include <vector>

#include "base/files/file_path.h"
#include "base/win/access_control_list.h"
#include "base/win/sid.h"

namespace base::win {

// Adds one entry per SID (in list order, all with `access_mode`,
// `access_mask` and `inheritance`) to the DACL of `path`. An empty list
// succeeds at once without touching the path. With `recursive` the DACL is
// written by name, so that inheritable entries reach a folder's children;
// otherwise through a handle opened for WRITE_DAC (folders open too), which
// changes the path alone. False on any failure, with the platform's error as
// the last error.
bool AddACEToPath(const FilePath& path,
                  const std::vector<Sid>& sids,
                  uint32_t access_mask,
                  uint32_t inheritance,
                  bool recursive,
                  SecurityAccessMode access_mode);

// AddACEToPath with deny entries.
bool DenyAccessToPath(const FilePath& path,
                      const std::vector<Sid>& sids,
                      uint32_t access_mask,
                      uint32_t inheritance,
                      bool recursive);

}  // namespace base::win

#endif  // BASE_WIN_SECURITY_UTIL_H_
