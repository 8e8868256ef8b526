#pragma once
// Drawing: device contexts on cairo surfaces, pens, brushes, fonts through Pango, bitmaps.
// Logical units are pixels at 96 dots per inch (MM_TEXT) or hundredths of a millimetre with y
// growing upward (MM_HIMETRIC). Text is UTF-8.
#include <cairo.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window/gdi_constants.h"
#include "platform/window/types.h"

namespace zep::window {

struct LOGFONT {
  int32_t lfHeight = 0;  // < 0: character height; > 0: cell height; 0: the default
  int32_t lfWidth = 0;
  int32_t lfEscapement = 0;
  int32_t lfOrientation = 0;
  int32_t lfWeight = 0;
  uint8_t lfItalic = 0;
  uint8_t lfUnderline = 0;
  uint8_t lfStrikeOut = 0;
  uint8_t lfCharSet = 0;
  uint8_t lfOutPrecision = 0;
  uint8_t lfClipPrecision = 0;
  uint8_t lfQuality = 0;
  uint8_t lfPitchAndFamily = 0;
  std::string lfFaceName;
};

struct TEXTMETRIC {
  int32_t tmHeight = 0;
  int32_t tmAscent = 0;
  int32_t tmDescent = 0;
  int32_t tmInternalLeading = 0;
  int32_t tmExternalLeading = 0;
  int32_t tmAveCharWidth = 0;
  int32_t tmMaxCharWidth = 0;
  int32_t tmWeight = 0;
  uint8_t tmItalic = 0;
  uint8_t tmUnderlined = 0;
  uint8_t tmStruckOut = 0;
  uint8_t tmPitchAndFamily = 0;
  uint8_t tmCharSet = 0;
  uint8_t tmFirstChar = 0;
  uint8_t tmLastChar = 0;
  uint8_t tmDefaultChar = 0;
  uint8_t tmBreakChar = 0;
};

// The installed family that stands for a face name of the platform ("Arial" is drawn with
// "Liberation Sans"); a face the table does not know is asked of fontconfig as it is.
std::string SubstituteFace(const std::string& face);
// Families fontconfig knows, each once, sorted; visit returns false to stop.
int EnumFontFamilies(const std::function<bool(const std::string&)>& visit);

HPEN CreatePen(int style, int width, COLORREF colour);
HBRUSH CreateSolidBrush(COLORREF colour);
HBRUSH CreateHatchBrush(int hatch, COLORREF colour);
HFONT CreateFontIndirect(const LOGFONT& font);
bool GetObjectFont(HFONT font, LOGFONT& out);
bool GetObjectBrushColour(HBRUSH brush, COLORREF& out);  // the colour a brush paints with
HGDIOBJ GetStockObject(int index);
bool DeleteObject(HGDIOBJ object);  // refused for stock objects and objects selected into a DC
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
HBITMAP CreateBitmapFromSurface(cairo_surface_t* surface);  // takes a reference
bool GetBitmapSize(HBITMAP bitmap, SIZE& out);
// A picture from a file (flags must hold LR_LOADFROMFILE: the layer has no resources; the
// IMAGE_* and LR_* codes are in control_codes.h): IMAGE_BITMAP a BMP file, IMAGE_ICON or
// IMAGE_CURSOR an ICO or CUR file's image nearest cx (0: SM_CXICON with LR_DEFAULTSIZE, else
// the largest). A size given that differs from the image's stretches it. An icon is held as a
// bitmap whose transparent pixels BitBlt leaves alone. 0 when the file cannot be read, with
// the reason in *reason when given. instance is not used.
HANDLE LoadImage(uint32_t instance, const std::string& name, UINT type, int cx, int cy, UINT flags,
                 std::string* reason = nullptr);
bool DestroyIcon(HICON icon);
// A bitmap from the bytes of a BMP file held in memory (a picture archive's entry); 0 when
// they are not a bitmap the reader takes.
HBITMAP LoadBitmapFromMemory(const std::vector<uint8_t>& bmp, std::string* reason = nullptr);

HDC GetDC(HWND hwnd);        // the client area (hwnd 0: the screen)
HDC GetWindowDC(HWND hwnd);  // the whole window
int ReleaseDC(HWND hwnd, HDC dc);
HDC CreateCompatibleDC(HDC dc);  // a memory DC holding a 1x1 bitmap until one is selected
HDC CreateIC();                  // an information context: metrics and extents, no drawing
bool DeleteDC(HDC dc);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);  // the object it replaces
HGDIOBJ GetCurrentObject(HDC dc, int objectType);  // OBJ_PEN, OBJ_BRUSH, OBJ_FONT, OBJ_BITMAP

COLORREF SetTextColor(HDC dc, COLORREF colour);
COLORREF SetBkColor(HDC dc, COLORREF colour);
int SetBkMode(HDC dc, int mode);
int SetMapMode(HDC dc, int mode);
int GetMapMode(HDC dc);
bool SetViewportOrgEx(HDC dc, int x, int y, POINT* old);
int GetDeviceCaps(HDC dc, int index);
bool LPtoDP(HDC dc, POINT* points, int count);
bool DPtoLP(HDC dc, POINT* points, int count);

bool MoveToEx(HDC dc, int x, int y, POINT* old);
bool LineTo(HDC dc, int x, int y);
bool Rectangle(HDC dc, int left, int top, int right, int bottom);
bool Ellipse(HDC dc, int left, int top, int right, int bottom);
// A rectangle whose corners are quarters of an ellipse of cornerWidth x cornerHeight.
bool RoundRect(HDC dc, int left, int top, int right, int bottom, int cornerWidth, int cornerHeight);
bool Polygon(HDC dc, const POINT* points, int count);
int FillRect(HDC dc, const RECT& rect, HBRUSH brush);
int FrameRect(HDC dc, const RECT& rect, HBRUSH brush);
COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour);
COLORREF GetPixel(HDC dc, int x, int y);  // 0xFFFFFFFF outside the surface

bool TextOut(HDC dc, int x, int y, std::string_view text);
int DrawText(HDC dc, std::string_view text, RECT& rect, UINT format);  // the text's height
bool GetTextExtentPoint32(HDC dc, std::string_view text, SIZE& out);
bool GetTextMetrics(HDC dc, TEXTMETRIC& out);
// The surface keeps 24-bit colour, so any colour is its own nearest; 0xFFFFFFFF for a bad DC.
COLORREF GetNearestColor(HDC dc, COLORREF colour);
// The system font's average character width (low word) and height (high word).
int32_t GetDialogBaseUnits();

bool BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, uint32_t rop);
bool StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, int sw, int sh,
                uint32_t rop);

// For the layer's own drawing: a brush for a class background (a brush, or a colour index + 1).
HBRUSH BackgroundBrush(HBRUSH classBackground);

}  // namespace zep::window
