/*
 * Implements an in-process component runtime: class registration and creation, passing interface
 * pointers between threads, GUID text, length-prefixed strings and error records. A factory
 * registered in the mutex-guarded class table is found again by CLSID when an object is requested,
 * while a ProgID is first turned into its CLSID. Interface pointers cross threads either through a
 * stream that gives up its pointer once, or through a cookie table that can serve the same pointer
 * repeatedly until it is revoked. The initialisation count and the error record are kept per
 * thread, so they need no lock. Ownership rests on reference counts, and ComPtr adopts a reference
 * without adding one.
 */
#include "platform/com.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

namespace zep::platform {
namespace {

// Folds A to Z only, independent of the locale; other bytes, including those above 127, must match
// exactly.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

// The stream's own interface: the way to take the carried pointer out again. It is found
// with QueryInterface, so a stream made by another module's copy of this code works too.
class IInterfaceStream : public IStream {
 public:
  static constexpr Guid kIid = MakeGuid("{A52EA0E4-526F-4766-9928-5E871AE81ACE}");
  using Parent = IStream;
  virtual HRESULT TakeInterface(const IID& iid, void** object) = 0;

 protected:
  ~IInterfaceStream() = default;
};

// Owns one reference to the carried interface from construction until the first TakeInterface, or
// until the stream is destroyed if nobody takes it.
class InterfaceStream final : public ComObject<IInterfaceStream> {
 public:
  explicit InterfaceStream(IUnknown* carried) : carried_(carried) {}

  HRESULT TakeInterface(const IID& iid, void** object) override {
    // With the lock held across the test and the Reset, two threads racing for the pointer cannot
    // both get it.
    std::lock_guard<std::mutex> guard(mutex_);
    if (!carried_) return E_UNEXPECTED;  // already taken
    HRESULT result = carried_->QueryInterface(iid, object);
    // The pointer is spent even when QueryInterface failed, so a second attempt with another iid
    // gets E_UNEXPECTED.
    carried_.Reset();
    return result;
  }

 private:
  std::mutex mutex_;
  ComPtr<IUnknown> carried_;
};

class FunctionClassFactory final : public ComObject<IClassFactory> {
 public:
  explicit FunctionClassFactory(std::function<IUnknown*()> create) : create_(std::move(create)) {}

  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // Adopts the reference the new object was born with. A successful QueryInterface raises the
    // count from 1 to 2 and leaving this method drops it to 1, which is the caller's; on failure
    // the count goes from 1 to 0 and the object deletes itself.
    ComPtr<IUnknown> created(create_());
    if (!created) return E_OUTOFMEMORY;
    return created->QueryInterface(iid, object);
  }
  HRESULT LockServer(int32_t) override { return S_OK; }

 private:
  std::function<IUnknown*()> create_;
};

struct ClassEntry {
  CLSID clsid;
  std::string prog_id;
  ComPtr<IClassFactory> factory;
};

class ClassTable {
 public:
  static ClassTable& Instance() {
    // Built on first use, so code that registers classes during static initialisation finds the
    // table ready.
    static ClassTable table;
    return table;
  }

  HRESULT Register(const CLSID& clsid, std::string_view prog_id, IClassFactory* factory) {
    if (!factory) return E_POINTER;
    std::lock_guard<std::mutex> guard(mutex_);
    for (const ClassEntry& entry : entries_) {
      // A clash on either key refuses the whole entry. Empty ProgIDs are exempt, so several
      // classes may be registered without one.
      if (entry.clsid == clsid || (!prog_id.empty() && EqualNoCase(entry.prog_id, prog_id))) return E_INVALIDARG;
    }
    // ComPtr adopts the pointer it is given, so the table's own reference has to be added first;
    // the caller keeps its own.
    factory->AddRef();
    entries_.push_back(ClassEntry{clsid, std::string(prog_id), ComPtr<IClassFactory>(factory)});
    return S_OK;
  }

  HRESULT Revoke(const CLSID& clsid) {
    ComPtr<IClassFactory> removed;  // released after the lock is given up
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->clsid == clsid) {
        removed = std::move(it->factory);
        entries_.erase(it);
        return S_OK;
      }
    }
    return E_INVALIDARG;
  }

  // The returned copy carries its own reference, taken under the lock. Callers can therefore run
  // the factory after the lock is gone, even if the class is revoked meanwhile, and the factory's
  // code may itself use the table.
  ComPtr<IClassFactory> Factory(const CLSID& clsid) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const ClassEntry& entry : entries_)
      if (entry.clsid == clsid) return entry.factory;
    return ComPtr<IClassFactory>();
  }

  bool FindProgId(std::string_view prog_id, CLSID* clsid) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const ClassEntry& entry : entries_) {
      if (!prog_id.empty() && EqualNoCase(entry.prog_id, prog_id)) {
        *clsid = entry.clsid;
        return true;
      }
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<ClassEntry> entries_;
};

thread_local int ole_init_count = 0;

// Byte count before the text, NUL after it.
constexpr size_t kBstrHeader = sizeof(uint32_t);

}  // namespace

std::string FormatGuid(const Guid& guid) {
  // The text takes 38 characters and a NUL, so 39 of the 40 bytes are used.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.data1, guid.data2,
                guid.data3, guid.data4[0], guid.data4[1], guid.data4[2], guid.data4[3], guid.data4[4], guid.data4[5],
                guid.data4[6], guid.data4[7]);
  return text;
}

size_t GuidHash::operator()(const Guid& guid) const {
  uint64_t halves[2];
  // Copying avoids reading the GUID through a uint64_t pointer, which its 4-byte alignment and the
  // aliasing rules would not permit.
  std::memcpy(halves, &guid, sizeof halves);
  return std::hash<uint64_t>()(halves[0] * 0x9E3779B97F4A7C15ull ^ halves[1]);
}

// The count before the increment decides: the first call on a thread sees 0 and gives S_OK, a
// nested one sees 1 and gives S_FALSE.
HRESULT OleInitialize() { return ole_init_count++ == 0 ? S_OK : S_FALSE; }

void OleUninitialize() {
  // Surplus calls stop at zero; a negative count would make the next OleInitialize report S_FALSE.
  if (ole_init_count > 0) --ole_init_count;
}

HRESULT CoMarshalInterThreadInterfaceInStream(const IID& iid, IUnknown* object, IStream** stream) {
  if (!stream) return E_INVALIDARG;
  *stream = nullptr;
  if (!object) return E_INVALIDARG;
  IUnknown* carried = nullptr;
  // Asking here, on the sending thread, reports a missing interface before a stream exists. The
  // reference gained passes to the stream, or is released by hand below if the stream cannot be
  // allocated.
  HRESULT result = object->QueryInterface(iid, reinterpret_cast<void**>(&carried));
  if (Failed(result)) return result;
  auto* made = new (std::nothrow) InterfaceStream(carried);
  if (!made) {
    carried->Release();
    return E_OUTOFMEMORY;
  }
  *stream = made;
  return S_OK;
}

HRESULT CoGetInterfaceAndReleaseStream(IStream* stream, const IID& iid, void** object) {
  if (!object) {
    // The stream is consumed on this early exit too, so the caller must not release it after any
    // outcome.
    if (stream) stream->Release();
    return E_INVALIDARG;
  }
  *object = nullptr;
  if (!stream) return E_INVALIDARG;
  ComPtr<IInterfaceStream> carrier;
  HRESULT result = stream->QueryInterface(IInterfaceStream::kIid, carrier.PutVoid());
  if (Succeeded(result))
    result = carrier->TakeInterface(iid, object);
  else
    result = E_INVALIDARG;  // not a stream of ours
  // Drops the caller's reference. If the stream was recognised, carrier still holds another, so
  // the stream lives until this function returns.
  stream->Release();
  return result;
}

IClassFactory* MakeClassFactory(std::function<IUnknown*()> create) {
  return new (std::nothrow) FunctionClassFactory(std::move(create));
}

HRESULT CoRegisterClass(const CLSID& clsid, std::string_view prog_id, IClassFactory* factory) {
  return ClassTable::Instance().Register(clsid, prog_id, factory);
}

HRESULT CoRevokeClass(const CLSID& clsid) { return ClassTable::Instance().Revoke(clsid); }

HRESULT CoGetClassObject(const CLSID& clsid, const IID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  ComPtr<IClassFactory> factory = ClassTable::Instance().Factory(clsid);
  if (!factory) return REGDB_E_CLASSNOTREG;
  return factory->QueryInterface(iid, object);
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t, const IID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  ComPtr<IClassFactory> factory = ClassTable::Instance().Factory(clsid);
  if (!factory) return REGDB_E_CLASSNOTREG;
  return factory->CreateInstance(outer, iid, object);
}

HRESULT CLSIDFromProgID(std::string_view prog_id, CLSID* clsid) {
  if (!clsid) return E_INVALIDARG;
  return ClassTable::Instance().FindProgId(prog_id, clsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT CLSIDFromString(std::string_view text, CLSID* clsid) {
  if (!clsid) return E_INVALIDARG;
  if (!text.empty() && text.front() == '{') {
    // Text starting with a brace is judged as a GUID alone: a malformed one fails without a ProgID
    // lookup, and a well-formed one succeeds whether or not the class is registered.
    auto guid = ParseGuid(text);
    if (!guid) return CO_E_CLASSSTRING;
    *clsid = *guid;
    return S_OK;
  }
  return CLSIDFromProgID(text, clsid);
}

BSTR SysAllocString(const char* text) {
  if (!text) return nullptr;
  size_t length = std::strlen(text);
  // Refuses lengths that would not fit the 32-bit count together with the header and the NUL,
  // before the cast below could truncate them.
  if (length > UINT32_MAX - kBstrHeader - 1) return nullptr;
  return SysAllocStringLen(text, static_cast<uint32_t>(length));
}

BSTR SysAllocStringLen(const char* text, uint32_t length) {
  if (size_t{length} > SIZE_MAX - kBstrHeader - 1) return nullptr;
  // For "abc" the block is 4 + 3 + 1 = 8 bytes: the count 3 at offset 0, the text at 4, where the
  // returned pointer points, and the NUL at 7.
  auto* block = static_cast<char*>(std::malloc(kBstrHeader + length + 1));
  if (!block) return nullptr;
  std::memcpy(block, &length, kBstrHeader);
  char* data = block + kBstrHeader;
  if (text) {
    std::memcpy(data, text, length);
  } else {
    std::memset(data, 0, length);
  }
  data[length] = '\0';
  return data;
}

BSTR SysAllocStringByteLen(const char* bytes, uint32_t length) { return SysAllocStringLen(bytes, length); }

void SysFreeString(BSTR text) {
  // The allocation began at the header, so the pointer is moved back to it. Only strings from the
  // SysAlloc functions may be passed here.
  if (text) std::free(text - kBstrHeader);
}

uint32_t SysStringLen(BSTR text) { return SysStringByteLen(text); }

uint32_t SysStringByteLen(BSTR text) {
  if (!text) return 0;
  uint32_t length = 0;
  // The length comes from the header and not from a search for NUL, so text with embedded NULs
  // keeps its full length.
  std::memcpy(&length, text - kBstrHeader, kBstrHeader);
  return length;
}

namespace {
thread_local std::optional<ErrorInfo> threadErrorInfo;
}  // namespace

void SetErrorInfo(const ErrorInfo* info) {
  if (info == nullptr) {
    threadErrorInfo.reset();
  } else {
    threadErrorInfo = *info;
  }
}

bool GetErrorInfo(ErrorInfo* out) {
  if (!threadErrorInfo) return false;
  // A null out still discards the record and returns true.
  if (out != nullptr) *out = std::move(*threadErrorInfo);
  threadErrorInfo.reset();
  return true;
}

namespace {

class GlobalInterfaceTable final : public IGlobalInterfaceTable {
 public:
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IUnknown::kIid && iid != IGlobalInterfaceTable::kIid) return E_NOINTERFACE;
    *object = static_cast<IGlobalInterfaceTable*>(this);
    return S_OK;
  }
  // The table lives as long as the process.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }

  HRESULT RegisterInterfaceInGlobal(IUnknown* object, const IID& iid, uint32_t* cookie) override {
    if (!cookie) return E_INVALIDARG;
    *cookie = 0;
    if (!object) return E_INVALIDARG;
    IUnknown* held = nullptr;
    // Runs before the lock is taken, so the object's own code may call the table without deadlock.
    HRESULT result = object->QueryInterface(iid, reinterpret_cast<void**>(&held));
    if (Failed(result)) return result;
    std::lock_guard lock(mutex_);
    do {
      ++next_;
    } while (next_ == 0 || entries_.count(next_) != 0);
    entries_[next_] = {held, iid};
    *cookie = next_;
    return S_OK;
  }
  HRESULT RevokeInterfaceFromGlobal(uint32_t cookie) override {
    IUnknown* held = nullptr;
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(cookie);
      if (it == entries_.end()) return E_INVALIDARG;
      held = it->second.object;
      entries_.erase(it);
    }
    held->Release();  // outside the lock: the object's end may use the table
    return S_OK;
  }
  HRESULT GetInterfaceFromGlobal(uint32_t cookie, const IID& iid, void** object) override {
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    ComPtr<IUnknown> held;
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(cookie);
      if (it == entries_.end()) return E_INVALIDARG;
      // Taken under the lock, this reference keeps the object alive if another thread revokes the
      // cookie before the QueryInterface below, which runs unlocked.
      it->second.object->AddRef();
      held = ComPtr<IUnknown>(it->second.object);
    }
    return held->QueryInterface(iid, object);
  }

 private:
  struct Entry {
    // An owned reference held as a raw pointer: erasing an entry does not release it, so
    // RevokeInterfaceFromGlobal does so itself.
    IUnknown* object;
    IID iid;
  };
  std::mutex mutex_;
  std::unordered_map<uint32_t, Entry> entries_;
  uint32_t next_ = 0;
};

}  // namespace

HRESULT CoGetGlobalInterfaceTable(IGlobalInterfaceTable** table) {
  if (!table) return E_INVALIDARG;
  static GlobalInterfaceTable global;
  *table = &global;
  return S_OK;
}

}  // namespace zep::platform

namespace zep::platform {

// malloc(0) may return null, which callers would take for exhausted memory, so a zero size asks
// for one byte.
void* CoTaskMemAlloc(size_t size) { return std::malloc(size == 0 ? 1 : size); }
void CoTaskMemFree(void* memory) { std::free(memory); }

}  // namespace zep::platform
