#pragma once
// The command interpreter of the application window and its terminal requests: every "KV$"
// command the window receives, the field requests (display, read-back, scrolling output) and
// field entry with its line editor, type-ahead and time-out. It keeps the window's state and
// works on the main terminal screen; what only a window can do (timers, the beep, painting,
// the caret, the title, closing) it asks of its host.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "include/zep/guife_exports.h"
#include "include/zep/lvio.h"
#include "guife/guife_properties.h"
#include "guife/term_info.h"
#include "guife/tty_screen.h"

namespace zep::guife {

inline constexpr size_t kLvioRegSize = 132;
inline constexpr size_t kLvioExtensionSize = 16;
inline constexpr size_t kLvioReplyHead = 152;
inline constexpr uint16_t kResultBreak = 65534;
inline constexpr size_t kEditBufferSize = 2048;
inline constexpr size_t kTypeAheadSize = 256;
inline constexpr uint32_t kTimeoutSlice = 6000;  // hundredths of a second: one minute

// The reply block of every command: the register, the extension, the result, the text.
std::vector<uint8_t> BuildLvioReply(const engine::LvioReg& reg, const uint8_t extension[16], uint16_t result,
                                    const char* text, size_t textLength);

// The data block GuifeDllExecStringCommand sends: head length 0, then at most 1,024
// characters and a NUL (1,027 bytes; the text's length + 1 of them are the command's).
std::vector<uint8_t> BuildStringCommandData(const char* text, size_t* length);

// A pop-up window of the terminal: its screen, its place in cells on the main screen, the
// register's position and the default attribute of the window below, kept for its close.
struct PopupWindow {
  std::unique_ptr<TtyScreen> screen;
  uint16_t id = 0;
  int32_t row = 0;  // origin, 0-based cells of the main screen
  int32_t column = 0;
  int32_t rows = 0;
  int32_t columns = 0;
  bool border = false;
  std::string title;  // ANSI
  uint16_t savedLine = 0;
  uint16_t savedColumn = 0;
  uint16_t savedAttribute = 0;
};

// The results of a pop-up request.
inline constexpr uint16_t kPopupOutside = 1;     // starts left of or above the screen, or larger
inline constexpr uint16_t kPopupPastEdge = 3;    // reaches past the right or bottom edge
inline constexpr uint16_t kPopupNoneOpen = 4;    // close with no pop-up open
inline constexpr uint16_t kPopupIdentifier = 10; // open with a window identifier given

// The result of opening a window of rows x columns at (row, column) on a main screen of
// mainRows x mainColumns: 3 when it reaches past the right or bottom edge, else 1 when it
// starts left of or above the screen or is larger than it, else 0.
uint16_t PopupGeometryResult(int32_t row, int32_t column, int32_t rows, int32_t columns, int32_t mainRows,
                             int32_t mainColumns);

// The window side of the interpreter.
class TerminalHost {
 public:
  virtual ~TerminalHost() = default;
  virtual void Beep() = 0;
  // Timers in milliseconds; false when it cannot be started.
  virtual bool StartEntryTimer(uint32_t ms) = 0;
  virtual void StopEntryTimer() = 0;
  virtual bool StartRefreshTimer(uint32_t ms) = 0;
  virtual void StopRefreshTimer() = 0;
  virtual bool RefreshTimerRunning() const = 0;
  // The main screen exists now (its window is made and laid out).
  virtual void MainScreenCreated(TtyScreen& screen) = 0;
  // Paints the screens' pending changes.
  virtual void FlushPendingPaint() = 0;
  // The caret of the active screen moved or went (the screen holds its cell and mode).
  virtual void CaretChanged() = 0;
  virtual void SetTitle(const std::string& ansiTitle) = 0;
  virtual std::string Title() const = 0;
  virtual void BringToForeground() = 0;
  // A note or an error box, owned by the application window.
  virtual void ShowBox(uint32_t flags, const std::string& caption, const std::string& text) = 0;
  virtual void CloseApplication() = 0;
  // A break asked for while no field was entered.
  virtual void PostBreak() = 0;
  // A pop-up window was opened on top of the others (its screen already filled), or the top
  // one is about to close.
  virtual void PopupOpened(PopupWindow& popup) { (void)popup; }
  virtual void PopupClosing(PopupWindow& popup) { (void)popup; }
  // Rows a window's title covers above its first cell row (traditional positioning).
  virtual int32_t TitleRows() const { return 0; }
  // The properties were loaded again: the window applies them (force after "KV$PI").
  // CloseEnable or PropertiesEnable set by the program ("KV$GC"): the window menu follows.
  virtual void MenuStatesChanged() {}
  virtual void PropertiesLoaded(bool force) { (void)force; }
  // A selection in progress ends (a pop-up request clears it).
  virtual void ClearSelection() {}
  // A field entry starts (a screen panel forgets its current control).
  virtual void FieldEntryStarting() {}
  // The furniture texts the program sends: 'T' toolbar, 'M' menu bar, 'R' mouse menu,
  // 'S' status text ('E' and 'A' the toolbar's button-enable and button-state lists), as
  // ANSI bytes; an empty text removes it. 'L' a logo bitmap's file name.
  virtual void FurnitureText(char kind, const std::string& text) {
    (void)kind;
    (void)text;
  }
};

class Terminal {
 public:
  explicit Terminal(TerminalHost& host);
  ~Terminal();

  // One command of the engine: the command text, its data block (may be null) and the
  // completion routine (may be null) that gets the replies.
  void Execute(const char* command, const uint8_t* data, GuifeCompletionRoutine completion);
  // A key of the window: the key code (modifier byte << 8 | virtual key, or 0xFF00 |
  // character for a typed character) and the character.
  void TypedKey(uint32_t keyCode, uint8_t character);
  // A typed character from the window (ANSI): converted to OEM when the terminal asks for it.
  void CharacterInput(uint32_t keyCode, uint8_t character);
  // The entry timer's notification.
  void EntryTimeout();

  TermInfo& Info() { return term_; }
  GuifeProperties& Properties() { return properties_; }
  TtyScreen* MainScreen() { return main_.get(); }
  // The screen requests go to: the top pop-up, else the main screen.
  TtyScreen* Active() { return popups_.empty() ? main_.get() : popups_.back().screen.get(); }
  const std::vector<PopupWindow>& Popups() const { return popups_; }
  const engine::LvioReg& Register() const { return reg_; }
  bool EntryActive() const { return active_; }
  bool BlockMode() const { return blockMode_; }
  int32_t BlockDepth() const { return blockDepth_; }
  uint16_t DefaultAttribute() const { return defaultAttr_; }
  bool QuitRequested() const { return quit_; }
  bool Inactive() const { return inactive_; }
  bool InsertMode() const { return insert_; }
  bool InsertLock() const { return insertLock_; }
  int CaretMode() const { return caretMode_; }
  int32_t EditPosition() const { return pos_; }
  std::string EditText() const { return std::string(edit_); }
  size_t TypeAheadCount() const { return (write_ + kTypeAheadSize - read_) % kTypeAheadSize; }
  uint32_t TimeoutLeft() const { return timeoutLeft_; }

  // The request's screen attribute (the default colours and the display flags).
  uint16_t RequestAttribute();

 private:
  void TerminalRequest(uint32_t subFunction, const uint8_t* data);
  uint16_t PopupWindowRequest(uint32_t subFunction, const char* title);
  void ShowThroughPopup(PopupWindow& popup, bool hasTitle);
  void TwoLetterCommand(const char* command, const uint8_t* data);
  void CompleteLvioRequest(uint16_t result);
  void Reply(uint16_t result, const char* text, size_t length);
  void EnsureMainScreen();
  void FieldRequest(const char* text);
  int PositionField();
  void DisplayField(const char* text);
  void ScrollingDisplay(const char* text);
  void ReadBackField();
  void StartFieldEntry(const char* text);
  void FinishFieldEntry(int code, bool exception);
  void EditField(uint8_t character, uint8_t& kind, uint8_t valueA, uint8_t valueB);
  void StartRefreshTimer();
  void ReadFieldText(char* buffer, int32_t length);
  void FillField(uint8_t character, int32_t row, int32_t column, int32_t length);
  void ScrollUp(int32_t lines, uint16_t attribute);
  // Line editor helpers.
  int32_t FieldLength() const;
  void RedrawFrom(int32_t p);
  void ShowFillAt(int32_t p, int32_t count);
  void PlaceCaret();
  void InsertEnds();
  bool FieldFullCheck();
  uint8_t FillCharacter() const;
  uint16_t entryAttr_ = 0;
  int32_t fieldRow_ = 0;  // the entry field's start cell, 0-based screen position
  int32_t fieldColumn_ = 0;

  TerminalHost& host_;
  TermInfo term_;
  GuifeProperties properties_;
  std::unique_ptr<TtyScreen> main_;
  std::vector<PopupWindow> popups_;
  uint16_t nextPopupId_ = 1;
  engine::LvioReg reg_;
  uint8_t extension_[kLvioExtensionSize] = {};
  GuifeCompletionRoutine completion_ = nullptr;
  bool breakPending_ = false;
  bool blockMode_ = false;
  int32_t blockDepth_ = 0;
  uint16_t defaultAttr_ = 0x8900;
  bool quit_ = false;
  bool inactive_ = false;
  // Field entry.
  char edit_[kEditBufferSize + 1] = {};
  int32_t pos_ = 0;
  bool active_ = false;
  bool insert_ = false;
  bool insertLock_ = false;
  int caretMode_ = 0;
  uint8_t fill_ = 0;
  bool fillKnown_ = false;
  uint32_t timeoutLeft_ = 0;
  struct TypeAhead {
    uint32_t keyCode = 0;
    uint8_t character = 0;
  };
  TypeAhead ring_[kTypeAheadSize];
  size_t write_ = 0;
  size_t read_ = 0;
};

}  // namespace zep::guife
