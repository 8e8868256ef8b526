// The C$BCALL add-on: CALL "C$BCALL" USING opcode, status, position block, data buffer,
// data-buffer length, key buffer, key number calls the record manager directly. The
// arguments are converted with the engine's argument-bridge services (through the call-back
// table); the status and the returned length go back into arguments 2 and 5.
//
// Every length reaching the record manager is bounded by the real size of its argument: a
// data-buffer length beyond the data buffer (or the call's 16 bits) is refused with the
// buffer-length error, and the position block and key buffer are passed through buffers of
// the sizes the call writes (128 and 255 bytes), of which the arguments' own bytes are copied
// in and back.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "access/recordmgr/record_manager_binding.h"
#include "include/zep/argument_bridge.h"
#include "include/zep/addon_protocol.h"
#include "include/zep/caller_info.h"
#include "include/zep/rt_callback_table.h"
#include "platform/message_box.h"

namespace {

constexpr uint16_t kRequiredTableVersion = 1872;
constexpr int kConversionBuffer = 1792;
constexpr uint32_t kReportStyle = 0x10010;
constexpr size_t kKeyBufferLength = 255;
constexpr char kLoadMessage[] = "C$BCALL (v12.08/r13791)";

struct State {
  bool started = false;
  bool traceBoxes = false;
  bool traceLog = false;
  FILE* log = nullptr;
};

State& TheState() {
  static State state;
  return state;
}

using StartupFn = int (*)(int, ZepConversionContext**, const char*, uint32_t);
using CleanupFn = int (*)(int, ZepConversionContext*);
using ToIntegerFn = decltype(&CobolToInteger);
using FromIntegerFn = decltype(&IntegerToCobol);

const RtCallerInfo* Caller(const RtCallBackTable* table) {
  if (table->GetCallerInfo == nullptr) return nullptr;
  return static_cast<const RtCallerInfo*>(reinterpret_cast<RtGetCallerInfoFn>(table->GetCallerInfo)());
}

// "Called at line N in PROGRAM (FILE)", with " compiled DATE" for error reports.
std::string CalledAt(const RtCallBackTable* table, bool compiled) {
  const RtCallerInfo* caller = Caller(table);
  auto text = [](const char* s) { return s != nullptr ? s : ""; };
  std::string where = "Called at ";
  where += caller == nullptr || (caller->flags & RT_CALLER_OBJECT_LOCATION) ? "location" : "line";
  where += " ";
  where += caller != nullptr ? text(caller->location) : "";
  where += " in ";
  where += caller != nullptr ? text(caller->programName) : "";
  where += " (";
  where += caller != nullptr ? text(caller->programPath) : "";
  where += ")";
  if (compiled) {
    where += " compiled ";
    where += caller != nullptr ? text(caller->compileDateTime) : "";
  }
  return where + ".";
}

int Box(const RtCallBackTable* table, uint32_t style, const std::string& caption, const std::string& text) {
  if (table->GuifeDllMessageBox == nullptr) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return zep::platform::IDOK;
  }
  return table->GuifeDllMessageBox(style, caption.c_str(), "%s", text.c_str());
}

int32_t Report(const RtCallBackTable* table, const char* name, const char* message) {
  Box(table, kReportStyle, std::string("KV/COBOL: ") + name, std::string(message) + "\n\n" + CalledAt(table, true));
  return 1;
}

// A trace box; Cancel turns the boxes off.
void TraceBox(const RtCallBackTable* table, uint32_t icon, const char* caption, const std::string& text) {
  if (Box(table, zep::platform::MB_OKCANCEL | icon, caption, text + "\n\n" + CalledAt(table, false)) == zep::platform::IDCANCEL) {
    TheState().traceBoxes = false;
  }
}

void ReadTraceSetting() {
  State& s = TheState();
  const char* value = std::getenv("KV_C$BCALL_TRACE");
  const unsigned first = value != nullptr ? static_cast<unsigned char>(value[0]) : 0;
  s.traceBoxes = (first & 1) != 0;
  s.traceLog = (first & 2) != 0;
}

void Log(int opcode, int status) {
  State& s = TheState();
  if (s.log == nullptr) {
    s.log = std::fopen("c$bcall.log", "ae");
    if (s.log == nullptr) return;
    std::fputs("----------\n", s.log);
  }
  std::fprintf(s.log, "Btrieve Opcode = %d, Btrieve Status = %d\n", opcode, status);
  std::fflush(s.log);
}

int32_t Routine(const char* name, uint16_t count, KV_CobolDescriptor* arguments, int32_t initial, uint32_t mainWindow,
                const RtCallBackTable* table) {
  State& s = TheState();
  if (name == nullptr) name = "C$BCALL";
  if (table == nullptr) return 1;
  if (!s.started) {
    if (table->Version < kRequiredTableVersion) {
      return Report(table, name, "Incorrect runtime version; v7.5 or later required.");
    }
    ReadTraceSetting();
    s.started = true;
  }
  auto* args = reinterpret_cast<ZepCobolDescriptor*>(arguments);
  const auto startup = reinterpret_cast<StartupFn>(table->ConversionStartup);
  const auto cleanup = reinterpret_cast<CleanupFn>(table->ConversionCleanup);
  const auto toInteger = reinterpret_cast<ToIntegerFn>(table->CobolToInteger);
  const auto fromInteger = reinterpret_cast<FromIntegerFn>(table->IntegerToCobol);
  ZepConversionContext* context = nullptr;
  (void)kConversionBuffer;
  if (startup == nullptr || cleanup == nullptr || toInteger == nullptr || fromInteger == nullptr || count < 7 ||
      !startup(count, &context, name, ZEP_BRIDGE_VERSION)) {
    return Report(table, name, "Conversion initialization error; likely cause is insufficient memory.");
  }
  const auto fail = [&](const char* message) {
    cleanup(0, context);
    return Report(table, name, message);
  };
  const uint32_t options = BridgeConvert | BridgeQuietErrors;
  int16_t opcode = 0, status = 0;
  int32_t dataLength = 0, keyNumber = 0;
  void* out = &opcode;
  if (!toInteger(count, 0, args, options, 0, 0, &out, 0, 0, 2)) return fail("Opcode argument value error.");
  out = &status;
  if (!toInteger(count, 1, args, options, 0, 0, &out, 0, 0, 2)) return fail("Status argument error.");
  out = &dataLength;
  if (!toInteger(count, 4, args, options, 0, 0, &out, 0, 0, 4) || dataLength < 0 || dataLength > 65535 ||
      static_cast<uint32_t>(dataLength) > args[3].length) {
    return fail("Buffer-length argument value error.");
  }
  out = &keyNumber;
  if (!toInteger(count, 6, args, options, 0, 0, &out, 0, 0, 4)) return fail("Key-number argument value error.");

  zep::access::RecordManagerBinding manager;
  std::string error;
  if (!zep::access::BindRecordManager(reinterpret_cast<const void*>(&Routine), &manager, &error)) {
    return fail(error.c_str());
  }
  if (s.traceBoxes) {
    TraceBox(table, 0, "C$BCALL Issue Operation", "Btrieve Opcode = " + std::to_string(opcode));
  }
  // The position block and key buffer the call may write in full.
  uint8_t positionBlock[RM_POSITION_BLOCK_SIZE] = {};
  uint8_t key[kKeyBufferLength + 1] = {};
  const size_t positionBytes = std::min<size_t>(args[2].length, sizeof positionBlock);
  const size_t keyBytes = std::min<size_t>(args[5].length, kKeyBufferLength);
  if (args[2].address != nullptr) std::memcpy(positionBlock, args[2].address, positionBytes);
  if (args[5].address != nullptr) std::memcpy(key, args[5].address, keyBytes);
  uint16_t length = static_cast<uint16_t>(dataLength);
  const int16_t result = manager.call(static_cast<uint16_t>(opcode), positionBlock, args[3].address, &length, key,
                                      static_cast<uint8_t>(keyBytes), static_cast<int8_t>(keyNumber & 0xFF));
  if (args[2].address != nullptr) std::memcpy(args[2].address, positionBlock, positionBytes);
  if (args[5].address != nullptr) std::memcpy(args[5].address, key, keyBytes);
  if (s.traceBoxes) {
    TraceBox(table, result == 0 ? zep::platform::MB_ICONINFORMATION : zep::platform::MB_ICONWARNING, "C$BCALL Operation Status",
             "Btrieve Opcode = " + std::to_string(opcode) + "\rBtrieve Status = " + std::to_string(result));
  }
  if (s.traceLog) Log(opcode, result);
  status = result;
  dataLength = length;
  if (!fromInteger(count, 1, args, 0, 0, &status, 0, 0, 2)) return fail("Error storing value into status argument.");
  if (!fromInteger(count, 4, args, 0, 0, &dataLength, 0, 0, 4)) {
    return fail("Error storing value into buffer-length argument.");
  }
  cleanup(0, context);
  (void)initial;
  (void)mainWindow;
  return 0;
}

}  // namespace

// The engine calls the routine through a C export (bcall_export.c), so that the call's type is
// the C type of the add-on protocol.
extern "C" int32_t BcallRoutine(const char* name, uint16_t count, KV_CobolDescriptor* arguments, int32_t initial,
                                uint32_t mainWindow, const RtCallBackTable* table) {
  return Routine(name, count, arguments, initial, mainWindow, table);
}

KV_ADDON_EXPORT const char* KV_AddOnLoadMessage() { return kLoadMessage; }

KV_ADDON_EXPORT const char* KV_AddOnRuntimeVersionCheck() { return "12."; }
