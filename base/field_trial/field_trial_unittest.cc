/*
 * Exercises field trials and their persistent records. It covers group choice and default group
 * naming, and activation that notifies observers and writes a pickled entry into a persistent
 * memory segment. It also covers recovering parameters from that entry after the in-process
 * registry is cleared, rejecting an entry whose stated pickle size overruns its allocation, and
 * parsing pickles with various endings. Each test that needs a list builds its own Segment and
 * FieldTrialList, and the fixture clears the global parameter associator afterwards.
 */
#include "base/field_trial/field_trial.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/aligned_payload/aligned_payload.h"

namespace base {
namespace {

using Params = std::map<std::string, std::string>;

// A heap segment for a persistent allocator.
class Segment {
 public:
  // size / 8 words of uint64_t give size bytes with 8-byte alignment, and the segment is
  // initialized before the allocator is built over it.
  explicit Segment(uint32_t size) : memory_(size / 8) {
    PersistentMemoryAllocator::InitializeSegment(memory_.data(), size);
    allocator_ = std::make_unique<PersistentMemoryAllocator>(memory_.data(), size, 0, false);
  }
  PersistentMemoryAllocator* allocator() { return allocator_.get(); }

 private:
  std::vector<uint64_t> memory_;
  // Declared after memory_, so the allocator is destroyed before the memory it points into.
  std::unique_ptr<PersistentMemoryAllocator> allocator_;
};

class RecordingObserver : public FieldTrialList::Observer {
 public:
  RecordingObserver(const char* tag, std::vector<std::string>* events)
      : tag_(tag), events_(events) {}
  void OnFieldTrialGroupFinalized(const FieldTrial& trial, const std::string& group) override {
    // All observers share one vector, so the entries keep the order of notification across
    // observers.
    events_->push_back(tag_ + ":" + trial.trial_name() + "/" + group);
  }

 private:
  const std::string tag_;
  std::vector<std::string>* const events_;
};

class FieldTrialTest : public testing::Test {
 protected:
  // The associator is a process-wide singleton; clearing it keeps one test's associations from
  // reaching the next.
  ~FieldTrialTest() override { FieldTrialParamAssociator::GetInstance()->ClearForTesting(); }
};

TEST_F(FieldTrialTest, GroupChoiceAndDefaultGroup) {
  FieldTrial trial("Study", 100, "Default", false);
  EXPECT_EQ(FieldTrial::kNotFinalized, trial.group());
  // An empty group name falls back to the number as text, and a later choice replaces an earlier
  // one.
  trial.SetGroupChoice("", 3);
  EXPECT_EQ("3", trial.group_name());
  trial.SetGroupChoice("Arm", 4);
  EXPECT_EQ("Arm", trial.group_name());

  FieldTrial unchosen("Other", 100, "Default", false);
  EXPECT_EQ("Default", unchosen.group_name());
  EXPECT_EQ(0, unchosen.group());
  // No list: activation reports nothing and records nothing.
  EXPECT_EQ(0u, unchosen.ref());
}

TEST_F(FieldTrialTest, ActivationNotifiesOnceAndRecordsInPersistentMemory) {
  Segment segment(4096);
  FieldTrialList list(segment.allocator());
  std::vector<std::string> events;
  RecordingObserver ordinary("ordinary", &events);
  RecordingObserver low("low", &events);
  FieldTrialList::AddObserver(&ordinary);
  FieldTrialList::AddLowAnonymityObserver(&low);
  // Given with b before a; the pickle below holds them sorted by key, a first.
  FieldTrialParamAssociator::GetInstance()->AssociateForTesting("Study", "Arm",
                                                                {{"b", "2"}, {"a", "1"}});

  FieldTrial trial("Study", 100, "Default", false);
  FieldTrial secret("Secret", 100, "Default", /*is_low_anonymity=*/true);
  FieldTrial unregistered("Loose", 100, "Default", false);
  FieldTrialList::Register(&trial);
  FieldTrialList::Register(&secret);
  trial.SetGroupChoice("Arm", 1);
  trial.Activate();
  EXPECT_EQ("Arm", trial.group_name());
  secret.Activate();
  unregistered.Activate();
  // Study goes to both observers, ordinary first. The low-anonymity Secret reaches only the
  // low-anonymity observer, and the unregistered trial reaches neither.
  EXPECT_EQ((std::vector<std::string>{"ordinary:Study/Arm", "low:Study/Arm", "low:Secret/Default"}),
            events);

  // The record is iterable, activated and carries the pickled trial.
  PersistentMemoryAllocator::Iterator it(segment.allocator());
  const PersistentMemoryAllocator::Reference ref =
      it.GetNextOfType(FieldTrialEntry::kPersistentTypeId);
  ASSERT_NE(0u, ref);
  EXPECT_EQ(trial.ref(), ref);
  const FieldTrialEntry* entry = segment.allocator()->GetAsObject<FieldTrialEntry>(ref);
  ASSERT_NE(nullptr, entry);
  EXPECT_EQ(1, entry->activated.load());
  // The expected pickle is the trial name, the group name, an int 0, then key and value pairs. It
  // lies right after the FieldTrialEntry header, hence entry + 1.
  AlignedPayloadWriter expected;
  expected.WriteData("Study", 5);
  expected.WriteData("Arm", 3);
  expected.WriteInt(0);
  expected.WriteData("a", 1);
  expected.WriteData("1", 1);
  expected.WriteData("b", 1);
  expected.WriteData("2", 1);
  ASSERT_EQ(expected.size(), entry->pickle_size);
  EXPECT_EQ(0, std::memcmp(expected.data(), entry + 1, expected.size()));
  EXPECT_NE(0u, secret.ref());
  EXPECT_EQ(0u, unregistered.ref());

  // Without the registry entry the record still answers.
  FieldTrialParamAssociator::GetInstance()->ClearForTesting();
  Params params;
  ASSERT_TRUE(FieldTrialParamAssociator::GetInstance()->GetFieldTrialParams(&trial, &params));
  EXPECT_EQ((Params{{"a", "1"}, {"b", "2"}}), params);
  // A null trial yields false rather than a lookup.
  EXPECT_FALSE(FieldTrialParamAssociator::GetInstance()->GetFieldTrialParams(nullptr, &params));
}

TEST_F(FieldTrialTest, RecordWhosePickleSizeExceedsItsAllocationIsRejected) {
  Segment segment(4096);
  FieldTrialList list(segment.allocator());
  FieldTrial trial("Study", 100, "Default", false);
  FieldTrialList::Register(&trial);
  trial.Activate();
  ASSERT_NE(0u, trial.ref());
  Params params;
  EXPECT_TRUE(FieldTrialList::GetParamsFromSharedMemory(&trial, &params));
  // Another user of the segment damaged the size.
  segment.allocator()->GetAsObject<FieldTrialEntry>(trial.ref())->pickle_size = 1u << 20;
  EXPECT_FALSE(FieldTrialList::GetParamsFromSharedMemory(&trial, &params));
}

TEST_F(FieldTrialTest, ParamsFromPickleEndings) {
  struct Case {
    const char* what;
    std::vector<std::string> fields;  // data fields after the flag
    bool with_flag;
    bool ok;
    Params params;
  };
  // A missing value after a nonempty key fails but keeps the pairs read before it. A lone empty
  // key at the end is taken as a clean end. Without the int after the names nothing parses.
  const Case kCases[] = {
      {"complete pairs", {"k1", "v1", "k2", "v2"}, true, true, {{"k1", "v1"}, {"k2", "v2"}}},
      {"no parameters", {}, true, true, {}},
      {"key without value", {"k1", "v1", "k2"}, true, false, {{"k1", "v1"}}},
      {"empty key without value", {"k1", "v1", ""}, true, true, {{"k1", "v1"}}},
      {"flag missing", {}, false, false, {}},
  };
  for (const Case& c : kCases) {
    AlignedPayloadWriter pickle;
    pickle.WriteData("T", 1);
    pickle.WriteData("G", 1);
    if (c.with_flag)
      pickle.WriteInt(1);
    for (const std::string& field : c.fields)
      pickle.WriteData(field.data(), field.size());
    // Two words hold a 16-byte header, followed by the pickle rounded up to whole words: a 20-byte
    // pickle takes (20 + 7) / 8 = 3 words, 40 bytes in all.
    std::vector<uint64_t> memory(2 + (pickle.size() + 7) / 8);
    std::memcpy(reinterpret_cast<uint8_t*>(memory.data()) + 16, pickle.data(), pickle.size());
    const auto* entry = reinterpret_cast<const FieldTrialEntry*>(memory.data());
    Params params;
    // The header words stay zero, and GetParams is given the pickle size directly.
    EXPECT_EQ(c.ok, entry->GetParams(pickle.size(), &params)) << c.what;
    EXPECT_EQ(c.params, params) << c.what;
  }
}

}  // namespace
}  // namespace base
