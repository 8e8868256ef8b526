#include "engine/files/indexed/store/compress.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace zep::engine {

namespace {

constexpr uint32_t kMaxLiteral = 127;

struct RunRule {
  uint8_t control;    // control byte of the shortest run
  uint32_t shortest;  // run length that control stands for
  uint32_t longest;
  bool carriesByte;  // the repeated byte follows the control byte
};

constexpr RunRule kSpaceRun{0x80, 2, 65, false};
constexpr RunRule kZeroRun{0xC0, 2, 21, false};
constexpr RunRule kNulRun{0xD4, 2, 21, false};
constexpr RunRule kRepeatRun{0xE8, 3, 26, true};

bool IsSpecial(uint8_t c, CompressionCharacters chars) { return c == chars.space || c == chars.zero || c == 0x00; }

inline uint64_t Load8(const uint8_t* p) {
  uint64_t v = 0;
  std::memcpy(&v, p, 8);
  return v;
}

// The index of the lowest-addressed nonzero byte of a nonzero word.
inline uint32_t FirstNonzeroByte(uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) return static_cast<uint32_t>(std::countr_zero(v)) / 8;
  return static_cast<uint32_t>(std::countl_zero(v)) / 8;
}

// The high bit of each zero byte of v, and only of those.
inline uint64_t ZeroBytes(uint64_t v) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  return ~(((v & kLow7) + kLow7) | v | kLow7);
}

// Bytes equal to p[0] from p on (at least 1, at most min(remaining, limit)), eight a step.
uint32_t EqualRunLength(const uint8_t* p, uint32_t remaining, uint32_t limit) {
  const uint32_t stop = std::min(remaining, limit);
  const uint64_t fill = 0x0101010101010101ULL * p[0];
  uint32_t n = 1;
  for (; n + 8 <= stop; n += 8)
    if (uint64_t differ = Load8(p + n) ^ fill) return n + FirstNonzeroByte(differ);
  while (n < stop && p[n] == p[0]) ++n;
  return n;
}

// Length of the literal run starting at `p` (at least 1, at most the window). The run can end
// only at a byte equal to the next one: the next such byte is found eight bytes a step.
uint32_t LiteralRunLength(const uint8_t* p, uint32_t remaining, CompressionCharacters chars) {
  const uint32_t window = std::min(remaining, kMaxLiteral);
  uint32_t n = 1;  // the first byte is always taken
  while (n < window) {
    if (n + 8 < window) {
      const uint64_t pairs = ZeroBytes(Load8(p + n) ^ Load8(p + n + 1));
      if (pairs == 0) {
        n += 8;
        continue;
      }
      n += FirstNonzeroByte(pairs);
    }
    if (n + 1 < window && p[n] == p[n + 1]) {
      if (IsSpecial(p[n], chars)) break;
      if (n + 2 < window && p[n] == p[n + 2]) break;
    }
    ++n;
  }
  return n;
}

}  // namespace

uint32_t CompressRecord(const uint8_t* record, uint32_t length, CompressionCharacters chars, uint8_t* out) {
  uint32_t in = 0;
  uint32_t stored = 0;
  while (in < length) {
    const uint8_t* p = record + in;
    uint32_t remaining = length - in;
    if (remaining >= 2 && p[0] == p[1]) {
      const RunRule* rule = nullptr;
      if (p[0] == chars.space)
        rule = &kSpaceRun;
      else if (p[0] == chars.zero)
        rule = &kZeroRun;
      else if (p[0] == 0x00)
        rule = &kNulRun;
      else if (remaining >= 3 && p[0] == p[2])
        rule = &kRepeatRun;
      if (rule != nullptr) {
        uint32_t run = EqualRunLength(p, remaining, rule->longest);
        out[stored++] = static_cast<uint8_t>(rule->control + (run - rule->shortest));
        if (rule->carriesByte) out[stored++] = p[0];
        in += run;
        continue;
      }
    }
    uint32_t literal = LiteralRunLength(p, remaining, chars);
    out[stored++] = static_cast<uint8_t>(literal);
    std::memcpy(out + stored, p, literal);
    stored += literal;
    in += literal;
  }
  return stored;
}

namespace {

// The short runs of the padded decoding: literals of 1-16 bytes and fills of 2-16 spaces,
// zeros or nuls. kShortCount gives their output length and every other control a length no
// record can take, so that one test of the output length picks the short step.
constexpr uint32_t kNotShort = 0x40000000;
constexpr uint32_t kShortLimit = 16;
struct ShortRunTable {
  uint32_t count[256];
  uint8_t fill[256];  // 0 literal, else the fill word's index (1 space, 2 zero, 3 nul)
};
constexpr ShortRunTable MakeShortRunTable() {
  ShortRunTable t{};
  for (uint32_t c = 0; c < 256; ++c) {
    uint32_t n = kNotShort;
    uint8_t fill = 0;
    if (c >= 0x01 && c <= kShortLimit) {
      n = c;
    } else if (c >= 0x80 && c < 0xC0) {
      n = c - 0x7E, fill = 1;
    } else if (c >= 0xC0 && c < 0xD4) {
      n = c - 0xBE, fill = 2;
    } else if (c >= 0xD4 && c < 0xE8) {
      n = c - 0xD2, fill = 3;
    }
    t.count[c] = n <= kShortLimit ? n : kNotShort;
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

// Decodes a compressed stored form of which kShortLimit bytes past `end` may be read, into
// `out`, of which kShortLimit bytes past the capacity may be written. A short run that fits
// the capacity takes one 16-byte step; the bytes it writes past the run are written again by
// the next run or lie past the record. Anything else decodes as DecompressRecord does.
DecompressResult DecodePadded(const uint8_t* at, const uint8_t* const end, CompressionCharacters chars,
                              uint8_t* const out, const size_t capacity, bool* cut) {
  // The length is kept in a local: stores through `out` may alias anything in memory. Its
  // width is the pointer's, so that it indexes `out` as it is.
  size_t length = 0;
  size_t beforeLiteral = 0;
  const uint64_t fills[4] = {0, 0x0101010101010101ull * chars.space, 0x0101010101010101ull * chars.zero, 0};
  while (at < end) {
    const uint8_t control = *at++;
    const size_t n = kShortRuns.count[control];
    uint8_t* const to = out + length;
    if (length + n <= capacity) {
      if (const uint8_t fill = kShortRuns.fill[control]) {
        std::memcpy(to, &fills[fill], 8);
        std::memcpy(to + 8, &fills[fill], 8);
        length += n;
        continue;
      }
      // A literal: one that runs past the stored bytes ends the loop past `end`, which is
      // answered below, with the length before it.
      std::memcpy(to, at, kShortLimit);
      at += n;
      beforeLiteral = length;
      length += n;
      continue;
    }
    StoredRun run;
    if (!TakeStoredRun(control, &at, end, chars, &run))
      return {kStatusBadCompressedRecord, static_cast<uint32_t>(length)};
    length += PutStoredRun(run, to, static_cast<uint32_t>(capacity - length), cut);
  }
  if (at > end) return {kStatusBadCompressedRecord, static_cast<uint32_t>(beforeLiteral)};
  return {kFapSuccess, static_cast<uint32_t>(length)};
}

}  // namespace

DecompressResult DecompressRecord(const uint8_t* stored, uint32_t storedLength, uint8_t compression,
                                  CompressionCharacters chars, uint8_t* out, uint32_t capacity,
                                  uint32_t minimumLength, DecodeSlack slack) {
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
