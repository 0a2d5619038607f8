// DirectoryWalker: lists the files and/or folders of a folder (and of its
// sub-folders when recursive), one full path ("root\name") per Next call,
// in the order the system lists them; "." and ".." never come. One owner,
// one thread.

#ifndef DRAV_CACHE_DIRECTORY_WALKER_H_
#define DRAV_CACHE_DIRECTORY_WALKER_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace drav::cache {

// What a walker reports.
inline constexpr uint32_t kWalkFiles = 1;
inline constexpr uint32_t kWalkFolders = 4;

// One listed entry.
class DirectoryEntry {
 public:
  DirectoryEntry(std::string name, uint32_t attributes, uint32_t size_high, uint32_t size_low)
      : name_(std::move(name)),
        attributes_(attributes),
        size_high_(size_high),
        size_low_(size_low) {}

  const std::string& name() const { return name_; }
  void set_name(const std::string& name) { name_ = name; }
  bool IsDirectory() const { return (attributes_ & 0x10) != 0; }
  uint64_t size() const { return (static_cast<uint64_t>(size_high_) << 32) | size_low_; }

 private:
  std::string name_;
  uint32_t attributes_;
  uint32_t size_high_;
  uint32_t size_low_;
};

class DirectoryWalker {
 public:
  DirectoryWalker(const std::string& root, bool recursive, uint32_t file_types);

  DirectoryWalker(const DirectoryWalker&) = delete;
  DirectoryWalker& operator=(const DirectoryWalker&) = delete;

  // The full path of the next entry, or "" when none is left.
  std::string Next();
  // The entry Next returned last; null before the first.
  std::shared_ptr<DirectoryEntry> GetInfo() const;

 private:
  void ListRoot();

  std::string root_;
  const uint32_t file_types_;
  std::vector<std::shared_ptr<DirectoryEntry>> entries_;
  uint64_t current_ = 0;
  bool started_ = false;
  const bool recursive_;
  std::deque<std::string> pending_folders_;
};

}  // namespace drav::cache

#endif  // DRAV_CACHE_DIRECTORY_WALKER_H_
