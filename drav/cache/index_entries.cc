/*
 * Builds and edits one cache index record. The constructor fills in a missing last-use time,
 * resets a creation time that is too old or in the future, and replaces the max-age marker with
 * CacheConfig's maximum resource age. The flag word holds the resource type in its low five bits
 * and the deleted mark in bit 5; both are changed through masks that keep every other bit as
 * loaded. ToString renders the fields and the decoded type and mark for log lines.
 */
#include "drav/cache/index_entries.h"

#include "drav/cache/cache_config.h"
#include "drav/common/drav_log.h"
#include "drav/common/drav_time.h"

namespace drav::cache {
namespace {

// Keeps bits 0-4, so a type above 31 loses its high bits: SetType(33) stores 1.
constexpr uint64_t kTypeMask = 0x1F;
constexpr uint64_t kDeletedBit = 0x20;

}  // namespace

CacheIndexEntry::CacheIndexEntry(uint64_t size,
                                 uint32_t used_times,
                                 uint64_t last_use_time,
                                 uint64_t flag,
                                 uint64_t max_age,
                                 uint64_t create_or_last_modified_time,
                                 const std::string& middle_file_path)
    : size_(size),
      used_times_(used_times),
      last_use_time_(last_use_time),
      create_or_last_modified_time_(create_or_last_modified_time),
      max_age_(max_age),
      flag_(flag),
      middle_file_path_(middle_file_path) {
  // Read once, so both time checks use the same instant.
  const uint64_t now = CurrentTimeMs();
  if (last_use_time_ == 0)
    last_use_time_ = now;
  // Unsigned: a time in the future wraps to a huge age and is replaced too.
  if (now - create_or_last_modified_time_ > kMaxCreateTimeAgeMs)
    create_or_last_modified_time_ = now;
  // Only the exact marker 15,552,000 is replaced; any other max age stays as given.
  if (max_age_ == kDefaultMaxAgeMarker) {
    max_age_ = static_cast<uint64_t>(
        static_cast<int64_t>(CacheConfig::GetInstance().max_resource_age.load()));
  }
}

uint32_t CacheIndexEntry::GetType() const {
  return static_cast<uint32_t>(flag_ & kTypeMask);
}

void CacheIndexEntry::SetType(uint32_t type) {
  // Traced: a flag of 0x25 (deleted, type 5) with SetType(3) gives 0x25 & ~0x1F = 0x20, then | 3 =
  // 0x23, so the deleted bit survives.
  flag_ = (flag_ & ~kTypeMask) | (type & kTypeMask);
}

bool CacheIndexEntry::IsDeleted() const {
  return (flag_ & kDeletedBit) != 0;
}

void CacheIndexEntry::SetIsDeleted(bool value) {
  // Logs the mark before and after the change, with the record's address; the method takes no lock
  // itself.
  DravLog("SetIsDeleted", 0, "cacheindex", "before=%d, value=%d", IsDeleted() ? 1 : 0,
          value ? 1 : 0);
  if (value)
    flag_ |= kDeletedBit;
  else
    flag_ &= ~kDeletedBit;
  DravLog("SetIsDeleted", 0, "cacheindex", "after=%d, this=%p", IsDeleted() ? 1 : 0,
          static_cast<void*>(this));
}

std::string CacheIndexEntry::ToString() const {
  return "size_=" + std::to_string(size_) + ";used_times_=" + std::to_string(used_times_) +
         ";last_use_time_=" + std::to_string(last_use_time_) + ";flag_" + std::to_string(flag_) +
         ";max_age_=" + std::to_string(max_age_) +
         ";create_or_last_modified_time_=" + std::to_string(create_or_last_modified_time_) +
         ";middle_file_path_=" + middle_file_path_ + ";type=" + std::to_string(GetType()) +
         ";isdel=" + std::to_string(IsDeleted() ? 1 : 0);
}

}  // namespace drav::cache
