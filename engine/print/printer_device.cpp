// The printer slots, the printer OPEN and CLOSE, and the device commands. Device handles are
// numbers handed out at OPEN (never addresses); the slot table finds a printer by its handle.
#include "engine/print/printer_device.h"

#include <cmath>
#include <cstring>

#include "engine/base/diagnostic_log.h"
#include "engine/print/bmp_reader.h"
#include "engine/print/page_canvas.h"
#include "engine/print/print_destination.h"
#include "engine/print/print_internal.h"

namespace zep::engine {

// Words are little-endian: the bytes 9C 00 at kSize read as 156. An offset past the end reads as
// 0, so an empty DEVMODE can be asked without a check.
uint16_t DevModeWord(const std::vector<uint8_t>& dm, size_t offset) {
  if (offset + 2 > dm.size()) return 0;
  return static_cast<uint16_t>(dm[offset] | (dm[offset + 1] << 8));
}
// A word that does not fit is dropped and the vector does not grow; call EnsureDevMode first where
// the value has to stick.
void SetDevModeWord(std::vector<uint8_t>& dm, size_t offset, uint16_t value) {
  if (offset + 2 > dm.size()) return;
  dm[offset] = static_cast<uint8_t>(value);
  dm[offset + 1] = static_cast<uint8_t>(value >> 8);
}
// Takes a bare pointer and so cannot check the length: the caller guarantees four bytes at the
// offset. The top byte is widened to unsigned first, because shifting it by 24 as an int would
// reach the sign bit.
uint32_t DevModeLong(const uint8_t* dm, size_t offset) {
  return dm[offset] | (dm[offset + 1] << 8) | (dm[offset + 2] << 16) | (uint32_t{dm[offset + 3]} << 24);
}
void SetDevModeLong(uint8_t* dm, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) dm[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Defined here and not in the header, which just forward-declares PageCanvas and PrintDestination:
// the unique_ptr members need the complete types to delete them.
PrinterDevice::PrinterDevice() = default;
PrinterDevice::~PrinterDevice() = default;

// A setting that OPEN is to take over from the template has to be listed here. The pen, text
// colour, position, tab width, metrics and capabilities are left out, so a new printer starts with
// their defaults or has them computed during OPEN.
void PrinterDevice::CopySettingsFrom(const PrinterDevice& o) {
  printerName = o.printerName;
  std::memcpy(dialogImage, o.dialogImage, sizeof dialogImage);
  fromPage = o.fromPage;
  toPage = o.toPage;
  dialogPresent = o.dialogPresent;
  dialogResult = o.dialogResult;
  dialogError = o.dialogError;
  devMode = o.devMode;
  devModeComplete = o.devModeComplete;
  currentFont = o.currentFont;
  defaultFont = o.defaultFont;
  defaultFontPresent = o.defaultFontPresent;
  boxFillColor = o.boxFillColor;
  linesPerInch = o.linesPerInch;
  rawMode = o.rawMode;
  escapeSequences = o.escapeSequences;
  specPrinter = o.specPrinter, specPort = o.specPort, specFace = o.specFace, specSize = o.specSize;
  hasSpecPrinter = o.hasSpecPrinter, hasSpecPort = o.hasSpecPort, hasSpecFace = o.hasSpecFace,
  hasSpecSize = o.hasSpecSize;
  rawRequested = o.rawRequested;
  escapesRequested = o.escapesRequested;
  defined = o.defined;
}

namespace {

constexpr const char* kModule = "printer_device.cpp";

// Slot 0 holds the template of the next OPEN; slots 1 to kPrinterSlots hold open printers, and a
// null pointer there marks a free slot.
struct PrinterState {
  std::unique_ptr<PrinterDevice> slots[kPrinterSlots + 1];
  // The slot that device commands work on, or -1 when no printer is selected.
  int current = -1;
  // The handle given out last. 0 is skipped, since it stands for no printer.
  uint32_t nextHandle = 0;
  uint32_t dialogDisabled = 0;
  // Tells a title set to the empty string from no title at all; without one, OPEN uses its own
  // default.
  bool hasTitle = false;
  std::string title;
  // Room for 132 characters and the NUL; errorPending says whether the text is still to be
  // collected.
  char errorText[133] = {};
  bool errorPending = false;
  PrinterProperties properties;
};

PrinterState& State() {
  static PrinterState state;
  // Creates the template on first use, so the code below can dereference slot 0 without a test.
  if (!state.slots[0]) state.slots[0] = std::make_unique<PrinterDevice>();
  return state;
}

PrinterDevice& Template() { return *State().slots[0]; }

// Returns false so that a caller can set the text and leave in one statement.
bool Fail(const char* text) {
  SetDeviceErrorText(text);
  return false;
}

// ---- Units ----

int32_t ToPixelsH(const PrinterDevice& d, int32_t value, int32_t units) {
  // Unit 0 is thousandths of an inch, 1 hundredths of a millimetre (2540 to the inch), 3 average
  // character widths; other values are pixels already. At 600 pixels per inch, 500 in unit 0 gives
  // 300. The product is formed in 64 bits: 4,000,000 times 600 would not fit in 32.
  switch (units) {
    case 0:
      return static_cast<int32_t>(int64_t{value} * d.capabilities[caps::kLogPixelsX] / 1000);
    case 1:
      return static_cast<int32_t>(int64_t{value} * d.capabilities[caps::kLogPixelsX] / 2540);
    case 3:
      return static_cast<int32_t>(int64_t{value} * d.metrics.aveCharWidth);
    default:
      return value;
  }
}
int32_t ToPixelsV(const PrinterDevice& d, int32_t value, int32_t units) {
  switch (units) {
    case 0:
      return static_cast<int32_t>(int64_t{value} * d.capabilities[caps::kLogPixelsY] / 1000);
    case 1:
      return static_cast<int32_t>(int64_t{value} * d.capabilities[caps::kLogPixelsY] / 2540);
    case 3:
      // Vertically, unit 3 counts lines, including the font's external leading, and so depends on
      // the font selected at the moment of the call.
      return static_cast<int32_t>(int64_t{value} * d.LineHeight());
    default:
      return value;
  }
}
int32_t FromPixelsH(const PrinterDevice& d, int32_t pixels, int32_t units) {
  // At least 1, so that a device without a resolution does not cause a division by zero. Results
  // are cut toward zero: at 600 pixels per inch, 100 pixels give 166 thousandths, which convert
  // back to 99 pixels.
  const int32_t lp = std::max(d.capabilities[caps::kLogPixelsX], 1);
  switch (units) {
    case 0:
      return static_cast<int32_t>(static_cast<double>(pixels) / lp * 1000);
    case 1:
      return static_cast<int32_t>(static_cast<double>(pixels) / lp * 2540);
    case 3:
      return pixels / std::max(d.metrics.aveCharWidth, 1);
    default:
      return pixels;
  }
}
int32_t FromPixelsV(const PrinterDevice& d, int32_t pixels, int32_t units) {
  const int32_t lp = std::max(d.capabilities[caps::kLogPixelsY], 1);
  switch (units) {
    case 0:
      return static_cast<int32_t>(static_cast<double>(pixels) / lp * 1000);
    case 1:
      return static_cast<int32_t>(static_cast<double>(pixels) / lp * 2540);
    case 3:
      // The line height is 0 until a font has been measured, hence the lower bound for the
      // divisor.
      return pixels / std::max(d.LineHeight(), 1);
    default:
      return pixels;
  }
}

// A point in the units and mode: relative to the position, or to the margins.
void Point(const PrinterDevice& d, int32_t x, int32_t y, int32_t units, int32_t mode, int32_t* px, int32_t* py) {
  *px = ToPixelsH(d, x, units) + (mode == 1 ? d.x : d.capabilities[caps::kLeftMargin]);
  *py = ToPixelsV(d, y, units) + (mode == 1 ? d.y : d.capabilities[caps::kTopMargin]);
}

// ---- Drawing ----

void PenLine(PrinterDevice& d, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // Without a canvas nothing is drawn. A pen width of 0 or less, which kSetPen stores as given, is
  // drawn as 1 pixel.
  if (d.canvas) d.canvas->Line(x1, y1, x2, y2, d.pen.style, std::max(d.pen.width, 1), d.pen.color);
}

void Box(PrinterDevice& d, int32_t x, int32_t y, int32_t w, int32_t h, bool fill) {
  // The fill goes first, so that the outline drawn with the current pen stays visible on top of
  // it.
  if (fill && d.canvas) d.canvas->FillRectangle(x, y, w, h, d.boxFillColor);
  PenLine(d, x, y, x + w, y);
  PenLine(d, x + w, y, x + w, y + h);
  PenLine(d, x + w, y + h, x, y + h);
  PenLine(d, x, y + h, x, y);
}

bool DrawBitmap(PrinterDevice& d, const DeviceRequest& r) {
  int32_t x = 0, y = 0;
  Point(d, r.words[0], r.words[1], r.words[2], r.words[3], &x, &y);
  // Words 4 and 5 give the wanted size in the units of word 6, which may differ from the units of
  // the point in word 2. A size of 0 is worked out from the image below.
  int32_t w = r.words[4] ? ToPixelsH(d, r.words[4], r.words[6]) : 0;
  int32_t h = r.words[5] ? ToPixelsV(d, r.words[5], r.words[6]) : 0;
  RgbImage image;
  std::string reason;
  // The file is read before anything is drawn or moved, so a missing name or an unreadable bitmap
  // leaves the page and the position as they were.
  if (!r.text || !ReadBmpFile(r.text, &image, &reason)) {
    ReportApiFailure("LoadImage", 2, reason.empty() ? "no file name" : reason.c_str(), kModule, __LINE__);
    return false;
  }
  // An image that does not state its resolution counts as 96 pixels per inch: 96 times 39.37
  // inches per metre is 3779.52.
  const double hppm = image.xPixelsPerMetre > 0 ? image.xPixelsPerMetre : 3779.52;
  const double vppm = image.yPixelsPerMetre > 0 ? image.yPixelsPerMetre : 3779.52;
  const double W = image.width, H = image.height;
  const double lpx = d.capabilities[caps::kLogPixelsX], lpy = d.capabilities[caps::kLogPixelsY];
  // With neither side given, the image keeps its physical size: 192 pixels at 96 per inch are 2
  // inches, so 1200 pixels on a 600 dpi page.
  if (w == 0 && h == 0) {
    w = static_cast<int32_t>(lpx * W * 39.37 / hppm);
    h = static_cast<int32_t>(lpy * H * 39.37 / vppm);
  } else if (w == 0) {
    // With one side given, the other follows the image's proportions: height 300 for a 200 by 100
    // image gives width 600. When the two resolutions differ, the image's pixels are not square
    // and the ratio is corrected by them.
    w = static_cast<int32_t>(hppm == vppm ? h * W / H : h * W * vppm / (H * hppm));
  } else if (h == 0) {
    h = static_cast<int32_t>(hppm == vppm ? w * H / W : w * H * hppm / (W * vppm));
  }
  if (d.canvas) d.canvas->Image(image, x, y, w, h);
  // The position moves to the lower right corner of the picture.
  d.x = x + w;
  d.y = y + h;
  return true;
}

void TextOut(PrinterDevice& d, const DeviceRequest& r) {
  int32_t x = 0, y = 0;
  Point(d, r.words[0], r.words[1], r.words[3], r.words[4], &x, &y);
  // The position moves to the given point even when the text is empty.
  d.x = x;
  d.y = y;
  std::vector<uint8_t> text;
  // WriteDC counts in 16 bits, so longer text is cut at 65535 bytes.
  if (r.text) text.assign(r.text, r.text + std::min<size_t>(std::strlen(r.text), 65535));
  if (r.flagA) {
    const int32_t width = PrinterTextExtent(&d, text.data(), text.size());
    // The frame keeps a quarter of a character's width and an eighth of the font's height clear
    // around the text, or 4 and 2 pixels where these come to 0.
    int32_t hm = d.metrics.aveCharWidth / 4, vm = d.metrics.height / 8;
    if (hm == 0) hm = 4;
    if (vm == 0) vm = 2;
    // y is the baseline, so the frame starts above it by the ascent and the gap. With height 100,
    // ascent 80 and a gap of 12, it begins at y - 92 and is 124 high. It is drawn before the text,
    // as its fill would cover the letters.
    Box(d, x - hm, y - (d.metrics.ascent + vm), width + 2 * hm, d.metrics.height + 2 * vm, r.flagB != 0);
  }
  uint16_t length = static_cast<uint16_t>(text.size());
  if (length) WriteDC(d.deviceHandle, text.data(), &length, kDeviceClassPrinter, 1);
}

// ---- DEVMODE ----

bool UpdateDevMode(PrinterDevice& d, const uint8_t* image) {
  // The caller's image holds just the 156 public bytes; the driver's private bytes behind them are
  // carried over from the present DEVMODE.
  const size_t driverBytes = d.devMode.size() > kDevModeSize ? d.devMode.size() - kDevModeSize : 0;
  std::vector<uint8_t> fresh(kDevModeSize + driverBytes);
  std::memcpy(fresh.data(), image, kDevModeSize);
  if (driverBytes) std::memcpy(fresh.data() + kDevModeSize, d.devMode.data() + kDevModeSize, driverBytes);
  // The two length words are set from the real sizes, whatever the caller's image says, so that
  // they match the vector.
  SetDevModeWord(fresh, devmode::kSize, kDevModeSize);
  SetDevModeWord(fresh, devmode::kDriverExtra, static_cast<uint16_t>(driverBytes));
  if (!d.devMode.empty()) {
    // The version words belong to the DEVMODE already there and are kept. A first DEVMODE gets the
    // values below and counts as not complete.
    SetDevModeWord(fresh, devmode::kSpecVersion, DevModeWord(d.devMode, devmode::kSpecVersion));
    SetDevModeWord(fresh, devmode::kDriverVersion, DevModeWord(d.devMode, devmode::kDriverVersion));
  } else {
    SetDevModeWord(fresh, devmode::kSpecVersion, 0x401);
    SetDevModeWord(fresh, devmode::kDriverVersion, 0);
    d.devModeComplete = 0;
  }
  d.devMode = std::move(fresh);
  return true;
}

void CopyText(char* out, size_t capacity, const std::string& text) {
  // Longer text is cut to leave room for the NUL: a field of 81 bytes takes 80 characters. The
  // capacity must be at least 1, or the subtraction would wrap.
  const size_t n = std::min(text.size(), capacity - 1);
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}

void FillInfo(DeviceRequest* r, const PrinterInfo& info) {
  for (int i = 0; i < 11; ++i) CopyText(r->info[i], sizeof r->info[i], info.texts[i]);
  std::memcpy(r->infoValues, info.values, sizeof r->infoValues);
}

void ClearInfo(DeviceRequest* r) {
  std::memset(r->info, 0, sizeof r->info);
  std::memset(r->infoValues, 0, sizeof r->infoValues);
}

// These commands use the template or the shared state. Run gets a null device for them when no
// printer is current, so a command may be added here only if its case in Run does not touch d.
bool AllowedWithoutPrinter(int32_t c) {
  switch (c) {
    case DeviceCommand::kSetRawMode:
    case DeviceCommand::kSetDialogSettings:
    case DeviceCommand::kGetDialogSettings:
    case DeviceCommand::kSetPrinterName:
    case DeviceCommand::kRunPrintDialog:
    case DeviceCommand::kEnablePrintDialog:
    case DeviceCommand::kDisablePrintDialog:
    case DeviceCommand::kSetTemplateDevMode:
    case DeviceCommand::kGetDevMode:
    case DeviceCommand::kClearTemplateDevMode:
    case DeviceCommand::kEnumeratePrinters:
    case DeviceCommand::kSetJobTitle:
    case DeviceCommand::kSetSlot:
      return true;
    default:
      return false;
  }
}
// Commands that neither draw nor change the page. A raw printer has no canvas and no selected
// font, so the others, unknown codes included, are refused.
bool AllowedInRaw(int32_t c) {
  switch (c) {
    case DeviceCommand::kSetDialogSettings:
    case DeviceCommand::kGetDialogSettings:
    case DeviceCommand::kSetPrinterName:
    case DeviceCommand::kRunPrintDialog:
    case DeviceCommand::kEnablePrintDialog:
    case DeviceCommand::kDisablePrintDialog:
    case DeviceCommand::kSetTemplateDevMode:
    case DeviceCommand::kGetDevMode:
    case DeviceCommand::kClearTemplateDevMode:
    case DeviceCommand::kGetCapabilities:
    case DeviceCommand::kPrinterInformation:
    case DeviceCommand::kEnumeratePrinters:
    case DeviceCommand::kDeviceSpecification:
    case DeviceCommand::kSetJobTitle:
    case DeviceCommand::kGetSlot:
    case DeviceCommand::kSetSlot:
      return true;
    default:
      return false;
  }
}

bool Run(int32_t command, DeviceRequest* r, PrinterDevice* d) {
  PrinterState& s = State();
  PrinterDevice& t = Template();
  // The two queries that work with or without an open printer read from this. Other cases use d
  // directly, relying on ExecuteDeviceCommand to have refused them when it is null.
  PrinterDevice* either = d ? d : &t;
  switch (command) {
    case DeviceCommand::kSetRawMode:
      // Holds for one OPEN: OsOpenPrinterDevice clears it when it opens the printer raw.
      t.rawMode = 1;
      return true;
    case DeviceCommand::kEnableEscapes:
      d->escapeSequences = 1;
      return true;
    case DeviceCommand::kResetPrinter: {
      uint8_t reset[] = {27, 'E'};
      uint16_t length = 2;
      const uint8_t escapes = d->escapeSequences, keep = d->keepPositionOnce;
      // Escape sequences are switched on for these two bytes alone and then put back, so the reset
      // also works on a printer whose programs have not enabled them.
      d->escapeSequences = 1;
      d->keepPositionOnce = 1;
      WriteDC(d->deviceHandle, reset, &length, kDeviceClassPrinter, 1);
      d->escapeSequences = escapes;
      (void)keep;
      return true;
    }
    case DeviceCommand::kSetDialogSettings:
      std::memcpy(t.dialogImage, r->dialogImage, kDialogImageSize);
      t.fromPage = r->fromPage;
      t.toPage = r->toPage;
      t.dialogPresent = 1;
      return true;
    case DeviceCommand::kGetDialogSettings:
      r->dialogResult = either->dialogResult;
      r->dialogError = either->dialogError;
      std::memcpy(r->dialogImage, either->dialogImage, kDialogImageSize);
      r->fromPage = either->fromPage;
      r->toPage = either->toPage;
      r->dialogPresent = either->dialogPresent;
      return true;
    case DeviceCommand::kNoOperation:
      return true;
    case DeviceCommand::kSetPrinterName:
      t.printerName = r->printerName ? r->printerName : "";
      return true;
    case DeviceCommand::kRunPrintDialog:
      // There is no print dialog: it counts as cancelled, without an error.
      t.dialogResult = 2;
      t.dialogError = 0;
      return true;
    case DeviceCommand::kEnablePrintDialog:
      s.dialogDisabled = 0;
      return true;
    case DeviceCommand::kDisablePrintDialog:
      s.dialogDisabled = 1;
      return true;
    case DeviceCommand::kSetTemplateDevMode:
      return UpdateDevMode(t, r->devMode);
    case DeviceCommand::kGetDevMode:
      // A DEVMODE shorter than the public part cannot be copied; the caller then gets zeros and a
      // present flag of 0, and the command still succeeds.
      if (either->devMode.size() >= kDevModeSize) {
        std::memcpy(r->devMode, either->devMode.data(), kDevModeSize);
        r->devModePresent = 1;
      } else {
        std::memset(r->devMode, 0, kDevModeSize);
        r->devModePresent = 0;
      }
      return true;
    case DeviceCommand::kChangeDevMode:
      UpdateDevMode(*d, r->devMode);
      // Marks the changed DEVMODE as still to be applied; the page in progress keeps its settings.
      d->resetPending = 1;
      return true;
    case DeviceCommand::kClearTemplateDevMode:
      t.devMode.clear();
      t.devModeComplete = 0;
      return true;
    case DeviceCommand::kGetCapabilities:
      std::memcpy(r->capabilities, d->capabilities, sizeof r->capabilities);
      return true;
    case DeviceCommand::kPrinterInformation: {
      // A printer that the print server does not know leaves the block empty.
      ClearInfo(r);
      PrinterInfo info;
      if (GetPrinterInfo(d->printerName, &info)) FillInfo(r, info);
      return true;
    }
    case DeviceCommand::kEnumeratePrinters: {
      const int32_t n = r->entry;
      ClearInfo(r);
      r->found = 0;
      std::vector<PrinterInfo> list = EnumeratePrinters();
      // Entries count from 1. A number outside the list is no error: found stays 0 and the block
      // empty, so a caller can ask for 1, 2, 3 and so on until nothing is found. The list is
      // fetched afresh at each call.
      if (n < 1 || static_cast<size_t>(n - 1) >= list.size()) return true;
      r->found = 1;
      FillInfo(r, list[static_cast<size_t>(n - 1)]);
      return true;
    }
    case DeviceCommand::kDeviceSpecification:
      r->flagA = d->defined;
      CopyText(r->printerPart, sizeof r->printerPart, d->hasSpecPrinter ? d->specPrinter : "");
      CopyText(r->portPart, sizeof r->portPart, d->hasSpecPort ? d->specPort : "");
      CopyText(r->fontFace, sizeof r->fontFace, d->hasSpecFace ? d->specFace : "");
      // Text that does not start with a number gives 0, the same as no size.
      r->fontSize = d->hasSpecSize ? static_cast<int32_t>(std::strtol(d->specSize.c_str(), nullptr, 10)) : 0;
      r->rawOption = d->rawRequested;
      r->escapeOption = d->escapesRequested;
      return true;
    case DeviceCommand::kSetJobTitle:
      // A null text takes the title back; an empty one is a title of its own.
      s.hasTitle = r->text != nullptr;
      s.title = r->text ? r->text : "";
      return true;
    case DeviceCommand::kGetSlot:
      r->slot = s.current;
      r->deviceHandle = d->deviceHandle;
      return true;
    case DeviceCommand::kSetSlot:
      if (!OsSetCurrentPrinterSlot(r->slot)) return Fail("Invalid printer handle!");
      return true;
    case DeviceCommand::kSetFont: {
      static const LogFont zero{};
      // A description of all zeros asks for the stock font. The bytes can be compared because
      // LogFont has no padding: five 4-byte numbers, 8 single bytes and the 32 of the face name
      // make 60.
      d->currentFont = std::memcmp(&r->font, &zero, sizeof zero) == 0 ? StockDeviceFont() : r->font;
      return SelectPrinterFont(d, true, false);
    }
    case DeviceCommand::kGetFont:
      r->font = d->currentFont;
      return true;
    case DeviceCommand::kSetPitch: {
      // A positive factor multiplies and a negative one divides: with characters 60 wide and 100
      // high, 2 gives 120 by 200 and -2 gives 30 by 50. The base is the measured size of the font
      // now selected, not of the default font.
      const float f = r->factor;
      if (f == 1.0f) {
        if (d->defaultFontPresent) d->currentFont = d->defaultFont;
      } else if (f >= 0) {
        d->currentFont.width = static_cast<int32_t>(d->metrics.aveCharWidth * f);
        d->currentFont.height = static_cast<int32_t>(d->metrics.height * f);
      } else {
        d->currentFont.width = static_cast<int32_t>(d->metrics.aveCharWidth / -f);
        d->currentFont.height = static_cast<int32_t>(d->metrics.height / -f);
      }
      d->currentFont.width = std::max(d->currentFont.width, 1);
      d->currentFont.height = std::max(d->currentFont.height, 1);
      return SelectPrinterFont(d, false, false);
    }
    case DeviceCommand::kSetLinesPerInch:
      // Negative values become 0, the value a fresh device has.
      d->linesPerInch = std::max(r->words[0], 0);
      return true;
    case DeviceCommand::kNewPage:
      if (r->words[0] != 0) {
        // The DEVMODE may be empty, and the 32-bit access to its fields word below does not check
        // the length, so one has to exist first.
        EnsureDevMode(d);
        if (r->words[0] == 1 || r->words[0] == 2)
          SetDevModeWord(d->devMode, devmode::kOrientation, static_cast<uint16_t>(r->words[0]));
        SetDevModeLong(d->devMode.data(), devmode::kFields,
                       DevModeLong(d->devMode.data(), devmode::kFields) | devmode::kFieldOrientation);
        // Set before PrinterNewPage, so that the page it starts can already take the new
        // orientation.
        d->resetPending = 1;
      }
      if (!PrinterNewPage(d)) return false;
      return true;
    case DeviceCommand::kGetTextMetrics:
      r->flagA = d->metricsValid;
      r->metrics = d->metrics;
      return true;
    case DeviceCommand::kTextExtent: {
      const uint8_t* text = reinterpret_cast<const uint8_t*>(r->text ? r->text : "");
      // A null text measures as empty. The height returned below is that of the font, whatever the
      // text.
      const int32_t width = PrinterTextExtent(d, text, std::strlen(r->text ? r->text : ""));
      r->words[0] = FromPixelsH(*d, width, r->words[2]);
      r->words[1] = FromPixelsV(*d, d->metrics.height, r->words[2]);
      return true;
    }
    case DeviceCommand::kSetLeftMargin:
      // Margins are kept in pixels, so one given in characters does not change with a later font.
      // The current position stays where it is.
      d->capabilities[caps::kLeftMargin] = ToPixelsH(*d, r->words[0], r->words[1]);
      return true;
    case DeviceCommand::kSetTopMargin:
      d->capabilities[caps::kTopMargin] = ToPixelsV(*d, r->words[0], r->words[1]);
      return true;
    case DeviceCommand::kSetPosition:
      Point(*d, r->words[0], r->words[1], r->words[3], r->words[4], &d->x, &d->y);
      return true;
    case DeviceCommand::kGetPosition:
      // Positions are reported from the margins, as kSetPosition takes them in any mode but 1.
      r->words[0] = FromPixelsH(*d, d->x - d->capabilities[caps::kLeftMargin], r->words[3]);
      r->words[1] = FromPixelsV(*d, d->y - d->capabilities[caps::kTopMargin], r->words[3]);
      return true;
    case DeviceCommand::kSetTextPosition: {
      int32_t y = r->words[1];
      int32_t units = r->words[3];
      // The alignment adjusts the baseline by the font's ascent or descent, in pixels.
      int32_t adjust = 0;
      // Alignment 0 gives the top of the line, 2 the bottom, and other values the baseline itself.
      // With leading 5 and ascent 80, a top at pixel 200 puts the baseline at 285.
      if (r->words[2] == 0) adjust = d->metrics.externalLeading + d->metrics.ascent;
      if (r->words[2] == 2) adjust = -d->metrics.descent;
      Point(*d, r->words[0], y, units, r->words[4], &d->x, &d->y);
      // Added after Point has converted the units, because the adjustment is in pixels already.
      d->y += adjust;
      return true;
    }
    case DeviceCommand::kGetTextPosition: {
      int32_t y = d->y - d->capabilities[caps::kTopMargin];
      // Takes back the shift of kSetTextPosition while y is still in pixels; the caller has to ask
      // with the alignment it used for setting.
      if (r->words[2] == 0) y -= d->metrics.externalLeading + d->metrics.ascent;
      if (r->words[2] == 2) y += d->metrics.descent;
      r->words[0] = FromPixelsH(*d, d->x - d->capabilities[caps::kLeftMargin], r->words[3]);
      r->words[1] = FromPixelsV(*d, y, r->words[3]);
      return true;
    }
    case DeviceCommand::kSetTabWidth:
      d->tabWidth = ToPixelsH(*d, r->words[0], r->words[1]);
      return true;
    case DeviceCommand::kAdvance:
      if (r->words[0] != 0) d->x += ToPixelsH(*d, r->words[0], r->words[1]);
      // Set even for a distance of 0, so such a call just keeps the position for the next output.
      d->keepPositionOnce = 1;
      return true;
    case DeviceCommand::kDrawBitmap:
      return DrawBitmap(*d, *r);
    case DeviceCommand::kDrawBox: {
      int32_t x = 0, y = 0;
      Point(*d, r->words[0], r->words[1], r->words[2], r->words[3], &x, &y);
      // Unlike a bitmap's, a box side of 0 stays 0.
      const int32_t w = ToPixelsH(*d, r->words[4], r->words[6]), h = ToPixelsV(*d, r->words[5], r->words[6]);
      Box(*d, x, y, w, h, r->flagA != 0);
      d->x = x + w;
      d->y = y + h;
      return true;
    }
    case DeviceCommand::kDrawLine: {
      int32_t x1 = 0, y1 = 0;
      Point(*d, r->words[0], r->words[1], r->words[2], r->words[3], &x1, &y1);
      int32_t x2 = ToPixelsH(*d, r->words[4], r->words[6]), y2 = ToPixelsV(*d, r->words[5], r->words[6]);
      // The end has its own mode: 1 counts from the line's start, other values from the margins. A
      // start at (100, 100) with an end of (50, 0) in mode 1 runs to (150, 100).
      if (r->words[7] == 1) {
        x2 += x1;
        y2 += y1;
      } else {
        x2 += d->capabilities[caps::kLeftMargin];
        y2 += d->capabilities[caps::kTopMargin];
      }
      PenLine(*d, x1, y1, x2, y2);
      d->x = x2;
      d->y = y2;
      return true;
    }
    case DeviceCommand::kMovePen:
      Point(*d, r->words[0], r->words[1], r->words[2], r->words[3], &d->x, &d->y);
      return true;
    case DeviceCommand::kLineTo: {
      int32_t x = 0, y = 0;
      Point(*d, r->words[0], r->words[1], r->words[2], r->words[3], &x, &y);
      // Starts at the current position and then moves it to the end, so one kMovePen followed by
      // several kLineTo draws a connected path.
      PenLine(*d, d->x, d->y, x, y);
      d->x = x;
      d->y = y;
      return true;
    }
    case DeviceCommand::kTextOut:
      TextOut(*d, *r);
      // The result of the write shows in the device's failed flag, so an earlier failure of the
      // job makes this command fail too.
      return !d->failed;
    case DeviceCommand::kSetPen:
      // A refused style leaves the previous pen in force.
      if (r->words[0] < 0 || r->words[0] > 6) {
        ReportApiFailure("CreatePen", 87, "The parameter is incorrect.", kModule, __LINE__);
        return false;
      }
      d->pen.style = r->words[0];
      d->pen.width = r->words[1];
      d->pen.color = static_cast<uint32_t>(r->words[2]);
      d->penSelected = true;
      return true;
    case DeviceCommand::kSetTextColour:
      d->textColor = static_cast<uint32_t>(r->words[0]);
      return true;
    case DeviceCommand::kSetBoxFillColour:
      d->boxFillColor = static_cast<uint32_t>(r->words[0]);
      return true;
    default:
      return true;  // 45 (sounds are not played here) and codes above 45
  }
}

// The parts of a device string, split at commas (at most four).
void SplitDeviceString(const std::string& deviceString, PrinterDevice* t) {
  std::string parts[4];
  bool has[4] = {};
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    // The fourth part takes the rest, with any further commas. "LP1, ,Courier,10" gives the
    // printer LP1, no port, the face Courier and the size 10: a part made of blanks counts as
    // absent.
    size_t comma = i < 3 ? deviceString.find(',', start) : std::string::npos;
    std::string part = deviceString.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    while (!part.empty() && part.back() == ' ') part.pop_back();
    while (!part.empty() && part.front() == ' ') part.erase(part.begin());
    parts[i] = part;
    has[i] = !part.empty();
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // All four parts are written, the absent ones as empty, so nothing of an earlier OPEN stays in
  // the template.
  t->specPrinter = parts[0], t->hasSpecPrinter = has[0];
  t->specPort = parts[1], t->hasSpecPort = has[1];
  t->specFace = parts[2], t->hasSpecFace = has[2];
  t->specSize = parts[3], t->hasSpecSize = has[3];
}

}  // namespace

PrinterProperties& ThePrinterProperties() { return State().properties; }

int OsGetCurrentPrinterSlot() { return State().current; }

bool OsSetCurrentPrinterSlot(int slot) {
  // Slot 0 is refused: the template cannot be made the current printer.
  if (slot < 1 || slot > kPrinterSlots || !State().slots[slot]) return false;
  State().current = slot;
  return true;
}

int OsSelectPrinterSlotByHandle(uint32_t handle) {
  PrinterState& s = State();
  // Cleared first, so a handle that is 0 or unknown leaves no printer selected instead of the
  // previous one.
  s.current = -1;
  for (int i = 1; i <= kPrinterSlots && handle != 0; ++i)
    if (s.slots[i] && s.slots[i]->deviceHandle == handle) s.current = i;
  return s.current;
}

PrinterDevice* OsGetPrinterSlot(int slot) {
  // The current slot may be -1, so callers can pass it unchecked and get null.
  if (slot < 0 || slot > kPrinterSlots) return nullptr;
  return State().slots[slot].get();
}

// A new text replaces one not yet collected. The parameter is a string of its own, so text from
// TakeDeviceErrorText, which points into this same buffer, can be handed back here.
void SetDeviceErrorText(const std::string& text) {
  PrinterState& s = State();
  const size_t n = std::min<size_t>(text.size(), 132);
  std::memcpy(s.errorText, text.data(), n);
  s.errorText[n] = 0;
  s.errorPending = true;
}

// Gives each text out once. The pointer leads into the shared buffer and its content lasts until
// the next SetDeviceErrorText.
const char* TakeDeviceErrorText() {
  PrinterState& s = State();
  if (!s.errorPending) return nullptr;
  s.errorPending = false;
  return s.errorText;
}

void ReportApiFailure(const char* api, int code, const char* systemText, const char* module, int line) {
  char text[512];
  std::snprintf(text, sizeof text, "%s failed (LastError = %d).\n%s", api, code, systemText ? systemText : "");
  // The pending text is cut to 132 characters here, while the log below gets the system's text in
  // full.
  SetDeviceErrorText(text);
  LogOsError(api, kErrorClassWindows, code, module, line, systemText);
}

uint8_t ExecuteDeviceCommand(int32_t command, DeviceRequest* request) {
  PrinterDevice* device = nullptr;
  if (command != DeviceCommand::kPlaySound) {
    device = OsGetPrinterSlot(OsGetCurrentPrinterSlot());
    // The template is no open printer; treated as none, it is refused the commands that need one.
    if (device && OsGetCurrentPrinterSlot() == 0) device = nullptr;
    if (device && device->rawMode && !AllowedInRaw(command)) return Fail("Command not allowed in raw mode!");
    if (!device && !AllowedWithoutPrinter(command)) return Fail("Command requires the printer to be open!");
  }
  // kPlaySound arrives here with a null device, which its case in Run does not use.
  return Run(command, request, device) ? 1 : 0;
}

uint8_t OsOpenPrinterDevice(const std::string& deviceString, uint32_t flags, uint16_t printFlags, uint32_t* handle,
                            uint8_t* deviceClass) {
  PrinterState& s = State();
  PrinterDevice& t = Template();
  *handle = 0;
  *deviceClass = kDeviceClassPrinter;
  // The lowest free slot is sought before the template is touched, so a full table leaves the
  // settings for the next OPEN intact.
  int slot = 0;
  for (int i = 1; i <= kPrinterSlots && slot == 0; ++i)
    if (!s.slots[i]) slot = i;
  if (slot == 0) return Fail("Too many printers open!");
  SplitDeviceString(deviceString, &t);
  t.rawRequested = (flags & kDeviceFlagRaw) ? 1 : 0;
  t.escapesRequested = (flags & kDeviceFlagEscapes) ? 1 : 0;
  t.defined = (flags & kDeviceFlagDefined) ? 1 : 0;
  // The printer: the device string's printer part; a special path resolves to the name set
  // for the next OPEN, else to the default printer. There is no print dialog: a dynamic
  // printer for which the dialog would be shown counts as cancelled.
  std::string name = t.hasSpecPrinter ? t.specPrinter : "";
  const bool dynamic = name == "<DYNLP>" || name == "<DYNRP>";
  // The cancelled result is recorded in the template either way. It ends the OPEN only when the
  // flags ask for that; otherwise the printer is opened without a dialog. Failing here keeps the
  // template's printer name and DEVMODE, which are cleared further down.
  if (dynamic && !s.dialogDisabled && !s.properties.dialogNever) {
    t.dialogResult = 2;
    t.dialogError = 0;
    if (flags & kDeviceFlagErrorOnCancel) return Fail("The print dialog was cancelled");
  }
  // Any name that starts with '<' is resolved like an absent one.
  if (name.empty() || name[0] == '<') name = !t.printerName.empty() ? t.printerName : DefaultPrinterName();
  auto device = std::make_unique<PrinterDevice>();
  device->CopySettingsFrom(t);
  // The name, DEVMODE and device string serve one OPEN. They are cleared after the copy and before
  // the destination is opened, so an OPEN that fails there has used them up as well.
  t.printerName.clear();
  t.devMode.clear();
  t.devModeComplete = 0;
  t.specPrinter.clear(), t.specPort.clear(), t.specFace.clear(), t.specSize.clear();
  t.hasSpecPrinter = t.hasSpecPort = t.hasSpecFace = t.hasSpecSize = false;
  // Replaces the copied template name, which may be empty, by the one really used.
  device->printerName = name;
  device->printFlags = printFlags;
  device->escapeSequences = (t.escapeSequences || (flags & kDeviceFlagEscapes) || s.properties.enableEscapeSequences);
  device->rawMode = (t.rawMode || (flags & kDeviceFlagRaw) || s.properties.enableRawMode);
  if (device->rawMode) t.rawMode = 0;
  std::string error;
  const std::string title = s.hasTitle ? s.title : "KV/COBOL";
  // Opened before the canvas, whose sink writes to it.
  device->destination = PrintDestination::Open(name, device->rawMode, title, &error);
  if (!device->destination) return Fail(error.c_str());
  if (!device->rawMode) {
    // The sink keeps this address. It stays valid when the device moves into its slot, because
    // just the owning pointer moves, and the canvas that holds the sink belongs to the device
    // itself.
    PrinterDevice* raw = device.get();
    // Has to come before the canvas and the margins, which take their sizes from the capabilities.
    FillCapabilities(raw);
    int32_t width = raw->capabilities[caps::kHorzRes], height = raw->capabilities[caps::kVertRes];
    raw->canvas = PageCanvas::Create(
        [raw](const unsigned char* data, unsigned length) {
          std::string why;
          if (raw->destination->Write(data, length, &why)) return true;
          // Kept for DcClose, which prefers this cause to the canvas's own error text.
          raw->failureText = why;
          return false;
        },
        kPrinterDpi, width, height, &error);
    if (!raw->canvas) {
      device->destination->Abandon();
      return Fail(error.c_str());
    }
    raw->currentFont = StockDeviceFont();
    SelectPrinterFont(raw, true, false);
    if (raw->hasSpecFace || raw->hasSpecSize) {
      if (raw->hasSpecFace) CopyText(raw->currentFont.faceName, sizeof raw->currentFont.faceName, raw->specFace);
      raw->currentFont.charSet = 1;  // the default character set
      const long points = raw->hasSpecSize ? std::strtol(raw->specSize.c_str(), nullptr, 10) : 0;
      if (points > 0 && points < 10000) {
        // Points become pixels as points * dpi / 72, written in twentieths of a point: at 600 dpi,
        // 10 points give 83. The negative sign asks for the character height, not the cell height.
        raw->currentFont.height = -static_cast<int32_t>(points * kPrinterDpi * 20 / 1440);
      }
      // Width 0 lets the face choose its own. The font is selected once to measure it, then again
      // with the measured average width fixed in the description.
      raw->currentFont.width = 0;
      SelectPrinterFont(raw, false, false);
      raw->currentFont.width = raw->metrics.aveCharWidth;
      SelectPrinterFont(raw, true, false);
    }
    // Printing starts at the left margin, on the baseline of the first line, so that the whole
    // height of its letters lies below the top margin.
    raw->x = raw->capabilities[caps::kLeftMargin];
    raw->y = raw->capabilities[caps::kTopMargin] + raw->capabilities[caps::kTopOffset] + raw->metrics.ascent +
             raw->metrics.externalLeading;
  }
  // When the counter wraps from its highest value to 0, it is raised once more, so that the handle
  // becomes 1.
  device->deviceHandle = ++s.nextHandle == 0 ? ++s.nextHandle : s.nextHandle;
  *handle = device->deviceHandle;
  // The slot is taken at the very end: on the failures above, the local pointer releases the
  // half-built device and no slot has to be cleared.
  s.slots[slot] = std::move(device);
  s.current = slot;
  return 1;
}

uint8_t DcClose(uint32_t handle, uint8_t deviceClass) {
  (void)deviceClass;
  PrinterState& s = State();
  int slot = OsSelectPrinterSlotByHandle(handle);
  if (slot < 0) return 0;
  // Taken out of the table first, so the slot is free again even if the job cannot be finished.
  std::unique_ptr<PrinterDevice> device = std::move(s.slots[slot]);
  s.current = -1;
  bool ok = !device->failed;
  std::string error;
  if (device->canvas) {
    // Finish stands first in the condition and so runs for a job that has already failed, too; its
    // error is taken over only if there was none before.
    if (!device->canvas->Finish() && ok) {
      ok = false;
      error = !device->failureText.empty() ? device->failureText : device->canvas->ErrorText();
    }
    // Released before the destination, to which its sink refers.
    device->canvas.reset();
  }
  if (device->destination) {
    // Close delivers a complete job; after a failure the destination is told to abandon it.
    if (ok) {
      if (!device->destination->Close(&error)) ok = false;
    } else {
      device->destination->Abandon();
    }
  }
  if (!ok && error.empty()) error = !device->failureText.empty() ? device->failureText : "The print job failed";
  if (!ok) SetDeviceErrorText(error);
  if (!ok && !error.empty()) LogOsError("EndDoc", kErrorClassWindows, 0, kModule, __LINE__, error.c_str());
  return ok ? 1 : 0;
}

void ResetPrinterDevices() {
  PrinterState& s = State();
  // Printers still open are closed as usual, so their jobs are finished. Errors from this are
  // logged, but their pending text is dropped at the end.
  for (int i = 1; i <= kPrinterSlots; ++i)
    if (s.slots[i]) DcClose(s.slots[i]->deviceHandle, kDeviceClassPrinter);
  // A fresh template forgets the settings meant for the next OPEN. The handle counter goes on, so
  // a handle from before does not soon match a new printer.
  s.slots[0] = std::make_unique<PrinterDevice>();
  s.current = -1;
  s.dialogDisabled = 0;
  s.hasTitle = false;
  s.title.clear();
  s.errorPending = false;
}

}  // namespace zep::engine
