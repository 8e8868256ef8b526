/*
 * Runs the terminal's application window: it creates the frame and the view windows, paints the
 * cell model, and turns keys, mouse and menu choices into terminal input. Window procedures reach
 * the one live object through a file-level pointer and pass messages to FrameMessage and
 * ViewMessage. Commands arrive there as blocking messages and go to the terminal or the panel
 * engine. views_ holds the main screen first and the pop-ups after it; the shared cell size,
 * scroll offsets and resizing_ flag tie painting, layout and resizing together.
 */
#include "guife/guife_view.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "guife/code_pages.h"
#include "guife/find_file.h"
#include "guife/key_codes.h"
#include "guife/panel_engine.h"
#include "platform/image_files.h"
#include "platform/window/clipboard.h"
#include "platform/window/control_codes.h"
#include "platform/window/controls.h"
#include "platform/window/menu.h"
#include "platform/message_box.h"
#include "platform/window/caret.h"
#include "platform/window/gdi.h"
#include "platform/window/message_box.h"
#include "platform/window/metrics.h"
#include "platform/window/window.h"

namespace zep::guife {

namespace {

using namespace zep::window;
using prop::Prop;

constexpr uint64_t kEntryTimerId = 1;
constexpr uint64_t kRefreshTimerId = 2;
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 400;
constexpr const char* kToolbarClass = "KVToolBar";
constexpr uint32_t kStopIcon = 0x10;  // MB_ICONSTOP

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
  constexpr uint64_t kLargestArchive = 16u << 20;
  return platform::ReadWholeFile(path, kLargestArchive, &bytes, nullptr);
}

// Window procedures are plain functions, so they find the object here. The constructor sets it
// before creating the frame and the destructor clears it last, after the windows have gone.
GuifeView* application = nullptr;

LRESULT FrameProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // During creation Frame() does not yet name this window, and after WM_DESTROY it no longer does;
  // such messages get the default handling.
  if (application != nullptr && application->Frame() == hwnd) return application->FrameMessage(message, wParam, lParam);
  return DefWindowProc(hwnd, message, wParam, lParam);
}

LRESULT ViewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (application != nullptr) return application->ViewMessage(hwnd, message, wParam, lParam);
  return DefWindowProc(hwnd, message, wParam, lParam);
}

// The toolbar's strip hands its buttons' clicks to the frame; the pointer on the strip has
// left every button.
LRESULT ToolbarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND && application != nullptr) return SendMessage(application->Frame(), message, wParam, lParam);
  if (message == WM_MOUSEMOVE && application != nullptr) application->ToolbarPointer(0, message, wParam, lParam);
  return DefWindowProc(hwnd, message, wParam, lParam);
}

// The toolbar's buttons tell the window where the pointer is (their prompt and tooltip), then
// behave as buttons.
WNDPROC buttonProc = nullptr;
LRESULT ToolbarButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (application != nullptr) application->ToolbarPointer(hwnd, message, wParam, lParam);
  return buttonProc != nullptr ? CallWindowProc(buttonProc, hwnd, message, wParam, lParam)
                               : DefWindowProc(hwnd, message, wParam, lParam);
}

}  // namespace

void GuifeView::RegisterClasses() {
  static bool done = false;
  if (done) return;
  done = true;
  WNDCLASS frame;
  frame.lpszClassName = kFrameClass;
  frame.lpfnWndProc = FrameProc;
  frame.hbrBackground = static_cast<HBRUSH>(COLOR_WINDOW + 1);
  RegisterClass(frame);
  WNDCLASS view;
  view.lpszClassName = kViewClass;
  view.lpfnWndProc = ViewProc;
  // Without this style no WM_LBUTTONDBLCLK would reach the view, and double-click selection and
  // paste would stop working.
  view.style = CS_DBLCLKS;
  RegisterClass(view);
  WNDCLASS toolbar;
  toolbar.lpszClassName = kToolbarClass;
  toolbar.lpfnWndProc = ToolbarProc;
  toolbar.hbrBackground = static_cast<HBRUSH>(COLOR_BTNFACE + 1);
  RegisterClass(toolbar);
}

GuifeView::GuifeView(HWND hostWindow) : terminal_(*this), host_(hostWindow) {
  RegisterClasses();
  application = this;
  frame_ = CreateWindowEx(0, kFrameClass, "KV/COBOL", WS_OVERLAPPEDWINDOW, 0, 0, kDefaultWidth, kDefaultHeight, 0, 0);
  // The font comes first: ApplyProperties compares the properties with font_, and later layout
  // divides by the cell size.
  MakeFont();
  LoadColours();
  // Before the screen exists the properties give the title, the menus and the texts.
  ApplyProperties(false);
  const int32_t state = terminal_.Properties().Value(Prop::kMainWindow);
  const int show = state == prop::kHidden      ? SW_HIDE
                   : state == prop::kMinimized ? SW_MINIMIZE
                   : state == prop::kMaximized ? SW_SHOWMAXIMIZED
                                               : SW_SHOW;
  ShowWindow(frame_, show);
  if (show != SW_HIDE) SetActiveWindow(frame_);
  // Published last: until the handle is set the exported commands return without sending, so none
  // reaches a half-built window.
  SetApplicationWindow(frame_);
}

// The handle is withdrawn before the windows go, so that new commands are turned away. The frame
// may already have been destroyed by WM_CLOSE or CloseApplication, in which case WM_DESTROY has
// set frame_ to 0 and the IsWindow test skips it. The host is told after that, and application is
// cleared at the end so that a WM_DESTROY sent from here still reaches FrameMessage.
GuifeView::~GuifeView() {
  destroying_ = true;
  panel_.reset();
  SetApplicationWindow(0);
  if (IsWindow(frame_)) {
    ShowWindow(frame_, SW_HIDE);
    DestroyWindow(frame_);
  }
  frame_ = view_ = 0;
  if (host_ != 0) PostMessage(host_, kWindowGoneMessage, 0, 0);
  if (font_ != 0) DeleteObject(font_);
  if (underlineFont_ != 0) DeleteObject(underlineFont_);
  if (logoBitmap_ != 0) DeleteObject(logoBitmap_);
  for (HBITMAP b : toolbarBitmaps_) DeleteObject(b);
  if (popupMenu_ != 0) DestroyMenu(popupMenu_);
  application = nullptr;
}

LOGFONT GuifeView::TerminalFont(int32_t points) const {
  const GuifeProperties& p = const_cast<Terminal&>(terminal_).Properties();
  LOGFONT lf;
  lf.lfFaceName = p.Text(Prop::kTypeFace);
  // The 36 rounds to the nearest pixel: 11 points give 1092 / 72 = 15 (14.67 exactly).
  // ApplyProperties repeats this formula to detect a change, so both must stay the same.
  lf.lfHeight = -(std::clamp(points, 4, 72) * 96 + 36) / 72;  // the em size in pixels at 96 dots per inch
  lf.lfWeight = p.Bold() ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = p.Italic() ? 1 : 0;
  lf.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
  return lf;
}

CellSize GuifeView::MeasureFont(HFONT font) const {
  HDC dc = CreateIC();
  SelectObject(dc, font);
  TEXTMETRIC tm;
  GetTextMetrics(dc, tm);
  // The cell is the widest advance of a run of characters, so that no glyph leaves its cell.
  SIZE extent;
  GetTextExtentPoint32(dc, "MMMMMMMMMM", extent);
  CellSize cell;
  // The division rounds up, so ten Ms of 83 pixels give a width of 9. Both sizes are at least 1
  // because layout and painting divide by them.
  cell.width = std::max<int32_t>({1, (extent.cx + 9) / 10, tm.tmAveCharWidth});
  cell.height = std::max<int32_t>(1, tm.tmHeight);
  DeleteDC(dc);
  return cell;
}

CellSize GuifeView::MeasureCell(int32_t points) const {
  HFONT font = CreateFontIndirect(TerminalFont(points));
  const CellSize cell = MeasureFont(font);
  DeleteObject(font);
  return cell;
}

// Rebuilds everything that hangs on the font, in dependency order: the two fonts, the cell size
// measured from the plain one, the line-drawing cell, the published font record, then the panel's
// controls in every view. Callers must have stored the wanted size in kTypeSize and must refit and
// repaint the window themselves.
void GuifeView::MakeFont() {
  LOGFONT lf = TerminalFont(terminal_.Properties().Value(Prop::kTypeSize));
  if (font_ != 0) DeleteObject(font_);
  if (underlineFont_ != 0) DeleteObject(underlineFont_);
  font_ = CreateFontIndirect(lf);
  lf.lfUnderline = 1;
  underlineFont_ = CreateFontIndirect(lf);
  const CellSize cell = MeasureFont(font_);
  cellWidth_ = cell.width;
  cellHeight_ = cell.height;
  lineDraw_.SetCellSize(cellWidth_, cellHeight_);
  ApplyFontInfo(true);
  if (panel_) {
    const PanelFont cellFont{font_, cellWidth_, cellHeight_};
    for (ViewWindow& v : views_) panel_->RelayoutControls(v.hwnd, cellFont);
    panel_->SetCellFont(cellFont);
  }
}

// Fills the font record that the library exports: what was asked for (from byte 49), when
// requested is true, and what the window layer uses (bytes 4 to 48). The counter in bytes 0 to 3
// goes up first and its copy in bytes 92 to 95 is written last, so both hold the same number once
// the call is done.
void GuifeView::ApplyFontInfo(bool requested) {
  GuifeProperties& p = terminal_.Properties();
  uint8_t* r = FontInfoRecord().bytes;
  uint32_t sequence = 0;
  std::memcpy(&sequence, r, 4);
  ++sequence;
  std::memcpy(r, &sequence, 4);
  if (requested) {
    std::memset(r + 49, 0, 32);
    const std::string face = p.Text(Prop::kTypeFace);
    std::memcpy(r + 49, face.data(), std::min<size_t>(face.size(), 32));
    const int32_t size = p.Value(Prop::kTypeSize);
    std::memcpy(r + 84, &size, 4);
    r[88] = p.Bold() ? 1 : 0;
    r[89] = p.Italic() ? 1 : 0;
  }
  LOGFONT lf;
  GetObjectFont(font_, lf);
  r[90] = lf.lfStrikeOut;
  std::memset(r + 5, 0, 32);
  const std::string used = SubstituteFace(lf.lfFaceName);
  std::memcpy(r + 5, used.data(), std::min<size_t>(used.size(), 32));
  const int32_t points = std::clamp(p.Value(Prop::kTypeSize), 4, 72);
  std::memcpy(r + 40, &points, 4);
  r[45] = lf.lfWeight >= FW_BOLD ? 1 : 0;
  r[46] = lf.lfItalic;
  r[4] = lf.lfCharSet;
  r[44] = lf.lfPitchAndFamily & 0x0E;
  // OEM: with conversion flag 2 exactly the OEM character set, else the FontCharsetOem mask.
  const uint8_t charset = lf.lfCharSet;
  // Without the flag, charset 2 tests byte 2 >> 3 = 0 of the mask against 0x80 >> 2 = 0x20.
  const bool oem = (terminal_.Info().ConversionFlags() & kConvertAnsiToOemForOemFont)
                       ? charset == 255
                       : (p.FontCharsetOemMask()[charset >> 3] & (0x80 >> (charset & 7))) != 0;
  // Paint reads this byte to choose the code page conversion, and PanelFontIsOem reports it to the
  // panel engine.
  r[47] = oem ? 1 : 0;
  r[48] = (lf.lfPitchAndFamily & VARIABLE_PITCH) == 0 ? 1 : 0;
  std::memcpy(r + 92, &sequence, 4);
}

// Builds the 20-entry table that Paint indexes: 0 to 7 normal colours, 8 and 9 the default
// background and text, 10 to 17 the bright colours, 18 and 19 the bright partners of 8 and 9.
// Adding 10 therefore brightens any index up to 9, so the two halves must keep this layout.
void GuifeView::LoadColours() {
  GuifeProperties& p = terminal_.Properties();
  // Terminal colour numbers have red and blue swapped against the palette: number 1 takes entry 4
  // and number 4 takes entry 1. The bright row is the same order plus 8.
  static const int kLow[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  static const int kHigh[8] = {8, 12, 10, 14, 9, 13, 11, 15};
  for (int i = 0; i < 8; ++i) {
    colours_[i] = p.Color(kLow[i]);
    colours_[10 + i] = p.Color(kHigh[i]);
  }
  const bool windows = p.Value(Prop::kUseWindowsColors) != 0;
  colours_[8] = windows ? GetSysColor(COLOR_WINDOW) : colours_[0];
  colours_[9] = windows ? GetSysColor(COLOR_WINDOWTEXT) : colours_[7];
  colours_[18] = windows ? GetSysColor(COLOR_WINDOW) : colours_[10];
  if (windows) {
    const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHTTEXT);
    // Highlight text in the window's own background colour would be invisible, so the normal text
    // colour stands in.
    colours_[19] = highlight == GetSysColor(COLOR_WINDOW) ? GetSysColor(COLOR_WINDOWTEXT) : highlight;
  } else {
    colours_[19] = colours_[17];
  }
}

// The flag follows SetTimer's result, so a timer that could not be made is reported as false and
// not killed later.
bool GuifeView::StartEntryTimer(uint32_t ms) {
  entryTimer_ = SetTimer(frame_, kEntryTimerId, ms, nullptr) != 0;
  return entryTimer_;
}

void GuifeView::StopEntryTimer() {
  if (entryTimer_) KillTimer(frame_, kEntryTimerId);
  entryTimer_ = false;
}

bool GuifeView::StartRefreshTimer(uint32_t ms) {
  refreshTimer_ = SetTimer(frame_, kRefreshTimerId, ms, nullptr) != 0;
  return refreshTimer_;
}

void GuifeView::StopRefreshTimer() {
  if (refreshTimer_) KillTimer(frame_, kRefreshTimerId);
  refreshTimer_ = false;
}

void GuifeView::MainScreenCreated(TtyScreen& screen) {
  const int width = cellWidth_ * screen.Columns();
  const int height = cellHeight_ * screen.Rows();
  view_ = CreateWindowEx(0, kViewClass, "", WS_CHILD | WS_VISIBLE, 0, 0, width, height, frame_, 0);
  // The main view is entry 0, and PlaceViews pairs entry i with pop-up i - 1, so nothing may be
  // put before it or reordered.
  views_.clear();
  views_.push_back({view_, &screen, {}});
  // The pop-up menu and the window menu get the fixed items; the window menu's commands are
  // shifted by the bias that WM_SYSCOMMAND takes off again.
  struct FixedItem {
    uint32_t command;
    const char* label;  // empty: a separator
  };
  static const FixedItem kFixedItems[] = {{0, ""},
                                          {kCopyCommand, "Cop&y"},
                                          {kCopyTableCommand, "Copy ta&ble"},
                                          {kPasteCommand, "&Paste"},
                                          {0, ""},
                                          {kPropertiesCommand, "P&roperties"}};
  popupMenu_ = CreatePopupMenu();
  HMENU system = GetSystemMenu(frame_, false);
  for (const FixedItem& item : kFixedItems) {
    const bool separator = *item.label == '\0';
    AppendMenu(popupMenu_, separator ? MF_SEPARATOR : MF_STRING, item.command, item.label);
    AppendMenu(system, separator ? MF_SEPARATOR : MF_STRING, separator ? 0 : item.command + kSystemMenuBias, item.label);
  }
  SetSystemMenuBias(kSystemMenuBias);
  // The Properties item of the window menu, found by its label.
  for (int i = 0; i < GetMenuItemCount(system); ++i) {
    std::string label;
    GetMenuString(system, static_cast<UINT>(i), label, MF_BYPOSITION);
    // The label must match kFixedItems, ampersand included. propertiesId_ is what
    // SetPropertiesEnable greys, and -1 there means the item is not known.
    if (strcasecmp(label.c_str(), "P&roperties") == 0) {
      propertiesId_ = static_cast<int32_t>(GetMenuItemID(system, i) & 0xFFFF);
      break;
    }
  }
  GuifeProperties& p = terminal_.Properties();
  // The logo is made before ApplyProperties, whose FitFrame then centres it on the grid.
  if (p.Value(Prop::kLogoBitmap) != 0 && !p.Text(Prop::kLogoBitmapFile).empty()) ShowLogo(p.Text(Prop::kLogoBitmapFile));
  // This second pass does what the constructor's could not: with a view present it builds the
  // toolbar and status bar and fits the frame.
  ApplyProperties(false);
  const int x = std::clamp(terminal_.Properties().Value(Prop::kOffsetX), 0, 9999);
  const int y = std::clamp(terminal_.Properties().Value(Prop::kOffsetY), 0, 9999);
  SetWindowPos(frame_, 0, x, y, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
  if (GetActiveWindow() == frame_) SetFocus(view_);
}

// The value is stored as well as shown, because WM_CLOSE asks the property and not the menu.
void GuifeView::SetCloseEnable(bool enable) {
  terminal_.Properties().Set(Prop::kCloseEnable, enable ? 1 : 0);
  if (frame_ != 0) EnableMenuItem(GetSystemMenu(frame_, false), SC_CLOSE, MF_BYCOMMAND | (enable ? MF_ENABLED : MF_GRAYED));
}

void GuifeView::SetPropertiesEnable(bool enable) {
  terminal_.Properties().Set(Prop::kPropertiesEnable, enable ? 1 : 0);
  if (frame_ != 0 && propertiesId_ != -1) {
    EnableMenuItem(GetSystemMenu(frame_, false), static_cast<UINT>(propertiesId_),
                   MF_BYCOMMAND | (enable ? MF_ENABLED : MF_GRAYED));
  }
}

// Each resolved value is written back through the setters, so a value that came from Defaults or
// the built-ins is then held in the set that takes run-time changes.
void GuifeView::MenuStatesChanged() {
  SetPropertiesEnable(terminal_.Properties().Value(Prop::kPropertiesEnable) != 0);
  SetCloseEnable(terminal_.Properties().Value(Prop::kCloseEnable) != 0);
}

// Brings the window in line with the properties. force lets non-empty property texts replace those
// the program has set; without it the program's texts stay. Before the main screen exists the
// toolbar, status bar and frame size are left alone.
void GuifeView::ApplyProperties(bool force) {
  GuifeProperties& p = terminal_.Properties();
  MenuStatesChanged();
  // Font: made again when face, size or style changed.
  LOGFONT lf;
  GetObjectFont(font_, lf);
  const int32_t points = std::clamp(p.Value(Prop::kTypeSize), 4, 72);
  if (p.Value(Prop::kAutoScale) != 0) HideScrollBars();
  // points is clamped as in TerminalFont; without that a size of 80 would differ from the font
  // made for 72 and rebuild it at each call.
  if (lf.lfFaceName != p.Text(Prop::kTypeFace) || lf.lfHeight != -(points * 96 + 36) / 72 ||
      (lf.lfWeight >= FW_BOLD) != p.Bold() || (lf.lfItalic != 0) != p.Italic()) {
    MakeFont();
  }
  // The furniture's texts, unless the program set them (force after "KV$PI").
  auto take = [&](int which, std::string& text, bool& set, bool clearMark) {
    // The result tells the caller to rebuild. An empty property text clears the current one when
    // the program has set none; with force true a program's text still survives an empty property
    // text.
    const std::string& blob = p.EntryBlob(which);
    if (!blob.empty()) {
      if (force || !set) {
        text = blob;
        if (clearMark) set = false;
        return true;
      }
    } else if (!set) {
      text.clear();
      return true;
    }
    return false;
  };
  // The result isn't needed here: ShowToolbar below parses toolbarText_ anew when a view exists
  // and the toolbar is shown.
  take(0, toolbarText_, toolbarSet_, true);
  if (take(1, menuBarText_, menuBarSet_, true)) BuildMenuBar();
  if (take(2, mouseMenuText_, mouseMenuSet_, false)) BuildMouseMenu();
  const std::string status = p.Text(Prop::kStatusBarText);
  if (force || !statusSet_) {
    statusText_ = status;
    statusSet_ = false;
  }
  if (!views_.empty()) {
    ShowToolbar(p.Value(Prop::kToolbar) != 0);
    ShowStatusBar(p.Value(Prop::kStatusBar) != 0);
    FitFrame(cellWidth_ * views_.front().screen->Columns(), cellHeight_ * views_.front().screen->Rows());
  }
  LoadColours();
  for (ViewWindow& v : views_) InvalidateRect(v.hwnd, nullptr, false);
}

void GuifeView::BuildMenuBar() {
  // Dropping the old builder first matters: assigning the new one directly would build it while
  // the old one still lived and then run the old destructor after it.
  menuBar_.reset();
  if (!menuBarText_.empty()) {
    menuBar_ = std::make_unique<MenuBuilder>(frame_, menuBarText_.data(), menuBarText_.size(), false, kMenuBarFirstId);
  }
  // Adding or removing the menu bar changes the frame's height outside the client area, so the
  // grid has to be refitted.
  if (!views_.empty()) FitFrame(cellWidth_ * views_.front().screen->Columns(), cellHeight_ * views_.front().screen->Rows());
}

void GuifeView::BuildMouseMenu() {
  mouseMenu_.reset();
  if (!mouseMenuText_.empty()) {
    mouseMenu_ =
        std::make_unique<MenuBuilder>(frame_, mouseMenuText_.data(), mouseMenuText_.size(), true, kMouseMenuFirstId);
  }
}

// Rebuilds the buttons from toolbarText_ on each call, but keeps the strip and its pictures while
// the strip exists. The archive is read when the strip is created; FurnitureText destroys the
// strip first to have it read again. The caller must run FitFrame afterwards, since the strip is
// made 1 by 1 pixel and its height may have changed.
void GuifeView::ShowToolbar(bool show) {
  if (views_.empty()) return;
  GuifeProperties& p = terminal_.Properties();
  p.Set(Prop::kToolbar, show ? 1 : 0);
  for (HWND b : toolbarButtons_) {
    if (b != 0) DestroyWindow(b);
  }
  toolbarButtons_.clear();
  for (HBITMAP b : toolbarBitmaps_) DeleteObject(b);
  toolbarBitmaps_.clear();
  toolbarEntries_.clear();
  toolbarStatus_.clear();
  promptButton_ = 0;
  if (tooltip_ != 0) DestroyWindow(tooltip_);
  tooltip_ = 0;
  if (!show || toolbarText_.empty()) {
    if (toolbar_ != 0) DestroyWindow(toolbar_);
    toolbar_ = 0;
    toolbarHeight_ = 0;
    return;
  }
  if (toolbar_ == 0) {
    std::string file = p.Text(Prop::kIconFile);
    if (!FindFile(file)) {
      ShowBox(kStopIcon, "Error", "Can't locate toolbar '" + file + "'");
      // Clearing the property keeps the next ApplyProperties from trying again and showing the
      // same box, until the properties are loaded again.
      p.Set(Prop::kToolbar, 0);
      return;
    }
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(file, bytes) || !ReadPictureArchive(bytes, pictures_)) {
      ShowBox(kStopIcon, "Error", "Can't load toolbar '" + file + "'");
      p.Set(Prop::kToolbar, 0);
      return;
    }
    toolbar_ = CreateWindowEx(0, kToolbarClass, "", WS_CHILD | WS_VISIBLE, 0, 0, 1, 1, frame_, 0);
  }
  InvalidateRect(toolbar_, nullptr, true);
  toolbarEntries_ = ParseToolbarDefinition(toolbarText_.data(), toolbarText_.size());
  int32_t height = 0;
  int32_t x = 2;
  const int32_t promptMode = p.Value(Prop::kToolbarPrompt);
  for (size_t i = 0; i < toolbarEntries_.size(); ++i) {
    const ToolbarEntry& e = toolbarEntries_[i];
    const ToolbarPicture* picture = FindPicture(pictures_, e.picture);
    const ToolbarPromptParts prompt = SplitToolbarPrompt(e.prompt, promptMode);
    // toolbarEntries_, toolbarStatus_ and toolbarButtons_ are read by the same index, so an entry
    // without a picture still adds its status text and a 0 button.
    toolbarStatus_.push_back(prompt.status);
    if (picture == nullptr) {
      toolbarButtons_.push_back(0);
      continue;
    }
    HBITMAP bitmap = LoadBitmapFromMemory(picture->bmp);
    SIZE size{16, 16};
    if (bitmap != 0) GetBitmapSize(bitmap, size);
    HWND button = CreateWindowEx(0, "Button", e.picture, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON | BS_BITMAP, x, 2,
                                 size.cx + 6, size.cy + 6, toolbar_, kToolbarFirstId + static_cast<uint32_t>(i));
    if (bitmap != 0) {
      SendMessage(button, BM_SETIMAGE, IMAGE_BITMAP, static_cast<LPARAM>(bitmap));
      toolbarBitmaps_.push_back(bitmap);
    }
    toolbarButtons_.push_back(button);
    WNDPROC old = reinterpret_cast<WNDPROC>(SetWindowLong(button, GWL_WNDPROC, reinterpret_cast<int64_t>(ToolbarButtonProc)));
    // Taking ToolbarButtonProc itself as the old procedure would make it call itself without end.
    if (old != ToolbarButtonProc) buttonProc = old;
    if (!prompt.tooltip.empty()) {
      if (tooltip_ == 0) {
        tooltip_ = CreateWindowEx(WS_EX_TOPMOST, "tooltips_class32", "", WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0, 0, 0,
                                  0, frame_, 0);
      }
      std::string tip = AnsiToUtf8(prompt.tooltip.data(), prompt.tooltip.size());
      TOOLINFO info;
      info.uFlags = TTF_IDISHWND;
      info.hwnd = frame_;
      info.uId = static_cast<uint64_t>(button);
      info.lpszText = tip.data();
      SendMessage(tooltip_, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&info));
    }
    // Buttons are the picture plus 6 pixels with 2 between them: 16-pixel pictures give 22-pixel
    // buttons at x = 2, 26 and 50, and a strip 22 + 6 = 28 high.
    x += size.cx + 8;
    height = std::max<int32_t>(height, size.cy + 6);
  }
  toolbarHeight_ = height + 6;
}

void GuifeView::ShowStatusBar(bool show) {
  if (views_.empty()) return;
  if (show && statusBar_ == 0) {
    statusBar_ = CreateWindowEx(0, "msctls_statusbar32", "", WS_CHILD | WS_VISIBLE, 0, 0, 1, kStatusBarHeight, frame_, 0);
  }
  if (show) {
    SetStatusText(statusText_);
  } else if (statusBar_ != 0) {
    DestroyWindow(statusBar_);
    statusBar_ = 0;
  }
  terminal_.Properties().Set(Prop::kStatusBar, show ? 1 : 0);
}

void GuifeView::ShowLogo(const std::string& name) {
  RemoveLogo();
  std::string file = name;
  if (!FindFile(file)) return;  // no logo, no message
  logoBitmap_ = static_cast<HBITMAP>(LoadImage(0, file, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
  if (logoBitmap_ == 0) return;
  SIZE size{0, 0};
  GetBitmapSize(logoBitmap_, size);
  logo_ = CreateWindowEx(0, "Static", "", WS_CHILD | WS_VISIBLE | SS_BITMAP, 0, 0, size.cx, size.cy, frame_, 0);
  SendMessage(logo_, STM_SETIMAGE, IMAGE_BITMAP, static_cast<LPARAM>(logoBitmap_));
}

void GuifeView::RemoveLogo() {
  if (logo_ != 0) DestroyWindow(logo_);
  if (logoBitmap_ != 0) DeleteObject(logoBitmap_);
  logo_ = 0;
  logoBitmap_ = 0;
}

// button is 0 when the pointer is over the strip or a view, which counts as having left the
// buttons. Mouse messages over a button are relayed to the tooltip; after that, a move that
// changes the button updates the prompt.
void GuifeView::ToolbarPointer(HWND button, UINT message, WPARAM wParam, LPARAM lParam) {
  const bool mouse = message == WM_MOUSEMOVE || (message >= WM_LBUTTONDOWN && message <= WM_MBUTTONDBLCLK);
  if (!mouse) return;
  if (button != 0 && tooltip_ != 0) {
    MSG msg;
    msg.hwnd = button, msg.message = message, msg.wParam = wParam, msg.lParam = lParam;
    SendMessage(tooltip_, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
  }
  if (message != WM_MOUSEMOVE || button == promptButton_) return;
  // The status bar shows the prompt of the button the pointer rests on, and is emptied when
  // the pointer leaves a button that had one.
  const bool hadPrompt = promptButton_ != 0;
  promptButton_ = 0;
  for (size_t i = 0; i < toolbarButtons_.size() && i < toolbarStatus_.size(); ++i) {
    if (button == 0 || toolbarButtons_[i] != button || toolbarStatus_[i].empty()) continue;
    promptButton_ = button;
    Prompt(toolbarStatus_[i].c_str());
    return;
  }
  if (hadPrompt) Prompt(nullptr);
}

void GuifeView::Prompt(const char* text) { SetStatusText(text != nullptr ? text : ""); }

void GuifeView::SetStatusText(const std::string& text) {
  // statusText_ isn't touched, so a prompt overlays the status text without losing it.
  if (statusBar_ != 0) SetWindowText(statusBar_, AnsiToUtf8(text.data(), text.size()));
}

// Sizes the frame so that its client area holds the grid plus the toolbar and status bar, then
// places these and the logo. The space outside the client area is measured, not assumed: an outer
// size of 656 by 439 around a client of 640 by 400 gives 16 and 39, so a 640 by 400 grid with a
// 28-pixel toolbar needs 656 by 467.
void GuifeView::FitFrame(int32_t gridWidth, int32_t gridHeight) {
  if (views_.empty()) return;
  PlaceViews();
  RECT outer, client;
  GetWindowRect(frame_, outer);
  GetClientRect(frame_, client);
  const int dx = outer.Width() - client.Width();
  int dy = outer.Height() - client.Height();
  if (toolbar_ != 0) dy += toolbarHeight_;
  if (statusBar_ != 0) dy += kStatusBarHeight;
  // Changing the frame's size sends WM_SIZE back to Resized, which must ignore it. The old value
  // is restored because Resized calls this with the flag already set.
  const bool guard = resizing_;
  resizing_ = true;
  SetWindowPos(frame_, 0, 0, 0, gridWidth + dx, gridHeight + dy, SWP_NOZORDER | SWP_NOMOVE);
  resizing_ = guard;
  if (toolbar_ != 0) SetWindowPos(toolbar_, 0, 0, 0, gridWidth, toolbarHeight_, SWP_NOZORDER);
  if (statusBar_ != 0) {
    SetWindowPos(statusBar_, 0, 0, gridHeight + toolbarHeight_, gridWidth, kStatusBarHeight, SWP_NOZORDER);
  }
  if (logo_ != 0) {  // centred on the grid
    SIZE size{0, 0};
    GetBitmapSize(logoBitmap_, size);
    const int lx = std::max<int>(0, (gridWidth - size.cx) / 2);
    const int ly = std::max<int>(0, (gridHeight - size.cy) / 2) + toolbarHeight_;
    SetWindowPos(logo_, 0, lx, ly, size.cx, size.cy, SWP_NOZORDER);
  }
}

// Gives the map row at the top of a view. With TopRow() 100 and vOffset_ -20 the main view starts
// at row 80; pop-ups have no scroll offset of their own.
int32_t GuifeView::ShownTop(const ViewWindow& view) const {
  return view.screen->TopRow() + (!views_.empty() && &view == &views_.front() ? vOffset_ : 0);
}

// The bars span every row and column that can be scrolled into view, the scroll buffer's
// rows above the screen included; a bar's page is the part that fits.
void GuifeView::SetScrollBars(int32_t columns, int32_t rows) {
  const TtyScreen& main = *views_.front().screen;
  shownRows_ = rows;
  shownColumns_ = columns;
  barTopRow_ = main.TopRow();
  auto set = [&](int bar, int32_t first, int32_t last, int32_t page, int32_t pos) {
    SCROLLINFO info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    info.nMin = first, info.nMax = last, info.nPage = static_cast<UINT>(std::max(page, 0)), info.nPos = pos;
    SetScrollInfo(frame_, bar, info, true);
  };
  if (rows < main.Rows() + main.ScrollBackLimit()) {
    // Offset 0 shows the live screen and negative offsets reach into the scroll buffer. With
    // TopRow() 100, 25 rows and 20 shown, the offset runs from -100 to 5 and the bar from 0 to 124
    // with page 20, so its position TopRow() + vOffset_ runs from 0 to 105.
    vOffset_ = std::clamp(vOffset_, -main.TopRow(), main.Rows() - rows);
    ShowScrollBar(frame_, SB_VERT, true);
    set(SB_VERT, 0, main.TopRow() + main.Rows() - 1, rows, main.TopRow() + vOffset_);
  } else {
    ShowScrollBar(frame_, SB_VERT, false);
    vOffset_ = 0;
  }
  if (columns < main.Columns()) {
    hOffset_ = std::clamp(hOffset_, 0, main.Columns() - columns);
    ShowScrollBar(frame_, SB_HORZ, true);
    set(SB_HORZ, 0, main.Columns() - 1, columns, hOffset_);
  } else {
    ShowScrollBar(frame_, SB_HORZ, false);
    hOffset_ = 0;
  }
}

void GuifeView::HideScrollBars() {
  if (frame_ == 0) return;
  ShowScrollBar(frame_, SB_BOTH, false);
  SetScrollPos(frame_, SB_VERT, 0, false);
  SetScrollPos(frame_, SB_HORZ, 0, false);
  // The offsets go with the bars; a leftover offset would shift the views with no bar to bring
  // them back.
  vOffset_ = hOffset_ = 0;
}

// Works in offsets and converts at the edges: the vertical bar counts map rows, so TopRow() is
// taken off a thumb position and added when the bar is set. With TopRow() 100, a thumb at 80 means
// offset -20. A move that ends where it began, such as line up at the top, repaints nothing.
void GuifeView::Scrolled(bool vertical, int code, int thumb) {
  if (views_.empty()) return;
  const TtyScreen& main = *views_.front().screen;
  const int32_t page = std::max(vertical ? shownRows_ : shownColumns_, 1);
  const int32_t first = vertical ? -main.TopRow() : 0;
  const int32_t last = vertical ? main.Rows() - page : main.Columns() - page;
  const int32_t base = vertical ? main.TopRow() : 0;  // the bar's position of offset 0
  int32_t& offset = vertical ? vOffset_ : hOffset_;
  int32_t next = offset;
  switch (code) {
    case SB_LINEUP: next -= 1; break;
    case SB_LINEDOWN: next += 1; break;
    case SB_PAGEUP: next -= page; break;
    case SB_PAGEDOWN: next += page; break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: next = thumb - base; break;
    case SB_TOP: next = first; break;
    case SB_BOTTOM: next = last; break;
    default: return;
  }
  next = std::clamp(next, first, std::max(first, last));
  if (next == offset) return;
  offset = next;
  SetScrollPos(frame_, vertical ? SB_VERT : SB_HORZ, base + offset, true);
  PlaceViews();
  for (ViewWindow& v : views_) InvalidateRect(v.hwnd, nullptr, false);
  FlushPendingPaint();
  ShowCaretNow();
}

void GuifeView::PlaceViews() {
  if (views_.empty()) return;
  const TtyScreen& main = *views_.front().screen;
  // Horizontal scrolling moves the main view itself under the frame; vertical scrolling leaves it
  // in place and works through ShownTop when painting.
  SetWindowPos(view_, 0, -hOffset_ * cellWidth_, toolbarHeight_, cellWidth_ * main.Columns(), cellHeight_ * main.Rows(),
               SWP_NOZORDER);
  const bool corrected = terminal_.Properties().Value(Prop::kPopupPos) != 1;
  const std::vector<PopupWindow>& popups = terminal_.Popups();
  for (size_t i = 1; i < views_.size() && i - 1 < popups.size(); ++i) {
    const PopupWindow& p = popups[i - 1];
    HWND hwnd = views_[i].hwnd;
    RECT outer, client;
    GetWindowRect(hwnd, outer);
    GetClientRect(hwnd, client);
    const int dx = outer.Width() - client.Width();
    const int dy = outer.Height() - client.Height();
    // Corrected: the client area, not the frame, lands on the cell.
    const int sx = corrected ? dx / 2 : 0;
    // The side border is taken as the bottom border too and the rest as the top. With 6 extra
    // pixels across and 29 down, the window moves 3 left and 26 up.
    const int sy = corrected ? dy - sx : 0;
    // Pop-ups scroll with the main screen.
    SetWindowPos(hwnd, 0, (p.column - hOffset_) * cellWidth_ - sx, (p.row - vOffset_) * cellHeight_ - sy + toolbarHeight_,
                 p.columns * cellWidth_ + dx, p.rows * cellHeight_ + dy, SWP_NOZORDER);
  }
}

void GuifeView::PopupOpened(PopupWindow& popup) {
  uint32_t style = WS_CHILD | WS_CLIPSIBLINGS | (popup.border ? WS_BORDER : WS_DLGFRAME);
  if (!popup.title.empty()) style |= WS_CAPTION;
  HWND hwnd = CreateWindowEx(0, kViewClass, AnsiToUtf8(popup.title.data(), popup.title.size()), style, 0, 0,
                             popup.columns * cellWidth_, popup.rows * cellHeight_, frame_, 0);
  // The entry must exist before PlaceViews, which gives the hidden window its position and size
  // before it is shown.
  views_.push_back({hwnd, popup.screen.get(), {}});
  PlaceViews();
  if (toolbar_ != 0) SetWindowPos(toolbar_, 0, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);  // stays on top
  ShowWindow(hwnd, SW_SHOW);
  InvalidateRect(hwnd, nullptr, false);
  if (GetActiveWindow() == frame_) SetFocus(hwnd);
}

void GuifeView::PopupClosing(PopupWindow& popup) {
  if (panel_) panel_->ForgetFocusField();
  for (size_t i = 1; i < views_.size(); ++i) {
    if (views_[i].screen != popup.screen.get()) continue;
    if (caretMade_) {
      DestroyCaret();
      caretMade_ = false;
    }
    HWND hwnd = views_[i].hwnd;
    if (selectionOwner_ == hwnd) selectionOwner_ = 0;
    // Erased before DestroyWindow, so that messages sent during the destruction find no view and
    // get the default handling.
    views_.erase(views_.begin() + static_cast<std::ptrdiff_t>(i));
    DestroyWindow(hwnd);
    break;
  }
  for (ViewWindow& v : views_) InvalidateRect(v.hwnd, nullptr, false);
  if (GetActiveWindow() == frame_ && ActiveView() != nullptr) SetFocus(ActiveView()->hwnd);
}

int32_t GuifeView::TitleRows() const {
  return (GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYDLGFRAME)) / std::max(cellHeight_, 1);
}

// Takes a text from the running program. The menu bar, mouse menu, toolbar and status bar texts
// are stored and marked as set, so that ApplyProperties(false) doesn't put the property text back.
// The logo name and the two button-state kinds act at once and are not stored.
void GuifeView::FurnitureText(char kind, const std::string& text) {
  switch (kind) {
    case 'M':
      menuBarText_ = text;
      menuBarSet_ = true;
      BuildMenuBar();
      break;
    case 'R':
      mouseMenuText_ = text;
      mouseMenuSet_ = true;
      BuildMouseMenu();
      break;
    case 'T':
      toolbarText_ = text;
      toolbarSet_ = true;
      if (toolbar_ != 0) DestroyWindow(toolbar_);
      toolbar_ = 0;
      ShowToolbar(!text.empty());
      if (!views_.empty()) FitFrame(cellWidth_ * views_.front().screen->Columns(), cellHeight_ * views_.front().screen->Rows());
      break;
    case 'S':
      statusText_ = text;
      statusSet_ = true;
      ShowStatusBar(!text.empty());
      if (!views_.empty()) FitFrame(cellWidth_ * views_.front().screen->Columns(), cellHeight_ * views_.front().screen->Rows());
      break;
    case 'L':
      if (!text.empty() && !views_.empty()) {
        ShowLogo(text);
        FitFrame(cellWidth_ * views_.front().screen->Columns(), cellHeight_ * views_.front().screen->Rows());
      }
      break;
    case 'E':
    case 'A': {
      // Records of a button name, its NUL and one flag or state byte, ended by an empty name.
      size_t at = 0;
      while (at < text.size() && text[at] != '\0') {
        const size_t nul = text.find('\0', at);
        if (nul == std::string::npos || nul + 1 >= text.size()) break;
        const std::string name = text.substr(at, nul - at);
        const uint8_t flag = static_cast<uint8_t>(text[nul + 1]);
        for (size_t i = 0; i < toolbarEntries_.size() && i < toolbarButtons_.size(); ++i) {
          if (toolbarButtons_[i] == 0 || toolbarEntries_[i].picture != name) continue;
          if (kind == 'E') EnableWindow(toolbarButtons_[i], flag != 0);
          if (kind == 'A') SendMessage(toolbarButtons_[i], BM_SETSTATE, static_cast<int8_t>(flag) != 0 ? 1 : 0, 0);
        }
        // Steps over the NUL and the flag byte: for Open, NUL, 1, Save, NUL, 0 the second name
        // starts at 6.
        at = nul + 2;
      }
      break;
    }
    default:
      break;
  }
}

// The pointer goes stale when views_ gains or loses an entry, so use it before a pop-up can open
// or close.
GuifeView::ViewWindow* GuifeView::FindView(HWND hwnd) {
  for (ViewWindow& v : views_) {
    if (v.hwnd == hwnd) return &v;
  }
  return nullptr;
}

// Turns the screen's changed cells into pixel rectangles and has them painted at once by
// UpdateWindow. Cell bounds are inclusive and count map rows: with 8 by 16 cells and ShownTop 100,
// row 102, columns 0 to 9, becomes x 0 to 80 and y 32 to 48.
void GuifeView::FlushView(ViewWindow& view) {
  bool whole = false;
  const std::vector<PendingUpdate> updates = view.screen->TakeUpdates(whole);
  if (whole) {
    InvalidateRect(view.hwnd, nullptr, false);
  } else {
    for (const PendingUpdate& u : updates) {
      RECT r;
      r.left = u.cells.left * cellWidth_;
      r.right = (u.cells.right + 1) * cellWidth_;
      r.top = (u.cells.top - ShownTop(view)) * cellHeight_;
      r.bottom = (u.cells.bottom + 1 - ShownTop(view)) * cellHeight_;
      InvalidateRect(view.hwnd, &r, false);
    }
  }
  UpdateWindow(view.hwnd);
}

void GuifeView::FlushPendingPaint() {
  // The vertical bar follows the screen as it scrolls into the scroll buffer.
  if (!views_.empty() && frame_ != 0 && (GetWindowLong(frame_, GWL_STYLE) & WS_VSCROLL) &&
      barTopRow_ != views_.front().screen->TopRow()) {
    SetScrollBars(shownColumns_, shownRows_);
  }
  for (ViewWindow& v : views_) FlushView(v);
}

// Destroys and rebuilds the caret, which is how a change of position, shape or cell size takes
// hold. Nothing happens unless the active view has the focus, and a negative caret column leaves
// the view without a caret.
void GuifeView::ShowCaretNow() {
  ViewWindow* view = ActiveView();
  if (view == nullptr || GetFocus() != view->hwnd) return;
  TtyScreen* screen = view->screen;
  if (caretMade_) {
    DestroyCaret();
    caretMade_ = false;
  }
  if (screen->CaretColumn() < 0) return;
  static const Prop kShapes[3] = {Prop::kCursorOvertype, Prop::kCursorInsert, Prop::kCursorFullField};
  const int shape = terminal_.Properties().Value(kShapes[std::clamp(screen->CaretMode(), 0, 2)]);
  int left = screen->CaretColumn() * cellWidth_;
  const int right = left + cellWidth_;
  // Scrolled back by 20 rows (vOffset_ -20), screen row 3 has its lower edge at 24 cells: the
  // caret moves with the text and may lie outside the window.
  const int bottom = (screen->TopRow() + screen->CaretRow() + 1 - ShownTop(*view)) * cellHeight_;
  int top = bottom - cellHeight_;
  // In a 16-pixel cell the line is 3 pixels high, the half box 8, and the vertical line below is 2
  // wide at the cell's right edge.
  if (shape == prop::kHorzLine) top = bottom - cellHeight_ / 5;
  if (shape == prop::kHalfBox) top = bottom - cellHeight_ / 2;
  if (shape == prop::kVertLine) left = right - 2;
  caretMade_ = CreateCaret(view->hwnd, 0, right - left, bottom - top);
  SetCaretPos(left, top);
  ShowCaret(view->hwnd);
}

void GuifeView::CaretChanged() { ShowCaretNow(); }

void GuifeView::SetTitle(const std::string& ansiTitle) {
  title_ = ansiTitle;
  if (frame_ != 0) SetWindowText(frame_, AnsiToUtf8(title_.data(), title_.size()));
}

void GuifeView::BringToForeground() {
  if (frame_ != 0) SetForegroundWindow(frame_);
}

void GuifeView::ShowBox(uint32_t flags, const std::string& caption, const std::string& text) {
  FlushPendingPaint();
  MessageBox(frame_, AnsiToUtf8(text.data(), text.size()), AnsiToUtf8(caption.data(), caption.size()), flags);
}

// Destroys the frame directly, past WM_CLOSE and its kCloseEnable test. WM_DESTROY then posts the
// quit message that ends the thread's message loop.
void GuifeView::CloseApplication() {
  if (frame_ != 0 && IsWindow(frame_)) DestroyWindow(frame_);
}

void GuifeView::PostBreak() {
  if (host_ != 0) PostMessage(host_, kUserBreakMessage, 0, 0);
}

void GuifeView::KeyDown(uint32_t vk) {
  // A modifier alone is no key of the terminal.
  if (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU || vk == VK_CAPITAL) return;
  // F1 stands as F24 while the window has it; the terminal maps it back.
  constexpr uint32_t kF24 = 0x87;  // the key table of the layer stops at F12
  if (vk == VK_F1) vk = kF24;
  // The modifiers go in the high byte. F1 is passed on as 0x87, while asTable turns it back into
  // 0x70 for the lookup below.
  const uint32_t code = (Modifiers() << 8) | vk;
  uint16_t probe = static_cast<uint16_t>(code);
  uint8_t character = 0, kind = 0, a = 0, b = 0;
  const uint16_t asTable = static_cast<uint16_t>((code & 0xFF) == 0x87 ? (code & 0xFF00) | 0x70 : code);
  probe = asTable;
  const bool known = terminal_.Info().TranslateKey(probe, character, kind, a, b) && kind != kKeyData;
  if (known || !TypesCharacter(vk) || (Modifiers() & 0x20) != 0) {
    // Keys the table names, and keys that type nothing, go as they are; a Ctrl chord with a
    // letter comes as its control character and is taken there.
    if (known || !TypesCharacter(vk)) {
      // TranslateMessage has queued a key's WM_CHAR before WM_KEYDOWN is handled, so a key taken
      // here would arrive again as a character. The mark makes Char drop it once; the next key
      // down that gets this far sets it afresh.
      suppressChar_ = known;
      terminal_.TypedKey(code, 0);
      return;
    }
  }
  suppressChar_ = false;
}

void GuifeView::Char(uint8_t character) {
  if (suppressChar_) {
    suppressChar_ = false;
    return;
  }
  terminal_.CharacterInput(CharacterKeyCode(character), character);
}

// Draws the invalid part of one view: the pixel rectangle becomes a cell rectangle, each row is
// split into runs of equal attribute and selection, and each run gets its background first and its
// characters on top. The caret is hidden meanwhile so that its pixels aren't mixed with the
// drawing.
void GuifeView::Paint(ViewWindow& view) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(view.hwnd, ps);
  TtyScreen* screen = view.screen;
  const bool caretHere = caretMade_ && ActiveView() == &view;
  if (caretHere) HideCaret(view.hwnd);
  const TtyMap& map = screen->Map();
  CellRect cells;
  cells.left = ps.rcPaint.left / cellWidth_;
  // The rectangle's right and bottom edges are exclusive, hence the - 1: with 8-pixel cells, 0 to
  // 80 covers columns 0 to 9.
  cells.right = (ps.rcPaint.right - 1) / cellWidth_;
  cells.top = ps.rcPaint.top / cellHeight_ + ShownTop(view);
  cells.bottom = (ps.rcPaint.bottom - 1) / cellHeight_ + ShownTop(view);
  cells.bottom = std::min(cells.bottom, screen->TopRow() + screen->Rows() - 1);
  const bool oemFont = FontInfoRecord().bytes[47] != 0;
  const uint8_t conversion = terminal_.Info().ConversionFlags();
  SetBkMode(dc, TRANSPARENT);
  if (map.ClipRect(cells) != 0) {
    for (int32_t r = cells.top; r <= cells.bottom; ++r) {
      const int y = (r - ShownTop(view)) * cellHeight_;
      int32_t c = cells.left;
      // Runs of cells with one attribute and one selection state.
      while (c <= cells.right) {
        const uint16_t attr = map.AttrAt(r, c);
        const bool selected = view.selection.Contains(c, r);
        int32_t end = c;
        while (end + 1 <= cells.right && map.AttrAt(r, end + 1) == attr && view.selection.Contains(end + 1, r) == selected) {
          ++end;
        }
        // Bits 8 to 11 hold the foreground and 12 to 15 the background. Reverse comes before high,
        // so high brightens whichever colour ends up in front: foreground 9 becomes 19. An index
        // can reach 15 + 10 = 25, so it is capped at 19, the last entry LoadColours fills.
        int f = (attr >> 8) & 15;
        int b = (attr >> 12) & 15;
        if (attr & kAttrReverse) std::swap(f, b);
        if (attr & kAttrHigh) f += 10;
        COLORREF fg = Colour(std::min(f, 19));
        COLORREF bg = Colour(std::min(b, 19));
        if (selected) {  // the selection shows inverted
          fg ^= 0xFFFFFF;
          bg ^= 0xFFFFFF;
        }
        RECT run;
        run.left = c * cellWidth_;
        run.right = (end + 1) * cellWidth_;
        run.top = y;
        run.bottom = y + cellHeight_;
        HBRUSH brush = CreateSolidBrush(bg);
        FillRect(dc, run, brush);
        DeleteObject(brush);
        SetTextColor(dc, fg);
        SelectObject(dc, (attr & kAttrUnderline) ? underlineFont_ : font_);
        HPEN pen = CreatePen(PS_SOLID, 1, fg);
        HGDIOBJ oldPen = SelectObject(dc, pen);
        for (int32_t i = c; i <= end; ++i) {
          uint8_t ch = (attr & kAttrInvisible) == kAttrInvisible ? ' ' : map.CharAt(r, i);
          const int x = i * cellWidth_;
          if ((attr & kAttrLineDraw) && lineDraw_.DrawLetter(dc, ch, x, y)) continue;
          if (ch == ' ') continue;
          // The model keeps the program's bytes; they are shown through the run's code page.
          if (conversion & kConvertAnsiToOemForOemFont) {
            if (oemFont) ch = AnsiToOemByte(ch);
          } else if ((conversion & kConvertOemToAnsi) && !oemFont) {
            ch = OemToAnsiByte(ch);
          }
          const char byte = static_cast<char>(ch);
          // One character per call pins each glyph to its own cell, whatever the font's advance
          // is.
          TextOut(dc, x, y, AnsiToUtf8(&byte, 1));
        }
        // The old pen goes back first, because a pen must not be deleted while a device context
        // has it selected.
        SelectObject(dc, oldPen);
        DeleteObject(pen);
        c = end + 1;
      }
    }
  }
  SelectObject(dc, font_);
  if (caretHere) ShowCaret(view.hwnd);
  const RECT painted = ps.rcPaint;
  EndPaint(view.hwnd, ps);
  // The layer does not clip siblings: the pop-ups above what was painted are drawn again.
  bool above = false;
  for (ViewWindow& v : views_) {
    if (above) {
      // Both rectangles are compared in screen coordinates. above turns true after the painted
      // view's own entry, so this covers the entries that follow it in views_.
      RECT r = painted, theirs;
      GetWindowRect(v.hwnd, theirs);
      POINT origin{0, 0};
      ClientToScreen(view.hwnd, origin);
      r.left += origin.x;
      r.right += origin.x;
      r.top += origin.y;
      r.bottom += origin.y;
      if (r.left < theirs.right && theirs.left < r.right && r.top < theirs.bottom && theirs.top < r.bottom) {
        RedrawWindow(v.hwnd, nullptr, RDW_INVALIDATE | RDW_FRAME);
      }
    }
    above = above || &v == &view;
  }
  if (logo_ != 0) RedrawWindow(logo_, nullptr, RDW_INVALIDATE);
}

// --- selection, copy and paste ---

void GuifeView::ClearSelectionOf(ViewWindow& view) {
  // State 0 is no selection, 1 a drag that holds the mouse capture and 2 a finished selection; the
  // capture must be given back when a drag is cut short.
  if (view.selection.state != 0) {
    if (view.selection.state == 1) ReleaseCapture();
    InvalidateRect(view.hwnd, nullptr, false);
    if (selectionOwner_ == view.hwnd) selectionOwner_ = 0;
  }
  view.selection = CellSelection{};
}

void GuifeView::ClearSelection() {
  for (ViewWindow& v : views_) ClearSelectionOf(v);
}

// Starts a selection, or keeps a finished one when the click lands inside it, so that a following
// double click can paste it. Adding ShownTop times the cell height turns the window position into
// a position in the whole map, which is what selections count in.
void GuifeView::MouseDown(ViewWindow& view, int x, int y) {
  int32_t column = 0, row = 0;
  CellAt(view.screen->Map(), cellWidth_, cellHeight_, x, y + ShownTop(view) * cellHeight_, column, row);
  if (selectionOwner_ != 0 && selectionOwner_ != view.hwnd) {
    if (ViewWindow* other = FindView(selectionOwner_)) ClearSelectionOf(*other);
  }
  selectionOwner_ = view.hwnd;
  if (view.selection.state == 2 && !view.selection.Contains(column, row)) ClearSelectionOf(view);
  if (view.selection.state == 0) {
    SetCapture(view.hwnd);
    view.selection = {1, column, row, column, row};
    selectionOwner_ = view.hwnd;
    InvalidateRect(view.hwnd, nullptr, false);
  }
}

void GuifeView::MouseMove(ViewWindow& view, int x, int y, bool buttonDown) {
  if (!buttonDown || view.selection.state != 1) return;
  int32_t column = 0, row = 0;
  CellAt(view.screen->Map(), cellWidth_, cellHeight_, x, y + ShownTop(view) * cellHeight_, column, row);
  if (column == view.selection.endColumn && row == view.selection.endRow) return;
  view.selection.endColumn = column;
  view.selection.endRow = row;
  InvalidateRect(view.hwnd, nullptr, false);
}

void GuifeView::MouseUp(ViewWindow& view, int x, int y) {
  if (view.selection.state != 1) return;
  // The release point is taken in first. Order() waits until now because the end may lie before
  // the start while MouseMove is still changing it.
  MouseMove(view, x, y, true);
  ReleaseCapture();
  view.selection.state = 2;
  view.selection.Order();
}

// Selects the word under the pointer and, with kAutoPaste on, types it into the field being
// accepted. A selection of more than one cell is pasted as it stands when clicked inside; the
// one-cell selection that the first click leaves behind doesn't count. With no word there,
// automatic paste sends key 0x604B, the same key a line break gives below.
bool GuifeView::DoubleClick(ViewWindow& view, int x, int y) {
  GuifeProperties& p = terminal_.Properties();
  const bool autoPaste = p.Value(Prop::kAutoPaste) != 0;
  const bool termination = p.Value(Prop::kPasteTermination) != 0;
  const TtyMap& map = view.screen->Map();
  int32_t column = 0, row = 0;
  CellAt(map, cellWidth_, cellHeight_, x, y + ShownTop(view) * cellHeight_, column, row);
  CellSelection word = view.selection;
  if (!(autoPaste && word.state != 0 && word.Cells() > 1 && word.Contains(column, row))) {
    ClearSelectionOf(view);
    if (!SelectWord(map, column, row, p.Value(Prop::kMarkAlphanumeric) != 0, word)) {
      if (!autoPaste) return false;
      SendKeys({{0x604B, 0}});
      return true;
    }
    view.selection = word;
    selectionOwner_ = view.hwnd;
    InvalidateRect(view.hwnd, nullptr, false);
    if (!autoPaste) return true;
  }
  // Automatic paste into the field being accepted.
  const std::string text = AutoPasteText(map, word, termination);
  for (char c : text) {
    // Asked before each character, because a key just sent may have ended the entry.
    if (!terminal_.EntryActive()) break;
    if (c == '\n') {
      SendKeys({{0x604B, 0}});
    } else if (c == '\t') {
      SendKeys({{9, 0}});
    } else {
      SendKeys({{0, static_cast<uint8_t>(c)}});
    }
  }
  ClearSelectionOf(view);
  return true;
}

void GuifeView::CopyCommand(bool asTable) {
  // The selection may be in a view other than the active one, so its owner is asked first. A drag
  // still under way (state 1) is not copied.
  ViewWindow* view = selectionOwner_ != 0 ? FindView(selectionOwner_) : ActiveView();
  if (view == nullptr || view->selection.state != 2) return;
  std::string text = SelectionText(view->screen->Map(), view->selection, asTable);
  if (terminal_.Info().ConversionFlags() & kConvertOemToAnsi) OemToAnsi(text.data(), text.data(), text.size());
  SetClipboardText(AnsiToUtf8(text.data(), text.size()));
  ClearSelectionOf(*view);
}

void GuifeView::PasteCommand() {
  const std::string clip = GetClipboardText();
  // The clipboard's text is UTF-8; the terminal takes ANSI bytes.
  std::string ansi;
  for (size_t i = 0; i < clip.size();) {
    const unsigned char c = static_cast<unsigned char>(clip[i]);
    uint32_t u = c;
    size_t n = 1;
    // Two bytes C3 A9 give (3 << 6) | 0x29 = 0xE9; three bytes E2 82 AC give 0x20AC. The length
    // tests keep a sequence cut off at the end from reading past the text.
    if (c >= 0xC0 && c < 0xE0 && i + 1 < clip.size()) {
      u = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(clip[i + 1]) & 0x3Fu);
      n = 2;
    } else if (c >= 0xE0 && c < 0xF0 && i + 2 < clip.size()) {
      u = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(clip[i + 1]) & 0x3Fu) << 6) |
          (static_cast<unsigned char>(clip[i + 2]) & 0x3Fu);
      n = 3;
    }
    const int a = UnicodeToAnsi(u);
    ansi.push_back(static_cast<char>(a >= 0 ? a : '?'));
    i += n;
  }
  SendKeys(PasteKeys(ansi, terminal_.Properties().Value(Prop::kPasteTermination) != 0));
  ClearSelection();
}

// Feeds keys to the terminal as if typed. A key of 0 means a plain character; other keys go with
// their code. Painting waits until the whole batch is in, then runs once.
void GuifeView::SendKeys(const std::vector<ActionKey>& keys) {
  for (const ActionKey& k : keys) {
    // Enter, Tab, Backspace and Escape reach this window as the characters they type, so they
    // are given as typed.
    const bool typesCharacter = k.character == 0 && (k.key == 0x0D || k.key == 0x09 || k.key == 0x08 || k.key == 0x1B);
    if (typesCharacter) {
      terminal_.CharacterInput(CharacterKeyCode(static_cast<uint8_t>(k.key)), static_cast<uint8_t>(k.key));
    } else if (k.key == 0) {
      terminal_.CharacterInput(CharacterKeyCode(k.character), k.character);
    } else {
      terminal_.TypedKey(k.key, k.character);
    }
  }
  FlushPendingPaint();
}

// --- menus, toolbar and commands ---

void GuifeView::RunActionText(const std::string& text) {
  // A text is either a program to start or keys to send; keys go in before a close request is
  // carried out. After CloseApplication the frame is gone, so the method returns at once;
  // otherwise the frame is raised and the focus returns to the active view.
  const ActionPlan plan = PlanActionText(text, terminal_.Properties().Value(Prop::kRemoveTrailingBlanks) != 0);
  if (plan.startProgram) {
    StartCommandLine(plan.commandLine);
    return;
  }
  SendKeys(plan.keys);
  if (plan.close) {
    CloseApplication();
    return;
  }
  if (frame_ != 0) {
    SetWindowPos(frame_, 0, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    if (ViewWindow* v = ActiveView()) SetFocus(v->hwnd);
  }
}

bool GuifeView::MouseMenu(int x, int y) {
  // A mouse menu from the program or the properties replaces the fixed pop-up menu. x and y are in
  // the frame's client area; the choice comes back to the frame as WM_COMMAND.
  HMENU menu = mouseMenu_ ? mouseMenu_->PopupMenu() : popupMenu_;
  if (menu == 0) return false;
  POINT at{x, y};
  ClientToScreen(frame_, at);
  TrackPopupMenu(menu, 0, at.x, at.y, frame_);
  return true;
}

void GuifeView::Command(uint32_t id) {
  switch (id) {
    case kCopyCommand:
      CopyCommand(false);
      return;
    case kCopyTableCommand:
      CopyCommand(true);
      return;
    case kPasteCommand:
      PasteCommand();
      return;
    case kPropertiesCommand:
      ClearSelection();
      return;
    default:
      break;
  }
  if (menuBar_ && menuBar_->ActionOf(id) >= 0) {
    RunActionText(menuBar_->ActionTextOf(id));
  } else if (mouseMenu_ && mouseMenu_->ActionOf(id) >= 0) {
    RunActionText(mouseMenu_->ActionTextOf(id));
  } else if (id >= kToolbarFirstId && id - kToolbarFirstId < toolbarEntries_.size()) {
    const int32_t offset = toolbarEntries_[id - kToolbarFirstId].command;
    // command is an offset into toolbarText_, and the action text runs from there to the next NUL.
    // The offset fits as long as toolbarEntries_ was parsed from the present toolbarText_.
    if (offset >= 0 && static_cast<size_t>(offset) < toolbarText_.size()) RunActionText(toolbarText_.c_str() + offset);
  }
}

// --- resizing ---

int32_t GuifeView::ScaledFontSize(int32_t width, int32_t height, int32_t start, char mode) {
  const TtyScreen& main = *views_.front().screen;
  ScaleTarget t;
  t.width = width;
  t.height = height;
  t.columns = main.Columns();
  t.rows = main.Rows();
  t.screenWidth = GetSystemMetrics(SM_CXSCREEN);
  t.screenHeight = GetSystemMetrics(SM_CYSCREEN);
  return PickScaledFont(t, start, mode, [&](int32_t points) { return MeasureCell(points); });
}

// Answers a new client size in one of two ways: with kAutoScale off the font stays and scroll bars
// cover what doesn't fit; with it on a new font size is searched. Either way FitFrame then snaps
// the frame to whole cells. resizing_ is set throughout so that the WM_SIZE messages this causes
// are ignored.
void GuifeView::Resized(int32_t w, int32_t h) {
  if (resizing_ || views_.empty()) return;
  resizing_ = true;
  GuifeProperties& p = terminal_.Properties();
  const TtyScreen& main = *views_.front().screen;
  int32_t available = h;
  if (toolbar_ != 0) available -= toolbarHeight_;
  if (statusBar_ != 0) available -= kStatusBarHeight;
  int32_t gridWidth = 0, gridHeight = 0;
  if (p.Value(Prop::kAutoScale) == 0) {
    // The font stays: as many cells as fit, never more than the terminal has; the frame's
    // scroll bars reach the rest and the scroll buffer.
    const int32_t columns = std::min(w / cellWidth_, main.Columns());
    // A client of 500 by 300 with 8 by 16 cells and no bars shows 62 columns and 18 rows, and the
    // grid shrinks to 496 by 288.
    const int32_t rows = std::min(available / cellHeight_, main.Rows());
    SetScrollBars(columns, rows);
    gridWidth = columns * cellWidth_;
    gridHeight = rows * cellHeight_;
  } else {
    HideScrollBars();
    const int32_t s = std::clamp(p.Value(Prop::kTypeSize), 4, 72);
    RECT vr;
    GetClientRect(view_, vr);
    const int32_t vw = std::max(vr.Width(), 1), vh = std::max(vr.Height(), 1);
    int32_t size = s;
    // 2 is SIZE_MAXIMIZED. The start size is scaled by the growth of the view, so that the search
    // has a short way to go: 10 points in a 640-pixel view grow to 20 for a width of 1280.
    if (sizeKind_ == 2) {
      const bool byWidth = p.Value(Prop::kPriority) == 0;
      size = ScaledFontSize(w, available, byWidth ? s * w / vw : s * available / vh, byWidth ? 'w' : 'h');
      // Kept from the first maximised size message; later ones would overwrite it with the
      // enlarged size.
      if (!maximised_) sizeBeforeMaximise_ = s;
      maximised_ = true;
    } else if (maximised_) {
      // Mode 'F' takes the remembered size as it is, unless its grid is larger than the screen.
      size = ScaledFontSize(w, available, sizeBeforeMaximise_, 'F');
      maximised_ = false;
    } else {
      size = ScaledFontSize(w, available, s, SizingMode(sizingEdge_));
    }
    if (size != s) {
      // MakeFont reads the size from the property, so it has to be stored first.
      p.Set(Prop::kTypeSize, size);
      MakeFont();
      for (ViewWindow& v : views_) InvalidateRect(v.hwnd, nullptr, false);
    }
    gridWidth = main.Columns() * cellWidth_;
    gridHeight = main.Rows() * cellHeight_;
  }
  FitFrame(gridWidth, gridHeight);
  ShowCaretNow();
  resizing_ = false;
}


bool GuifeView::PanelFontIsOem() { return FontInfoRecord().bytes[47] != 0; }

// Runs a panel request in the caller's block. The panel object is made on the first request and
// kept, so its colours are loaded from the palette once here. A request during a resize or a block
// shorter than the header returns 1 without being run.
int32_t GuifeView::PanelCommand(uint8_t* data, size_t size) {
  if (!panel_) {
    const PanelFont cellFont{ActiveView() != nullptr ? font_ : 0, cellWidth_, cellHeight_};
    panel_ = std::make_unique<PanelObject>(*this, cellFont);
    for (int i = 0; i < 16; ++i) panel_->SetPanelColour(i, terminal_.Properties().Color(PaletteEntryOfPanelColour(i)));
    panel_->MakeBrushes();
  }
  if (resizing_) return 1;
  if (refreshTimer_) {
    FlushPendingPaint();
    StopRefreshTimer();
  }
  // Bytes 1-4 name the view the request works on; a block too short for them is refused.
  if (data == nullptr || size < kPanelHeader) return 1;
  const HWND target = ActiveView() != nullptr ? ActiveView()->hwnd : 0;
  std::memcpy(data + 1, &target, sizeof target);
  return panel_->Execute(data, size);
}

// Handles the frame's messages, the keys that the view windows hand on, and the engine's requests.
// The engine's thread sends these and waits in SendMessage, so the records behind lParam stay
// alive until the return value is given.
LRESULT GuifeView::FrameMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kCommandMessage: {
      const auto* command = reinterpret_cast<const GuifeCommand*>(lParam);
      // Panel requests are split off because they need the block's length and write their results
      // into it; Execute gets no length.
      if (command != nullptr && command->commandText != nullptr && std::strcmp(command->commandText, "KV$PN") == 0) {
        // The block is the sender's, written back in place.
        return PanelCommand(const_cast<uint8_t*>(command->commandData), command->dataLength);
      }
      if (command != nullptr) terminal_.Execute(command->commandText, command->commandData, command->completion);
      return 1;
    }
    case kMessageBoxMessage: {
      const auto* box = reinterpret_cast<const MessageBoxRequest*>(lParam);
      if (box == nullptr) return platform::IDOK;
      FlushPendingPaint();
      const std::string text = box->text != nullptr ? box->text : "";
      const std::string caption = box->caption != nullptr ? box->caption : "";
      return MessageBox(frame_, AnsiToUtf8(text.data(), text.size()), AnsiToUtf8(caption.data(), caption.size()),
                        static_cast<uint32_t>(wParam));
    }
    case kPropertiesChanged: {
      GuifeProperties& p = terminal_.Properties();
      // Loading builds the sets anew, so values changed at run time are dropped; the program's own
      // texts survive because force is false.
      p.Load(p.ProgramName(), p.Product(), p.ProductType());
      ApplyProperties(false);
      return 1;
    }
    case WM_COMMAND:
      if (panel_ && panel_->MenuCommand(LOWORD(wParam))) return 0;
      Command(LOWORD(wParam));
      return 0;
    // Commands from 0xF000 up, such as SC_CLOSE, belong to the system and go to DefWindowProc.
    case WM_SYSCOMMAND:
      // The window menu's own items: their commands less the bias.
      if ((wParam & 0xFFFF) < 0xF000) {
        Command(static_cast<uint32_t>(LOWORD(wParam)) - kSystemMenuBias);
        return 0;
      }
      break;
    case WM_RBUTTONUP:
      MouseMenu(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      return 0;
    case WM_SIZE:
      sizeKind_ = static_cast<int32_t>(wParam);
      Resized(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      return 0;
    case WM_VSCROLL:
    case WM_HSCROLL:
      Scrolled(message == WM_VSCROLL, LOWORD(wParam), static_cast<int16_t>(HIWORD(wParam)));
      return 0;
    case WM_SIZING:
      sizingEdge_ = static_cast<int32_t>(wParam);
      break;
    case WM_ENTERSIZEMOVE:
    // Outside a drag the edge is 0, for which SizingMode gives 'F' and the font size is kept.
    case WM_EXITSIZEMOVE:
      sizingEdge_ = 0;
      break;
    case WM_TIMER:
      if (wParam == kEntryTimerId) terminal_.EntryTimeout();
      if (wParam == kRefreshTimerId) FlushPendingPaint();
      return 0;
    case WM_SETFOCUS:
      if (panel_ && !terminal_.EntryActive() && panel_->RefocusField()) return 0;
      if (ActiveView() != nullptr) SetFocus(ActiveView()->hwnd);
      return 0;
    case WM_KEYDOWN:
      KeyDown(static_cast<uint32_t>(wParam));
      return 0;
    case WM_SYSKEYDOWN:
      // F10 reaches the program as an ordinary key instead of opening the menu.
      if (wParam == VK_F10) {
        KeyDown(VK_F10);
        return 0;
      }
      break;
    case WM_CHAR:
      Char(static_cast<uint8_t>(
          UnicodeToAnsi(static_cast<uint32_t>(wParam)) >= 0 ? UnicodeToAnsi(static_cast<uint32_t>(wParam)) : '?'));
      return 0;
    case WM_CLOSE:
      // While the program runs with closing disabled, the window stays.
      if (!terminal_.QuitRequested() && terminal_.Properties().Value(Prop::kCloseEnable) == 0) return 0;
      DestroyWindow(frame_);
      return 0;
    // Comes from WM_CLOSE, CloseApplication and the destructor alike. Clearing the handle and
    // frame_ stops further use of the dead window, and the quit message ends Run's loop, after
    // which the object itself is destroyed.
    case WM_DESTROY:
      // The tooltip is a window of its own: it goes with the frame.
      if (tooltip_ != 0) DestroyWindow(tooltip_);
      tooltip_ = 0;
      SetApplicationWindow(0);
      frame_ = 0;
      view_ = 0;
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProc(frame_, message, wParam, lParam);
}

// Messages that arrive while a view is being created or after it was erased from views_ find no
// entry and get the default handling. Controls placed in a view report to it, so the panel is
// offered their notifications before the view's own handling.
LRESULT GuifeView::ViewMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  ViewWindow* view = FindView(hwnd);
  if (view == nullptr) return DefWindowProc(hwnd, message, wParam, lParam);
  if (panel_ && (message == WM_COMMAND || message == WM_HSCROLL || message == WM_VSCROLL ||
                 (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC))) {
    LRESULT result = 0;
    if (panel_->ViewNotification(hwnd, message, wParam, lParam, result)) return result;
  }
  const int x = GET_X_LPARAM(lParam);
  const int y = GET_Y_LPARAM(lParam);
  switch (message) {
    case WM_PAINT:
      Paint(*view);
      return 0;
    case WM_ERASEBKGND:
      // Paint fills each run's background itself, so erasing first would just add flicker.
      return 1;
    case WM_SETFOCUS:
      ShowCaretNow();
      return 0;
    case WM_KILLFOCUS:
      // The caret is shared by the thread's windows, so it is given up with the focus; WM_SETFOCUS
      // builds it again.
      if (caretMade_) DestroyCaret();
      caretMade_ = false;
      return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_CHAR:
      return FrameMessage(message, wParam, lParam);
    case WM_LBUTTONDOWN:
      // The focus goes to the active view, which need not be the one clicked; the selection still
      // starts here.
      if (GetFocus() != hwnd && ActiveView() != nullptr) SetFocus(ActiveView()->hwnd);
      MouseDown(*view, x, y);
      return 0;
    case WM_MOUSEMOVE:
      ToolbarPointer(0, message, wParam, lParam);
      MouseMove(*view, x, y, (wParam & MK_LBUTTON) != 0);
      return 0;
    case WM_LBUTTONUP:
      MouseUp(*view, x, y);
      return 0;
    case WM_LBUTTONDBLCLK:
      DoubleClick(*view, x, y);
      return 0;
    case WM_RBUTTONUP: {
      POINT at{x, y};
      ClientToScreen(hwnd, at);
      // MouseMenu expects frame coordinates, and the view may be scrolled or a pop-up, so the
      // point goes through the screen.
      ScreenToClient(frame_, at);
      MouseMenu(at.x, at.y);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

}  // namespace zep::guife
