/*
 * Implements IStream over a growable byte vector, with functions to create such a stream and to
 * read a whole stream out. A stream and its clones hold the same Bytes through a shared pointer,
 * so a write through one is seen by the others, while each keeps its own position. The mutex in
 * Bytes is locked anew for each read, write, seek or resize. CopyTo is built on Read and the
 * target's Write, and StreamBytes uses only the IStream interface.
 */
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "platform/automation/persist.h"

namespace zep::platform::automation {

namespace {

// The bytes are shared by a stream and its clones; each has its own position.
struct Bytes {
  std::mutex mutex;
  std::vector<uint8_t> data;
};

// The largest stream: what a 32-bit length field can describe.
constexpr uint64_t kMaxSize = std::numeric_limits<uint32_t>::max();

class MemoryStream final : public ComObject<IStream> {
 public:
  explicit MemoryStream(std::shared_ptr<Bytes> bytes, uint64_t position = 0) : bytes_(std::move(bytes)), position_(position) {}

  HRESULT Read(void* buffer, uint32_t size, uint32_t* done) override {
    if (!buffer && size) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> guard(bytes_->mutex);
    // A position at or past the end leaves nothing available. The read then succeeds with 0 bytes,
    // and a partly available range gives a short count with S_OK, so callers must check done.
    uint64_t available = position_ < bytes_->data.size() ? bytes_->data.size() - position_ : 0;
    auto n = static_cast<uint32_t>(std::min<uint64_t>(size, available));
    if (n) std::memcpy(buffer, bytes_->data.data() + position_, n);
    position_ += n;
    if (done) *done = n;
    return S_OK;
  }

  HRESULT Write(const void* buffer, uint32_t size, uint32_t* done) override {
    if (done) *done = 0;
    if (!buffer && size) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> guard(bytes_->mutex);
    // Both terms fit in 32 bits, so the 64-bit sum cannot wrap before it is compared.
    if (position_ + size > kMaxSize) return STG_E_MEDIUMFULL;
    try {
      if (bytes_->data.size() < position_ + size) bytes_->data.resize(position_ + size);  // a gap reads as zeros
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    if (size) std::memcpy(bytes_->data.data() + position_, buffer, size);
    position_ += size;
    if (done) *done = size;
    return S_OK;
  }

  HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* position) override {
    std::lock_guard<std::mutex> guard(bytes_->mutex);
    int64_t base;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<int64_t>(position_); break;
      case STREAM_SEEK_END: base = static_cast<int64_t>(bytes_->data.size()); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    // A negative offset may not go below 0. A positive one is added unsigned, so a huge offset
    // cannot overflow a signed sum. Positions past the end are allowed up to kMaxSize: seeking to
    // 10 in a 4-byte stream works, and a later write fills bytes 4 to 9 with zeros.
    if ((offset < 0 && base + offset < 0) || (offset > 0 && static_cast<uint64_t>(base) + static_cast<uint64_t>(offset) > kMaxSize)) {
      return STG_E_INVALIDFUNCTION;
    }
    position_ = static_cast<uint64_t>(base + offset);
    if (position) *position = position_;
    return S_OK;
  }

  // No position moves. After shrinking, a stream may stand past the end, where Read gives 0 bytes.
  HRESULT SetSize(uint64_t size) override {
    if (size > kMaxSize) return STG_E_MEDIUMFULL;
    std::lock_guard<std::mutex> guard(bytes_->mutex);
    try {
      bytes_->data.resize(size);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  HRESULT CopyTo(IStream* target, uint64_t size, uint64_t* read, uint64_t* written) override {
    if (!target) return STG_E_INVALIDPOINTER;
    uint64_t moved = 0, stored = 0;
    uint8_t chunk[4096];
    HRESULT status = S_OK;
    while (moved < size) {
      uint32_t got = 0;
      // Read lets go of the lock before the target is written. The target may be a clone that
      // locks the same mutex, and holding it here would deadlock.
      status = Read(chunk, static_cast<uint32_t>(std::min<uint64_t>(sizeof chunk, size - moved)), &got);
      if (Failed(status) || got == 0) break;
      moved += got;
      uint32_t put = 0;
      status = target->Write(chunk, got, &put);
      stored += put;
      // A short write ends the copy, so the read count may then exceed the written count.
      if (Failed(status) || put != got) break;
    }
    if (read) *read = moved;
    if (written) *written = stored;
    return Failed(status) ? status : S_OK;
  }

  HRESULT Commit(uint32_t) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }

  HRESULT Stat(uint64_t* size) override {
    if (!size) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> guard(bytes_->mutex);
    *size = bytes_->data.size();
    return S_OK;
  }

  // The clone starts at this stream's current position and shares its bytes rather than copying
  // them.
  HRESULT Clone(IStream** copy) override {
    if (!copy) return STG_E_INVALIDPOINTER;
    *copy = new (std::nothrow) MemoryStream(bytes_, position_);
    return *copy ? S_OK : E_OUTOFMEMORY;
  }


 private:
  std::shared_ptr<Bytes> bytes_;
  uint64_t position_;
};

}  // namespace

HRESULT CreateStreamOnHGlobal(void* memory, bool deleteOnRelease, IStream** stream) {
  if (!stream) return E_POINTER;
  *stream = nullptr;
  if (memory) return E_INVALIDARG;
  *stream = new (std::nothrow) MemoryStream(std::make_shared<Bytes>());
  return *stream ? S_OK : E_OUTOFMEMORY;
}

HRESULT CreateStreamOnBytes(const std::vector<uint8_t>& bytes, IStream** stream) {
  if (!stream) return E_POINTER;
  auto shared = std::make_shared<Bytes>();
  shared->data = bytes;
  *stream = new (std::nothrow) MemoryStream(std::move(shared));
  return *stream ? S_OK : E_OUTOFMEMORY;
}

bool StreamBytes(IStream* stream, std::vector<uint8_t>* bytes) {
  if (!stream || !bytes) return false;
  uint64_t here = 0, size = 0;
  if (Failed(stream->Seek(0, STREAM_SEEK_CUR, &here)) || Failed(stream->Stat(&size))) return false;
  bytes->assign(size, 0);
  uint32_t got = 0;
  bool ok = Succeeded(stream->Seek(0, STREAM_SEEK_SET, nullptr)) &&
            Succeeded(stream->Read(bytes->data(), static_cast<uint32_t>(size), &got)) && got == size;
  // The position is put back even when the read failed.
  stream->Seek(static_cast<int64_t>(here), STREAM_SEEK_SET, nullptr);
  return ok;
}

}  // namespace zep::platform::automation
