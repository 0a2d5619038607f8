#include "components/gorlami/address_translator.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace gorlami {

namespace {

using Mapping = RvaTranslator::Mapping;

// Every begin stays at most this, every end at most kOffsetLimit.
constexpr uint32_t kMaxBegin = 0x7FFFFFFE;

// Mappings sort on all four fields so that the order, and with it the
// verdict on touching ranges, never depends on the input order.
bool ByRva(const Mapping& a, const Mapping& b) {
  return std::tie(a.rva, a.virtual_size, a.file_offset, a.file_size) <
         std::tie(b.rva, b.virtual_size, b.file_offset, b.file_size);
}

// An empty file range placed first at a shared start does not overlap the
// range that follows it.
bool ByOffset(const Mapping& a, const Mapping& b) {
  return std::tie(a.file_offset, a.file_size, a.rva, a.virtual_size) <
         std::tie(b.file_offset, b.file_size, b.rva, b.virtual_size);
}

// The last mapping of `sorted` whose `key` is at most `value`, when it holds
// `value`; `holds` says whether it does.
template <class Key, class Holds>
const Mapping* FindIn(const std::vector<Mapping>& sorted, uint32_t value, Key key, Holds holds) {
  auto it = std::upper_bound(sorted.begin(), sorted.end(), value,
                             [key](uint32_t v, const Mapping& m) { return v < m.*key; });
  if (it == sorted.begin())
    return nullptr;
  --it;
  return holds(*it, value) ? &*it : nullptr;
}

// The offset of `rva` inside `mapping`, which holds it.
offset_t OffsetInMapping(const Mapping& mapping, rva_t rva, offset_t fake_offset_base) {
  const rva_t delta = rva - mapping.rva;
  return delta < mapping.file_size ? mapping.file_offset + delta : rva + fake_offset_base;
}

}  // namespace

RvaTranslator::RvaTranslator() = default;
RvaTranslator::~RvaTranslator() = default;

RvaTranslator::Status RvaTranslator::Initialize(std::vector<Mapping> mappings) {
  for (Mapping& m : mappings) {
    if (m.file_offset > kMaxBegin || m.file_size > kOffsetLimit - m.file_offset ||
        m.rva > kMaxBegin || m.virtual_size > kOffsetLimit - m.rva) {
      return kMappingOverflow;
    }
    m.file_size = std::min(m.file_size, m.virtual_size);
  }
  std::erase_if(mappings, [](const Mapping& m) { return m.virtual_size == 0; });

  std::sort(mappings.begin(), mappings.end(), ByRva);
  mappings.erase(std::unique(mappings.begin(), mappings.end()), mappings.end());

  // Join mappings that continue one another with the same shift; touching
  // mappings that cannot be joined stay apart, overlapping ones fail.
  std::vector<Mapping> merged;
  merged.reserve(mappings.size());
  for (const Mapping& b : mappings) {
    if (merged.empty()) {
      merged.push_back(b);
      continue;
    }
    Mapping& a = merged.back();
    if (a.RvaEnd() < b.rva) {
      merged.push_back(b);
      continue;
    }
    const uint32_t d = b.file_offset - a.file_offset;
    if (b.file_offset >= a.file_offset && d == b.rva - a.rva) {
      const bool mergeable = !(b.IsDangling() && b.OffsetEnd() < a.OffsetEnd()) &&
                             !(a.IsDangling() && a.OffsetEnd() < b.OffsetEnd());
      if (mergeable) {
        a.virtual_size = std::max(a.virtual_size, d + b.virtual_size);
        a.file_size = std::max(a.file_size, d + b.file_size);
        continue;
      }
      if (a.RvaEnd() == b.rva) {
        merged.push_back(b);
        continue;
      }
      return kDanglingRvaOverlap;
    }
    if (a.RvaEnd() == b.rva) {
      merged.push_back(b);
      continue;
    }
    return kMappingOverlap;
  }

  std::sort(merged.begin(), merged.end(), ByOffset);
  for (size_t i = 1; i < merged.size(); ++i) {
    if (merged[i].file_offset < merged[i - 1].OffsetEnd())
      return kMappingOverlap;
  }

  offset_t offset_end = 0;
  rva_t rva_end = 0;
  for (const Mapping& m : merged) {
    offset_end = std::max(offset_end, m.OffsetEnd());
    rva_end = std::max(rva_end, m.RvaEnd());
  }
  if (offset_end > kMaxBegin || rva_end > kOffsetLimit - offset_end)
    return kFakeOffsetOverflow;

  mappings_by_rva_ = merged;
  std::sort(mappings_by_rva_.begin(), mappings_by_rva_.end(), ByRva);
  mappings_by_offset_ = std::move(merged);
  fake_offset_base_ = offset_end;
  return kOk;
}

const Mapping* RvaTranslator::FindMappingByOffset(offset_t offset) const {
  return FindIn(mappings_by_offset_, offset, &Mapping::file_offset,
                [](const Mapping& m, uint32_t x) { return m.HoldsOffset(x); });
}

const Mapping* RvaTranslator::FindMappingByRva(rva_t rva) const {
  return FindIn(mappings_by_rva_, rva, &Mapping::rva,
                [](const Mapping& m, uint32_t r) { return m.HoldsRva(r); });
}

offset_t RvaTranslator::RvaToOffset(rva_t rva) const {
  const Mapping* mapping = FindMappingByRva(rva);
  return mapping ? OffsetInMapping(*mapping, rva, fake_offset_base_) : kUnmappedOffset;
}

rva_t RvaTranslator::OffsetToRva(offset_t offset) const {
  if (offset < fake_offset_base_) {
    const Mapping* mapping = FindMappingByOffset(offset);
    return mapping ? mapping->rva + (offset - mapping->file_offset) : kUnmappedRva;
  }
  // A fake offset stands for a dangling RVA, and only for one.
  const rva_t rva = offset - fake_offset_base_;
  const Mapping* mapping = FindMappingByRva(rva);
  if (mapping && mapping->IsDangling() && rva - mapping->rva >= mapping->file_size)
    return rva;
  return kUnmappedRva;
}

rva_t CachedOffsetToRva::Convert(offset_t offset) {
  if (offset >= translator_.fake_offset_base())
    return translator_.OffsetToRva(offset);
  if (!cached_ || !cached_->HoldsOffset(offset)) {
    const RvaTranslator::Mapping* mapping = translator_.FindMappingByOffset(offset);
    if (!mapping)
      return kUnmappedRva;
    cached_ = mapping;
  }
  return cached_->rva + (offset - cached_->file_offset);
}

const RvaTranslator::Mapping* CachedRvaToOffset::Find(rva_t rva) {
  if (cached_ && cached_->HoldsRva(rva))
    return cached_;
  const RvaTranslator::Mapping* mapping = translator_.FindMappingByRva(rva);
  if (mapping)
    cached_ = mapping;
  return mapping;
}

bool CachedRvaToOffset::IsValid(rva_t rva) {
  return rva != kUnmappedRva && Find(rva) != nullptr;
}

offset_t CachedRvaToOffset::Convert(rva_t rva) {
  const RvaTranslator::Mapping* mapping = Find(rva);
  return mapping ? OffsetInMapping(*mapping, rva, translator_.fake_offset_base()) : kUnmappedOffset;
}

}  // namespace gorlami
