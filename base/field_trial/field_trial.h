// Field trials: an experiment's group choice for this process, the
// process-wide list that reports finalized groups to observers and mirrors
// trials into persistent memory, and the registry of parameters per
// {trial, group}.
//
// No component of this system creates a field-trial list or fills the
// parameter registry, so in the product every lookup here finds nothing and
// every feature parameter keeps its default; the pieces exist for the lookup
// path that feature parameters take.

#ifndef BASE_FIELD_TRIAL_FIELD_TRIAL_H_
#define BASE_FIELD_TRIAL_FIELD_TRIAL_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/metrics/persistent_memory_allocator.h"
#include "base/synchronization/lock.h"

namespace base {

class FieldTrialList;

class FieldTrial {
 public:
  using Probability = int32_t;
  static constexpr int kNotFinalized = -1;

  // A trial whose group is not chosen yet; `divisor` is the total of the
  // group probabilities.
  FieldTrial(std::string trial_name,
             Probability divisor,
             std::string default_group_name,
             bool is_low_anonymity);
  FieldTrial(const FieldTrial&) = delete;
  FieldTrial& operator=(const FieldTrial&) = delete;

  const std::string& trial_name() const { return trial_name_; }

  // Chooses group `number`; an empty `group_name` names it by the number.
  void SetGroupChoice(const std::string& group_name, int number);

  // Finalizes the group (the default group, number 0, when none was chosen)
  // and, for a trial registered with the list, reports it once to the
  // list's observers and marks its persistent record activated.
  void Activate();

  // Activate, then the group's name.
  const std::string& group_name();

  // The group number, kNotFinalized before a choice.
  int group() const { return group_; }

  void set_overridden(bool overridden) { overridden_ = overridden; }
  bool is_overridden() const { return overridden_; }
  bool is_low_anonymity() const { return is_low_anonymity_; }

  // The reference of the trial's record in the list's allocator; 0 when none.
  PersistentMemoryAllocator::Reference ref() const { return ref_; }

 private:
  friend class FieldTrialList;

  void FinalizeGroupChoice();

  const std::string trial_name_;
  const Probability divisor_;
  const std::string default_group_name_;
  Probability accumulated_group_probability_ = 0;
  int group_ = kNotFinalized;
  std::string group_name_;
  bool overridden_ = false;
  bool group_reported_ = false;
  bool registered_ = false;
  const bool is_low_anonymity_;
  PersistentMemoryAllocator::Reference ref_ = 0;
};

// A field trial mirrored in persistent memory: this header, then the pickled
// trial (trial name, group name, overridden flag as an integer, then each
// parameter's key and value in ascending key order).
struct FieldTrialEntry {
  static constexpr uint32_t kPersistentTypeId = 0xABA17E16;

  std::atomic<int32_t> activated;
  uint32_t padding;
  uint64_t pickle_size;

  // Reads the parameters after the trial name, group name and flag into
  // `params`. True when the list ends cleanly (after a complete pair, or at
  // an empty key); false when a leading field is missing or a key has no
  // value. `pickle_size` must already be checked against the record's size.
  bool GetParams(uint64_t pickle_size, std::map<std::string, std::string>* params) const;
};
static_assert(sizeof(FieldTrialEntry) == 16);

class FieldTrialList {
 public:
  // Told once per trial when its group is finalized and reported.
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void OnFieldTrialGroupFinalized(const FieldTrial& trial,
                                            const std::string& group_name) = 0;
  };

  // Becomes the process-wide list until destroyed; one at a time.
  // `allocator` (may be null, not owned) receives the trials' records.
  explicit FieldTrialList(PersistentMemoryAllocator* allocator);
  FieldTrialList(const FieldTrialList&) = delete;
  FieldTrialList& operator=(const FieldTrialList&) = delete;
  ~FieldTrialList();

  // The process-wide list, or null (always null in the product).
  static FieldTrialList* GetInstance();

  // Marks `trial` registered (it must outlive the list); only registered
  // trials are reported on activation.
  static void Register(FieldTrial* trial);

  // Ordinary observers are not told of low-anonymity trials; low-anonymity
  // observers are told of every trial. Observers must outlive the list.
  static void AddObserver(Observer* observer);
  static void AddLowAnonymityObserver(Observer* observer);

  // Records `trial` in `allocator` (nothing when either is missing or the
  // trial has a record already); the caller holds the list's lock.
  static void AddToAllocatorWhileLocked(PersistentMemoryAllocator* allocator, FieldTrial* trial);

  // The parameters of `trial`'s record in the list's allocator; false when
  // there is no list, allocator or record, or the record is inconsistent.
  static bool GetParamsFromSharedMemory(FieldTrial* trial,
                                        std::map<std::string, std::string>* params);

 private:
  friend class FieldTrial;

  Lock lock_;
  std::vector<Observer*> observers_;
  std::vector<Observer*> low_anonymity_observers_;
  std::atomic<int> num_ongoing_notifications_{0};
  PersistentMemoryAllocator* const allocator_;
};

// The process-wide registry of parameters by {trial name, group name}.
class FieldTrialParamAssociator {
 public:
  using Params = std::map<std::string, std::string>;

  static FieldTrialParamAssociator* GetInstance();

  // The parameters of `trial`'s group (activating the trial); falls back to
  // the trial's persistent record. False without a trial or parameters.
  bool GetFieldTrialParams(FieldTrial* trial, Params* params);

  // The registry lookup alone, without activation or fallback.
  bool GetFieldTrialParamsWithoutFallback(const std::string& trial_name,
                                          const std::string& group_name,
                                          Params* params);

  // Fills the registry, which nothing in the product does. Tests only.
  void AssociateForTesting(const std::string& trial_name,
                           const std::string& group_name,
                           const Params& params);
  void ClearForTesting();

 private:
  Lock lock_;
  std::map<std::pair<std::string, std::string>, Params> params_;
};

}  // namespace base

#endif  // BASE_FIELD_TRIAL_FIELD_TRIAL_H_
