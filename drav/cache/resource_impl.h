// The resource reader: what a cache lookup hands its caller. A ResourceImpl
// gives one cached resource's body (through a ContentReader: the memory
// cache's copy, or the body file of the disk cache), its header text with the
// extra lines that mark a response served from the package cache, and its
// URL, bundle, version, size and MIME type. A resource whose max age is 0 is
// read once: the end of its body deletes it from the cache.
//
// A ResourceImpl is used by one caller at a time; it has no lock.

#ifndef DRAV_CACHE_RESOURCE_IMPL_H_
#define DRAV_CACHE_RESOURCE_IMPL_H_

#include <cstdint>
#include <memory>
#include <string>

#include "drav/cache/file_utils.h"
#include "drav/cache/string_ref_impl.h"

namespace drav::cache {

// The source of a resource's body bytes.
class ContentReader {
 public:
  // GetType() of the two readers.
  static constexpr int32_t kFileReaderType = 1;
  static constexpr int32_t kBodyMemoryReaderType = 2;

  virtual ~ContentReader();

  // Copies up to `length` bytes at `offset` into `dest`: the count copied, 0
  // or a negative code when nothing is left or on failure.
  virtual int32_t Read(void* dest, uint32_t length, uint64_t offset) = 0;
  virtual int32_t GetType() const = 0;
};

// Reads a body file of the disk cache; the file is opened at the first read
// and stays open while the reader lives.
class FileReader : public ContentReader {
 public:
  explicit FileReader(const std::string& path);
  ~FileReader() override;

  // The file layer's codes: kFileEndOfFile at the end, the open's code when
  // the file cannot be opened.
  int32_t Read(void* dest, uint32_t length, uint64_t offset) override;
  int32_t GetType() const override;

 private:
  std::string path_;
  CacheFile file_;
};

// The header lines put in front of the stored headers of a resource served
// from the cache: "x-drav-from: webbundle", then "x-drav-reason: <reason>"
// when the reason is not 0, then "x-drav-bn: <bundle name>", each ended by
// CR LF.
std::string GenerateExtraHeaders(const std::string& bundle_name, int32_t reason);

class ResourceImpl {
 public:
  // The result of Read at the end of the body.
  static constexpr int32_t kReadEnd = -21;

  // `path` is the body file (empty for a resource that has none); `max_age`
  // 0 marks a one-time resource; `reason` tells how the lookup found it and
  // goes into the "x-drav-reason" header line. With the switch
  // "enable_memory" on, the memory cache's copy is read when it holds the
  // whole body; otherwise the body file.
  ResourceImpl(const std::string& path,
               const std::string& url,
               uint64_t size,
               uint64_t max_age,
               int32_t reason);
  virtual ~ResourceImpl();

  ResourceImpl(const ResourceImpl&) = delete;
  ResourceImpl& operator=(const ResourceImpl&) = delete;

  // Text references stay valid while the resource lives and until the same
  // field is set again.
  const StringRefImpl* GetUrl() const;
  const StringRefImpl* GetPath() const;
  // The Content-Type's MIME type when the MIME check is on and the whole
  // (lower-cased) value is listed; else the shared empty text.
  const StringRefImpl* GetMimeType();
  // An empty text when none was set.
  const StringRefImpl* GetBundleName();
  // Setting the text a field already holds keeps its reference.
  void SetBundleName(const std::string& bundle_name);
  // The shared empty text when none was set.
  const StringRefImpl* GetVersion();
  void SetVersion(const std::string& version);
  int32_t GetReason() const;
  // The reader's type (1 file, 2 memory), 0 without a reader.
  int32_t GetMatchSource();

  // Reads the next bytes of the body: the count (> 0), kReadEnd at the end,
  // or the reader's negative failure code. A one-time resource is deleted
  // from the cache (on the IO pump) once a read gives a negative result.
  virtual int32_t Read(char* dest, uint32_t length);
  // Runs Read on the file pump and calls `callback`(context, result) there.
  // Returns 0; a null callback does nothing. The caller keeps the resource
  // and `dest` alive until the callback has run.
  int32_t ReadAsync(char* dest,
                    uint32_t length,
                    void* context,
                    void (*callback)(void* context, int32_t result));
  // The low 32 bits of the size the index gave.
  int32_t GetSize() const;
  // The extra header lines followed by the stored header text (the memory
  // cache's copy, else the "_h" file); an empty text when there is neither.
  // Built once and kept.
  virtual const StringRefImpl* GetRawHeader();

  uint64_t offset() const { return offset_; }
  uint64_t max_age() const { return max_age_; }

 private:
  std::shared_ptr<StringRefImpl> header_text_;
  bool first_read_ = true;
  StringRefImpl path_;
  std::shared_ptr<ContentReader> reader_;
  StringRefImpl url_;
  std::unique_ptr<StringRefImpl> version_;
  std::unique_ptr<StringRefImpl> bundle_name_;
  uint64_t size_;
  uint64_t max_age_;
  uint64_t offset_ = 0;
  int32_t reason_;
  std::unique_ptr<StringRefImpl> mime_type_;
};

}  // namespace drav::cache

#endif  // DRAV_CACHE_RESOURCE_IMPL_H_
