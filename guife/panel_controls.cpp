/*
 * Holds what differs between the kinds of panel field: class name, font option and the way a place
 * in character cells becomes a pixel frame. MetricsFor gathers the font and system measures, and
 * ComputeFrame applies them to the cells a control stores, so a new font needs just new metrics
 * and not a new control.
 */
#include "guife/panel_controls.h"

#include <cmath>

#include "platform/window/gdi.h"
#include "platform/window/messages.h"
#include "platform/window/metrics.h"
#include "platform/window/window.h"

namespace zep::guife {

using namespace zep::window;

namespace {

// fontOption is an index into the panel's option array; -1 marks a kind that does not take the
// terminal font.
struct KindTraits {
  PanelControlKind kind;
  const char* name;
  int fontOption;
};

constexpr KindTraits kKinds[] = {
    {PanelControlKind::kTextBox, "PTextBox", 2},        {PanelControlKind::kEditLine, "PEditLine", 2},
    {PanelControlKind::kEditBox, "PEditBox", 15},       {PanelControlKind::kPushButton, "PPushButton", 9},
    {PanelControlKind::kCheckBox, "PCheckBox", 5},      {PanelControlKind::kRadioButton, "PRadioButton", 8},
    {PanelControlKind::kScrollBar, "PScrollBar", -1},   {PanelControlKind::kListBox, "PListBox", 12},
    {PanelControlKind::kComboBox, "PComboBox", 12},
};

const KindTraits& TraitsOf(PanelControlKind kind) {
  for (const KindTraits& t : kKinds) {
    if (t.kind == kind) return t;
  }
  return kKinds[0];
}

}  // namespace

int32_t TextWidth(HFONT font, int32_t n) {
  HDC dc = CreateCompatibleDC(0);
  if (dc == 0) return 20;
  if (font != 0) SelectObject(dc, font);
  SIZE size{0, 0};
  // A negative count is measured as an empty string instead of turning into a huge length.
  GetTextExtentPoint32(dc, std::string(static_cast<size_t>(n > 0 ? n : 0), ' '), size);
  DeleteDC(dc);
  return size.cx;
}

FrameMetrics MetricsFor(HFONT font, int32_t charWidth, int32_t charHeight, int32_t fudge) {
  FrameMetrics m;
  m.charWidth = charWidth;
  m.charHeight = charHeight;
  m.fudge = fudge;
  m.cxEdge = GetSystemMetrics(SM_CXEDGE);
  m.cyEdge = GetSystemMetrics(SM_CYEDGE);
  m.cxBorder = GetSystemMetrics(SM_CXBORDER);
  m.cyBorder = GetSystemMetrics(SM_CYBORDER);
  // The function keeps the font handle and measures at each call, so the font must outlive the
  // metrics.
  m.textWidth = [font](int32_t n) { return TextWidth(font, n); };
  return m;
}

PControl::PControl(PanelControlKind kind, int32_t c, int32_t r, int32_t w, int32_t h, bool flag)
    : column(c - 1), row(r - 1), width(w), height(h), kind_(kind) {
  if (kind == PanelControlKind::kTextBox || kind == PanelControlKind::kPushButton) frameFlag = flag;
  if (kind == PanelControlKind::kEditLine || kind == PanelControlKind::kEditBox) edgeFlag = flag;
}

PControl::~PControl() {
  // The window may already have gone together with its parent view.
  if (hwnd != 0 && IsWindow(hwnd)) DestroyWindow(hwnd);
}

const char* PControl::ClassName() const { return TraitsOf(kind_).name; }

int PControl::FontOption() const { return TraitsOf(kind_).fontOption; }

void PControl::ApplyTerminalFont(HFONT font, const bool options[]) {
  const int option = FontOption();
  if (option < 0 || !options[option] || hwnd == 0) return;
  SendMessage(hwnd, WM_SETFONT, font, 1);
}

// The margins mx and my move the frame outwards so that the text inside stays on the character
// grid. An edit line with edge at column 4, row 2 (0-based), 10 cells wide, with cells of 8 by 16,
// edges of 2, no fudge and blanks 8 wide has mx 3 and my 2: left 29, top 30, width 86, height 20.
RECT PControl::ComputeFrame(const FrameMetrics& m) const {
  int32_t mx = 0, my = 0;
  bool textLike = true;
  switch (kind_) {
    case PanelControlKind::kTextBox:
      mx = frameFlag ? m.cxEdge + 1 : m.cxBorder + 1;
      my = frameFlag ? m.cyEdge : m.cyBorder;
      break;
    case PanelControlKind::kEditBox:
      mx = edgeFlag ? m.cxEdge + 1 : m.cxBorder + 1;
      my = edgeFlag ? m.cyEdge : m.cyBorder;
      break;
    case PanelControlKind::kEditLine:
      mx = edgeFlag ? m.cxEdge + 1 : 0;
      my = edgeFlag ? m.cyEdge : 0;
      break;
    case PanelControlKind::kListBox:
    case PanelControlKind::kComboBox:
      mx = m.cxEdge + 1;
      my = m.cyEdge;
      break;
    default:
      textLike = false;
      break;
  }
  int32_t x = 0, y = 0, w = 0, h = 0;
  if (textLike) {
    x = m.charWidth * column - mx;
    y = m.charHeight * row - my;
    w = (m.textWidth ? m.textWidth(width) : m.charWidth * width) + m.fudge + 2 * mx;
    h = m.charHeight * height + 2 * my;
    if (kind_ == PanelControlKind::kComboBox) {
      const double ch = m.charHeight;
      // The height covers the list below the entry part. For 4 lines of 16 pixels and my 2 it is
      // 88 + 1.44 + 4, cut to 93.
      h = static_cast<int32_t>(ch * (height + 1.5) + 0.03 * ch * (height - 1) + 2 * my);
    }
  } else {
    x = m.charWidth * column;
    y = m.charHeight * row;
    w = m.charWidth * width;
    h = m.charHeight * height;
    // A tall button takes one and three quarters of the cell height per row, 28 pixels for a cell
    // of 16.
    if (kind_ == PanelControlKind::kPushButton && frameFlag) h = height * (7 * m.charHeight / 4);
  }
  return RECT{x, y, x + w, y + h};
}

std::unique_ptr<PControl> CreatePanelControlByName(const std::string& name) {
  for (const KindTraits& t : kKinds) {
    if (name == t.name) return std::make_unique<PControl>(t.kind, 1, 1, 0, 0, false);
  }
  return nullptr;
}

}  // namespace zep::guife
