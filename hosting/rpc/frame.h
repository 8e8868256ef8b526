#pragma once
// The frames of calls between a client and its session host over a socket pair. A frame is a
// 32-bit little-endian body length, then the body: call id (32 bits), kind, interface and
// method (one byte each), the field count (one byte) and the typed fields. Replies carry the
// HRESULT and the error information as their first three fields, then the [out] values.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/com.h"

namespace zep::hosting::rpc {

inline constexpr uint32_t kMaxBody = 64u << 20;
inline constexpr size_t kMaxFields = 32;

enum class Kind : uint8_t { kCall = 1, kReply = 2, kEvent = 3 };

// The interfaces that cross the socket.
enum class Interface : uint8_t {
  kRuntime = 1,        // IKVCobolRuntime
  kApplication = 2,    // IKVCobolApplication
  kWebServer = 3,      // IKVCobolWebServer
  kConfiguration = 4,  // IKVCobolRuntimeConfiguration
  kDapoResponse = 5,   // IKVCobolDapoResponseSink
  kCommandLine = 6,    // IKVCobolCommandLine
  kEvents = 7,         // IKVCobolRuntimeEvents from the host; one with a call id gets a reply
};

enum class Tag : uint8_t { kInt32 = 1, kInt64 = 2, kBytes = 3, kNull = 4 };

struct Field {
  Tag tag = Tag::kNull;
  int64_t number = 0;
  std::string bytes;

  static Field Int(int32_t v) { return Field{Tag::kInt32, v, {}}; }
  static Field Long(int64_t v) { return Field{Tag::kInt64, v, {}}; }
  // A byte string; a null BSTR travels as null.
  static Field String(platform::BSTR s);
  static Field Text(std::string s) { return Field{Tag::kBytes, 0, std::move(s)}; }
  static Field Null() { return Field{}; }
};

struct Frame {
  uint32_t callId = 0;
  Kind kind = Kind::kCall;
  Interface interface = Interface::kRuntime;
  uint8_t method = 0;
  std::vector<Field> fields;

  // Typed access to field i; a missing or mistyped field reads as 0 or null.
  int32_t Int(size_t i) const;
  int64_t Long(size_t i) const;
  bool IsNull(size_t i) const;
  // A new BSTR (null for a null field); the caller owns it.
  platform::BSTR String(size_t i) const;
  std::string Bytes(size_t i) const;
};

// The frame's bytes, length word included.
std::string Encode(const Frame& frame);

// Decodes one body (without its length word); nullopt when it is malformed: a count, tag or
// length that does not fit what arrived.
std::optional<Frame> DecodeBody(const uint8_t* body, size_t length);

}  // namespace zep::hosting::rpc
