/*
 * Keeps class records in a map by name, each linked to its bases by pointer, so that a kind test
 * follows pointers and creation is a lookup and a factory call. Register resolves base names at
 * once, which is why FrontEndClasses enters every base ahead of the classes that name it. That
 * function fills one table on its first call and returns the same table afterwards.
 */
#include "guife/class_table.h"

#include "guife/line_draw.h"
#include "guife/screen_model.h"

namespace zep::guife {

const ClassRecord& ClassTable::Register(const std::string& name, std::vector<std::string> bases, size_t size,
                                        std::function<std::shared_ptr<void>()> factory) {
  auto found = records_.find(name);
  if (found != records_.end()) return found->second;
  ClassRecord record;
  record.name = name;
  for (const std::string& b : bases) {
    // A base not yet entered is left out silently, and entering it later does not add the link.
    if (const ClassRecord* base = Find(b)) record.bases.push_back(base);
  }
  record.size = size;
  record.factory = std::move(factory);
  return records_.emplace(name, std::move(record)).first->second;
}

const ClassRecord* ClassTable::Find(std::string_view name) const {
  auto it = records_.find(name);
  return it == records_.end() ? nullptr : &it->second;
}

bool ClassTable::IsKindOf(const ClassRecord& cls, const ClassRecord& base) {
  if (&cls == &base) return true;
  // Records are compared by address, so both must come from the same table. CobolPopup reaches
  // VWindow through TtyView and VView.
  for (const ClassRecord* b : cls.bases) {
    if (IsKindOf(*b, base)) return true;
  }
  return false;
}

std::shared_ptr<void> ClassTable::Create(std::string_view name) const {
  const ClassRecord* record = Find(name);
  // Calling an empty std::function would throw, so a missing factory is answered with null here.
  if (record == nullptr || !record->factory) return nullptr;
  return record->factory();
}

ClassTable& FrontEndClasses() {
  static ClassTable table = [] {
    ClassTable t;
    // The toolkit's classes the front end's derive from.
    t.Register("VObject", {}, 0);
    t.Register("VString", {"VObject"}, sizeof(std::string));
    t.Register("VWindow", {"VObject"}, 0);
    t.Register("VView", {"VWindow"}, 0);
    t.Register("VAppView", {"VView"}, 0);
    t.Register("VToolBar", {"VWindow"}, 0);
    t.Register("VControl", {"VWindow"}, 0);
    for (const char* control : {"VEditBox", "VTextBox", "VPushButton", "VCheckBox", "VRadioButton", "VScrollBar",
                                "VListBox", "VComboBox"}) {
      t.Register(control, {"VControl"}, 0);
    }
    // The front end's own; a string is the only one made without arguments.
    t.Register("KVString", {"VString"}, sizeof(std::string), [] { return std::make_shared<std::string>(); });
    t.Register("TtyMap", {"VObject"}, sizeof(TtyMap));
    t.Register("TtyView", {"VView"}, 0);
    t.Register("CobolPopup", {"TtyView"}, 0);
    t.Register("GuifeView", {"VAppView"}, 0);
    t.Register("LineDraw", {"VObject"}, sizeof(LineDraw));
    t.Register("KVToolBar", {"VToolBar"}, 0);
    // The screen panels' mixin cannot be made by name; its controls enter themselves with
    // both bases and their factories.
    t.Register("PControl", {"VObject"}, 0);
    // Moving a std::map keeps its nodes in place, so the base pointers stay valid; in a copy they
    // would still point into the source table.
    return t;
  }();
  return table;
}

}  // namespace zep::guife
