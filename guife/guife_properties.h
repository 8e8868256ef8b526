#pragma once
// The effective properties of the front end's window: for each property the running
// program's set ("NAME Properties") when it defines it, else the product's Defaults set, else
// the front end's built-in value. Values changed at run time live in memory until the next
// Load; nothing is written to the registry.
#include <cstdint>
#include <memory>
#include <string>

#include "property/kv_property.h"

namespace zep::guife {

class GuifeProperties {
 public:
  // Program name (without " Properties"; empty for none), product name or path (empty:
  // "kvexec", the runtime), product type (1 compiler, 2 runtime, 3 recovery).
  void Load(const std::string& program, const std::string& product, int32_t type);

  const std::string& ProgramName() const { return program_; }
  const std::string& Product() const { return product_; }
  int32_t ProductType() const { return type_; }

  // Flags, numbers and enumerations, resolved.
  int32_t Value(prop::Prop p) const;
  // Texts, resolved; Title falls back to the program name, then "KV/COBOL".
  std::string Text(prop::Prop p) const;
  // Palette entry 0-15 as a colour value: red in the low byte, then green, then blue.
  uint32_t Color(int index) const;
  const uint8_t* FontCharsetOemMask() const;
  const uint8_t* PrinterFontCharsetOemMask() const;
  bool Bold() const { return bold_; }
  // The Toolbar (0), MenuBar (1) and MouseMenu (2) lists as entry blobs: per entry the name, a
  // double quote, the prompt, a double quote, a NUL, the string, a NUL; one more NUL after the
  // last entry. The program's list when it has entries, else the Defaults list; an empty list
  // gives an empty blob.
  const std::string& EntryBlob(int which) const { return blobs_[which]; }
  bool Italic() const { return italic_; }

  // A run-time change: into the program's set when there is one, else into Defaults.
  void Set(prop::Prop p, int32_t value);
  void SetText(prop::Prop p, const char* text);

 private:
  prop::KvGeneralProperties* Program() const;
  prop::KvGeneralProperties* Defaults() const;
  prop::KvGeneralProperties* Target() const;

  std::string program_;
  std::string product_ = "kvexec";
  int32_t type_ = prop::kRuntime;
  std::unique_ptr<prop::KvPropertyList> list_;
  prop::KvProperty* programSet_ = nullptr;
  prop::KvProperty* defaultsSet_ = nullptr;
  bool bold_ = false;
  bool italic_ = false;
  std::string blobs_[3];
};

// The built-in value of a flag, number or enumeration (the AutoScale rule aside).
int32_t BuiltInValue(prop::Prop p);

}  // namespace zep::guife
