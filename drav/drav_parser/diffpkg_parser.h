// DiffPackageParser: the payload parser of a diff package, which carries
// changes to a bundle already in the cache instead of the whole bundle.
//
// The payload is a CBOR array of byte strings; each byte string is one item,
// itself an array of four: a URL, a kind, a base URL and a response. Kind 0
// stores a full body, kind 1 rebuilds a body by patching the cached base
// body with the classic binary patch (bspatch), kind 2 deletes a resource;
// other kinds are skipped. Bodies of kinds 0 and 1 are stored under the next
// URL of the package's URL list, with version "0.0.0.0".
//
// A package stays inside its bundle: kinds 1 and 2 touch only resources the
// cache files under this bundle, and a response whose ":status" is not 200
// is not stored. Lengths read from the package (an item, a patched body)
// larger than the configured limit fail it before anything is allocated.
//
// It writes no log lines; failures go to the package's ParseStats under the
// module "diff". It runs on the "WorkThread" pump and takes no lock; the
// resource service's writes run on the IO pump.

#ifndef DRAV_DRAV_PARSER_DIFFPKG_PARSER_H_
#define DRAV_DRAV_PARSER_DIFFPKG_PARSER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drav/drav_parser/cbor_reader.h"
#include "drav/drav_parser/parse_state.h"
#include "drav/drav_parser/payload_parser.h"
#include "drav/drav_parser/stream_buffer.h"

namespace drav::parser {

class DiffPackageParser : public PayloadParser {
 public:
  enum State : int32_t {
    kExpectPackageArray = 0,
    kExpectItem = 1,
    kInItem = 2,
    kFinished = 3,
    kFailed = 4,
  };

  // The most state steps one call runs; the rest of its window is kept and
  // taken up by ResumePending.
  static constexpr int kStepBudget = 10000;

  // For the package of `bundle_name`, whose URL-list extension gave `urls`.
  // `max_item_size` limits an item and a patched body (0: the configured
  // CacheConfig::max_diff_item_size).
  DiffPackageParser(ParseStats* stats,
                    const std::string& bundle_name,
                    std::vector<std::string> urls,
                    uint64_t max_item_size = 0);
  ~DiffPackageParser() override;

  // kStateOk when every item is done (or the count is 0),
  // kStateNeedMoreData for more, 4 on a format error, 5 when a cut header
  // cannot be kept, or the item buffer's failure.
  ParseState Append(const uint8_t* data, uint64_t length) override;
  bool HasPendingWork() const override { return has_pending_; }
  ParseState ResumePending() override;

  int32_t state() const { return state_; }
  uint32_t item_count() const { return item_count_; }
  uint32_t item_index() const { return item_index_; }

 private:
  // Runs the state machine over package_reader_.
  ParseState Run();
  // Keeps the window's unread bytes for the next call: a cut header into
  // the back buffer; false (the caller gives 5) when that cannot be done.
  bool KeepRest();
  ParseState ParseItem();
  // The item is done: the next one, or the end.
  void ItemDone();
  // The next URL of the list; false when it has run out.
  bool NextUrl(std::string* url);
  // The header text of a response, and its ":status" value when it has one.
  std::string ReadHeaders(std::string* status);
  // Rebuilds `new_size` bytes into `out` from the cached body of `base_url`
  // and the patch.
  bool ApplyPatch(const std::string& base_url,
                  uint8_t* out,
                  uint64_t new_size,
                  const uint8_t* patch,
                  uint64_t patch_length);
  // Whether the cache files `url` under this package's bundle.
  bool BelongsToBundle(const std::string& url) const;
  // Records the numbered check of the package's format (with its line).
  void Check(int check, const std::string& detail);

  std::unique_ptr<CborReader> package_reader_;
  std::unique_ptr<CborReader> item_reader_;
  std::unique_ptr<StreamBuffer> item_buffer_;
  std::vector<std::string> urls_;
  size_t url_cursor_ = 0;
  int32_t state_ = kExpectPackageArray;
  uint32_t item_count_ = 0;
  uint32_t item_index_ = 0;
  uint64_t max_item_size_;
  // The unread rest of a window the step budget stopped in.
  std::vector<uint8_t> pending_;
  bool has_pending_ = false;
};

}  // namespace drav::parser

#endif  // DRAV_DRAV_PARSER_DIFFPKG_PARSER_H_
