// The runtime call-back table and the small services behind its slots.
#include "engine/host/callback_table.h"

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/base/charsets.h"
#include "engine/base/message_pump.h"
#include "engine/base/os_services.h"
#include "engine/base/runtime_errors.h"
#include "include/zep/argument_bridge.h"
#include "engine/builtins/routine_library.h"
#include "engine/files/session/file_sessions.h"
#include "engine/host/embedding.h"
#include "engine/host/runtime_init.h"
#include "engine/terminal/console.h"
#include "engine/terminal/lvio.h"
#include "include/zep/addon_protocol.h"
#include "platform/message_box.h"
#include "platform/thread.h"

namespace zep::engine {

namespace {

constexpr size_t kConsolePrintfMax = 1024;  // a formatted line, its NUL included
// Length of one wait on an event. A slice that times out matches neither result check in
// WaitWithMessagesSlot, so the loop simply waits again; the slice never ends the wait by itself.
constexpr uint32_t kWaitSliceMs = 500;
constexpr uint32_t kConsoleLineRequest = 0x30000000;

// Indexed by slot number. Slots count from 1, so entry 0 is an empty filler, and the other empty
// entries keep the later names on their numbers: "SetSystemWindowKeyword" must stay at index 16
// because its stub is instantiated with 16. Dropping or inserting an entry would put the wrong
// service name into the reports.
constexpr const char* kSlotNames[RT_CALLBACK_TABLE_SLOTS + 1] = {
    "",
    "SignalBreak",
    "BreakPending",
    "WaitWithMessages",
    "GuiBringToForeground",
    "",
    "",
    "",
    "",
    "",
    "GuifeDllExecAsyncCommand",
    "GuifeDllExecStringCommand",
    "GuifeDllExecDataCommand",
    "GuifeDllExecCommand",
    "GuifeDllGetWindowHandle",
    "GuifeDllMessageBox",
    "SetSystemWindowKeyword",
    "SetPrinterDialogAlwaysKeyword",
    "SetPrinterDialogNeverKeyword",
    "GetDevelopmentMode",
    "AssertDigits",
    "AssertDigitsLeft",
    "AssertDigitsRight",
    "AssertLength",
    "AssertSigned",
    "AssertUnsigned",
    "BufferLength",
    "ConversionCleanup",
    "ConversionStartup",
    "CobolArgCount",
    "CobolDescriptorAddress",
    "CobolDescriptorDigits",
    "CobolDescriptorLength",
    "CobolDescriptorScale",
    "CobolDescriptorType",
    "CobolInitialState",
    "CobolToFloat",
    "CobolToGeneralString",
    "CobolToInteger",
    "CobolToNumericString",
    "CobolToPointerAddress",
    "CobolToPointerBase",
    "CobolToPointerLength",
    "CobolToPointerOffset",
    "CobolToPointerSize",
    "CobolToString",
    "CobolWindowsHandle",
    "DiagnosticMode",
    "EffectiveLength",
    "FloatToCobol",
    "GeneralStringToCobol",
    "IntegerToCobol",
    "NumericStringToCobol",
    "PointerBaseToCobol",
    "PointerOffsetToCobol",
    "PointerSizeToCobol",
    "StringToCobol",
    "GetCallerInfo",
    "GetEsectBase",
    "GetEsectLimit",
    "ArgumentToInteger",
    "IntegerToArgument",
    "RuntimeVersionText",
    "RuntimeDirectory",
    "ProductName",
    "GuiFontInfo",
    "",
    "ISAPIExchangeFiles",
    "ISAPIReadRequestFile",
    "ISAPIWriteResponseFile",
    "ISAPISetInactivityTimeout",
    "ISAPISetServiceTimeout",
    "NativeCharacterSet",
    "ISAPIExchange",
    "ISAPIReadRequest",
    "ISAPIWriteResponse",
    "ConsolePrintf",
    "GetTerminationInfo",
    "ConversionResetLocale",
    "GetTracebackEntry",
    "IsWebServerMode",
};

// One flag per slot, false at process start and never reset here, so a new run in the same process
// does not repeat a report.
std::atomic<bool> stubReported[RT_CALLBACK_TABLE_SLOTS + 1];

// A service this engine does not have: one console line per slot and process, then the
// answer "not available". Callers cast the slot to the service's own signature; the stub
// reads none of the arguments they pass.
template <unsigned Slot>
int32_t NotAvailable() {
  // The exchange sets the flag and yields its old value in one step, so of several simultaneous
  // first calls just one sees false and prints. Later calls go straight to the answer.
  if (!stubReported[Slot].exchange(true)) {
    std::string line = std::string("ZEP: Service not available in this engine: ") + kSlotNames[Slot] + ".";
    DisplayConsoleLine(line.data(), line.size());
  }
  return kServiceNotAvailable;
}

// The slots that hold a stub, by the stub's address.
const void* stubOfSlot[RT_CALLBACK_TABLE_SLOTS + 1];

template <unsigned Slot>
RtServiceFunction Stub() {
  auto f = reinterpret_cast<RtServiceFunction>(reinterpret_cast<void*>(&NotAvailable<Slot>));
  stubOfSlot[Slot] = reinterpret_cast<const void*>(f);
  return f;
}

// Gives the stub the signature of the keyword slots, so it can be stored there without a cast. The
// keyword is ignored; report and answer come from NotAvailable for the same slot number.
template <unsigned Slot>
int32_t KeywordNotAvailable(const char*) {
  return NotAvailable<Slot>();
}

// Returns the stub for a slot and also records its address in stubOfSlot, which is what
// CallBackSlotIsStub compares against. A stub stored in the table without passing through here
// would not be recognised as one.
template <unsigned Slot>
int32_t (*KeywordStub())(const char*) {
  stubOfSlot[Slot] = reinterpret_cast<const void*>(&KeywordNotAvailable<Slot>);
  return &KeywordNotAvailable<Slot>;
}

// A pointer object rather than a plain array because the RuntimeVersionText slot holds the address
// of this pointer; it must therefore live as long as the table.
const char* const kVersionText = KV_RUNTIME_VERSION_TEXT;

void SignalBreakSlot() { FmSignalInterrupt(); }
int32_t BreakPendingSlot() { return FmCheckInterrupt() ? 1 : 0; }

// Waits until the event is signalled (1) or a WM_QUIT turns up (0), emptying the message queue
// whenever a message wakes it. With a null event it waits without limit for messages, empties the
// queue once and answers 1.
int32_t WaitWithMessagesSlot(void* event, int32_t flag) {
  (void)flag;
  auto* waitable = static_cast<platform::Event*>(event);
  for (;;) {
    platform::Waitable* objects[] = {waitable};
    // The list is empty for a null event, which shifts the meaning of the result: "message
    // arrived" is kWaitObject0 + 1 with an event, but kWaitObject0 + 0 without one.
    std::span<platform::Waitable* const> list(objects, waitable != nullptr ? 1 : 0);
    uint32_t result =
        platform::MsgWaitForMultipleObjects(list, waitable != nullptr ? kWaitSliceMs : platform::kInfinite);
    // The null test matters here: without an event the value kWaitObject0 stands for a message,
    // and returning at this point would leave the queue unread.
    if (waitable != nullptr && result == platform::kWaitObject0) return 1;
    if (result == platform::kWaitObject0 + list.size()) {
      platform::Message m;
      // The queue is read until it is empty before the next wait, since one wake-up can stand for
      // several messages.
      while (platform::PeekMessage(m, true)) {
        if (m.message == platform::WM_QUIT) {
          // The loop ends; the quit stays the user break of the run.
          platform::PostQuitMessage(static_cast<int>(m.wParam));
          // Posting the quit again keeps it for the next reader of the queue, and the interrupt
          // lets BreakPendingSlot and other users of FmCheckInterrupt notice the break.
          FmSignalInterrupt();
          return 0;
        }
      }
      // Without an event there is nothing further to wait for, so one emptied queue completes the
      // call.
      if (waitable == nullptr) return 1;
    }
  }
}

// Does nothing and reports success, unlike the stubs, which answer kServiceNotAvailable.
int32_t GuiBringToForegroundSlot() { return 1; }

// The caller supplies the storage and gets the same pointer back; a null pointer is returned as
// null and nothing is written.
uint32_t* GetDevelopmentModeSlot(uint32_t* out) {
  if (out != nullptr) *out = DevelopmentMode();
  return out;
}

// Read from the embedding state at each call, so call-backs the host sets after the table was
// built take effect without touching the table.
const IsapiCallbacks& Isapi() { return Embedding().isapiCallbacks; }

int32_t IsapiExchangeFilesSlot(int32_t timeout) {
  return Isapi().exchangeFiles != nullptr ? Isapi().exchangeFiles(timeout) : kServiceNotAvailable;
}
int32_t IsapiReadRequestFileSlot(int32_t timeout) {
  return Isapi().readRequestFile != nullptr ? Isapi().readRequestFile(timeout) : kServiceNotAvailable;
}
int32_t IsapiWriteResponseFileSlot(int32_t disposition) {
  return Isapi().writeResponseFile != nullptr ? Isapi().writeResponseFile(disposition) : kServiceNotAvailable;
}
int32_t IsapiSetInactivityTimeoutSlot(int32_t seconds) {
  return Isapi().setInactivityTimeout != nullptr ? Isapi().setInactivityTimeout(seconds) : kServiceNotAvailable;
}
int32_t IsapiSetServiceTimeoutSlot(int32_t seconds) {
  return Isapi().setServiceTimeout != nullptr ? Isapi().setServiceTimeout(seconds) : kServiceNotAvailable;
}
// The missing call-back is tested before the reserved argument: without a call-back a non-null
// reserved still gives 80, and 24 appears only when the service exists. The call-back itself is
// always handed null for reserved. The read and write variants below keep the same order.
int32_t IsapiExchangeSlot(const void* data, uint32_t length, void** reply, uint32_t* replyLength, int32_t timeout,
                          void* reserved) {
  if (Isapi().exchange == nullptr) return kServiceNotAvailable;
  if (reserved != nullptr) return kIsapiReservedArgument;
  return Isapi().exchange(data, length, reply, replyLength, timeout, nullptr);
}
int32_t IsapiReadRequestSlot(void** data, uint32_t* length, int32_t timeout, void* reserved) {
  if (Isapi().readRequest == nullptr) return kServiceNotAvailable;
  if (reserved != nullptr) return kIsapiReservedArgument;
  return Isapi().readRequest(data, length, timeout, nullptr);
}
int32_t IsapiWriteResponseSlot(const void* data, uint32_t length, int32_t disposition, void* reserved) {
  if (Isapi().writeResponse == nullptr) return kServiceNotAvailable;
  if (reserved != nullptr) return kIsapiReservedArgument;
  return Isapi().writeResponse(data, length, disposition, nullptr);
}

// One line of text for the host's console (the terminal front end stands for it where the host
// has one): formatted when the format holds a "%", else the format itself, without its
// trailing white space, as one DISPLAY request of the message line.
int32_t ConsolePrintfSlot(const void* reserved, const char* format, ...) {
  if (reserved != nullptr) return kIsapiReservedArgument;
  // A line needs at least one receiver, the console sink or a terminal front end. The test comes
  // before formatting, so without a receiver the format and its arguments are not looked at.
  if (ConsoleSink() == nullptr && GuifeFrontEndInUse() == nullptr) return kServiceNotAvailable;
  std::string text = format != nullptr ? format : "";
  // Text without a "%" bypasses the formatting buffer and so is not cut to its size. A format of
  // "100%%" does go through it and becomes "100%".
  if (text.find('%') != std::string::npos) {
    char formatted[kConsolePrintfMax];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(formatted, sizeof formatted, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have had, not what fitted. A result of
    // 1500 is therefore reduced to 1023, the characters actually in the buffer before the NUL; a
    // negative result gives an empty text.
    text.assign(formatted, n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof formatted - 1));
  }
  // Trailing white space is dropped by shortening the length only: "Done \n" goes from 6 to 4.
  // Bytes from 128 up end the trimming and never reach isspace, which is undefined for negative
  // char values. A text of nothing but blanks ends as a line of length 0.
  size_t length = text.size();
  while (length > 0 && static_cast<unsigned char>(text[length - 1]) < 128 && std::isspace(text[length - 1])) --length;
  // The request's length field has 16 bits. Without this limit a text of 70000 bytes would wrap to
  // 4464 in the cast below instead of being cut to 65535.
  length = std::min<size_t>(length, UINT16_MAX);
  LvioReg reg;
  ClearLvioReg(reg);
  reg.Flags = kConsoleLineRequest;
  reg.Line = 65535;
  reg.Column = 1;
  reg.Length = static_cast<uint16_t>(length);
  // The dispatcher's own fault code is not passed on; every non-zero result becomes the same
  // answer as a bad reserved argument.
  return LvioLocalDispatch(kLvioField, text.data(), &reg, nullptr) == 0 ? 0 : kIsapiReservedArgument;
}

// A service slot holds the function with its own signature; callers cast it back.
template <typename F>
RtServiceFunction Service(F* function) {
  return reinterpret_cast<RtServiceFunction>(reinterpret_cast<void*>(function));
}

// (COBOL argument) -> its value as an integer; (COBOL argument, integer) -> 0 or the
// store's fault.
int32_t ArgumentToIntegerSlot(const KV_CobolDescriptor* argument) {
  // A null argument yields 0, which the caller cannot tell from an argument whose value is 0.
  return argument != nullptr ? ArgumentToInteger(*reinterpret_cast<const CobolDescriptor*>(argument)) : 0;
}
uint32_t IntegerToArgumentSlot(const KV_CobolDescriptor* argument, int32_t value) {
  // A null argument answers 1, a fault, because 0 would claim that the value had been stored.
  return argument != nullptr ? IntegerToArgument(*reinterpret_cast<const CobolDescriptor*>(argument), value) : 1;
}
// Both slots above reinterpret the public descriptor as the engine's own. This catches a
// difference in size at compile time, but not fields that were reordered, so the two structures
// must be changed together.
static_assert(sizeof(KV_CobolDescriptor) == sizeof(CobolDescriptor));

const void* GetTerminationInfoSlot() { return GetTerminationInfo(); }
const void* GetTracebackEntrySlot(uint32_t n) { return GetTracebackEntry(n); }
const void* GetCallerInfoSlot() { return GetCallerInfo(); }
uint8_t IsWebServerModeSlot() { return Embedding().webServerRun ? 1 : 0; }

// Builds the table by value. It starts zeroed, so a slot that gets no assignment below, such as
// GuiFontInfo, stays null rather than holding a stub; users of such a slot have to test it first.
RtCallBackTable MakeTable() {
  RtCallBackTable t{};
  t.Size = sizeof(RtCallBackTable);
  t.Version = RT_CALLBACK_TABLE_VERSION;
  t.SignalBreak = &SignalBreakSlot;
  t.BreakPending = &BreakPendingSlot;
  t.WaitWithMessages = &WaitWithMessagesSlot;
  t.GuiBringToForeground = &GuiBringToForegroundSlot;
  // The GUI front-end forwarders.
  t.GuifeDllExecAsyncCommand = &::GuifeDllExecAsyncCommand;
  t.GuifeDllExecStringCommand = &::GuifeDllExecStringCommand;
  t.GuifeDllExecDataCommand = &::GuifeDllExecDataCommand;
  t.GuifeDllExecCommand = &::GuifeDllExecCommand;
  t.GuifeDllGetWindowHandle = &::GuifeDllGetWindowHandle;
  t.GuifeDllMessageBox = &::GuifeDllMessageBox;
  // The template argument has to be the slot's own number, since it selects the reported name, the
  // once-only flag and the entry in stubOfSlot.
  t.SetSystemWindowKeyword = KeywordStub<16>();
  t.SetPrinterDialogAlwaysKeyword = KeywordStub<17>();
  t.SetPrinterDialogNeverKeyword = KeywordStub<18>();
  t.GetDevelopmentMode = &GetDevelopmentModeSlot;
  // The argument-bridge services, each with its own signature (argument_bridge.h).
  t.AssertDigits = Service(&AssertDigits);
  t.AssertDigitsLeft = Service(&AssertDigitsLeft);
  t.AssertDigitsRight = Service(&AssertDigitsRight);
  t.AssertLength = Service(&AssertLength);
  t.AssertSigned = Service(&AssertSigned);
  t.AssertUnsigned = Service(&AssertUnsigned);
  t.BufferLength = Service(&BufferLength);
  t.ConversionCleanup = Service(&ConversionCleanup);
  t.ConversionStartup = Service(&ConversionStartup);
  t.CobolArgCount = Service(&CobolArgCount);
  t.CobolDescriptorAddress = Service(&CobolDescriptorAddress);
  t.CobolDescriptorDigits = Service(&CobolDescriptorDigits);
  t.CobolDescriptorLength = Service(&CobolDescriptorLength);
  t.CobolDescriptorScale = Service(&CobolDescriptorScale);
  t.CobolDescriptorType = Service(&CobolDescriptorType);
  t.CobolInitialState = Service(&CobolInitialState);
  t.CobolToFloat = Service(&CobolToFloat);
  t.CobolToGeneralString = Service(&CobolToGeneralString);
  t.CobolToInteger = Service(&CobolToInteger);
  t.CobolToNumericString = Service(&CobolToNumericString);
  t.CobolToPointerAddress = Service(&CobolToPointerAddress);
  t.CobolToPointerBase = Service(&CobolToPointerBase);
  t.CobolToPointerLength = Service(&CobolToPointerLength);
  t.CobolToPointerOffset = Service(&CobolToPointerOffset);
  t.CobolToPointerSize = Service(&CobolToPointerSize);
  t.CobolToString = Service(&CobolToString);
  t.CobolWindowsHandle = Service(&CobolWindowsHandle);
  t.DiagnosticMode = Service(&DiagnosticMode);
  t.EffectiveLength = Service(&EffectiveLength);
  t.FloatToCobol = Service(&FloatToCobol);
  t.GeneralStringToCobol = Service(&GeneralStringToCobol);
  t.IntegerToCobol = Service(&IntegerToCobol);
  t.NumericStringToCobol = Service(&NumericStringToCobol);
  t.PointerBaseToCobol = Service(&PointerBaseToCobol);
  t.PointerOffsetToCobol = Service(&PointerOffsetToCobol);
  t.PointerSizeToCobol = Service(&PointerSizeToCobol);
  t.StringToCobol = Service(&StringToCobol);
  t.GetEsectBase = Service(&GetEsectBase);
  t.GetEsectLimit = Service(&GetEsectLimit);
  t.GetCallerInfo = reinterpret_cast<RtServiceFunction>(&GetCallerInfoSlot);
  t.ArgumentToInteger = Service(&ArgumentToIntegerSlot);
  t.IntegerToArgument = Service(&IntegerToArgumentSlot);
  // The data slots hold addresses of variables, not their values. A name set later with
  // _rtcom_SetProductName is thus seen through ProductName at once, although the table is filled
  // only once.
  t.RuntimeVersionText = &kVersionText;
  t.RuntimeDirectory = OsRuntimeDirectorySlot();
  t.ProductName = &Embedding().productName;
  t.ISAPIExchangeFiles = &IsapiExchangeFilesSlot;
  t.ISAPIReadRequestFile = &IsapiReadRequestFileSlot;
  t.ISAPIWriteResponseFile = &IsapiWriteResponseFileSlot;
  t.ISAPISetInactivityTimeout = &IsapiSetInactivityTimeoutSlot;
  t.ISAPISetServiceTimeout = &IsapiSetServiceTimeoutSlot;
  t.NativeCharacterSet = &NativeCharacterSet();
  t.ISAPIExchange = &IsapiExchangeSlot;
  t.ISAPIReadRequest = &IsapiReadRequestSlot;
  t.ISAPIWriteResponse = &IsapiWriteResponseSlot;
  t.ConsolePrintf = &ConsolePrintfSlot;
  t.GetTerminationInfo = &GetTerminationInfoSlot;
  t.ConversionResetLocale = Service(&ConversionResetLocale);
  t.GetTracebackEntry = &GetTracebackEntrySlot;
  t.IsWebServerMode = &IsWebServerModeSlot;
  return t;
}

}  // namespace

// Built on the first call, with the language guaranteeing a single initialisation. Every caller
// gets a reference to the same writable table, so a slot changed by one holder changes for all of
// them.
RtCallBackTable& TheCallBackTable() {
  static RtCallBackTable table = MakeTable();
  return table;
}

// The upper bound is inclusive because the name array has one entry more than there are slots.
const char* CallBackSlotName(unsigned slot) { return slot <= RT_CALLBACK_TABLE_SLOTS ? kSlotNames[slot] : ""; }

// Reads the table as an array of pointers indexed by slot number, which relies on the header (Size
// and Version) filling exactly the place of index 0. Slot 0 is refused for that reason.
bool CallBackSlotIsStub(unsigned slot) {
  if (slot == 0 || slot > RT_CALLBACK_TABLE_SLOTS) return false;
  // Fetching the table comes first because building it is what fills stubOfSlot; before that every
  // entry there is null.
  const void* const* slots = reinterpret_cast<const void* const*>(&TheCallBackTable());
  // Comparing with the current content makes the answer false once a stub has been replaced by
  // another function, even though the stub's address is still recorded.
  return stubOfSlot[slot] != nullptr && slots[slot] == stubOfSlot[slot];
}

// Works on the shared table in place, so holders of its address see the change. Both slots return
// to the state MakeTable gave them; the others keep whatever they hold now.
void RestoreCallBackTableGuiSlots() {
  RtCallBackTable& t = TheCallBackTable();
  t.GuifeDllMessageBox = &::GuifeDllMessageBox;
  t.GuiFontInfo = nullptr;
}

}  // namespace zep::engine
