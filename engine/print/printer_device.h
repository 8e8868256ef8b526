#pragma once
// The printer device: the printer slots (1 to 10, with the template of the next OPEN in slot
// 0), the printer OPEN and CLOSE, the device commands 0 to 45, the text output of printer
// records with their control characters and escape sequences, the fonts, the device error
// text and the device reads and writes. Pages are drawn on a PDF canvas at 300 pixels per
// inch; jobs go to a file or a CUPS queue. Runtime thread only.
#include <cstdint>
#include <string>

#include "engine/print/device_commands.h"
#include "engine/print/print_records.h"

namespace zep::engine {

inline constexpr int kPrinterSlots = 10;
inline constexpr int kPrinterDpi = 300;

// Device classes of a device file: a printer of this machine, a printer of the thin client.
inline constexpr uint8_t kDeviceClassPrinter = 8;
inline constexpr uint8_t kDeviceClassClientPrinter = 10;

// Statuses of the device layer.
inline constexpr uint32_t kDeviceStatusBreak = 65840;          // 30, source 1, code 1
inline constexpr uint32_t kDeviceStatusPrinterWrite = 789296;  // 30, source 11, code 12

// Definition flags of a device (DEFINE-DEVICE).
inline constexpr uint32_t kDeviceFlagDefined = 0x80000000u;
inline constexpr uint32_t kDeviceFlagEscapes = 0x40000000u;
inline constexpr uint32_t kDeviceFlagRaw = 0x20000000u;
inline constexpr uint32_t kDeviceFlagRemote = 0x08000000u;
inline constexpr uint32_t kDeviceFlagErrorOnCancel = 0x02000000u;

// The printer properties of the runtime (all 0 until set).
struct PrinterProperties {
  bool dialogAlways = false;
  bool dialogNever = false;
  bool enableEscapeSequences = false;
  bool enableNulls = false;
  bool enableRawMode = false;
};
PrinterProperties& ThePrinterProperties();

// ---- Slots ----
int OsGetCurrentPrinterSlot();
bool OsSetCurrentPrinterSlot(int slot);
int OsSelectPrinterSlotByHandle(uint32_t handle);
PrinterDevice* OsGetPrinterSlot(int slot);
// Closes every open printer and resets the template and the module state (end of a run).
void ResetPrinterDevices();

// ---- OPEN and CLOSE ----
// Opens a printer for a device string ("printer,port,face,size", or "<DEFLT>",
// "<DYNLP>", "<DYNRP>"); 1 opened, 0 failed with the device error text set.
uint8_t OsOpenPrinterDevice(const std::string& deviceString, uint32_t definitionFlags, uint16_t printFlags,
                            uint32_t* handle, uint8_t* deviceClass);
// Ends the job: 1 done, 0 when the job failed (the device error text says why).
uint8_t DcClose(uint32_t handle, uint8_t deviceClass);

// ---- Device commands ----
uint8_t ExecuteDeviceCommand(int32_t command, DeviceRequest* request);

// ---- Text output ----
uint8_t WriteDC(uint32_t handle, uint8_t* text, uint16_t* length, uint8_t deviceClass, uint8_t positioned);
bool SelectPrinterFont(PrinterDevice* device, bool keepAsDefault, bool updateDefaultSize);
void EndPitchMode(PrinterDevice* device);
void UpdatePrinterMetrics(PrinterDevice* device);
bool EnsureDevMode(PrinterDevice* device);
// A new page (form feed); false when the page could not be drawn (error text set).
bool PrinterNewPage(PrinterDevice* device);
// The width of text in the current font, in pixels.
int32_t PrinterTextExtent(PrinterDevice* device, const uint8_t* text, size_t length);
// The stock device default font: a fixed-pitch face at 10 characters per inch and 6 lines
// per inch.
LogFont StockDeviceFont();

// ---- Device error text and device I/O ----
void SetDeviceErrorText(const std::string& text);
// The pending text (null when none), cleared by taking it.
const char* TakeDeviceErrorText();
// A failed system call of the printer code: "%s failed (LastError = %d).\n" and the
// system's text, as device error text and operating-system error log entry.
void ReportApiFailure(const char* api, int code, const char* systemText, const char* module, int line);

// Writes to a printer (class 8 or 10): 0, or 789296 when the write failed.
uint32_t DeviceWritePrinter(uint32_t handle, uint8_t deviceClass, const uint8_t* buffer, uint32_t* length);
uint8_t DeviceIsRawMode(uint32_t handle, uint8_t deviceClass);
uint8_t DcGetRawMode(uint32_t handle, uint8_t deviceClass);

// Installs the printer device into the operating-system file layer.
void InstallPrinterDevice();

}  // namespace zep::engine
