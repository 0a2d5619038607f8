/*
 * Keeps the process-wide extractor pointer in an atomic: the release store and acquire load let
 * any thread install a pointer or read it.
 */
#include "drav/drav_parser/zip_extractor.h"

#include <atomic>

namespace drav::parser {

namespace {

std::atomic<ZipExtractor*> g_zip_extractor{nullptr};

}  // namespace

ZipExtractor* ZipExtractor::GetZipExtractor() {
  return g_zip_extractor.load(std::memory_order_acquire);
}

void ZipExtractor::SetZipExtractor(ZipExtractor* extractor) {
  g_zip_extractor.store(extractor, std::memory_order_release);
}

}  // namespace drav::parser
