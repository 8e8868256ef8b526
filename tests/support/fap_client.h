#pragma once
// A typed client of the file manager for tests: builds requests the way the file statement
// layer does, sends them through FmProcessRequest and reads the responses.
//
//   FapClient client;                 // allocates and establishes a session
//   auto open = client.Request(FapFunc::Open).Int(FapField::Org, 8).Text(FapField::File, "X");
//   FapStatus status = open.Send();   // the response's Err
//   uint32_t handle = client.Handle();
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/files/protocol/fap_message.h"
#include "engine/files/session/file_sessions.h"

namespace zep::engine::testing {

inline constexpr FapStatus kNoErrField = 0xFFFFFFFF;

// ---- Indexed request fields ----
struct IndexedKeySegment {
  uint16_t offset = 0;
  uint8_t length = 0;
};
struct IndexedKey {
  std::vector<IndexedKeySegment> segments;
  bool duplicates = false;
};
// The OPEN's key list (field 18): 4 bytes per segment, the prime key first.
inline std::vector<uint8_t> IndexedKeyList(const std::vector<IndexedKey>& keys) {
  std::vector<uint8_t> list;
  for (const IndexedKey& key : keys) {
    for (size_t i = 0; i < key.segments.size(); ++i) {
      const bool last = i + 1 == key.segments.size();
      const IndexedKeySegment& s = key.segments[i];
      uint8_t flags = last ? (key.duplicates ? 0x10 : 0x00) : 0x20;
      list.insert(list.end(), {s.length, flags, static_cast<uint8_t>(s.offset), static_cast<uint8_t>(s.offset >> 8)});
    }
  }
  return list;
}
// A key of reference (field 32): the key number, then {offset (LE 16), length} per segment.
inline std::vector<uint8_t> IndexedKeyReference(uint8_t keyNumber, const std::vector<IndexedKeySegment>& segments) {
  std::vector<uint8_t> reference{keyNumber};
  for (const IndexedKeySegment& s : segments)
    reference.insert(reference.end(), {static_cast<uint8_t>(s.offset), static_cast<uint8_t>(s.offset >> 8), s.length});
  return reference;
}

class FapClient {
 public:
  explicit FapClient(bool establish = true, uint32_t capacity = 4096) : buffer_(capacity) {
    session_ = FmAllocateSession();
    if (establish && session_ != 0) IgnoreStatus(Establish());
  }
  ~FapClient() {
    if (session_ != 0 && owned_) IgnoreStatus(FmCloseSession(session_));
  }
  FapClient(const FapClient&) = delete;
  FapClient& operator=(const FapClient&) = delete;

  uint32_t Session() const { return session_; }
  // The session is closed by someone else (FmCloseAllSessions).
  void Disown() { owned_ = false; }

  // ---- Building ----
  FapClient& Request(uint8_t func) {
    FapBeginRequest(buffer_.data(), Capacity());
    FapPutIntField(FapField::Func, func);
    return *this;
  }
  FapClient& Int(uint8_t tag, uint32_t value) {
    FapPutIntField(tag, value);
    return *this;
  }
  FapClient& Text(uint8_t tag, std::string_view text) {
    FapPutField(tag, static_cast<uint32_t>(text.size()), text.data());
    return *this;
  }
  FapClient& Bytes(uint8_t tag, const std::vector<uint8_t>& bytes) {
    FapPutField(tag, static_cast<uint32_t>(bytes.size()), bytes.data());
    return *this;
  }
  FapClient& OpenFlags(uint32_t flags) {
    const uint8_t bytes[3] = {static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8),
                              static_cast<uint8_t>(flags >> 16)};
    FapPutField(FapField::OpnFlg, sizeof bytes, bytes);
    return *this;
  }
  FapClient& HandleField(uint32_t handle) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8),
                              static_cast<uint8_t>(handle >> 16), static_cast<uint8_t>(handle >> 24)};
    FapPutField(FapField::Handle, sizeof bytes, bytes);
    return *this;
  }

  // ---- Sending ----
  // The result of FmProcessRequest.
  FapStatus Process(uint8_t* recordArea = nullptr, const char* searchPath = nullptr) {
    return FmProcessRequest(session_, recordArea, buffer_.data(), Capacity(), searchPath);
  }
  // Sends the request and gives the response's Err (kNoErrField without one, or the
  // process result when its status byte is not 0).
  FapStatus Send(uint8_t* recordArea = nullptr, const char* searchPath = nullptr) {
    FapStatus result = Process(recordArea, searchPath);
    if (FapStatusByte(result) != 0) return result;
    return Err();
  }
  // Sends raw message bytes (copied into the buffer).
  FapStatus SendRaw(const std::vector<uint8_t>& message) {
    std::memcpy(buffer_.data(), message.data(), std::min<size_t>(message.size(), buffer_.size()));
    return Process();
  }

  // ---- Reading the response ----
  FapStatus Err() {
    FapStatus status = kNoErrField;
    if (!Parse() || !FapGetStatusField(FapField::Err, &status)) return kNoErrField;
    return status;
  }
  std::optional<uint32_t> Integer(uint8_t tag) {
    FapFieldValue field;
    if (!Parse() || !FapGetField(tag, &field)) return std::nullopt;
    return field.integer;
  }
  std::optional<std::string> TextOf(uint8_t tag) {
    FapFieldValue field;
    if (!Parse() || !FapGetField(tag, &field)) return std::nullopt;
    std::string text(reinterpret_cast<const char*>(field.value), field.length);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
  }
  // The 4-byte Handle of the response, or 0.
  uint32_t Handle() {
    FapFieldValue field;
    if (!Parse() || !FapGetField(FapField::Handle, &field) || field.length != 4) return 0;
    return FapReadInteger(field.value, 4);
  }

  // ---- Typical requests ----
  FapStatus Establish(uint32_t version = kFapProtocolVersion) {
    return Request(FapFunc::Establish)
        .Int(FapField::CollSeq, 2)
        .Int(FapField::FapVersion, version)
        .Int(FapField::SesOption, 1)
        .Send();
  }
  // OPEN of a file; *handle gets the response's handle.
  FapStatus Open(std::string_view name, uint8_t organisation, uint32_t openFlags, uint32_t* handle,
                 const char* searchPath = nullptr) {
    Request(FapFunc::Open).Int(FapField::Org, organisation).Text(FapField::File, name);
    if (openFlags != 0) OpenFlags(openFlags);
    FapStatus status = Send(nullptr, searchPath);
    if (handle != nullptr) *handle = status == 0 ? Handle() : 0;
    return status;
  }
  FapStatus Close(uint32_t handle, uint8_t organisation) {
    return Request(FapFunc::Close).Int(FapField::Org, organisation).HandleField(handle).Send();
  }
  FapStatus OnHandle(uint8_t func, uint32_t handle, uint8_t* recordArea = nullptr) {
    return Request(func).HandleField(handle).Send(recordArea);
  }

  uint8_t* Buffer() { return buffer_.data(); }
  uint32_t Capacity() const { return static_cast<uint32_t>(buffer_.size()); }

 private:
  // A response the codec built in this buffer and still describes is read without a parse.
  bool Parse() {
    return FapDescribesMessage(buffer_.data(), Capacity(), kFapResponseType) ||
           FapParseMessage(buffer_.data(), kFapResponseType, Capacity());
  }

  std::vector<uint8_t> buffer_;
  uint32_t session_ = 0;
  bool owned_ = true;
};

}  // namespace zep::engine::testing
