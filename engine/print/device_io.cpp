// Device I/O of printers: the record writes of printer files, the raw-mode query, the
// thin-client device requests (DC$Open, DC$Write, DC$GetRawMode, DC$Close) and the hooks
// through which the operating-system file layer reaches the printer device.
#include <cstring>
#include <vector>

#include "engine/base/diagnostic_log.h"
#include "engine/base/thin_client.h"
#include "engine/files/os/os_file.h"
#include "engine/files/protocol/fap_message.h"
#include "engine/print/print_internal.h"
#include "engine/print/printer_device.h"

namespace zep::engine {

namespace {

constexpr const char* kModule = "device_io.cpp";
// ERROR_INVALID_PRINTER_NAME as a status word of a failing system call (file status 30).
constexpr uint32_t kPrinterOpenFailed = (1801u << 16) | 0x0C30u;

void Put32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}
uint32_t Get32(const uint8_t* at) {
  return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

// DC$Open: the printer OPEN of a thin client's printer. 1 when the client opened it; the
// client's answer gives the name, the device kind and the dialog result back.
uint8_t ClientOpen(const DeviceRecord& device, uint16_t printFlags, uint32_t* handle, PrinterOpenAnswer* answer) {
  int32_t version = -1;
  if (!BindThinClient(&version) || version < 1) return 0;
  const std::string& spec = device.path;
  // The name field, the fixed fields and the device string with its NUL.
  std::vector<uint8_t> block(285 + spec.size(), 0);
  Put32(&block[0], 260);
  std::memcpy(&block[4], device.name.data(), std::min<size_t>(device.name.size(), 259));
  Put32(&block[264], device.kind);
  Put32(&block[268], device.flags);
  block[277] = (printFlags & 8) ? 4 : 2;
  std::memcpy(&block[284], spec.data(), spec.size());
  CallThinClientProgram("DC$Open", block.data(), static_cast<uint32_t>(block.size()));
  *handle = Get32(&block[272]);
  const char* name = reinterpret_cast<const char*>(&block[4]);
  answer->name.assign(name, strnlen(name, 260));
  answer->deviceKind = Get32(&block[264]);
  answer->dialogResult = Get32(&block[278]);
  return (block[282] | block[283]) != 0 ? 1 : 0;
}

uint8_t ClientWrite(uint32_t handle, const uint8_t* text, uint16_t length, uint8_t positioned) {
  std::vector<uint8_t> block(11 + size_t{length}, 0);
  Put32(&block[0], handle);
  block[4] = static_cast<uint8_t>(length >> 8);
  block[5] = static_cast<uint8_t>(length);
  block[6] = 8;
  block[8] = positioned;
  if (length) std::memcpy(&block[11], text, length);
  CallThinClientProgram("DC$Write", block.data(), static_cast<uint32_t>(block.size()));
  return block[10];
}

void ClientClose(uint32_t handle) {
  uint8_t block[5] = {};
  Put32(block, handle);
  block[4] = 8;
  CallThinClientProgram("DC$Close", block, sizeof block);
}

// ---- The file layer's hooks ----

uint32_t OpenHook(const DeviceRecord& device, uint32_t* handle, uint8_t* deviceClass, PrinterOpenAnswer* answer) {
  const uint16_t printFlags = static_cast<uint16_t>(FapGetInteger(FapField::PrintFlags, 4));
  if (device.flags & kDeviceFlagRemote) {
    *deviceClass = kDeviceClassClientPrinter;
    if (ClientOpen(device, printFlags, handle, answer)) return 0;
    SetDeviceErrorText("The printer of the thin client could not be opened");
  } else if (OsOpenPrinterDevice(device.path, device.flags, printFlags, handle, deviceClass)) {
    return 0;
  }
  const char* text = TakeDeviceErrorText();
  LogOsError("OpenPrinter", kErrorClassWindows, 1801, kModule, __LINE__, text);
  if (text) SetDeviceErrorText(text);  // left for the caller that reports it
  return kPrinterOpenFailed;
}

uint32_t WriteHook(uint32_t handle, uint8_t deviceClass, const void* buffer, uint32_t* length) {
  return DeviceWritePrinter(handle, deviceClass, static_cast<const uint8_t*>(buffer), length);
}

uint32_t CloseHook(uint32_t handle, uint8_t deviceClass) {
  if (deviceClass == kDeviceClassClientPrinter) {
    ClientClose(handle);
    return 0;
  }
  if (DcClose(handle, deviceClass)) return 0;
  const char* text = TakeDeviceErrorText();
  LogOsError("DC$Close", kErrorClassCLibrary, 12, kModule, __LINE__, text);
  if (text) SetDeviceErrorText(text);
  return kDeviceStatusPrinterWrite;
}

}  // namespace

uint8_t WriteDC(uint32_t handle, uint8_t* text, uint16_t* length, uint8_t deviceClass, uint8_t positioned) {
  if (deviceClass == kDeviceClassClientPrinter) {
    uint8_t result = ClientWrite(handle, text, *length, positioned);
    if (result) *length = 0;
    return result;
  }
  return WriteDCLocal(handle, text, length, positioned);
}

uint32_t DeviceWritePrinter(uint32_t handle, uint8_t deviceClass, const uint8_t* buffer, uint32_t* length) {
  // Records longer than the 16-bit count go in pieces; the text may be changed in place, so
  // it is copied first.
  uint32_t done = 0;
  const uint32_t wanted = *length;
  std::vector<uint8_t> copy;
  do {
    const uint16_t piece = static_cast<uint16_t>(std::min<uint32_t>(wanted - done, 0xFFFF));
    copy.assign(buffer + done, buffer + done + piece);
    uint16_t left = piece;
    if (!WriteDC(handle, copy.data(), &left, deviceClass, 0)) {
      const char* text = TakeDeviceErrorText();
      LogOsError("WriteDC", kErrorClassCLibrary, 12, kModule, __LINE__, text);
      if (text) SetDeviceErrorText(text);
      *length = done;
      return kDeviceStatusPrinterWrite;
    }
    done += piece;
  } while (done < wanted);
  *length = done;
  return 0;
}

uint8_t DcGetRawMode(uint32_t handle, uint8_t deviceClass) {
  if (deviceClass == kDeviceClassClientPrinter) {
    uint8_t block[7] = {};
    Put32(block, handle);
    block[4] = 8;
    CallThinClientProgram("DC$GetRawMode", block, sizeof block);
    return block[6];
  }
  if (OsSelectPrinterSlotByHandle(handle) < 0) return 0;
  PrinterDevice* device = OsGetPrinterSlot(OsGetCurrentPrinterSlot());
  return device && device->rawMode ? 1 : 0;
}

uint8_t DeviceIsRawMode(uint32_t handle, uint8_t deviceClass) {
  if (deviceClass != kDeviceClassPrinter && deviceClass != kDeviceClassClientPrinter) return 0;
  return DcGetRawMode(handle, deviceClass);
}

void InstallPrinterDevice() {
  PrinterFileHooks hooks;
  hooks.open = OpenHook;
  hooks.write = WriteHook;
  hooks.close = CloseHook;
  SetPrinterFileHooks(hooks);
}

}  // namespace zep::engine
