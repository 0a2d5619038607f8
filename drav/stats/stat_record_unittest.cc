/*
 * Tests the record's key walk and lookups, the "key:value," join, and the hand-off to a delegate.
 * Delivery is observed through RecordingStatisticDelegate, which installs itself for its scope and
 * restores the previous delegate when destroyed. Each test therefore leaves the process-wide slot
 * as it found it.
 */
#include "drav/stats/stat_record.h"

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "drav/stats/recording_statistic_delegate_for_testing.h"
#include "gtest/gtest.h"
#include "winsys/sync/thread.h"

namespace drav::stats {
namespace {

// Walks the record the way a delegate does, with FirstKey and then NextKey until null.
std::vector<std::string> WalkKeys(StatRecord& record) {
  std::vector<std::string> keys;
  for (const char* key = record.FirstKey(); key; key = record.NextKey())
    keys.push_back(key);
  return keys;
}

TEST(StatRecordTest, EmptyRecordHasNoKeysNorValues) {
  StatRecord record;
  // A new record's cursor sits at the end, so NextKey is null even before FirstKey.
  EXPECT_EQ(nullptr, record.NextKey());
  EXPECT_EQ(nullptr, record.FirstKey());
  EXPECT_EQ(nullptr, record.NextKey());
  EXPECT_EQ(nullptr, record.GetValue("a"));
  EXPECT_EQ(nullptr, record.GetValue(nullptr));
}

TEST(StatRecordTest, KeysWalkInByteOrderAndStopAtTheEnd) {
  StatRecord record;
  // Keys sort by bytes: uppercase "B" (0x42) precedes the lowercase keys, and "a" precedes "ab"
  // because it is a prefix of it.
  record.SetValues({{"b", "2"}, {"a", "1"}, {"B", "3"}, {"ab", "4"}});
  EXPECT_EQ((std::vector<std::string>{"B", "a", "ab", "b"}), WalkKeys(record));
  // Past the end the walk stays there; FirstKey starts it again.
  EXPECT_EQ(nullptr, record.NextKey());
  // FirstKey rewinds to the beginning even after a walk has run off the end.
  ASSERT_NE(nullptr, record.FirstKey());
  EXPECT_STREQ("B", record.FirstKey());
  EXPECT_STREQ("a", record.NextKey());
  EXPECT_STREQ("4", record.GetValue("ab"));
  EXPECT_EQ(nullptr, record.GetValue("c"));
}

TEST(StatRecordTest, SetValueAddsOrReplacesAndIgnoresNull) {
  StatRecord record;
  record.SetValue("k", "1");
  record.SetValue("k", "2");
  // Both null cases are ignored, so only "k" remains, holding the value from its second set.
  record.SetValue(nullptr, "3");
  record.SetValue("n", nullptr);
  EXPECT_EQ((std::map<std::string, std::string>{{"k", "2"}}), record.values());

  record.SetValues({{"x", "9"}});
  EXPECT_EQ((std::map<std::string, std::string>{{"x", "9"}}), record.values());
  // SetValues replaces the whole map rather than merging, so "k" is gone.
  EXPECT_EQ(nullptr, record.GetValue("k"));
}

TEST(JoinKeyValueMapTest, EveryPairEndsWithAComma) {
  struct Case {
    std::map<std::string, std::string> values;
    const char* text;
  };
  // The last case shows that an empty value still gets its colon and comma ("e:,").
  const Case kCases[] = {
      {{}, ""},
      {{{"a", "1"}}, "a:1,"},
      {{{"b", "2"}, {"a", "1"}}, "a:1,b:2,"},
      {{{"bn", "b"}, {"rp", "1"}, {"e", ""}}, "bn:b,e:,rp:1,"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.text, JoinKeyValueMap(c.values)) << c.text;
}

TEST(SendStatisticTest, WithoutDelegateTheRecordIsDropped) {
  StatRecord record;
  record.SetValue("a", "1");
  SendStatistic("dravmatch", &record);  // nothing installed: no effect, no crash

  std::vector<test::ReceivedStatistic> received;
  {
    // The delegate is installed only after the send, so an empty list shows that the earlier
    // record was neither held nor delivered late.
    test::RecordingStatisticDelegate delegate;
    received = delegate.received();
  }
  EXPECT_TRUE(received.empty());
}

TEST(SendStatisticTest, DelegateReceivesEveryRecordOnTheCallersThread) {
  test::RecordingStatisticDelegate delegate;
  StatRecord first;
  first.SetValues({{"a", "1"}, {"b", "2"}});
  SendStatistic("one", &first);

  winsys::DWORD other_thread = 0;
  // The join ensures the second record is in the list before received() reads it.
  std::thread([&] {
    other_thread = winsys::GetCurrentThreadId();
    StatRecord second;
    second.SetValue("c", "3");
    SendStatistic("two", &second);
  }).join();

  // The thread IDs show that each record arrives on the thread that sent it, not on a pump thread.
  const std::vector<test::ReceivedStatistic> received = delegate.received();
  ASSERT_EQ(2u, received.size());
  EXPECT_EQ("one", received[0].name);
  EXPECT_EQ(first.values(), received[0].values);
  EXPECT_EQ(winsys::GetCurrentThreadId(), received[0].thread_id);
  EXPECT_EQ("two", received[1].name);
  EXPECT_EQ((std::map<std::string, std::string>{{"c", "3"}}), received[1].values);
  EXPECT_EQ(other_thread, received[1].thread_id);
}

TEST(SendStatisticTest, SetterGivesThePreviousDelegateAndRemovalStopsDelivery) {
  test::RecordingStatisticDelegate outer;
  {
    test::RecordingStatisticDelegate inner;  // replaces `outer` while it lives
    StatRecord record;
    // An empty record is still delivered.
    SendStatistic("inner", &record);
    EXPECT_EQ(1u, inner.received().size());
  }
  // The inner delegate's destructor has put the outer one back, so this record reaches it.
  StatRecord record;
  SendStatistic("outer", &record);
  ASSERT_EQ(1u, outer.received().size());
  EXPECT_EQ("outer", outer.received()[0].name);

  // Getting the outer delegate back proves the inner one restored it rather than clearing the
  // slot.
  StatisticDelegate* const current = SetStatisticDelegate(nullptr);
  EXPECT_EQ(&outer, current);
  SendStatistic("none", &record);
  // Null comes back because nothing was installed while "none" was sent; the outer count stays at
  // 1.
  EXPECT_EQ(nullptr, SetStatisticDelegate(current));
  EXPECT_EQ(1u, outer.received().size());
}

}  // namespace
}  // namespace drav::stats
