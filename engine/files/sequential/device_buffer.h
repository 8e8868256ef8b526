#pragma once
// The device buffer: the one buffer of a device file (a printer, a pipe, a terminal or a
// serial port) between the sequential method and the device services. A read fetches a block
// from the device into it when it holds none; a write fills it and sends it when it is full
// and when the write's request ends, so that whoever reads the device gets each record as
// soon as its WRITE is done. Devices are variable-length: a block sent holds the bytes
// written, a block read the bytes the device delivered. Block size: the OPEN's, else
// kDeviceBlockSize.
#include <cstdint>
#include <vector>

#include "engine/files/os/os_file.h"
#include "engine/files/protocol/fap_status.h"

namespace zep::engine {

inline constexpr uint32_t kDeviceBlockSize = 4096;

// The buffer was taken twice: an internal error (status "98", also written to the error-98 log).
inline constexpr FapStatus kDeviceStatusBufferTaken = 13464;

// Flags of the buffer.
inline constexpr uint8_t kDeviceBufferInUse = 0x40;
inline constexpr uint8_t kDeviceBufferPending = 0x20;  // written, not yet sent
inline constexpr uint8_t kDeviceBufferHoldsData = 0x10;

// How a buffer taken is given back.
enum class DeviceRelease : uint8_t {
  kKeep = 0,     // the data stays for the next Fetch or the next write into it
  kDiscard = 1,  // emptied without sending
  kSend = 2,     // a pending buffer is sent to the device first; then it is empty
};

struct DeviceBuffer {
  std::vector<uint8_t> data;  // the block
  uint32_t used = 0;          // bytes held (read side: delivered by the device)
  uint32_t taken = 0;         // read side: bytes already handed on
  uint8_t flags = 0;

  uint32_t BlockSize() const { return static_cast<uint32_t>(data.size()); }
};

// Allocates the buffer of a file at OPEN (a block size of 0 takes kDeviceBlockSize).
void DeviceBufferOpen(DeviceBuffer* buffer, uint32_t blockSize);
// Takes the buffer; when it holds no data, reads a block from the device (0 bytes: the end of
// the device's data).
FapStatus DeviceBufferFetch(OsFileParms* file, DeviceBuffer* buffer);
// Takes the buffer for writing: holding data, pending, empty.
FapStatus DeviceBufferNew(DeviceBuffer* buffer);
// Gives the buffer back.
FapStatus DeviceBufferRelease(OsFileParms* file, DeviceBuffer* buffer, DeviceRelease how);
// Writes bytes through the buffer: what fills it is sent, the rest stays pending unless
// `sendAtEnd`.
FapStatus DeviceBufferWrite(OsFileParms* file, DeviceBuffer* buffer, const uint8_t* bytes, uint32_t length,
                            bool sendAtEnd);
// Sends a pending buffer (before CLOSE).
FapStatus DeviceBufferFlush(OsFileParms* file, DeviceBuffer* buffer);

}  // namespace zep::engine
