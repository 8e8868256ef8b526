/*
 * Moves bytes between a device and one block held in memory, tracking the block's state in three
 * flag bits. Fetch and New mark the buffer in use, and Release clears that mark, so each
 * successful take needs a release before the next one. Write runs this cycle once per piece and
 * leaves a partly filled block pending between calls. Flush sends such a remainder.
 */
#include "engine/files/sequential/device_buffer.h"

#include <algorithm>
#include <cstring>

#include "engine/base/diagnostic_log.h"

namespace zep::engine {

namespace {

FapStatus Take(DeviceBuffer* buffer) {
  if (buffer->flags & kDeviceBufferInUse) return LogError98(kDeviceStatusBufferTaken, __FILE__, __LINE__, nullptr);
  buffer->flags |= kDeviceBufferInUse;
  return 0;
}

void Empty(DeviceBuffer* buffer) {
  buffer->used = buffer->taken = 0;
  buffer->flags &= static_cast<uint8_t>(~(kDeviceBufferPending | kDeviceBufferHoldsData));
}

// Sends the bytes held: all of them, or the status of the device (a break keeps what was not
// sent at the front of the buffer).
FapStatus Send(OsFileParms* file, DeviceBuffer* buffer) {
  uint32_t count = buffer->used;
  FapStatus status = count ? FapStatus(OsDeviceWrite(file, buffer->data.data(), &count)) : kFapSuccess;
  if (status) {
    // The clamp keeps the subtraction below from wrapping. The pending flag stays set, so a later
    // send resumes with the unsent bytes.
    count = std::min(count, buffer->used);
    std::memmove(buffer->data.data(), buffer->data.data() + count, buffer->used - count);
    buffer->used -= count;
    return status;
  }
  Empty(buffer);
  return 0;
}

}  // namespace

void DeviceBufferOpen(DeviceBuffer* buffer, uint32_t blockSize) {
  buffer->data.assign(blockSize ? blockSize : kDeviceBlockSize, 0);
  buffer->used = buffer->taken = 0;
  buffer->flags = 0;
}

FapStatus DeviceBufferFetch(OsFileParms* file, DeviceBuffer* buffer) {
  if (FapStatus status = Take(buffer)) return status;
  // Data kept by an earlier release is handed out again without touching the device, with `taken`
  // unchanged.
  if (buffer->flags & kDeviceBufferHoldsData) return 0;
  uint32_t count = buffer->BlockSize();
  FapStatus status = OsDeviceRead(file, buffer->data.data(), &count);
  buffer->used = std::min(count, buffer->BlockSize());
  buffer->taken = 0;
  // A read of 0 bytes leaves the flag clear, so the next fetch asks the device again.
  if (buffer->used) buffer->flags |= kDeviceBufferHoldsData;
  return status;
}

FapStatus DeviceBufferNew(DeviceBuffer* buffer) {
  if (FapStatus status = Take(buffer)) return status;
  Empty(buffer);
  buffer->flags |= kDeviceBufferHoldsData | kDeviceBufferPending;
  return 0;
}

FapStatus DeviceBufferRelease(OsFileParms* file, DeviceBuffer* buffer, DeviceRelease how) {
  FapStatus status = 0;
  if (how == DeviceRelease::kSend && (buffer->flags & kDeviceBufferPending)) {
    status = Send(file, buffer);
  } else if (how != DeviceRelease::kKeep) {
    // Also reached by kSend when nothing is pending: data read from the device is dropped, not
    // sent back.
    Empty(buffer);
  }
  buffer->flags &= static_cast<uint8_t>(~kDeviceBufferInUse);
  return status;
}

FapStatus DeviceBufferWrite(OsFileParms* file, DeviceBuffer* buffer, const uint8_t* bytes, uint32_t length,
                            bool sendAtEnd) {
  while (length > 0) {
    const bool pending = (buffer->flags & kDeviceBufferPending) != 0;
    FapStatus status = pending ? Take(buffer) : DeviceBufferNew(buffer);
    if (status) return status;
    // With a 4096-byte block holding 4000, a 200-byte write copies 96, sends the block, then
    // copies 104 into the emptied one. A block left full by a failed send gives a piece of 0, and
    // the release below retries the send.
    const uint32_t piece = std::min(length, buffer->BlockSize() - buffer->used);
    std::memcpy(buffer->data.data() + buffer->used, bytes, piece);
    buffer->used += piece;
    bytes += piece;
    length -= piece;
    const bool full = buffer->used == buffer->BlockSize();
    status = DeviceBufferRelease(file, buffer,
                                 full || (sendAtEnd && length == 0) ? DeviceRelease::kSend : DeviceRelease::kKeep);
    if (status) return status;
  }
  return 0;
}

FapStatus DeviceBufferFlush(OsFileParms* file, DeviceBuffer* buffer) {
  if (!(buffer->flags & kDeviceBufferPending)) return 0;
  if (FapStatus status = Take(buffer)) return status;
  return DeviceBufferRelease(file, buffer, DeviceRelease::kSend);
}

}  // namespace zep::engine
