#pragma once
// The codes of the printer device's commands (ExecuteDeviceCommand), written once: the device
// dispatches on them and the P$ routines issue them. Each name says what the command does.
#include <cstdint>

namespace zep::engine {

namespace DeviceCommand {
inline constexpr int32_t kSetRawMode = 0;             // the next OPEN opens the printer raw
inline constexpr int32_t kEnableEscapes = 1;          // escape sequences on the current printer
inline constexpr int32_t kResetPrinter = 2;           // as the escape sequence ESC E
inline constexpr int32_t kSetDialogSettings = 3;      // the template's dialog image and page range
inline constexpr int32_t kGetDialogSettings = 4;      // of the current printer, else of the template
inline constexpr int32_t kNoOperation = 5;
inline constexpr int32_t kSetPrinterName = 6;         // the template's printer name
inline constexpr int32_t kRunPrintDialog = 7;         // on the template
inline constexpr int32_t kEnablePrintDialog = 8;
inline constexpr int32_t kDisablePrintDialog = 9;
inline constexpr int32_t kSetTemplateDevMode = 10;
inline constexpr int32_t kGetDevMode = 11;            // of the current printer, else of the template
inline constexpr int32_t kChangeDevMode = 12;         // of the current printer, at the next page
inline constexpr int32_t kClearTemplateDevMode = 13;
inline constexpr int32_t kGetCapabilities = 14;
inline constexpr int32_t kPrinterInformation = 15;    // of the current printer
inline constexpr int32_t kEnumeratePrinters = 16;     // the n-th installed printer
inline constexpr int32_t kDeviceSpecification = 17;   // of the current printer, as given at OPEN
inline constexpr int32_t kSetJobTitle = 18;
inline constexpr int32_t kGetSlot = 19;               // the current slot and its device handle
inline constexpr int32_t kSetSlot = 20;               // make a slot current
inline constexpr int32_t kSetFont = 21;               // also the default font
inline constexpr int32_t kGetFont = 22;
inline constexpr int32_t kSetPitch = 23;              // the current font scaled by a factor
inline constexpr int32_t kSetLinesPerInch = 24;
inline constexpr int32_t kNewPage = 25;               // with an orientation for the pages after it
inline constexpr int32_t kGetTextMetrics = 26;
inline constexpr int32_t kTextExtent = 27;
inline constexpr int32_t kSetLeftMargin = 28;
inline constexpr int32_t kSetTopMargin = 29;
inline constexpr int32_t kSetPosition = 30;
inline constexpr int32_t kGetPosition = 31;
inline constexpr int32_t kSetTextPosition = 32;       // by an alignment to the text
inline constexpr int32_t kGetTextPosition = 33;
inline constexpr int32_t kSetTabWidth = 34;
inline constexpr int32_t kAdvance = 35;               // x moved on, the position kept once
inline constexpr int32_t kDrawBitmap = 36;
inline constexpr int32_t kDrawBox = 37;
inline constexpr int32_t kDrawLine = 38;
inline constexpr int32_t kMovePen = 39;
inline constexpr int32_t kLineTo = 40;
inline constexpr int32_t kTextOut = 41;
inline constexpr int32_t kSetPen = 42;
inline constexpr int32_t kSetTextColour = 43;
inline constexpr int32_t kSetBoxFillColour = 44;
inline constexpr int32_t kPlaySound = 45;             // no printer is looked up
inline constexpr int32_t kLast = kPlaySound;
}  // namespace DeviceCommand

}  // namespace zep::engine
