/*
 * Owns an extended startup record whose size field the constructor sets.
 * InitializeProcThreadAttributeList must come before UpdateProcThreadAttribute, which fails
 * without a list. The list lives in a heap buffer owned by this object, and the destructor deletes
 * the list before freeing that buffer.
 */
#include "base/process/startup_information.h"

#include <new>

namespace base {

StartupInformation::StartupInformation() {
  startup_info_.StartupInfo.cb = sizeof(startup_info_);
}

StartupInformation::~StartupInformation() {
  // The list lives inside attribute_list_buffer_, so it is deleted first and the buffer is freed
  // afterwards.
  if (startup_info_.lpAttributeList)
    winsys::DeleteProcThreadAttributeList(startup_info_.lpAttributeList);
  delete[] attribute_list_buffer_;
}

bool StartupInformation::InitializeProcThreadAttributeList(uint32_t attribute_count) {
  if (startup_info_.StartupInfo.cb != sizeof(startup_info_) || startup_info_.lpAttributeList)
    return false;
  size_t size = 0;
  // This first call only asks for the needed size. Its failure is expected, and only the size it
  // writes matters.
  winsys::InitializeProcThreadAttributeList(nullptr, attribute_count, 0, &size);
  if (size == 0)
    return false;
  // The nothrow form makes a failed allocation return false instead of throwing. The buffer starts
  // zeroed.
  char* buffer = new (std::nothrow) char[size]();
  if (!buffer)
    return false;
  auto* list = reinterpret_cast<winsys::LPPROC_THREAD_ATTRIBUTE_LIST>(buffer);
  // If this call fails, the buffer is freed and nothing is linked in, so the record stays without
  // a list.
  if (!winsys::InitializeProcThreadAttributeList(list, attribute_count, 0, &size)) {
    delete[] buffer;
    return false;
  }
  // The buffer and list are stored only after the list has been made successfully.
  attribute_list_buffer_ = buffer;
  startup_info_.lpAttributeList = list;
  return true;
}

bool StartupInformation::UpdateProcThreadAttribute(uintptr_t attribute, void* value, size_t size) {
  if (!startup_info_.lpAttributeList)
    return false;
  return winsys::UpdateProcThreadAttribute(startup_info_.lpAttributeList, 0, attribute, value, size,
                                           nullptr, nullptr);
}

}  // namespace base
