#pragma once
// The screen-panel engine of the application window: it carries out the "KV$PN" requests of a
// panel runtime, one panel function a request. It creates the panel controls as children of
// the terminal view the request names, places them in cells of the terminal font, colours them
// from its attribute table, numbers them by their place in the view's list, sets and reads
// their texts and values, and queues what the person does with them as events that the
// runtime polls with "G"; it also builds, installs and shows the panel's menus.
//
// A request is refused whole, nothing read or written, when it does not hold every field of
// its function; refused requests and every request while the engine has no font answer 1.
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "guife/guife_properties.h"
#include "guife/panel_controls.h"
#include "guife/panel_rules.h"
#include "guife/term_info.h"
#include "platform/window/types.h"

namespace zep::guife {

// The terminal font the engine measures cells with.
struct PanelFont {
  window::HFONT font = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// What the engine needs of the application window.
class PanelHost {
 public:
  virtual ~PanelHost() = default;
  virtual window::HWND PanelFrame() = 0;
  virtual GuifeProperties& PanelProperties() = 0;
  virtual const TermInfo& PanelTermInfo() = 0;
  // The terminal font is an OEM font.
  virtual bool PanelFontIsOem() = 0;
  virtual int32_t PanelFontWidthCorrection() = 0;
  // A key that ends the panel's field input, as typed in the terminal window.
  virtual void PanelCharacterInput(uint32_t keyCode, uint8_t character) = 0;
  virtual void PanelBeep() = 0;
};

using PanelEvent = std::array<uint8_t, kPanelEventSize>;

inline constexpr uint32_t kPanelMenuFirstId = 0x5000;
inline constexpr uint32_t kPanelMenuLastId = 0x7FFF;

class PanelObject {
 public:
  PanelObject(PanelHost& host, PanelFont font);
  ~PanelObject();
  PanelObject(const PanelObject&) = delete;
  PanelObject& operator=(const PanelObject&) = delete;

  // The 16 panel colours; then MakeBrushes.
  void SetPanelColour(int index, window::COLORREF colour) { colours_[index] = colour; }
  void MakeBrushes();

  // Runs one request of size bytes whose bytes 1-4 name the target view: 1 after "S", for a
  // refused request and without a font; otherwise 0.
  int32_t Execute(uint8_t* request, size_t size);

  void SetCellFont(PanelFont font) { font_ = font; }
  bool HasFont() const { return font_.font != 0; }
  // A new terminal font: every control of the view gets its frame for it.
  void RelayoutControls(window::HWND view, PanelFont font);
  void ApplyFontToControls(window::HWND view, window::HFONT font);

  // The window's focus handling: the current field takes the focus again.
  bool RefocusField();
  // The current field is forgotten (a field entry starts, a pop-up closes).
  void ForgetFocusField() { SetFocusTo(nullptr); }

  // Notifications the target view's window receives from its panel controls: true when the
  // engine answered (result set).
  bool ViewNotification(window::HWND view, window::UINT message, window::WPARAM wParam, window::LPARAM lParam,
                        window::LRESULT& result);
  // A menu command of the frame: true when it is an item of the panel's menus.
  bool MenuCommand(uint32_t id);

  // For tests and the window: the controls of a view in field-number order, the queue.
  const std::vector<std::unique_ptr<PControl>>* Controls(window::HWND view) const;
  const std::deque<PanelEvent>& Events() const { return events_; }
  PControl* CurrentField() const { return current_; }
  PControl* PreviousField() const { return previous_; }
  const bool* Options() const { return options_; }

  // The control window procedure's entry (keys and double-clicks before the control acts).
  window::LRESULT ControlMessage(PControl& control, window::HWND hwnd, window::UINT message, window::WPARAM wParam,
                                 window::LPARAM lParam);

 private:
  using ControlList = std::vector<std::unique_ptr<PControl>>;
  ControlList* TargetList();
  PControl* FieldAt(const PanelBlock& block, size_t at);
  int FieldNumberOf(const PControl* control);
  void Queue(uint8_t kind, const PControl* control, uint16_t key, uint16_t value, uint16_t second);
  void SetFocusTo(PControl* control);
  // The display text of a program's text (toDisplay), or the program's text of a control's.
  void ConvertText(std::string& text, bool toDisplay) const;
  void SetControlText(PControl& control, const std::string& ansi);
  std::string ControlText(const PControl& control) const;
  bool OemToAnsiForTexts() const;
  void Forget(PControl* control);

  // Field functions.
  void CreateField(PanelBlock& block);
  void Colour(PControl& control, int attribute, int foregroundOption, int backgroundOption);
  void EnableRule(PControl& control, const PanelBlock& block, size_t enabledAt, size_t disabledAt,
                  int foregroundOption, int backgroundOption);
  void ChangeAttribute(const PanelBlock& block);
  void PollEvent(PanelBlock& block);
  void SetFocusField(const PanelBlock& block);
  void SetText(const PanelBlock& block, bool onlyWhenDifferent);
  void GetText(PanelBlock& block);
  void GetLines(PanelBlock& block);
  void FillList(const PanelBlock& block);
  void SetScrollValues(PControl& control, const PanelBlock& block);
  void SetScrollPosition(PControl& control, int32_t position);
  void DeleteField(const PanelBlock& block);

  // Events from the controls.
  void ControlClicked(PControl& control);
  void ControlValueChanged(int32_t value, PControl& control);
  void ControlValueActivated(int32_t value, PControl& control);
  void ControlDoubleClicked(PControl& control, uint8_t kind);
  bool KeyHandler(PControl& control, uint32_t keyCode, uint8_t character);
  void ScrollBarMoved(PControl& control, int code, int32_t thumb);

  // Menus.
  void BuildMenu(const PanelBlock& block);
  void ClearMenuBar();
  void InstallMenus();
  void InstallEmptyMenu();
  window::HMENU MenuAt(int number) const;
  void PopUpMenu(const PanelBlock& block);

  PanelHost& host_;
  PanelFont font_;
  PControl* current_ = nullptr;
  PControl* previous_ = nullptr;
  uint8_t attributes_[kPanelAttributeCount * kPanelAttributeSize] = {};
  window::HWND target_ = 0;
  struct PendingMenu {
    window::HMENU menu;
    std::string title;
  };
  std::vector<PendingMenu> pendingMenus_;
  std::deque<PanelEvent> events_;
  bool options_[kPanelOptionCount] = {};
  window::COLORREF colours_[16] = {};
  window::HBRUSH brushes_[16] = {};
  std::map<window::HWND, ControlList> views_;
  uint32_t nextMenuId_ = kPanelMenuFirstId;
};

// The engine of the process (null until the first panel request).
PanelObject* ThePanel();

}  // namespace zep::guife
