#pragma once
// The bytes of the remote file client's connection: frame prefixes, the checks a received
// frame passes, the run-length compression and the chained table scramble of message data,
// and the status words of the client's failures.
//
// Every frame is one file-access message: a type byte, the length of the rest (one byte 0 to
// 254; 0xFF and 16 bits below 0xFFFF; 0xFF 0xFF 0xFF and 32 bits), then the fields.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zep::access::remote {

// Status word of an adapter failure with code c: file status 30, detail 16.
constexpr uint32_t AdapterStatus(uint32_t code) { return code << 16 | 0x1030; }
// Status word of a network failure with socket error number e: file status 30, detail 21.
constexpr uint32_t NetworkStatus(uint32_t error) { return error << 16 | 0x1530; }
constexpr bool IsNetworkStatus(uint32_t status) { return (status & 0xFFFF) == 0x1530; }

// Adapter codes.
inline constexpr uint32_t kCodeBadMessage = 21;
inline constexpr uint32_t kCodeBadHandle = 22;
inline constexpr uint32_t kCodeNoMemory = 23;
inline constexpr uint32_t kCodeNoRoom = 27;
inline constexpr uint32_t kCodeUnknownStep = 30;
inline constexpr uint32_t kCodePasswordFileUnusable = 34;
inline constexpr uint32_t kCodeBadCompressedData = 45;
inline constexpr uint32_t kCodeConversionOverflow = 46;
inline constexpr uint32_t kCodePasswordFileMissing = 49;
inline constexpr uint32_t kCodeNothingRecorded = 3879;
// Transport codes.
inline constexpr uint32_t kCodeNoMemoryForConnect = 12001;
inline constexpr uint32_t kCodeSocketInUse = 12002;
inline constexpr uint32_t kCodeConnectEvent = 12003;
inline constexpr uint32_t kCodeConnectError = 12004;
inline constexpr uint32_t kCodeShortPrefix2 = 12006;
inline constexpr uint32_t kCodeShortPrefix4 = 12007;
inline constexpr uint32_t kCodeShortPrefix8 = 12008;
inline constexpr uint32_t kCodeLengthMismatch = 12009;
inline constexpr uint32_t kCodeZeroLengthData = 12016;  // network class: closed in mid-frame
inline constexpr uint32_t kCodeSocketWaitCancelled = 12018;

// Socket error numbers as programs and logs see them.
inline constexpr uint32_t kSockNetReset = 10052;
inline constexpr uint32_t kSockConnAborted = 10053;
inline constexpr uint32_t kSockConnReset = 10054;
inline constexpr uint32_t kSockNoData = 11004;
// The socket error number of an errno value (10000 + the platform's number for each error the
// client can meet; others give 10000 + errno as the platform's own numbering does not hold).
uint32_t SocketErrorOf(int error);
// The socket error number of a getaddrinfo result.
uint32_t ResolverErrorOf(int result);

// The frame length a prefix announces. *prefix = the prefix's size (2, 4 or 8). False when
// fewer bytes than the prefix needs are given; *shortCode is then 12006, 12007 or 12008.
bool FrameLength(const uint8_t* bytes, size_t count, uint64_t* length, uint32_t* prefix, uint32_t* shortCode);
// Writes a prefix for type and body length in the narrowest width that holds it (at least
// `minimumWidth` bytes of length coding: 1, 3 or 7); the prefix size.
uint32_t PutPrefix(uint8_t type, uint64_t bodyLength, uint32_t minimumWidth, uint8_t* out);

// Collects one frame from the received pieces as the receive step does: what arrived must
// not exceed the announced frame nor the capacity (12009).
class FrameAssembler {
 public:
  explicit FrameAssembler(size_t capacity) : capacity_(capacity) {}
  // Adds received bytes. 0 while more is needed or when the frame is whole; else the
  // adapter status word of the fault.
  uint32_t Add(const uint8_t* bytes, size_t count);
  // The status word for a connection closed now (0 bytes received): before the prefix is
  // whole the short-prefix code, after it the network class 12016.
  uint32_t ClosedNow() const;
  bool Complete() const { return known_ && data_.size() == frame_; }
  // How much the next receive may take (the capacity left).
  size_t Room() const { return capacity_ - data_.size(); }
  const std::vector<uint8_t>& Data() const { return data_; }

 private:
  size_t capacity_;
  std::vector<uint8_t> data_;
  bool known_ = false;
  uint64_t frame_ = 0;
};

// Run-length compression of a frame body. CompressRuns: false when the output would pass
// `capacity`. ExpandRuns: 0; 1687 when the output is too small (what fitted is written); 920
// for a control byte 0 or a literal run past the end of the input.
bool CompressRuns(const uint8_t* in, size_t length, std::vector<uint8_t>* out, size_t capacity);
uint32_t ExpandRuns(const uint8_t* in, size_t length, std::vector<uint8_t>* out, size_t capacity);
inline constexpr uint32_t kExpandTooSmall = 1687;
inline constexpr uint32_t kExpandMalformed = 920;

// The chained table scramble; both directions chain on the plain byte.
using ScrambleTable = std::array<uint8_t, 256>;
void ScrambleData(const ScrambleTable& table, uint8_t* bytes, size_t count, uint8_t key);
void UnscrambleData(const ScrambleTable& table, uint8_t key, uint8_t* bytes, size_t count);

// Conversion flags of a server session.
inline constexpr uint8_t kConvertCompress = 1;
inline constexpr uint8_t kConvertScramble = 2;
inline constexpr uint8_t kConvertActive = 4;

// Converts a whole frame for sending: the body compressed (flag 1) into at most `capacity`
// bytes, the prefix re-coded for the new length, the body scrambled (flag 2) with the low
// byte of the frame length. 0, or the adapter status (code 46) when it does not fit.
uint32_t ConvertOutgoing(uint8_t flags, const ScrambleTable& table, const std::vector<uint8_t>& frame,
                         size_t capacity, std::vector<uint8_t>* out);
// Converts a received frame back: unscrambled with the low byte of its length, expanded into
// at most `capacity` bytes. 0, or the adapter status (45 malformed, 46 too large).
uint32_t ConvertIncoming(uint8_t flags, const ScrambleTable& table, const std::vector<uint8_t>& frame,
                         size_t capacity, std::vector<uint8_t>* out);

}  // namespace zep::access::remote
