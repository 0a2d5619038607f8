// Random version-4 UUIDs as text.
//
// Used wherever the system needs a fresh unique id: request and session ids,
// temporary file names. The bytes come from RandBytes.

#ifndef BASE_RANDOM_UUID_H_
#define BASE_RANDOM_UUID_H_

#include <string>

namespace base {

class Uuid {
 public:
  // A new random version-4 UUID, as 36 lower-case characters
  // "xxxxxxxx-xxxx-4xxx-Vxxx-xxxxxxxxxxxx" with V one of 8, 9, a, b; no
  // braces. Never fails.
  static std::string GenerateRandomV4();
};

}  // namespace base

#endif  // BASE_RANDOM_UUID_H_
