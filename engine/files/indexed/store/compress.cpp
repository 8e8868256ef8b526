#include "engine/files/indexed/store/compress.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zep::engine {

namespace {

constexpr uint32_t kMaxLiteral = 127;

// Eight bytes from p, the byte at p in the low-order position whatever the machine's order.
inline uint64_t LoadLow8(const uint8_t* p) {
  uint64_t v = 0;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

bool IsSpecial(uint8_t c, CompressionCharacters chars) { return c == chars.space || c == chars.zero || c == 0x00; }

// The encoder works on a copy of the record followed by kEncodePad bytes alternating between
// the complement of its last byte and that byte: no pair, triple or run reaches past the end,
// and the loads of stop bits up to 32 bytes on from a byte of the record need no test.
constexpr uint32_t kEncodePad = 48;
constexpr uint32_t kEncodeOnStack = 1024;
constexpr uint32_t kStopWindow = 16;

// Finds where runs start: byte k equals byte k + 1 and is a space, zero or nul or equals byte
// k + 2 as well. Such a stop ends a literal, and a step that starts at one is a run.
class StopFinder {
 public:
#if defined(__SSE2__)
  explicit StopFinder(CompressionCharacters chars)
      : space_(_mm_set1_epi8(static_cast<char>(chars.space))), zero_(_mm_set1_epi8(static_cast<char>(chars.zero))) {}
#else
  explicit StopFinder(CompressionCharacters chars) : chars_(chars) {}
#endif

  // Bit k set where p + k is a stop, for k below kStopWindow; reads kStopWindow + 2 bytes.
  uint32_t At(const uint8_t* p) const {
#if defined(__SSE2__)
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
    const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v0, space_), _mm_cmpeq_epi8(v0, zero_)),
                                         _mm_cmpeq_epi8(v0, _mm_setzero_si128()));
    const __m128i stop = _mm_and_si128(_mm_cmpeq_epi8(v0, v1), _mm_or_si128(special, _mm_cmpeq_epi8(v1, v2)));
    return static_cast<uint32_t>(_mm_movemask_epi8(stop));
#else
    uint32_t bits = 0;
    for (uint32_t k = 0; k < kStopWindow; ++k)
      if (p[k] == p[k + 1] && (IsSpecial(p[k], chars_) || p[k + 2] == p[k])) bits |= 1u << k;
    return bits;
#endif
  }

 private:
#if defined(__SSE2__)
  __m128i space_;
  __m128i zero_;
#else
  CompressionCharacters chars_;
#endif
};

// The length of a literal at p with no stop in its first 2 * kStopWindow bytes: up to the next stop
// or the end of its 127-byte window (`window`, the bytes left if fewer), of which the pair and
// the third byte must be inside.
[[gnu::noinline]] uint32_t LongLiteral(const uint8_t* p, uint32_t window, CompressionCharacters chars) {
  const StopFinder stops(chars);
  uint32_t literal = 2 * kStopWindow;
  while (literal < window) {
    const uint32_t bits = stops.At(p + literal);
    if (bits != 0) {
      literal += static_cast<uint32_t>(std::countr_zero(bits));
      break;
    }
    literal += kStopWindow;
  }
  literal = std::min(literal, window);
  // In a full window a stop at 125 ends the literal only as a pair of spaces, zeros or nuls
  // (its third byte lies outside), and one at 126 does not (its pair does).
  if (window == kMaxLiteral && literal >= kMaxLiteral - 2 &&
      !(literal == kMaxLiteral - 2 && IsSpecial(p[literal], chars)))
    literal = kMaxLiteral;
  return literal;
}

// The length of a run of the byte whose eight copies are `pattern` at p, of which the first
// eight bytes are that byte, up to `longest`.
[[gnu::noinline]] uint32_t LongRun(const uint8_t* p, uint64_t pattern, uint32_t longest) {
  uint32_t run = 8;
  for (;;) {
    const uint64_t differ = LoadLow8(p + run) ^ pattern;
    if (differ != 0) {
      run += static_cast<uint32_t>(std::countr_zero(differ)) / 8;
      break;
    }
    run += 8;
    if (run >= longest) break;
  }
  return std::min(run, longest);
}

// Encodes the `length` (> 0) bytes at p, followed by kEncodePad bytes as above. A step at a
// stop is a run: of spaces, zeros or nuls (in that order of preference, when the characters
// coincide) if its byte is one, else of a byte repeated; it lasts while the byte repeats, up to
// its longest. Any other step is a literal, ending at the next stop or its 127-byte window. A
// literal ended by a stop is followed by a run without testing for one.
uint32_t Encode(const uint8_t* const p, const uint32_t length, const CompressionCharacters chars, uint8_t* const out) {
  const StopFinder stops(chars);
  // The run kinds are tested figures first: a zero character that is also the space is given a
  // value no byte takes. A nul reaches its test only when it is neither character.
  const uint32_t zeroKey = chars.zero == chars.space ? 0x100 : chars.zero;
  const uint64_t spaces = 0x0101010101010101ull * chars.space;
  const uint64_t zeros = 0x0101010101010101ull * chars.zero;
  // A literal ending at or before this leaves room for its sixteen-byte steps: the capacity is
  // at least length + 1.
  const uint8_t* const stepsEnd = length + 1 > kStopWindow ? out + length + 1 - kStopWindow : out;
  const uint8_t* const end = p + length;
  const uint8_t* at = p;
  uint8_t* o = out;
  for (;;) {
    const uint32_t stopsHere = stops.At(at);
    if ((stopsHere & 1) == 0) {
      if (stopsHere != 0) {
        // A short literal, ended by a stop before the record's last byte.
        const uint32_t literal = static_cast<uint32_t>(std::countr_zero(stopsHere));
        o[0] = static_cast<uint8_t>(literal);
        if (o + literal <= stepsEnd)
          std::memcpy(o + 1, at, kStopWindow);
        else
          std::memcpy(o + 1, at, literal);
        o += 1 + literal;
        at += literal;
      } else {
        // No stop in sixteen bytes: the literal ends at the record's end if that is near, at a
        // stop of the next sixteen bytes (well within its window), or is looked for further.
        const uint32_t left = static_cast<uint32_t>(end - at);
        uint32_t literal = left;
        if (left > kStopWindow) {
          const uint32_t stopsNext = stops.At(at + kStopWindow);
          if (stopsNext != 0)
            literal = kStopWindow + static_cast<uint32_t>(std::countr_zero(stopsNext));
          else if (left > 2 * kStopWindow)
            literal = LongLiteral(at, std::min(left, kMaxLiteral), chars);
        }
        o[0] = static_cast<uint8_t>(literal);
        if (o + literal <= stepsEnd) {
          for (uint32_t k = 0; k < literal; k += 16) std::memcpy(o + 1 + k, at + k, 16);
        } else {
          std::memcpy(o + 1, at, literal);
        }
        o += 1 + literal;
        at += literal;
        if (at >= end) break;
        continue;
      }
    }
    // A run: its length is where its first eight bytes first differ from its byte's pattern.
    const uint32_t c = at[0];
    const uint64_t here = LoadLow8(at);
    uint32_t run;
    if (c == zeroKey) {
      const uint64_t differ = here ^ zeros;
      run = differ != 0 ? static_cast<uint32_t>(std::countr_zero(differ)) / 8 : LongRun(at, zeros, 21);
      o[0] = static_cast<uint8_t>(0xC0 - 2 + run);
      o += 1;
    } else if (c == chars.space) {
      const uint64_t differ = here ^ spaces;
      run = differ != 0 ? static_cast<uint32_t>(std::countr_zero(differ)) / 8 : LongRun(at, spaces, 65);
      o[0] = static_cast<uint8_t>(0x80 - 2 + run);
      o += 1;
    } else if (c == 0x00) {
      run = here != 0 ? static_cast<uint32_t>(std::countr_zero(here)) / 8 : LongRun(at, 0, 21);
      o[0] = static_cast<uint8_t>(0xD4 - 2 + run);
      o += 1;
    } else {
      // A repeat's control byte and its byte: there is room for two bytes before any run.
      const uint64_t pattern = 0x0101010101010101ull * c;
      const uint64_t differ = here ^ pattern;
      run = differ != 0 ? static_cast<uint32_t>(std::countr_zero(differ)) / 8 : LongRun(at, pattern, 26);
      o[0] = static_cast<uint8_t>(0xE8 - 3 + run);
      o[1] = static_cast<uint8_t>(c);
      o += 2;
    }
    at += run;
    if (at >= end) break;
  }
  return static_cast<uint32_t>(o - out);
}

}  // namespace

// The record is encoded from a padded copy, so that no load of sixteen bytes has to be tested
// against the end of the record.
uint32_t CompressRecord(const uint8_t* record, uint32_t length, CompressionCharacters chars, uint8_t* out) {
  if (length == 0) return 0;
  uint8_t bytesOnStack[kEncodeOnStack + kEncodePad];
  uint8_t* copy = bytesOnStack;
  if (length > kEncodeOnStack) {
    thread_local std::vector<uint8_t> large;
    if (large.size() < length + kEncodePad) large.resize(length + kEncodePad);
    copy = large.data();
  }
  std::memcpy(copy, record, length);
  const uint8_t last = record[length - 1];
  const uint8_t alternating[2] = {static_cast<uint8_t>(~last), last};
  uint16_t pair = 0;
  std::memcpy(&pair, alternating, 2);
  const uint64_t pad = 0x0001000100010001ull * pair;
  for (uint32_t k = 0; k < kEncodePad; k += 8) std::memcpy(copy + length + k, &pad, 8);
  return Encode(copy, length, chars, out);
}

namespace {

// The short runs of the padded decoding: literals of 1-16 bytes, fills of 2-16 spaces, zeros
// or nuls and 3-16 copies of a byte. `count` gives their output length and every other control
// a length no record can take, so that one test of the output length picks the short step;
// `fillCount` and `literalCount` do the same for short fills alone and short literals alone.
constexpr uint32_t kNotShort = 0x40000000;
constexpr uint32_t kShortLimit = 16;
struct ShortRunTable {
  uint32_t count[256];
  uint32_t fillCount[256];
  uint32_t literalCount[256];
  // 0 literal, kRepeatedByte a repeat, else where the fill's 16 bytes lie in the decoder's
  // patterns
  uint8_t fill[256];
};
constexpr uint8_t kRepeatedByte = 1;
constexpr uint32_t kSpacePattern = 16;
constexpr uint32_t kZeroPattern = 32;
constexpr uint32_t kNulPattern = 48;
constexpr ShortRunTable MakeShortRunTable() {
  ShortRunTable t{};
  for (uint32_t c = 0; c < 256; ++c) {
    uint32_t n = kNotShort;
    uint8_t fill = 0;
    if (c >= 0x01 && c <= kShortLimit) {
      n = c;
    } else if (c >= 0x80 && c < 0xC0) {
      n = c - 0x7E, fill = kSpacePattern;
    } else if (c >= 0xC0 && c < 0xD4) {
      n = c - 0xBE, fill = kZeroPattern;
    } else if (c >= 0xD4 && c < 0xE8) {
      n = c - 0xD2, fill = kNulPattern;
    } else if (c >= 0xE8) {
      n = c - 0xE5, fill = kRepeatedByte;
    }
    t.count[c] = n <= kShortLimit ? n : kNotShort;
    t.fillCount[c] = fill >= kSpacePattern ? t.count[c] : kNotShort;
    t.literalCount[c] = fill == 0 ? t.count[c] : kNotShort;
    t.fill[c] = fill;
  }
  return t;
}
constexpr ShortRunTable kShortRuns = MakeShortRunTable();

// A run as its control byte gives it on the general road: `count` bytes copied from `from`, or
// `count` copies of `fill` when from is null.
struct StoredRun {
  const uint8_t* from = nullptr;
  uint8_t fill = 0;
  uint32_t count = 0;
};

// Reads the run of `control`, its literal or repeated byte taken from *at on. False for a
// damaged run: a 0x00 control, or a literal or repeated byte reaching past `end`.
inline bool TakeStoredRun(uint8_t control, const uint8_t** at, const uint8_t* end, CompressionCharacters chars,
                          StoredRun* run) {
  *run = {};
  if (control == 0x00) return false;
  if (control < 0x80) {
    if (control > end - *at) return false;
    run->from = *at;
    run->count = control;
    *at += control;
  } else if (control < 0xC0) {
    run->fill = chars.space;
    run->count = control - 0x7Eu;
  } else if (control < 0xD4) {
    run->fill = chars.zero;
    run->count = control - 0xBEu;
  } else if (control < 0xE8) {
    run->count = control - 0xD2u;
  } else {
    if (*at >= end) return false;
    run->fill = *(*at)++;
    run->count = control - 0xE5u;
  }
  return true;
}

// Writes the run at `to`, cut to `room` bytes (then *cut is set); answers the bytes written.
inline uint32_t PutStoredRun(const StoredRun& run, uint8_t* to, uint32_t room, bool* cut) {
  uint32_t n = run.count;
  if (n > room) {
    n = room;
    *cut = true;
  }
  if (n == 0) return 0;
  if (run.from != nullptr)
    std::memcpy(to, run.from, n);
  else
    std::memset(to, run.fill, n);
  return n;
}

// The status of a record decoded whole: below the file's minimum, or cut at the capacity.
DecompressResult Finished(DecompressResult result, uint32_t minimumLength, bool cut) {
  if (result.length < minimumLength) {
    result.status = kStatusRecordBelowMinimum;
  } else if (cut) {
    result.status = kStatusRecordCut;
  }
  return result;
}

// Fills `patterns` at kSpacePattern, kZeroPattern and kNulPattern with 16 spaces, zeros and
// nuls.
inline void MakeFillPatterns(CompressionCharacters chars, uint8_t* patterns) {
#if defined(__SSE2__)
  // Both characters broadcast from one register: s s z z, then s s s s z z z z.
  __m128i both = _mm_cvtsi32_si128(chars.space | chars.zero << 8);
  both = _mm_unpacklo_epi8(both, both);
  both = _mm_unpacklo_epi16(both, both);
  _mm_store_si128(reinterpret_cast<__m128i*>(patterns + kSpacePattern), _mm_shuffle_epi32(both, 0x00));
  _mm_store_si128(reinterpret_cast<__m128i*>(patterns + kZeroPattern), _mm_shuffle_epi32(both, 0x55));
  _mm_store_si128(reinterpret_cast<__m128i*>(patterns + kNulPattern), _mm_setzero_si128());
#else
  std::memset(patterns + kSpacePattern, chars.space, 16);
  std::memset(patterns + kZeroPattern, chars.zero, 16);
  std::memset(patterns + kNulPattern, 0x00, 16);
#endif
}

// The length the runs from `at` on give before the first one that is damaged or reaches past
// `end`, none of them cut.
uint32_t LengthBeforeDamage(const uint8_t* at, const uint8_t* const end, CompressionCharacters chars) {
  uint32_t length = 0;
  StoredRun run;
  while (at < end) {
    const uint8_t control = *at++;
    if (!TakeStoredRun(control, &at, end, chars, &run)) break;
    length += run.count;
  }
  return length;
}

// One run on the general road, its control byte read and the rest of the stored form from
// `at` on, written at `to` with `room` bytes left: where the stored form goes on (null for a
// damaged run) and the bytes written. Kept out of the short steps' loop, whose state then
// stays in registers.
struct LongStep {
  const uint8_t* at = nullptr;
  uint32_t written = 0;
};
[[gnu::noinline]] LongStep DecodeLongRun(uint8_t control, const uint8_t* at, const uint8_t* end,
                                         CompressionCharacters chars, uint8_t* to, uint32_t room, bool* cut) {
  StoredRun run;
  if (!TakeStoredRun(control, &at, end, chars, &run)) return {};
  const uint32_t written = PutStoredRun(run, to, room, cut);
  return {at, written};
}

// Decodes a compressed stored form of which kShortLimit bytes past `end` may be read, into
// `out`, of which kShortLimit bytes past the capacity may be written. A short run that fits
// the capacity takes one 16-byte step; the bytes it writes past the run are written again by
// the next run or lie past the record. A short fill followed by a short literal, the usual
// pair in records of figures and text, takes one step for both when both fit. Anything else
// decodes as DecompressRecord does.
DecompressResult DecodePadded(const uint8_t* const stored, const uint8_t* const end, CompressionCharacters chars,
                              uint8_t* const out, const size_t capacity, bool* cut) {
  // Where the next run goes and the room left there are kept in locals: stores through `out`
  // may alias anything in memory. The room's width is the pointer's.
  uint8_t* to = out;
  size_t room = capacity;
  const uint8_t* at = stored;
  alignas(16) uint8_t patterns[64];
  MakeFillPatterns(chars, patterns);
  // A pair is taken where its second control byte lies before `end`, so that its literal's
  // 16-byte step reads no further than a single literal's.
  const uint8_t* const pairsEnd = at < end ? end - 1 : end;
  for (;;) {
    while (at < pairsEnd) {
      const size_t fillCount = kShortRuns.fillCount[at[0]];
      const size_t literalCount = kShortRuns.literalCount[at[1]];
      // Two kNotShort counts sum to no more than 2^31: the sum does not wrap.
      const size_t both = fillCount + literalCount;
      if (both > room) break;
      std::memcpy(to, patterns + kShortRuns.fill[at[0]], 16);
      std::memcpy(to + fillCount, at + 2, kShortLimit);
      to += both;
      room -= both;
      at += 2 + literalCount;
    }
    if (at >= end) break;
    const uint8_t control = *at++;
    const size_t n = kShortRuns.count[control];
    if (n <= room) {
      const uint8_t fill = kShortRuns.fill[control];
      if (fill == 0) {
        // A literal: one that runs past the stored bytes ends the loop past `end`.
        std::memcpy(to, at, kShortLimit);
        at += n;
      } else if (fill != kRepeatedByte) {
        std::memcpy(to, patterns + fill, 16);
      } else {
        if (at >= end) return {kStatusBadCompressedRecord, static_cast<uint32_t>(to - out)};
        const uint64_t repeated = 0x0101010101010101ull * *at++;
        std::memcpy(to, &repeated, 8);
        std::memcpy(to + 8, &repeated, 8);
      }
      to += n;
      room -= n;
      continue;
    }
    const LongStep step = DecodeLongRun(control, at, end, chars, to, static_cast<uint32_t>(room), cut);
    if (step.at == nullptr) return {kStatusBadCompressedRecord, static_cast<uint32_t>(to - out)};
    at = step.at;
    to += step.written;
    room -= step.written;
  }
  // A short literal taken past the stored bytes is the first damaged run, and no run before it
  // was cut (no short run follows a cut one): the length is what the runs before it give.
  if (at > end) return {kStatusBadCompressedRecord, LengthBeforeDamage(stored, end, chars)};
  return {kFapSuccess, static_cast<uint32_t>(to - out)};
}

}  // namespace

DecompressResult DecompressRecord(const uint8_t* stored, uint32_t storedLength, uint8_t compression,
                                  CompressionCharacters chars, uint8_t* out, uint32_t capacity, uint32_t minimumLength,
                                  DecodeSlack slack) {
  if (compression != kDataCompressionOn || slack.writable < kShortLimit || capacity >= kNotShort)
    return DecompressRecord(stored, storedLength, compression, chars, out, capacity, minimumLength);
  // Stored bytes that end too near the end of what may be read are decoded from a padded copy.
  const uint8_t* from = stored;
  if (slack.readable < kShortLimit) {
    thread_local std::vector<uint8_t> padded;
    if (padded.size() < storedLength + kShortLimit) padded.resize(storedLength + kShortLimit);
    if (storedLength != 0) std::memcpy(padded.data(), stored, storedLength);
    from = padded.data();
  }
  bool cut = false;
  DecompressResult result = DecodePadded(from, from + storedLength, chars, out, capacity, &cut);
  if (result.status) return result;
  return Finished(result, minimumLength, cut);
}

DecompressResult DecompressRecord(const uint8_t* stored, uint32_t storedLength, uint8_t compression,
                                  CompressionCharacters chars, uint8_t* out, uint32_t capacity,
                                  uint32_t minimumLength) {
  DecompressResult result;
  bool cut = false;
  if (compression == kDataCompressionOff) {
    result.length = PutStoredRun({stored, 0, storedLength}, out, capacity, &cut);
  } else if (compression == kDataCompressionOn) {
    // The length is kept in a local: stores through `out` may alias anything in memory.
    const uint8_t* at = stored;
    const uint8_t* const end = stored + storedLength;
    uint32_t length = 0;
    const uint64_t spaces = 0x0101010101010101ull * chars.space;
    const uint64_t zeros = 0x0101010101010101ull * chars.zero;
    const uint64_t nuls = 0;
    while (at < end) {
      const uint8_t control = *at++;
      // Runs are mostly a few bytes: a literal or fill run of at most 8 takes one 8-byte
      // step, without a library call, when the step stays within the output (and the stored
      // bytes, for a literal); the bytes it writes past the run are written again by the next
      // run or lie past the record.
      if (capacity - length >= 8) {
        uint8_t* to = out + length;
        const uint64_t* pattern = nullptr;
        uint32_t n = 0;
        if (control - 1u < 8u) {
          if (end - at >= 8) {
            std::memcpy(to, at, 8);
            at += control;
            length += control;
            continue;
          }
        } else if (control - 0x80u < 7u) {
          pattern = &spaces;
          n = control - 0x7Eu;
        } else if (control - 0xC0u < 7u) {
          pattern = &zeros;
          n = control - 0xBEu;
        } else if (control - 0xD4u < 7u) {
          pattern = &nuls;
          n = control - 0xD2u;
        } else if (control - 0xE8u < 6u && at < end) {
          const uint64_t repeated = 0x0101010101010101ull * *at++;
          std::memcpy(to, &repeated, 8);
          length += control - 0xE5u;
          continue;
        }
        if (pattern != nullptr) {
          std::memcpy(to, pattern, 8);
          length += n;
          continue;
        }
      }
      StoredRun run;
      if (!TakeStoredRun(control, &at, end, chars, &run)) return {kStatusBadCompressedRecord, length};
      length += PutStoredRun(run, out + length, capacity - length, &cut);
    }
    result.length = length;
  } else {
    return {kStatusBadCompressedRecord, 0};
  }
  return Finished(result, minimumLength, cut);
}

namespace {

FapStatus Translate(const uint8_t* half, uint32_t highestValid, const uint8_t* in, uint32_t length, uint8_t* out) {
  for (uint32_t i = 0; i < length; ++i) {
    if (in[i] > highestValid) return kStatusCharacterOutOfTable;
    out[i] = half[in[i]];
  }
  return kFapSuccess;
}

}  // namespace

FapStatus TranslateRecordForFile(const uint8_t* table, uint32_t highestValid, const uint8_t* in, uint32_t length,
                                 uint8_t* out) {
  return Translate(table, highestValid, in, length, out);
}

FapStatus TranslateRecordForProgram(const uint8_t* table, uint32_t highestValid, const uint8_t* in, uint32_t length,
                                    uint8_t* out) {
  return Translate(table + 256, highestValid, in, length, out);
}

}  // namespace zep::engine
