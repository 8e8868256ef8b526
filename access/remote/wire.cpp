// The bytes of the remote file client's connection (see wire.h).
#include "access/remote/wire.h"

#include <netdb.h>

#include <algorithm>
#include <cerrno>

namespace zep::access::remote {
namespace {

// errno values and the socket error numbers programs and logs know them by.
struct ErrorRow {
  int error;
  uint32_t number;
};
// Several errors share a number: EPIPE reads as a reset connection, ENFILE as EMFILE and ENOMEM as
// ENOBUFS, so a number cannot be turned back into one errno value.
constexpr ErrorRow kSocketErrors[] = {
    {EINTR, 10004},        {EBADF, 10009},        {EACCES, 10013},      {EFAULT, 10014},
    {EINVAL, 10022},       {EMFILE, 10024},       {EWOULDBLOCK, 10035}, {EINPROGRESS, 10036},
    {EALREADY, 10037},     {ENOTSOCK, 10038},     {EDESTADDRREQ, 10039}, {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},   {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043}, {EOPNOTSUPP, 10045},
    {EAFNOSUPPORT, 10047}, {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050},
    {ENETUNREACH, 10051},  {ENETRESET, 10052},    {ECONNABORTED, 10053}, {ECONNRESET, 10054},
    {EPIPE, 10054},        {ENOBUFS, 10055},      {EISCONN, 10056},     {ENOTCONN, 10057},
    {ESHUTDOWN, 10058},    {ETIMEDOUT, 10060},    {ECONNREFUSED, 10061}, {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065}, {ENFILE, 10024},       {ENOMEM, 10055},
};

// Runs of these three bytes are coded in a single control byte, so even a pair gets shorter.
bool IsSpecial(uint8_t b) { return b == ' ' || b == '0' || b == 0; }

// Whether a run item starts at `at`: a pair of blanks, "0" or NULs, or three equal bytes.
bool RunStarts(const uint8_t* in, size_t length, size_t at) {
  if (at + 1 >= length || in[at + 1] != in[at]) return false;
  if (IsSpecial(in[at])) return true;
  // Other bytes need a control byte and the byte itself, so a run saves something only from three
  // on.
  return at + 2 < length && in[at + 2] == in[at];
}

// The length coding is the prefix without its type byte: 2, 4 and 8 give 1, 3 and 7.
uint32_t WidthOfCoding(uint32_t prefix) { return prefix - 1; }

}  // namespace

uint32_t SocketErrorOf(int error) {
  for (const ErrorRow& row : kSocketErrors) {
    if (row.error == error) return row.number;
  }
  return 10000 + static_cast<uint32_t>(error);
}

uint32_t ResolverErrorOf(int result) {
  switch (result) {
    case EAI_NONAME:
      return 11001;  // host not found
    case EAI_AGAIN:
      return 11002;  // try again
#ifdef EAI_NODATA
    case EAI_NODATA:
      return kSockNoData;
#endif
    // The cause is in errno here, so this must be called before anything else that could change
    // errno after getaddrinfo.
    case EAI_SYSTEM:
      return SocketErrorOf(errno);
    default:
      return 11003;  // a failure that retrying does not mend
  }
}

// The type byte is not looked at, and a wide prefix with a small length is accepted. For example,
// the bytes after the type 0xFF, 0x2C, 0x01 announce a body of 300, low byte first, so the frame
// is 304 bytes long with a prefix of 4.
bool FrameLength(const uint8_t* bytes, size_t count, uint64_t* length, uint32_t* prefix, uint32_t* shortCode) {
  if (count < 2) return *shortCode = kCodeShortPrefix2, false;
  if (bytes[1] != 0xFF) {
    *prefix = 2;
    *length = uint64_t{bytes[1]} + 2;
    return true;
  }
  if (count < 4) return *shortCode = kCodeShortPrefix4, false;
  const uint32_t value16 = bytes[2] | uint32_t{bytes[3]} << 8;
  if (value16 != 0xFFFF) {
    *prefix = 4;
    *length = uint64_t{value16} + 4;
    return true;
  }
  if (count < 8) return *shortCode = kCodeShortPrefix8, false;
  const uint32_t value32 = bytes[4] | uint32_t{bytes[5]} << 8 | uint32_t{bytes[6]} << 16 | uint32_t{bytes[7]} << 24;
  *prefix = 8;
  *length = uint64_t{value32} + 8;
  return true;
}

uint32_t PutPrefix(uint8_t type, uint64_t bodyLength, uint32_t minimumWidth, uint8_t* out) {
  out[0] = type;
  // 255 cannot be coded in one byte because 0xFF marks the wider form: a body of 254 gets a 2-byte
  // prefix, one of 255 a 4-byte prefix. In the same way 0xFFFF moves on to 8 bytes, so `out` needs
  // room for 8.
  if (bodyLength < 255 && minimumWidth <= 1) {
    out[1] = static_cast<uint8_t>(bodyLength);
    return 2;
  }
  if (bodyLength < 0xFFFF && minimumWidth <= 3) {
    out[1] = 0xFF;
    out[2] = static_cast<uint8_t>(bodyLength);
    out[3] = static_cast<uint8_t>(bodyLength >> 8);
    return 4;
  }
  out[1] = out[2] = out[3] = 0xFF;
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(bodyLength >> (8 * i));
  return 8;
}

uint32_t FrameAssembler::Add(const uint8_t* bytes, size_t count) {
  // Checked before the bytes are stored, so the data never passes the capacity and Room() cannot
  // wrap below zero.
  if (count > Room()) return AdapterStatus(kCodeLengthMismatch);
  data_.insert(data_.end(), bytes, bytes + count);
  if (!known_) {
    uint32_t prefix = 0, shortCode = 0;
    // Pieces may split the prefix anywhere; a prefix still too short is no fault here, and the
    // next piece tries again from the first byte.
    if (!FrameLength(data_.data(), data_.size(), &frame_, &prefix, &shortCode)) return 0;
    known_ = true;
  }
  // An announced frame larger than the capacity fails as soon as its prefix is known. So does one
  // byte too many: 6 bytes and then 5 for a frame of 10 give 12009.
  if (frame_ < data_.size() || frame_ > capacity_) return AdapterStatus(kCodeLengthMismatch);
  return 0;
}

uint32_t FrameAssembler::ClosedNow() const {
  if (known_) return NetworkStatus(kCodeZeroLengthData);
  uint64_t length = 0;
  uint32_t prefix = 0, shortCode = kCodeShortPrefix2;
  // Called only for its short code: with nothing or one byte received it is 12006, and after 0xFF
  // with fewer than four bytes 12007.
  FrameLength(data_.data(), data_.size(), &length, &prefix, &shortCode);
  return AdapterStatus(shortCode);
}

bool CompressRuns(const uint8_t* in, size_t length, std::vector<uint8_t>* out, size_t capacity) {
  out->clear();
  size_t at = 0;
  while (at < length) {
    const uint8_t b = in[at];
    if (RunStarts(in, length, at)) {
      // The limits keep each kind of run in its own range of control bytes: blanks 128 to 191, "0"
      // 192 to 211, NULs 212 to 231, others 232 to 255. Changing one here means changing
      // ExpandRuns too.
      const size_t most = b == ' ' ? 65 : b == '0' || b == 0 ? 21 : 26;
      size_t count = 1;
      while (at + count < length && in[at + count] == b && count < most) ++count;
      if (out->size() + (IsSpecial(b) ? 1 : 2) > capacity) return false;
      if (b == ' ') {
        out->push_back(static_cast<uint8_t>(126 + count));
      } else if (b == '0') {
        out->push_back(static_cast<uint8_t>(190 + count));
      } else if (b == 0) {
        out->push_back(static_cast<uint8_t>(210 + count));
      } else {
        out->push_back(static_cast<uint8_t>(229 + count));
        out->push_back(b);
      }
      // What is left of a longer run is looked at afresh: 66 blanks become a run of 65 and a
      // literal of one.
      at += count;
      continue;
    }
    // No run starts at `at`, so its byte belongs to the literal in any case. The literal ends at
    // 127 bytes, the highest control byte that is not a run, or where a run begins.
    size_t end = at + 1;
    while (end < length && end - at < 127 && !RunStarts(in, length, end)) ++end;
    if (out->size() + 1 + (end - at) > capacity) return false;
    out->push_back(static_cast<uint8_t>(end - at));
    out->insert(out->end(), in + at, in + end);
    at = end;
  }
  return true;
}

uint32_t ExpandRuns(const uint8_t* in, size_t length, std::vector<uint8_t>* out, size_t capacity) {
  out->clear();
  size_t at = 0;
  while (at < length) {
    const uint8_t c = in[at++];
    if (c == 0) return kExpandMalformed;
    if (c <= 127) {
      if (length - at < c) return kExpandMalformed;
      // `out` never grows past the capacity, so the subtraction cannot wrap; what fits is written
      // before the too-small result is returned.
      const size_t fits = std::min<size_t>(c, capacity - out->size());
      out->insert(out->end(), in + at, in + at + fits);
      if (fits < c) return kExpandTooSmall;
      at += c;
      continue;
    }
    size_t count = 0;
    uint8_t b = 0;
    if (c <= 191) {
      // These offsets undo those of CompressRuns: control byte 130 gives 4 blanks, 195 gives five
      // "0" and 235 gives 6 of the byte that follows.
      count = c - 126u, b = ' ';
    } else if (c <= 211) {
      count = c - 190u, b = '0';
    } else if (c <= 231) {
      count = c - 210u, b = 0;
    } else {
      if (at >= length) return kExpandMalformed;
      count = c - 229u, b = in[at++];
    }
    const size_t fits = std::min(count, capacity - out->size());
    out->insert(out->end(), fits, b);
    if (fits < count) return kExpandTooSmall;
  }
  return 0;
}

void ScrambleData(const ScrambleTable& table, uint8_t* bytes, size_t count, uint8_t key) {
  uint8_t chain = key;
  for (size_t i = 0; i < count; ++i) {
    // The plain byte is kept before it is overwritten because the chain needs it. With key 5 and
    // "AB", the masks are table[5] and then table[68], as 5 ^ 65 ^ 0 is 68.
    const uint8_t plain = bytes[i];
    bytes[i] = static_cast<uint8_t>(plain ^ table[chain]);
    chain = static_cast<uint8_t>(chain ^ plain ^ (i & 0xFF));
  }
}

void UnscrambleData(const ScrambleTable& table, uint8_t key, uint8_t* bytes, size_t count) {
  uint8_t chain = key;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t plain = static_cast<uint8_t>(bytes[i] ^ table[chain]);
    bytes[i] = plain;
    chain = static_cast<uint8_t>(chain ^ plain ^ (i & 0xFF));
  }
}

uint32_t ConvertOutgoing(uint8_t flags, const ScrambleTable& table, const std::vector<uint8_t>& frame,
                         size_t capacity, std::vector<uint8_t>* out) {
  uint64_t length = 0;
  uint32_t prefix = 0, shortCode = 0;
  // The frame must be whole and exactly as long as its prefix says, since everything after the
  // prefix is taken as the body.
  if (!FrameLength(frame.data(), frame.size(), &length, &prefix, &shortCode) || length != frame.size()) {
    return AdapterStatus(kCodeBadMessage);
  }
  std::vector<uint8_t> body(frame.begin() + prefix, frame.end());
  if (flags & kConvertCompress) {
    std::vector<uint8_t> packed;
    // The first test keeps the unsigned subtraction from wrapping when the capacity is smaller
    // than the prefix.
    if (capacity < prefix || !CompressRuns(body.data(), body.size(), &packed, capacity - prefix)) {
      return AdapterStatus(kCodeConversionOverflow);
    }
    body.swap(packed);
  }
  uint8_t head[8];
  // The prefix never gets narrower than it was, but it can widen: 254 bytes without runs become
  // two literals of 128 bytes each, and a body of 256 needs a 4-byte prefix instead of 2. That is
  // why the total is checked again below.
  const uint32_t width = PutPrefix(frame[0], body.size(), WidthOfCoding(prefix), head);
  if (width + body.size() > capacity) return AdapterStatus(kCodeConversionOverflow);
  out->assign(head, head + width);
  out->insert(out->end(), body.begin(), body.end());
  // Scrambling comes last because its key is the low byte of the final frame length. The prefix
  // stays readable, so the receiver can find the length and from it the key.
  if (flags & kConvertScramble) {
    ScrambleData(table, out->data() + width, body.size(), static_cast<uint8_t>(out->size()));
  }
  return 0;
}

uint32_t ConvertIncoming(uint8_t flags, const ScrambleTable& table, const std::vector<uint8_t>& frame,
                         size_t capacity, std::vector<uint8_t>* out) {
  uint64_t length = 0;
  uint32_t prefix = 0, shortCode = 0;
  if (!FrameLength(frame.data(), frame.size(), &length, &prefix, &shortCode) || length != frame.size()) {
    return AdapterStatus(kCodeLengthMismatch);
  }
  std::vector<uint8_t> body(frame.begin() + prefix, frame.end());
  if (flags & kConvertScramble) {
    // The length as received is the key the sender used, so this must come before expansion
    // changes the size.
    UnscrambleData(table, static_cast<uint8_t>(frame.size()), body.data(), body.size());
  }
  if (flags & kConvertCompress) {
    std::vector<uint8_t> expanded;
    // With no room beyond the prefix, an empty body still passes and one that expands to anything
    // gives code 46.
    const size_t room = capacity > prefix ? capacity - prefix : 0;
    const uint32_t result = ExpandRuns(body.data(), body.size(), &expanded, room);
    if (result == kExpandTooSmall) return AdapterStatus(kCodeConversionOverflow);
    if (result != 0) return AdapterStatus(kCodeBadCompressedData);
    body.swap(expanded);
  }
  uint8_t head[8];
  const uint32_t width = PutPrefix(frame[0], body.size(), WidthOfCoding(prefix), head);
  if (width + body.size() > capacity) return AdapterStatus(kCodeConversionOverflow);
  out->assign(head, head + width);
  out->insert(out->end(), body.begin(), body.end());
  return 0;
}

}  // namespace zep::access::remote
