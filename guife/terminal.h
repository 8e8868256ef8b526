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
