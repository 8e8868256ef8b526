#include "guife/guife_view.h"

#include <algorithm>
#include <cstring>

#include "guife/code_pages.h"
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

GuifeView* application = nullptr;

LRESULT FrameProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (application != nullptr && application->Frame() == hwnd) return application->FrameMessage(message, wParam, lParam);
  return DefWindowProc(hwnd, message, wParam, lParam);
}

LRESULT ViewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (application != nullptr && application->View() == hwnd) return application->ViewMessage(message, wParam, lParam);
  return DefWindowProc(hwnd, message, wParam, lParam);
}

bool Down(int vk) { return (GetKeyState(vk) & 0x8000) != 0; }

// The modifier byte of a key code: Shift 0x40, Ctrl 0x20, Alt 0x30, added up.
uint32_t Modifiers() {
  uint32_t m = 0;
  if (Down(VK_SHIFT)) m += 0x40;
  if (Down(VK_CONTROL)) m += 0x20;
  if (Down(VK_MENU)) m += 0x30;
  return m;
}

// Keys whose press types a character that WM_CHAR brings.
bool TypesCharacter(uint32_t vk) {
  return vk == VK_RETURN || vk == VK_BACK || vk == VK_TAB || vk == VK_ESCAPE || vk == VK_SPACE ||
         (vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z') || (vk >= 0xBA && vk <= 0xC0) ||
         (vk >= 0xDB && vk <= 0xDF) || (vk >= VK_NUMPAD0 && vk <= VK_DIVIDE && vk != VK_SEPARATOR);
}

// The key code of a typed character: control characters as Ctrl and their letter (the terminal
// input table names them so), Escape as its key, others as 0xFF00 + the character.
uint32_t CharacterKeyCode(uint8_t c) {
  if ((c >= 1 && c <= 15) || (c >= 19 && c <= 26)) return 0x2000u | (0x40u + c);
  if (c == 27) return VK_ESCAPE;
  return 0xFF00u | c;
}

// The line-drawing letters: which of up, down, left and right each draws, single or double.
struct Arms {
  bool up, down, left, right, twice;
};
bool ArmsOf(uint8_t letter, Arms& out) {
  const char lower = static_cast<char>(letter | 0x20);
  const bool twice = letter >= 'A' && letter <= 'Z';
  switch (lower) {
    case 'j':
      out = {true, false, true, false, twice};
      return true;
    case 'k':
      out = {false, true, true, false, twice};
      return true;
    case 'l':
      out = {false, true, false, true, twice};
      return true;
    case 'm':
      out = {true, false, false, true, twice};
      return true;
    case 'n':
      out = {true, true, true, true, twice};
      return true;
    case 'q':
      out = {false, false, true, true, twice};
      return true;
    case 't':
      out = {true, true, false, true, twice};
      return true;
    case 'u':
      out = {true, true, true, false, twice};
      return true;
    case 'v':
      out = {true, false, true, true, twice};
      return true;
    case 'w':
      out = {false, true, true, true, twice};
      return true;
    case 'x':
      out = {true, true, false, false, twice};
      return true;
    default:
      return false;
  }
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
  RegisterClass(view);
}

GuifeView::GuifeView(HWND hostWindow) : terminal_(*this), host_(hostWindow) {
  RegisterClasses();
  application = this;
  frame_ = CreateWindowEx(0, kFrameClass, "KV/COBOL", WS_OVERLAPPEDWINDOW, 0, 0, kDefaultWidth, kDefaultHeight, 0, 0);
  MakeFont();
  LoadColours();
  const int32_t state = terminal_.Properties().Value(Prop::kMainWindow);
  const int show = state == prop::kHidden      ? SW_HIDE
                   : state == prop::kMinimized ? SW_MINIMIZE
                   : state == prop::kMaximized ? SW_SHOWMAXIMIZED
                                               : SW_SHOW;
  ShowWindow(frame_, show);
  if (show != SW_HIDE) SetActiveWindow(frame_);
  SetApplicationWindow(frame_);
}

GuifeView::~GuifeView() {
  destroying_ = true;
  SetApplicationWindow(0);
  if (IsWindow(frame_)) {
    ShowWindow(frame_, SW_HIDE);
    DestroyWindow(frame_);
  }
  frame_ = view_ = 0;
  if (host_ != 0) PostMessage(host_, kWindowGoneMessage, 0, 0);
  if (font_ != 0) DeleteObject(font_);
  if (underlineFont_ != 0) DeleteObject(underlineFont_);
  application = nullptr;
}

void GuifeView::MakeFont() {
  GuifeProperties& p = terminal_.Properties();
  LOGFONT lf;
  lf.lfFaceName = p.Text(Prop::kTypeFace);
  const int32_t points = std::clamp(p.Value(Prop::kTypeSize), 4, 72);
  lf.lfHeight = -(points * 96 + 36) / 72;  // the em size in pixels at 96 dots per inch
  lf.lfWeight = p.Bold() ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = p.Italic() ? 1 : 0;
  lf.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
  if (font_ != 0) DeleteObject(font_);
  if (underlineFont_ != 0) DeleteObject(underlineFont_);
  font_ = CreateFontIndirect(lf);
  lf.lfUnderline = 1;
  underlineFont_ = CreateFontIndirect(lf);
  HDC dc = CreateIC();
  SelectObject(dc, font_);
  TEXTMETRIC tm;
  GetTextMetrics(dc, tm);
  // The cell is the widest advance of a run of characters, so that no glyph leaves its cell.
  SIZE extent;
  GetTextExtentPoint32(dc, "MMMMMMMMMM", extent);
  cellWidth_ = std::max<int32_t>({1, (extent.cx + 9) / 10, tm.tmAveCharWidth});
  cellHeight_ = std::max<int32_t>(1, tm.tmHeight);
  DeleteDC(dc);
  ApplyFontInfo(true);
}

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
  const bool oem = (terminal_.Info().ConversionFlags() & kConvertAnsiToOemForOemFont)
                       ? charset == 255
                       : (p.FontCharsetOemMask()[charset >> 3] & (0x80 >> (charset & 7))) != 0;
  r[47] = oem ? 1 : 0;
  r[48] = (lf.lfPitchAndFamily & VARIABLE_PITCH) == 0 ? 1 : 0;
  std::memcpy(r + 92, &sequence, 4);
}

void GuifeView::LoadColours() {
  GuifeProperties& p = terminal_.Properties();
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
    colours_[19] = highlight == GetSysColor(COLOR_WINDOW) ? GetSysColor(COLOR_WINDOWTEXT) : highlight;
  } else {
    colours_[19] = colours_[17];
  }
}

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
  // The frame fits the screen: its outer size is the canvas plus what the frame takes.
  RECT outer, client;
  GetWindowRect(frame_, outer);
  GetClientRect(frame_, client);
  const int extraWidth = (outer.right - outer.left) - (client.right - client.left);
  const int extraHeight = (outer.bottom - outer.top) - (client.bottom - client.top);
  const int x = std::clamp(terminal_.Properties().Value(Prop::kOffsetX), 0, 9999);
  const int y = std::clamp(terminal_.Properties().Value(Prop::kOffsetY), 0, 9999);
  SetWindowPos(frame_, 0, x, y, width + extraWidth, height + extraHeight, SWP_NOZORDER);
  SetSystemMenuBias(4);
  if (GetActiveWindow() == frame_) SetFocus(view_);
}

void GuifeView::FlushPendingPaint() {
  TtyScreen* screen = terminal_.MainScreen();
  if (screen == nullptr || view_ == 0) return;
  bool whole = false;
  const std::vector<PendingUpdate> updates = screen->TakeUpdates(whole);
  if (whole) {
    InvalidateRect(view_, nullptr, false);
  } else {
    for (const PendingUpdate& u : updates) {
      RECT r;
      r.left = u.cells.left * cellWidth_;
      r.right = (u.cells.right + 1) * cellWidth_;
      r.top = (u.cells.top - screen->TopRow()) * cellHeight_;
      r.bottom = (u.cells.bottom + 1 - screen->TopRow()) * cellHeight_;
      InvalidateRect(view_, &r, false);
    }
  }
  UpdateWindow(view_);
}

void GuifeView::ShowCaretNow() {
  TtyScreen* screen = terminal_.MainScreen();
  if (view_ == 0 || GetFocus() != view_) return;
  if (caretMade_) {
    DestroyCaret();
    caretMade_ = false;
  }
  if (screen == nullptr || screen->CaretColumn() < 0) return;
  static const Prop kShapes[3] = {Prop::kCursorOvertype, Prop::kCursorInsert, Prop::kCursorFullField};
  const int shape = terminal_.Properties().Value(kShapes[std::clamp(screen->CaretMode(), 0, 2)]);
  int left = screen->CaretColumn() * cellWidth_;
  const int right = left + cellWidth_;
  const int bottom = (screen->CaretRow() + 1) * cellHeight_;
  int top = bottom - cellHeight_;
  if (shape == prop::kHorzLine) top = bottom - cellHeight_ / 5;
  if (shape == prop::kHalfBox) top = bottom - cellHeight_ / 2;
  if (shape == prop::kVertLine) left = right - 2;
  caretMade_ = CreateCaret(view_, 0, right - left, bottom - top);
  SetCaretPos(left, top);
  ShowCaret(view_);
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

void GuifeView::Paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(view_, ps);
  TtyScreen* screen = terminal_.MainScreen();
  if (screen == nullptr) {
    EndPaint(view_, ps);
    return;
  }
  if (caretMade_) HideCaret(view_);
  const TtyMap& map = screen->Map();
  CellRect cells;
  cells.left = ps.rcPaint.left / cellWidth_;
  cells.right = (ps.rcPaint.right - 1) / cellWidth_;
  cells.top = ps.rcPaint.top / cellHeight_ + screen->TopRow();
  cells.bottom = (ps.rcPaint.bottom - 1) / cellHeight_ + screen->TopRow();
  cells.bottom = std::min(cells.bottom, screen->TopRow() + screen->Rows() - 1);
  const bool oemFont = FontInfoRecord().bytes[47] != 0;
  const uint8_t conversion = terminal_.Info().ConversionFlags();
  SetBkMode(dc, TRANSPARENT);
  if (map.ClipRect(cells) != 0) {
    for (int32_t r = cells.top; r <= cells.bottom; ++r) {
      const int y = (r - screen->TopRow()) * cellHeight_;
      int32_t c = cells.left;
      while (c <= cells.right) {
        const uint16_t attr = map.AttrAt(r, c);
        int32_t end = c;
        while (end + 1 <= cells.right && map.AttrAt(r, end + 1) == attr) ++end;
        int f = (attr >> 8) & 15;
        int b = (attr >> 12) & 15;
        if (attr & kAttrReverse) std::swap(f, b);
        if (attr & kAttrHigh) f += 10;
        const COLORREF fg = Colour(std::min(f, 19));
        const COLORREF bg = Colour(std::min(b, 19));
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
          Arms arms;
          if ((attr & kAttrLineDraw) && ArmsOf(ch, arms)) {
            const int cx = x + cellWidth_ / 2;
            const int cy = y + cellHeight_ / 2;
            for (int line = 0; line < (arms.twice ? 2 : 1); ++line) {
              const int d = arms.twice ? (line == 0 ? -1 : 1) : 0;
              if (arms.up) {
                MoveToEx(dc, cx + d, y, nullptr);
                LineTo(dc, cx + d, cy + 1);
              }
              if (arms.down) {
                MoveToEx(dc, cx + d, cy, nullptr);
                LineTo(dc, cx + d, y + cellHeight_);
              }
              if (arms.left) {
                MoveToEx(dc, x, cy + d, nullptr);
                LineTo(dc, cx + 1, cy + d);
              }
              if (arms.right) {
                MoveToEx(dc, cx, cy + d, nullptr);
                LineTo(dc, x + cellWidth_, cy + d);
              }
            }
            continue;
          }
          if (ch == ' ') continue;
          // The model keeps the program's bytes; they are shown through the run's code page.
          if (conversion & kConvertAnsiToOemForOemFont) {
            if (oemFont) ch = AnsiToOemByte(ch);
          } else if ((conversion & kConvertOemToAnsi) && !oemFont) {
            ch = OemToAnsiByte(ch);
          }
          const char byte = static_cast<char>(ch);
          TextOut(dc, x, y, AnsiToUtf8(&byte, 1));
        }
        SelectObject(dc, oldPen);
        DeleteObject(pen);
        c = end + 1;
      }
    }
  }
  SelectObject(dc, font_);
  if (caretMade_) ShowCaret(view_);
  EndPaint(view_, ps);
}

LRESULT GuifeView::FrameMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kCommandMessage: {
      const auto* command = reinterpret_cast<const GuifeCommand*>(lParam);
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
      p.Load(p.ProgramName(), p.Product(), p.ProductType());
      LoadColours();
      InvalidateRect(view_, nullptr, false);
      return 1;
    }
    case WM_TIMER:
      if (wParam == kEntryTimerId) terminal_.EntryTimeout();
      if (wParam == kRefreshTimerId) FlushPendingPaint();
      return 0;
    case WM_SETFOCUS:
      if (view_ != 0) SetFocus(view_);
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
      DestroyWindow(frame_);
      return 0;
    case WM_DESTROY:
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

LRESULT GuifeView::ViewMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      Paint();
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_SETFOCUS:
      ShowCaretNow();
      return 0;
    case WM_KILLFOCUS:
      if (caretMade_) DestroyCaret();
      caretMade_ = false;
      return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_CHAR:
      return FrameMessage(message, wParam, lParam);
    default:
      break;
  }
  return DefWindowProc(view_, message, wParam, lParam);
}

}  // namespace zep::guife
