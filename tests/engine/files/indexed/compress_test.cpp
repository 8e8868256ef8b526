#include "engine/files/indexed/store/compress.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zep::engine {
namespace {

// The encoder as it stood before it took stops per literal and runs a word at a time, kept whole
// to compare with: what it stored is in files that are read back, so the encoder must go on
// storing the same bytes.
namespace earlier {

constexpr uint32_t kMaxLiteral = 127;

inline uint64_t LoadLow8(const uint8_t* p) {
  uint64_t v = 0;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

bool IsSpecial(uint8_t c, CompressionCharacters chars) { return c == chars.space || c == chars.zero || c == 0x00; }

// The encoder works on a copy of the record followed by kEncodePad bytes unlike its last byte,
// so that no run, pair or triple reaches past the end (bits the padding gives past it lie
// beyond every step's end) and loads of sixteen bytes that start inside the record need no
// test; and on one bit per byte (bit k in byte k / 8) for where pairs and stops are, followed
// by kMaskPad zero bytes for loads of eight.
constexpr uint32_t kEncodePad = 32;
constexpr uint32_t kMaskPad = 24;
constexpr uint32_t kEncodeOnStack = 1024;
constexpr uint32_t MaskBytes(uint32_t length) { return (length + 15) / 16 * 2 + kMaskPad; }

// Sets bit k of `pairs` where byte k equals byte k + 1 and of `stops` where such a pair is of
// spaces, zeros or nuls or is followed by a third equal byte: where a run starts if it is the
// first byte of a step, and where a literal ends. Both are MaskBytes(length) bytes.
void MarkPairs(const uint8_t* p, uint32_t length, CompressionCharacters chars, uint8_t* pairs, uint8_t* stops) {
  const uint32_t used = (length + 15) / 16 * 2;
#if defined(__SSE2__)
  static_assert(std::endian::native == std::endian::little);
  const __m128i space = _mm_set1_epi8(static_cast<char>(chars.space));
  const __m128i zero = _mm_set1_epi8(static_cast<char>(chars.zero));
  const __m128i nul = _mm_setzero_si128();
  for (uint32_t k = 0; k < length; k += 16) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + 1));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + 2));
    const __m128i pair = _mm_cmpeq_epi8(v0, v1);
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v0, space), _mm_cmpeq_epi8(v0, zero)), _mm_cmpeq_epi8(v0, nul));
    const __m128i stop = _mm_and_si128(pair, _mm_or_si128(special, _mm_cmpeq_epi8(v0, v2)));
    const uint16_t pairBits = static_cast<uint16_t>(_mm_movemask_epi8(pair));
    const uint16_t stopBits = static_cast<uint16_t>(_mm_movemask_epi8(stop));
    std::memcpy(pairs + k / 8, &pairBits, 2);
    std::memcpy(stops + k / 8, &stopBits, 2);
  }
#else
  std::memset(pairs, 0, used);
  std::memset(stops, 0, used);
  for (uint32_t k = 0; k < length; ++k) {
    if (p[k] != p[k + 1]) continue;
    pairs[k / 8] |= static_cast<uint8_t>(1u << (k % 8));
    if (IsSpecial(p[k], chars) || p[k + 2] == p[k]) stops[k / 8] |= static_cast<uint8_t>(1u << (k % 8));
  }
#endif
  std::memset(pairs + used, 0, kMaskPad);
  std::memset(stops + used, 0, kMaskPad);
}

// Bits of `mask` from bit `at` on in the low-order bits: at least 56 of them, then zeros.
inline uint64_t BitsFrom(const uint8_t* mask, uint32_t at) { return LoadLow8(mask + at / 8) >> (at % 8); }
constexpr uint32_t kSureBits = 56;

// Encodes the `length` (> 0) bytes at p, followed by kEncodePad bytes as above, with their
// pair and stop bits. A step at a stop is a run: of spaces, zeros or nuls (in that order of
// preference, when the characters coincide) if its byte is one, else of a byte repeated; it
// lasts while bytes pair, up to its longest. Any other step is a literal, ending at the next
// stop or its 127-byte window, of which the pair and the third byte must be inside.
uint32_t Encode(const uint8_t* p, uint32_t length, CompressionCharacters chars, const uint8_t* pairs,
                const uint8_t* stops, uint8_t* out) {
  const uint32_t capacity = CompressedCapacity(length);
  // A literal ending at or before this leaves room for its last sixteen-byte step.
  const uint8_t* const stepsEnd = capacity > 16 ? out + capacity - 16 : out;
  uint8_t* o = out;
  uint32_t in = 0;
  while (in < length) {
    const uint64_t stopsHere = BitsFrom(stops, in);
    if (stopsHere & 1) {
      const uint8_t c = p[in];
      uint32_t control = 0xE8 - 3;  // the control byte less the run's length
      uint32_t longest = 26;
      if (c == chars.space) {
        control = 0x80 - 2, longest = 65;
      } else if (c == chars.zero) {
        control = 0xC0 - 2, longest = 21;
      } else if (c == 0x00) {
        control = 0xD4 - 2, longest = 21;
      }
      uint32_t pairing = static_cast<uint32_t>(std::countr_one(BitsFrom(pairs, in)));
      if (pairing >= kSureBits)
        pairing = kSureBits + static_cast<uint32_t>(std::countr_one(BitsFrom(pairs, in + kSureBits)));
      const uint32_t run = std::min(pairing + 1, longest);
      *o++ = static_cast<uint8_t>(control + run);
      if (longest == 26) *o++ = c;  // a repeated byte follows its control byte
      in += run;
      continue;
    }
    const uint32_t window = std::min(length - in, kMaxLiteral);
    uint32_t from = 0;
    uint64_t later = stopsHere & ~uint64_t{1};
    while (later == 0 && from + kSureBits < window) {
      from += kSureBits;
      later = BitsFrom(stops, in + from);
    }
    uint32_t literal = later == 0 ? window : std::min(from + static_cast<uint32_t>(std::countr_zero(later)), window);
    // In a full window a stop at 125 ends the literal only as a pair of spaces, zeros or nuls
    // (its third byte lies outside), and one at 126 does not (its pair does).
    if (window == kMaxLiteral && literal >= kMaxLiteral - 2 &&
        !(literal == kMaxLiteral - 2 && IsSpecial(p[in + literal], chars)))
      literal = kMaxLiteral;
    o[0] = static_cast<uint8_t>(literal);
    if (o + literal <= stepsEnd) {
      std::memcpy(o + 1, p + in, 16);
      for (uint32_t k = 16; k < literal; k += 16) std::memcpy(o + 1 + k, p + in + k, 16);
    } else {
      std::memcpy(o + 1, p + in, literal);
    }
    o += 1 + literal;
    in += literal;
  }
  return static_cast<uint32_t>(o - out);
}

// The record is encoded from a padded copy, so that no load of sixteen bytes has to be tested
// against the end of the record.
uint32_t EarlierCompressRecord(const uint8_t* record, uint32_t length, CompressionCharacters chars, uint8_t* out) {
  if (length == 0) return 0;
  uint8_t bytesOnStack[kEncodeOnStack + kEncodePad];
  uint8_t pairsOnStack[MaskBytes(kEncodeOnStack)];
  uint8_t stopsOnStack[MaskBytes(kEncodeOnStack)];
  uint8_t* copy = bytesOnStack;
  uint8_t* pairs = pairsOnStack;
  uint8_t* stops = stopsOnStack;
  if (length > kEncodeOnStack) {
    thread_local std::vector<uint8_t> large;
    const size_t maskBytes = MaskBytes(length);
    if (large.size() < length + kEncodePad + 2 * maskBytes) large.resize(length + kEncodePad + 2 * maskBytes);
    copy = large.data();
    pairs = copy + length + kEncodePad;
    stops = pairs + maskBytes;
  }
  std::memcpy(copy, record, length);
  std::memset(copy + length, static_cast<uint8_t>(~record[length - 1]), kEncodePad);
  MarkPairs(copy, length, chars, pairs, stops);
  return Encode(copy, length, chars, pairs, stops, out);
}

}  // namespace earlier

using Bytes = std::vector<uint8_t>;

Bytes Compress(const Bytes& record, CompressionCharacters chars = {}) {
  Bytes out(CompressedCapacity(static_cast<uint32_t>(record.size())) + 1);
  out.resize(CompressRecord(record.data(), static_cast<uint32_t>(record.size()), chars, out.data()));
  return out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Repeat(uint8_t c, size_t n) { return Bytes(n, c); }
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct EncodingCase {
  const char* name;
  Bytes record;
  Bytes stored;
};

TEST(RecordCompression, EncodesRunsAndLiteralsAsStored) {
  const EncodingCase cases[] = {
      {"130 spaces are two longest space runs", Repeat(' ', 130), {0xBF, 0xBF}},
      {"an ordinary pair is no run", Cat(Text("AAB"), Repeat(' ', 10)), {3, 'A', 'A', 'B', 0x88}},
      {"three equal bytes repeat", Text("xxx"), {0xE8, 'x'}},
      {"27 equal bytes: 26 and a literal", Repeat('q', 27), {0xFF, 'q', 1, 'q'}},
      {"zeros and nuls have their own runs", Cat(Repeat('0', 21), Repeat(0, 22)), {0xD3, 0xE7, 1, 0}},
      {"a single space is literal", Text("a b"), {3, 'a', ' ', 'b'}},
      {"a trailing pair of specials ends the literal", Text("ab  "), {2, 'a', 'b', 0x80}},
      {"a lone last byte", Text("z"), {1, 'z'}},
      {"a triple after eight literal bytes",
       Text("abcdefghXXXijk"),
       {8, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0xE8, 'X', 3, 'i', 'j', 'k'}},
      {"a space pair after nine literal bytes",
       Text("abcdefghi  j"),
       {9, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 0x80, 1, 'j'}},
      {"an ordinary pair inside a long literal",
       Text("abcdefghMMnopqrstu"),
       {18, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'M', 'M', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u'}},
      {"a triple after sixteen literal bytes",
       Text("abcdefghijklmnopZZZ"),
       {16, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 0xE8, 'Z'}},
      {"a pair ending the record stays literal",
       Text("abcdefghijklmnoQQ"),
       {17, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'Q', 'Q'}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Compress(c.record), c.stored) << c.name;
  }
  Bytes distinct;
  for (int i = 0; i < 200; ++i) distinct.push_back(static_cast<uint8_t>('A' + i % 26));
  Bytes stored = Compress(distinct);
  ASSERT_EQ(stored.size(), 202u);
  EXPECT_EQ(stored[0], 127);
  EXPECT_EQ(stored[128], 73);
}

TEST(RecordCompression, UsesTheFilesSpaceAndZeroCharacters) {
  CompressionCharacters ebcdic{0x40, 0xF0};
  EXPECT_EQ(Compress(Cat(Repeat(0x40, 4), Repeat(0xF0, 3)), ebcdic), (Bytes{0x82, 0xC1}));
  // Under these characters an ASCII space pair is ordinary.
  EXPECT_EQ(Compress(Text("  "), ebcdic), (Bytes{2, ' ', ' '}));
}

TEST(RecordCompression, RoundTripsRandomRecordsWithinTheCapacity) {
  std::mt19937 random(7);
  // Under the file's own space and zero characters too: runs of them decode to them.
  for (CompressionCharacters chars : {CompressionCharacters{}, CompressionCharacters{0x40, 0xF0}}) {
    const uint8_t alphabet[] = {' ', '0', 0, 'A', 'B', 0xFF, 0x40, 0xF0};
    for (int trial = 0; trial < 2000; ++trial) {
      Bytes record(1 + random() % 600);
      for (auto& b : record) b = alphabet[random() % sizeof alphabet];
      Bytes stored = Compress(record, chars);
      ASSERT_LE(stored.size(), CompressedCapacity(static_cast<uint32_t>(record.size())));
      Bytes back(record.size());
      auto result = DecompressRecord(stored.data(), static_cast<uint32_t>(stored.size()), kDataCompressionOn, chars,
                                     back.data(), static_cast<uint32_t>(back.size()), 0);
      ASSERT_EQ(result.status, kFapSuccess);
      ASSERT_EQ(result.length, record.size());
      ASSERT_EQ(back, record);
      // Into half the room: the record's first half, cut.
      const uint32_t half = static_cast<uint32_t>(record.size() / 2);
      if (half == 0) continue;
      Bytes front(half);
      result = DecompressRecord(stored.data(), static_cast<uint32_t>(stored.size()), kDataCompressionOn, chars,
                                front.data(), half, 0);
      ASSERT_EQ(result.status, kStatusRecordCut);
      ASSERT_EQ(result.length, half);
      ASSERT_EQ(front, Bytes(record.begin(), record.begin() + half));
    }
  }
}

// The encoding steps taken one byte at a time, as they read.
Bytes ReferenceEncoding(const Bytes& record, CompressionCharacters chars) {
  Bytes out;
  size_t in = 0;
  const size_t length = record.size();
  auto special = [&](uint8_t c) { return c == chars.space || c == chars.zero || c == 0; };
  while (in < length) {
    const size_t r = length - in;
    const uint8_t c = record[in];
    if (r >= 2 && record[in + 1] == c) {
      uint8_t control = 0;
      size_t shortest = 2, longest = 0;
      bool carries = false;
      if (c == chars.space) {
        control = 0x80, longest = 65;
      } else if (c == chars.zero) {
        control = 0xC0, longest = 21;
      } else if (c == 0) {
        control = 0xD4, longest = 21;
      } else if (r >= 3 && record[in + 2] == c) {
        control = 0xE8, shortest = 3, longest = 26, carries = true;
      }
      if (longest != 0) {
        size_t run = 0;
        while (run < r && run < longest && record[in + run] == c) ++run;
        out.push_back(static_cast<uint8_t>(control + run - shortest));
        if (carries) out.push_back(c);
        in += run;
        continue;
      }
    }
    const size_t window = std::min<size_t>(r, 127);
    size_t n = 0;
    for (; n < window; ++n) {
      if (n == 0 || n + 1 >= window) continue;
      const uint8_t b = record[in + n];
      if (b == record[in + n + 1] && (special(b) || (n + 2 < window && b == record[in + n + 2]))) break;
    }
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), record.begin() + static_cast<std::ptrdiff_t>(in),
               record.begin() + static_cast<std::ptrdiff_t>(in + n));
    in += n;
  }
  return out;
}

// The stored bytes decode to `record` again.
void ExpectDecodesTo(const Bytes& stored, CompressionCharacters chars, const Bytes& record, const std::string& name) {
  const uint32_t length = static_cast<uint32_t>(record.size());
  Bytes back(length);
  const DecompressResult result = DecompressRecord(stored.data(), static_cast<uint32_t>(stored.size()),
                                                   kDataCompressionOn, chars, back.data(), length, 0);
  ASSERT_EQ(result.status, kFapSuccess) << name;
  ASSERT_EQ(result.length, length) << name;
  ASSERT_EQ(back, record) << name;
}

// Encodes `record` from an area of exactly its length into one of exactly its capacity
// followed by guard bytes, and checks what is stored against the reference steps, that the
// guard bytes are untouched and that decoding gives the record back.
void ExpectStoredAsTheStepsGive(const Bytes& record, CompressionCharacters chars, const std::string& name) {
  const uint32_t length = static_cast<uint32_t>(record.size());
  const uint32_t capacity = CompressedCapacity(length);
  constexpr uint32_t kGuard = 32;
  std::unique_ptr<uint8_t[]> in(new uint8_t[std::max<uint32_t>(length, 1)]);
  std::copy(record.begin(), record.end(), in.get());
  Bytes out(capacity + kGuard, 0xA5);
  const uint32_t stored = CompressRecord(in.get(), length, chars, out.data());
  ASSERT_LE(stored, capacity) << name;
  ASSERT_EQ(Bytes(out.begin() + capacity, out.end()), Bytes(kGuard, 0xA5)) << name << ": written past the capacity";
  out.resize(stored);
  ASSERT_EQ(out, ReferenceEncoding(record, chars)) << name;
  ExpectDecodesTo(out, chars, record, name);
}

// Distinct bytes, no two neighbours equal, none of them special.
Bytes Distinct(size_t n) {
  Bytes b;
  for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>('a' + i % 23));
  return b;
}

// Records of long literal stretches, pairs and triples at every distance from each other and
// from the 127-byte window's end, and runs of every length up to past the longest.
TEST(RecordCompression, StoresWhatTheStepsGiveByteByByte) {
  std::mt19937 random(11);
  const CompressionCharacters charSets[] = {{}, {0x40, 0xF0}, {0x00, 0x30}, {0x20, 0x20}};
  for (const CompressionCharacters& chars : charSets) {
    for (int trial = 0; trial < 3000; ++trial) {
      Bytes record;
      const size_t length = 1 + random() % 400;
      while (record.size() < length) {
        const uint32_t kind = random() % 8;
        if (kind < 4) {  // distinct bytes
          for (uint32_t n = random() % 40; n > 0; --n) record.push_back(static_cast<uint8_t>('a' + record.size() % 23));
        } else {
          const uint8_t kinds[] = {chars.space, chars.zero, 0, 'Q'};
          record.insert(record.end(), 1 + random() % 70, kinds[kind - 4]);
        }
      }
      record.resize(length);
      ASSERT_EQ(Compress(record, chars), ReferenceEncoding(record, chars)) << "trial " << trial;
    }
  }

  // Edge cases: runs of each kind at and around their shortest and longest lengths and the
  // eight-byte steps, after literals ending around the 127-byte window, and at the very end.
  struct EdgeCase {
    std::string name;
    Bytes record;
  };
  std::vector<EdgeCase> cases = {
      {"empty", {}},
      {"one byte", Text("x")},
      {"one space", Text(" ")},
      {"two bytes that differ", Text("xy")},
      {"alternating bytes", Text("abababababababababababababababababab")},
      {"alternating spaces", Text("a a a a a a a a a a a a a a a a a a a a")},
      {"alternating zero pairs and letters", Text("00a00b00c00d00e00f00g00h00i00j00k")},
      {"a space pair inside a literal", Cat(Cat(Distinct(20), Repeat(' ', 2)), Distinct(20))},
      {"a zero pair inside a literal", Cat(Cat(Distinct(20), Repeat('0', 2)), Distinct(20))},
      {"a nul pair inside a literal", Cat(Cat(Distinct(20), Repeat(0, 2)), Distinct(20))},
      {"ordinary pairs inside a literal", Text("abccdeffghiijkllmnooPQQrsstuvvw")},
      {"a pair at each of the first sixteen places",
       Text("aabbcddefgghijkklmnopqrrstuvwxyyzABCCDEFGHIJJKLMNOPQRSTTUVWXYZ")},
      {"a triple right after the first byte", Text("abbbcd")},
      {"a pair then a triple", Text("abbcccd")},
      {"a pair of specials at the very end", Cat(Distinct(30), Repeat('0', 2))},
      {"a triple at the very end", Cat(Distinct(30), Repeat('Q', 3))},
      {"a pair of ordinary bytes at the very end", Cat(Distinct(30), Repeat('Q', 2))},
      {"a pair of ordinary bytes then one more", Cat(Cat(Distinct(30), Repeat('Q', 2)), Text("R"))},
      {"bytes above 0x7F", Bytes{0x80, 0xFF, 0xFF, 0xFF, 0xFE, 0x81, 0x81, 0x00, 0x00, 0xFF}},
  };
  const uint8_t runBytes[] = {' ', '0', 0x00, 'Q', 0x40, 0xF0};
  const size_t runLengths[] = {1, 2, 3, 7, 8, 9, 10, 16, 17, 20, 21, 22, 25, 26, 27, 64, 65, 66, 130, 131};
  const size_t literalLengths[] = {0, 1, 2, 7, 8, 9, 16, 124, 125, 126, 127, 128, 129, 253, 254, 255, 256};
  for (uint8_t b : runBytes) {
    for (size_t n : runLengths) {
      const std::string run = std::to_string(n) + " of byte " + std::to_string(b);
      cases.push_back({run, Repeat(b, n)});
      cases.push_back({run + " between literals", Cat(Cat(Distinct(5), Repeat(b, n)), Distinct(5))});
      for (size_t literal : literalLengths)
        cases.push_back({std::to_string(literal) + " literal bytes then " + run, Cat(Distinct(literal), Repeat(b, n))});
    }
  }
  for (size_t literal : literalLengths)
    cases.push_back({std::to_string(literal) + " literal bytes", Distinct(literal)});
  // A pair or triple placed at each distance from the end of the first window.
  for (size_t at = 118; at <= 130; ++at) {
    for (uint8_t b : {uint8_t{' '}, uint8_t{'Q'}}) {
      for (size_t n : {2, 3}) {
        Bytes record = Distinct(140);
        for (size_t k = 0; k < n; ++k) record[at + k] = b;
        cases.push_back({std::to_string(n) + " of byte " + std::to_string(b) + " at " + std::to_string(at), record});
      }
    }
  }
  for (const CompressionCharacters& chars : charSets) {
    for (const EdgeCase& c : cases) ASSERT_NO_FATAL_FAILURE(ExpectStoredAsTheStepsGive(c.record, chars, c.name));
  }

  // Seeded random records of 0 to 600 bytes from small alphabets, so that runs are frequent.
  const std::vector<Bytes> alphabets = {
      {' ', 'A'}, {'0', 0x00, 'B'}, {'A', 'B'}, {' ', '0', 0x00, 'Q', 'R'}, {0x40, 0xF0, ' ', '0', 'Q'}, {'Q'},
  };
  for (const CompressionCharacters& chars : charSets) {
    for (const Bytes& alphabet : alphabets) {
      for (int trial = 0; trial < 400; ++trial) {
        Bytes record(random() % 601);
        for (auto& b : record) b = alphabet[random() % alphabet.size()];
        ASSERT_NO_FATAL_FAILURE(ExpectStoredAsTheStepsGive(record, chars, "random record " + std::to_string(trial)));
      }
      // Records longer than the encoder keeps on its stack.
      for (int trial = 0; trial < 10; ++trial) {
        Bytes record(1000 + random() % 3000);
        for (auto& b : record) b = alphabet[random() % alphabet.size()];
        ASSERT_NO_FATAL_FAILURE(ExpectStoredAsTheStepsGive(record, chars, "long record " + std::to_string(trial)));
      }
    }
  }
}

struct DecodeCase {
  const char* name;
  Bytes stored;
  uint8_t compression;
  uint32_t capacity;
  uint32_t minimum;
  FapStatus status;
  Bytes delivered;
};

TEST(RecordCompression, DecodingChecksTheStoredFormAndTheArea) {
  const DecodeCase cases[] = {
      {"control 0 is invalid", {0x00}, 2, 10, 0, kStatusBadCompressedRecord, {}},
      {"literal past the end", {3, 'a', 'b'}, 2, 10, 0, kStatusBadCompressedRecord, {}},
      {"repeat without its byte", {0xE8}, 2, 10, 0, kStatusBadCompressedRecord, {}},
      {"unknown compression value", {1, 'a'}, 3, 10, 0, kStatusBadCompressedRecord, {}},
      {"cut at a shorter area", {0x82, 2, 'a', 'b'}, 2, 5, 0, kStatusRecordCut, Text("    a")},
      {"uncompressed is cut too", Text("abcdef"), 1, 4, 0, kStatusRecordCut, Text("abcd")},
      {"below the minimum", {2, 'a', 'b'}, 2, 10, 3, kStatusRecordBelowMinimum, Text("ab")},
      {"exact fit", {0xD4, 0xC0}, 2, 4, 4, kFapSuccess, {0, 0, '0', '0'}},
  };
  for (const auto& c : cases) {
    Bytes out(c.capacity, 0xEE);
    auto result = DecompressRecord(c.stored.data(), static_cast<uint32_t>(c.stored.size()), c.compression, {},
                                   out.data(), c.capacity, c.minimum);
    EXPECT_EQ(result.status, c.status) << c.name;
    if (c.status == kStatusBadCompressedRecord) continue;
    out.resize(result.length);
    EXPECT_EQ(out, c.delivered) << c.name;
  }
}

// Decoding with room to read past the stored form and to write past the capacity delivers and
// answers what decoding without it does: on compressed records of every run kind, cut at
// every capacity, with stored forms cut short or damaged at a random byte, and with the
// stored bytes ending at the end of what may be read.
TEST(RecordCompression, DecodingWithSlackAnswersAsWithout) {
  std::mt19937 random(23);
  const uint8_t alphabet[] = {' ', '0', 0, 'A', 'B', 'C', 'Q', 'Q'};
  for (int trial = 0; trial < 3000; ++trial) {
    Bytes record(1 + random() % 200);
    for (size_t i = 0; i < record.size();) {
      const uint8_t b = alphabet[random() % sizeof alphabet];
      for (size_t n = 1 + random() % 30; n > 0 && i < record.size(); --n) record[i++] = b;
    }
    Bytes stored = Compress(record);
    switch (trial % 4) {
      case 1:
        stored.resize(random() % (stored.size() + 1));
        break;
      case 2:
        stored[random() % stored.size()] = static_cast<uint8_t>(random());
        break;
    }
    const uint32_t capacity =
        trial % 3 == 0 ? static_cast<uint32_t>(random() % (record.size() + 20)) : static_cast<uint32_t>(record.size());
    const uint32_t minimum = trial % 5 == 0 ? static_cast<uint32_t>(random() % (record.size() + 1)) : 0;
    Bytes plain(capacity + 1, 0xEE);
    const DecompressResult expected = DecompressRecord(stored.data(), static_cast<uint32_t>(stored.size()),
                                                       kDataCompressionOn, {}, plain.data(), capacity, minimum);
    for (uint32_t readable : {0u, 16u}) {
      // The stored bytes at the end of their buffer when nothing past them may be read.
      Bytes input(stored);
      input.resize(stored.size() + readable, 0xA5);
      Bytes padded(capacity + 16, 0xEE);
      const DecompressResult result =
          DecompressRecord(input.data(), static_cast<uint32_t>(stored.size()), kDataCompressionOn, {}, padded.data(),
                           capacity, minimum, DecodeSlack{readable, 16});
      ASSERT_EQ(result.status, expected.status) << "trial " << trial;
      ASSERT_EQ(result.length, expected.length) << "trial " << trial;
      if (result.status == kStatusBadCompressedRecord) continue;
      ASSERT_TRUE(std::equal(padded.begin(), padded.begin() + result.length, plain.begin())) << "trial " << trial;
    }
  }
}

// The stored form decoded one control byte and one output byte at a time, as the format reads;
// `ends` gets the output length after each run, uncut.
DecompressResult ReferenceDecoding(const Bytes& stored, uint8_t compression, CompressionCharacters chars,
                                   uint32_t capacity, uint32_t minimum, Bytes* out, std::vector<size_t>* ends) {
  out->clear();
  size_t total = 0;
  bool cut = false;
  auto put = [&](uint8_t b) {
    ++total;
    if (out->size() < capacity)
      out->push_back(b);
    else
      cut = true;
  };
  auto bad = [&] { return DecompressResult{kStatusBadCompressedRecord, static_cast<uint32_t>(out->size())}; };
  if (compression == kDataCompressionOff) {
    for (uint8_t b : stored) put(b);
  } else if (compression == kDataCompressionOn) {
    size_t at = 0;
    while (at < stored.size()) {
      const uint8_t control = stored[at++];
      const size_t left = stored.size() - at;
      if (control == 0x00) return bad();
      if (control < 0x80) {
        if (control > left) return bad();
        for (size_t k = 0; k < control; ++k) put(stored[at + k]);
        at += control;
      } else if (control < 0xC0) {
        for (size_t k = 0; k < control - 0x7Eu; ++k) put(chars.space);
      } else if (control < 0xD4) {
        for (size_t k = 0; k < control - 0xBEu; ++k) put(chars.zero);
      } else if (control < 0xE8) {
        for (size_t k = 0; k < control - 0xD2u; ++k) put(0x00);
      } else {
        if (left == 0) return bad();
        const uint8_t b = stored[at++];
        for (size_t k = 0; k < control - 0xE5u; ++k) put(b);
      }
      if (ends != nullptr) ends->push_back(total);
    }
  } else {
    return {kStatusBadCompressedRecord, 0};
  }
  const uint32_t length = static_cast<uint32_t>(out->size());
  if (length < minimum) return {kStatusRecordBelowMinimum, length};
  return {cut ? kStatusRecordCut : kFapSuccess, length};
}

// A page that may be used followed by one that may not be touched at all: bytes placed to end
// at the boundary fault when anything past them is read or written.
class GuardedPage {
 public:
  GuardedPage() {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    base_ = static_cast<uint8_t*>(p);
    if (mprotect(base_ + page_, page_, PROT_NONE) != 0) {
      munmap(base_, 2 * page_);
      base_ = nullptr;
    }
  }
  ~GuardedPage() {
    if (base_ != nullptr) munmap(base_, 2 * page_);
  }
  GuardedPage(const GuardedPage&) = delete;
  GuardedPage& operator=(const GuardedPage&) = delete;
  bool Ready() const { return base_ != nullptr; }
  size_t Size() const { return page_; }
  // The last `n` (at most Size()) bytes before the guard.
  uint8_t* Last(size_t n) const { return base_ + page_ - n; }

 private:
  size_t page_ = 0;
  uint8_t* base_ = nullptr;
};

// Stored forms for the decoders: compressed records, runs chosen one by one (short and long
// literals, fills and repeats, control 0), any bytes at all; then cut short or damaged.
Bytes RandomStoredForm(std::mt19937& random, CompressionCharacters chars) {
  Bytes stored;
  switch (random() % 4) {
    case 0: {
      const uint8_t alphabet[] = {chars.space, chars.zero, 0, 'A', 'B', 'C', 'Q', 'Q', '7'};
      Bytes record(1 + random() % 250);
      for (size_t i = 0; i < record.size();) {
        const uint8_t b = alphabet[random() % sizeof alphabet];
        for (size_t n = 1 + random() % 20; n > 0 && i < record.size(); --n) record[i++] = b;
      }
      stored = Compress(record, chars);
      break;
    }
    case 1:
    case 2:
      for (uint32_t runs = random() % 40; runs > 0; --runs) {
        uint32_t control = 0;
        switch (random() % 10) {
          case 0:
          case 1:
          case 2:
            control = 1 + random() % 16;
            break;
          case 3:
            control = 17 + random() % 111;
            break;
          case 4:
          case 5:
            control = (random() % 3 == 0 ? 0x80 : random() % 2 ? 0xC0 : 0xD4) + random() % 15;
            break;
          case 6:
            control = 0x80 + random() % 0x68;
            break;
          case 7:
            control = 0xE8 + random() % 24;
            break;
          case 8:
            control = random() % 256;
            break;
          default:
            control = random() % 50 == 0 ? 0 : 1 + random() % 8;
        }
        stored.push_back(static_cast<uint8_t>(control));
        const uint32_t follows = control >= 0xE8 ? 1 : control < 0x80 ? control : 0;
        for (uint32_t k = 0; k < follows; ++k) stored.push_back(static_cast<uint8_t>(random()));
      }
      break;
    default:
      stored.resize(random() % 80);
      for (auto& b : stored) b = static_cast<uint8_t>(random());
  }
  if (!stored.empty()) {
    switch (random() % 6) {
      case 0:
        stored.resize(random() % stored.size());
        break;
      case 1:
        stored[random() % stored.size()] = static_cast<uint8_t>(random());
        break;
    }
  }
  return stored;
}

// Both decoders deliver and answer what the runs read one by one give, on stored forms that
// are sound, cut short or damaged, into areas cut at a run's end and one byte to either
// side, with every slack to read past the stored form up to past a short run and to write
// past the area; nothing is read or written past what they are told may be.
TEST(RecordCompression, DecodingAnswersAsTheRunsReadOneByOne) {
  GuardedPage input, output;
  ASSERT_TRUE(input.Ready() && output.Ready());
  std::mt19937 random(41);
  const CompressionCharacters charSets[] = {{}, {0x40, 0xF0}, {0x20, 0x20}, {0x00, 0x30}, {0xFF, 0x80}};
  for (int trial = 0; trial < 3000; ++trial) {
    const CompressionCharacters chars = charSets[trial % 5];
    const uint8_t compression = trial % 50 == 0 ? kDataCompressionOff : trial % 97 == 0 ? 3 : kDataCompressionOn;
    const Bytes stored = RandomStoredForm(random, chars);
    const uint32_t storedLength = static_cast<uint32_t>(stored.size());
    Bytes whole;
    std::vector<size_t> ends;
    ReferenceDecoding(stored, compression, chars, 1u << 20, 0, &whole, &ends);
    std::vector<uint32_t> capacities = {0, static_cast<uint32_t>(whole.size() + 1 + random() % 40)};
    if (!ends.empty()) {
      const size_t at = ends[random() % ends.size()];
      for (size_t c = at > 0 ? at - 1 : 0; c <= at + 1; ++c) capacities.push_back(static_cast<uint32_t>(c));
    }
    for (const uint32_t capacity : capacities) {
      const uint32_t minimum = trial % 7 == 0 ? static_cast<uint32_t>(random() % (capacity + 2u)) : 0;
      Bytes expectedBytes;
      const DecompressResult expected =
          ReferenceDecoding(stored, compression, chars, capacity, minimum, &expectedBytes, nullptr);
      const std::string what = "trial " + std::to_string(trial) + " capacity " + std::to_string(capacity);
      for (uint32_t readable = 0; readable <= 17; ++readable) {
        for (const uint32_t writable : {0u, 15u, 16u}) {
          const bool plain = readable == 0 && writable == 0;
          ASSERT_LE(storedLength + readable, input.Size());
          ASSERT_LE(capacity + writable, output.Size());
          uint8_t* const in = input.Last(storedLength + readable);
          std::copy(stored.begin(), stored.end(), in);
          for (uint32_t k = 0; k < readable; ++k) in[storedLength + k] = static_cast<uint8_t>(random());
          uint8_t* const out = output.Last(capacity + writable);
          std::fill(out, out + capacity + writable, 0xEE);
          const DecompressResult result =
              plain ? DecompressRecord(in, storedLength, compression, chars, out, capacity, minimum)
                    : DecompressRecord(in, storedLength, compression, chars, out, capacity, minimum,
                                       DecodeSlack{readable, writable});
          ASSERT_EQ(result.status, expected.status) << what << " readable " << readable << " writable " << writable;
          ASSERT_EQ(result.length, expected.length) << what << " readable " << readable << " writable " << writable;
          if (result.status == kStatusBadCompressedRecord) continue;
          ASSERT_EQ(Bytes(out, out + result.length), expectedBytes)
              << what << " readable " << readable << " writable " << writable;
        }
      }
    }
  }
}

// The encoder stores what the earlier one did, byte for byte and at the same length, and
// decodes back: on seeded records from small alphabets, in runs of random lengths (long and
// short runs of spaces, zeros, nuls and other bytes next to literals), of every length up to
// 300 and some up to the largest record, under every set of characters the tests use. Records
// that fit a page end at a guard page, so that reading past them faults; nothing is written
// past the capacity.
TEST(RecordCompression, StoresWhatTheEarlierEncoderStored) {
  GuardedPage input;
  ASSERT_TRUE(input.Ready());
  std::mt19937 random(53);
  const CompressionCharacters charSets[] = {{}, {0x40, 0xF0}, {0x00, 0x30}, {0x20, 0x20}, {0xFF, 0x80}, {0x30, 0x00}};
  auto expectAsEarlier = [&](const Bytes& record, CompressionCharacters chars, const std::string& name) {
    const uint32_t length = static_cast<uint32_t>(record.size());
    const uint32_t capacity = CompressedCapacity(length);
    std::unique_ptr<uint8_t[]> heap;
    uint8_t* in = nullptr;
    if (length <= input.Size()) {
      in = input.Last(length);
    } else {
      heap.reset(new uint8_t[length]);
      in = heap.get();
    }
    std::copy(record.begin(), record.end(), in);
    constexpr uint32_t kGuard = 32;
    Bytes expected(capacity + kGuard, 0xA5), out(capacity + kGuard, 0xA5);
    const uint32_t expectedLength = earlier::EarlierCompressRecord(in, length, chars, expected.data());
    const uint32_t stored = CompressRecord(in, length, chars, out.data());
    ASSERT_EQ(stored, expectedLength) << name;
    ASSERT_EQ(Bytes(out.begin() + capacity, out.end()), Bytes(kGuard, 0xA5)) << name << ": written past the capacity";
    out.resize(stored);
    expected.resize(expectedLength);
    ASSERT_EQ(out, expected) << name;
    ExpectDecodesTo(out, chars, record, name);
  };
  // Runs of 1 to a few times the longest, so that they are split and leave every remainder.
  auto makeRecord = [&](const Bytes& alphabet, size_t length) {
    const uint32_t longestRuns[] = {1, 3, 9, 30, 90};
    const uint32_t longest = longestRuns[random() % std::size(longestRuns)];
    Bytes record;
    while (record.size() < length)
      record.insert(record.end(), 1 + random() % longest, alphabet[random() % alphabet.size()]);
    record.resize(length);
    return record;
  };
  for (const CompressionCharacters& chars : charSets) {
    const std::vector<Bytes> alphabets = {
        {chars.space, 'A'},
        {chars.zero, 0x00, 'B'},
        {'A', 'B'},
        {chars.space, chars.zero, 0x00, 'Q', 'R'},
        {0x40, 0xF0, ' ', '0', 0x00, 'Q'},
        {'Q'},
        {chars.space},
        {'1', '2', '3', '4', '5', '6', '7', '8', '9', 'R', 'E', chars.zero, chars.space},
    };
    for (size_t a = 0; a < alphabets.size(); ++a) {
      const std::string kind = "alphabet " + std::to_string(a) + " characters " + std::to_string(chars.space) + "," +
                               std::to_string(chars.zero) + " length ";
      for (size_t length = 0; length <= 300; ++length)
        ASSERT_NO_FATAL_FAILURE(
            expectAsEarlier(makeRecord(alphabets[a], length), chars, kind + std::to_string(length)));
      for (const size_t length : {size_t{1023}, size_t{1024}, size_t{1025}, 4096 - 1 - random() % 2000, size_t{65535},
                                  size_t{20000 + random() % 40000}}) {
        ASSERT_NO_FATAL_FAILURE(
            expectAsEarlier(makeRecord(alphabets[a], length), chars, kind + std::to_string(length)));
      }
    }
  }
}

TEST(RecordTranslation, UsesEachHalfAndRejectsCharactersAboveTheTable) {
  uint8_t table[512];
  for (int i = 0; i < 256; ++i) {
    table[i] = static_cast<uint8_t>(255 - i);
    table[256 + 255 - i] = static_cast<uint8_t>(i);
  }
  Bytes in = Text("AZ"), mid(2), back(2);
  ASSERT_EQ(TranslateRecordForFile(table, 255, in.data(), 2, mid.data()), kFapSuccess);
  EXPECT_EQ(mid, (Bytes{255 - 'A', 255 - 'Z'}));
  ASSERT_EQ(TranslateRecordForProgram(table, 255, mid.data(), 2, back.data()), kFapSuccess);
  EXPECT_EQ(back, in);
  EXPECT_EQ(TranslateRecordForFile(table, 'Y', in.data(), 2, mid.data()), kStatusCharacterOutOfTable);
}

}  // namespace
}  // namespace zep::engine
