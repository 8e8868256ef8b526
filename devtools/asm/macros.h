// Statement macros: STOP RUN, DISPLAY, ACCEPT, CALL "NAME" USING, and MOVE, IF, ADD, SUBTRACT,
// MULTIPLY, DIVIDE and COMPUTE over data items, each expanded into the instructions it stands
// for.
//
// MOVE, IF and the arithmetic statements are compiled the way the category of each operand
// asks. Numeric values travel in accumulators: binary items use A0 (second A3), packed items A1
// (A4), display and edited items A2 (A5). A statement whose numeric operands share a class works
// in that class; any other works in A2, bringing packed and binary operands into A5 for the
// register forms of the operations. Values move up the classes with the register copies; into A0
// they go through an accumulator image item: stored from its display or packed reading, loaded
// from its binary reading of the same bytes.
#pragma once

#include <string>
#include <vector>

#include "devtools/asm/model.h"

namespace kvasm::assembly {

// What a macro needs of the parser: emitting an instruction and declaring an item (the
// accumulator images), both at the current line.
class MacroHost {
 public:
  virtual void Emit(Program& p, const std::string& mnemonic, const std::vector<std::string>& operands) = 0;
  virtual Item* NewItem(Program& p, const std::string& name, int level) = 0;

 protected:
  ~MacroHost() = default;
};

// Expands the statement `mnemonic rest` of source line `line` when it is a macro; false when it
// is an instruction (ADD with a single operand is the ADD instruction family).
bool ExpandMacro(MacroHost& host, Program& p, const std::string& mnemonic, const std::string& rest, int line);

}  // namespace kvasm::assembly
