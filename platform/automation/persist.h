#pragma once
// Persistence: a growable memory stream, and the interfaces through which a control saves its
// state into a stream and loads it back (IPersistStreamInit, IPersistStream).
#include <cstdint>
#include <vector>

#include "platform/com.h"

namespace zep::platform::automation {

// A stream over memory that grows as it is written (writing past the end fills the gap with
// zero bytes), starting empty at position 0. memory must be null: there is no global memory
// block to wrap; deleteOnRelease is accepted (the memory always goes with the stream).
// E_INVALIDARG for a memory block, E_POINTER for a null stream pointer.
HRESULT CreateStreamOnHGlobal(void* memory, bool deleteOnRelease, IStream** stream);

// A memory stream that starts with the given bytes at position 0.
HRESULT CreateStreamOnBytes(const std::vector<uint8_t>& bytes, IStream** stream);
// Every byte of a stream, whatever its position (which is left as it was).
bool StreamBytes(IStream* stream, std::vector<uint8_t>* bytes);

class IPersist : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("{0000010C-0000-0000-C000-000000000046}");
  virtual HRESULT GetClassID(CLSID* clsid) = 0;

 protected:
  ~IPersist() = default;
};

class IPersistStream : public IPersist {
 public:
  using Parent = IPersist;
  static constexpr Guid kIid = MakeGuid("{00000109-0000-0000-C000-000000000046}");
  // S_OK when the object changed since it was last saved, S_FALSE otherwise.
  virtual HRESULT IsDirty() = 0;
  // Reads the state from the stream's position. A stream that is not the object's own state
  // fails (E_FAIL or the read's failure) and leaves the object as it was.
  virtual HRESULT Load(IStream* stream) = 0;
  // Writes the state at the stream's position; clearDirty makes IsDirty answer S_FALSE.
  virtual HRESULT Save(IStream* stream, bool clearDirty) = 0;
  virtual HRESULT GetSizeMax(uint64_t* size) = 0;

 protected:
  ~IPersistStream() = default;
};

// The same members as IPersistStream in the same slots, and InitNew: the object starts with
// its default state (a container calls either InitNew or Load, once, before using it).
class IPersistStreamInit : public IPersist {
 public:
  using Parent = IPersist;
  static constexpr Guid kIid = MakeGuid("{7FD52380-4E07-101B-AE2D-08002B2EC713}");
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(IStream* stream) = 0;
  virtual HRESULT Save(IStream* stream, bool clearDirty) = 0;
  virtual HRESULT GetSizeMax(uint64_t* size) = 0;
  virtual HRESULT InitNew() = 0;

 protected:
  ~IPersistStreamInit() = default;
};

}  // namespace zep::platform::automation
