/*
 * Keeps an experiment's group choice, a process-wide trial list and a parameter registry keyed by
 * {trial name, group name}. Activate finalizes a trial's group. If the trial is registered and a
 * list exists, it marks the trial reported under the list's lock and marks or creates its record
 * in the list's allocator. It then copies the observer vectors and notifies them after releasing
 * the lock. Parameter lookups try the registry first, then parse the trial's persistent record.
 * Record writing and reading must agree on the field order: trial name, group name, overridden
 * flag, then key/value pairs.
 */
#include "base/field_trial/field_trial.h"

#include <cstring>
#include <span>

#include "base/aligned_payload/aligned_payload.h"
#include "base/check.h"
#include "base/logging/check_error.h"

namespace base {

namespace {

// Set by the list's constructor and cleared by its destructor. Every static member that reads it
// does nothing, or returns false, while it is null.
FieldTrialList* g_field_trial_list = nullptr;

}  // namespace

FieldTrial::FieldTrial(std::string trial_name,
                       Probability divisor,
                       std::string default_group_name,
                       bool is_low_anonymity)
    : trial_name_(std::move(trial_name)),
      divisor_(divisor),
      default_group_name_(std::move(default_group_name)),
      is_low_anonymity_(is_low_anonymity) {}

// Accepts any number, including over an earlier choice. An empty name is replaced by the number's
// decimal text, for example group 3 becomes "3".
void FieldTrial::SetGroupChoice(const std::string& group_name, int number) {
  group_ = number;
  group_name_ = group_name.empty() ? std::to_string(number) : group_name;
}

// Acts only while no group is chosen. With divisor 100 and nothing chosen, the accumulated
// probability becomes 100 and group 0 gets the default group name.
void FieldTrial::FinalizeGroupChoice() {
  if (group_ != kNotFinalized)
    return;
  accumulated_group_probability_ = divisor_;
  SetGroupChoice(default_group_name_, 0);
}

// Finalization happens even when the trial is unregistered or no list exists; only the reporting
// steps are skipped.
void FieldTrial::Activate() {
  FinalizeGroupChoice();
  FieldTrialList* list = g_field_trial_list;
  if (!registered_ || !list)
    return;
  std::vector<FieldTrialList::Observer*> observers;
  std::vector<FieldTrialList::Observer*> low_anonymity_observers;
  {
    AutoLock lock(list->lock_);
    // group_reported_ is tested and set under the lock, so concurrent Activate calls report a
    // trial at most once.
    if (group_reported_)
      return;
    group_reported_ = true;
    ++list->num_ongoing_notifications_;
    // If the record already exists, only its activated flag is set. If there is no reference yet,
    // a record is written now, and it stores activated as 1 because group_reported_ was set just
    // above.
    if (list->allocator_) {
      FieldTrialEntry* entry =
          ref_ ? list->allocator_->GetAsObject<FieldTrialEntry>(ref_) : nullptr;
      if (entry)
        entry->activated.store(1, std::memory_order_relaxed);
      else if (!ref_)
        FieldTrialList::AddToAllocatorWhileLocked(list->allocator_, this);
    }
    observers = list->observers_;
    low_anonymity_observers = list->low_anonymity_observers_;
  }
  // Observers run outside the lock so that they may look at trials.
  if (!is_low_anonymity_) {
    for (FieldTrialList::Observer* observer : observers)
      observer->OnFieldTrialGroupFinalized(*this, group_name_);
  }
  for (FieldTrialList::Observer* observer : low_anonymity_observers)
    observer->OnFieldTrialGroupFinalized(*this, group_name_);
  // The counter is decremented only after both observer loops finish.
  --list->num_ongoing_notifications_;
}

// Not const: the first call reports the group through Activate.
const std::string& FieldTrial::group_name() {
  Activate();
  return group_name_;
}

// The pickle starts right after the 16-byte header. The trial name and group name are skipped, and
// the overridden flag is read and discarded. Existing entries in `params` are kept unless a key
// repeats, in which case the later value wins. Example: a pickle of name, group, 0, "a", "1"
// yields {a: 1}, and the next key read fails, so the result is true.
bool FieldTrialEntry::GetParams(uint64_t size, std::map<std::string, std::string>* params) const {
  const uint8_t* pickle = reinterpret_cast<const uint8_t*>(this) + sizeof(FieldTrialEntry);
  const AlignedPayloadWriter view(std::span<const uint8_t>(pickle, size));
  AlignedPayloadReader reader(view);
  std::span<const uint8_t> skipped;
  int32_t overridden = 0;
  if (!reader.ReadData(&skipped) || !reader.ReadData(&skipped) || !reader.ReadInt(&overridden))
    return false;
  while (true) {
    std::span<const uint8_t> key;
    std::span<const uint8_t> value;
    const bool have_key = reader.ReadData(&key);
    if (!have_key || !reader.ReadData(&value))
      return !have_key || key.empty();
    (*params)[std::string(key.begin(), key.end())] = std::string(value.begin(), value.end());
  }
}

// The CHECK stops a second list from being constructed while one is installed.
FieldTrialList::FieldTrialList(PersistentMemoryAllocator* allocator) : allocator_(allocator) {
  CHECK(!g_field_trial_list);
  g_field_trial_list = this;
}

FieldTrialList::~FieldTrialList() {
  g_field_trial_list = nullptr;
}

FieldTrialList* FieldTrialList::GetInstance() {
  return g_field_trial_list;
}

// Without an installed list the trial stays unregistered. A list created later will not report it
// on activation unless the trial is registered again.
void FieldTrialList::Register(FieldTrial* trial) {
  if (FieldTrialList* list = g_field_trial_list) {
    AutoLock lock(list->lock_);
    trial->registered_ = true;
  }
}

void FieldTrialList::AddObserver(Observer* observer) {
  if (FieldTrialList* list = g_field_trial_list) {
    AutoLock lock(list->lock_);
    list->observers_.push_back(observer);
  }
}

void FieldTrialList::AddLowAnonymityObserver(Observer* observer) {
  if (FieldTrialList* list = g_field_trial_list) {
    AutoLock lock(list->lock_);
    list->low_anonymity_observers_.push_back(observer);
  }
}

// Finalizing first makes sure group_name_ is set before it is written. A failed allocation leaves
// ref_ at 0, so a later call can try again.
void FieldTrialList::AddToAllocatorWhileLocked(PersistentMemoryAllocator* allocator,
                                               FieldTrial* trial) {
  if (!allocator)
    return;
  trial->FinalizeGroupChoice();
  if (trial->ref_)
    return;

  AlignedPayloadWriter pickle;
  pickle.WriteData(trial->trial_name_.data(), trial->trial_name_.size());
  pickle.WriteData(trial->group_name_.data(), trial->group_name_.size());
  pickle.WriteInt(trial->overridden_ ? 1 : 0);
  // Taken from the registry only, without activation, because the caller already holds the list's
  // lock. The std::map gives the pairs in ascending key order.
  FieldTrialParamAssociator::Params params;
  FieldTrialParamAssociator::GetInstance()->GetFieldTrialParamsWithoutFallback(
      trial->trial_name_, trial->group_name_, &params);
  for (const auto& [key, value] : params) {
    pickle.WriteData(key.data(), key.size());
    pickle.WriteData(value.data(), value.size());
  }

  const size_t total = sizeof(FieldTrialEntry) + pickle.size();
  const PersistentMemoryAllocator::Reference ref =
      allocator->Allocate(total, FieldTrialEntry::kPersistentTypeId);
  FieldTrialEntry* entry = ref ? allocator->GetAsObject<FieldTrialEntry>(ref) : nullptr;
  if (!entry) {
    NOTREACHED() << "no room for field trial " << trial->trial_name_;
    return;
  }
  // Mirrors the reporting state at the moment of writing, so a record written before activation
  // starts at 0.
  entry->activated.store(trial->group_reported_ ? 1 : 0, std::memory_order_relaxed);
  entry->pickle_size = pickle.size();
  std::memcpy(reinterpret_cast<uint8_t*>(entry) + sizeof(FieldTrialEntry), pickle.data(),
              pickle.size());
  allocator->MakeIterable(ref);
  // ref_ is set only after the record is fully written.
  trial->ref_ = ref;
}

bool FieldTrialList::GetParamsFromSharedMemory(FieldTrial* trial,
                                               std::map<std::string, std::string>* params) {
  FieldTrialList* list = g_field_trial_list;
  if (!list)
    return false;
  AutoLock lock(list->lock_);
  if (!list->allocator_ || !trial->ref_)
    return false;
  const FieldTrialEntry* entry = list->allocator_->GetAsObject<FieldTrialEntry>(trial->ref_);
  if (!entry)
    return false;
  // The segment is shared: read the size once so that the check holds for the read.
  const uint64_t pickle_size = entry->pickle_size;
  const size_t allocated = list->allocator_->GetAllocSize(trial->ref_);
  // Written as a subtraction so that adding the header size to a huge pickle_size cannot wrap. For
  // example, with allocated = 48 the pickle may be at most 32 bytes.
  if (allocated < sizeof(FieldTrialEntry) || pickle_size > allocated - sizeof(FieldTrialEntry))
    return false;
  return entry->GetParams(pickle_size, params);
}

// Created on first use, with initialisation that C++ makes thread-safe, and never destroyed.
FieldTrialParamAssociator* FieldTrialParamAssociator::GetInstance() {
  static FieldTrialParamAssociator* const instance = new FieldTrialParamAssociator();
  return instance;
}

bool FieldTrialParamAssociator::GetFieldTrialParams(FieldTrial* trial, Params* params) {
  if (!trial)
    return false;
  // Called before taking lock_. Activation can reach GetFieldTrialParamsWithoutFallback through
  // the record-writing path, and that function takes this same lock_.
  const std::string& group_name = trial->group_name();
  {
    AutoLock lock(lock_);
    auto it = params_.find({trial->trial_name(), group_name});
    if (it != params_.end()) {
      *params = it->second;
      return true;
    }
  }
  // Runs after lock_ is released. It takes only the list's lock.
  return FieldTrialList::GetParamsFromSharedMemory(trial, params);
}

bool FieldTrialParamAssociator::GetFieldTrialParamsWithoutFallback(const std::string& trial_name,
                                                                   const std::string& group_name,
                                                                   Params* params) {
  AutoLock lock(lock_);
  auto it = params_.find({trial_name, group_name});
  if (it == params_.end())
    return false;
  *params = it->second;
  return true;
}

void FieldTrialParamAssociator::AssociateForTesting(const std::string& trial_name,
                                                    const std::string& group_name,
                                                    const Params& params) {
  AutoLock lock(lock_);
  // Replaces any earlier parameters for the same pair.
  params_[{trial_name, group_name}] = params;
}

void FieldTrialParamAssociator::ClearForTesting() {
  AutoLock lock(lock_);
  params_.clear();
}

}  // namespace base
