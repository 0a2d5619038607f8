// SkelmoStream: a file that holds deflate streams, seen as its skel stream.
//
// The skel stream is the file with every listed deflate extent replaced by
// the skel form of that deflate stream (see skel_data.h); the bytes between
// extents pass through, one skel byte per file byte, except that a byte the
// file shares with a deflate extent (a stream that starts or ends inside a
// byte) keeps only the bits that are not the extent's, moved down to bit 0.
//
// The reading form sits on the old file: it seeks anywhere and reads,
// expanding each extent with a Skeler as a read passes it, and keeps
// recently expanded extents in a bounded cache so that a read that stops
// inside an extent does not cost a second expansion. The writing form sits
// on the new file: it takes the whole skel stream in order from position 0
// and compresses each skel extent back with a Huffer, putting shared bytes
// back together.
//
// Creation checks the extents (same count, each list in increasing order
// without overlaps, the skel extents within the skel stream, each gap as
// long as the file bytes it stands for, every length plausible for the
// other) and, for reading, that the deflate extents lie within the file
// below; nothing is allocated from an extent that fails
// them. Every failure is false after ERROR lines naming the failed
// condition; the caller then abandons the stream.

#ifndef SKELMO_SRC_SKELMO_STREAM_H_
#define SKELMO_SRC_SKELMO_STREAM_H_

#include <stddef.h>
#include <stdint.h>

#include <list>
#include <memory>
#include <utility>
#include <vector>

#include "skelmo/src/byte_stream.h"
#include "skelmo/src/extents.h"

namespace skelmo {

class Huffer;
class Skeler;

class SkelmoStream final : public ByteStream {
 public:
  // The most skel bytes one deflate bit can stand for (2 at most in any
  // stream, a one-bit literal or end of block, a two-bit match), with room
  // to spare; and the most deflate bits one skel byte can stand for (16 at
  // most: a longest match or a code-length symbol with its extra bits).
  static constexpr uint64_t kMaxSkelBytesPerDeflateBit = 4;
  static constexpr uint64_t kMaxDeflateBitsPerSkelByte = 32;
  // Slack for the fixed costs of a stream's first block.
  static constexpr uint64_t kExtentSlack = 64;

  // A reading stream at position 0 over `stream`, the file whose deflate
  // extents `deflates` have the skel forms `skels` within a skel stream of
  // `skel_size` bytes. `cache_limit` bounds the bytes of expanded extents
  // kept (0, or less than the largest skel extent, keeps none). On failure
  // the stream below has been closed and destroyed.
  static std::unique_ptr<SkelmoStream> CreateReader(std::unique_ptr<ByteStream> stream,
                                                    std::shared_ptr<Skeler> skeler,
                                                    uint64_t skel_size,
                                                    const std::vector<BitExtent>& deflates,
                                                    const std::vector<ByteExtent>& skels,
                                                    uint64_t cache_limit);
  // A writing stream at position 0 over `stream`, which receives the file
  // that the skel stream of `skel_size` bytes stands for. On failure the
  // stream below has been closed and destroyed.
  static std::unique_ptr<SkelmoStream> CreateWriter(std::unique_ptr<ByteStream> stream,
                                                    std::shared_ptr<Huffer> huffer,
                                                    uint64_t skel_size,
                                                    const std::vector<BitExtent>& deflates,
                                                    const std::vector<ByteExtent>& skels);

  SkelmoStream(const SkelmoStream&) = delete;
  SkelmoStream& operator=(const SkelmoStream&) = delete;
  // Destroys the stream below without closing it first.
  ~SkelmoStream() override;

  bool GetSize(uint64_t* size) override;
  bool GetOffset(uint64_t* offset) override;
  // Reading form: any position up to the size. Writing form: 0 only.
  bool Seek(uint64_t offset) override;
  // Reading form only.
  bool Read(void* buffer, uint64_t length) override;
  // Writing form only, in order.
  bool Write(const void* buffer, uint64_t length) override;
  // Closes the stream below; its result.
  bool Close() override;

 private:
  SkelmoStream(std::unique_ptr<ByteStream> stream,
               std::shared_ptr<Skeler> skeler,
               std::shared_ptr<Huffer> huffer,
               uint64_t skel_size,
               const std::vector<BitExtent>& deflates,
               const std::vector<ByteExtent>& skels,
               uint64_t cache_limit);

  static std::unique_ptr<SkelmoStream> Create(std::unique_ptr<ByteStream> stream,
                                              std::shared_ptr<Skeler> skeler,
                                              std::shared_ptr<Huffer> huffer,
                                              uint64_t skel_size,
                                              const std::vector<BitExtent>& deflates,
                                              const std::vector<ByteExtent>& skels,
                                              uint64_t cache_limit);
  static bool ValidateExtents(ByteStream* stream,
                              bool for_reading,
                              uint64_t skel_size,
                              const std::vector<BitExtent>& deflates,
                              const std::vector<ByteExtent>& skels);

  // Whether the skel form of the current extent is followed by a byte that
  // completes the last byte of its deflate extent.
  bool SetExtraByte();
  // Makes skel_buffer_ the cached expansion of skel extent `index` (a hit,
  // true) or a fresh cache vector of `length` bytes to expand into.
  bool LookUpCache(size_t index, uint64_t length);
  // Expands the current deflate extent into `destination`.
  bool Expand(uint8_t* destination);

  std::unique_ptr<ByteStream> stream_;
  std::shared_ptr<Skeler> skeler_;
  std::shared_ptr<Huffer> huffer_;
  uint64_t skel_stream_size_;

  // Both lists end with a sentinel; the current entries share an index.
  std::vector<BitExtent> deflates_;
  std::vector<ByteExtent> skels_;
  size_t cur_ = 0;
  // End of each skel extent, then skel_stream_size_ + 1.
  std::vector<uint64_t> upper_bounds_;

  uint64_t skel_pos_ = 0;
  uint64_t skip_bytes_ = 0;
  uint64_t deflate_bit_pos_ = 0;
  uint8_t last_byte_ = 0;
  uint64_t extra_byte_ = 0;
  const bool is_for_skel_;
  bool closed_ = false;

  std::vector<uint8_t> deflate_buffer_;
  std::shared_ptr<std::vector<uint8_t>> skel_buffer_;
  // Expanded skel extents by index, most recently used first.
  std::list<std::pair<size_t, std::shared_ptr<std::vector<uint8_t>>>> cache_list_;
  uint64_t cache_limit_;
  uint64_t cache_bytes_ = 0;
};

}  // namespace skelmo

#endif  // SKELMO_SRC_SKELMO_STREAM_H_
