#include "components/gorlami/reference_patch_generator_for_testing.h"

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/check.h"
#include "components/gorlami/classic_patch_generator_for_testing.h"
#include "components/gorlami/disassembler.h"
#include "components/gorlami/equivalence_map.h"
#include "components/gorlami/gorlami_apply.h"
#include "components/gorlami/patch_reader.h"
#include "components/gorlami/reference_group.h"
#include "components/gorlami/target_pool.h"

namespace gorlami::test {

namespace {

// Each round takes bytes out of equivalences or gives bytes a raw delta, and
// real pairs settle within a few; the bound only stops a runaway.
constexpr int kMaxRounds = 32;

// Serves a list of targets as references, so that a TargetPool takes them
// the way the apply takes extra targets.
class TargetListReader : public ReferenceReader {
 public:
  explicit TargetListReader(const std::vector<offset_t>& targets) : targets_(targets) {}

  std::optional<Reference> GetNext() override {
    if (next_ == targets_.size())
      return std::nullopt;
    return Reference{0, targets_[next_++]};
  }

 private:
  const std::vector<offset_t>& targets_;
  size_t next_ = 0;
};

// The references of the real new element, per type tag, by location.
using NewReferences = std::vector<std::vector<Reference>>;

NewReferences ReadNewReferences(Disassembler* new_disasm) {
  NewReferences result;
  for (const ReferenceGroup& group : new_disasm->GetReferenceGroups()) {
    std::vector<Reference>& references = result.emplace_back();
    std::unique_ptr<ReferenceReader> reader = group.MakeReader(new_disasm);
    while (std::optional<Reference> reference = reader->GetNext())
      references.push_back(*reference);
  }
  return result;
}

// A copied reference, as the apply visits it.
struct VisitedReference {
  // Where the apply writes it, in the new element.
  offset_t new_location;
  uint32_t width;
  // Whether the real new element holds a reference of its type there.
  bool explained;

  offset_t BodyEnd(size_t element_size) const {
    return static_cast<offset_t>(std::min<size_t>(size_t{new_location} + width, element_size));
  }
};

struct ReferencePlan {
  std::vector<int32_t> deltas;
  std::vector<ExtraTargetList> extra_targets;
  // In the order the apply visits them (the order of `deltas`).
  std::vector<VisitedReference> visited;
};

// Walks the references of `old_disasm` in the apply's order (pools by
// ascending tag; the old disassembler's groups; equivalences in list order;
// locations) and gives each the delta that turns the projected target into
// the target of the real new reference at its new location. Every target of
// the pool's references in the real new element that the projection lacks
// becomes an extra target.
ReferencePlan PlanReferences(Disassembler* old_disasm,
                             const std::vector<Equivalence>& equivalences,
                             offset_t old_size,
                             offset_t new_size,
                             const NewReferences& wanted) {
  ReferencePlan plan;
  std::map<PoolTag, std::vector<ReferenceGroup>> pool_groups;
  for (ReferenceGroup& group : old_disasm->GetReferenceGroups())
    pool_groups[group.pool_tag()].push_back(std::move(group));
  if (pool_groups.empty())
    return plan;

  const EncodedEquivalences encoded = EncodeEquivalencesForTesting(equivalences);
  const OffsetProjector projector(encoded.Cursor(), old_size, new_size);
  const std::vector<Reference> none;
  for (const auto& [pool_tag, groups] : pool_groups) {
    TargetPool pool;
    for (const ReferenceGroup& group : groups) {
      std::unique_ptr<ReferenceReader> reader = group.MakeReader(old_disasm);
      pool.InsertTargets(reader.get());
    }
    pool.ProjectAndFilter(projector);

    // The projected target and the wanted one of each visit; the keys come
    // once the extra targets are in.
    struct Visit {
      offset_t projected;
      std::optional<offset_t> wanted;
    };
    std::vector<Visit> visits;
    for (const ReferenceGroup& group : groups) {
      const std::vector<Reference>& new_references =
          group.type_tag() < wanted.size() ? wanted[group.type_tag()] : none;
      for (const Equivalence& equivalence : equivalences) {
        std::unique_ptr<ReferenceReader> reader =
            group.MakeReader(old_disasm, equivalence.src_offset, equivalence.src_end());
        while (std::optional<Reference> reference = reader->GetNext()) {
          const offset_t new_location =
              reference->location - equivalence.src_offset + equivalence.dst_offset;
          auto found = std::lower_bound(
              new_references.begin(), new_references.end(), new_location,
              [](const Reference& r, offset_t location) { return r.location < location; });
          const bool explained = found != new_references.end() && found->location == new_location;
          visits.push_back({projector.Project(reference->target),
                            explained ? std::optional<offset_t>(found->target) : std::nullopt});
          plan.visited.push_back({new_location, group.width(), explained});
        }
      }
    }

    // Every target of the pool's references in the real new element.
    std::vector<offset_t> new_targets;
    for (const ReferenceGroup& group : groups) {
      if (group.type_tag() < wanted.size()) {
        for (const Reference& reference : wanted[group.type_tag()])
          new_targets.push_back(reference.target);
      }
    }
    std::sort(new_targets.begin(), new_targets.end());
    new_targets.erase(std::unique(new_targets.begin(), new_targets.end()), new_targets.end());
    std::vector<offset_t> extra;
    std::set_difference(new_targets.begin(), new_targets.end(), pool.targets().begin(),
                        pool.targets().end(), std::back_inserter(extra));
    if (!extra.empty()) {
      TargetListReader reader(extra);
      pool.InsertTargets(&reader);
      plan.extra_targets.push_back({pool_tag, std::move(extra)});
    }

    const std::deque<offset_t>& targets = pool.targets();
    for (const Visit& visit : visits) {
      const uint32_t key = pool.KeyForNearestTarget(visit.projected);
      int32_t delta = 0;
      if (visit.wanted) {
        auto target = std::lower_bound(targets.begin(), targets.end(), *visit.wanted);
        CHECK(target != targets.end() && *target == *visit.wanted);
        delta = static_cast<int32_t>(static_cast<uint32_t>(target - targets.begin()) - key);
      }
      plan.deltas.push_back(delta);
    }
  }
  return plan;
}

// `equivalences` without the new-element bytes of `ranges` ([begin, end)
// each); what is left of an equivalence keeps its source alignment.
std::vector<Equivalence> TakeOut(const std::vector<Equivalence>& equivalences,
                                 std::vector<std::pair<offset_t, offset_t>> ranges) {
  std::sort(ranges.begin(), ranges.end());
  std::vector<Equivalence> result;
  size_t first_range = 0;
  for (const Equivalence& equivalence : equivalences) {
    // Destinations rise, so ranges that end before this equivalence end
    // before every later one too.
    while (first_range < ranges.size() && ranges[first_range].second <= equivalence.dst_offset)
      ++first_range;
    offset_t begin = equivalence.dst_offset;
    const offset_t end = equivalence.dst_end();
    for (size_t r = first_range; begin < end; ++r) {
      const offset_t cut_begin = r < ranges.size() ? std::max(ranges[r].first, begin) : end;
      if (cut_begin >= end) {
        result.push_back(
            {equivalence.src_offset + (begin - equivalence.dst_offset), begin, end - begin});
        break;
      }
      if (cut_begin > begin) {
        result.push_back(
            {equivalence.src_offset + (begin - equivalence.dst_offset), begin, cut_begin - begin});
      }
      begin = std::max(begin, ranges[r].second);
    }
  }
  return result;
}

// Applies `element` on its own (its images are the element bytes); the
// rebuilt element, or none when the apply fails.
std::optional<Bytes> ApplyAlone(ByteSpan old_element,
                                ByteSpan new_element,
                                const ElementForTesting& element,
                                DisassemblerFactory make_disassembler) {
  PatchForTesting patch;
  patch.SetImages(old_element, new_element);
  patch.elements.push_back(element);
  const Bytes bytes = WritePatchForTesting(patch);
  const std::optional<PatchReader> reader = PatchReader::Create(bytes);
  if (!reader)
    return std::nullopt;
  Bytes rebuilt(new_element.size(), 0);
  if (!ApplyElement(static_cast<ExecutableType>(element.exe_type), old_element,
                    reader->elements()[0], rebuilt, make_disassembler)) {
    return std::nullopt;
  }
  return rebuilt;
}

// The references of `visited` whose bodies cover `offset`.
std::vector<const VisitedReference*> Covering(
    const std::vector<const VisitedReference*>& by_location,
    uint32_t max_width,
    size_t element_size,
    offset_t offset) {
  const offset_t lowest = offset >= max_width ? offset - max_width + 1 : 0;
  auto it = std::lower_bound(
      by_location.begin(), by_location.end(), lowest,
      [](const VisitedReference* v, offset_t location) { return v->new_location < location; });
  std::vector<const VisitedReference*> result;
  for (; it != by_location.end() && (*it)->new_location <= offset; ++it) {
    if (offset < (*it)->BodyEnd(element_size))
      result.push_back(*it);
  }
  return result;
}

std::optional<ElementForTesting> MakeTypedElement(ByteSpan old_element,
                                                  ByteSpan new_element,
                                                  ExecutableType type,
                                                  DisassemblerFactory make_disassembler) {
  std::unique_ptr<Disassembler> old_disasm = make_disassembler(old_element, type);
  std::unique_ptr<Disassembler> new_disasm = make_disassembler(new_element, type);
  if (!old_disasm || !new_disasm || old_disasm->size() != old_element.size() ||
      new_disasm->size() != new_element.size()) {
    return std::nullopt;
  }
  const NewReferences wanted = ReadNewReferences(new_disasm.get());
  new_disasm.reset();
  std::optional<std::vector<Equivalence>> runs =
      ClassicCopyRunsForTesting(old_element, new_element);
  if (!runs)
    return std::nullopt;
  std::vector<Equivalence> equivalences = std::move(*runs);
  const size_t size = new_element.size();
  // Bytes whose reference write alone does not give the new byte (a writer
  // that keeps some bits, or skips a target it cannot encode): they get a
  // raw delta before the write.
  std::vector<bool> needs_raw_delta(size, false);

  for (int round = 0; round < kMaxRounds; ++round) {
    ReferencePlan plan =
        PlanReferences(old_disasm.get(), equivalences, static_cast<offset_t>(old_element.size()),
                       static_cast<offset_t>(size), wanted);
    // A copied reference that no new reference explains cannot be corrected:
    // its bytes come from extra data instead.
    std::vector<std::pair<offset_t, offset_t>> taken_out;
    for (const VisitedReference& visited : plan.visited) {
      if (!visited.explained)
        taken_out.emplace_back(visited.new_location, visited.BodyEnd(size));
    }
    if (!taken_out.empty()) {
      equivalences = TakeOut(equivalences, std::move(taken_out));
      continue;
    }

    std::vector<bool> rewritten(size, false);
    uint32_t max_width = 1;
    std::vector<const VisitedReference*> by_location;
    for (const VisitedReference& visited : plan.visited) {
      for (offset_t at = visited.new_location; at < visited.BodyEnd(size); ++at)
        rewritten[at] = !needs_raw_delta[at];
      max_width = std::max(max_width, visited.width);
      by_location.push_back(&visited);
    }
    std::sort(by_location.begin(), by_location.end(),
              [](const VisitedReference* a, const VisitedReference* b) {
                return a->new_location < b->new_location;
              });

    ElementForTesting element;
    element.old_size = static_cast<uint32_t>(old_element.size());
    element.new_size = static_cast<uint32_t>(size);
    element.exe_type = static_cast<uint32_t>(type);
    element.version = DisassemblerVersion(type);
    element.equivalences = equivalences;
    FillExtraDataAndRawDeltaForTesting(old_element, new_element, &element, &rewritten);
    element.reference_delta = std::move(plan.deltas);
    element.extra_targets = std::move(plan.extra_targets);

    const std::optional<Bytes> rebuilt =
        ApplyAlone(old_element, new_element, element, make_disassembler);
    if (!rebuilt)
      return std::nullopt;
    bool exact = true;
    for (offset_t at = 0; at < size; ++at) {
      if ((*rebuilt)[at] == new_element[at])
        continue;
      exact = false;
      const std::vector<const VisitedReference*> covering =
          Covering(by_location, max_width, size, at);
      // Only reference writes can leave a wrong byte behind.
      if (covering.empty())
        return std::nullopt;
      if (!needs_raw_delta[at]) {
        needs_raw_delta[at] = true;
        continue;
      }
      for (const VisitedReference* visited : covering)
        taken_out.emplace_back(visited->new_location, visited->BodyEnd(size));
    }
    if (exact)
      return element;
    if (!taken_out.empty())
      equivalences = TakeOut(equivalences, std::move(taken_out));
  }
  return std::nullopt;
}

// Whether `patch` rebuilds `new_image` from `old_image` exactly.
bool RebuildsExactly(ByteSpan old_image,
                     ByteSpan new_image,
                     const PatchForTesting& patch,
                     DisassemblerFactory make_disassembler) {
  const Bytes bytes = WritePatchForTesting(patch);
  const std::optional<PatchReader> reader = PatchReader::Create(bytes);
  if (!reader)
    return false;
  Bytes rebuilt(new_image.size(), 0);
  return ApplyBuffer(old_image, *reader, rebuilt, make_disassembler) == kApplyOk &&
         ByteSpan(rebuilt).Equals(new_image);
}

std::optional<PatchForTesting> Checked(std::optional<PatchForTesting> patch,
                                       ByteSpan old_image,
                                       ByteSpan new_image,
                                       DisassemblerFactory make_disassembler) {
  if (!patch || !RebuildsExactly(old_image, new_image, *patch, make_disassembler))
    return std::nullopt;
  return patch;
}

}  // namespace

std::optional<PatchForTesting> GenerateReferencePatchForTesting(
    ByteSpan old_image,
    ByteSpan new_image,
    ExecutableType type,
    DisassemblerFactory make_disassembler) {
  size_t old_size = 0;
  size_t new_size = 0;
  if (type != ExecutableType::kNoOp) {
    std::unique_ptr<Disassembler> old_disasm = make_disassembler(old_image, type);
    std::unique_ptr<Disassembler> new_disasm = make_disassembler(new_image, type);
    if (old_disasm && new_disasm) {
      old_size = old_disasm->size();
      new_size = new_disasm->size();
    }
  }
  // Not recognised: the whole pair is raw bytes.
  if (old_size == 0 || new_size == 0) {
    return Checked(GenerateNoOpPatchForTesting(old_image, new_image), old_image, new_image,
                   make_disassembler);
  }

  std::optional<ElementForTesting> typed = MakeTypedElement(
      old_image.SubSpan(0, old_size), new_image.SubSpan(0, new_size), type, make_disassembler);
  if (!typed)
    return std::nullopt;
  PatchForTesting patch;
  patch.SetImages(old_image, new_image);
  patch.elements.push_back(std::move(*typed));

  // What the disassembler leaves out of the new image (appended data) is
  // rebuilt from anywhere in the old image.
  if (new_size < new_image.size()) {
    const ByteSpan rest = new_image.SubSpan(new_size, new_image.size() - new_size);
    std::optional<std::vector<Equivalence>> runs = ClassicCopyRunsForTesting(old_image, rest);
    if (!runs)
      return std::nullopt;
    ElementForTesting element;
    element.old_size = static_cast<uint32_t>(old_image.size());
    element.new_offset = static_cast<uint32_t>(new_size);
    element.new_size = static_cast<uint32_t>(rest.size());
    element.exe_type = static_cast<uint32_t>(ExecutableType::kNoOp);
    element.equivalences = std::move(*runs);
    FillExtraDataAndRawDeltaForTesting(old_image, rest, &element);
    patch.elements.push_back(std::move(element));
  }
  return Checked(std::move(patch), old_image, new_image, make_disassembler);
}

std::optional<Bytes> GenerateReferencePatchBytesForTesting(ByteSpan old_image,
                                                           ByteSpan new_image,
                                                           ExecutableType type,
                                                           DisassemblerFactory make_disassembler) {
  std::optional<PatchForTesting> patch =
      GenerateReferencePatchForTesting(old_image, new_image, type, make_disassembler);
  if (!patch)
    return std::nullopt;
  return WritePatchForTesting(*patch);
}

}  // namespace gorlami::test
