/*
 * Tests ObserverListThreadSafe with RecordingTaskRunners whose posted tasks wait until a test runs
 * or takes them. A test makes a runner current, registers observers, notifies, then runs or
 * inspects the posts by hand. The fixture's helpers make a runner current around each AddObserver
 * and each run, because registration, and any addition made during a delivery, reads the current
 * default runner. Cases cover delivery on each observer's runner, re-registration with a new id,
 * removal before delivery, additions during a delivery under each policy, and a race between
 * registration and notification across threads.
 */
#include "base/containers/observer_list_threadsafe.h"

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/power_monitor/power_monitor.h"
#include "base/task/recording_task_runner.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using test::RecordingTaskRunner;
using SuspendObserverList = ObserverListThreadSafe<PowerSuspendObserver>;

// Counts each kind of notification, so a test can see which deliveries actually called the
// observer.
class CountingObserver : public PowerSuspendObserver {
 public:
  void OnSuspend() override { ++suspends; }
  void OnResume() override { ++resumes; }

  std::atomic<int> suspends{0};
  std::atomic<int> resumes{0};
};

// Runs `runner` as the calling thread's current default sequenced runner
// while alive.
class ScopedCurrentRunner {
 public:
  explicit ScopedCurrentRunner(scoped_refptr<RecordingTaskRunner> runner)
      : handle_(std::move(runner)) {}

 private:
  SequencedTaskRunner::CurrentDefaultHandle handle_;
};

class ObserverListThreadSafeTest : public testing::Test {
 protected:
  // Registers `observer` with `runner` as its sequence.
  bool AddOn(const scoped_refptr<RecordingTaskRunner>& runner, PowerSuspendObserver* observer) {
    // AddObserver takes the current default runner, so making `runner` current for just this call
    // picks the observer's sequence.
    ScopedCurrentRunner current(runner);
    return list_->AddObserver(observer);
  }

  // Runs what `runner` holds, with it as the current runner (deliveries
  // may add observers there).
  size_t RunOn(const scoped_refptr<RecordingTaskRunner>& runner) {
    // A delivery may call AddObserver, which needs a current runner, so the runner is made current
    // while its tasks run.
    ScopedCurrentRunner current(runner);
    return runner->RunUntilIdle();
  }

  // Runs the oldest task `runner` holds, with it as the current runner.
  bool RunNextWithCurrent(const scoped_refptr<RecordingTaskRunner>& runner) {
    ScopedCurrentRunner current(runner);
    return runner->RunNextTask();
  }

  scoped_refptr<RecordingTaskRunner> first_ = MakeRefCounted<RecordingTaskRunner>();
  scoped_refptr<RecordingTaskRunner> second_ = MakeRefCounted<RecordingTaskRunner>();
  scoped_refptr<SuspendObserverList> list_ = MakeRefCounted<SuspendObserverList>();
};

TEST_F(ObserverListThreadSafeTest, NotifiesEachObserverOnItsOwnRunner) {
  CountingObserver a, b;
  EXPECT_FALSE(AddOn(first_, &a));
  EXPECT_TRUE(AddOn(second_, &b));
  const Location kSite = FROM_HERE;
  list_->Notify(kSite, &PowerSuspendObserver::OnSuspend);

  std::vector<RecordingTaskRunner::Post> first_posts = first_->TakePosts();
  std::vector<RecordingTaskRunner::Post> second_posts = second_->TakePosts();
  ASSERT_EQ(1u, first_posts.size());
  ASSERT_EQ(1u, second_posts.size());
  // The post carries the Notify call site, not a location inside the list.
  EXPECT_EQ(kSite.program_counter(), first_posts[0].from_here.program_counter());
  // Each runner's single task reaches only its own observer: a is counted here, b only after
  // second_'s task runs.
  std::move(first_posts[0].task).Run();
  EXPECT_EQ(1, a.suspends);
  EXPECT_EQ(0, b.suspends);
  std::move(second_posts[0].task).Run();
  EXPECT_EQ(1, b.suspends);
  EXPECT_EQ(0, a.resumes + b.resumes);
}

// The second registration replaces the first: one entry, the later runner,
// and a new id that the first registration's pending delivery does not match.
TEST_F(ObserverListThreadSafeTest, AddingTwiceKeepsOneEntryWithTheLaterRunner) {
  CountingObserver observer;
  EXPECT_FALSE(AddOn(first_, &observer));
  // This pending delivery carries registration id 1; re-adding on second_ gives the observer id 2.
  list_->Notify(FROM_HERE, &PowerSuspendObserver::OnSuspend);
  EXPECT_TRUE(AddOn(second_, &observer)) << "the list had an observer";

  list_->Notify(FROM_HERE, &PowerSuspendObserver::OnResume);
  // The second Notify sees only the replacing entry, so first_ holds just the earlier suspend
  // delivery.
  EXPECT_EQ(1u, first_->num_pending()) << "only the delivery made before re-adding";
  EXPECT_EQ(1u, second_->num_pending());

  // The suspend delivery finds the observer, but its id 1 differs from the current id 2, so it
  // returns without calling.
  RunOn(first_);
  EXPECT_EQ(0, observer.suspends) << "meant for the replaced registration";
  RunOn(second_);
  EXPECT_EQ(1, observer.resumes);

  // False because no observers remain, which shows the second add did not create a second entry.
  EXPECT_FALSE(list_->RemoveObserver(&observer)) << "one entry, now gone";
}

TEST_F(ObserverListThreadSafeTest, RemovingAnUnregisteredObserverChangesNothing) {
  CountingObserver registered, stranger;
  EXPECT_FALSE(list_->RemoveObserver(&stranger)) << "empty list";
  AddOn(first_, &registered);
  EXPECT_TRUE(list_->RemoveObserver(&stranger)) << "the registered one remains";
  list_->Notify(FROM_HERE, &PowerSuspendObserver::OnSuspend);
  EXPECT_EQ(1u, RunOn(first_));
  EXPECT_EQ(1, registered.suspends);
  EXPECT_EQ(0, stranger.suspends);
}

TEST_F(ObserverListThreadSafeTest, DeliveryToAnObserverRemovedMeanwhileDoesNothing) {
  auto observer = std::make_unique<CountingObserver>();
  CountingObserver other;
  AddOn(first_, observer.get());
  AddOn(first_, &other);
  list_->Notify(FROM_HERE, &PowerSuspendObserver::OnSuspend);
  list_->RemoveObserver(observer.get());
  // The delivery only compares the address; the observer may be gone.
  observer.reset();
  // Both tasks run, but the removed observer's lookup misses, so its delivery never touches the
  // freed address.
  EXPECT_EQ(2u, RunOn(first_));
  EXPECT_EQ(1, other.suspends);
}

// An observer that registers another one while it is being notified.
class RecruitingObserver : public CountingObserver {
 public:
  RecruitingObserver(SuspendObserverList* list, PowerSuspendObserver* recruit)
      : list_(list), recruit_(recruit) {}
  void OnSuspend() override {
    CountingObserver::OnSuspend();
    // Runs inside this list's delivery, so under ALL the list also posts the current notification
    // to `recruit`, with recruit's own id.
    list_->AddObserver(recruit_);
  }

 private:
  SuspendObserverList* const list_;
  PowerSuspendObserver* const recruit_;
};

TEST_F(ObserverListThreadSafeTest, ObserverAddedDuringANotificationGetsItUnderPolicyAll) {
  struct Case {
    ObserverListPolicy policy;
    int recruit_suspends;
  };
  // The recruit is registered under both policies; only ALL also hands it the notification that
  // was running when it joined.
  const Case kCases[] = {{ObserverListPolicy::ALL, 1}, {ObserverListPolicy::EXISTING_ONLY, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.policy));
    auto list = MakeRefCounted<SuspendObserverList>(c.policy);
    CountingObserver recruit;
    RecruitingObserver recruiter(list.get(), &recruit);
    {
      // AddObserver needs a current runner; the list here is local to the case, so AddOn does not
      // apply.
      ScopedCurrentRunner current(first_);
      list->AddObserver(&recruiter);
    }
    const Location kSite = FROM_HERE;
    list->Notify(kSite, &PowerSuspendObserver::OnSuspend);
    // Runs only the recruiter's delivery, so that any copy posted for the recruit stays pending
    // and can be inspected.
    ASSERT_TRUE(RunNextWithCurrent(first_));
    if (c.recruit_suspends) {
      std::vector<RecordingTaskRunner::Post> posts = first_->TakePosts();
      ASSERT_EQ(1u, posts.size());
      EXPECT_EQ(kSite.program_counter(), posts[0].from_here.program_counter())
          << "the copy keeps where the notification was made";
      std::move(posts[0].task).Run();
    }
    EXPECT_EQ(1, recruiter.suspends);
    EXPECT_EQ(c.recruit_suspends, recruit.suspends);
    // first_ is shared by both cases, so it must be drained before the next case starts.
    EXPECT_EQ(0u, first_->num_pending());

    // A later notification from outside any delivery reaches both.
    list->Notify(FROM_HERE, &PowerSuspendObserver::OnResume);
    RunOn(first_);
    EXPECT_EQ(1, recruit.resumes);
  }
}

// Threads join and leave while another thread notifies; once they are done,
// one notification reaches each of them exactly once, on its own runner.
TEST(ObserverListThreadSafeThreadsTest, RegistrationRacesWithNotification) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  auto list = MakeRefCounted<SuspendObserverList>();
  std::vector<scoped_refptr<RecordingTaskRunner>> runners;
  std::vector<std::unique_ptr<CountingObserver>> observers;
  for (int i = 0; i < kThreads; ++i) {
    runners.push_back(MakeRefCounted<RecordingTaskRunner>());
    observers.push_back(std::make_unique<CountingObserver>());
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Makes runners[i] this thread's current runner, so each registration made by the thread
      // names it.
      SequencedTaskRunner::CurrentDefaultHandle handle(runners[i]);
      for (int round = 0; round < kRounds; ++round) {
        list->AddObserver(observers[i].get());
        list->RemoveObserver(observers[i].get());
      }
      list->AddObserver(observers[i].get());
    });
  }
  for (int round = 0; round < kRounds; ++round)
    list->Notify(FROM_HERE, &PowerSuspendObserver::OnSuspend);
  for (std::thread& thread : threads)
    thread.join();
  // Drains the suspend deliveries posted during the race; their counts go unchecked because how
  // many matched a live registration depends on timing.
  for (auto& runner : runners)
    runner->RunUntilIdle();

  list->Notify(FROM_HERE, &PowerSuspendObserver::OnResume);
  for (int i = 0; i < kThreads; ++i) {
    // Each observer ends with exactly one entry, so one delivery is posted to its runner and it
    // runs.
    EXPECT_EQ(1u, runners[i]->RunUntilIdle()) << i;
    EXPECT_EQ(1, observers[i]->resumes) << i;
  }
}

}  // namespace
}  // namespace base
