/*
 * Turns frames into bytes and back. Encode builds the body first and then puts its length in
 * front, while DecodeBody walks a body through Reader, which refuses to step past the end, and
 * gives up at the first thing that does not fit. The accessors of Frame never fail: a wrong index
 * or tag yields a neutral value, so callers can read a short reply without checking it first.
 */
#include "hosting/rpc/frame.h"

namespace zep::hosting::rpc {

namespace {

void PutU32(std::string& out, uint32_t v) {
  // Lowest byte first, whatever the machine's own order: 0x01020304 goes out as 04 03 02 01.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void PutU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool Take(size_t count, const uint8_t** at) {
    // Compares with what is left instead of adding to at_, since a huge count could wrap the sum.
    // at_ never exceeds n_, so the subtraction cannot wrap either.
    if (count > n_ - at_) return false;
    *at = p_ + at_;
    at_ += count;
    return true;
  }
  bool U8(uint8_t* v) {
    const uint8_t* at = nullptr;
    if (!Take(1, &at)) return false;
    *v = *at;
    return true;
  }
  bool U32(uint32_t* v) {
    const uint8_t* at = nullptr;
    if (!Take(4, &at)) return false;
    *v = 0;
    for (int i = 3; i >= 0; --i) *v = *v << 8 | at[i];
    return true;
  }
  bool U64(uint64_t* v) {
    const uint8_t* at = nullptr;
    if (!Take(8, &at)) return false;
    *v = 0;
    for (int i = 7; i >= 0; --i) *v = *v << 8 | at[i];
    return true;
  }
  bool AtEnd() const { return at_ == n_; }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t at_ = 0;
};

}  // namespace

Field Field::String(platform::BSTR s) {
  if (s == nullptr) return Null();
  // The length is the BSTR's own byte count, so embedded zero bytes survive, and an empty string
  // stays distinct from a null one.
  return Field{Tag::kBytes, 0, std::string(s, platform::SysStringByteLen(s))};
}

int32_t Frame::Int(size_t i) const {
  return i < fields.size() && fields[i].tag == Tag::kInt32 ? static_cast<int32_t>(fields[i].number) : 0;
}
// Accepts a 32-bit field too, as widening loses nothing; Int does not accept a 64-bit one and
// reads it as 0.
int64_t Frame::Long(size_t i) const {
  return i < fields.size() && (fields[i].tag == Tag::kInt64 || fields[i].tag == Tag::kInt32) ? fields[i].number : 0;
}
// True for integer fields as well: only a byte string counts as not null here.
bool Frame::IsNull(size_t i) const { return i >= fields.size() || fields[i].tag != Tag::kBytes; }
platform::BSTR Frame::String(size_t i) const {
  if (IsNull(i)) return nullptr;
  const std::string& b = fields[i].bytes;
  return platform::SysAllocStringByteLen(b.data(), static_cast<uint32_t>(b.size()));
}
std::string Frame::Bytes(size_t i) const { return IsNull(i) ? std::string() : fields[i].bytes; }

std::string Encode(const Frame& frame) {
  std::string body;
  PutU32(body, frame.callId);
  body.push_back(static_cast<char>(frame.kind));
  body.push_back(static_cast<char>(frame.interface));
  body.push_back(static_cast<char>(frame.method));
  body.push_back(static_cast<char>(frame.fields.size()));
  for (const Field& f : frame.fields) {
    body.push_back(static_cast<char>(f.tag));
    switch (f.tag) {
      case Tag::kInt32:
        PutU32(body, static_cast<uint32_t>(f.number));
        break;
      case Tag::kInt64:
        PutU64(body, static_cast<uint64_t>(f.number));
        break;
      case Tag::kBytes:
        PutU32(body, static_cast<uint32_t>(f.bytes.size()));
        body += f.bytes;
        break;
      case Tag::kNull:
        break;
    }
  }
  // The length word does not count itself. A frame without fields has a body of 8 bytes and so
  // takes 12 on the wire; an Int field adds 5, its tag and four bytes.
  std::string out;
  PutU32(out, static_cast<uint32_t>(body.size()));
  return out + body;
}

std::optional<Frame> DecodeBody(const uint8_t* body, size_t length) {
  if (length > kMaxBody) return std::nullopt;
  Reader r(body, length);
  Frame f;
  uint8_t kind = 0, interface = 0, count = 0;
  if (!r.U32(&f.callId) || !r.U8(&kind) || !r.U8(&interface) || !r.U8(&f.method) || !r.U8(&count)) {
    return std::nullopt;
  }
  // Checked while still plain bytes, so that no value outside the enumerations reaches the frame.
  if (kind < 1 || kind > 3 || interface < 1 || interface > 7 || count > kMaxFields) return std::nullopt;
  f.kind = static_cast<Kind>(kind);
  f.interface = static_cast<Interface>(interface);
  for (uint8_t i = 0; i < count; ++i) {
    uint8_t tag = 0;
    if (!r.U8(&tag)) return std::nullopt;
    Field field;
    field.tag = static_cast<Tag>(tag);
    switch (field.tag) {
      case Tag::kInt32: {
        uint32_t v = 0;
        if (!r.U32(&v)) return std::nullopt;
        // The cast through int32_t restores the sign: 0xFFFFFFFE becomes -2, not 4294967294.
        field.number = static_cast<int32_t>(v);
        break;
      }
      case Tag::kInt64: {
        uint64_t v = 0;
        if (!r.U64(&v)) return std::nullopt;
        field.number = static_cast<int64_t>(v);
        break;
      }
      case Tag::kBytes: {
        uint32_t n = 0;
        const uint8_t* at = nullptr;
        // Take checks n against the bytes that arrived before anything is copied, so a false
        // length cannot cause a large allocation.
        if (!r.U32(&n) || !r.Take(n, &at)) return std::nullopt;
        field.bytes.assign(reinterpret_cast<const char*>(at), n);
        break;
      }
      case Tag::kNull:
        break;
      // The size of an unknown field is unknown too, so it cannot be skipped.
      default:
        return std::nullopt;
    }
    f.fields.push_back(std::move(field));
  }
  // Bytes left over mean that the count and the fields disagree.
  if (!r.AtEnd()) return std::nullopt;
  return f;
}

}  // namespace zep::hosting::rpc
