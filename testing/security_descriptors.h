// Security descriptors that tests hand to objects, made with the public
// calls of the stand-in.

#ifndef TESTING_SECURITY_DESCRIPTORS_H_
#define TESTING_SECURITY_DESCRIPTORS_H_

#include <cstdint>
#include <vector>

#include "winsys/security/security_descriptor.h"

namespace winsys::test {

// A self-relative descriptor with a null DACL: any user may open the object.
// Empty when the calls fail.
inline std::vector<uint8_t> NullDaclDescriptor() {
  SECURITY_DESCRIPTOR absolute;
  if (!InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&absolute, 1, nullptr, 0))
    return {};
  DWORD length = 0;
  MakeSelfRelativeSD(&absolute, nullptr, &length);
  std::vector<uint8_t> descriptor(length);
  if (!length || !MakeSelfRelativeSD(&absolute, descriptor.data(), &length))
    return {};
  return descriptor;
}

}  // namespace winsys::test

#endif  // TESTING_SECURITY_DESCRIPTORS_H_
