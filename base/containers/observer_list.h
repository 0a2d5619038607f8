// ObserverList<T>: the ordered list of observers that a subject notifies.
//
// Observers are notified in the order they were added, with a range-for over
// the list. An observer may be removed (and others added) while a
// notification runs: a removal then only blanks the entry, and the last
// iteration to finish drops the blanks. An iteration allocates nothing; its
// iterator links itself into the list so that the list can detach it when
// the list is destroyed in the middle of a notification.
//
//   for (Observer& observer : observers_)
//     observer.OnSomethingChanged();
//
// ObserverList holds plain pointers; WeakObserverList holds WeakPtrs and
// treats an observer whose WeakPtr became invalid as removed (an observer that
// dies without removing itself still stops the process when the list next
// compacts). Adding an observer twice is refused with an ERROR report. With
// `check_empty`, destroying a list that still holds observers writes an ERROR
// report. Not thread-safe: the owner's sequence or lock guards the list.

#ifndef BASE_CONTAINERS_OBSERVER_LIST_H_
#define BASE_CONTAINERS_OBSERVER_LIST_H_

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/containers/linked_list.h"
#include "base/functional/location.h"
#include "base/logging/check_error.h"
#include "base/memory/weak_ptr.h"

namespace base {

// Which observers an iteration visits.
enum class ObserverListPolicy {
  // Also those added while the iteration runs.
  ALL,
  // Only those present when the iteration began.
  EXISTING_ONLY,
};

namespace internal {

// One entry of a list of plain observer pointers; null is a removed entry.
template <class ObserverType>
class RawObserverEntry {
 public:
  using Handle = ObserverType*;

  explicit RawObserverEntry(ObserverType* observer) : observer_(observer) {}

  // The observer, or null for a removed entry.
  ObserverType* get() const { return observer_; }
  bool Is(const ObserverType* observer) const { return observer_ == observer; }
  void MarkRemoved() { observer_ = nullptr; }
  bool ShouldKeepWhenCompacting() const { return observer_ != nullptr; }

 private:
  ObserverType* observer_;
};

// One entry of a list of weak observer pointers. It remembers the pointer it
// was added with, so that an observer destroyed while still in the list is
// told apart from one that was removed.
template <class ObserverType>
class WeakObserverEntry {
 public:
  using Handle = WeakPtr<ObserverType>;

  explicit WeakObserverEntry(WeakPtr<ObserverType> observer)
      : added_(observer.get()), observer_(std::move(observer)) {}

  // The observer, or null when it was removed or its WeakPtr is invalid.
  ObserverType* get() const { return observer_.get(); }
  // Matches by the pointer the observer was added with, so an observer that
  // invalidated its WeakPtrs can still remove itself; a removed entry never
  // matches, not even null.
  bool Is(const ObserverType* observer) const { return added_ && added_ == observer; }
  void MarkRemoved() {
    observer_ = WeakPtr<ObserverType>();
    added_ = nullptr;
  }
  // An observer that died while still in the list broke its contract to
  // remove itself first.
  bool ShouldKeepWhenCompacting() const {
    if (get())
      return true;
    CHECK(added_ == nullptr);
    return false;
  }

 private:
  ObserverType* added_;
  WeakPtr<ObserverType> observer_;
};

}  // namespace internal

template <class ObserverType,
          bool check_empty = false,
          class Entry = internal::RawObserverEntry<ObserverType>>
class ObserverList {
 public:
  // Walks the observers; see the file comment. At its end when the list is
  // gone or the index reached the smaller of the list's size and the bound
  // fixed at its start.
  class Iterator : public LinkNode<Iterator> {
   public:
    // The end iterator: attached to no list.
    Iterator() = default;

    // Starts an iteration over `list` at its first present observer.
    explicit Iterator(ObserverList* list)
        : list_(list),
          end_bound_(list->policy_ == ObserverListPolicy::EXISTING_ONLY
                         ? list->observers_.size()
                         : std::numeric_limits<size_t>::max()) {
      list->live_iterators_.Append(this);
      SkipRemoved();
    }

    Iterator(const Iterator&) = delete;
    Iterator& operator=(const Iterator&) = delete;

    // The last iterator of a list to end compacts it.
    ~Iterator() {
      if (!list_)
        return;
      if (list_->live_iterators_.head() == list_->live_iterators_.tail())
        list_->Compact();
      list_ = nullptr;
      this->Unlink();
    }

    // Moves to the next present observer; an iterator whose list is gone
    // does not move.
    Iterator& operator++() {
      if (list_) {
        ++index_;
        SkipRemoved();
      }
      return *this;
    }

    // The current observer. Stops the process at the end.
    ObserverType& operator*() const {
      CHECK(!IsAtEnd());
      return *list_->observers_[index_].get();
    }
    ObserverType* operator->() const { return &**this; }

    bool operator==(const Iterator& other) const {
      const bool at_end = IsAtEnd();
      if (at_end || other.IsAtEnd())
        return at_end == other.IsAtEnd();
      return list_ == other.list_ && index_ == other.index_;
    }

   private:
    friend class ObserverList;

    size_t Bound() const { return std::min(list_->observers_.size(), end_bound_); }

    bool IsAtEnd() const { return !list_ || index_ >= Bound(); }

    void SkipRemoved() {
      const size_t bound = Bound();
      while (index_ < bound && !list_->observers_[index_].get())
        ++index_;
    }

    ObserverList* list_ = nullptr;
    size_t index_ = 0;
    size_t end_bound_ = 0;
  };

  explicit ObserverList(ObserverListPolicy policy = ObserverListPolicy::ALL) : policy_(policy) {}
  ObserverList(const ObserverList&) = delete;
  ObserverList& operator=(const ObserverList&) = delete;

  // Detaches running iterations (they end without touching the list), then,
  // for a `check_empty` list that still holds observers, writes an ERROR
  // report; the process carries on.
  ~ObserverList() {
    while (!live_iterators_.empty()) {
      Iterator* iterator = live_iterators_.head()->value();
      iterator->list_ = nullptr;
      iterator->Unlink();
    }
    Compact();
    if constexpr (check_empty) {
      if (!observers_.empty()) {
        CheckError::DumpWillBeCheck("observers_.empty()",
                                    Location("~ObserverList", "..\\..\\base\\observer_list", 280))
                .stream()
            << "\nFor observer stack traces, build with `dcheck_always_on=true`.";
      }
    }
  }

  // Appends `observer`. An observer that is already in the list is not added
  // again; that writes an ERROR report. A null observer is appended and
  // skipped by every iteration.
  void AddObserver(typename Entry::Handle observer) {
    Entry entry(std::move(observer));
    if (entry.get() && Find(entry.get()) != observers_.end()) {
      CheckError::NotReached(Location("AddObserver", "..\\..\\base\\observer_list", 296)).stream()
          << "Observers can only be added once!";
      return;
    }
    ++count_;
    observers_.push_back(std::move(entry));
  }

  // Removes the first entry for `observer`; nothing when there is none. While
  // an iteration runs the entry is only blanked, so the iteration neither
  // skips nor repeats anyone.
  void RemoveObserver(const ObserverType* observer) {
    auto it = Find(observer);
    if (it == observers_.end())
      return;
    if (observer)
      --count_;
    if (live_iterators_.empty())
      observers_.erase(it);
    else
      it->MarkRemoved();
  }

  // True when every added observer was removed again.
  bool empty() const { return count_ == 0; }

  Iterator begin() { return Iterator(this); }
  Iterator end() { return Iterator(); }

 private:
  typename std::vector<Entry>::iterator Find(const ObserverType* observer) {
    return std::find_if(observers_.begin(), observers_.end(),
                        [observer](const Entry& entry) { return entry.Is(observer); });
  }

  void Compact() {
    std::erase_if(observers_, [](const Entry& entry) { return !entry.ShouldKeepWhenCompacting(); });
  }

  std::vector<Entry> observers_;
  LinkedList<Iterator> live_iterators_;
  uint64_t count_ = 0;
  const ObserverListPolicy policy_;
};

// An ObserverList that holds WeakPtrs to its observers.
template <class ObserverType, bool check_empty = false>
using WeakObserverList =
    ObserverList<ObserverType, check_empty, internal::WeakObserverEntry<ObserverType>>;

}  // namespace base

#endif  // BASE_CONTAINERS_OBSERVER_LIST_H_
