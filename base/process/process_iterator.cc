/*
 * Walks a snapshot of the process list taken when the iterator is made. NextProcessEntry reads
 * entries one at a time and asks the virtual IncludeEntry whether to return each one.
 * NamedProcessIterator adds a file-name match in front of the optional filter.
 */
#include "base/process/process_iterator.h"

#include "base/strings/string_util.h"

namespace base {

ProcessIterator::ProcessIterator(const ProcessFilter* filter)
    : snapshot_(winsys::CreateToolhelp32Snapshot(winsys::TH32CS_SNAPPROCESS, 0)), filter_(filter) {}

ProcessIterator::~ProcessIterator() {
  if (snapshot_ != winsys::INVALID_HANDLE_VALUE)
    winsys::CloseHandle(snapshot_);
}

// Entries that are refused are skipped here, so callers see only accepted ones. Once reading
// fails, every later call also lands here and returns null.
const ProcessEntry* ProcessIterator::NextProcessEntry() {
  while (ReadNextEntry()) {
    if (IncludeEntry())
      return &entry_;
  }
  return nullptr;
}

bool ProcessIterator::IncludeEntry() {
  return !filter_ || filter_->Includes(entry_);
}

bool ProcessIterator::ReadNextEntry() {
  // dwSize is set again before each read because the Process32 calls expect it to hold the size of
  // the record.
  entry_ = ProcessEntry();
  entry_.dwSize = sizeof(entry_);
  // The first read must use Process32FirstW and every later one Process32NextW. The flag records
  // which of the two is due.
  if (!started_iteration_) {
    started_iteration_ = true;
    return winsys::Process32FirstW(snapshot_, &entry_);
  }
  return winsys::Process32NextW(snapshot_, &entry_);
}

NamedProcessIterator::NamedProcessIterator(const std::u16string& executable_name,
                                           const ProcessFilter* filter)
    : ProcessIterator(filter), executable_name_(executable_name) {}

NamedProcessIterator::~NamedProcessIterator() = default;

bool NamedProcessIterator::IncludeEntry() {
  // The name is compared first. Because && stops early, the filter is only asked about entries
  // whose name already matches.
  return ToLowerAscii(executable_name_) == ToLowerAscii(entry().szExeFile) &&
         ProcessIterator::IncludeEntry();
}

}  // namespace base
