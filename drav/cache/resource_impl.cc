/*
 * Implements the resource reader. FileReader opens its body file lazily at the first read and
 * reads by absolute offset. ResourceImpl picks a reader once, at construction: the memory cache's
 * reader or a FileReader. It then advances its own offset over repeated Read calls. Header text,
 * MIME type, bundle name and version are built or stored lazily in owned StringRefImpl fields, so
 * the pointers handed out stay valid. A negative read on a resource with max age 0 posts its
 * deletion to the IO pump, and ReadAsync runs the same Read on the file pump.
 */
#include "drav/cache/resource_impl.h"

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "drav/cache/buffer_chunk.h"
#include "drav/cache/cache_config.h"
#include "drav/cache/cache_paths.h"
#include "drav/cache/memory_cache.h"
#include "drav/cache/raw_header.h"
#include "drav/cache/resource_service.h"
#include "drav/common/drav_log.h"
#include "drav/common/drav_utils.h"
#include "drav/common/kro/task_pump.h"

namespace drav::cache {

ContentReader::~ContentReader() = default;

FileReader::FileReader(const std::string& path) : path_(path), file_(path) {}

FileReader::~FileReader() = default;

// A failed open leaves the file unopened and returns the open's code, so each later read tries the
// open again and fails the same way while the file is missing.
int32_t FileReader::Read(void* dest, uint32_t length, uint64_t offset) {
  if (!file_.IsValid()) {
    const int32_t rc = file_.Open(kFileModeBinary);
    if (rc < 0) {
      DravLog("Read", 4, "todo", "not open. but open error. e=%ld", static_cast<long>(rc));
      return rc;
    }
  }
  // A count must fit the signed result.
  const uint32_t wanted = length > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : length;
  // The file layer takes a signed offset, so an offset above INT64_MAX cannot be passed on and is
  // reported as a seek failure instead.
  if (offset > static_cast<uint64_t>(INT64_MAX))
    return kFileSeekFailed;
  return static_cast<int32_t>(file_.Read(dest, wanted, static_cast<int64_t>(offset)));
}

int32_t FileReader::GetType() const {
  return kFileReaderType;
}

// Only a reason of exactly 0 drops the reason line; negative reasons get one too. For example,
// bundle "b" with reason 3 gives "x-drav-from: webbundle\r\nx-drav-reason: 3\r\nx-drav-bn: b\r\n".
std::string GenerateExtraHeaders(const std::string& bundle_name, int32_t reason) {
  std::string text = "x-drav-from: webbundle\r\n";
  if (reason != 0)
    text += "x-drav-reason: " + std::to_string(reason) + "\r\n";
  text += "x-drav-bn: " + bundle_name + "\r\n";
  DravLog("GenerateExtraHeaders", 1, "todo", "ss=%s", text.c_str());
  return text;
}

ResourceImpl::ResourceImpl(const std::string& path,
                           const std::string& url,
                           uint64_t size,
                           uint64_t max_age,
                           int32_t reason)
    : path_(path), url_(url), size_(size), max_age_(max_age), reason_(reason) {
  CacheConfig& config = CacheConfig::GetInstance();
  // Read for its log only; the switch has no further effect.
  (void)config.GetBoolValue("file_watching");
  // GetReaderCache may give null when the memory cache holds nothing for the url, and then the
  // file reader below is used. The choice is fixed for the resource's life, so turning the switch
  // off later does not change it.
  if (config.GetBoolValue("enable_memory"))
    reader_ = MemoryCache::GetInstance().GetReaderCache(url);
  // The path is not checked here: an empty or missing body file only shows up as the open's
  // failure code at the first Read.
  if (!reader_)
    reader_ = std::make_shared<FileReader>(path);
  DravLog("ResourceImpl", 3, "todo", "dravmem Resource reader type=%d, url=%s", reader_->GetType(),
          url.c_str());
}

ResourceImpl::~ResourceImpl() = default;

const StringRefImpl* ResourceImpl::GetUrl() const {
  return &url_;
}

const StringRefImpl* ResourceImpl::GetPath() const {
  return &path_;
}

// The config is checked on every call, so turning the check off hides even a type kept earlier.
// Only a listed value is kept; an unlisted or absent one is looked up again next time, from the
// header text GetRawHeader already keeps. A value with parameters, such as "text/html;
// charset=utf-8", fails the whole-value listing check.
const StringRefImpl* ResourceImpl::GetMimeType() {
  CacheConfig& config = CacheConfig::GetInstance();
  if (!config.mime_check_enabled.load())
    return GetEmptyStringRef().get();
  if (mime_type_)
    return mime_type_.get();
  const StringRefImpl* header = GetRawHeader();
  std::string value =
      GetValueFromRawHeader(std::string(header->data(), header->size()), "content-type");
  if (!value.empty()) {
    ToLowerInPlace(value);
    if (config.IsMimeTypeListed(value)) {
      mime_type_ = std::make_unique<StringRefImpl>(ExtractMIMETypeFromMediaType(value));
      return mime_type_.get();
    }
  }
  return GetEmptyStringRef().get();
}

const StringRefImpl* ResourceImpl::GetBundleName() {
  // An owned empty text is made rather than the shared one (as GetVersion gives), so the pointer
  // returned is tied to this resource.
  if (!bundle_name_)
    bundle_name_ = std::make_unique<StringRefImpl>(std::string());
  return bundle_name_.get();
}

void ResourceImpl::SetBundleName(const std::string& bundle_name) {
  // Equal text keeps the existing object, so pointers from earlier calls stay valid. New text
  // replaces it and leaves those pointers dangling.
  if (bundle_name_ && bundle_name_->size() == bundle_name.size() &&
      bundle_name.compare(0, std::string::npos, bundle_name_->data(), bundle_name_->size()) == 0)
    return;
  bundle_name_ = std::make_unique<StringRefImpl>(bundle_name);
}

const StringRefImpl* ResourceImpl::GetVersion() {
  if (!version_)
    return GetEmptyStringRef().get();
  return version_.get();
}

void ResourceImpl::SetVersion(const std::string& version) {
  if (version_ && version_->size() == version.size() &&
      version.compare(0, std::string::npos, version_->data(), version_->size()) == 0)
    return;
  version_ = std::make_unique<StringRefImpl>(version);
}

int32_t ResourceImpl::GetReason() const {
  return reason_;
}

int32_t ResourceImpl::GetMatchSource() {
  DravLog("GetMatchSource", 1, "todo", "GetMatchSource reader=%p,this=%p",
          static_cast<void*>(reader_.get()), static_cast<void*>(this));
  return reader_ ? reader_->GetType() : 0;
}

int32_t ResourceImpl::Read(char* dest, uint32_t length) {
  const int32_t type = reader_ ? reader_->GetType() : 0;
  if (first_read_) {
    DravLog("Read", 1, "todo", "Resource first read. mark. path=%s, url=%s, reader type=%d",
            path_.data(), url_.data(), type);
    first_read_ = false;
  }
  const int32_t rc = reader_ ? reader_->Read(dest, length, offset_) : kFileNotOpen;
  // The offset moves only by positive counts, so a failed read leaves the position where it was.
  if (rc > 0) {
    offset_ += static_cast<uint64_t>(rc);
    return rc;
  }
  // A reader giving 0 (the memory reader's end) is reported as kReadEnd and never deletes
  // anything. Only the negative codes below lead to the one-time deletion.
  if (rc == 0) {
    DravLog("Read", 1, "todo", "read end. source=%d, bundle=%s, url=%s", type,
            bundle_name_ ? bundle_name_->data() : "", url_.data());
    return kReadEnd;
  }
  if (max_age_ == 0) {
    // A one-time resource leaves the cache once its read has ended.
    std::string url(url_.data(), url_.size());
    // The url is copied into the task because the task may run after this resource is gone. The
    // deletion is posted, not waited for, and every later negative read posts it again.
    kro::RunOnTaskPump(kro::GetTaskPump(kro::kIOThread), kro::MakeRunnableTask([url, length] {
                         DravLog("operator()", 3, "todo",
                                 "ResourceImpl::Read delete res key=%s, size=%lu", url.c_str(),
                                 static_cast<unsigned long>(length));
                         ResourceServiceImpl::GetInstance().DeleteResourceSync(url);
                       }),
                       false, 0);
  }
  DravLog("Read", 1, "todo", "ResourceImpl::Read finish. res key=%s, size=%lu", url_.data(),
          static_cast<unsigned long>(length));
  return rc;
}

int32_t ResourceImpl::ReadAsync(char* dest,
                                uint32_t length,
                                void* context,
                                void (*callback)(void* context, int32_t result)) {
  // A null callback posts nothing. Otherwise the task holds raw `this` and `dest`, and the 0
  // returned says nothing about the read's outcome.
  if (!callback)
    return 0;
  kro::RunOnTaskPump(kro::GetTaskPump(kro::kFileThread),
                     kro::MakeRunnableTask([this, dest, length, context, callback] {
                       const int32_t result = Read(dest, length);
                       callback(context, result);
                     }),
                     false, 0);
  return 0;
}

int32_t ResourceImpl::GetSize() const {
  // Keeps the low 32 bits and reinterprets them as signed: (1<<32)+5 gives 5, 0xFFFFFFFF gives -1.
  return static_cast<int32_t>(static_cast<uint32_t>(size_));
}

const StringRefImpl* ResourceImpl::GetRawHeader() {
  if (header_text_)
    return header_text_.get();
  const std::string url(url_.data(), url_.size());
  // The memory cache's text is taken as it stands, with no extra lines added here. This resource's
  // own bundle name and reason are therefore not applied to it.
  if (std::shared_ptr<StringRefImpl> cached = MemoryCache::GetInstance().GetHeaderCache(url)) {
    header_text_ = std::move(cached);
    return header_text_.get();
  }
  const std::string path(path_.data(), path_.size());
  const std::string header_path = GetHeaderFilePath(path);
  int64_t size = 0;
  // A missing header file or an unusable size falls through to the empty text, which is kept too,
  // so the file is not looked at again. Sizes above UINT32_MAX are refused because BufferChunk
  // takes a 32-bit size.
  if (!PathExists(header_path)) {
    DravLog("GetRawHeader", 1, "todo", "header files doesn't exist");
  } else if (!GetFileSize(header_path, &size) || size < 0 || size > UINT32_MAX) {
    DravLog("GetRawHeader", 1, "todo", "header files size=0, file=%s", path.c_str());
  } else {
    BufferChunk chunk(static_cast<uint32_t>(size));
    // An empty header file skips the read but still gets the extra lines. The bundle name used is
    // the one set before this first call; a later SetBundleName does not change the kept text.
    const int64_t read = size == 0 ? 0 : ReadFileContents(header_path, chunk.data(), chunk.size());
    std::string text = GenerateExtraHeaders(
        bundle_name_ ? std::string(bundle_name_->data(), bundle_name_->size()) : std::string(),
        reason_);
    // A file that shrank after its size was taken gives what could be read.
    if (read > 0)
      text.append(reinterpret_cast<const char*>(chunk.data()), static_cast<size_t>(read));
    header_text_ = std::make_shared<StringRefImpl>(std::move(text));
    return header_text_.get();
  }
  header_text_ = std::make_shared<StringRefImpl>(std::string());
  return header_text_.get();
}

}  // namespace drav::cache
