#include "base/task/sequence_manager/sample_metadata.h"

#include <algorithm>
#include <vector>

namespace base::sequence_manager::internal {

namespace {

struct Item {
  std::string_view name;
  int64_t value;
};

// A thread holds a handful of items at most, so a vector searched in order
// is the cheapest map.
std::vector<Item>& ItemsForCurrentThread() {
  thread_local std::vector<Item> items;
  return items;
}

}  // namespace

void SampleMetadata::Set(int64_t value) const {
  std::vector<Item>& items = ItemsForCurrentThread();
  for (Item& item : items) {
    if (item.name == name_) {
      item.value = value;
      return;
    }
  }
  items.push_back({name_, value});
}

void SampleMetadata::Remove() const {
  std::vector<Item>& items = ItemsForCurrentThread();
  std::erase_if(items, [this](const Item& item) { return item.name == name_; });
}

std::optional<int64_t> SampleMetadata::GetForCurrentThread(std::string_view name) {
  for (const Item& item : ItemsForCurrentThread()) {
    if (item.name == name)
      return item.value;
  }
  return std::nullopt;
}

}  // namespace base::sequence_manager::internal
