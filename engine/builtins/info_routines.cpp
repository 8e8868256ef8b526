// The C$ screen and information routines. The screen routines make their terminal requests
// through the terminal layer's dispatcher; the information routines fill the fixed records
// from the station information, the configuration and the facts the host installs.
#include "engine/builtins/info_routines.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/base/charsets.h"
#include "engine/base/os_services.h"
#include "engine/builtins/routine_library.h"
#include "engine/files/os/file_settings.h"
#include "engine/files/session/access_methods.h"
#include "engine/interp/loader/loader.h"
#include "engine/interp/loader/program.h"
#include "engine/terminal/lvio.h"
#include "engine/terminal/term_config.h"

namespace zep::engine {

namespace {

using Args = CobolDescriptor*;

// Null until a host installs a source; Facts() then answers with a default-constructed
// EngineFacts, so the information routines work without a host.
EngineFactsSource factsSource = nullptr;
ShowWindowService showWindow = nullptr;

// Each call asks the source again. A routine that fills several fields takes one copy first, so
// that they come from the same answer.
EngineFacts Facts() { return factsSource != nullptr ? factsSource() : EngineFacts{}; }

// The request block of the screen routines' statements.
LvioReg& StatementReg() {
  // One block serves both the read and the write routine. ScreenWrite::Run clears it first, while
  // ScreenReadRoutine sets the fields it names and leaves the others as the previous statement
  // left them.
  static LvioReg reg{};
  return reg;
}

// Does not test the address; callers check for null before they use the bytes.
uint8_t* Bytes(const CobolDescriptor& d) { return static_cast<uint8_t*>(d.address); }
bool Given(uint16_t count, Args args, unsigned i) { return ArgumentGiven(count, args, i); }

// Writes exactly width bytes with no terminator: longer text is cut, shorter text is padded. "GUI"
// in a width of 10 becomes three letters and seven spaces.
void Text(uint8_t* at, size_t width, const std::string& text) {
  const size_t n = std::min(width, text.size());
  std::memcpy(at, text.data(), n);
  std::memset(at + n, ' ', width - n);
}
// Numbers in the records are stored high byte first, whatever the machine's own order. Bits above
// the low 16 are dropped: 70000 (0x11170) is stored as 0x11 0x70, that is 4464.
void Be16(uint8_t* at, uint32_t v) {
  at[0] = uint8_t(v >> 8);
  at[1] = uint8_t(v);
}
void Be32(uint8_t* at, uint32_t v) {
  at[0] = uint8_t(v >> 24);
  at[1] = uint8_t(v >> 16);
  at[2] = uint8_t(v >> 8);
  at[3] = uint8_t(v);
}
uint16_t Get16(const uint8_t* at) { return uint16_t(at[0] << 8 | at[1]); }

// The length must match one of the list exactly. The information routines write at fixed offsets
// with no further bounds checks, so this test is what keeps those writes inside the caller's
// group.
bool GroupOf(const CobolDescriptor& d, std::initializer_list<uint32_t> lengths) {
  if (!IsGroupArgument(d) || d.address == nullptr) return false;
  return std::find(lengths.begin(), lengths.end(), d.length) != lengths.end();
}

// CheckArgumentCount receives only the limits, so EnterRoutine has to come first to make the
// call's count known.
bool Enter(const char* name, uint16_t count, Args args, int minimum, int maximum) {
  EnterRoutine(name, count, args);
  return CheckArgumentCount(minimum, maximum);
}

// The name of a terminal interface code of the TERM-INTERFACE record.
const char* TerminalInterfaceName(unsigned code) {
  static const char* const kNames[] = {"Unknown", "Termcap", "Terminfo", "Unknown", "DOS",
                                       "BIOS",    "RAM",     "JBIOS",    "JRAM",    "GUI"};
  return code < std::size(kNames) ? kNames[code] : "Unknown";
}

// The link text comes back without a terminator, so the string is built from the returned length.
// A failed read gives an empty string, which ends up as a blank field in the record.
std::string ExecutableDirectory() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  std::string p(path, size_t(n));
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(0, slash);
}

// ---- C$SCWR ----

constexpr uint32_t kFlagHigh = 0x1000, kFlagBlink = 0x20, kFlagReverse = 0x40, kFlagUnderline = 0x08000000;
constexpr uint32_t kColorGraphics = 0x8000;
// ColorFlags holds the foreground in its lowest byte and the background in its highest.
constexpr uint32_t kColorForeground = 0x000000FF, kColorBackground = 0xFF000000;
// The bits an attribute entry may set. WriteRun clears them before each run so that one run's look
// does not leak into the next.
constexpr uint32_t kScreenWriteFlags = kFlagHigh | kFlagBlink | kFlagReverse | kFlagUnderline;
// The most fill characters sent in one request; longer fills are sent in pieces.
constexpr size_t kFillArea = 132;

// Works on a block of big-endian 16-bit fields: a value at 0 that must be zero, special at 2, line
// at 4, column at 6, an optional size at 8, status at 10 and its detail at 12. Each attribute byte
// is a 1-based number of a 5-byte table entry. The object borrows the caller's pointers for a
// single call.
class ScreenWrite {
 public:
  ScreenWrite(uint8_t* block, uint32_t blockLength, const uint8_t* text, uint32_t textLength, const uint8_t* attributes,
              uint32_t attributeLength, const uint8_t* table, uint32_t entries)
      : block_(block),
        blockLength_(blockLength),
        text_(text),
        textLength_(textLength),
        attributes_(attributes),
        attributeLength_(attributeLength),
        table_(table),
        entries_(entries) {}

  // Checks the block, then writes n characters in up to three stretches: text with its own
  // attributes, whichever of text or attributes is left over, and fill with the last attribute.
  // With 5 text bytes, 3 attribute bytes and a size of 8, it writes 3 characters with their
  // attributes, 2 with the last one, then 3 fill characters.
  void Run(bool tableGiven, uint32_t tableLength) {
    LvioReg& reg = StatementReg();
    ClearLvioReg(reg);
    // Status and detail start at zero, because Status() reads a nonzero value as one already
    // reported. The length limit allows for blocks that end before or between the two fields.
    if (blockLength_ > 10) std::memset(block_ + 10, 0, std::min<uint32_t>(4, blockLength_ - 10));
    if (Get16(block_) != 0) return Status(1, 0);
    const uint16_t special = Get16(block_ + 2);
    const uint16_t line = Get16(block_ + 4), column = Get16(block_ + 6);
    // A block of 8 bytes has no size field; a missing or zero size means the length of the text.
    uint32_t n = blockLength_ >= 10 ? Get16(block_ + 8) : 0;
    if (n == 0) n = textLength_;
    if (tableGiven) {
      // Entries are 5 bytes, and an attribute byte can number at most 255 of them. A 12-byte table
      // gives status 5 detail 1, and a 1280-byte table (256 entries) gives status 5 detail 2.
      if (tableLength == 0 || tableLength % 5 != 0) return Status(5, 1);
      if (tableLength / 5 > 255) return Status(5, 2);
    }
    // The size is asked for with a block of its own, so the answer does not disturb the
    // statement's block.
    LvioReg size{};
    uint32_t result = 0;
    if (LvioDispatch(kLvioScreenSize, nullptr, &size, &result) != kLvioStatusOk || result != 0 || size.Line == 0 ||
        size.Column == 0)
      return Status(6, 0);
    // The detail tells the program the largest line the screen has; the column check below does
    // the same.
    if (line > size.Line) return Status(3, size.Line);
    if (column > size.Column) return Status(4, size.Column);
    reg.Special = special != 0 ? special : 0xFFFF;
    reg.Line = line;
    reg.Column = column;

    uint32_t a = attributeLength_, t = textLength_;
    const uint8_t* text = text_;
    const uint8_t* attribute = attributes_;
    // Attribute 0 stands for no table entry: colours of zero, no flags and spaces as fill. It
    // applies to all the text when no attributes are given.
    uint8_t last = 0;
    // Runs over the characters that have both text and an attribute byte.
    uint32_t span = std::min({a, n, t});
    while (span > 0) {
      const uint32_t length = RunLength(attribute, span);
      last = attribute[0];
      if (!WriteRun(last, text, length)) return;
      text += length;
      attribute += length;
      a -= length;
      t -= length;
      n -= length;
      span -= length;
    }
    if (n == 0) return;
    // The attributes are used up, so the remaining text and any fill after it carry on with the
    // last attribute.
    if (a == 0) {
      const uint32_t more = std::min(n, t);
      if (more > 0 && !WriteRun(last, text, more)) return;
      n -= more;
      if (n > 0) WriteRun(last, nullptr, n);
      return;
    }
    // Attributes and size both remain here, so it was the text that ran out. The remaining
    // attributes shape fill characters: 2 text bytes, 4 attribute bytes and a size of 6 give 2
    // text characters, 2 fill characters with their own attributes and 2 more with the last.
    uint32_t fill = std::min(a, n);
    while (fill > 0) {
      const uint32_t length = RunLength(attribute, fill);
      last = attribute[0];
      if (!WriteRun(last, nullptr, length)) return;
      attribute += length;
      fill -= length;
      n -= length;
    }
    if (n > 0) WriteRun(last, nullptr, n);
  }

 private:
  // A run: from an attribute number over the bytes that repeat it or are 0.
  static uint32_t RunLength(const uint8_t* attribute, uint32_t limit) {
    // Starts at 1, so a caller's loop always moves forward; the limit must be at least 1. The
    // bytes 2 0 2 3 give a run of 3, while a run that begins with 0 takes in only further zeros.
    uint32_t length = 1;
    while (length < limit && (attribute[length] == attribute[0] || attribute[length] == 0)) ++length;
    return length;
  }

  // The lowest status met is kept, with its detail.
  void Status(uint16_t status, uint16_t detail) {
    // Blocks of 10 bytes or fewer have no place for a status. An equal status is also ignored, so
    // the detail of its first occurrence stays, while a later status 2 does replace an earlier 20.
    if (blockLength_ <= 10) return;
    const uint16_t stored = Get16(block_ + 10);
    if (stored != 0 && status >= stored) return;
    Be16(block_ + 10, status);
    if (blockLength_ > 12) Be16(block_ + 12, detail);
  }
  // Statuses 1 to 19 end the routine. Those from 20 up report a bad attribute and let the writing
  // go on.
  bool Ended() const {
    if (blockLength_ <= 10) return false;
    const uint16_t stored = Get16(block_ + 10);
    return stored >= 1 && stored <= 19;
  }

  // Zero and space mean colour 0, and the characters '/' to '7' map to 0 to 8, so '1' gives 2.
  // Anything else gives -1, which WriteRun reports.
  static int ColourCode(uint8_t c) {
    if (c == 0 || c == ' ') return 0;
    if (c >= '/' && c <= '7') return c - '/';
    return -1;
  }

  // Writes n characters of the text (or fill characters) with attribute entry b; false when
  // the routine is to end.
  bool WriteRun(uint8_t b, const uint8_t* text, uint32_t n) {
    // Line and Column are left alone here: they hold the position where the previous run ended.
    LvioReg& reg = StatementReg();
    reg.ColorFlags &= ~(kColorForeground | kColorBackground | kColorGraphics);
    reg.Flags &= ~kScreenWriteFlags;
    uint16_t bits = 0;
    uint8_t fillCharacter = ' ';
    // Without a table entries_ is 0, so any nonzero attribute number is reported and then written
    // as attribute 0.
    if (b > entries_) {
      Status(20, b);
      b = 0;
    }
    if (b > 0) {
      // Numbers are 1-based: entry 3 starts at byte 10. Its bytes are foreground, background, two
      // bytes of flag bits and the fill character.
      const uint8_t* entry = table_ + 5 * (b - 1);
      const int foreground = ColourCode(entry[0]), background = ColourCode(entry[1]);
      if (foreground < 0 && background < 0)
        Status(23, b);
      else if (foreground < 0)
        Status(21, b);
      else if (background < 0)
        Status(22, b);
      // An invalid colour counts as 0 once it has been reported. Foreground '1' (2) with
      // background '4' (5) gives 0x05000002.
      reg.ColorFlags |= uint32_t(std::max(background, 0)) << 24 | uint32_t(std::max(foreground, 0));
      bits = Get16(entry + 2);
      if (bits & 0x01) reg.Flags |= kFlagHigh;
      if (bits & 0x02) reg.Flags |= kFlagBlink;
      if (bits & 0x04) reg.Flags |= kFlagReverse;
      if (bits & 0x08) reg.Flags |= kFlagUnderline;
      if (bits & 0x10) reg.ColorFlags |= kColorGraphics;
      if (bits & 0x20) fillCharacter = entry[4];
    }
    uint8_t fill[kFillArea];
    // Bit 0x20 puts the entry's fill character in place of the text. The caller still steps past
    // the hidden text, so later runs stay aligned.
    const bool filled = text == nullptr || (bits & 0x20);
    if (filled) std::memset(fill, fillCharacter, sizeof fill);
    uint32_t owed = n;
    // A request is limited by the fill area or by the 16-bit Length field. A fill of 300 goes out
    // as 132, 132 and 36.
    uint16_t length = uint16_t(filled ? std::min<uint32_t>(n, kFillArea) : std::min<uint32_t>(n, 0xFFFF));
    const uint8_t* data = filled ? fill : text;
    while (owed > 0) {
      reg.Length = length;
      uint32_t result = 0;
      const uint32_t status = LvioDispatch(kLvioField, const_cast<uint8_t*>(data), &reg, &result);
      if (status != kLvioStatusOk || result != 0) {
        Status(2, 0);
        break;
      }
      // If the terminal layer hands back a different Length, the rest of this run is dropped
      // without a status of its own.
      if (reg.Length != length) break;
      // The layer returns the position after the field in AuxCount and ReturnColumn; the next
      // piece, or the next run, starts there.
      reg.Line = reg.AuxCount;
      reg.Column = reg.ReturnColumn;
      owed -= length;
      if (!filled) data += length;
      length = uint16_t(std::min<uint32_t>(length, owed));
    }
    return !Ended();
  }

  uint8_t* block_;
  uint32_t blockLength_;
  const uint8_t* text_;
  uint32_t textLength_;
  const uint8_t* attributes_;
  uint32_t attributeLength_;
  const uint8_t* table_;
  uint32_t entries_;
};

}  // namespace

// Passing null brings back the default facts.
void SetEngineFactsSource(EngineFactsSource source) { factsSource = source; }
void SetShowWindowService(ShowWindowService service) { showWindow = service; }

// Takes the receiving field, then optionally a length, a line and a column, any of which may be
// omitted.
int32_t ScreenReadRoutine(const char* name, uint16_t count, Args args, int32_t) {
  if (!Enter(name, count, args, 1, 4) || !IsNonnumericArgument(args[0]) || args[0].address == nullptr)
    return FailRoutine();
  for (unsigned i = 1; i < count; ++i)
    if (Given(count, args, i) && !IsNumericArgument(args[i])) return FailRoutine();
  uint32_t length = args[0].length;
  if (Given(count, args, 1)) {
    // A length of 0 or one beyond the field is ignored: asking for 30 in a 20-byte field reads 20,
    // so the request cannot run past the program's storage.
    const uint32_t asked = uint32_t(ArgumentToInteger(args[1])) & 0xFFFF;
    if (asked != 0 && asked <= length) length = asked;
  }
  if (length > 32767) return FailRoutine();
  LvioReg& reg = StatementReg();
  reg.ColorFlags = 0;
  reg.Special = 0xFFFF;
  reg.InputLength = 0;
  reg.CursorOffset = 0;
  reg.PromptChar = 0;
  reg.ExceptionCode = 0;
  reg.Length = uint16_t(length);
  const int32_t line = Given(count, args, 2) ? ArgumentToInteger(args[2]) : 0;
  const int32_t column = Given(count, args, 3) ? ArgumentToInteger(args[3]) : 0;
  // Omitted and zero both mean position 1.
  reg.Line = uint16_t(line != 0 ? line : 1);
  reg.Column = uint16_t(column != 0 ? column : 1);
  reg.Flags = 0x200000;
  reg.ExtFlags = kLvioExtScreenRead;
  // The field is blanked before the request, so old contents do not remain where the terminal
  // layer stores nothing.
  std::memset(args[0].address, ' ', length);
  uint32_t result = 0;
  LvioDispatch(kLvioField, args[0].address, &reg, &result);
  return 0;
}

// Takes the block and the text, alone or followed by both attributes and table; of those two,
// either may be passed as omitted, but a count of 3 is refused.
int32_t ScreenWriteRoutine(const char* name, uint16_t count, Args args, int32_t) {
  if (!Enter(name, count, args, 2, 4) || count == 3) return FailRoutine();
  if (!IsNonnumericArgument(args[0]) || !IsNonnumericArgument(args[1]) || args[0].address == nullptr ||
      args[1].address == nullptr)
    return FailRoutine();
  for (unsigned i = 2; i < count; ++i)
    if (Given(count, args, i) && (!IsNonnumericArgument(args[i]) || args[i].address == nullptr)) return FailRoutine();
  // Run reads the first four 16-bit fields without checking the length, so 8 bytes is the minimum.
  if (args[0].length < 8 || args[0].length % 2 != 0) return FailRoutine();
  const bool attributesGiven = count == 4 && Given(count, args, 2);
  const bool tableGiven = count == 4 && Given(count, args, 3);
  const uint32_t tableLength = tableGiven ? args[3].length : 0;
  // The entry count rounds down here; Run refuses a table with a partial entry before anything is
  // written.
  ScreenWrite write(Bytes(args[0]), args[0].length, Bytes(args[1]), args[1].length,
                    attributesGiven ? Bytes(args[2]) : nullptr, attributesGiven ? args[2].length : 0,
                    tableGiven ? Bytes(args[3]) : nullptr, tableGiven ? tableLength / 5 : 0);
  // Errors met while writing are reported in the block's status, and the CALL itself succeeds.
  write.Run(tableGiven, tableLength);
  return 0;
}

int32_t ShowRoutine(const char* name, uint16_t count, Args args, int32_t) {
  if (!Enter(name, count, args, 1, 1) || !IsNumericArgument(args[0])) return FailRoutine();
  // Without a terminal front end there is no window to show.
  if (showWindow != nullptr) showWindow(ArgumentToInteger(args[0]));
  return 0;
}

// Accepts no arguments or four numeric ones and has no other effect. Enter checks a range of
// counts, which cannot express "0 or 4", so the count is tested here.
int32_t ForgetRoutine(const char* name, uint16_t count, Args args, int32_t) {
  EnterRoutine(name, count, args);
  if (count != 0 && count != 4) return FailRoutine();
  for (unsigned i = 0; i < count; ++i)
    if (!IsNumericArgument(args[i])) return FailRoutine();
  return 0;
}

int32_t GetSysInfoRoutine(const char* name, uint16_t count, Args args, int32_t) {
  if (!Enter(name, count, args, 1, 1) || !GroupOf(args[0], {160})) return FailRoutine();
  OsGetStationInfo();
  const StationInfo& info = OsStationInfo();
  uint8_t* r = Bytes(args[0]);
  // Bytes 137 to 159 are not filled below and stay spaces.
  std::memset(r, ' ', 160);
  Text(r, 20, info.systemName);
  Be16(r + 20, info.majorVersion);
  Be16(r + 22, info.minorVersion);
  Text(r + 24, 20, info.computerName);
  Text(r + 44, 20, info.processorName);
  Text(r + 64, 20, info.userName);
  Be32(r + 84, info.userId);
  Text(r + 88, 20, info.groupName);
  Be32(r + 108, info.groupId);
  Text(r + 112, 20, info.stationId);
  Be32(r + 132, uint32_t(::getpid()));
  r[136] = TheFileSettings().forceUserModeSingle ? 'N' : 'Y';
  return 0;
}

// Offsets up to 186 are written, so the same code serves both record lengths; the rest of either
// record stays spaces.
int32_t GetKvInfoRoutine(const char* name, uint16_t count, Args args, int32_t) {
  if (!Enter(name, count, args, 1, 1) || !GroupOf(args[0], {206, 486})) return FailRoutine();
  const EngineFacts facts = Facts();
  uint8_t* r = Bytes(args[0]);
  std::memset(r, ' ', args[0].length);
  // Starts at zero so that a part the version text lacks is stored as 0.
  unsigned parts[3] = {};
  std::sscanf(kRuntimeVersionText, "%u.%u.%u", &parts[0], &parts[1], &parts[2]);
  for (int i = 0; i < 3; ++i) Be16(r + 2 * i, parts[i]);
  Text(r + 6, 8, kRuntimeVersionText);
  std::memset(r + 32, 0, 4);
  const ProgramEntry* main = TheRunUnit().main;
  if (main != nullptr && main->nameArea != nullptr) Text(r + 36, 30, std::string(main->Name()));
  Text(r + 82, 14, "64-Bit Linux");
  const uint8_t interface = TheTerminalConfiguration().interfaceType;
  Be16(r + 162, interface);
  Text(r + 164, 10, TerminalInterfaceName(interface));
  const char* noWindowManager = nullptr;
  r[174] = facts.configurationAttached ? 'Y' : 'N';
  // OsGetEnv returns 0 when the variable is found, so its presence alone gives 'N', whatever its
  // value.
  r[175] = OsGetEnv("KV_NO_WINDOW_MANAGER", &noWindowManager) == 0 ? 'N' : 'Y';
  // All nine flags start as 'N'; the lines below overwrite those that have a source, and 176, 179,
  // 181 and 184 keep 'N'.
  for (int i = 176; i <= 184; ++i) r[i] = 'N';
  const uint32_t facilities = RegisteredFacilities();
  auto flag = [](bool on) { return on ? 'Y' : 'N'; };
  r[177] = flag(facilities & kFacilityPelmar);
  r[178] = flag(RemoteAccessMethodLoaded());
  r[180] = flag(facilities & kFacilityKorb);
  r[182] = flag(facilities & kFacilityRpc);
  r[183] = flag(facilities & kFacilityCgi);
  r[185] = facts.webServerRun ? 'Y' : 'N';
  r[186] = facts.thinClientLoaded ? 'Y' : 'N';
  return 0;
}

// Has no parameters: the answer goes to the descriptor just before the first argument, the CALL's
// result field, which must be a group of eight 256-byte texts.
int32_t GetKvDirsRoutine(const char* name, uint16_t count, Args args, int32_t) {
  if (!Enter(name, count, args, 0, 0) || !GroupOf(args[-1], {2048})) return FailRoutine();
  const EngineFacts facts = Facts();
  uint8_t* r = Bytes(args[-1]);
  std::memset(r, ' ', 2048);
  const char* runpath = nullptr;
  const std::string texts[8] = {ExecutableDirectory(),
                                facts.clientModulePath,
                                facts.libraryModulePath,
                                facts.serverModulePath,
                                "",
                                "",
                                facts.registryKeyName,
                                OsGetEnv("RUNPATH", &runpath) == 0 ? runpath : ""};
  for (int i = 0; i < 8; ++i) Text(r + 256 * i, 256, texts[i]);
  return 0;
}

// The answer is 0 when the record is filled, 1 when no consistent copy of the font block was
// obtained and 2 when there is no block. In the last two cases the record stays spaces.
int32_t GetGuiFontInfoRoutine(const char* name, uint16_t count, Args args, int32_t) {
  if (!Enter(name, count, args, 1, 1) || !GroupOf(args[0], {84})) return FailRoutine();
  const CobolDescriptor& giving = args[-1];
  // Without a usable result field the record is still filled and the answer is dropped.
  const bool hasGiving = giving.type != 32 && giving.address != nullptr;
  if (hasGiving && !IsNumericArgument(giving)) return FailRoutine();
  uint8_t* r = Bytes(args[0]);
  std::memset(r, ' ', 84);
  const void* slot = Facts().guiFontBlock;
  int32_t answer = 2;
  if (slot != nullptr) {
    answer = 1;
    uint8_t block[96];
    // The block may change while it is being copied. Its first and last four bytes must be equal
    // for the copy to count as whole; otherwise it is copied again, up to ten times.
    for (int attempt = 0; attempt < 10; ++attempt) {
      std::memcpy(block, slot, sizeof block);
      if (std::memcmp(block, block + 92, 4) == 0) {
        answer = 0;
        break;
      }
    }
    if (answer == 0) {
      // Reads at most 31 bytes and stops at a zero byte, so an unterminated name does not run into
      // the next field.
      auto face = [&](size_t at, uint8_t* out) {
        const char* p = reinterpret_cast<const char*>(block + at);
        Text(out, 32, std::string(p, strnlen(p, 31)));
      };
      // Copied bytewise because the offset need not be aligned; the value is in the machine's
      // order until Be32 stores it.
      auto word = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, block + at, 4);
        return v;
      };
      face(49, r);
      face(5, r + 32);
      Be32(r + 64, word(84));
      Be32(r + 68, word(40));
      r[72] = block[88] ? 'B' : ' ';
      r[73] = block[45] ? 'B' : ' ';
      r[74] = block[89] ? 'I' : ' ';
      r[75] = block[46] ? 'I' : ' ';
      Be16(r + 76, block[90]);
      Be16(r + 78, block[4]);
      // Only two bits count: 0 gives 1, 2 gives 2, and 4 or 6 gives 3.
      const uint8_t pitch = block[44] & 6;
      Be16(r + 80, pitch == 0 ? 1 : pitch == 2 ? 2 : 3);
      r[82] = block[47] ? 'O' : 'A';
      r[83] = block[48] ? 'F' : 'V';
    }
  }
  if (hasGiving) IntegerToArgument(giving, answer);
  return 0;
}

int32_t GetNativeCharsetRoutine(const char* name, uint16_t count, Args args, int32_t) {
  if (!Enter(name, count, args, 1, 2) || !IsNonnumericArgument(args[0]) || args[0].address == nullptr)
    return FailRoutine();
  if (Given(count, args, 1) && !IsNumericArgument(args[1])) return FailRoutine();
  const char* text = "NONE";
  // Stays 0 for EBCDIC and NONE, which have no code page to report here.
  int32_t codePage = 0;
  switch (NativeCharacterSet()) {
    case kCharsetOem:
      text = "OEM";
      codePage = 437;
      break;
    case kCharsetAnsi:
      text = "ANSI";
      codePage = 1252;
      break;
    case 4:
      text = "EBCDIC";
      break;
    default:
      break;
  }
  // The name is fitted to whatever length the program passed: a 4-byte field receives "EBCD".
  Text(Bytes(args[0]), args[0].length, text);
  if (Given(count, args, 1)) IntegerToArgument(args[1], codePage);
  return 0;
}

}  // namespace zep::engine
