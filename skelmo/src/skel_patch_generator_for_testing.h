// Makes deflate-aware patches for tests: finds the deflate streams of a
// file with zlib, keeps those the Skeler and the Huffer carry over bit for
// bit, lays out the file's skel stream and patches the old skel stream into
// the new one with the executable-aware generator for tests. The system has
// no patch creator; these patches let real .gz, .zip and .png pairs go
// through SkelPatch.
//
// Finding streams uses zlib's inflate as the judge of where a deflate stream
// ends (to the bit) and checks each container's own check values, so a
// stream is only claimed where it really is. What is found:
//   - gzip: every member (any header fields; CRC-32 and size checked);
//   - zip: every entry with method 8, taken from the central directory, so
//     local headers whose sizes sit in a data descriptor are fine; zip64
//     entries are left out;
//   - PNG: the zlib stream of the image data when it lies in a single IDAT
//     chunk (the common case); image data split over several IDAT chunks is
//     not one run of file bits and is left out;
//   - a file that is one zlib stream (from byte 0).
// Nothing here is for the product: it lives in a library that only tests
// and benchmarks link.

#ifndef SKELMO_SRC_SKEL_PATCH_GENERATOR_FOR_TESTING_H_
#define SKELMO_SRC_SKEL_PATCH_GENERATOR_FOR_TESTING_H_

#include <stdint.h>

#include <optional>
#include <vector>

#include "skelmo/src/extents.h"
#include "skelmo/src/patch_header.pb.h"

namespace skelmo::test {

using Bytes = std::vector<uint8_t>;

// The raw deflate stream that starts at bit `start_bit` of `file`: its
// extent up to the bit after its final block's end-of-block code, or none
// when zlib does not find a complete valid stream there. `plain`, when
// given, receives what the stream inflates to.
std::optional<BitExtent> LocateDeflateAt(const Bytes& file,
                                         uint64_t start_bit,
                                         Bytes* plain = nullptr);

// The deflate streams of each kind of container, in file order; none when
// `file` is not of that kind. A member or entry that fails its checks ends
// the search (gzip) or is left out (zip).
std::vector<BitExtent> LocateGzipDeflates(const Bytes& file);
std::vector<BitExtent> LocateZipDeflates(const Bytes& file);
std::vector<BitExtent> LocatePngDeflates(const Bytes& file);
std::vector<BitExtent> LocateZlibDeflates(const Bytes& file);

// The deflate streams of `file`, by its leading bytes: PNG, gzip, zip, zlib;
// none for anything else.
std::vector<BitExtent> LocateDeflates(const Bytes& file);

// The skel form of the deflate stream at `extent` of `file` (what the
// Skeler makes of those bits, begun at the extent's first bit), or none
// when the Skeler refuses it, it does not end exactly at the extent's end,
// or the Huffer does not give back the extent's bits exactly.
std::optional<Bytes> ExpressibleSkelForm(const Bytes& file, const BitExtent& extent);

// The extents of `deflates` that have an expressible skel form, in order.
std::vector<BitExtent> KeepExpressible(const Bytes& file, const std::vector<BitExtent>& deflates);

// A file seen as its skel stream: the deflate extents, where their skel
// forms lie in the skel stream, and the skel stream itself.
struct SkelLayout {
  std::vector<BitExtent> deflates;
  std::vector<ByteExtent> skels;
  Bytes skel_stream;
};

// Lays out the skel stream of `file` with the deflate streams `deflates`:
// before each skel form the file bytes since the previous extent, one skel
// byte each (a byte shared with the previous extent shifted down past its
// bits, a byte shared with the next extent cleared from its first bit up;
// none when two extents meet), and after the last one the rest of the file
// the same way. None when an extent is empty, out of order, overlaps the one
// before, reaches past the file or is not expressible.
std::optional<SkelLayout> LayOutSkelStream(const Bytes& file,
                                           const std::vector<BitExtent>& deflates);

// The layout of `file` with every expressible stream LocateDeflates finds
// (with none, the skel stream is the file itself).
SkelLayout SkelLayoutOf(const Bytes& file);

// The header that describes the two layouts (version 1, executable-aware
// payload). Skel extents are written in bits: byte values times 8.
metadata::PatchHeader MakeSkelPatchHeader(const SkelLayout& old_layout,
                                          const SkelLayout& new_layout);

// Brotli data of `bytes` (quality 9, the regular largest window).
std::optional<Bytes> BrotliEncodeForTesting(const Bytes& bytes);

// The patch file "SKL1" | size of `header_bytes` (big-endian 32 bits) |
// `header_bytes` | `payload`, taken as they are: for patches that are
// broken on purpose (a header that does not parse, a payload that is not
// brotli data).
Bytes FrameSkelPatchForTesting(const Bytes& header_bytes, const Bytes& payload);

// The patch file of a ready `header` and an executable-aware patch
// `inner_patch`, which is brotli-compressed here; neither is checked, so a
// test can pair any header with any inner patch. None only when brotli
// fails.
std::optional<Bytes> AssembleSkelPatchForTesting(const metadata::PatchHeader& header,
                                                 const Bytes& inner_patch);

// The patch from `old_layout` to `new_layout`, or none when the
// executable-aware generator cannot patch the old skel stream into the new
// one (an empty old skel stream with a non-empty new one, for instance).
std::optional<Bytes> GenerateSkelPatchForTesting(const SkelLayout& old_layout,
                                                 const SkelLayout& new_layout);

// The patch from `old_file` to `new_file`, their layouts made by
// SkelLayoutOf; none as above.
std::optional<Bytes> GenerateSkelPatchForTesting(const Bytes& old_file, const Bytes& new_file);

}  // namespace skelmo::test

#endif  // SKELMO_SRC_SKEL_PATCH_GENERATOR_FOR_TESTING_H_
