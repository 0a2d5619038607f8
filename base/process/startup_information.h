// StartupInformation: an extended startup record for process creation and
// the process-thread attribute list it owns.

#ifndef BASE_PROCESS_STARTUP_INFORMATION_H_
#define BASE_PROCESS_STARTUP_INFORMATION_H_

#include <cstddef>
#include <cstdint>

#include "winsys/process/process.h"

namespace base {

class StartupInformation {
 public:
  // A zeroed extended record whose size field is that of STARTUPINFOEXW.
  StartupInformation();
  StartupInformation(const StartupInformation&) = delete;
  StartupInformation& operator=(const StartupInformation&) = delete;
  // Deletes the attribute list and frees its buffer.
  ~StartupInformation();

  // Makes an attribute list for `attribute_count` attributes and links it
  // into the record. False when the record is not the extended kind (its
  // size field was changed), a list exists already, or the list cannot be
  // made.
  bool InitializeProcThreadAttributeList(uint32_t attribute_count);

  // Adds an attribute to the list; `value` must outlive the process
  // creation. False without a list or when the system refuses it.
  bool UpdateProcThreadAttribute(uintptr_t attribute, void* value, size_t size);

  bool has_extended_startup_info() const { return startup_info_.lpAttributeList != nullptr; }

  // The record, for CreateProcessW (as the extended kind once a list
  // exists).
  winsys::STARTUPINFOW* startup_info() { return &startup_info_.StartupInfo; }
  const winsys::STARTUPINFOW* startup_info() const { return &startup_info_.StartupInfo; }

 private:
  winsys::STARTUPINFOEXW startup_info_;
  char* attribute_list_buffer_ = nullptr;
};

}  // namespace base

#endif  // BASE_PROCESS_STARTUP_INFORMATION_H_
