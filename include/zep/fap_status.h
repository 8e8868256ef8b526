#pragma once
// FapStatus: the 32-bit completion status of every file request.
//
//   bits 0-7   the file status as two decimal digits in the two halves of the byte
//              (0x35 is "35", 0x00 success)
//   bits 8-15  a detail number refining the status (0 when none)
//   bits 16-31 a system error code, used only with status 0x30 (a permanent error)
//
// A status is written in three equivalent forms: decimal (4240), hexadecimal (0x1090) or
// status,detail (90,16). FapStatusOf(90, 16) builds the last form.
//
// Part of the engine's public API: access methods and their peers carry these statuses in the
// file access protocol's messages (include/zep/fap_message.h).
#include <cstdint>
#include <string>
#include <type_traits>

namespace zep::engine {

// A status is the 32-bit value itself, as messages and stored records carry it, and converts to
// and from uint32_t, so that it compares with named statuses and numbers as before (a
// conditional that mixes it with a plain number names the status: `ok ? kFapSuccess : status`).
// What the type adds: a status a routine returns cannot be dropped unseen ([[nodiscard]]; a
// deliberate drop says IgnoreStatus), and `if (FapStatus s = f())` reads "if it failed".
class [[nodiscard]] FapStatus {
 public:
  constexpr FapStatus() = default;
  constexpr FapStatus(uint32_t value) : value_(value) {}
  constexpr operator uint32_t() const { return value_; }
  constexpr explicit operator bool() const { return value_ != 0; }
  constexpr uint32_t Value() const { return value_; }

 private:
  uint32_t value_;  // uninitialised when default-constructed, as the uint32_t it stands for
};
static_assert(sizeof(FapStatus) == sizeof(uint32_t) && std::is_trivially_copyable_v<FapStatus>);

// A status dropped on purpose: a best-effort flush, unlock or close on a path that reports
// another status, or whose failure changes nothing.
constexpr void IgnoreStatus(FapStatus) {}

inline constexpr FapStatus kFapSuccess = 0;

constexpr uint8_t FapStatusByte(FapStatus status) { return static_cast<uint8_t>(status & 0xFF); }
constexpr uint8_t FapStatusDetail(FapStatus status) { return static_cast<uint8_t>((status >> 8) & 0xFF); }
constexpr uint16_t FapSystemError(FapStatus status) { return static_cast<uint16_t>(status >> 16); }

// The status byte of two decimal digits: 35 -> 0x35.
constexpr uint8_t FapStatusDigitsToByte(uint32_t digits) {
  return static_cast<uint8_t>(((digits / 10) % 10) << 4 | (digits % 10));
}
// The two digits of a status byte: 0x35 -> 35 (each half read as a decimal digit).
constexpr uint32_t FapStatusByteToDigits(uint8_t statusByte) { return (statusByte >> 4) * 10u + (statusByte & 0x0F); }

// The status,detail form: FapStatusOf(90, 16) == 4240; FapStatusOf(35) == 53.
constexpr FapStatus FapStatusOf(uint32_t digits, uint32_t detail = 0, uint32_t systemError = 0) {
  return (systemError << 16) | ((detail & 0xFF) << 8) | FapStatusDigitsToByte(digits);
}

constexpr FapStatus MakeFapStatus(uint8_t statusByte, uint8_t detail, uint16_t systemError = 0) {
  return (static_cast<uint32_t>(systemError) << 16) | (static_cast<uint32_t>(detail) << 8) | statusByte;
}

// Status byte 0x30: a permanent error that may carry a system error code.
inline constexpr uint8_t kFapPermanentError = 0x30;
// Status byte 0x35: file not found.
inline constexpr uint8_t kFapNotFoundByte = 0x35;

// "90,16" (with ",e<system error>" appended when the status carries one).
std::string FormatFapStatus(FapStatus status);

// ---- Statuses of the protocol and session layers ----
inline constexpr FapStatus kFapStatusNotFound = FapStatusOf(35);              // 53
inline constexpr FapStatus kFapStatusProtocolError = FapStatusOf(90);         // 144
inline constexpr FapStatus kFapStatusFoundElsewhere = FapStatusOf(35, 1);     // 309
inline constexpr FapStatus kFapStatusOtherOrganisation = FapStatusOf(39, 1);  // 313
inline constexpr FapStatus kFapStatusUnsupported = FapStatusOf(90, 4);        // 1168
inline constexpr FapStatus kFapStatusEstablishFailed = FapStatusOf(90, 6);    // 1680
inline constexpr FapStatus kFapStatusAlreadyExists = FapStatusOf(93, 6);      // 1683
inline constexpr FapStatus kFapStatusBufferTooSmall = FapStatusOf(90, 9);     // 2448
inline constexpr FapStatus kFapStatusBadSession = FapStatusOf(90, 16);        // 4240
inline constexpr FapStatus kFapStatusNotEstablished = FapStatusOf(90, 17);    // 4496
inline constexpr FapStatus kFapStatusNoMemory = FapStatusOf(94, 96);          // 24724
inline constexpr FapStatus kFapStatusNoName = FapStatusOf(94, 100);           // 25748
inline constexpr FapStatus kFapStatusConsole = FapStatusOf(94, 101);          // 26004

static_assert(kFapStatusNotFound == 53);
static_assert(kFapStatusProtocolError == 144);
static_assert(kFapStatusFoundElsewhere == 309);
static_assert(kFapStatusOtherOrganisation == 313);
static_assert(kFapStatusUnsupported == 1168);
static_assert(kFapStatusEstablishFailed == 1680);
static_assert(kFapStatusAlreadyExists == 1683);
static_assert(kFapStatusBufferTooSmall == 2448);
static_assert(kFapStatusBadSession == 4240);
static_assert(kFapStatusNotEstablished == 4496);
static_assert(kFapStatusNoMemory == 24724);
static_assert(kFapStatusNoName == 25748);
static_assert(kFapStatusConsole == 26004);

}  // namespace zep::engine
