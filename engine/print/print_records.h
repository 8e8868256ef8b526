#pragma once
// The records of the printer device: the font description and text metrics (the fields of
// the system's LOGFONT and TEXTMETRIC), the DEVMODE and print dialog images, the device
// request block through which callers pass the parameters of a device command, and the
// device record of an open printer. Runtime thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zep::engine {

class PageCanvas;
class PrintDestination;

// Font description (LOGFONT, 60 bytes in the system's layout).
struct LogFont {
  int32_t height = 0;  // < 0 character height, > 0 cell height, 0 the default size (pixels)
  int32_t width = 0;   // average character width (0: the face's own)
  int32_t escapement = 0;
  int32_t orientation = 0;
  int32_t weight = 0;  // 0 normal (400), 700 bold
  uint8_t italic = 0;
  uint8_t underline = 0;
  uint8_t strikeOut = 0;
  uint8_t charSet = 0;  // 255: the OEM character set
  uint8_t outPrecision = 0;
  uint8_t clipPrecision = 0;
  uint8_t quality = 0;
  uint8_t pitchAndFamily = 0;
  char faceName[32] = {};
};

// Text metrics (TEXTMETRIC, 56 bytes in the system's layout).
struct TextMetric {
  int32_t height = 0;
  int32_t ascent = 0;
  int32_t descent = 0;
  int32_t internalLeading = 0;
  int32_t externalLeading = 0;
  int32_t aveCharWidth = 0;
  int32_t maxCharWidth = 0;
  int32_t weight = 0;
  int32_t overhang = 0;
  int32_t digitizedAspectX = 0;
  int32_t digitizedAspectY = 0;
  uint8_t firstChar = 0;
  uint8_t lastChar = 0;
  uint8_t defaultChar = 0;
  uint8_t breakChar = 0;
  uint8_t italic = 0;
  uint8_t underlined = 0;
  uint8_t struckOut = 0;
  uint8_t pitchAndFamily = 0;
  uint8_t charSet = 0;
};

// DEVMODE: the 156 public bytes (offsets below) followed by the driver's private bytes.
inline constexpr size_t kDevModeSize = 156;
namespace devmode {
inline constexpr size_t kDeviceName = 0;  // 32 bytes
inline constexpr size_t kSpecVersion = 32;
inline constexpr size_t kDriverVersion = 34;
inline constexpr size_t kSize = 36;
inline constexpr size_t kDriverExtra = 38;
inline constexpr size_t kFields = 40;  // 32 bits
inline constexpr size_t kOrientation = 44;
inline constexpr size_t kPaperSize = 46;
inline constexpr size_t kPaperLength = 48;  // tenths of a millimetre
inline constexpr size_t kPaperWidth = 50;
inline constexpr size_t kScale = 52;
inline constexpr size_t kCopies = 54;
inline constexpr size_t kDefaultSource = 56;
inline constexpr size_t kPrintQuality = 58;
inline constexpr size_t kColor = 60;
inline constexpr size_t kDuplex = 62;
inline constexpr size_t kYResolution = 64;
inline constexpr size_t kTTOption = 66;
inline constexpr size_t kCollate = 68;
inline constexpr size_t kIcmMethod = 124;
inline constexpr size_t kIcmIntent = 128;
inline constexpr size_t kMediaType = 132;
inline constexpr size_t kDitherType = 136;
inline constexpr uint32_t kFieldOrientation = 0x1;
inline constexpr uint32_t kFieldPaperSize = 0x2;
inline constexpr uint32_t kFieldPaperLength = 0x4;
inline constexpr uint32_t kFieldPaperWidth = 0x8;
inline constexpr uint32_t kFieldDefaultSource = 0x200;
}  // namespace devmode

uint16_t DevModeWord(const std::vector<uint8_t>& dm, size_t offset);
void SetDevModeWord(std::vector<uint8_t>& dm, size_t offset, uint16_t value);
uint32_t DevModeLong(const uint8_t* dm, size_t offset);
void SetDevModeLong(uint8_t* dm, size_t offset, uint32_t value);

// The print dialog image (PRINTDLGEX, 84 bytes): the offsets the P$ routines use.
inline constexpr size_t kDialogImageSize = 84;
namespace dialog {
inline constexpr size_t kFlags = 20;
inline constexpr size_t kMinPage = 44;
inline constexpr size_t kMaxPage = 48;
inline constexpr size_t kCopies = 52;
}  // namespace dialog

// The parameter block of a device command. The parameter words of each command are `words`
// in the order the command table gives them; pointers, bytes, the pitch factor and the
// larger layouts have fields of their own.
struct DeviceRequest {
  int32_t slot = 0;
  uint32_t deviceHandle = 0;
  int32_t words[8] = {};
  float factor = 0;
  const char* text = nullptr;
  uint8_t flagA = 0;  // fill (37), box (41), valid (26), option byte (17)
  uint8_t flagB = 0;  // fill (41)

  // The dialog layout (commands 3, 4, 6, 10, 11, 12); it stays between calls.
  uint8_t dialogResult = 0;
  uint32_t dialogError = 0;
  uint8_t dialogImage[kDialogImageSize] = {};
  int32_t fromPage = 0;
  int32_t toPage = 0;
  uint8_t dialogPresent = 0;
  uint8_t devMode[kDevModeSize] = {};
  uint8_t devModePresent = 0;
  const char* printerName = nullptr;

  // The printer information layout (commands 15, 16).
  int32_t entry = 0;
  char info[11][81] = {};
  int32_t infoValues[8] = {};
  uint8_t found = 0;

  // The device string (command 17).
  char printerPart[81] = {};
  char portPart[11] = {};
  char fontFace[81] = {};
  int32_t fontSize = 0;
  uint8_t rawOption = 0;
  uint8_t escapeOption = 0;

  int32_t capabilities[22] = {};  // command 14
  LogFont font;                   // commands 21, 22
  TextMetric metrics;             // command 26
};

// Indexes of the capability block.
namespace caps {
inline constexpr int kDriverVersion = 0;
inline constexpr int kTechnology = 1;
inline constexpr int kHorzSize = 2;
inline constexpr int kVertSize = 3;
inline constexpr int kHorzRes = 4;
inline constexpr int kVertRes = 5;
inline constexpr int kPageHeight = 6;
inline constexpr int kTopOffset = 7;
inline constexpr int kLogPixelsX = 8;
inline constexpr int kLogPixelsY = 9;
inline constexpr int kAspectX = 10;
inline constexpr int kAspectY = 11;
inline constexpr int kAspectXY = 12;
inline constexpr int kPhysicalWidth = 13;
inline constexpr int kPhysicalHeight = 14;
inline constexpr int kPhysicalOffsetX = 15;
inline constexpr int kPhysicalOffsetY = 16;
inline constexpr int kLeftMargin = 17;
inline constexpr int kTopMargin = 18;
inline constexpr int kScalingX = 19;
inline constexpr int kScalingY = 20;
inline constexpr int kRasterCaps = 21;
}  // namespace caps

// Pen of command 42.
struct PenSetting {
  int32_t style = 0;  // 0 solid, 1 dash, 2 dot, 3 dash-dot, 4 dash-dot-dot, 5 none
  int32_t width = 1;
  uint32_t color = 0;  // COLORREF
};

// One open printer (slots 1 to 10) or the template of the next OPEN (slot 0).
struct PrinterDevice {
  std::string printerName;
  uint32_t deviceHandle = 0;
  uint8_t dialogImage[kDialogImageSize] = {};
  int32_t fromPage = 0;
  int32_t toPage = 0;
  uint8_t dialogPresent = 0;
  uint8_t dialogResult = 0;
  uint32_t dialogError = 0;
  std::vector<uint8_t> devMode;  // empty: none
  uint8_t devModeComplete = 0;
  uint8_t resetPending = 0;
  uint8_t openCharacterSet = 0;
  LogFont currentFont;
  LogFont defaultFont;
  uint8_t fontIsOem = 0;
  uint8_t defaultFontPresent = 0;
  int32_t pitchMode = 0;  // 0 normal, 1 expanded, 2 compressed
  bool fontSelected = false;
  bool penSelected = false;
  PenSetting pen;
  uint32_t boxFillColor = 0;
  uint32_t textColor = 0;
  uint8_t metricsValid = 0;
  TextMetric metrics;
  int32_t x = 0;
  int32_t y = 0;
  int32_t tabWidth = 0;
  int32_t capabilities[22] = {};
  int32_t linesPerInch = 0;
  uint8_t rawMode = 0;
  uint8_t escapeSequences = 0;
  uint8_t keepPositionOnce = 0;
  // The device string parts of the OPEN and the option bytes of its definition.
  std::string specPrinter, specPort, specFace, specSize;
  bool hasSpecPrinter = false, hasSpecPort = false, hasSpecFace = false, hasSpecSize = false;
  uint8_t rawRequested = 0;
  uint8_t escapesRequested = 0;
  uint8_t defined = 0;
  uint16_t printFlags = 4;  // the print character-set flags of the OPEN

  // Where the job goes and what draws its pages (open printers only).
  std::unique_ptr<PrintDestination> destination;
  std::unique_ptr<PageCanvas> canvas;
  bool failed = false;      // a page or the job failed; the error text was set
  std::string failureText;  // why the job's bytes could not be delivered

  PrinterDevice();
  ~PrinterDevice();
  PrinterDevice(const PrinterDevice&) = delete;
  PrinterDevice& operator=(const PrinterDevice&) = delete;
  // A copy of the settings (not the destination and canvas), as OPEN takes the template.
  void CopySettingsFrom(const PrinterDevice& other);

  int32_t LineHeight() const { return metrics.height + metrics.externalLeading; }
};

}  // namespace zep::engine
