// The P$ routines. Each reads and checks its arguments, fills the one device request block,
// issues its device commands and stores the results into its arguments. Coordinates in
// inches and centimetres travel as thousandths; results come back the same way.
#include "engine/builtins/p_routines.h"

#include <strings.h>

#include <cmath>
#include <cstring>
#include <string>

#include "engine/builtins/routine_library.h"
#include "engine/print/printer_device.h"

namespace zep::engine {

namespace {

using Args = CobolDescriptor*;

// State that outlives a single call: one request block that the routines fill and the device
// commands answer into, plus the three defaults used when a location, units or mode argument is
// left out. Because the block is reused, a routine must set the words its command reads and must
// not leave pointers to its own locals behind.
struct RoutineState {
  DeviceRequest request;
  int32_t defaultAlignment = 0;
  int32_t defaultUnits = 0;
  int32_t defaultMode = 0;
};
RoutineState& S() {
  static RoutineState state;
  return state;
}
DeviceRequest& Req() { return S().request; }

// The success exit: it closes the conversion opened at the start of the routine and returns 0.
// Failing paths return FailRoutine() instead.
int32_t Done() {
  EndRoutineConversion();
  return 0;
}

// Opens the conversion before counting, because the argument helpers below read count and
// descriptors from that conversion. In the callers' chained conditions it therefore has to stand
// before any Text, Units or Coordinate call.
bool Begin(const char* name, uint16_t count, Args args, int minimum, int maximum) {
  return BeginRoutineConversion(name, count, args) && CheckArgumentCount(minimum, maximum);
}

// Runs a device command and turns a failure into the routine's error text, with the device's own
// message as the last part. The caller still has to return FailRoutine(). Code that wants to
// survive a failure calls ExecuteDeviceCommand directly, as DefaultPosition and DrawBitMap do.
bool CheckDeviceCommand(int32_t command, DeviceRequest* request) {
  if (ExecuteDeviceCommand(command, request)) return true;
  ComposeRoutineError("Error:", "Device command", "failed", TakeDeviceErrorText());
  return false;
}

// Returns false so that a check can report and fail in one return statement.
bool Error(const char* second, const char* third) {
  ComposeRoutineError("Error:", second, third);
  return false;
}

int Count() { return TheRoutineConversion().count; }
bool Given(int i) { return ArgumentGiven(TheRoutineConversion().count, TheRoutineConversion().descriptors, i); }
// The index is not checked here, so callers test Given or Count first. Index -1 is used on
// purpose: it is the descriptor just before the first argument, where the routines store their
// returned value.
CobolDescriptor& Arg(int i) { return TheRoutineConversion().descriptors[i]; }

// Copies the converted argument into the caller's string, so the caller can hand out c_str() for
// as long as that string lives. A null result becomes an empty string; false means that the
// conversion failed.
bool Text(int i, std::string* out, const char* fallback = "") {
  char* text = nullptr;
  if (!RoutineArgString(i, fallback, &text)) return false;
  *out = text ? text : "";
  return true;
}

// A word argument matched on its first letter; absent or "Omitted" gives the fallback.
bool Word(int i, const char* kind, const char* letters, const int32_t* codes, int32_t fallback, int32_t* out) {
  std::string word;
  if (!Given(i)) {
    *out = fallback;
    return true;
  }
  if (!Text(i, &word)) return false;
  while (!word.empty() && word.front() == ' ') word.erase(word.begin());
  // An empty or all-blank word is treated like one starting with O, so it also gives the fallback.
  // For this reason no letter list passed to this function may contain O.
  const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(word.empty() ? 'O' : word[0])));
  if (first == 'O') {
    *out = fallback;
    return true;
  }
  // The position in letters selects the code: for the location list "TB", a word starting with b
  // matches position 1 and gives code 2. Letters after the first are not looked at.
  for (size_t n = 0; letters[n]; ++n)
    if (letters[n] == first) {
      *out = codes[n];
      return true;
    }
  return Error("Unknown", kind);
}
bool Location(int i, int32_t* out) {
  static const int32_t codes[] = {0, 2};
  return Word(i, "location", "TB", codes, S().defaultAlignment, out);
}
// Codes 0 and 1 are the units whose values travel as thousandths; codes 2 and 3 carry plain
// integers. The tests for units >= 2 throughout the file depend on this split.
bool Units(int i, int32_t* out) {
  static const int32_t codes[] = {0, 1, 2, 3};
  return Word(i, "units", "IMDC", codes, S().defaultUnits, out);
}
bool Mode(int i, int32_t* out) {
  static const int32_t codes[] = {0, 1};
  return Word(i, "mode", "AR", codes, S().defaultMode, out);
}
// An absent argument counts as no. Only the first character decides, and leading blanks are not
// skipped here as they are in Word. False is returned for a failed conversion, not for the answer
// no.
bool YesNo(int i, uint8_t* out) {
  std::string word;
  *out = 0;
  if (!Given(i)) return true;
  if (!Text(i, &word)) return false;
  *out = !word.empty() && (word[0] == 'Y' || word[0] == 'y') ? 1 : 0;
  return true;
}

// A coordinate or size in the units: thousandths of inches or centimetres, else an integer.
bool Coordinate(int i, int32_t units, int32_t fallback, int32_t* out) {
  // The fallback is handed back unscaled, so callers must pass it in the form the device uses: one
  // inch is 1000, not 1.
  if (!Given(i)) {
    *out = fallback;
    return true;
  }
  // The fraction is read as a float and scaled: 1.5 becomes 1500. The cast cuts off what lies
  // beyond a thousandth instead of rounding it.
  if (units == 0 || units == 1) {
    float value = 0;
    if (!RoutineArgFloat(i, 0.0, &value)) return false;
    *out = static_cast<int32_t>(static_cast<double>(value) * 1000);
    return true;
  }
  return RoutineArgInteger(i, fallback, out);
}
// The reverse of Coordinate: in units 0 and 1 a device value of 1500 is stored as 1.5, while in
// the other units the integer is stored as it is.
bool StoreCoordinate(int32_t value, int i, int32_t units) {
  if (units == 0 || units == 1) return RoutineSetFloat(static_cast<float>(value / 1000.0), i, 2, 2);
  return RoutineSetInteger(value, i, units == 2 ? 10 : 3, 0);
}

// The default position: 0 in relative mode, else the position relative to the margins.
void DefaultPosition(int32_t units, int32_t mode, int32_t* x, int32_t* y) {
  *x = *y = 0;
  if (mode == 1) return;
  // A separate request is used, so the query cannot overwrite what the caller has already put into
  // the shared block.
  DeviceRequest probe;
  probe.words[3] = units;
  if (ExecuteDeviceCommand(DeviceCommand::kGetPosition, &probe)) {
    *x = probe.words[0];
    *y = probe.words[1];
  } else {
    // The message is fetched and dropped: a failed query is no error for the caller, and the
    // position simply stays at 0, 0.
    TakeDeviceErrorText();
  }
}

// Here base is the component value that a percentage lightens, and light is the level from which
// that lightening starts. A component that differs from base keeps its value.
struct NamedColor {
  const char* name;
  uint8_t red, green, blue, base, light;
};
constexpr NamedColor kColorNameTable[] = {
    {"Black", 0, 0, 0, 0, 0},
    {"Dark Blue", 0, 0, 127, 127, 127},
    {"Dark Green", 0, 127, 0, 127, 127},
    {"Dark Cyan", 0, 127, 127, 127, 127},
    {"Dark Red", 127, 0, 0, 127, 127},
    {"Dark Magenta", 127, 0, 127, 127, 127},
    {"Brown", 127, 127, 0, 127, 127},
    {"Light Gray", 192, 192, 192, 192, 192},
    {"Dark Gray", 85, 85, 85, 85, 85},
    {"Blue", 0, 0, 255, 0, 0},
    {"Green", 0, 255, 0, 0, 0},
    {"Cyan", 0, 255, 255, 0, 0},
    {"Red", 255, 0, 0, 0, 0},
    {"Magenta", 255, 0, 255, 0, 0},
    {"Yellow", 255, 255, 0, 0, 0},
    {"White", 255, 255, 255, 0, 0},
    {"Omitted", 0, 0, 0, 0, 0},
};

// Reads a colour from the arguments beginning at start, either as three numbers or as a name with
// an optional percentage. With no arguments left the colour is 0, black. The result holds red in
// the lowest byte, then green, then blue.
bool ParseColor(int start, uint32_t* color) {
  *color = 0;
  const int count = Count();
  if (start >= count) return true;
  // Three remaining arguments can only be numbers, since the named form has at most two. For
  // example 255, 128, 0 gives 255 + 128 * 256 = 33023, or 0x0080FF.
  if (count - start >= 3) {
    if (count - start > 3) return CheckArgumentCount(0, start + 3);
    static const char* kWhich[] = {"for Red parameter", "for Green parameter", "for Blue parameter"};
    int32_t parts[3] = {};
    for (int n = 0; n < 3; ++n) {
      if (!RoutineArgInteger(start + n, 0, &parts[n])) return false;
      if (parts[n] < 0 || parts[n] > 255) return Error("Illegal value", kWhich[n]);
    }
    *color = static_cast<uint32_t>(parts[0] | parts[1] << 8 | parts[2] << 16);
    return true;
  }
  std::string name;
  if (!Text(start, &name, "Omitted")) return false;
  const NamedColor* row = nullptr;
  // The comparison ignores case but needs the full name, including the blank in names such as
  // "Dark Blue". An omitted name finds the "Omitted" row, which is black.
  for (const NamedColor& c : kColorNameTable)
    if (strcasecmp(c.name, name.c_str()) == 0) row = &c;
  if (!row) return Error("Unknown", "color name");
  int32_t percent = 100;
  if (start + 1 < count && !RoutineArgInteger(start + 1, 100, &percent)) return false;
  // Only the upper end is refused. Exactly 100 leaves the colour as it stands in the table, and
  // lower values lighten it.
  if (percent > 100) return Error("Illegal value", "for Percent parameter");
  int rgb[3] = {row->red, row->green, row->blue};
  if (percent < 100) {
    // The factor is the share of the way to 255. Blue at 50 percent has f = 0.5: red and green
    // equal the base 0 and become 127, while blue stays 255. Dark Blue at 50 percent raises only
    // its 127, to 127 + 128 * 0.5 = 191.
    const double f = (100 - percent) / 100.0;
    // A negative percent lightens past white: the components are held at 255.
    for (int& c : rgb)
      if (c == row->base) c = std::min(255, static_cast<int>(c + (255 - row->light) * f));
  }
  *color = static_cast<uint32_t>(rgb[0] | rgb[1] << 8 | rgb[2] << 16);
  return true;
}

// ---- Group records ----

uint8_t* Record(int i, uint32_t length) {
  if (i >= Count()) return nullptr;
  CobolDescriptor& d = Arg(i);
  if (!IsGroupArgument(d) || d.length != length || !d.address) return nullptr;
  return static_cast<uint8_t*>(d.address);
}
// For records that exist in two lengths. The length that matched is returned in which, and
// LayoutOf turns it into offsets; which is left alone when neither fits.
uint8_t* RecordOf(int i, uint32_t a, uint32_t b, uint32_t* which) {
  if (uint8_t* r = Record(i, a)) {
    *which = a;
    return r;
  }
  if (uint8_t* r = Record(i, b)) {
    *which = b;
    return r;
  }
  return nullptr;
}
// Stores the low bytes of the value with the highest first, whatever the host's byte order: 300 in
// two bytes becomes 1, 44. Higher bytes are dropped, so a negative value keeps its two's
// complement form in the given width.
void PutBe(uint8_t* at, uint32_t value, int bytes) {
  for (int n = 0; n < bytes; ++n) at[n] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - n)));
}
// The result is unsigned and not sign-extended. A caller that expects negative two-byte values has
// to cast to int16_t first, as the DEVMODE values and the font height do.
uint32_t GetBe(const uint8_t* at, int bytes) {
  uint32_t value = 0;
  for (int n = 0; n < bytes; ++n) value = value << 8 | at[n];
  return value;
}
// Fills the whole field: longer text is cut at width and shorter text is padded with blanks. No
// terminator is written, because the next field of the record starts right behind.
void PutText(uint8_t* at, size_t width, const char* text) {
  const size_t n = std::min(std::strlen(text), width);
  std::memcpy(at, text, n);
  std::memset(at + n, ' ', width - n);
}
// Drops padding from the end only, both blanks and zero bytes, so a field that was never filled
// reads as an empty string.
std::string GetText(const uint8_t* at, size_t width) {
  std::string text(reinterpret_cast<const char*>(at), width);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}
bool IsYes(uint8_t c) { return c == 'Y' || c == 'y'; }

// A name of a named form, compared in full; -1 unknown (reported).
int NameIndex(int i, const char* const* names, int count) {
  std::string name;
  // A failed conversion gives -2 and an unknown name -1. Callers test for a value below zero and
  // so treat both as failure.
  if (!Text(i, &name)) return -2;
  for (int n = 0; n < count; ++n)
    if (strcasecmp(names[n], name.c_str()) == 0) return n;
  Error("Unknown", "named parameter");
  return -1;
}

// ---- Dialog and DEVMODE fields ----

constexpr const char* kDialogNames[] = {"Return",
                                        "Extended Error",
                                        "All Pages Flag",
                                        "Selection Flag",
                                        "Page Numbers Flag",
                                        "No Selection Flag",
                                        "No Page Numbers Flag",
                                        "Collate Flag",
                                        "Print Setup Flag",
                                        "Print To File Flag",
                                        "No Warning Flag",
                                        "Use Device Mode Copies Flag",
                                        "Disable Print To File Flag",
                                        "Hide Print To File Flag",
                                        "No Network Button Flag",
                                        "From Page",
                                        "To Page",
                                        "Min Page",
                                        "Max Page",
                                        "Print Dialog Copies",
                                        "Device Name",
                                        "Orientation",
                                        "Paper Size",
                                        "Paper Length",
                                        "Paper Width",
                                        "Scale",
                                        "Device Mode Copies",
                                        "Default Source",
                                        "Print Quality",
                                        "Color",
                                        "Duplex",
                                        "Y Resolution",
                                        "True Type Option",
                                        "Collate",
                                        "ICM Method",
                                        "ICM Intent",
                                        "Media Type",
                                        "Dither Type"};
// The position in this list drives everything else: 0 and 1 are results, 2 to 14 flags, 15 to 19
// page values, 20 the device name, and 21 to 37 DEVMODE fields. Inserting a name means moving the
// constants and the parallel tables with it.
constexpr int kDialogNameCount = 38;
// Parallel to the names from "All Pages Flag" on. That first entry is 0 because it has no bit of
// its own, so setting it changes nothing and reading it gives N. The order follows the names, not
// the bits: "Print Setup Flag" with 0x40 comes before 0x20.
constexpr uint32_t kDialogFlags[13] = {0,    0x1,  0x2,     0x4,     0x8,      0x10,    0x40,
                                       0x20, 0x80, 0x40000, 0x80000, 0x100000, 0x200000};
constexpr uint32_t kDevModeFlags[17] = {0x1,    0x2,    0x4,    0x8,    0x10,     0x100,     0x200,     0x400,    0x800,
                                        0x1000, 0x2000, 0x4000, 0x8000, 0x800000, 0x1000000, 0x2000000, 0x4000000};
// Offsets of the 17 fields, parallel to kDevModeFlags and to the names from "Orientation" on. The
// first 13 are two-byte fields and the last 4 are four-byte fields, which is why the code splits
// at index 13.
constexpr size_t kDevModeOffsets[17] = {44, 46, 48, 50, 52, 54, 56, 58, 60, 62, 64, 66, 68, 124, 128, 132, 136};
constexpr int kFirstDialogFlag = 2, kFirstPage = 15, kDeviceNameIndex = 20, kFirstDevMode = 21;

uint32_t DialogFlagsOf(const DeviceRequest& r) { return DevModeLong(r.dialogImage, dialog::kFlags); }
// Here n counts from "From Page". The first two values live in fields of the request itself and
// the other three in the dialog image, so neither place alone holds the complete set.
int32_t PageValue(const DeviceRequest& r, int n) {
  switch (n) {
    case 0:
      return r.fromPage;
    case 1:
      return r.toPage;
    case 2:
      return static_cast<int32_t>(DevModeLong(r.dialogImage, dialog::kMinPage));
    case 3:
      return static_cast<int32_t>(DevModeLong(r.dialogImage, dialog::kMaxPage));
    default:
      return static_cast<int32_t>(DevModeLong(r.dialogImage, dialog::kCopies));
  }
}
void SetPageValue(DeviceRequest& r, int n, int32_t v) {
  switch (n) {
    case 0:
      r.fromPage = v;
      break;
    case 1:
      r.toPage = v;
      break;
    case 2:
      SetDevModeLong(r.dialogImage, dialog::kMinPage, static_cast<uint32_t>(v));
      break;
    case 3:
      SetDevModeLong(r.dialogImage, dialog::kMaxPage, static_cast<uint32_t>(v));
      break;
    default:
      SetDevModeLong(r.dialogImage, dialog::kCopies, static_cast<uint32_t>(v));
      break;
  }
}
// Two-byte fields are put together low byte first and then sign-extended: bytes 0x2C, 0x01 give
// 300, and 0xFC, 0xFF give -4.
int32_t DevModeValue(const DeviceRequest& r, int n) {
  if (n >= 13) return static_cast<int32_t>(DevModeLong(r.devMode, kDevModeOffsets[n]));
  return static_cast<int16_t>(r.devMode[kDevModeOffsets[n]] | r.devMode[kDevModeOffsets[n] + 1] << 8);
}
// For the first 13 fields only the low 16 bits of v are kept. The matching bit in the fields mask
// is not touched here; SetDmFields does that separately.
void SetDevModeValue(DeviceRequest& r, int n, int32_t v) {
  if (n >= 13) {
    SetDevModeLong(r.devMode, kDevModeOffsets[n], static_cast<uint32_t>(v));
  } else {
    r.devMode[kDevModeOffsets[n]] = static_cast<uint8_t>(v);
    r.devMode[kDevModeOffsets[n] + 1] = static_cast<uint8_t>(v >> 8);
  }
}
// Bits are only added, so fields already marked in the DEVMODE stay marked.
void SetDmFields(DeviceRequest& r, uint32_t bits) {
  SetDevModeLong(r.devMode, devmode::kFields, DevModeLong(r.devMode, devmode::kFields) | bits);
}

// The dialog record's offsets in its two forms.
struct DialogLayout {
  size_t nameWidth, devFlags, devValues, devLongs;
};
// Both forms share the first 26 bytes: result, two bytes of error, 13 flags and five two-byte page
// values. The name is 31 or 80 bytes wide and shifts the rest. For 116: 26 + 31 = 57 for 17 flags,
// 74 for 13 two-byte values, 100 for 4 four-byte values, ending at 116.
DialogLayout LayoutOf(uint32_t length) {
  return length == 116 ? DialogLayout{31, 57, 74, 100} : DialogLayout{80, 106, 123, 149};
}

// Holds a device name too long for the 31 characters that fit into the DEVMODE. It is set while
// the arguments are read and used up at the end of SetDialogCommon.
std::string pendingPrinterName;

// Reads the DEVMODE part of a dialog record: the flags marked Y go into dmFields. A changed
// mode (selected) copies only the values they mark, never the copies; a new one every value.
void ReadDevModePart(const uint8_t* rec, const DialogLayout& l, DeviceRequest& r, bool selected) {
  for (int n = 0; n < 17; ++n) {
    const bool marked = IsYes(rec[l.devFlags + n]);
    // Index 5 is the copies field. When a mode is being changed it is neither marked nor copied,
    // matching the named form, which refuses "Device Mode Copies" there.
    if (marked && !(selected && n == 5)) {
      SetDmFields(r, kDevModeFlags[n]);
      r.devModePresent = 1;
    }
    if (selected && (!marked || n == 5)) continue;
    const int32_t value = n < 13 ? static_cast<int16_t>(GetBe(rec + l.devValues + 2 * n, 2))
                                 : static_cast<int32_t>(GetBe(rec + l.devLongs + 4 * (n - 13), 4));
    SetDevModeValue(r, n, value);
  }
}

// Serves both P$SetDialog and P$ChangeDeviceModes. Input is one record or a list of name and value
// pairs. The settings are gathered in the request block first and sent to the device only after
// all of the input was accepted, so a bad pair stops the call before anything is set.
int32_t SetDialogCommon(const char* name, uint16_t count, Args args, bool devModeOnly) {
  if (!BeginRoutineConversion(name, count, args)) return FailRoutine();
  DeviceRequest& r = Req();
  // Cleared at the start because an earlier call may have failed after storing a name.
  pendingPrinterName.clear();
  uint32_t length = 0;
  uint8_t* rec = count == 1 ? RecordOf(0, 116, 165, &length) : nullptr;
  if (count == 1 && rec) {
    if (devModeOnly) {
      // The current mode is fetched first, so that fields the record does not mark keep their
      // present values.
      if (!CheckDeviceCommand(DeviceCommand::kGetDevMode, &r)) return FailRoutine();
      ReadDevModePart(rec, LayoutOf(length), r, true);
      if (r.devModePresent && !CheckDeviceCommand(DeviceCommand::kChangeDevMode, &r)) return FailRoutine();
      return Done();
    }
    const DialogLayout l = LayoutOf(length);
    // A record describes the complete dialog, so nothing from earlier settings may shine through.
    // The pairs below work the other way round: they start from the current settings and change
    // just what is named.
    std::memset(r.dialogImage, 0, sizeof r.dialogImage);
    std::memset(r.devMode, 0, sizeof r.devMode);
    r.fromPage = r.toPage = 0;
    r.printerName = nullptr;
    r.dialogPresent = 1;
    r.devModePresent = 0;
    uint32_t flags = 0;
    for (int n = 0; n < 13; ++n)
      if (IsYes(rec[3 + n])) flags |= kDialogFlags[n];
    SetDevModeLong(r.dialogImage, dialog::kFlags, flags);
    for (int n = 0; n < 5; ++n) SetPageValue(r, n, static_cast<int32_t>(GetBe(rec + 16 + 2 * n, 2)));
    const std::string device = GetText(rec + 26, l.nameWidth);
    if (!device.empty()) {
      // At most 31 characters are copied into the 32-byte name, whose last byte stays zero from
      // the clearing above. A name of 32 or more characters, possible only in the 165-byte form,
      // is also kept whole for the separate command at the end.
      std::memcpy(r.devMode, device.data(), std::min<size_t>(device.size(), 31));
      r.devModePresent = 1;
      if (length == 165 && device.size() >= 32) pendingPrinterName = device;
    }
    ReadDevModePart(rec, l, r, false);
  } else {
    if (count < 2 || count % 2 != 0) {
      // The return value is not used: the routine fails here whatever the check says.
      CheckArgumentCount(-1, -1);
      return FailRoutine();
    }
    if (!CheckDeviceCommand(DeviceCommand::kGetDialogSettings, &r) || !CheckDeviceCommand(DeviceCommand::kGetDevMode, &r)) return FailRoutine();
    for (int i = 0; i + 1 < count; i += 2) {
      const int n = NameIndex(i, kDialogNames, kDialogNameCount);
      if (n < 0) return FailRoutine();
      const int v = i + 1;
      // Changing the device mode accepts the DEVMODE names except the copies, plus the two result
      // names, which have no effect. Flags, page values and the device name are refused.
      if (devModeOnly && n != 0 && n != 1 && (n < kFirstDevMode || n == kFirstDevMode + 5)) {
        Error("Illegal", "named parameter for this function");
        return FailRoutine();
      }
      // "Return" and "Extended Error" are results, so their values are converted and then ignored.
      // A failed conversion still fails the routine.
      if (n <= 1) {
        std::string ignored;
        if (!Text(v, &ignored)) return FailRoutine();
      } else if (n < kFirstPage) {
        uint8_t yes = 0;
        if (!YesNo(v, &yes)) return FailRoutine();
        // The flags are read back from the image for each pair, so several flag pairs in one call
        // add up.
        uint32_t flags = DialogFlagsOf(r);
        const uint32_t bit = kDialogFlags[n - kFirstDialogFlag];
        flags = yes ? flags | bit : flags & ~bit;
        SetDevModeLong(r.dialogImage, dialog::kFlags, flags);
        r.dialogPresent = 1;
      } else if (n < kDeviceNameIndex) {
        int32_t value = 0;
        if (!RoutineArgInteger(v, 0, &value)) return FailRoutine();
        SetPageValue(r, n - kFirstPage, value);
        r.dialogPresent = 1;
      } else if (n == kDeviceNameIndex) {
        std::string device;
        if (!Text(v, &device)) return FailRoutine();
        // The old name is wiped before the copy, otherwise a shorter new name would keep the tail
        // of a longer one.
        std::memset(r.devMode, 0, 32);
        std::memcpy(r.devMode, device.data(), std::min<size_t>(device.size(), 31));
        if (device.size() > 31) pendingPrinterName = device;
        r.devModePresent = 1;
      } else {
        int32_t value = 0;
        if (!RoutineArgInteger(v, 0, &value)) return FailRoutine();
        SetDevModeValue(r, n - kFirstDevMode, value);
        // Naming a field marks it as valid as well as storing it. An omitted value therefore
        // stores 0 and marks the field, rather than leaving it alone.
        SetDmFields(r, kDevModeFlags[n - kFirstDevMode]);
        r.devModePresent = 1;
      }
    }
    if (devModeOnly) {
      if (r.devModePresent && !CheckDeviceCommand(DeviceCommand::kChangeDevMode, &r)) return FailRoutine();
      return Done();
    }
  }
  // Each part is sent only if it is present. The full printer name goes last, after the DEVMODE
  // that carries its shortened form.
  if (r.dialogPresent && !CheckDeviceCommand(DeviceCommand::kSetDialogSettings, &r)) return FailRoutine();
  if (r.devModePresent && !CheckDeviceCommand(DeviceCommand::kSetTemplateDevMode, &r)) return FailRoutine();
  if (!pendingPrinterName.empty()) {
    r.printerName = pendingPrinterName.c_str();
    const bool ok = CheckDeviceCommand(DeviceCommand::kSetPrinterName, &r);
    // The request outlives this call, so the borrowed pointer is taken back before the string is
    // cleared, on success and on failure alike.
    r.printerName = nullptr;
    pendingPrinterName.clear();
    if (!ok) return FailRoutine();
  }
  return Done();
}

int32_t SetDialog(const char* n, uint16_t c, Args a, int32_t) { return SetDialogCommon(n, c, a, false); }
int32_t ChangeDeviceModes(const char* n, uint16_t c, Args a, int32_t) { return SetDialogCommon(n, c, a, true); }

// Returns the dialog settings in one record or in triples of name, value and a presence mark. The
// mark, or the flag byte in the record, tells a real zero from a value that was not there.
int32_t GetDialog(const char* name, uint16_t count, Args args, int32_t) {
  if (!BeginRoutineConversion(name, count, args)) return FailRoutine();
  DeviceRequest& r = Req();
  if (!CheckDeviceCommand(DeviceCommand::kGetDialogSettings, &r) || !CheckDeviceCommand(DeviceCommand::kGetDevMode, &r)) return FailRoutine();
  uint32_t length = 0;
  uint8_t* rec = count == 1 ? RecordOf(0, 116, 165, &length) : nullptr;
  const uint32_t flags = DialogFlagsOf(r);
  const uint32_t fields = DevModeLong(r.devMode, devmode::kFields);
  if (rec) {
    const DialogLayout l = LayoutOf(length);
    // Numbers start as binary zero and flags as N, so parts that the request does not carry still
    // leave a well-formed record.
    std::memset(rec, 0, length);
    std::memset(rec + 3, 'N', 13);
    std::memset(rec + l.devFlags, 'N', 17);
    rec[0] = r.dialogResult == 1 ? 'Y' : 'N';
    PutBe(rec + 1, r.dialogError & 0xFFFF, 2);
    if (r.dialogPresent) {
      for (int n = 0; n < 13; ++n)
        if (kDialogFlags[n] && (flags & kDialogFlags[n])) rec[3 + n] = 'Y';
      for (int n = 0; n < 5; ++n) PutBe(rec + 16 + 2 * n, static_cast<uint32_t>(PageValue(r, n)) & 0xFFFF, 2);
    }
    if (r.devModePresent) {
      // One byte longer than the 32 copied, so the text is terminated even when the name fills its
      // field.
      char device[33] = {};
      std::memcpy(device, r.devMode, 32);
      PutText(rec + 26, l.nameWidth, device);
      // Each value is written even if its field is not marked; the Y or N in the flag area tells
      // the program whether to rely on it.
      for (int n = 0; n < 17; ++n) {
        if (fields & kDevModeFlags[n]) rec[l.devFlags + n] = 'Y';
        if (n < 13)
          PutBe(rec + l.devValues + 2 * n, static_cast<uint32_t>(DevModeValue(r, n)) & 0xFFFF, 2);
        else
          PutBe(rec + l.devLongs + 4 * (n - 13), static_cast<uint32_t>(DevModeValue(r, n)), 4);
      }
    }
    return Done();
  }
  if (count < 3 || count % 3 != 0) {
    CheckArgumentCount(-1, -1);
    return FailRoutine();
  }
  // Steps by three: the name at i, its value at i + 1 and the presence mark at i + 2. The count
  // check above makes sure that the last group is complete.
  for (int i = 0; i + 2 < count; i += 3) {
    const int n = NameIndex(i, kDialogNames, kDialogNameCount);
    if (n < 0) return FailRoutine();
    const int v = i + 1, present = i + 2;
    bool ok = true, is = true;
    if (n == 0) {
      ok = RoutineSetCharacter(r.dialogResult == 1 ? 'Y' : 'N', v);
    } else if (n == 1) {
      ok = RoutineSetInteger(static_cast<int32_t>(r.dialogError), v, 10, 0);
    } else if (n < kFirstPage) {
      const uint32_t bit = kDialogFlags[n - kFirstDialogFlag];
      is = r.dialogPresent != 0;
      ok = RoutineSetCharacter(is && bit && (flags & bit) ? 'Y' : 'N', v);
    } else if (n < kDeviceNameIndex) {
      is = r.dialogPresent != 0;
      ok = RoutineSetInteger(is ? PageValue(r, n - kFirstPage) : 0, v, 5, 0);
    } else if (n == kDeviceNameIndex) {
      is = r.devModePresent != 0;
      char device[33] = {};
      std::memcpy(device, r.devMode, 32);
      // Without a DEVMODE the name argument keeps its old content and only the mark becomes 0. The
      // other kinds store N or 0 in that case.
      if (is) ok = RoutineSetString(device, v, 31);
    } else {
      const int d = n - kFirstDevMode;
      is = r.devModePresent && (fields & kDevModeFlags[d]);
      ok = RoutineSetInteger(is ? DevModeValue(r, d) : 0, v, d >= 13 ? 10 : (d == 12 ? 1 : 5), 0);
    }
    if (!ok || !RoutineSetInteger(is ? 1 : 0, present, 1, 0)) return FailRoutine();
  }
  return Done();
}

int32_t DisplayDialog(const char* name, uint16_t count, Args args, int32_t) {
  if (!Begin(name, count, args, 0, 0)) return FailRoutine();
  DeviceRequest& r = Req();
  if (!CheckDeviceCommand(DeviceCommand::kRunPrintDialog, &r) || !CheckDeviceCommand(DeviceCommand::kGetDialogSettings, &r)) return FailRoutine();
  // 0 means that the dialog was confirmed. Otherwise the error code decides: no error means it was
  // cancelled and gives 1, any error gives 2.
  const int32_t result = r.dialogResult == 1 ? 0 : (r.dialogError == 0 ? 1 : 2);
  if (!RoutineSetIntegerOptional(result, -1, 1, 0)) return FailRoutine();
  return Done();
}

// The common body of routines that take no arguments and just issue one command.
int32_t Plain(const char* name, uint16_t count, Args args, int32_t command) {
  if (!Begin(name, count, args, 0, 0) || !CheckDeviceCommand(command, &Req())) return FailRoutine();
  return Done();
}
int32_t ClearDialog(const char* name, uint16_t count, Args args, int32_t) {
  if (!Begin(name, count, args, 0, 0)) return FailRoutine();
  DeviceRequest& r = Req();
  // Zeroing the images is not enough, since the device keeps its own copy: the emptied settings
  // are sent to it, and the DEVMODE template is dropped by a command of its own.
  std::memset(r.dialogImage, 0, sizeof r.dialogImage);
  r.fromPage = r.toPage = 0;
  if (!CheckDeviceCommand(DeviceCommand::kSetDialogSettings, &r) || !CheckDeviceCommand(DeviceCommand::kClearTemplateDevMode, &r)) return FailRoutine();
  return Done();
}
int32_t EnableDialog(const char* n, uint16_t c, Args a, int32_t) { return Plain(n, c, a, DeviceCommand::kEnablePrintDialog); }
int32_t DisableDialog(const char* n, uint16_t c, Args a, int32_t) { return Plain(n, c, a, DeviceCommand::kDisablePrintDialog); }
int32_t SetRawMode(const char* n, uint16_t c, Args a, int32_t) { return Plain(n, c, a, DeviceCommand::kSetRawMode); }
int32_t EnableEscapeSequences(const char* n, uint16_t c, Args a, int32_t) { return Plain(n, c, a, DeviceCommand::kEnableEscapes); }
int32_t ResetPrinter(const char* n, uint16_t c, Args a, int32_t) { return Plain(n, c, a, DeviceCommand::kResetPrinter); }

// ---- Output records and pairs ----

constexpr const char* kCapabilityNames[] = {
    "Driver Version",      "Technology",       "Horizontal Size",  "Vertical Size",     "Horizontal Resolution",
    "Vertical Resolution", "Logical Pixels X", "Logical Pixels Y", "Aspect X",          "Aspect Y",
    "Aspect XY",           "Physical Width",   "Physical Height",  "Physical Offset X", "Physical Offset Y",
    "Scaling Factor X",    "Scaling Factor Y"};
// Maps the 17 names to slots of the capabilities array, which has entries no name refers to: slots
// 6, 7, 17 and 18 are passed over. "Logical Pixels X", name 6, is therefore read from slot 8.
constexpr int kCapabilityIndex[] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15, 16, 19, 20};

int32_t GetDeviceCapabilities(const char* name, uint16_t count, Args args, int32_t) {
  if (!BeginRoutineConversion(name, count, args)) return FailRoutine();
  DeviceRequest& r = Req();
  // The record is 17 numbers of four bytes, 68 in all, in the order of the names.
  uint8_t* rec = count == 1 ? Record(0, 68) : nullptr;
  if (!rec && (count < 2 || count % 2)) {
    CheckArgumentCount(-1, -1);
    return FailRoutine();
  }
  if (!CheckDeviceCommand(DeviceCommand::kGetCapabilities, &r)) return FailRoutine();
  if (rec) {
    for (int n = 0; n < 17; ++n) PutBe(rec + 4 * n, static_cast<uint32_t>(r.capabilities[kCapabilityIndex[n]]), 4);
    return Done();
  }
  for (int i = 0; i + 1 < count; i += 2) {
    const int n = NameIndex(i, kCapabilityNames, 17);
    if (n < 0 || !RoutineSetInteger(r.capabilities[kCapabilityIndex[n]], i + 1, 10, 0)) return FailRoutine();
  }
  return Done();
}

constexpr const char* kInfoNames[] = {
    "Server Name",      "Printer Name", "Share Name",      "Port Name", "Driver Name", "Comment",
    "Location",         "Sep File",     "Print Processor", "Data Type", "Parameters",  "Priority",
    "Default Priority", "Start Time",   "Until Time",      "Jobs",      "Average PPM"};
// Slots 0 and 5 are left out because they are bit masks, which only the record form spells out.
// "Priority" is name 11 and uses entry 0, thus slot 1; "Jobs" is name 15 and uses entry 4, thus
// slot 6.
constexpr int kInfoValueIndex[] = {1, 2, 3, 4, 6, 7};  // of the names from "Priority" on

// Layout of the 941 bytes: 11 texts of 80 end at 880, 12 flags at 892, four numbers at 908, 25
// flags at 933, and two more numbers at 941. The flags are the bits of their mask, lowest bit
// first, one Y or N byte each.
void FillInfoRecord(uint8_t* rec, const DeviceRequest& r) {
  for (int n = 0; n < 11; ++n) PutText(rec + 80 * n, 80, r.info[n]);
  for (int b = 0; b < 12; ++b) rec[880 + b] = (r.infoValues[0] >> b) & 1 ? 'Y' : 'N';
  for (int n = 0; n < 4; ++n) PutBe(rec + 892 + 4 * n, static_cast<uint32_t>(r.infoValues[1 + n]), 4);
  for (int b = 0; b < 25; ++b) rec[908 + b] = (r.infoValues[5] >> b) & 1 ? 'Y' : 'N';
  PutBe(rec + 933, static_cast<uint32_t>(r.infoValues[6]), 4);
  PutBe(rec + 937, static_cast<uint32_t>(r.infoValues[7]), 4);
}

// Stores name and value pairs starting at first, which is 0 for one printer and 1 when an entry
// number precedes the pairs. Pairs before a failing one have already been stored.
bool StoreInfoPairs(int first, int count, const DeviceRequest& r) {
  for (int i = first; i + 1 < count; i += 2) {
    const int n = NameIndex(i, kInfoNames, 17);
    if (n < 0) return false;
    const bool ok = n < 11 ? RoutineSetString(r.info[n], i + 1, 80)
                           : RoutineSetInteger(r.infoValues[kInfoValueIndex[n - 11]], i + 1, 10, 0);
    if (!ok) return false;
  }
  return true;
}

int32_t GetPrinterInfo(const char* name, uint16_t count, Args args, int32_t) {
  if (!BeginRoutineConversion(name, count, args)) return FailRoutine();
  DeviceRequest& r = Req();
  uint8_t* rec = count == 1 ? Record(0, 941) : nullptr;
  if (!rec && (count < 2 || count % 2)) {
    CheckArgumentCount(-1, -1);
    return FailRoutine();
  }
  if (!CheckDeviceCommand(DeviceCommand::kPrinterInformation, &r)) return FailRoutine();
  if (rec) {
    FillInfoRecord(rec, r);
    return Done();
  }
  if (!StoreInfoPairs(0, count, r)) return FailRoutine();
  return Done();
}

// Fetches one entry by number, so a program can raise the number until nothing is found. With a
// place for the returned value the end shows as 0; without one it shows as a failed routine.
int32_t EnumPrinterInfo(const char* name, uint16_t count, Args args, int32_t) {
  if (!BeginRoutineConversion(name, count, args)) return FailRoutine();
  DeviceRequest& r = Req();
  uint8_t* rec = count == 2 ? Record(1, 941) : nullptr;
  if (count < 1 || (!rec && (count - 1) % 2)) {
    CheckArgumentCount(-1, -1);
    return FailRoutine();
  }
  if (!RoutineArgIntegerRequired(0, &r.entry) || !CheckDeviceCommand(DeviceCommand::kEnumeratePrinters, &r)) return FailRoutine();
  // The result descriptor is tested as a list of its own with one element. The address is checked
  // too, since the descriptor may stand there without storage.
  const bool giving = ArgumentGiven(1, &Arg(-1), 0) && Arg(-1).address != nullptr;
  if (!r.found) {
    if (!giving) {
      EndRoutineConversion();
      return FailRoutine();
    }
    if (!RoutineSetInteger(0, -1, 1, 0)) return FailRoutine();
    return Done();
  }
  // An entry number alone passes the first count check because it can still answer "not found".
  // Once an entry is found there must be somewhere to put it.
  if (count == 1) {
    CheckArgumentCount(-1, -1);
    return FailRoutine();
  }
  if (rec)
    FillInfoRecord(rec, r);
  else if (!StoreInfoPairs(1, count, r))
    return FailRoutine();
  if (!RoutineSetIntegerOptional(1, -1, 1, 0)) return FailRoutine();
  return Done();
}

int32_t GetDefineDeviceInfo(const char* name, uint16_t count, Args args, int32_t) {
  if (!BeginRoutineConversion(name, count, args)) return FailRoutine();
  uint8_t* rec = count == 1 ? Record(0, 174) : nullptr;
  // There is no named form here, so anything but a single 174-byte record is refused. The parts
  // are 80, 10 and 80 bytes of text, a two-byte size and two option bytes.
  if (!rec) {
    CheckArgumentCount(-1, -1);
    return FailRoutine();
  }
  DeviceRequest& r = Req();
  if (!CheckDeviceCommand(DeviceCommand::kDeviceSpecification, &r)) return FailRoutine();
  PutText(rec, 80, r.printerPart);
  PutText(rec + 80, 10, r.portPart);
  PutText(rec + 90, 80, r.fontFace);
  PutBe(rec + 170, static_cast<uint32_t>(r.fontSize) & 0xFFFF, 2);
  rec[172] = r.rawOption ? 'Y' : 'N';
  rec[173] = r.escapeOption ? 'Y' : 'N';
  if (!RoutineSetIntegerOptional(r.flagA ? 1 : 0, -1, 1, 0)) return FailRoutine();
  return Done();
}

int32_t SetPrinterName(const char* name, uint16_t count, Args args, int32_t) {
  std::string printer;
  if (!Begin(name, count, args, 0, 1) || !Text(0, &printer)) return FailRoutine();
  DeviceRequest& r = Req();
  r.printerName = printer.c_str();
  const bool ok = CheckDeviceCommand(DeviceCommand::kSetPrinterName, &r);
  // The name belongs to a local string while the request is static, so the pointer must not stay
  // in the block after the command.
  r.printerName = nullptr;
  if (!ok) return FailRoutine();
  return Done();
}

int32_t SetDocumentName(const char* name, uint16_t count, Args args, int32_t) {
  std::string title;
  if (!Begin(name, count, args, 0, 1) || !Text(0, &title)) return FailRoutine();
  DeviceRequest& r = Req();
  // An empty or absent title is passed as null, not as an empty string.
  r.text = title.empty() ? nullptr : title.c_str();
  const bool ok = CheckDeviceCommand(DeviceCommand::kSetJobTitle, &r);
  r.text = nullptr;
  if (!ok) return FailRoutine();
  return Done();
}

int32_t GetHandle(const char* name, uint16_t count, Args args, int32_t) {
  if (!Begin(name, count, args, 1, 2)) return FailRoutine();
  DeviceRequest& r = Req();
  if (!CheckDeviceCommand(DeviceCommand::kGetSlot, &r) || !RoutineSetInteger(r.slot, 0, 2, 0)) return FailRoutine();
  if (Given(1) && !RoutineSetInteger(static_cast<int32_t>(r.deviceHandle), 1, 10, 0)) return FailRoutine();
  return Done();
}

int32_t SetHandle(const char* name, uint16_t count, Args args, int32_t) {
  DeviceRequest& r = Req();
  // The order matters: Begin makes the arguments readable, and the number goes straight into the
  // request before the command uses it.
  if (!Begin(name, count, args, 1, 1) || !RoutineArgIntegerRequired(0, &r.slot) || !CheckDeviceCommand(DeviceCommand::kSetSlot, &r))
    return FailRoutine();
  return Done();
}

// ---- Fonts ----

constexpr const char* kFontNames[] = {"Height",         "Width",     "Escapement", "Orientation", "Weight",
                                      "Italic",         "Underline", "Strike Out", "Char Set",    "Out Precision",
                                      "Clip Precision", "Quality",   "Pitch",      "Family",      "Face Name"};

// A record replaces the whole font, starting from a fresh LogFont. Pairs change the current font,
// which is fetched first, so attributes that are not named survive.
int32_t SetFont(const char* name, uint16_t count, Args args, int32_t) {
  if (!BeginRoutineConversion(name, count, args)) return FailRoutine();
  DeviceRequest& r = Req();
  uint8_t* rec = count == 1 ? Record(0, 56) : nullptr;
  if (rec) {
    LogFont f;
    // Only the height is sign-extended: bytes FF F4 read as -12. The four numbers after it are
    // taken as 0 to 65535.
    f.height = static_cast<int16_t>(GetBe(rec, 2));
    f.width = static_cast<int32_t>(GetBe(rec + 2, 2));
    f.escapement = static_cast<int32_t>(GetBe(rec + 4, 2));
    f.orientation = static_cast<int32_t>(GetBe(rec + 6, 2));
    f.weight = static_cast<int32_t>(GetBe(rec + 8, 2));
    f.italic = IsYes(rec[10]);
    f.underline = IsYes(rec[11]);
    f.strikeOut = IsYes(rec[12]);
    // These are two-byte numbers whose targets hold one byte, so just the low byte of each is
    // read: the character set occupies 13 and 14, and its value is in 14.
    f.charSet = rec[14];
    f.outPrecision = rec[16];
    f.clipPrecision = rec[18];
    f.quality = rec[20];
    // The record keeps pitch and family apart and the font packs them into one byte, family in the
    // upper half. Family 1 and pitch 2 give 16 + 2 = 18, which GetFont splits again into 1 and 2.
    f.pitchAndFamily = static_cast<uint8_t>((rec[24] << 4) + (rec[22] % 16));
    const std::string face = GetText(rec + 25, 31);
    std::memcpy(f.faceName, face.data(), std::min<size_t>(face.size(), 31));
    r.font = f;
  } else {
    if (count < 2 || count % 2) {
      CheckArgumentCount(-1, -1);
      return FailRoutine();
    }
    if (!CheckDeviceCommand(DeviceCommand::kGetFont, &r)) return FailRoutine();
    LogFont& f = r.font;
    for (int i = 0; i + 1 < count; i += 2) {
      const int n = NameIndex(i, kFontNames, 15);
      if (n < 0) return FailRoutine();
      const int v = i + 1;
      if (n >= 5 && n <= 7) {
        uint8_t yes = 0;
        if (!YesNo(v, &yes)) return FailRoutine();
        (n == 5 ? f.italic : n == 6 ? f.underline : f.strikeOut) = yes;
      } else if (n == 14) {
        std::string face;
        if (!Text(v, &face)) return FailRoutine();
        std::memset(f.faceName, 0, sizeof f.faceName);
        std::memcpy(f.faceName, face.data(), std::min<size_t>(face.size(), 31));
      } else {
        int32_t value = 0;
        if (!RoutineArgInteger(v, 0, &value)) return FailRoutine();
        switch (n) {
          case 0:
            f.height = value;
            break;
          case 1:
            f.width = value;
            break;
          case 2:
            f.escapement = value;
            break;
          case 3:
            f.orientation = value;
            break;
          case 4:
            f.weight = value;
            break;
          case 8:
            f.charSet = static_cast<uint8_t>(value);
            break;
          case 9:
            f.outPrecision = static_cast<uint8_t>(value);
            break;
          case 10:
            f.clipPrecision = static_cast<uint8_t>(value);
            break;
          case 11:
            f.quality = static_cast<uint8_t>(value);
            break;
          case 12:
            // Pitch and family share a byte, so each replaces its own half and keeps the other.
            // The two names can then be given in either order.
            f.pitchAndFamily = static_cast<uint8_t>((f.pitchAndFamily & 0xF0) | (value & 0x0F));
            break;
          default:
            f.pitchAndFamily = static_cast<uint8_t>((f.pitchAndFamily & 0x0F) | (value & 0x0F) << 4);
            break;
        }
      }
    }
  }
  if (!CheckDeviceCommand(DeviceCommand::kSetFont, &r)) return FailRoutine();
  return Done();
}

int32_t GetFont(const char* name, uint16_t count, Args args, int32_t) {
  if (!BeginRoutineConversion(name, count, args)) return FailRoutine();
  DeviceRequest& r = Req();
  uint8_t* rec = count == 1 ? Record(0, 56) : nullptr;
  if (!rec && (count < 2 || count % 2)) {
    CheckArgumentCount(-1, -1);
    return FailRoutine();
  }
  if (!CheckDeviceCommand(DeviceCommand::kGetFont, &r)) return FailRoutine();
  const LogFont& f = r.font;
  char face[32] = {};
  // The last byte of the buffer stays zero, so the face name is terminated even if it uses all 31
  // characters.
  std::memcpy(face, f.faceName, 31);
  if (rec) {
    PutBe(rec, static_cast<uint32_t>(f.height) & 0xFFFF, 2);
    PutBe(rec + 2, static_cast<uint32_t>(f.width) & 0xFFFF, 2);
    PutBe(rec + 4, static_cast<uint32_t>(f.escapement) & 0xFFFF, 2);
    PutBe(rec + 6, static_cast<uint32_t>(f.orientation) & 0xFFFF, 2);
    PutBe(rec + 8, static_cast<uint32_t>(f.weight) & 0xFFFF, 2);
    rec[10] = f.italic ? 'Y' : 'N';
    rec[11] = f.underline ? 'Y' : 'N';
    rec[12] = f.strikeOut ? 'Y' : 'N';
    PutBe(rec + 13, f.charSet, 2);
    PutBe(rec + 15, f.outPrecision, 2);
    PutBe(rec + 17, f.clipPrecision, 2);
    PutBe(rec + 19, f.quality, 2);
    PutBe(rec + 21, f.pitchAndFamily & 0x0F, 2);
    PutBe(rec + 23, f.pitchAndFamily >> 4, 2);
    PutText(rec + 25, 31, face);
    return Done();
  }
  for (int i = 0; i + 1 < count; i += 2) {
    const int n = NameIndex(i, kFontNames, 15);
    if (n < 0) return FailRoutine();
    const int v = i + 1;
    bool ok = true;
    // Indexed by the position in kFontNames. The zeros only hold the places of the three yes/no
    // attributes and the face name, which are stored by other branches.
    const int32_t values[] = {f.height,
                              f.width,
                              f.escapement,
                              f.orientation,
                              f.weight,
                              0,
                              0,
                              0,
                              f.charSet,
                              f.outPrecision,
                              f.clipPrecision,
                              f.quality,
                              f.pitchAndFamily & 0x0F,
                              f.pitchAndFamily >> 4,
                              0};
    if (n >= 5 && n <= 7)
      ok = RoutineSetCharacter((n == 5 ? f.italic : n == 6 ? f.underline : f.strikeOut) ? 'Y' : 'N', v);
    else if (n == 14)
      ok = RoutineSetString(face, v, 31);
    else
      ok = RoutineSetInteger(values[n], v, 5, 0);
    if (!ok) return FailRoutine();
  }
  return Done();
}

int32_t ClearFont(const char* name, uint16_t count, Args args, int32_t) {
  if (!BeginRoutineConversion(name, count, args)) return FailRoutine();
  DeviceRequest& r = Req();
  // A default LogFont is sent like any other font, so clearing needs no command of its own.
  r.font = LogFont{};
  if (!CheckDeviceCommand(DeviceCommand::kSetFont, &r)) return FailRoutine();
  return Done();
}

// The first letter chooses the direction and the sign of the factor carries it: N gives 1, E a
// positive factor with 2.0 as default, and C a negative one, -1.65 by default. N accepts no factor
// argument, and any other word fails.
int32_t SetPitch(const char* name, uint16_t count, Args args, int32_t) {
  std::string word;
  if (!Begin(name, count, args, 1, 2) || !Text(0, &word)) return FailRoutine();
  const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(word.empty() ? ' ' : word[0])));
  float factor = 1.0f;
  if (first == 'N') {
    if (count != 1) {
      CheckArgumentCount(1, 1);
      return FailRoutine();
    }
  } else if (first == 'E') {
    if (!RoutineArgFloat(1, 2.0, &factor)) return FailRoutine();
  } else if (first == 'C') {
    if (!RoutineArgFloat(1, 1.65, &factor)) return FailRoutine();
    factor = -factor;
  } else {
    EndRoutineConversion();
    return FailRoutine();
  }
  DeviceRequest& r = Req();
  r.factor = factor;
  if (!CheckDeviceCommand(DeviceCommand::kSetPitch, &r)) return FailRoutine();
  return Done();
}

int32_t SetLineSpacing(const char* name, uint16_t count, Args args, int32_t) {
  DeviceRequest& r = Req();
  if (!Begin(name, count, args, 1, 1) || !RoutineArgIntegerRequired(0, &r.words[0])) return FailRoutine();
  // The value is already in the request here, but a refused one does no harm to the device because
  // the command has not been issued.
  if (r.words[0] < 0 || r.words[0] >= 256) {
    Error("Lines-Per-Inch", "must be between 0 and 255");
    return FailRoutine();
  }
  if (!CheckDeviceCommand(DeviceCommand::kSetLinesPerInch, &r)) return FailRoutine();
  return Done();
}

int32_t NewPage(const char* name, uint16_t count, Args args, int32_t) {
  std::string word;
  if (!Begin(name, count, args, 0, 2) || !Text(0, &word)) return FailRoutine();
  while (!word.empty() && word.front() == ' ') word.erase(word.begin());
  int32_t orientation = 0;
  // P gives 1, L gives 2, and an absent or blank word gives 0. Anything else fails instead of
  // being taken as 0.
  const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(word.empty() ? ' ' : word[0])));
  if (first == 'P')
    orientation = 1;
  else if (first == 'L')
    orientation = 2;
  else if (!word.empty()) {
    EndRoutineConversion();
    return FailRoutine();
  }
  DeviceRequest& r = Req();
  r.words[0] = orientation;
  if (!CheckDeviceCommand(DeviceCommand::kNewPage, &r)) return FailRoutine();
  return Done();
}

int32_t SetTabStops(const char* name, uint16_t count, Args args, int32_t) {
  DeviceRequest& r = Req();
  int32_t units = 0;
  if (!Begin(name, count, args, 0, 2) || !Units(1, &units)) return FailRoutine();
  int32_t value = 0;
  // Without an increment, units 2 and 3 use 8. In units 0 and 1 the value becomes 0, which the
  // size check below refuses, so there the increment has to be given.
  if (!Given(0)) {
    value = units >= 2 ? 8 : 0;
  } else if (!Coordinate(0, units, 0, &value)) {
    return FailRoutine();
  }
  r.words[0] = value;
  r.words[1] = units;
  // The increment must come to at least one pixel.
  const bool tooSmall = units >= 2 ? value < 1 : value * 300 / (units == 0 ? 1000 : 2540) < 1;
  // The pixel count is taken at 300 to the inch with integer division. In units 0 a value of 3
  // gives 900 / 1000 = 0 and is refused, while 4 gives 1. In units 1 the smallest accepted value
  // is 9, as 2700 / 2540 = 1.
  if (tooSmall) {
    Error("Illegal value", "for Increment parameter");
    return FailRoutine();
  }
  if (!CheckDeviceCommand(DeviceCommand::kSetTabWidth, &r)) return FailRoutine();
  return Done();
}

constexpr const char* kMetricNames[] = {"Height",
                                        "Ascent",
                                        "Descent",
                                        "Internal Leading",
                                        "External Leading",
                                        "Average Character Width",
                                        "Maximum Character Width",
                                        "Weight",
                                        "Overhang",
                                        "Digitized Aspect X",
                                        "Digitized Aspect Y",
                                        "First Character",
                                        "Last Character",
                                        "Default Character",
                                        "Break Character",
                                        "Italic",
                                        "Underlined",
                                        "Struck Out",
                                        "Pitch",
                                        "Family",
                                        "Character Set"};

int32_t GetTextMetrics(const char* name, uint16_t count, Args args, int32_t) {
  if (!BeginRoutineConversion(name, count, args)) return FailRoutine();
  DeviceRequest& r = Req();
  uint8_t* rec = count == 1 ? Record(0, 57) : nullptr;
  // The third argument tells the two named forms apart: in pairs it is the next name, in triples
  // the numeric presence mark. The count is tested first so that a third argument exists before it
  // is looked at.
  const bool triples = count >= 3 && IsNumericArgument(Arg(2));
  if (!rec && (count < 2 || (triples ? count % 3 : count % 2))) {
    CheckArgumentCount(-1, -1);
    return FailRoutine();
  }
  if (!CheckDeviceCommand(DeviceCommand::kGetTextMetrics, &r)) return FailRoutine();
  // If the command succeeds but flagA is 0, zeros are used, so no metrics left in the block from
  // an earlier call are reported.
  const TextMetric m = r.flagA ? r.metrics : TextMetric{};
  const int32_t ints[] = {m.height,       m.ascent, m.descent,  m.internalLeading,  m.externalLeading, m.aveCharWidth,
                          m.maxCharWidth, m.weight, m.overhang, m.digitizedAspectX, m.digitizedAspectY};
  const uint8_t chars[] = {m.firstChar, m.lastChar, m.defaultChar, m.breakChar};
  const uint8_t flags[] = {m.italic, m.underlined, m.struckOut};
  const int32_t tail[] = {m.pitchAndFamily & 0x0F, m.pitchAndFamily >> 4, m.charSet};
  if (rec) {
    for (int n = 0; n < 11; ++n) PutBe(rec + 4 * n, static_cast<uint32_t>(ints[n]), 4);
    // Without metrics the three flag bytes are binary zero, which a program can tell from a real
    // N. The record adds up as 44 + 3 + 4 + 6 = 57 bytes.
    for (int n = 0; n < 3; ++n) rec[44 + n] = r.flagA ? (flags[n] ? 'Y' : 'N') : 0;
    std::memcpy(rec + 47, chars, 4);
    for (int n = 0; n < 3; ++n) PutBe(rec + 51 + 2 * n, static_cast<uint32_t>(tail[n]), 2);
  } else {
    const int step = triples ? 3 : 2;
    for (int i = 0; i + step - 1 < count; i += step) {
      const int n = NameIndex(i, kMetricNames, 21);
      if (n < 0) return FailRoutine();
      const int v = i + 1;
      bool ok;
      // The name index runs through four arrays in turn: 0 to 10 numbers, 11 to 14 single
      // characters, 15 to 17 flags, 18 to 20 the remaining numbers. "Pitch" is 18 and so reads
      // tail[0].
      if (n < 11)
        ok = RoutineSetInteger(ints[n], v, 10, 0);
      else if (n < 15)
        ok = RoutineSetCharacter(static_cast<char>(chars[n - 11]), v);
      else if (n < 18)
        ok = RoutineSetCharacter(flags[n - 15] ? 'Y' : 'N', v);
      else
        ok = RoutineSetInteger(tail[n - 18], v, 10, 0);
      if (!ok || (triples && !RoutineSetInteger(r.flagA, i + 2, 1, 0))) return FailRoutine();
    }
  }
  if (!RoutineSetIntegerOptional(r.flagA, -1, 1, 0)) return FailRoutine();
  return Done();
}

// ---- Drawing ----

int32_t DrawBitMap(const char* name, uint16_t count, Args args, int32_t) {
  if (!BeginRoutineConversion(name, count, args)) return FailRoutine();
  // A count of 2 would give x without y. The other drawing routines refuse their half-given pairs
  // in the same way.
  if (count == 2 || count > 8) {
    CheckArgumentCount(-1, -1);
    return FailRoutine();
  }
  DeviceRequest& r = Req();
  std::string file;
  int32_t mode = 0, units = 0, sizeUnits = 0;
  if (!Text(0, &file) || !Mode(3, &mode) || !Units(4, &units) || !Units(7, &sizeUnits)) return FailRoutine();
  int32_t x = 0, y = 0;
  // Must follow the units and mode and precede the coordinates: the position is asked for in those
  // units and then serves as the fallback for an x or y that was left out.
  DefaultPosition(units, mode, &x, &y);
  int32_t w = 0, h = 0;
  if (!Coordinate(1, units, x, &x) || !Coordinate(2, units, y, &y) || !Coordinate(5, sizeUnits, 0, &w) ||
      !Coordinate(6, sizeUnits, 0, &h))
    return FailRoutine();
  r.words[0] = x, r.words[1] = y, r.words[2] = units, r.words[3] = mode, r.words[4] = w, r.words[5] = h,
  r.words[6] = sizeUnits;
  r.text = file.c_str();
  const bool giving = ArgumentGiven(1, &Arg(-1), 0) && Arg(-1).address != nullptr;
  // Run without CheckDeviceCommand, because a failure is an error only when the program gave no
  // place for the result. Otherwise the result becomes 0 and the routine ends normally.
  bool drawn = ExecuteDeviceCommand(DeviceCommand::kDrawBitmap, &r) != 0;
  r.text = nullptr;
  if (!drawn) {
    const char* why = TakeDeviceErrorText();
    if (!giving) {
      ComposeRoutineError("Error:", "Device command", "failed", why);
      return FailRoutine();
    }
  }
  if (giving && !RoutineSetInteger(drawn ? 1 : 0, -1, 1, 0)) return FailRoutine();
  return Done();
}

int32_t DrawBox(const char* name, uint16_t count, Args args, int32_t) {
  if (!BeginRoutineConversion(name, count, args)) return FailRoutine();
  if (count == 1 || count == 5 || count > 8) {
    CheckArgumentCount(-1, -1);
    return FailRoutine();
  }
  DeviceRequest& r = Req();
  int32_t mode = 0, units = 0, sizeUnits = 0;
  uint8_t fill = 0;
  if (!Mode(2, &mode) || !Units(3, &units) || !Units(6, &sizeUnits)) return FailRoutine();
  if (count == 8 && !YesNo(7, &fill)) return FailRoutine();
  int32_t x = 0, y = 0;
  DefaultPosition(units, mode, &x, &y);
  // The default size is one unit. In units 0 and 1 that is 1000 thousandths, since Coordinate
  // returns its fallback without scaling.
  const int32_t one = sizeUnits >= 2 ? 1 : 1000;
  int32_t w = one, h = one;
  if (!Coordinate(0, units, x, &x) || !Coordinate(1, units, y, &y) || !Coordinate(4, sizeUnits, one, &w) ||
      !Coordinate(5, sizeUnits, one, &h))
    return FailRoutine();
  r.words[0] = x, r.words[1] = y, r.words[2] = units, r.words[3] = mode, r.words[4] = w, r.words[5] = h,
  r.words[6] = sizeUnits;
  r.flagA = fill;
  if (!CheckDeviceCommand(DeviceCommand::kDrawBox, &r)) return FailRoutine();
  return Done();
}

// Shared by the box shade and the text colour, which differ only in the command. With no arguments
// the colour is black.
int32_t Colour(const char* name, uint16_t count, Args args, int32_t command) {
  uint32_t color = 0;
  if (!Begin(name, count, args, 0, 3) || !ParseColor(0, &color)) return FailRoutine();
  DeviceRequest& r = Req();
  r.words[0] = static_cast<int32_t>(color);
  if (!CheckDeviceCommand(command, &r)) return FailRoutine();
  return Done();
}
int32_t SetBoxShade(const char* n, uint16_t c, Args a, int32_t) { return Colour(n, c, a, DeviceCommand::kSetBoxFillColour); }
int32_t SetTextColor(const char* n, uint16_t c, Args a, int32_t) { return Colour(n, c, a, DeviceCommand::kSetTextColour); }

int32_t DrawLine(const char* name, uint16_t count, Args args, int32_t) {
  if (!BeginRoutineConversion(name, count, args)) return FailRoutine();
  if (count == 1 || count == 5 || count > 8) {
    CheckArgumentCount(-1, -1);
    return FailRoutine();
  }
  DeviceRequest& r = Req();
  int32_t mode = 0, units = 0, mode2 = 0, units2 = 0;
  if (!Mode(2, &mode) || !Units(3, &units) || !Mode(6, &mode2) || !Units(7, &units2)) return FailRoutine();
  int32_t x = 0, y = 0;
  DefaultPosition(units, mode, &x, &y);
  // The end point has units and a mode of its own, separate from those of the start, so its
  // default of one unit is worked out from units2.
  const int32_t one = units2 >= 2 ? 1 : 1000;
  int32_t x2 = one, y2 = one;
  if (!Coordinate(0, units, x, &x) || !Coordinate(1, units, y, &y) || !Coordinate(4, units2, one, &x2) ||
      !Coordinate(5, units2, one, &y2))
    return FailRoutine();
  r.words[0] = x, r.words[1] = y, r.words[2] = units, r.words[3] = mode, r.words[4] = x2, r.words[5] = y2,
  r.words[6] = units2, r.words[7] = mode2;
  if (!CheckDeviceCommand(DeviceCommand::kDrawLine, &r)) return FailRoutine();
  return Done();
}

// The common body for moving, drawing to and setting a position. Unlike the box and line routines,
// a coordinate left out here is 0 in both modes, not the current position.
int32_t PointRoutine(const char* name, uint16_t count, Args args, int32_t command) {
  if (!BeginRoutineConversion(name, count, args)) return FailRoutine();
  if (count == 1 || count > 4) {
    CheckArgumentCount(-1, -1);
    return FailRoutine();
  }
  DeviceRequest& r = Req();
  int32_t mode = 0, units = 0, x = 0, y = 0;
  if (!Mode(2, &mode) || !Units(3, &units) || !Coordinate(0, units, 0, &x) || !Coordinate(1, units, 0, &y))
    return FailRoutine();
  // The commands expect different word orders. Setting a position has the location code in word 2,
  // fixed at 0 here, and so units and mode move up to words 3 and 4; the pen commands have them in
  // 2 and 3.
  if (command == DeviceCommand::kSetPosition) {
    r.words[0] = x, r.words[1] = y, r.words[2] = 0, r.words[3] = units, r.words[4] = mode;
  } else {
    r.words[0] = x, r.words[1] = y, r.words[2] = units, r.words[3] = mode;
  }
  if (!CheckDeviceCommand(command, &r)) return FailRoutine();
  return Done();
}
int32_t MoveTo(const char* n, uint16_t c, Args a, int32_t) { return PointRoutine(n, c, a, DeviceCommand::kMovePen); }
int32_t LineTo(const char* n, uint16_t c, Args a, int32_t) { return PointRoutine(n, c, a, DeviceCommand::kLineTo); }
int32_t SetPosition(const char* n, uint16_t c, Args a, int32_t) { return PointRoutine(n, c, a, DeviceCommand::kSetPosition); }

int32_t SetTextPosition(const char* name, uint16_t count, Args args, int32_t) {
  if (!BeginRoutineConversion(name, count, args)) return FailRoutine();
  if (count == 1 || count > 5) {
    CheckArgumentCount(-1, -1);
    return FailRoutine();
  }
  DeviceRequest& r = Req();
  int32_t location = 0, mode = 0, units = 0, x = 0, y = 0;
  if (!Location(2, &location) || !Mode(3, &mode) || !Units(4, &units) || !Coordinate(0, units, 0, &x) ||
      !Coordinate(1, units, 0, &y))
    return FailRoutine();
  r.words[0] = x, r.words[1] = y, r.words[2] = location, r.words[3] = units, r.words[4] = mode;
  if (!CheckDeviceCommand(DeviceCommand::kSetTextPosition, &r)) return FailRoutine();
  return Done();
}

int32_t TextOut(const char* name, uint16_t count, Args args, int32_t) {
  if (!BeginRoutineConversion(name, count, args)) return FailRoutine();
  if (count < 1 || count == 2 || count > 7) {
    CheckArgumentCount(-1, -1);
    return FailRoutine();
  }
  DeviceRequest& r = Req();
  std::string text;
  int32_t mode = 0, units = 0;
  uint8_t box = 0, fill = 0;
  if (!Text(0, &text) || !Mode(3, &mode) || !Units(4, &units) || !YesNo(5, &box) || !YesNo(6, &fill))
    return FailRoutine();
  int32_t x = 0, y = 0;
  // The default comes from the general position query even though text is being written, which
  // fits the location code 0 put into word 2 below.
  DefaultPosition(units, mode, &x, &y);
  if (!Coordinate(1, units, x, &x) || !Coordinate(2, units, y, &y)) return FailRoutine();
  r.words[0] = x, r.words[1] = y, r.words[2] = 0, r.words[3] = units, r.words[4] = mode;
  r.flagA = box;
  r.flagB = fill;
  r.text = text.c_str();
  const bool ok = CheckDeviceCommand(DeviceCommand::kTextOut, &r);
  // The text lives in a local string, so its pointer is removed from the static request before
  // either exit.
  r.text = nullptr;
  if (!ok) return FailRoutine();
  return Done();
}

int32_t GetTextExtent(const char* name, uint16_t count, Args args, int32_t) {
  std::string text;
  int32_t units = 0;
  if (!Begin(name, count, args, 3, 4) || !Text(0, &text) || !Units(3, &units)) return FailRoutine();
  DeviceRequest& r = Req();
  r.text = text.c_str();
  // For this command the units go into word 2, and the two measures come back in words 0 and 1 in
  // those same units.
  r.words[2] = units;
  const bool ok = CheckDeviceCommand(DeviceCommand::kTextExtent, &r);
  r.text = nullptr;
  if (!ok || !StoreCoordinate(r.words[0], 1, units) || !StoreCoordinate(r.words[1], 2, units)) return FailRoutine();
  return Done();
}

// The text variant has a location argument before the units, so its units are argument 2 instead
// of 1 after the two results and up to four arguments are allowed. The plain variant always asks
// with location 0.
int32_t GetPositionCommon(const char* name, uint16_t count, Args args, bool text) {
  if (!Begin(name, count, args, 2, text ? 4 : 3)) return FailRoutine();
  DeviceRequest& r = Req();
  int32_t location = 0, units = 0;
  if (text ? (!Location(2, &location) || !Units(3, &units)) : !Units(2, &units)) return FailRoutine();
  r.words[2] = location;
  r.words[3] = units;
  if (!CheckDeviceCommand(text ? DeviceCommand::kGetTextPosition : DeviceCommand::kGetPosition, &r) || !StoreCoordinate(r.words[0], 0, units) ||
      !StoreCoordinate(r.words[1], 1, units))
    return FailRoutine();
  return Done();
}
int32_t GetPosition(const char* n, uint16_t c, Args a, int32_t) { return GetPositionCommon(n, c, a, false); }
int32_t GetTextPosition(const char* n, uint16_t c, Args a, int32_t) { return GetPositionCommon(n, c, a, true); }

// The new value is read with the same helper that uses the default. An argument of "Omitted" falls
// back to the current default, so it leaves the setting unchanged.
int32_t DefaultRoutine(const char* name, uint16_t count, Args args, int which) {
  if (!Begin(name, count, args, 1, 1)) return FailRoutine();
  RoutineState& s = S();
  int32_t value = 0;
  bool ok = which == 0 ? Location(0, &value) : which == 1 ? Units(0, &value) : Mode(0, &value);
  if (!ok) return FailRoutine();
  (which == 0 ? s.defaultAlignment : which == 1 ? s.defaultUnits : s.defaultMode) = value;
  return Done();
}
int32_t SetDefaultAlignment(const char* n, uint16_t c, Args a, int32_t) { return DefaultRoutine(n, c, a, 0); }
int32_t SetDefaultUnits(const char* n, uint16_t c, Args a, int32_t) { return DefaultRoutine(n, c, a, 1); }
int32_t SetDefaultMode(const char* n, uint16_t c, Args a, int32_t) { return DefaultRoutine(n, c, a, 2); }

int32_t SetPen(const char* name, uint16_t count, Args args, int32_t) {
  DeviceRequest& r = Req();
  int32_t style = 0, width = 1;
  uint32_t color = 0;
  // The colour starts at argument 2, and the limit of five leaves room for three colour numbers.
  // Without arguments the pen has style 0, width 1 and black.
  if (!Begin(name, count, args, 0, 5) || !RoutineArgInteger(0, 0, &style) || !RoutineArgInteger(1, 1, &width) ||
      !ParseColor(2, &color))
    return FailRoutine();
  r.words[0] = style, r.words[1] = width, r.words[2] = static_cast<int32_t>(color);
  if (!CheckDeviceCommand(DeviceCommand::kSetPen, &r)) return FailRoutine();
  return Done();
}

// Serves commands that take one distance and its units. The units are the second argument but are
// read first, because they decide whether the distance is a fraction or an integer.
int32_t MarginRoutine(const char* name, uint16_t count, Args args, int32_t command) {
  DeviceRequest& r = Req();
  int32_t units = 0, value = 0;
  if (!Begin(name, count, args, 0, 2) || !Units(1, &units) || !Coordinate(0, units, 0, &value)) return FailRoutine();
  r.words[0] = value, r.words[1] = units;
  if (!CheckDeviceCommand(command, &r)) return FailRoutine();
  return Done();
}
int32_t SetLeftMargin(const char* n, uint16_t c, Args a, int32_t) { return MarginRoutine(n, c, a, DeviceCommand::kSetLeftMargin); }
int32_t SetTopMargin(const char* n, uint16_t c, Args a, int32_t) { return MarginRoutine(n, c, a, DeviceCommand::kSetTopMargin); }
int32_t SetLineExtendMode(const char* n, uint16_t c, Args a, int32_t) { return MarginRoutine(n, c, a, DeviceCommand::kAdvance); }

}  // namespace

// Pairs each routine name with its function. The table ends with a row of null pointers instead of
// a count, so new rows go before that one; being static, it stays valid for the caller.
const EntryTableRow* PrinterRoutineTable() {
  static const EntryTableRow rows[] = {
      {"P$DisplayDialog", DisplayDialog},
      {"P$SetDialog", SetDialog},
      {"P$GetDialog", GetDialog},
      {"P$ClearDialog", ClearDialog},
      {"P$EnableDialog", EnableDialog},
      {"P$DisableDialog", DisableDialog},
      {"P$ChangeDeviceModes", ChangeDeviceModes},
      {"P$GetDeviceCapabilities", GetDeviceCapabilities},
      {"P$GetPrinterInfo", GetPrinterInfo},
      {"P$EnumPrinterInfo", EnumPrinterInfo},
      {"P$GetDefineDeviceInfo", GetDefineDeviceInfo},
      {"P$SetPrinterName", SetPrinterName},
      {"P$SetDocumentName", SetDocumentName},
      {"P$GetHandle", GetHandle},
      {"P$SetHandle", SetHandle},
      {"P$SetFont", SetFont},
      {"P$GetFont", GetFont},
      {"P$ClearFont", ClearFont},
      {"P$SetPitch", SetPitch},
      {"P$SetLineSpacing", SetLineSpacing},
      {"P$NewPage", NewPage},
      {"P$SetTabStops", SetTabStops},
      {"P$GetTextMetrics", GetTextMetrics},
      {"P$DrawBitMap", DrawBitMap},
      {"P$DrawBox", DrawBox},
      {"P$SetBoxShade", SetBoxShade},
      {"P$DrawLine", DrawLine},
      {"P$MoveTo", MoveTo},
      {"P$LineTo", LineTo},
      {"P$TextOut", TextOut},
      {"P$GetTextExtent", GetTextExtent},
      {"P$SetDefaultAlignment", SetDefaultAlignment},
      {"P$SetDefaultUnits", SetDefaultUnits},
      {"P$SetDefaultMode", SetDefaultMode},
      {"P$SetPen", SetPen},
      {"P$SetTextColor", SetTextColor},
      {"P$GetPosition", GetPosition},
      {"P$GetTextPosition", GetTextPosition},
      {"P$SetPosition", SetPosition},
      {"P$SetTextPosition", SetTextPosition},
      {"P$SetLeftMargin", SetLeftMargin},
      {"P$SetTopMargin", SetTopMargin},
      {"P$SetLineExtendMode", SetLineExtendMode},
      {"P$SetRawMode", SetRawMode},
      {"P$EnableEscapeSequences", EnableEscapeSequences},
      {"P$ResetPrinter", ResetPrinter},
      {nullptr, nullptr},
  };
  return rows;
}

// Puts the request and the three defaults back to their initial state. The pending printer name
// lies outside that state, but SetDialogCommon clears it before each use.
void ResetPrinterRoutines() { S() = RoutineState{}; }

}  // namespace zep::engine
