#pragma once
// The component object base: result codes, GUIDs, reference-counted interfaces (abstract
// classes whose first three methods are QueryInterface, AddRef and Release, in that order),
// OLE byte strings, the in-process class table by CLSID and ProgID, and the hand-over of an
// interface pointer to another thread as a stream.
//
// Everything here is in-process: a stream carries the pointer itself, so the receiving
// thread calls the object directly, and the object must be safe to call from that thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zep::platform {

// --- result codes ---

using HRESULT = int32_t;

constexpr HRESULT MakeHresult(uint32_t bits) { return static_cast<HRESULT>(bits); }
constexpr bool Succeeded(HRESULT result) { return result >= 0; }
constexpr bool Failed(HRESULT result) { return result < 0; }
// A system error code as a result code (0 stays success).
constexpr HRESULT HresultFromWin32(uint32_t error) {
  return error == 0 ? 0 : MakeHresult((error & 0xFFFF) | 0x80070000u);
}

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeHresult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeHresult(0x80004002);
inline constexpr HRESULT E_POINTER = MakeHresult(0x80004003);
inline constexpr HRESULT E_ABORT = MakeHresult(0x80004004);
inline constexpr HRESULT E_FAIL = MakeHresult(0x80004005);
inline constexpr HRESULT E_PENDING = MakeHresult(0x8000000A);
inline constexpr HRESULT E_UNEXPECTED = MakeHresult(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = MakeHresult(0x80070005);
inline constexpr HRESULT E_HANDLE = MakeHresult(0x80070006);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHresult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = MakeHresult(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHresult(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHresult(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHresult(0x80040154);
inline constexpr HRESULT CO_E_CLASSSTRING = MakeHresult(0x800401F3);
inline constexpr HRESULT CONNECT_E_NOCONNECTION = MakeHresult(0x80040200);
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MakeHresult(0x80020001);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHresult(0x80020003);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = MakeHresult(0x80020004);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHresult(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHresult(0x80020006);
inline constexpr HRESULT DISP_E_NONAMEDARGS = MakeHresult(0x80020007);
inline constexpr HRESULT DISP_E_BADVARTYPE = MakeHresult(0x80020008);
inline constexpr HRESULT DISP_E_EXCEPTION = MakeHresult(0x80020009);
inline constexpr HRESULT DISP_E_OVERFLOW = MakeHresult(0x8002000A);
inline constexpr HRESULT DISP_E_BADINDEX = MakeHresult(0x8002000B);
inline constexpr HRESULT DISP_E_UNKNOWNLCID = MakeHresult(0x8002000C);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = MakeHresult(0x8002000D);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHresult(0x8002000E);
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = MakeHresult(0x8002000F);
inline constexpr HRESULT DISP_E_BADCALLEE = MakeHresult(0x80020010);
inline constexpr HRESULT DISP_E_NOTACOLLECTION = MakeHresult(0x80020011);
inline constexpr HRESULT DISP_E_DIVBYZERO = MakeHresult(0x80020012);

// --- GUIDs ---

struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};

  friend constexpr bool operator==(const Guid&, const Guid&) = default;
};
static_assert(sizeof(Guid) == 16);

using IID = Guid;
using CLSID = Guid;

// Reads "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hexadecimal digits of either case).
constexpr std::optional<Guid> ParseGuid(std::string_view text) {
  constexpr std::string_view kShape = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  if (text.size() != kShape.size()) return std::nullopt;
  uint8_t bytes[16] = {};
  size_t nibble = 0;
  for (size_t i = 0; i < kShape.size(); ++i) {
    char c = text[i];
    if (kShape[i] != 'X') {
      if (c != kShape[i]) return std::nullopt;
      continue;
    }
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return std::nullopt;
    bytes[nibble / 2] = static_cast<uint8_t>(bytes[nibble / 2] << 4 | digit);
    ++nibble;
  }
  Guid guid;
  guid.data1 = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
  guid.data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  guid.data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) guid.data4[i] = bytes[8 + i];
  return guid;
}

// A GUID from a literal, checked when compiled.
consteval Guid MakeGuid(std::string_view text) {
  auto guid = ParseGuid(text);
  if (!guid) throw "not a GUID of the form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  return *guid;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
std::string FormatGuid(const Guid& guid);

struct GuidHash {
  size_t operator()(const Guid& guid) const;
};

// --- interfaces ---

class IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("{00000000-0000-0000-C000-000000000046}");
  virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("{00000001-0000-0000-C000-000000000046}");
  virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) = 0;
  virtual HRESULT LockServer(int32_t lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// The automation base of dispatch interfaces. Calls by name are not offered here: the four
// methods keep their places in the method table, and a dispatch interface's own methods
// follow them.
class IDispatch : public IUnknown {
 public:
  using Parent = IUnknown;
  static constexpr Guid kIid = MakeGuid("{00020400-0000-0000-C000-000000000046}");
  virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
  virtual HRESULT GetTypeInfo(uint32_t index, uint32_t locale, void** typeInfo) = 0;
  virtual HRESULT GetIDsOfNames(const IID& iid, char** names, uint32_t count, uint32_t locale, int32_t* ids) = 0;
  virtual HRESULT Invoke(int32_t member, const IID& iid, uint32_t locale, uint16_t flags, void* parameters,
                         void* result, void* exception, uint32_t* argumentError) = 0;

 protected:
  ~IDispatch() = default;
};

// A sequence of bytes read and written in order. A read that reaches the end reads fewer
// bytes than asked for and still succeeds.
class ISequentialStream : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("{0C733A30-2A1C-11CE-ADE5-00AA0044773D}");
  virtual HRESULT Read(void* buffer, uint32_t size, uint32_t* done) { return E_NOTIMPL; }
  virtual HRESULT Write(const void* buffer, uint32_t size, uint32_t* done) { return E_NOTIMPL; }

 protected:
  ~ISequentialStream() = default;
};

inline constexpr uint32_t STREAM_SEEK_SET = 0;
inline constexpr uint32_t STREAM_SEEK_CUR = 1;
inline constexpr uint32_t STREAM_SEEK_END = 2;

inline constexpr HRESULT STG_E_INVALIDFUNCTION = MakeHresult(0x80030001);
inline constexpr HRESULT STG_E_INVALIDPOINTER = MakeHresult(0x80030009);
inline constexpr HRESULT STG_E_WRITEFAULT = MakeHresult(0x8003001D);
inline constexpr HRESULT STG_E_READFAULT = MakeHresult(0x8003001E);
inline constexpr HRESULT STG_E_MEDIUMFULL = MakeHresult(0x80030070);

// A stream of bytes with a position. A stream that only carries an interface pointer to
// another thread (CoMarshalInterThreadInterfaceInStream) holds no bytes and answers
// E_NOTIMPL to these members; a memory stream (platform/automation/stream.h) has them all.
class IStream : public ISequentialStream {
 public:
  using Parent = ISequentialStream;
  static constexpr Guid kIid = MakeGuid("{0000000C-0000-0000-C000-000000000046}");
  // Moves the position by offset from the start, the current position or the end
  // (STREAM_SEEK_...); position, when given, receives the new one. STG_E_INVALIDFUNCTION for a
  // position before the start.
  virtual HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* position) { return E_NOTIMPL; }
  virtual HRESULT SetSize(uint64_t size) { return E_NOTIMPL; }
  // Copies size bytes (or as many as there are) from the position to target's position.
  virtual HRESULT CopyTo(IStream* target, uint64_t size, uint64_t* read, uint64_t* written) { return E_NOTIMPL; }
  virtual HRESULT Commit(uint32_t flags) { return E_NOTIMPL; }
  virtual HRESULT Revert() { return E_NOTIMPL; }
  // The stream's size in bytes.
  virtual HRESULT Stat(uint64_t* size) { return E_NOTIMPL; }
  // A second stream over the same bytes with its own position.
  virtual HRESULT Clone(IStream** copy) { return E_NOTIMPL; }

 protected:
  ~IStream() = default;
};

namespace com_detail {
template <typename I>
concept HasParent = requires {
  typename I::Parent;
};

template <typename I, typename Object>
bool FindInterface(Object* self, I* as_i, const IID& iid, void** object) {
  if (iid == I::kIid) {
    *object = as_i;
    return true;
  }
  if constexpr (HasParent<I>) {
    return FindInterface<typename I::Parent>(self, static_cast<typename I::Parent*>(as_i), iid, object);
  }
  return false;
}

template <typename First, typename...>
struct FirstOf {
  using Type = First;
};
}  // namespace com_detail

// Implements IUnknown for an object that offers the given interfaces. The object is made
// with one reference, owned by its creator, and deletes itself at its last Release. An
// interface that extends another than IUnknown names it as its Parent type, so that
// QueryInterface for the parent's identifier finds it too.
template <typename... Interfaces>
class ComObject : public Interfaces... {
 public:
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    using First = typename com_detail::FirstOf<Interfaces...>::Type;
    if (iid == IUnknown::kIid) {
      *object = static_cast<IUnknown*>(static_cast<First*>(this));
    } else if (!(com_detail::FindInterface<Interfaces>(this, static_cast<Interfaces*>(this), iid, object) || ...)) {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32_t Release() override {
    uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;

 private:
  std::atomic<uint32_t> refs_{1};
};

// Holds one reference to an interface.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over a reference the caller owns.
  explicit ComPtr(T* adopted) : p_(adopted) {}
  ComPtr(const ComPtr& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComPtr() { Reset(); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void Reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  // Gives up the reference without releasing it.
  T* Detach() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  // The slot for a function that hands out a reference; what was held is released first.
  T** Put() {
    Reset();
    return &p_;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }

 private:
  T* p_ = nullptr;
};

// --- threads ---

// Readies the calling thread for component use: S_OK the first time, S_FALSE when it is
// already initialised; each call is matched by OleUninitialize.
HRESULT OleInitialize();
void OleUninitialize();

// --- handing an interface to another thread ---

// Puts the iid interface of object into a new stream (one reference to the stream for the
// caller). E_NOINTERFACE when the object lacks the interface.
HRESULT CoMarshalInterThreadInterfaceInStream(const IID& iid, IUnknown* object, IStream** stream);

// Takes the iid interface out of a stream made by CoMarshalInterThreadInterfaceInStream and
// releases the stream, whether or not that succeeded.
HRESULT CoGetInterfaceAndReleaseStream(IStream* stream, const IID& iid, void** object);

// --- the global interface table ---

// Keeps interfaces under cookies, so that any thread of the process can fetch one by its
// cookie. The table holds one reference to each registered interface until it is revoked.
class IGlobalInterfaceTable : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("{00000146-0000-0000-C000-000000000046}");
  // The iid interface of object under a new non-zero cookie. E_INVALIDARG for a null object
  // or cookie pointer; the object's QueryInterface failure when it lacks the interface.
  virtual HRESULT RegisterInterfaceInGlobal(IUnknown* object, const IID& iid, uint32_t* cookie) = 0;
  // E_INVALIDARG for a cookie the table does not hold.
  virtual HRESULT RevokeInterfaceFromGlobal(uint32_t cookie) = 0;
  // The interface registered under the cookie, asked for as iid (a reference for the caller).
  virtual HRESULT GetInterfaceFromGlobal(uint32_t cookie, const IID& iid, void** object) = 0;

 protected:
  ~IGlobalInterfaceTable() = default;
};

// The process's table (a reference for the caller).
HRESULT CoGetGlobalInterfaceTable(IGlobalInterfaceTable** table);

// --- the class table ---

// Makes a class factory whose CreateInstance calls create for a new object (with one
// reference, or null when memory ran out) and hands out its iid interface.
IClassFactory* MakeClassFactory(std::function<IUnknown*()> create);

// Registers a class of this process under its CLSID and ProgID ("" for none); the table
// keeps a reference to the factory. E_INVALIDARG when the CLSID or ProgID is taken.
HRESULT CoRegisterClass(const CLSID& clsid, std::string_view prog_id, IClassFactory* factory);
HRESULT CoRevokeClass(const CLSID& clsid);

// A class factory that creates licensed objects: CreateInstanceLic gives an object only for
// the class's licence key (CLASS_E_NOTLICENSED otherwise).
class IClassFactory2 : public IClassFactory {
 public:
  using Parent = IClassFactory;
  static constexpr Guid kIid = MakeGuid("{B196B28F-BAB4-101A-B69C-00AA00341D07}");
  // The key of the class's licence, as a byte string, when the machine holds the licence.
  virtual HRESULT RequestLicKey(uint32_t reserved, char16_t** key) = 0;
  virtual HRESULT CreateInstanceLic(IUnknown* outer, IUnknown* reserved, const IID& iid, const char16_t* key,
                                    void** object) = 0;

 protected:
  ~IClassFactory2() = default;
};

inline constexpr HRESULT CLASS_E_NOTLICENSED = MakeHresult(0x80040112);

HRESULT CoGetClassObject(const CLSID& clsid, const IID& iid, void** object);
// outer must be null (no aggregation); context is accepted and not used, as every class
// lives in this process.
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t context, const IID& iid, void** object);

// A registered ProgID (any case) to its CLSID; CO_E_CLASSSTRING when unknown.
HRESULT CLSIDFromProgID(std::string_view prog_id, CLSID* clsid);
// A CLSID in braces, or a registered ProgID, to its CLSID.
HRESULT CLSIDFromString(std::string_view text, CLSID* clsid);

// --- the task allocator ---
// Memory that one module allocates and another frees (null when memory ran out).
void* CoTaskMemAlloc(size_t size);
void CoTaskMemFree(void* memory);

// --- error information ---
// The calling thread's error information: what the last failing method reported about its
// failure. SetErrorInfo with null clears it; GetErrorInfo takes it (and clears it).
struct ErrorInfo {
  std::string description;
  std::string source;  // the ProgID of the object that failed
  Guid iid;            // the interface whose method failed
};
void SetErrorInfo(const ErrorInfo* info);
bool GetErrorInfo(ErrorInfo* out);

// --- OLE byte strings ---
// A BSTR points at the text; the 32-bit byte count lies just before it and a NUL just after.
// Null is the empty string. Texts are bytes, so a length counts bytes.

using BSTR = char*;

BSTR SysAllocString(const char* text);
// length bytes from text (text may be null: the bytes are zero).
BSTR SysAllocStringLen(const char* text, uint32_t length);
BSTR SysAllocStringByteLen(const char* bytes, uint32_t length);
void SysFreeString(BSTR text);
uint32_t SysStringLen(BSTR text);
uint32_t SysStringByteLen(BSTR text);

}  // namespace zep::platform
