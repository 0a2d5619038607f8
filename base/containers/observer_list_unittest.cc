#include "base/containers/observer_list.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/logging/logging.h"
#include "base/logging/test_log_capture.h"
#include "base/memory/weak_ptr.h"
#include "gtest/gtest.h"

namespace base {
namespace {

class Observer {
 public:
  virtual ~Observer() = default;
  virtual void OnEvent() = 0;
};

// Records every notification in a shared journal, then runs an optional action.
class Recorder : public Observer {
 public:
  Recorder(std::string name, std::vector<std::string>* journal)
      : name_(std::move(name)), journal_(journal) {}

  void OnEvent() override {
    journal_->push_back(name_);
    if (action_)
      action_();
  }

  void set_action(std::function<void()> action) { action_ = std::move(action); }
  WeakPtr<Observer> GetWeakPtr() { return weak_factory_.GetWeakPtr(); }
  void InvalidateWeakPtrs() { weak_factory_.InvalidateWeakPtrs(); }

 private:
  std::string name_;
  std::vector<std::string>* journal_;
  std::function<void()> action_;
  WeakPtrFactory<Observer> weak_factory_{this};
};

template <class List>
void Notify(List& list) {
  for (Observer& observer : list)
    observer.OnEvent();
}

// Takes every log line of the test so that its text can be checked.
class ObserverListTest : public testing::Test {
 protected:
  const std::vector<test::CapturedLine>& lines() const { return capture_.lines; }

  test::ScopedLogCapture capture_;
  std::vector<std::string> journal_;
};

TEST_F(ObserverListTest, AddingTwiceIsRefusedWithAnErrorReport) {
  ObserverList<Observer> list;
  Recorder a("a", &journal_);
  list.AddObserver(&a);
  ASSERT_TRUE(lines().empty());
  list.AddObserver(&a);

  ASSERT_EQ(1u, lines().size());
  EXPECT_EQ(LOGGING_ERROR, lines()[0].severity);
  EXPECT_EQ("base\\observer_list", lines()[0].file);
  EXPECT_EQ(296, lines()[0].line);
  EXPECT_EQ("NOTREACHED hit. Observers can only be added once!\n", lines()[0].message());

  Notify(list);
  EXPECT_EQ((std::vector<std::string>{"a"}), journal_);
  list.RemoveObserver(&a);
  EXPECT_TRUE(list.empty());
}

TEST_F(ObserverListTest, RemovalDuringNotification) {
  // Each observer in turn removes one of the four (itself included) while it
  // is notified; a removed observer is skipped for the rest of the pass and
  // gone from the next one.
  struct Case {
    int remover;
    int removed;
    std::vector<std::string> first_pass;
    std::vector<std::string> second_pass;
  };
  const Case kCases[] = {
      {0, 0, {"a", "b", "c", "d"}, {"b", "c", "d"}}, {0, 2, {"a", "b", "d"}, {"a", "b", "d"}},
      {1, 0, {"a", "b", "c", "d"}, {"b", "c", "d"}}, {2, 3, {"a", "b", "c"}, {"a", "b", "c"}},
      {3, 3, {"a", "b", "c", "d"}, {"a", "b", "c"}},
  };
  for (const Case& c : kCases) {
    journal_.clear();
    ObserverList<Observer> list;
    std::vector<std::unique_ptr<Recorder>> observers;
    for (const char* name : {"a", "b", "c", "d"}) {
      observers.push_back(std::make_unique<Recorder>(name, &journal_));
      list.AddObserver(observers.back().get());
    }
    Recorder* removed = observers[c.removed].get();
    observers[c.remover]->set_action([&list, removed] { list.RemoveObserver(removed); });

    Notify(list);
    EXPECT_EQ(c.first_pass, journal_) << c.remover << " removes " << c.removed;
    observers[c.remover]->set_action(nullptr);
    journal_.clear();
    Notify(list);
    EXPECT_EQ(c.second_pass, journal_) << c.remover << " removes " << c.removed;
  }
}

TEST_F(ObserverListTest, NestedIterationLeavesCompactionToTheOutermost) {
  ObserverList<Observer> list;
  Recorder a("a", &journal_), b("b", &journal_), c("c", &journal_), d("d", &journal_);
  for (Recorder* observer : {&a, &b, &c, &d})
    list.AddObserver(observer);
  // Removing an entry before the outer iterator's position and ending an
  // inner iteration must not shift the entries under the outer one.
  bool nested = false;
  b.set_action([&] {
    if (nested)
      return;
    nested = true;
    list.RemoveObserver(&a);
    Notify(list);
  });

  Notify(list);
  EXPECT_EQ((std::vector<std::string>{"a", "b", "b", "c", "d", "c", "d"}), journal_);
  journal_.clear();
  Notify(list);
  EXPECT_EQ((std::vector<std::string>{"b", "c", "d"}), journal_);
}

TEST_F(ObserverListTest, AddingDuringNotificationFollowsThePolicy) {
  struct Case {
    ObserverListPolicy policy;
    std::vector<std::string> first_pass;
  };
  const Case kCases[] = {
      {ObserverListPolicy::ALL, {"a", "b", "late"}},
      {ObserverListPolicy::EXISTING_ONLY, {"a", "b"}},
  };
  for (const Case& c : kCases) {
    journal_.clear();
    ObserverList<Observer> list(c.policy);
    Recorder a("a", &journal_), b("b", &journal_), late("late", &journal_);
    list.AddObserver(&a);
    list.AddObserver(&b);
    bool added = false;
    a.set_action([&] {
      if (!added)
        list.AddObserver(&late);
      added = true;
    });

    Notify(list);
    EXPECT_EQ(c.first_pass, journal_) << static_cast<int>(c.policy);
    journal_.clear();
    Notify(list);
    EXPECT_EQ((std::vector<std::string>{"a", "b", "late"}), journal_) << static_cast<int>(c.policy);
  }
}

TEST_F(ObserverListTest, DestroyingTheListEndsRunningIterations) {
  auto list = std::make_unique<ObserverList<Observer>>();
  Recorder a("a", &journal_), b("b", &journal_), c("c", &journal_);
  list->AddObserver(&a);
  list->AddObserver(&b);
  list->AddObserver(&c);
  // b destroys the list from inside a nested and an outer iteration.
  bool nested = false;
  b.set_action([&] {
    if (nested) {
      list.reset();
      return;
    }
    nested = true;
    Notify(*list);
  });

  Notify(*list);
  EXPECT_EQ(nullptr, list);
  EXPECT_EQ((std::vector<std::string>{"a", "b", "a", "b"}), journal_);
}

TEST_F(ObserverListTest, NullObserversAreSkipped) {
  ObserverList<Observer> list;
  Recorder a("a", &journal_);
  list.AddObserver(nullptr);
  list.AddObserver(&a);
  list.AddObserver(nullptr);
  list.RemoveObserver(&a);
  list.RemoveObserver(&a);  // Not present any more: nothing happens.
  list.AddObserver(&a);
  Notify(list);
  EXPECT_EQ((std::vector<std::string>{"a"}), journal_);
  EXPECT_TRUE(lines().empty());
}

TEST_F(ObserverListTest, MustBeEmptyListReportsLeftoverObservers) {
  Recorder a("a", &journal_);
  {
    ObserverList<Observer, true> removed_again;
    removed_again.AddObserver(&a);
    removed_again.RemoveObserver(&a);
  }
  {
    ObserverList<Observer> not_checked;
    not_checked.AddObserver(&a);
  }
  EXPECT_TRUE(lines().empty());

  {
    ObserverList<Observer, true> left_over;
    left_over.AddObserver(&a);
  }
  ASSERT_EQ(1u, lines().size());
  EXPECT_EQ(LOGGING_ERROR, lines()[0].severity);
  EXPECT_EQ("base\\observer_list", lines()[0].file);
  EXPECT_EQ(280, lines()[0].line);
  EXPECT_EQ(
      "Check failed: observers_.empty(). \n"
      "For observer stack traces, build with `dcheck_always_on=true`.\n",
      lines()[0].message());
}

TEST_F(ObserverListTest, WeakListSkipsInvalidatedObservers) {
  // Declared before the list: an observer must outlive its membership.
  Recorder a("a", &journal_), b("b", &journal_);
  WeakObserverList<Observer> list;
  auto gone = std::make_unique<Recorder>("gone", &journal_);
  list.AddObserver(a.GetWeakPtr());
  list.AddObserver(gone->GetWeakPtr());
  list.AddObserver(b.GetWeakPtr());
  list.AddObserver(a.GetWeakPtr());  // Refused like a plain pointer.
  EXPECT_EQ(1u, lines().size());

  // Removed while the list iterates, then destroyed: a removed entry stays
  // harmless when its observer dies before the list compacts.
  a.set_action([&] {
    if (!gone)
      return;
    list.RemoveObserver(gone.get());
    gone.reset();
  });
  Notify(list);
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), journal_);

  journal_.clear();
  list.RemoveObserver(&a);
  Notify(list);
  EXPECT_EQ((std::vector<std::string>{"b"}), journal_);
}

TEST_F(ObserverListTest, WeakListObserverWithInvalidatedPointersCanLeave) {
  Recorder a("a", &journal_), b("b", &journal_);
  WeakObserverList<Observer> list;
  list.AddObserver(a.GetWeakPtr());
  list.AddObserver(b.GetWeakPtr());
  // Invalidated first, removed afterwards (as a destructor may do): the entry
  // is found and goes, and compaction does not take it for a dead observer.
  a.InvalidateWeakPtrs();
  list.RemoveObserver(&a);
  Notify(list);
  EXPECT_EQ((std::vector<std::string>{"b"}), journal_);
  list.RemoveObserver(&b);
  EXPECT_TRUE(list.empty());
}

TEST_F(ObserverListTest, WeakListStopsOnAnObserverThatDiedInTheList) {
  EXPECT_DEATH(
      {
        WeakObserverList<Observer> list;
        Recorder a("a", &journal_);
        auto gone = std::make_unique<Recorder>("gone", &journal_);
        list.AddObserver(gone->GetWeakPtr());
        list.AddObserver(a.GetWeakPtr());
        gone.reset();
        Notify(list);  // Skips the dead entry, then compacts.
      },
      "");
}

TEST(ObserverListDeathTest, DereferencingTheEndStops) {
  ObserverList<Observer> list;
  EXPECT_DEATH(*list.end(), "");
}

}  // namespace
}  // namespace base
