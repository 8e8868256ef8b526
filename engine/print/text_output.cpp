// Text output of the printer device: records with their carriage-control characters, the
// printer escape sequences, expanded and compressed print, code-page conversion, the fonts
// and their metrics. Faces come from fontconfig; a font description maps to a face, a
// character height and a horizontal scale that gives the requested average width.
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>

#include "engine/base/charsets.h"
#include "engine/print/page_canvas.h"
#include "engine/print/print_destination.h"
#include "engine/print/print_internal.h"
#include "engine/print/printer_device.h"

namespace zep::engine {

namespace {

// Tab, shift out, shift in and escape act as controls only while the device's escapeSequences is
// set; NUL, line feed, form feed and carriage return do so regardless.
constexpr uint8_t kNul = 0, kTab = 9, kLineFeed = 10, kFormFeed = 12, kCarriageReturn = 13;
constexpr uint8_t kShiftOut = 14, kShiftIn = 15, kEscape = 27;
constexpr double kCompressed = 1.65, kExpanded = 2.0;

// The name may fill its array without a terminating NUL, hence the bounded length. Without a name
// the high four bits choose the family and the low two the pitch: 0x10 gives the serif face even
// with pitch 2, while pitch 2 with another family gives the sans face.
std::string FamilyOf(const LogFont& font) {
  if (font.faceName[0]) return std::string(font.faceName, strnlen(font.faceName, sizeof font.faceName));
  const int family = font.pitchAndFamily & 0xF0;
  const int pitch = font.pitchAndFamily & 0x03;
  if (family == 0x10) return "Liberation Serif";
  if (family == 0x20 || pitch == 2) return "Liberation Sans";
  return "Liberation Mono";
}

// The metrics of a face at an em size of 1000 pixels, kept per face and style.
const FaceMetrics& UnitMetrics(const FaceSpec& face) {
  // Size, scale, underline and strike-out are left out of the key because they do not change these
  // metrics. Map entries stay in place when others are added, so the returned reference stays
  // valid. There is no lock; callers must be on one thread.
  static std::map<std::tuple<std::string, int, bool>, FaceMetrics> cache;
  auto key = std::make_tuple(face.family, face.weight, face.italic);
  auto found = cache.find(key);
  if (found != cache.end()) return found->second;
  FaceSpec unit = face;
  unit.emPixels = 1000;
  unit.xScale = 1;
  return cache.emplace(key, PageCanvas::Measure(unit)).first->second;
}

// Halves round away from zero: 26.5 gives 27 and -26.5 gives -27.
int32_t Round(double value) { return static_cast<int32_t>(std::lround(value)); }

// The face a font description draws with, and its metrics.
void Realize(const LogFont& font, int dpiY, FaceSpec* face, TextMetric* tm) {
  face->family = FamilyOf(font);
  face->weight = font.weight > 0 ? std::clamp(font.weight, 100, 1000) : 400;
  face->italic = font.italic != 0;
  face->underline = font.underline != 0;
  face->strikeOut = font.strikeOut != 0;
  // Family, weight and italic must be filled in before this, since they are the key of the cached
  // metrics.
  const FaceMetrics& unit = UnitMetrics(*face);
  // Cell height per em: an ascent of 833 and a descent of 300 give 1.133. The floor keeps the
  // division below sound when a face reports no height.
  const double cellRatio = std::max((unit.ascent + unit.descent) / 1000.0, 0.1);
  int32_t cell = 0;
  double em = 0;
  // A negative height is the em size, a positive one the whole cell, and zero asks for a sixth of
  // an inch. With a ratio of 1.133, -50 gives an em of 50 and a cell of 57, while 50 gives a cell
  // of 50 and an em of about 44.1.
  if (font.height < 0) {
    em = -static_cast<double>(font.height);
    cell = std::max(Round(em * cellRatio), 1);
  } else {
    cell = font.height > 0 ? font.height : std::max(dpiY / 6, 1);
    em = cell / cellRatio;
  }
  face->emPixels = em;
  const double natural = unit.averageWidth / 1000.0 * em;
  const int32_t width = font.width < 0 ? -font.width : font.width;
  // The characters are drawn on the cell grid of the metrics: a face is scaled so that its
  // average width is the whole-pixel width the metrics report, asked for or not.
  const int32_t average = width > 0 ? width : std::max(Round(natural), 1);
  // With a natural average of 26.48 pixels, a requested width of 30 scales by about 1.133; no
  // request rounds the average to 26 and scales by about 0.982.
  face->xScale = natural > 0 ? average / natural : 1.0;
  *tm = TextMetric{};
  tm->height = cell;
  // The rounded ascent is capped at the cell and the descent takes the remainder, so the two add
  // up to the height exactly.
  tm->ascent = std::min(Round(unit.ascent / 1000.0 * em), cell);
  tm->descent = cell - tm->ascent;
  tm->internalLeading = std::max(cell - Round(em), 0);
  tm->externalLeading = 0;
  tm->aveCharWidth = average;
  tm->maxCharWidth = std::max(Round(unit.maximumWidth / 1000.0 * em * face->xScale), tm->aveCharWidth);
  tm->weight = face->weight;
  tm->overhang = 0;
  tm->digitizedAspectX = tm->digitizedAspectY = kPrinterDpi;
  tm->firstChar = 30;
  tm->lastChar = 255;
  tm->defaultChar = 31;
  tm->breakChar = 32;
  tm->italic = font.italic;
  tm->underlined = font.underline;
  tm->struckOut = font.strikeOut;
  // Bit 0 set means a variable pitch; 0x06 a vector TrueType face; the family in the high bits.
  const uint8_t family = unit.monospace ? 0x30 : ((font.pitchAndFamily & 0xF0) ? (font.pitchAndFamily & 0xF0) : 0x20);
  // A monospaced face gives 0x36; a variable one without a requested family gives 0x27.
  tm->pitchAndFamily = static_cast<uint8_t>(family | 0x06 | (unit.monospace ? 0 : 1));
  tm->charSet = font.charSet;
}

// The characters of a run as UTF-8, read in the font's code page.
std::string Utf8Of(const uint8_t* text, size_t length, bool oem) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    uint32_t c = oem ? OemCodePageToUnicode(text[i]) : AnsiCodePageToUnicode(text[i]);
    // A zero from the table means no mapping: bytes below 0x80 stand for themselves, others become
    // the replacement character U+FFFD. A NUL byte is still zero after that and turns into a
    // blank.
    if (c == 0) c = text[i] < 0x80 ? text[i] : 0xFFFD;
    if (c == 0) c = ' ';
    // One to three bytes are enough for code points up to U+FFFF, which the tables must not
    // exceed. U+00E9 becomes C3 A9.
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The face of the device's current font (as the last font selection realized it).
FaceSpec CurrentFace(PrinterDevice* device) {
  FaceSpec face;
  TextMetric unused;
  // The metrics go to a throwaway, so measuring or drawing text leaves the device's own metrics
  // alone.
  Realize(device->currentFont, device->capabilities[caps::kLogPixelsY], &face, &unused);
  return face;
}

// The character cell scaled by a pitch factor (compressed divides, expanded multiplies).
void ScaleCell(PrinterDevice* device, double factor, bool divide) {
  // The realized metrics are the base because currentFont may hold a zero width or a negative
  // height. Only currentFont changes here; the caller has to select the font afterwards. A cell of
  // 30 by 50 becomes 18 by 30 compressed and 60 by 100 expanded, fractions cut off.
  const double w = device->metrics.aveCharWidth, h = device->metrics.height;
  device->currentFont.width = static_cast<int32_t>(divide ? w / factor : w * factor);
  device->currentFont.height = static_cast<int32_t>(divide ? h / factor : h * factor);
  // Zero would ask Realize for a default size, so the smallest cell is one pixel.
  if (device->currentFont.width < 1) device->currentFont.width = 1;
  if (device->currentFont.height < 1) device->currentFont.height = 1;
}

// Moves to the start of the next line. The advance is taken before EndPitchMode can change the
// font, so it belongs to the line just ended. A set linesPerInch replaces the font's line height:
// 300 dpi at 8 lines gives 37.5, rounded to 38.
void NewLine(PrinterDevice* device) {
  int32_t advance = device->LineHeight();
  if (device->linesPerInch > 0)
    advance = static_cast<int32_t>(device->capabilities[caps::kLogPixelsY] / double(device->linesPerInch) + 0.5);
  device->y += std::max(advance, 0);
  device->x = device->capabilities[caps::kLeftMargin];
  EndPitchMode(device);
  // y is the baseline, so the page is full when the descent below it would pass the page height.
  if (device->y + device->metrics.descent > device->capabilities[caps::kPageHeight]) PrinterNewPage(device);
}

// Puts margins, line spacing, page length, paper settings and font back to their defaults. The
// current page keeps its size: portrait and paper source 1 are only noted in the DEVMODE, and
// resetPending has the next PrinterNewPage apply them.
void ApplyReset(PrinterDevice* device) {
  device->capabilities[caps::kLeftMargin] = 0;
  device->capabilities[caps::kTopMargin] = 0;
  device->linesPerInch = 0;
  device->keepPositionOnce = 0;
  device->capabilities[caps::kPageHeight] = device->capabilities[caps::kVertRes];
  if (!device->devMode.empty()) {
    SetDevModeWord(device->devMode, devmode::kOrientation, 1);
    SetDevModeWord(device->devMode, devmode::kDefaultSource, 1);
    uint32_t fields = DevModeLong(device->devMode.data(), devmode::kFields);
    SetDevModeLong(device->devMode.data(), devmode::kFields,
                   fields | devmode::kFieldOrientation | devmode::kFieldDefaultSource);
    device->resetPending = 1;
  }
  if (device->defaultFontPresent) device->currentFont = device->defaultFont;
  // The font has already been replaced, so the mode is cleared directly and not through
  // EndPitchMode.
  device->pitchMode = 0;
  SelectPrinterFont(device, false, false);
}

// One escape sequence at text[0] (ESC); answers the count consumed.
size_t Escape(PrinterDevice* device, const uint8_t* text, size_t left) {
  // A sequence cut off by the end of the text is swallowed, not continued in the next write.
  // Answering 1 instead drops only the ESC, and the characters after it print as text.
  if (left < 2) return left;
  const uint8_t introducer = text[1];
  if (introducer == 'E') {
    ApplyReset(device);
    return 2;
  }
  if (introducer == '9') {
    device->capabilities[caps::kLeftMargin] = 0;
    device->capabilities[caps::kTopMargin] = 0;
    return 2;
  }
  if (introducer == '&') {
    if (left < 3) return 1;
    const uint8_t group = text[2];
    if (group != 'a' && group != 'k' && group != 'l') return 1;
    if (left < 5) return left;
    // The parameter is one signed binary byte, not digits: 0x06 is 6 and 0xFF is -1.
    const int n = static_cast<int8_t>(text[3]);
    const uint8_t letter = text[4];
    const int32_t cellWidth = device->metrics.aveCharWidth;
    const int32_t lineHeight = device->LineHeight();
    if (group == 'a' && letter == 'L') {
      // Columns of the current font: 10 at a cell width of 30 give 300 pixels. x does not move;
      // the margin counts from the next return to the line start, and a new page clears it.
      device->capabilities[caps::kLeftMargin] = std::max(n, 0) * cellWidth;
    } else if (group == 'k' && letter == 'H') {
      // Zero or less leaves no tab stops. The next font selection sets the width back to eight
      // characters.
      device->tabWidth = n * cellWidth;
    } else if (group == 'l') {
      switch (letter) {
        case 'D':
          device->linesPerInch = std::max(n, 0);
          break;
        case 'E':
          // Lines at the current line height; used when the next page places its first baseline.
          device->capabilities[caps::kTopMargin] = std::max(n, 0) * lineHeight;
          break;
        case 'F':
          // The page length at which NewLine breaks the page, at least one line. The paper size is
          // not touched.
          device->capabilities[caps::kPageHeight] = std::max(n, 1) * std::max(lineHeight, 1);
          break;
        case 'H':
          if (EnsureDevMode(device)) {
            // Paper sources other than 1 to 11, 14 and 15 are replaced by 1. The change waits for
            // the next page.
            const bool known = (n >= 1 && n <= 11) || n == 14 || n == 15;
            SetDevModeWord(device->devMode, devmode::kDefaultSource, static_cast<uint16_t>(known ? n : 1));
            SetDevModeLong(device->devMode.data(), devmode::kFields,
                           DevModeLong(device->devMode.data(), devmode::kFields) | devmode::kFieldDefaultSource);
            device->resetPending = 1;
          }
          break;
        case 'O':
          if (EnsureDevMode(device)) {
            // Parameter 1 means landscape, stored as orientation 2; other values mean portrait.
            SetDevModeWord(device->devMode, devmode::kOrientation, n == 1 ? 2 : 1);
            SetDevModeLong(device->devMode.data(), devmode::kFields,
                           DevModeLong(device->devMode.data(), devmode::kFields) | devmode::kFieldOrientation);
            device->resetPending = 1;
          }
          break;
        default:
          break;
      }
    }
    // A known group with an unknown letter is consumed whole and has no effect.
    return 5;
  }
  if (introducer == '(') {
    if (left < 3) return left;
    if (text[2] != 's') return 1;
    if (left < 5) return left;
    const int n = static_cast<int8_t>(text[3]);
    const uint8_t letter = text[4];
    if (letter == 'H') {
      // Characters per inch to a cell width: 10 at 300 dpi give 30 pixels. Zero and negative
      // values end up as 1. The new size also goes into the default font, so ending a pitch mode
      // keeps it.
      device->currentFont.width = n == 0 ? 1 : std::max(device->capabilities[caps::kLogPixelsX] / n, 1);
      SelectPrinterFont(device, false, true);
    } else if (letter == 'V') {
      device->currentFont.height = n == 0 ? 1 : std::max(device->capabilities[caps::kLogPixelsY] / n, 1);
      SelectPrinterFont(device, false, true);
    } else if (letter == 'S') {
      // Styles start from the default font instead of adding to the current one, so a parameter of
      // 0 returns to plain text and 3 gives bold italic.
      if (device->defaultFontPresent) device->currentFont = device->defaultFont;
      device->pitchMode = 0;
      if (n & 1) device->currentFont.italic = 1;
      if (n & 2) device->currentFont.weight = 700;
      if (n & 4) device->currentFont.underline = 1;
      if (n & 8) ScaleCell(device, kCompressed, true);
      if (n & 16) ScaleCell(device, kExpanded, false);
      SelectPrinterFont(device, false, false);
    }
    return 5;
  }
  return 1;
}

// Consumes the control characters at the start of the text; answers the count consumed.
size_t ProcessControlCharacters(PrinterDevice* device, const uint8_t* text, size_t length) {
  size_t at = 0;
  const bool escapes = device->escapeSequences != 0;
  while (at < length) {
    const uint8_t c = text[at];
    if (c == kNul) {
      ++at;
    } else if (c == kLineFeed) {
      NewLine(device);
      ++at;
    } else if (c == kCarriageReturn) {
      // A carriage return as the last byte does not move x, so the position after the text is
      // kept.
      if (at + 1 < length) {
        device->x = device->capabilities[caps::kLeftMargin];
        EndPitchMode(device);
      }
      ++at;
    } else if (c == kFormFeed) {
      PrinterNewPage(device);
      ++at;
    } else if (escapes && c == kTab) {
      const int32_t margin = device->capabilities[caps::kLeftMargin];
      // Goes to the next stop counted from the left margin, also from a position right on a stop:
      // with margin 0 and width 240, both 240 and 250 lead to 480.
      if (device->tabWidth > 0)
        device->x = margin + ((device->x - margin) / device->tabWidth + 1) * device->tabWidth;
      else
        device->x += std::max(device->metrics.aveCharWidth, 1);  // no tab stops: one character on
      ++at;
    } else if (escapes && c == kShiftOut) {
      // Shift out widens normal print, but from compressed print it only leads back to normal; a
      // repeated one does nothing. Shift in mirrors this. The default font is not updated, so
      // EndPitchMode can restore it.
      if (device->pitchMode == 0) {
        ScaleCell(device, kExpanded, false);
        device->pitchMode = 1;
        SelectPrinterFont(device, false, false);
      } else if (device->pitchMode == 2) {
        EndPitchMode(device);
      }
      ++at;
    } else if (escapes && c == kShiftIn) {
      if (device->pitchMode == 0) {
        ScaleCell(device, kCompressed, true);
        device->pitchMode = 2;
        SelectPrinterFont(device, false, false);
      } else if (device->pitchMode == 1) {
        EndPitchMode(device);
      }
      ++at;
    } else if (escapes && c == kEscape) {
      // Escape answers at least 1 and at most what is left, so the loop advances and stays within
      // the text.
      at += Escape(device, text + at, length - at);
    } else {
      break;
    }
  }
  return at;
}

// Must stop at no character that ProcessControlCharacters leaves unconsumed. Then a run after it
// has at least one character, and the loop in WriteDCLocal moves on every time.
size_t CountPrintableRun(const uint8_t* text, size_t length, const PrinterDevice* device) {
  size_t n = 0;
  for (; n < length; ++n) {
    const uint8_t c = text[n];
    if (c == kLineFeed || c == kCarriageReturn || c == kFormFeed) break;
    if (device->escapeSequences && (c == kEscape || c == kTab || c == kNul || c == kShiftIn || c == kShiftOut)) break;
  }
  return n;
}

// The page size in pixels that the DEVMODE asks for (Letter, portrait, by default).
void PageSize(const PrinterDevice* device, int32_t* width, int32_t* height) {
  double w = 8.5, h = 11.0;  // inches
  // A DEVMODE shorter than the full structure is not read at all. Each value counts only when its
  // bit in the fields is set.
  if (device->devMode.size() >= kDevModeSize) {
    const uint32_t fields = DevModeLong(device->devMode.data(), devmode::kFields);
    const uint16_t paper = DevModeWord(device->devMode, devmode::kPaperSize);
    if (fields & devmode::kFieldPaperSize) {
      switch (paper) {
        case 5:
          w = 8.5, h = 14;
          break;
        case 7:
          w = 7.25, h = 10.5;
          break;
        case 8:
          w = 297 / 25.4, h = 420 / 25.4;
          break;
        case 9:
          w = 210 / 25.4, h = 297 / 25.4;
          break;
        case 11:
          w = 148 / 25.4, h = 210 / 25.4;
          break;
        default:
          break;
      }
    }
    const uint16_t length = DevModeWord(device->devMode, devmode::kPaperLength);
    const uint16_t widthTenths = DevModeWord(device->devMode, devmode::kPaperWidth);
    // Explicit sizes are in tenths of a millimetre and override the paper code: 2970 / 254 is
    // about 11.69 inches.
    if ((fields & devmode::kFieldPaperLength) && length > 0) h = length / 254.0;
    if ((fields & devmode::kFieldPaperWidth) && widthTenths > 0) w = widthTenths / 254.0;
    // Swapped last, so that landscape applies to explicit sizes as well.
    if ((fields & devmode::kFieldOrientation) && DevModeWord(device->devMode, devmode::kOrientation) == 2)
      std::swap(w, h);
  }
  *width = static_cast<int32_t>(w * kPrinterDpi);
  *height = static_cast<int32_t>(h * kPrinterDpi);
}

// Only the first failure sets the error text; later ones do not overwrite it. The device's own
// text goes before the canvas's.
void Failure(PrinterDevice* device) {
  if (!device->failed) {
    device->failed = true;
    SetDeviceErrorText(!device->failureText.empty() ? device->failureText
                       : device->canvas             ? device->canvas->ErrorText()
                                                    : std::string("The printer is not ready"));
  }
}

}  // namespace

// Six lines and ten characters to the inch; the positive height is a cell height to Realize.
LogFont StockDeviceFont() {
  LogFont font;
  font.height = kPrinterDpi / 6;
  font.width = kPrinterDpi / 10;
  font.weight = 400;
  font.pitchAndFamily = 0x31;  // fixed pitch, modern
  std::strcpy(font.faceName, "Liberation Mono");
  return font;
}

// Derives all sizes from PageSize, with the whole sheet printable: no physical offsets, and a top
// offset of zero. The page height is set as well, which undoes a page length given by an escape
// sequence.
void FillCapabilities(PrinterDevice* device) {
  int32_t width = 0, height = 0;
  PageSize(device, &width, &height);
  int32_t* c = device->capabilities;
  c[caps::kDriverVersion] = 0x400;
  c[caps::kTechnology] = 2;  // raster printer
  c[caps::kHorzSize] = static_cast<int32_t>(width * 25.4 / kPrinterDpi);
  c[caps::kVertSize] = static_cast<int32_t>(height * 25.4 / kPrinterDpi);
  c[caps::kHorzRes] = width;
  c[caps::kVertRes] = height;
  c[caps::kPageHeight] = height;
  c[caps::kPhysicalWidth] = width;
  c[caps::kPhysicalHeight] = height;
  c[caps::kTopOffset] = (c[caps::kPhysicalHeight] - height) / 2;
  c[caps::kLogPixelsX] = c[caps::kLogPixelsY] = kPrinterDpi;
  c[caps::kAspectX] = c[caps::kAspectY] = kPrinterDpi;
  c[caps::kAspectXY] = static_cast<int32_t>(std::sqrt(2.0) * kPrinterDpi);
  c[caps::kPhysicalOffsetX] = c[caps::kPhysicalOffsetY] = 0;
  c[caps::kScalingX] = c[caps::kScalingY] = 0;
  c[caps::kRasterCaps] = 0x7E99;
}

// The new DEVMODE has no field bits set, so PageSize keeps its defaults until a caller sets a
// value together with its bit.
bool EnsureDevMode(PrinterDevice* device) {
  if (!device->devMode.empty()) return true;
  device->devMode.assign(kDevModeSize, 0);
  SetDevModeWord(device->devMode, devmode::kSize, kDevModeSize);
  SetDevModeWord(device->devMode, devmode::kSpecVersion, 0x401);
  device->devModeComplete = 0;
  return true;
}

// Everything derived from currentFont is renewed here: metrics, the choice of code page (character
// set 255 is OEM) and the tab width, which drops a width set by an escape sequence.
void UpdatePrinterMetrics(PrinterDevice* device) {
  FaceSpec face;
  Realize(device->currentFont, device->capabilities[caps::kLogPixelsY], &face, &device->metrics);
  device->metricsValid = 1;
  device->fontIsOem = device->metrics.charSet == 255;
  device->tabWidth = 8 * device->metrics.aveCharWidth;
}

// Has to follow every change of currentFont, or metrics and drawn text would disagree.
// keepAsDefault makes the font the one that resets and EndPitchMode return to; updateDefaultSize
// passes on height and width only, not the style.
bool SelectPrinterFont(PrinterDevice* device, bool keepAsDefault, bool updateDefaultSize) {
  device->fontSelected = true;
  UpdatePrinterMetrics(device);
  if (keepAsDefault) {
    device->defaultFont = device->currentFont;
    device->defaultFontPresent = 1;
    device->pitchMode = 0;
  }
  if (updateDefaultSize && device->defaultFontPresent) {
    device->defaultFont.height = device->currentFont.height;
    device->defaultFont.width = device->currentFont.width;
  }
  return true;
}

void EndPitchMode(PrinterDevice* device) {
  // Without a pitch mode the font must stay: this runs at every line start, and restoring the
  // default would lose styles chosen by escape sequences.
  if (device->pitchMode == 0) return;
  device->pitchMode = 0;
  if (device->defaultFontPresent) device->currentFont = device->defaultFont;
  SelectPrinterFont(device, false, false);
}

bool PrinterNewPage(PrinterDevice* device) {
  if (!device->canvas) return false;
  int32_t width = device->capabilities[caps::kHorzRes], height = device->capabilities[caps::kVertRes];
  // A changed paper or orientation takes effect only here, because a page already begun keeps its
  // size.
  if (device->resetPending) {
    device->resetPending = 0;
    int32_t newWidth = 0, newHeight = 0;
    PageSize(device, &newWidth, &newHeight);
    if (newWidth != width || newHeight != height) {
      const int32_t left = device->capabilities[caps::kLeftMargin], top = device->capabilities[caps::kTopMargin];
      FillCapabilities(device);
      device->capabilities[caps::kLeftMargin] = left;
      device->capabilities[caps::kTopMargin] = top;
      width = newWidth;
      height = newHeight;
    }
  }
  bool drawn = device->canvas->NextPage(width, height);
  device->capabilities[caps::kLeftMargin] = 0;
  device->keepPositionOnce = 0;
  device->x = 0;
  // Has to come before y is computed, since it may change the metrics used there.
  EndPitchMode(device);
  // y is the first line's baseline: without margin or leading, a height of 50 and a descent of 11
  // give 39.
  device->y = device->capabilities[caps::kTopMargin] + device->capabilities[caps::kTopOffset] + device->metrics.height -
              device->metrics.descent + device->metrics.externalLeading;
  if (!drawn) Failure(device);
  return drawn;
}

// Measures with the current font and code page as drawing does, without moving the position.
// Control characters are not interpreted.
int32_t PrinterTextExtent(PrinterDevice* device, const uint8_t* text, size_t length) {
  if (!device->canvas || length == 0) return 0;
  return Round(device->canvas->TextWidth(CurrentFace(device), Utf8Of(text, length, device->fontIsOem)));
}

// Writes one piece of text at the current position. length is counted down as text is consumed, so
// it holds what is left, 0 after success. The text buffer may be changed in place. A device that
// has failed refuses further writes and repeats its error text.
uint8_t WriteDCLocal(uint32_t handle, uint8_t* text, uint16_t* length, uint8_t positioned) {
  // Selecting the slot comes first, since the device is then fetched through the current slot.
  if (OsSelectPrinterSlotByHandle(handle) < 0) return 0;
  PrinterDevice* device = OsGetPrinterSlot(OsGetCurrentPrinterSlot());
  if (!device) return 0;
  if (device->failed) {
    SetDeviceErrorText(!device->failureText.empty() ? device->failureText
                       : device->canvas             ? device->canvas->ErrorText()
                                                    : std::string("The print job failed"));
    return 0;
  }
  if (positioned == 0) {
    // Unpositioned text starts at the left margin, unless keepPositionOnce spares this one write.
    if (device->keepPositionOnce) {
      device->keepPositionOnce = 0;
    } else {
      device->x = device->capabilities[caps::kLeftMargin];
      EndPitchMode(device);
    }
  }
  // Raw bytes go to the destination as they are: no controls, conversion or canvas.
  if (device->rawMode) {
    std::string error;
    if (!device->destination || !device->destination->Write(text, *length, &error)) {
      device->failed = true;
      SetDeviceErrorText(error.empty() ? "The printer is not ready" : error);
      return 0;
    }
    *length = 0;
    return 1;
  }
  // NULs become blanks and take up a column, unless escape sequences and enableNulls are both on;
  // then they are skipped without moving x.
  if (!(device->escapeSequences && ThePrinterProperties().enableNulls)) {
    for (uint16_t i = 0; i < *length; ++i)
      if (text[i] == 0) text[i] = ' ';
  }
  const FaceSpec* face = nullptr;
  FaceSpec current;
  size_t at = 0;
  // Each round consumes the control characters, then draws the run up to the next one.
  while (*length > 0) {
    size_t consumed = ProcessControlCharacters(device, text + at, *length);
    at += consumed;
    *length = static_cast<uint16_t>(*length - consumed);
    if (*length == 0) break;
    size_t n = CountPrintableRun(text + at, *length, device);
    if (n > 0) {
      uint8_t* run = text + at;
      // Converted in place and only within the run, so control and escape bytes are interpreted
      // unconverted. Flag 8 serves an OEM font, flag 4 any other.
      if ((device->printFlags & 8) && device->fontIsOem)
        AnsiToOem(reinterpret_cast<char*>(run), reinterpret_cast<char*>(run), static_cast<long>(n));
      else if ((device->printFlags & 4) && !device->fontIsOem)
        OemToAnsi(reinterpret_cast<char*>(run), reinterpret_cast<char*>(run), static_cast<long>(n));
      // Taken anew for each run, because the controls before it may have changed the font.
      current = CurrentFace(device);
      face = &current;
      const std::string utf8 = Utf8Of(run, n, device->fontIsOem);
      device->canvas->Text(*face, device->x, device->y, utf8, device->textColor);
      // The advance is rounded, so each run starts on a whole pixel.
      device->x += Round(device->canvas->TextWidth(*face, utf8));
      at += n;
      *length = static_cast<uint16_t>(*length - n);
    }
  }
  // The drawing calls return nothing, so their failures are collected once here.
  if (device->canvas->Failed()) {
    Failure(device);
    return 0;
  }
  // NewLine ignores the result of a page break, so a failure there is seen only in this flag.
  return device->failed ? 0 : 1;
}

}  // namespace zep::engine
