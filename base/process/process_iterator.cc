#include "base/process/process_iterator.h"

#include <string_view>

namespace base {
namespace {

char16_t FoldCase(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i]))
      return false;
  }
  return true;
}

}  // namespace

ProcessIterator::ProcessIterator(const ProcessFilter* filter)
    : snapshot_(winsys::CreateToolhelp32Snapshot(winsys::TH32CS_SNAPPROCESS, 0)), filter_(filter) {}

ProcessIterator::~ProcessIterator() {
  if (snapshot_ != winsys::INVALID_HANDLE_VALUE)
    winsys::CloseHandle(snapshot_);
}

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
  entry_ = ProcessEntry();
  entry_.dwSize = sizeof(entry_);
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
  return EqualsIgnoringCase(executable_name_, entry().szExeFile) && ProcessIterator::IncludeEntry();
}

}  // namespace base
