#pragma once
// The editor/debugger link: the request and reply messages, the operations built on them and
// the start-up exchange. Every exchange is one request with its data blocks, then the reply
// with its data blocks; the engine never has two requests outstanding. Runtime thread only.
#include <cstdint>
#include <string>

namespace zep::engine {

// Request codes.
namespace DapoCode {
inline constexpr uint32_t kDisplayText = 61457;
inline constexpr uint32_t kShowPosition = 61460;
inline constexpr uint32_t kGetCommandData = 61462;
inline constexpr uint32_t kGetRunPath = 61465;
inline constexpr uint32_t kGetPath = 61466;
inline constexpr uint32_t kGetEnvironment = 61467;
inline constexpr uint32_t kAcceptText = 61490;
inline constexpr uint32_t kHandshake = 61504;
inline constexpr uint32_t kEnterDebugger = 61507;
inline constexpr uint32_t kInputBegin = 61509;
inline constexpr uint32_t kInputEnd = 61511;
inline constexpr uint32_t kEndSession = 61512;
}  // namespace DapoCode

// DapoRequest (20 bytes) and DapoReply (44 bytes): little-endian 32-bit words.
inline constexpr uint32_t kDapoRequestSize = 20;
inline constexpr uint32_t kDapoReplySize = 44;

// Session flags of the command-data reply.
inline constexpr uint32_t kDapoSessionRunPath = 0x02;
inline constexpr uint32_t kDapoSessionPathAndEnvironment = 0x10;
inline constexpr uint32_t kDapoSessionStatementInLine = 0x20;

// What the client may send at most: a command line, a search path, an environment block.
inline constexpr uint32_t kDapoCommandDataMax = 64 * 1024;
inline constexpr uint32_t kDapoTextMax = 256 * 1024;

// ---- Message primitives: 0 success, -1 failure ----
int DapoSendRequest(uint32_t code, uint32_t argument1, uint32_t argument2, uint32_t argument3);
int DapoWriteData(const void* buffer, int64_t n);
// The reply's status (or -1); its results go to the pointers given.
int DapoReadReply(uint32_t* result1, uint32_t* result2, uint32_t* result3);
int DapoReadData(void* buffer, int64_t n);

// ---- Operations: the reply's status, or -1 ----
int DapoDisplayText(const char* text, uint32_t length, uint32_t kind);
int DapoShowPosition(const char* name, uint32_t nameLength, uint32_t line, uint32_t statement, uint32_t kind);
// The field holds *fieldLength bytes on entry and at most `capacity`; the client's new content
// (no longer than the capacity, else the exchange fails) replaces it.
int DapoAcceptText(const char* prompt, uint32_t promptLength, char* field, uint32_t* fieldLength, uint32_t capacity);
int DapoHandshake();
int DapoGetCommandData(std::string* commandLine, uint32_t* sessionFlags);
int DapoGetText(uint32_t code, std::string* text);
int DapoEnterDebugger(uint32_t argument);
int DapoInputBegin();
int DapoInputEnd();
// Always 1; closes the link unless the client asks to keep it.
int DapoEndSession();

// The start-up exchange: handshake, the client's command line (which replaces *argumentBlock,
// ended by a NUL), its RUNPATH, PATH and environment when the session flags say so. 0, or the
// first failure (the run then goes on unlinked).
int DapoStartSession(std::string* argumentBlock);

// The run's link: open once the start-up exchange succeeded.
bool DapoLinked();
void SetDapoLinked(bool linked);
// The run's sequence counter (the next request carries one more); reset at every connect.
void ResetDapoSequence();
// Values the handshake kept.
uint32_t DapoHandshakeVersion();
uint32_t DapoSessionFlags();

// Services of the layers above: setting a variable of the run (mode and list flag as the
// host's MergeEnvironmentVariable takes them) and the terminal window's foreground flag.
struct DapoHostServices {
  int (*mergeVariable)(const char* name, const char* value, bool listFlag, int mode) = nullptr;
  void (*setForeground)(int flag) = nullptr;
  bool (*isForeground)() = nullptr;
};
void SetDapoHostServices(const DapoHostServices& services);

}  // namespace zep::engine
