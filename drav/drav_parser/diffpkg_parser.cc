/*
 * Parses a diff package's payload with a state machine. Append opens a window on the incoming
 * bytes, and Run reads the outer array header, then each item's byte-string header, and gathers
 * the item in item_buffer_ until ParseItem can decode it with item_reader_. ParseItem dispatches
 * on the item's kind: it deletes a resource, stores a full body, or rebuilds a body with
 * ApplyPatch from the cached base. Stored bodies take their URLs in list order through NextUrl. A
 * cut header is kept through SaveRemain, and the rest of a window the step budget stopped in is
 * kept in pending_ for ResumePending or the next Append.
 */
#include "drav/drav_parser/diffpkg_parser.h"

#include <string.h>

#include <new>
#include <utility>

#include "bsdiff/bsdiff.h"
#include "drav/cache/cache_config.h"
#include "drav/cache/cache_manager.h"
#include "drav/cache/cache_paths.h"
#include "drav/cache/resource_impl.h"
#include "drav/cache/resource_service.h"
#include "drav/cache/string_ref_impl.h"
#include "drav/drav_parser/drav_package_parser.h"

namespace drav::parser {

namespace {

constexpr char kModule[] = "diff";
// The version given to every body this parser stores.
constexpr char kStoredVersion[] = "0.0.0.0";

// The line each numbered format check reports; the numbers are part of
// the statistics the package sends, so they stay fixed whatever the code
// around them looks like.
int CheckLine(int check) {
  static const int kLines[] = {0,   179, 194, 296, 299, 308, 319, 327, 340, 347,
                               353, 390, 398, 451, 459, 466, 473, 482, 239, 255};
  // Checks 1 to 19 index the table; 0 or any number outside gives 0.
  return check > 0 && check < static_cast<int>(sizeof(kLines) / sizeof(kLines[0]))
             ? kLines[check]
             : 0;
}

// For example, 300 gives "v=300\n".
std::string LengthDetail(uint64_t value) {
  return "v=" + std::to_string(value) + "\n";
}

// A byte string's bytes as text; the content must lie in the window (the
// item is whole, so a short one is broken).
ParseState ReadByteText(CborReader* reader, std::string* text) {
  // A failed header is returned unchanged. A declared length beyond the reader's remaining bytes
  // gives kStateNeedMoreData, which the callers record as a failed check.
  uint64_t length = 0;
  const ParseState header = reader->ReadCBORHeader(CborMajorType::kByteString, &length);
  if (header != kStateOk)
    return header;
  if (length > reader->remaining())
    return kStateNeedMoreData;
  text->assign(reinterpret_cast<const char*>(reader->current()), static_cast<size_t>(length));
  reader->Advance(length);
  return kStateOk;
}

// Reads the patch out of one item's bytes; a read past its end fails.
struct PatchStream {
  // Its context is pointed back at the enclosing PatchStream in ApplyPatch, which is how ReadPatch
  // finds `data` and `position`.
  bspatch_input input;
  const uint8_t* data;
  uint64_t length;
  uint64_t position;
};

// Copies exactly `length` bytes or fails with -1. For example, with length 10 and position 8,
// reading 4 fails and nothing is copied.
int32_t ReadPatch(const bspatch_input* input, void* buffer, int32_t length) {
  PatchStream* stream = static_cast<PatchStream*>(input->context);
  if (length < 0 || stream->position + static_cast<uint64_t>(length) > stream->length)
    return -1;
  memcpy(buffer, stream->data + stream->position, static_cast<size_t>(length));
  stream->position += static_cast<uint64_t>(length);
  return 0;
}

}  // namespace

// A max_item_size of 0 takes the configured limit once, at construction.
DiffPackageParser::DiffPackageParser(ParseStats* stats,
                                     const std::string& bundle_name,
                                     std::vector<std::string> urls,
                                     uint64_t max_item_size)
    : PayloadParser(stats, bundle_name, ""),
      urls_(std::move(urls)),
      max_item_size_(max_item_size ? max_item_size
                                   : cache::CacheConfig::GetInstance().max_diff_item_size.load()) {}

DiffPackageParser::~DiffPackageParser() = default;

ParseState DiffPackageParser::Append(const uint8_t* data, uint64_t length) {
  // The new bytes go after the kept ones so that stream order holds, and ResumePending then runs
  // them all.
  if (has_pending_) {
    // The kept bytes were not taken up first: the new ones follow them.
    pending_.insert(pending_.end(), data, data + length);
    return ResumePending();
  }
  if (!package_reader_)
    package_reader_ = std::make_unique<CborReader>(nullptr, 0);
  // A failure to open the window is returned without running the state machine.
  const ParseState opened = BeginWindow(data, length, package_reader_.get());
  if (opened != kStateOk)
    return opened;
  return Run();
}

ParseState DiffPackageParser::ResumePending() {
  if (!has_pending_)
    return kStateNeedMoreData;
  // The flag is cleared before Run, so a new budget stop can set it again with a fresh pending_.
  has_pending_ = false;
  std::vector<uint8_t> window;
  window.swap(pending_);
  package_reader_->Reset(window.data(), window.size());
  return Run();
}

bool DiffPackageParser::KeepRest() {
  return SaveRemain(*package_reader_);
}

ParseState DiffPackageParser::Run() {
  CborReader& reader = *package_reader_;
  for (int steps = 0;; ++steps) {
    // A package of many small items yields after kStepBudget turns instead of holding the thread.
    // Every turn counts, including the header reads.
    if (steps >= kStepBudget) {
      // The rest of the window is kept, not dropped: the next call (or
      // ResumePending) goes on from here.
      pending_.assign(reader.current(), reader.current() + reader.remaining());
      has_pending_ = true;
      return kStateNeedMoreData;
    }
    switch (state_) {
      case kExpectPackageArray: {
        uint64_t count = 0;
        const ParseState read = reader.ReadCBORHeader(CborMajorType::kArray, &count);
        // A header cut by the window's end is kept for the next Append. If it cannot be kept, the
        // call returns kStateBufferCapbilityError.
        if (read == kStateNeedMoreData)
          return KeepRest() ? kStateNeedMoreData : kStateBufferCapbilityError;
        if (read != kStateOk) {
          Check(1, GetStateName(read));
          return read;
        }
        // The count must fit the 32-bit item_count_.
        if (count > UINT32_MAX) {
          Check(1, LengthDetail(count));
          state_ = kFailed;
          return kStateErrorData;
        }
        // An empty array ends the package at once, and state_ stays kExpectPackageArray.
        if (count == 0)
          return kStateOk;
        item_count_ = static_cast<uint32_t>(count);
        item_index_ = 0;
        url_cursor_ = 0;
        state_ = kExpectItem;
        break;
      }
      case kExpectItem: {
        uint64_t length = 0;
        const ParseState read = reader.ReadCBORHeader(CborMajorType::kByteString, &length);
        if (read == kStateNeedMoreData)
          return KeepRest() ? kStateNeedMoreData : kStateBufferCapbilityError;
        if (read != kStateOk) {
          Check(2, GetStateName(read));
          return read;
        }
        // The limit is checked before the buffer is reset, so an oversized length allocates
        // nothing.
        if (length > max_item_size_) {
          Check(2, LengthDetail(length));
          state_ = kFailed;
          return kStateErrorData;
        }
        // The buffer is created once and then reused for each item through Reset.
        if (!item_buffer_)
          item_buffer_ = std::make_unique<StreamBuffer>(stats(), 1024, 1024);
        item_buffer_->Reset(length);
        state_ = kInItem;
        break;
      }
      case kInItem: {
        const ParseState result = ParseItem();
        // ParseItem returns kStateOk after each whole item, and Run stops only when ItemDone has
        // reached kFinished; otherwise the next item's header is read.
        if (result == kStateOk) {
          if (state_ == kFinished || state_ == kFailed)
            return kStateOk;
          break;
        }
        if (result == kStateNeedMoreData)
          return KeepRest() ? kStateNeedMoreData : kStateBufferCapbilityError;
        state_ = kFailed;
        return result;
      }
      // On a later Append, kFinished or kFailed lands here, which returns kStateErrorData and
      // leaves the parser in kFailed.
      default:
        state_ = kFailed;
        return kStateErrorData;
    }
  }
}

ParseState DiffPackageParser::ParseItem() {
  // Fill returns kStateNeedMoreData until all the item's bytes are in item_buffer_; only then is
  // the item decoded.
  const ParseState filled = item_buffer_->Fill(package_reader_.get());
  if (filled != kStateOk)
    return filled;
  if (!item_reader_)
    item_reader_ = std::make_unique<CborReader>(item_buffer_->Data(), item_buffer_->wanted());
  else
    item_reader_->Reset(item_buffer_->Data(), item_buffer_->wanted());
  CborReader& item = *item_reader_;

  uint64_t count = 0;
  ParseState read = item.ReadCBORHeader(CborMajorType::kArray, &count);
  if (read != kStateOk) {
    Check(3, GetStateName(read));
    return kStateErrorData;
  }
  // An item must be an array of exactly four elements: URL, kind, base URL and response.
  if (count != 4) {
    Check(4, LengthDetail(count));
    return kStateErrorData;
  }
  std::string url;
  read = ReadByteText(&item, &url);
  if (read != kStateOk) {
    Check(5, GetStateName(read));
    return kStateErrorData;
  }
  uint64_t kind = 0;
  read = item.ReadCBORHeader(CborMajorType::kUnsigned, &kind);
  if (read != kStateOk) {
    Check(6, GetStateName(read));
    return kStateErrorData;
  }
  uint64_t third_length = 0;
  // Only the base URL's header is read here; its bytes are taken in the kind 1 branch.
  read = item.ReadCBORHeader(CborMajorType::kByteString, &third_length);
  if (read != kStateOk) {
    Check(7, GetStateName(read));
    return kStateErrorData;
  }
  cache::ResourceServiceImpl& service = cache::ResourceServiceImpl::GetInstance();

  // Kind 2 deletes the resource only when the cache files it under this bundle. It uses no URL
  // from the list, and the third element must be empty.
  if (kind == 2) {
    if (third_length != 0)
      return kStateErrorData;
    if (BelongsToBundle(url))
      service.DeleteResourceAsync(url, nullptr);
    ItemDone();
    return kStateOk;
  }
  // Unknown kinds are skipped without using a URL from the list.
  if (kind != 0 && kind != 1) {
    ItemDone();
    return kStateOk;
  }

  std::string target;
  // Kinds 0 and 1 each take the next URL even when they store nothing (for example, a status other
  // than 200), so later items keep their list positions.
  if (!NextUrl(&target)) {
    // Every stored body needs its own URL; the list must cover them all.
    if (stats())
      stats()->SetError(__FILE__, __LINE__, kModule, "url", true);
    return kStateErrorData;
  }

  if (kind == 0) {
    if (third_length != 0) {
      Check(8, LengthDetail(third_length));
      return kStateErrorData;
    }
    std::string status;
    std::string header_text = ReadHeaders(&status);
    // Missing headers are recorded but do not stop the store.
    if (header_text.empty())
      Check(9, "head");
    uint64_t body_length = 0;
    read = item.ReadCBORHeader(CborMajorType::kByteString, &body_length);
    // The body must lie wholly inside the item.
    if (read == kStateOk && body_length > item.remaining())
      read = kStateNeedMoreData;
    if (read != kStateOk) {
      Check(10, GetStateName(read));
      return kStateErrorData;
    }
    // Only a successful response is kept.
    if (body_length != 0 && (status.empty() || status == "200")) {
      // For example, a 1234-byte body appends "Content-Length: 1234\r\n".
      header_text += "Content-Length: " + std::to_string(body_length) + "\r\n";
      service.SaveWebResourceSync(target, header_text, item.current(), body_length,
                                  package_name(), kStoredVersion, cache::kEvictableCategory);
    }
    ItemDone();
    return kStateOk;
  }

  // Kind 1: a patch.
  if (third_length > item.remaining()) {
    Check(7, GetStateName(kStateNeedMoreData));
    return kStateErrorData;
  }
  std::string base_url(reinterpret_cast<const char*>(item.current()),
                       static_cast<size_t>(third_length));
  item.Advance(third_length);
  // An empty base URL means the base is the target URL itself.
  if (base_url.empty())
    base_url = target;
  std::string status;
  std::string header_text = ReadHeaders(&status);
  // A patch item without headers is skipped.
  if (header_text.empty()) {
    ItemDone();
    return kStateOk;
  }
  uint64_t new_size = 0;
  read = item.ReadCBORHeader(CborMajorType::kByteString, &new_size);
  if (read != kStateOk) {
    Check(11, GetStateName(read));
    return kStateErrorData;
  }
  if (new_size == 0) {
    ItemDone();
    return kStateOk;
  }
  // The limit is checked before the allocation below.
  if (new_size > max_item_size_) {
    Check(11, LengthDetail(new_size));
    return kStateErrorData;
  }
  uint64_t unused_length = 0;
  // This header's length is not used; the patch is taken as every byte from here to the end of the
  // item.
  read = item.ReadCBORHeader(CborMajorType::kByteString, &unused_length);
  if (read != kStateOk) {
    Check(12, GetStateName(read));
    return kStateErrorData;
  }
  // A non-200 response is skipped after its URL was taken and before any allocation.
  if (!status.empty() && status != "200") {
    ItemDone();
    return kStateOk;
  }
  // With nothrow, a failed allocation returns kStateNoMoreMemory instead of throwing.
  std::unique_ptr<uint8_t[]> patched(new (std::nothrow) uint8_t[new_size]);
  if (!patched) {
    if (stats())
      stats()->SetError(__FILE__, __LINE__, kModule, GetStateName(kStateNoMoreMemory), true);
    return kStateNoMoreMemory;
  }
  // If the patch fails, nothing is stored or deleted, yet the item still counts as done.
  if (ApplyPatch(base_url, patched.get(), new_size, item.current(), item.remaining())) {
    header_text += "Content-Length: " + std::to_string(new_size) + "\r\n";
    // Queued first, so that a base under the same URL goes before the
    // store that replaces it.
    service.DeleteResourceAsync(base_url, nullptr);
    service.SaveWebResourceSync(target, header_text, patched.get(), new_size, package_name(),
                                kStoredVersion, cache::kEvictableCategory);
  }
  ItemDone();
  return kStateOk;
}

// For example, with 3 items, the third call sets item_index_ to 3 and moves to kFinished.
void DiffPackageParser::ItemDone() {
  ++item_index_;
  state_ = item_index_ < item_count_ ? kExpectItem : kFinished;
}

bool DiffPackageParser::NextUrl(std::string* url) {
  if (url_cursor_ >= urls_.size())
    return false;
  *url = urls_[url_cursor_++];
  return true;
}

// Reads an array header; a count of 0 means no headers. Next comes a byte-string header whose
// length is not used, then a map of byte-string pairs. On a failure, the text built so far is
// returned, so only a failure before the first pair gives empty text.
std::string DiffPackageParser::ReadHeaders(std::string* status) {
  CborReader& item = *item_reader_;
  std::string text;
  uint64_t count = 0;
  ParseState read = item.ReadCBORHeader(CborMajorType::kArray, &count);
  if (read != kStateOk) {
    Check(13, GetStateName(read));
    return text;
  }
  if (count == 0)
    return text;
  uint64_t map_bytes = 0;
  read = item.ReadCBORHeader(CborMajorType::kByteString, &map_bytes);
  if (read != kStateOk) {
    Check(14, GetStateName(read));
    return text;
  }
  uint64_t pairs = 0;
  read = item.ReadCBORHeader(CborMajorType::kMap, &pairs);
  if (read != kStateOk) {
    Check(15, GetStateName(read));
    return text;
  }
  for (uint64_t i = 0; i < pairs; ++i) {
    std::string name;
    std::string value;
    read = ReadByteText(&item, &name);
    if (read != kStateOk) {
      Check(16, GetStateName(read));
      return text;
    }
    read = ReadByteText(&item, &value);
    if (read != kStateOk) {
      Check(17, GetStateName(read));
      return text;
    }
    // The ":status" pair is kept out of the text. For example, {":status": "200", "content-type":
    // "text/html"} gives status "200" and the text "content-type: text/html\r\n".
    if (name == ":status") {
      *status = value;
      continue;
    }
    text += name + ": " + value + "\r\n";
  }
  return text;
}

bool DiffPackageParser::ApplyPatch(const std::string& base_url,
                                   uint8_t* out,
                                   uint64_t new_size,
                                   const uint8_t* patch,
                                   uint64_t patch_length) {
  // The whole base body is read into memory in 16 KiB pieces, and bspatch then pulls the patch
  // through ReadPatch.
  std::shared_ptr<cache::ResourceImpl> base =
      cache::ResourceServiceImpl::GetInstance().GetResource(base_url);
  // Another bundle's resource is not this package's to patch (nor to
  // delete afterwards): it counts as absent.
  const cache::StringRefImpl* owner = base ? base->GetBundleName() : nullptr;
  if (!base || !owner || std::string(owner->data(), owner->size()) != package_name()) {
    if (stats())
      stats()->SetError(__FILE__, CheckLine(18), kModule, base_url, false);
    return false;
  }
  std::vector<uint8_t> body;
  // GetSize is used only as a reserve hint; the loop below decides the real length.
  body.reserve(static_cast<size_t>(static_cast<uint32_t>(base->GetSize())));
  char piece[16384];
  for (;;) {
    // A positive count is data, kReadEnd ends the body, and any other value fails under check 18.
    const int32_t count = base->Read(piece, sizeof(piece));
    if (count > 0) {
      body.insert(body.end(), piece, piece + count);
      continue;
    }
    if (count == cache::ResourceImpl::kReadEnd)
      break;
    if (stats())
      stats()->SetError(__FILE__, CheckLine(18), kModule, base_url, false);
    return false;
  }
  PatchStream stream{{nullptr, &ReadPatch}, patch, patch_length, 0};
  // The context is set after construction because it needs the stream's own address.
  stream.input.context = &stream;
  // A nonzero result from bspatch is a failure.
  if (bspatch(body.data(), static_cast<int64_t>(body.size()), out,
              static_cast<int64_t>(new_size), &stream.input) != 0) {
    if (stats())
      stats()->SetError(__FILE__, CheckLine(19), kModule, "patch", false);
    return false;
  }
  return true;
}

bool DiffPackageParser::BelongsToBundle(const std::string& url) const {
  // An empty package name never owns a URL.
  return !package_name().empty() &&
         cache::CacheManager::GetInstance().GetBundleNameForFile(
             cache::GetResourceFileName(url)) == package_name();
}

void DiffPackageParser::Check(int check, const std::string& detail) {
  // Without stats, a failed check is recorded nowhere.
  if (stats())
    stats()->SetError(__FILE__, CheckLine(check), kModule, detail, true);
}

}  // namespace drav::parser
