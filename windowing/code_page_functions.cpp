// OemToAnsi, AnsiToOem and their Buff forms: a program's text taken through the runtime's
// ANSI/OEM tables into another item.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "windowing/function_support.h"
#include "windowing/window_functions.h"

namespace zep::kaz {

namespace {

// Argument 1, read as it stands, into argument 2; the Buff forms convert the count of
// argument 3 (0: as many as argument 1 is long), never more than argument 2 holds.
int32_t Convert(const char* name, uint16_t argc, Descriptor* args, int32_t initial, bool toAnsi, bool counted) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, counted ? std::vector<uint16_t>{6, 6, 3} : std::vector<uint16_t>{6, 6},
                 result)) {
    return result;
  }
  std::string source = ArgToString(args, 0, false, 0x100);
  size_t n = source.size();
  if (counted) {
    uint32_t count = ArgToUnsigned(args, 2, 0);
    n = count != 0 ? count : args[0].length;
  }
  const size_t room = args[1].length;
  n = std::min(n, room);
  // Past the end of the text (its trailing blanks removed), the item's own characters.
  if (n > source.size() && !IsNumericCode(args[0].type)) {
    std::string_view item = Bytes(args[0]);
    if (item.size() > source.size()) source.append(item.substr(source.size(), n - source.size()));
  }
  n = std::min(n, source.size());
  std::string buffer(room + 1, '\0');
  engine::CharsetConversion& tables = App().charsets;
  const uint8_t* table = toAnsi ? tables.OemToAnsiTable() : tables.AnsiToOemTable();
  for (size_t i = 0; i < n; ++i) buffer[i] = static_cast<char>(table[static_cast<uint8_t>(source[i])]);
  StringToArg(buffer.c_str(), -1, args, 1, false, 0);
  EndFunctionCall();
  return 0;
}

ZEP_KAZ_ENTRY(OemToAnsi) { return Convert(name, argc, args, initial, true, false); }
ZEP_KAZ_ENTRY(OemToAnsiBuff) { return Convert(name, argc, args, initial, true, true); }
ZEP_KAZ_ENTRY(AnsiToOem) { return Convert(name, argc, args, initial, false, false); }
ZEP_KAZ_ENTRY(AnsiToOemBuff) { return Convert(name, argc, args, initial, false, true); }

const BuiltEntry kRows[] = {
    {"KF066", &OemToAnsi},
    {"KF067", &OemToAnsiBuff},
    {"KF0C9", &AnsiToOem},
    {"KF0CA", &AnsiToOemBuff},
};

}  // namespace

BuiltEntries CodePageFunctionEntries() { return {kRows, std::size(kRows)}; }

}  // namespace zep::kaz
