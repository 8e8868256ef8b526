#pragma once
// The controls of a screen panel: the nine kinds of field on the window layer's controls
// ("Static", "Edit", "Button", "ScrollBar", "ListBox", "ComboBox"), each with its place and
// size in character cells, the rule that turns the cells into a pixel frame for any font, the
// option that gives it the terminal font, and its colours. The panel engine creates them,
// routes their keys, clicks and double-clicks, and destroys them.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/window/types.h"

namespace zep::guife {

enum class PanelControlKind {
  kTextBox,      // "PTextBox": a display-only text field
  kEditLine,     // "PEditLine": an entry field
  kEditBox,      // "PEditBox": a multi-line edit box
  kPushButton,   // "PPushButton"
  kCheckBox,     // "PCheckBox"
  kRadioButton,  // "PRadioButton"
  kScrollBar,    // "PScrollBar"
  kListBox,      // "PListBox"
  kComboBox,     // "PComboBox"
};

// What a frame is computed from: the font's cell, the width of a run of blanks in it, the
// application window's font width correction and the system's edge and border metrics.
struct FrameMetrics {
  int32_t charWidth = 8;
  int32_t charHeight = 16;
  int32_t fudge = 0;
  int32_t cxEdge = 2, cyEdge = 2, cxBorder = 1, cyBorder = 1;
  std::function<int32_t(int32_t)> textWidth;
};

// The width in pixels of n blanks in the font, measured in a memory DC; 20 when none can be made.
int32_t TextWidth(window::HFONT font, int32_t n);
// The metrics of a font with the given cell and the system metrics read now.
FrameMetrics MetricsFor(window::HFONT font, int32_t charWidth, int32_t charHeight, int32_t fudge);

class PControl {
 public:
  // column and row 1-based as the request gives them (kept 0-based); flag is the kind's frame
  // or edge flag (text box: border; edit line and box: 3-D; push button: tall).
  PControl(PanelControlKind kind, int32_t column, int32_t row, int32_t width, int32_t height, bool flag);
  virtual ~PControl();
  PControl(const PControl&) = delete;
  PControl& operator=(const PControl&) = delete;

  PanelControlKind Kind() const { return kind_; }
  const char* ClassName() const;
  // The frame in the target view's client pixels.
  window::RECT ComputeFrame(const FrameMetrics& metrics) const;
  // The option that gives this kind the terminal font (-1: none).
  int FontOption() const;
  void ApplyTerminalFont(window::HFONT font, const bool options[]);

  bool IsEntry() const { return kind_ == PanelControlKind::kEditLine || kind_ == PanelControlKind::kEditBox; }
  bool IsList() const { return kind_ == PanelControlKind::kListBox || kind_ == PanelControlKind::kComboBox; }
  bool IsCheckable() const { return kind_ == PanelControlKind::kCheckBox || kind_ == PanelControlKind::kRadioButton; }

  int32_t column = 0, row = 0, width = 0, height = 0;
  bool frameFlag = false;
  bool edgeFlag = false;
  window::HWND hwnd = 0;  // the control's window
  // Colours the parent gives the control (option-dependent).
  bool hasForeground = false;
  window::COLORREF foreground = 0;
  window::HBRUSH background = 0;
  int32_t buttonValue = 0;
  uint16_t radioNumber = 0;
  // Scroll bars: the last step and position the bar reported; its range and steps.
  int32_t lastStep = 0, lastPosition = 0;
  int32_t minimum = 0, maximum = 0, lineStep = 1, pageStep = 1;
  bool inProgress = false;
  // Key routing: the character of a key already handled on its key-down is not handled again.
  bool swallowChar = false;

 private:
  PanelControlKind kind_;
};

// The nine kinds by their class names; the factory of each makes a default object (all cells
// 0). "PControl" itself cannot be made by name.
std::unique_ptr<PControl> CreatePanelControlByName(const std::string& name);

}  // namespace zep::guife
