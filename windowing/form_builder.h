#pragma once
// Forms from form definitions: the form window builder, the builders of the objects on it, the
// class parameter setters, and the loader's state while one form is built (GUI thread only,
// one form at a time).
#include <cstdint>
#include <string>
#include <vector>

#include "windowing/form_definition.h"
#include "windowing/image_files.h"
#include "windowing/runtime_app.h"

namespace zep::kaz {

// The program's ControlHandleTable area: one entry per menu handle, then one per object.
class ControlHandleTable {
 public:
  ControlHandleTable(uint8_t* area, uint32_t length, int32_t formVersion)
      : area_(area), length_(length), entrySize_(formVersion <= 630 ? 8u : 10u) {}
  uint32_t EntrySize() const { return entrySize_; }
  bool Holds(uint32_t entries) const { return static_cast<uint64_t>(entries) * entrySize_ <= length_; }
  // Four zero bytes, then the handle big-endian (the last two bytes of a 10-byte entry are
  // left alone).
  void Write(uint32_t entry, uint32_t handle);

 private:
  uint8_t* area_;
  uint32_t length_;
  uint32_t entrySize_;
};

// The number of menu handles a definition's menu gives: the bar and one per pop-up.
uint32_t MenuEntryCount(const FormDefinition& definition);

struct FormLoadState {
  int32_t currentObject = 0;
  int32_t elementOffset = 0;
  std::vector<uint32_t> buddyMap;  // 1-based object number of the buddy, 0 none
  HWND firstFocusControl = 0;
  HWND firstCheckedButton = 0;
  uint32_t firstActiveXCandidate = 0;
  CKazFormWnd* formUnderConstruction = nullptr;
};
FormLoadState& TheFormLoadState();

// Makes the form window of a definition with its event table, menu (its handles written to
// the table), fonts, colours, background picture and modal state; null when it failed (the
// caller reports "Failed to create the main window"). The window is not shown yet.
CKazFormWnd* CreateFormWindow(const FormDefinition& definition, uint32_t style, HWND parent, bool panelMode,
                              ControlHandleTable& table);

// The builders of the objects (the current object and element offset are in the load state):
// the first window made, or 0 when the build must stop (their boxes shown).
HWND CreateStdControl(const FormDefinition& definition, const FormObject& object, HWND parent, CKazFormWnd& form);
HWND CreateRawObject(const FormDefinition& definition, const FormObject& object, HWND parent, CKazFormWnd& form);
uint32_t CreateActiveXControl(const FormDefinition& definition, const FormObject& object, HWND parent,
                              CKazFormWnd& form);

// Releases the records of a control window and of the windows below it (their window
// procedures of the runtime's own classes release theirs too; a second release does nothing).
void ReleaseControlRecords(HWND window);

// Appends one accelerator entry to a window's form.
void AddAccelerator(HWND formWindow, uint16_t modifiers, uint32_t key, uint16_t kind, uint32_t target,
                    window::HMENU menu, int32_t index);

// Grows a form's child window table so that it holds the entry (10 entries at a time).
bool GrowChildWindowTable(CKazFormWnd& form, int32_t entry);

// Files along RUNPATH and the pictures loaded from them: windowing/image_files.h.

}  // namespace zep::kaz
