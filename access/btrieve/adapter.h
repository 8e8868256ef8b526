#pragma once
// The Btrieve adapter (libkvbtrv32.so): an external access method that keeps indexed files
// in a Btrieve-style record manager. This header holds what its two halves share: the
// handles and their options, the open files with their key tables and position state, the
// one routine through which every record-manager call goes, and the request being answered.
// Runtime thread only, as the engine calls access methods.
#include <array>
#include <cstdint>
#include <cstdio>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "access/recordmgr/record_manager_binding.h"

namespace zep::access::btrieve {

using Bytes = std::vector<uint8_t>;

// Statuses of the adapter itself.
inline constexpr uint32_t kUnsupported = 144;
inline constexpr uint32_t kNotServed = 53;
inline constexpr uint32_t kNotEstablished = 1680;
inline constexpr uint32_t kUnknownHandle = 4240;
inline constexpr uint32_t kNotAllowed = 400;
inline constexpr uint32_t kNoPreviousRead = 67;
inline constexpr uint32_t kKeySequence = 33;
inline constexpr uint32_t kNoPosition = 150;
inline constexpr uint32_t kNoMemory = 24724;
inline constexpr uint32_t kEndOfFile = 16;
inline constexpr uint32_t kDuplicate = 34;
inline constexpr uint32_t kNotFound = 35;
inline constexpr uint32_t kDiskFull = 36;
inline constexpr uint32_t kLocked = 153;
inline constexpr uint32_t kPositionLost = 662;
inline constexpr uint32_t kIncompatibleMode = 659;
inline constexpr uint32_t kOtherAtOpen = 313;
inline constexpr uint32_t kCreateError = 1424;
inline constexpr uint32_t kAccessDenied = 1936;

// A record-manager status that no rule maps.
constexpr uint32_t Unmapped(int status) { return static_cast<uint32_t>(static_cast<uint16_t>(status)) << 16 | 0x0630; }

struct Options {
  char access = 'R';        // A
  uint32_t pageSize = 0;    // B (0: not set)
  char duplicates = 'L';    // D
  bool information = false; // I
  char exclusive = 'A';     // L
  char mode = 'N';          // M
  std::string owner;        // O
  uint32_t preferredPage = 0;  // P
  std::string trace;        // T, as given
  uint32_t version = 0;     // V: 5, 6 or 61 (0: asked)
};

Options ParseOptions(const char* text);
int8_t OpenModeOf(char mode);

struct Segment {
  uint16_t offset = 0;
  uint16_t length = 0;
};

struct CobolKey {
  std::vector<Segment> segments;
  uint32_t length = 0;
  bool duplicates = false;
  int8_t btrieveKey = 0;
};

// Position states.
enum class State : uint8_t {
  kNone = 0,
  kAtKey = 2,
  kAtKeyLast = 4,
  kCurrent = 6,
  kLostUnique = 8,
  kLostDuplicates = 10,
  kPastEnd = 12,
  kBeforeStart = 14,
};

struct BtrieveFile {
  uint32_t handle = 0;
  std::array<uint8_t, RM_POSITION_BLOCK_SIZE> positionBlock{};
  bool open = false;
  uint32_t permissions = 0;
  bool temporary = false;
  bool primaryDuplicates = false;
  uint8_t lowByte = 0;
  uint8_t highByte = 0xFF;
  std::string name;
  std::vector<CobolKey> keys;
  uint32_t minLength = 0;
  uint32_t maxLength = 0;
  bool engine61 = false;
  // Position (record operations).
  State state = State::kNone;
  size_t currentKey = 0;
  Bytes savedKey;
  Bytes savedPrimary;
  bool recordRead = false;
  uint32_t currentPosition = 0;
  bool positionKnown = false;
  std::optional<uint32_t> previousDuplicate;
  std::optional<uint32_t> nextDuplicate;
  std::array<uint32_t, 2> singleLocks{};
  std::vector<uint32_t> keptLocks;
  Bytes lastWrittenPrimary;
  bool wrote = false;
  // Calls other than a read moved the record manager's cursor off the current record.
  bool cursorMoved = false;
};

struct AdapterHandle {
  uint32_t number = 0;
  Options options;
  bool established = false;
  uint32_t requesterVersion = 0;
  FILE* trace = nullptr;
  bool traceWide = false;  // 64 bytes per dump line
  std::list<BtrieveFile> files;
  uint32_t nextFile = 1;
};

// The request being answered: its fields (copied out of the message) and the record area.
struct Request {
  AdapterHandle* handle = nullptr;
  uint8_t code = 0;
  std::array<std::optional<Bytes>, 65> fields;
  uint8_t* recordArea = nullptr;
  uint32_t info = 0;
  // Fields of the answer beside Err and Info.
  std::vector<std::pair<uint8_t, Bytes>> answer;

  const Bytes* Field(uint8_t tag) const { return tag < fields.size() && fields[tag] ? &*fields[tag] : nullptr; }
  uint32_t Integer(uint8_t tag, uint32_t absent = 0) const;
  bool HasTimeout() const { return Field(55) != nullptr; }
};

// A status dropped on purpose (a best-effort close or unlock).
inline void IgnoreStatus(uint32_t) {}

inline constexpr char kAdapterVersion[] = "12.08";

// One record-manager call with its parameters.
struct Call {
  uint16_t op = 0;
  uint8_t* data = nullptr;
  uint16_t dataLength = 0;
  uint8_t key[256] = {};
  uint8_t keyLength = 255;
  int8_t keyNumber = 0;
  int status = 0;  // the record manager's status after the call
};

// Makes the call for the file; tracing, lock retries. 0 or the unmapped status word.
uint32_t BtrieveCall(Request& request, BtrieveFile* file, Call& call, bool waitLock);

// The record manager (bound at the first establish).
const RecordManagerBinding& Manager();

// Trace lines, when the handle traces.
void Trace(const AdapterHandle& handle, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The requests of the two halves.
uint32_t OpenFileRequest(Request& request);
uint32_t CloseFileRequest(Request& request, BtrieveFile& file);
uint32_t RecordRequest(Request& request, BtrieveFile& file);

// The saved primary key is filled with the lowest collating byte (after an open).
void SetStartPosition(BtrieveFile& file);
// Releases the locks of a read held for one operation only.
void ReleaseSingleLocks(Request& request, BtrieveFile& file);

}  // namespace zep::access::btrieve
