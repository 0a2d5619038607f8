// Walking the system's process list: ProcessIterator over a snapshot taken
// when it is made, NamedProcessIterator for processes whose executable has
// a given file name, and ProcessFilter to narrow either.

#ifndef BASE_PROCESS_PROCESS_ITERATOR_H_
#define BASE_PROCESS_PROCESS_ITERATOR_H_

#include <string>

#include "winsys/handles/handles.h"
#include "winsys/process/toolhelp.h"

namespace base {

// A process of the list: its id (th32ProcessID), parent (th32ParentProcessID)
// and executable file name (szExeFile).
using ProcessEntry = winsys::PROCESSENTRY32W;

// Decides which processes a walk returns.
class ProcessFilter {
 public:
  virtual bool Includes(const ProcessEntry& entry) const = 0;

 protected:
  virtual ~ProcessFilter() = default;
};

class ProcessIterator {
 public:
  // Takes the snapshot now (one that cannot be taken yields no entries).
  // `filter` (may be null) must outlive the iterator.
  explicit ProcessIterator(const ProcessFilter* filter);
  ProcessIterator(const ProcessIterator&) = delete;
  ProcessIterator& operator=(const ProcessIterator&) = delete;
  virtual ~ProcessIterator();

  // The next entry that IncludeEntry accepts, or null once the snapshot is
  // exhausted. The entry stays valid until the next call.
  const ProcessEntry* NextProcessEntry();

 protected:
  // The filter's answer for the current entry; true without a filter.
  virtual bool IncludeEntry();
  const ProcessEntry& entry() const { return entry_; }

 private:
  bool ReadNextEntry();

  winsys::HANDLE snapshot_;
  bool started_iteration_ = false;
  ProcessEntry entry_;
  const ProcessFilter* const filter_;
};

// The processes whose executable file name equals `executable_name`,
// compared without regard to case, that the filter also accepts.
class NamedProcessIterator : public ProcessIterator {
 public:
  NamedProcessIterator(const std::u16string& executable_name, const ProcessFilter* filter);
  ~NamedProcessIterator() override;

 protected:
  bool IncludeEntry() override;

 private:
  std::u16string executable_name_;
};

}  // namespace base

#endif  // BASE_PROCESS_PROCESS_ITERATOR_H_
