// The pattern engine: a recursive-descent compiler into linked byte-code nodes, a breadth-first
// matcher over a deque of states, the check of compiled patterns from outside and their
// rewrite for translated index keys.
#include "engine/base/pattern_engine.h"

#include <array>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/base/memory_cells.h"

namespace zep::engine {

namespace {

using Bitmap = std::array<uint8_t, 32>;

// Deque entries are 32-bit words of three kinds. Node offsets and count values come from 16-bit
// fields, so they stay below 0x10000 and leave the high bits free. A counter carries this flag, so
// a count of 3 is stored as 0x400003, and Next can tell where the counters of one state stop.
constexpr uint32_t kCountFlag = 0x400000;
// Separates the states that still have to look at the current character from those gathered behind
// it for the next one. It has no kCountFlag bit, so it is not taken for a counter.
constexpr uint32_t kScanMarker = 0x800000;
// 4,194,304 entries. The same limit bounds the deque and, separately, the words of counted states
// remembered for one character.
constexpr uint32_t kDefaultStateLimit = 4u << 20;
constexpr size_t kInitialBuffer = 1024;
constexpr size_t kInitialDeque = 400;

// ---- Character sets ----

struct Range {
  uint8_t first, last;
};

// Bits run from the most significant down: 0x41 lands in byte 8 (65 / 8) under mask 0x40 (0x80 >>
// 1). The compiled sets use the same order, so a bitmap can be copied into a node as it is. The
// loop counter is wider than a byte because a range ending at 0xFF would otherwise wrap and not
// end.
Bitmap SetOf(std::initializer_list<Range> ranges) {
  Bitmap b{};
  for (Range r : ranges)
    for (unsigned c = r.first; c <= r.last; ++c) b[c / 8] |= uint8_t(0x80u >> (c % 8));
  return b;
}

bool Has(const Bitmap& b, unsigned c) { return (b[c / 8] & (0x80u >> (c % 8))) != 0; }
void Add(Bitmap& b, unsigned c) { b[c / 8] |= uint8_t(0x80u >> (c % 8)); }

const Bitmap& SpaceSet() {
  static const Bitmap b = SetOf({{0x09, 0x0A}, {0x0D, 0x0D}, {0x20, 0x20}});
  return b;
}
const Bitmap& NameStartSet() {
  static const Bitmap b = SetOf({{0x3A, 0x3A},
                                 {0x41, 0x5A},
                                 {0x5F, 0x5F},
                                 {0x61, 0x7A},
                                 {0xAA, 0xAA},
                                 {0xB5, 0xB5},
                                 {0xBA, 0xBA},
                                 {0xC0, 0xD6},
                                 {0xD8, 0xF6},
                                 {0xF8, 0xFF}});
  return b;
}
const Bitmap& NameSet() {
  static const Bitmap b = SetOf({{0x2D, 0x2E},
                                 {0x30, 0x3A},
                                 {0x41, 0x5A},
                                 {0x5F, 0x5F},
                                 {0x61, 0x7A},
                                 {0xAA, 0xAA},
                                 {0xB5, 0xB5},
                                 {0xB7, 0xB7},
                                 {0xBA, 0xBA},
                                 {0xC0, 0xD6},
                                 {0xD8, 0xF6},
                                 {0xF8, 0xFF}});
  return b;
}
const Bitmap& DigitSet() {
  static const Bitmap b = SetOf({{0x30, 0x39}});
  return b;
}
const Bitmap& WordSet() {
  static const Bitmap b = SetOf({{0x30, 0x39},
                                 {0x41, 0x5A},
                                 {0x61, 0x7A},
                                 {0xAA, 0xAA},
                                 {0xB2, 0xB3},
                                 {0xB5, 0xB5},
                                 {0xB9, 0xBA},
                                 {0xBC, 0xBE},
                                 {0xC0, 0xD6},
                                 {0xD8, 0xF6},
                                 {0xF8, 0xFF}});
  return b;
}

// A name usable in \p{...} with the codes it covers. Escape compares names exactly, including
// case.
struct Category {
  const char* name;
  Bitmap members;
};

// The 36 categories in their table order, then the two blocks (named after "Is").
const std::vector<Category>& Categories() {
  // Built once, on first use. The order matters to more than lookup: UpperLetters and LowerLetters
  // take entries 1 and 2 by position, so new entries must go behind those.
  static const std::vector<Category> table = [] {
    // For categories without a member among the 256 codes. Such a name still compiles, to a set
    // that matches nothing, instead of being refused as unknown.
    const Bitmap none{};
    const Bitmap letters = SetOf({{0x41, 0x5A},
                                  {0x61, 0x7A},
                                  {0xAA, 0xAA},
                                  {0xB5, 0xB5},
                                  {0xBA, 0xBA},
                                  {0xC0, 0xD6},
                                  {0xD8, 0xF6},
                                  {0xF8, 0xFF}});
    const Bitmap lu = SetOf({{0x41, 0x5A}, {0xC0, 0xD6}, {0xD8, 0xDE}});
    const Bitmap ll = SetOf({{0x61, 0x7A}, {0xAA, 0xAA}, {0xB5, 0xB5}, {0xBA, 0xBA}, {0xDF, 0xF6}, {0xF8, 0xFF}});
    const Bitmap n = SetOf({{0x30, 0x39}, {0xB2, 0xB3}, {0xB9, 0xB9}, {0xBC, 0xBE}});
    const Bitmap nd = SetOf({{0x30, 0x39}});
    const Bitmap no = SetOf({{0xB2, 0xB3}, {0xB9, 0xB9}, {0xBC, 0xBE}});
    const Bitmap p = SetOf({{0x21, 0x23},
                            {0x25, 0x2A},
                            {0x2C, 0x2F},
                            {0x3A, 0x3B},
                            {0x3F, 0x40},
                            {0x5B, 0x5D},
                            {0x5F, 0x5F},
                            {0x7B, 0x7B},
                            {0x7D, 0x7D},
                            {0xA1, 0xA1},
                            {0xAB, 0xAB},
                            {0xAD, 0xAD},
                            {0xB7, 0xB7},
                            {0xBB, 0xBB},
                            {0xBF, 0xBF}});
    const Bitmap po = SetOf({{0x21, 0x23},
                             {0x25, 0x27},
                             {0x2A, 0x2A},
                             {0x2C, 0x2C},
                             {0x2E, 0x2F},
                             {0x3A, 0x3B},
                             {0x3F, 0x40},
                             {0x5C, 0x5C},
                             {0xA1, 0xA1},
                             {0xB7, 0xB7},
                             {0xBF, 0xBF}});
    const Bitmap z = SetOf({{0x20, 0x20}, {0xA0, 0xA0}});
    const Bitmap s = SetOf({{0x24, 0x24},
                            {0x2B, 0x2B},
                            {0x3C, 0x3E},
                            {0x5E, 0x5E},
                            {0x60, 0x60},
                            {0x7C, 0x7C},
                            {0x7E, 0x7E},
                            {0xA2, 0xA9},
                            {0xAC, 0xAC},
                            {0xAE, 0xB1},
                            {0xB4, 0xB4},
                            {0xB6, 0xB6},
                            {0xB8, 0xB8},
                            {0xD7, 0xD7},
                            {0xF7, 0xF7}});
    const Bitmap sm = SetOf({{0x2B, 0x2B},
                             {0x3C, 0x3E},
                             {0x7C, 0x7C},
                             {0x7E, 0x7E},
                             {0xAC, 0xAC},
                             {0xB1, 0xB1},
                             {0xD7, 0xD7},
                             {0xF7, 0xF7}});
    const Bitmap sc = SetOf({{0x24, 0x24}, {0xA2, 0xA5}});
    const Bitmap sk = SetOf({{0x5E, 0x5E}, {0x60, 0x60}, {0xA8, 0xA8}, {0xAF, 0xAF}, {0xB4, 0xB4}, {0xB8, 0xB8}});
    const Bitmap so = SetOf({{0xA6, 0xA7}, {0xA9, 0xA9}, {0xAE, 0xAE}, {0xB0, 0xB0}, {0xB6, 0xB6}});
    const Bitmap c = SetOf({{0x00, 0x1F}, {0x7F, 0x9F}});
    return std::vector<Category>{
        {"L", letters},
        {"Lu", lu},
        {"Ll", ll},
        {"Lt", none},
        {"Lm", none},
        {"Lo", none},
        {"M", none},
        {"Mn", none},
        {"Mc", none},
        {"Me", none},
        {"N", n},
        {"Nd", nd},
        {"Nl", none},
        {"No", no},
        {"P", p},
        {"Pc", SetOf({{0x5F, 0x5F}})},
        {"Pd", SetOf({{0x2D, 0x2D}, {0xAD, 0xAD}})},
        {"Ps", SetOf({{0x28, 0x28}, {0x5B, 0x5B}, {0x7B, 0x7B}})},
        {"Pe", SetOf({{0x29, 0x29}, {0x5D, 0x5D}, {0x7D, 0x7D}})},
        {"Pi", SetOf({{0xAB, 0xAB}})},
        {"Pf", SetOf({{0xBB, 0xBB}})},
        {"Po", po},
        {"Z", z},
        {"Zs", z},
        {"Zl", none},
        {"Zp", none},
        {"S", s},
        {"Sm", sm},
        {"Sc", sc},
        {"Sk", sk},
        {"So", so},
        {"C", c},
        {"Cc", c},
        {"Cf", none},
        {"Co", none},
        {"Cn", none},
        {"IsBasicLatin", SetOf({{0x00, 0x7F}})},
        {"IsLatin-1Supplement", SetOf({{0x80, 0xFF}})},
    };
  }();
  return table;
}

const Bitmap& UpperLetters() { return Categories()[1].members; }
// Wider than the codes that have an upper-case partner: 0xDF or 0xFF is in here, but
// PatternUpperCase returns it unchanged.
const Bitmap& LowerLetters() { return Categories()[2].members; }

// ---- Engine-wide state ----

struct PatternState {
  std::vector<uint8_t> compiled;  // the compile buffer; its size is the compiled length
  std::vector<uint8_t> spare;
  std::vector<uint32_t> deque;  // circular
  size_t head = 0, count = 0;
  uint32_t matchStatus = 0;
  uint32_t errorPosition = 0, startPosition = 0;
  uint32_t stateLimit = kDefaultStateLimit;
};

// One instance serves compile, match and rewrite, and no lock is taken here, so calls from several
// threads must be kept apart by the caller.
PatternState& State() {
  static PatternState state;
  return state;
}

// Links and repeat counts are stored high byte first: 0x01 0x2C reads as 300. Put16 is the
// matching writer and drops bits above the low 16.
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

// Size of the node at `at`, or 0 when it is unknown or does not fit the pattern.
size_t NodeSize(const uint8_t* pattern, size_t length, size_t at) {
  if (at >= length) return 0;
  size_t size = 0;
  switch (pattern[at]) {
    case kPatStart:
    case kPatAny:
    case kPatNothing:
      size = 3;
      break;
    case kPatChar:
      size = 4;
      break;
    case kPatAlternate:
    case kPatStar:
    case kPatPlus:
    case kPatOptional:
      size = 5;
      break;
    case kPatSet:
    case kPatNotSet:
      // The byte count of a set sits at offset 3, so that byte must lie inside the pattern before
      // it is read.
      if (at + 4 > length) return 0;
      size = 4 + size_t{pattern[at + 3]};
      break;
    case kPatCount:
    case kPatAtLeast:
      size = 7;
      break;
    case kPatRange:
      size = 9;
      break;
    case kPatEnd:
    case kPatCounter:
      size = 1;
      break;
    default:
      return 0;
  }
  // A node cut off by the end of the pattern counts as unknown, so a caller that gets a nonzero
  // size may read the whole node.
  return at + size <= length ? size : 0;
}

// Number of links of a node (the first at byte 1, the second at byte 3).
int LinkCount(uint8_t code) {
  switch (code) {
    case kPatAlternate:
    case kPatStar:
    case kPatPlus:
    case kPatOptional:
    case kPatCount:
    case kPatRange:
    case kPatAtLeast:
      return 2;
    case kPatEnd:
    case kPatCounter:
      return 0;
    default:
      return 1;
  }
}

// ---- Compiler ----

class Compiler {
 public:
  // The first character is scanned here, so ch_ and width_ are valid before Run starts. The text
  // is borrowed and must outlive the compiler.
  Compiler(const uint8_t* text, size_t length, std::vector<uint8_t>& out) : text_(text), end_(length), out_(out) {
    Scan();
  }

  // Code goes out front to back: start node, expression, end node. An unfinished exit points at
  // the end of the code so far, which is just where the end node then lands, so those exits need
  // no patching. For "a" this gives start at 0, the character node at 3 linking to 7, and the end
  // node at 7, 8 bytes in total. After a failure the buffer holds partial code.
  int Run() {
    out_.clear();
    if (!Emit(kPatStart, 3)) return error_;
    uint32_t entry = 0;
    if (!Expression(&entry)) return error_;
    // Expression stops before the end only at a ")" that no group opened, as in "a)".
    if (!AtEnd()) {
      Fail(21, pos_);
      return error_;
    }
    if (!Emit(kPatEnd, 1)) return error_;
    // The entry is known only after the expression is compiled, since loops and alternations are
    // placed behind the code they control. For "a*" it is 7, the star node, not 3.
    Put16(&out_[1], entry);
    return 0;
  }
  uint32_t errorPosition = 0, startPosition = 0;

 private:
  // Scanner.
  void Scan() {
    // Zero width is the end mark. The character value cannot serve for that, because a zero byte
    // in the text is an ordinary character.
    width_ = 0;
    ch_ = 0;
    if (pos_ >= end_) return;
    ch_ = text_[pos_];
    width_ = 1;
    // The shortest references, such as "&lt;" and "&#9;", take four bytes. With less text left, or
    // when nothing below fits, the "&" stands for itself with width 1.
    if (ch_ != '&' || end_ - pos_ < 4) return;
    const uint8_t* p = text_ + pos_ + 1;
    const size_t rest = end_ - pos_ - 1;
    auto named = [&](const char* name, uint8_t value) {
      const size_t n = std::strlen(name);
      if (rest >= n && std::memcmp(p, name, n) == 0) {
        ch_ = value;
        // The name length already counts the semicolon; the extra one is for the ampersand, so
        // "&lt;" has width 4.
        width_ = n + 1;
        return true;
      }
      return false;
    };
    if (p[0] == '#') {
      size_t i = 1;
      const bool hex = i < rest && p[i] == 'x';
      if (hex) ++i;
      const size_t digitsStart = i;
      unsigned value = 0;
      for (; i < rest; ++i) {
        const uint8_t d = p[i];
        int v = -1;
        if (d >= '0' && d <= '9')
          v = d - '0';
        else if (hex && d >= 'a' && d <= 'f')
          v = d - 'a' + 10;
        else if (hex && d >= 'A' && d <= 'F')
          v = d - 'A' + 10;
        if (v < 0) break;
        // Keeps the low 8 bits at each step, so a long number cannot overflow: "&#321;" goes 3,
        // 32, 321 & 0xFF = 65 and yields "A".
        value = (value * (hex ? 16 : 10) + unsigned(v)) & 0xFF;
      }
      // Needs at least one digit and the closing semicolon; otherwise the "&" stays a plain
      // character and the "#" is scanned next.
      if (i > digitsStart && i < rest && p[i] == ';') {
        ch_ = uint8_t(value);
        // Counts the ampersand, the i characters after it and the semicolon: in "&#65;" i is 3 and
        // the width is 5.
        width_ = i + 2;
      }
      return;
    }
    // The first name that fits ends the chain. The grammar sees only the decoded value, so a
    // reference to an operator character acts as that operator: "&#42;" repeats the item before it
    // just as "*" does.
    named("amp;", '&') || named("lt;", '<') || named("gt;", '>') || named("quot;", '"') || named("apos;", '\'');
  }
  // Steps by the raw width, so a whole reference is passed as one character. At the end the width
  // is 0 and the call changes nothing.
  void Advance() {
    pos_ += width_;
    Scan();
  }
  bool AtEnd() const { return width_ == 0; }
  bool Is(uint8_t c) const { return !AtEnd() && ch_ == c; }
  // The character after the current one (0 with no width at the end).
  bool PeekNext(uint8_t* c) {
    // Looks ahead by really advancing and then restoring the three scanner fields, because the
    // next character may itself be a reference several bytes wide.
    const size_t savePos = pos_, saveWidth = width_;
    const uint8_t saveCh = ch_;
    Advance();
    const bool present = !AtEnd();
    *c = ch_;
    pos_ = savePos;
    width_ = saveWidth;
    ch_ = saveCh;
    return present;
  }

  // Returns false so that callers can fail and return in one statement. Both positions count raw
  // text bytes from 1: the first is where scanning stood, the second where the faulty construct
  // began.
  bool Fail(int code, size_t start) {
    error_ = code;
    errorPosition = uint32_t(pos_ + 1);
    startPosition = uint32_t(start + 1);
    return false;
  }

  // Emission.
  uint32_t Here() const { return uint32_t(out_.size()); }
  // Appends a zeroed node whose first link points just past it, so code runs on into whatever is
  // emitted next until Redirect moves the link. A second link stays 0 and must be filled in by the
  // caller. Growing the buffer can move it, so callers keep offsets, not pointers.
  bool Emit(uint8_t code, size_t size) {
    const size_t at = out_.size();
    if (at + size > kMaxCompiledPattern) return Fail(26, pos_);
    try {
      if (out_.capacity() < at + size) {
        size_t capacity = out_.capacity() < kInitialBuffer ? kInitialBuffer : out_.capacity();
        while (capacity < at + size) capacity *= 2;
        // The capped capacity still holds the new node, since the size test above has already
        // passed.
        if (capacity > kMaxCompiledPattern) capacity = kMaxCompiledPattern;
        out_.reserve(capacity);
      }
      out_.resize(at + size, 0);
    } catch (const std::bad_alloc&) {
      return Fail(7, pos_);
    }
    out_[at] = code;
    if (LinkCount(code) > 0) Put16(&out_[at + 1], uint32_t(at + size));
    return true;
  }
  // First links in [from, to) pointing at `target` now point at `to`.
  void Redirect(uint32_t from, uint32_t to, uint32_t target, uint32_t replacement) {
    // Moves from node to node, so `from` must be the start of one. Second links are left alone:
    // they lead back into loop bodies or to the first branch of an alternation, not out of the
    // code.
    for (size_t at = from; at < to;) {
      const size_t size = NodeSize(out_.data(), out_.size(), at);
      if (size == 0) return;
      if (LinkCount(out_[at]) > 0 && Get16(&out_[at + 1]) == target) Put16(&out_[at + 1], replacement);
      at += size;
    }
  }

  bool EmitSet(const Bitmap& bits, bool negated) {
    // Stores a set without its trailing zero bytes. A negated set holding just "a" (0x61, byte 12)
    // needs 13 bitmap bytes, 17 in all. An empty set keeps no bitmap bytes.
    uint8_t code = negated ? kPatNotSet : kPatSet;
    Bitmap b = bits;
    size_t n = 32;
    while (n > 0 && b[n - 1] == 0) --n;
    // When the last byte is full there is nothing to trim, so the complement is stored under the
    // opposite code. For 0x80 to 0xFF the complement fills bytes 0 to 15, which gives a 20-byte
    // node instead of 36.
    if (n == 32 && b[31] == 0xFF) {
      for (uint8_t& byte : b) byte = uint8_t(~byte);
      code = code == kPatSet ? kPatNotSet : kPatSet;
      while (n > 0 && b[n - 1] == 0) --n;
    }
    const uint32_t at = Here();
    if (!Emit(code, 4 + n)) return false;
    out_[at + 3] = uint8_t(n);
    std::memcpy(&out_[at + 4], b.data(), n);
    return true;
  }

  // Grammar.
  bool Expression(uint32_t* entry) {
    // Where the first branch begins. The redirect below starts here for each further branch,
    // because the exits of earlier branches point at the end of the code, which is where the next
    // alternation node is placed.
    const uint32_t start = Here();
    if (!Branch(entry)) return false;
    while (Is('|')) {
      Advance();
      if (*entry == Here()) {
        // An empty first branch gets a node of its own, so that the alternation never links
        // to itself.
        if (!Emit(kPatNothing, 3)) return false;
      }
      const uint32_t alternation = Here();
      if (!Emit(kPatAlternate, 5)) return false;
      uint32_t second = 0;
      if (!Branch(&second)) return false;
      const uint32_t endOfB = Here();
      // The first link leads to the new branch, the second to what came before it. "a|b" compiles
      // to "a" at 3, the alternation at 7, "b" at 12 and the end node at 16, with links 12 and 3.
      Put16(&out_[alternation + 1], second);
      Put16(&out_[alternation + 3], *entry);
      // Without this the first branch would run into the alternation node and start over. In "a|b"
      // the link of "a" moves from 7 to 16.
      Redirect(start, alternation, alternation, endOfB);
      *entry = alternation;
    }
    return true;
  }

  bool Branch(uint32_t* entry) {
    // Exits that point at the end of the code so far lie in the last piece that has code:
    // joining a piece redirects them into it.
    uint32_t lastWithCode = Here();
    bool first = true;
    // Runs at least once so that an empty branch reaches Item, which decides what it means: no
    // code at the end of the text, a nothing node before "|", error 21 before ")".
    do {
      const uint32_t pieceStart = Here();
      uint32_t pieceEntry = 0;
      if (!Piece(&pieceEntry)) return false;
      if (first) {
        *entry = pieceEntry;
        first = false;
      } else {
        // The previous exits point at the start of this piece, but a piece may be entered
        // elsewhere. In "ab*" the link of "a" moves from 7, the "b", to 11, the star; otherwise
        // one "b" would be required.
        Redirect(lastWithCode, pieceStart, pieceStart, pieceEntry);
        // The branch had no code up to now, so its entry was just the place where this piece
        // starts and must follow the real entry.
        if (*entry == pieceStart) *entry = pieceEntry;
      }
      if (Here() != pieceStart) lastWithCode = pieceStart;
    } while (!AtEnd() && !Is(')') && !Is('|'));
    return true;
  }

  bool Piece(uint32_t* entry) {
    // The item's code lies in [p, q) and its open exits point at q. The loop node is placed at q,
    // so those exits reach it without patching, and only the cases that need something else
    // redirect them.
    const uint32_t p = Here();
    if (!Item(entry)) return false;
    if (AtEnd()) return true;
    uint32_t minimum = 0, maximum = 0;
    bool unbounded = false;
    switch (ch_) {
      case '*':
        unbounded = true;
        Advance();
        break;
      case '+':
        minimum = 1;
        unbounded = true;
        Advance();
        break;
      case '?':
        maximum = 1;
        Advance();
        break;
      case '{':
        if (!Braces(&minimum, &maximum, &unbounded)) return false;
        break;
      default:
        return true;
    }
    const uint32_t q = Here();
    const uint32_t e = *entry;
    if (p == q) return true;  // a quantified empty item stays empty
    // "{0}" and "{0,0}" drop the body that was already emitted and leave a nothing node in its
    // place.
    if (!unbounded && maximum == 0) {
      out_.resize(p);
      if (!Emit(kPatNothing, 3)) return false;
      *entry = p;
      return true;
    }
    // Also reached by "{0,}". The body exits lead back to the star, and entering at the star
    // allows zero passes. The first link, set by Emit, leaves the loop.
    if (unbounded && minimum == 0) {
      if (!Emit(kPatStar, 5)) return false;
      Put16(&out_[q + 3], e);
      *entry = q;
    } else if (unbounded && minimum == 1) {
      // Same shape as the star, but the entry stays at the body, so one pass is made before the
      // choice.
      if (!Emit(kPatPlus, 5)) return false;
      Put16(&out_[q + 3], e);
    } else if (!unbounded && minimum == 0 && maximum == 1) {
      if (!Emit(kPatOptional, 5)) return false;
      Put16(&out_[q + 3], e);
      // Moves the body exits past the node. Left at q they would return to the choice and the item
      // could repeat.
      Redirect(p, q, q, q + 5);
      *entry = q;
    } else if (!unbounded && minimum == 1 && maximum == 1) {
      // unchanged
    } else {
      // Counted loops take two nodes: this one starts a count at 0, the next one tests it.
      // "a{2,3}" gives "a" at 3, the counter at 7, the range node at 8 and the end node at 17.
      if (!Emit(kPatCounter, 1)) return false;
      const uint32_t node = q + 1;
      if (!unbounded && minimum == maximum) {
        if (!Emit(kPatCount, 7)) return false;
        Put16(&out_[node + 5], minimum);
      } else if (!unbounded) {
        if (!Emit(kPatRange, 9)) return false;
        Put16(&out_[node + 5], minimum);
        Put16(&out_[node + 7], maximum);
      } else {
        if (!Emit(kPatAtLeast, 7)) return false;
        Put16(&out_[node + 5], minimum);
      }
      Put16(&out_[node + 3], e);
      // The body returns to the testing node, not to the counter node; otherwise each pass would
      // start a fresh count and the loop could not finish.
      Redirect(p, q, q, node);
      *entry = q;
    }
    return true;
  }

  // The caller supplies the error codes, as a missing or too large number is reported differently
  // for the minimum and the maximum.
  bool Number(uint32_t* value, int noDigit, int tooBig, size_t start) {
    if (AtEnd() || ch_ < '0' || ch_ > '9') return Fail(noDigit, start);
    uint32_t v = 0;
    while (!AtEnd() && ch_ >= '0' && ch_ <= '9') {
      v = v * 10 + uint32_t(ch_ - '0');
      // Tested after each digit, so the 32-bit value cannot overflow and the result fits the
      // 16-bit field of the node.
      if (v > 65535) return Fail(tooBig, start);
      Advance();
    }
    *value = v;
    return true;
  }

  // Accepts {n}, {n,} and {n,m}. For {n,} the maximum stays 0 and has no meaning, so Piece looks
  // at `unbounded` before using it. "{,5}" fails with 17 because the minimum needs a digit.
  bool Braces(uint32_t* minimum, uint32_t* maximum, bool* unbounded) {
    const size_t start = pos_;
    Advance();
    if (!Number(minimum, 17, 18, start)) return false;
    if (Is('}')) {
      *maximum = *minimum;
      Advance();
      return true;
    }
    if (!Is(',')) return Fail(8, start);
    Advance();
    if (Is('}')) {
      *unbounded = true;
      Advance();
      return true;
    }
    if (!Number(maximum, 15, 16, start)) return false;
    if (!Is('}')) return Fail(8, start);
    if (*maximum < *minimum) return Fail(14, start);
    Advance();
    return true;
  }

  bool Item(uint32_t* entry) {
    *entry = Here();
    if (AtEnd()) return true;
    const size_t start = pos_;
    switch (ch_) {
      case '.':
        Advance();
        return Emit(kPatAny, 3);
      case '(': {
        Advance();
        // "()" emits nothing: the entry stays at the current end of the code, and the other
        // methods recognise an empty item by that.
        if (Is(')')) {
          Advance();
          return true;
        }
        // The nested expression sets its own entry, which may lie behind the start of its code.
        if (!Expression(entry)) return false;
        if (!Is(')')) return Fail(10, start);
        Advance();
        return true;
      }
      case '[': {
        Advance();
        Bitmap bits{};
        bool negated = false;
        if (!Class(&bits, &negated, start)) return false;
        return EmitSet(bits, negated);
      }
      case '\\': {
        Advance();
        uint8_t c = 0;
        Bitmap bits{};
        bool negated = false, multi = false;
        if (!Escape(&c, &bits, &negated, &multi, start)) return false;
        if (multi) return EmitSet(bits, negated);
        return EmitChar(c);
      }
      case '|':
        // The bar is not consumed here; Expression needs to see it to begin the next branch.
        return Emit(kPatNothing, 3);
      case ')':
        return Fail(21, start);
      case ']':
        return Fail(20, start);
      case '}':
        return Fail(19, start);
      // Piece takes one quantifier after an item, so a quantifier seen here has nothing to repeat.
      // That covers "*a" as well as the second star in "a**".
      case '*':
        return Fail(22, start);
      case '+':
        return Fail(23, start);
      case '?':
        return Fail(24, start);
      case '{':
        return Fail(25, start);
      default: {
        const uint8_t c = ch_;
        Advance();
        return EmitChar(c);
      }
    }
  }

  bool EmitChar(uint8_t c) {
    const uint32_t at = Here();
    if (!Emit(kPatChar, 4)) return false;
    out_[at + 3] = c;
    return true;
  }

  // After the backslash: a single character (multi false) or a set.
  bool Escape(uint8_t* c, Bitmap* bits, bool* negated, bool* multi, size_t start) {
    // The scanner already stands on the character after the backslash. On success that character,
    // or the whole category name, has been consumed.
    if (AtEnd()) return Fail(6, start);
    const uint8_t e = ch_;
    *multi = false;
    switch (e) {
      case 'n':
        *c = 10;
        Advance();
        return true;
      case 'r':
        *c = 13;
        Advance();
        return true;
      case 't':
        *c = 9;
        Advance();
        return true;
      case '\\':
      case '|':
      case '.':
      case '-':
      case '^':
      case '?':
      case '*':
      case '+':
      case '{':
      case '}':
      case '(':
      case ')':
      case '[':
      case ']':
        *c = e;
        Advance();
        return true;
      default:
        break;
    }
    const Bitmap* set = nullptr;
    // Folds the letter to lower case; the original decides below whether the set is negated, so \d
    // and \D share one entry.
    switch (e | 0x20) {
      case 's':
        set = &SpaceSet();
        break;
      case 'i':
        set = &NameStartSet();
        break;
      case 'c':
        set = &NameSet();
        break;
      case 'd':
        set = &DigitSet();
        break;
      case 'w':
        set = &WordSet();
        break;
      case 'p':
        break;
      default:
        return Fail(6, start);
    }
    *multi = true;
    *negated = e >= 'A' && e <= 'Z';
    Advance();
    if (set != nullptr) {
      *bits = *set;
      return true;
    }
    // Category escape.
    if (!Is('{')) return Fail(12, start);
    Advance();
    std::string name;
    // Category names have one or two letters. A closing brace in second place ends a one-letter
    // name such as "L".
    for (int i = 0; i < 2; ++i) {
      if (AtEnd()) return Fail(11, start);
      if (i == 1 && ch_ == '}') break;
      name.push_back(char(ch_));
      Advance();
    }
    // Block names are longer, so reading goes on to the brace, but stops at 21 characters to keep
    // bad input from building a long string.
    if (name == "Is") {
      while (!AtEnd() && ch_ != '}' && name.size() < 2 + 19) {
        name.push_back(char(ch_));
        Advance();
      }
    }
    // Anything longer than a two-letter category stops here with 11, while a well-formed but
    // unknown name gets 13 below.
    if (!Is('}')) return Fail(11, start);
    for (const Category& category : Categories()) {
      if (name == category.name) {
        *bits = category.members;
        Advance();
        return true;
      }
    }
    return Fail(13, start);
  }

  // After "[": the class up to and including its "]".
  bool Class(Bitmap* bits, bool* negated, size_t start) {
    *bits = Bitmap{};
    *negated = false;
    // Only noted here. The bitmap collects the listed members and the caller or the subtraction
    // below applies the negation. A "-" directly after it, or first in the class, is a literal.
    if (Is('^')) {
      *negated = true;
      Advance();
    }
    if (Is('-')) {
      Add(*bits, '-');
      Advance();
    }
    bool afterSingle = false;  // the last item was a character or an escape, not a range
    for (;;) {
      if (AtEnd()) return Fail(9, start);
      if (ch_ == ']') {
        Advance();
        return true;
      }
      // A bracket inside a class must be escaped, except in the "-[" that opens a subtraction.
      if (ch_ == '[') return Fail(3, pos_);
      if (ch_ == '-') {
        uint8_t next = 0;
        const bool present = PeekNext(&next);
        if (present && next == ']') {
          Add(*bits, '-');
          Advance();
          afterSingle = false;
          continue;
        }
        // Subtraction, as in [\w-[\d]]. The inner class consumes its own "]", and the outer one
        // must follow at once, so a subtraction has to come last.
        if (present && next == '[' && afterSingle) {
          const size_t subStart = pos_;
          Advance();
          Advance();
          Bitmap sub{};
          bool subNegated = false;
          if (!Class(&sub, &subNegated, subStart)) return false;
          if (!Is(']')) return Fail(5, subStart);
          Advance();
          // The outer "^" covers the part before the subtraction, so it is applied first: [^a-[b]]
          // matches what is neither "a" nor "b". Removing a negated inner class means keeping just
          // its listed codes.
          Bitmap result = *bits;
          if (*negated)
            for (uint8_t& byte : result) byte = uint8_t(~byte);
          for (size_t i = 0; i < 32; ++i) result[i] = subNegated ? (result[i] & sub[i]) : (result[i] & ~sub[i]);
          *bits = result;
          *negated = false;
          return true;
        }
        return Fail(2, pos_);
      }
      // A class item.
      const size_t itemStart = pos_;
      uint8_t first = 0;
      bool multi = false;
      Bitmap set{};
      bool setNegated = false;
      if (ch_ == '\\') {
        Advance();
        if (!Escape(&first, &set, &setNegated, &multi, itemStart)) return false;
      } else {
        first = ch_;
        Advance();
      }
      uint8_t next = 0;
      // A "-" before "]" is a literal and before "[" opens a subtraction; before other characters
      // it makes a range.
      const bool rangeFollows = Is('-') && PeekNext(&next) && next != ']' && next != '[';
      if (multi) {
        if (rangeFollows) return Fail(1, itemStart);
        // A class has a single negation flag for the whole bitmap, so a negated escape is spelled
        // out: \D adds 246 codes.
        for (unsigned c = 0; c < 256; ++c)
          if (Has(set, c) != setNegated) Add(*bits, c);
        afterSingle = true;
        continue;
      }
      if (!rangeFollows) {
        Add(*bits, first);
        afterSingle = true;
        continue;
      }
      Advance();  // the "-"
      uint8_t last = ch_;
      if (ch_ == '\\') {
        Advance();
        // The upper bound may be an escaped character, but not a set such as \d.
        if (!Escape(&last, &set, &setNegated, &multi, itemStart)) return false;
        if (multi) return Fail(1, itemStart);
      } else {
        Advance();
      }
      // "z-a" fails, while equal bounds are a range of one character.
      if (last < first) return Fail(4, itemStart);
      for (unsigned c = first; c <= last; ++c) Add(*bits, c);
      afterSingle = false;
    }
  }

  const uint8_t* text_;
  size_t end_;
  size_t pos_ = 0;
  uint8_t ch_ = 0;
  // Raw bytes that ch_ takes up in the text: 1 for a plain character, more for a reference, 0 at
  // the end.
  size_t width_ = 0;
  int error_ = 0;
  // Refers to the shared compile buffer, so the result stays available after the compiler is gone.
  std::vector<uint8_t>& out_;
};

// ---- Matcher ----

class Deque {
 public:
  explicit Deque(PatternState& s) : s_(s) {}
  bool Reset() {
    s_.head = s_.count = 0;
    // Storage from an earlier match is kept; it is missing only at first use, after a limit change
    // or after the buffers were freed.
    if (s_.deque.empty()) {
      try {
        s_.deque.resize(kInitialDeque);
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
    return true;
  }
  bool Empty() const { return s_.count == 0; }
  size_t Size() const { return s_.count; }
  bool PushBack(uint32_t v) {
    if (!Room()) return false;
    s_.deque[(s_.head + s_.count) % s_.deque.size()] = v;
    ++s_.count;
    return true;
  }
  bool PushFront(uint32_t v) {
    if (!Room()) return false;
    // The size is added before subtracting so that head 0 wraps to the last slot, for example 399
    // of 400, and not below zero.
    s_.head = (s_.head + s_.deque.size() - 1) % s_.deque.size();
    s_.deque[s_.head] = v;
    ++s_.count;
    return true;
  }
  // Like PopFront, this must not be called on an empty deque; Next tests for that first.
  uint32_t Front() const { return s_.deque[s_.head]; }
  uint32_t PopFront() {
    const uint32_t v = s_.deque[s_.head];
    s_.head = (s_.head + 1) % s_.deque.size();
    --s_.count;
    return v;
  }

 private:
  bool Room() {
    if (s_.count < s_.deque.size()) return true;
    const size_t capacity = s_.deque.size();
    if (capacity >= s_.stateLimit) return false;
    // Grows by about three quarters: 400, 700, 1225 and so on, cut off at the limit.
    size_t grown = capacity + 3 * (capacity / 4);
    if (grown > s_.stateLimit) grown = s_.stateLimit;
    try {
      std::vector<uint32_t> bigger(grown);
      // Copies the ring in logical order from slot 0, because positions modulo the old size do not
      // hold for the new one. The old storage stays in place until the copy is complete, so a
      // failed allocation loses nothing.
      for (size_t i = 0; i < s_.count; ++i) bigger[i] = s_.deque[(s_.head + i) % capacity];
      s_.deque.swap(bigger);
      s_.head = 0;
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  PatternState& s_;
};

// Depends on the order of the words, since the same counts in another order belong to other loops.
// A collision costs time only; the set compares whole keys.
struct StateKeyHash {
  size_t operator()(const std::vector<uint32_t>& v) const {
    size_t h = 1469598103934665603ull;
    for (uint32_t x : v) h = (h ^ x) * 1099511628211ull;
    return h;
  }
};

class Matcher {
 public:
  Matcher(const uint8_t* pattern, uint32_t length, const uint8_t* subject, uint32_t subjectLength, bool caseless)
      : p_(pattern), n_(length), subject_(subject), m_(subjectLength), caseless_(caseless), q_(State()) {}

  // 1 match, 0 no match, -1 memory (or the state limit).
  int Run() {
    if (!q_.Reset()) return -1;
    // The first marker ends the states for the first character. During a round one marker is in
    // the deque, and taking it out means that the character is done.
    if (!q_.PushBack(kScanMarker)) return -1;
    seenPlain_.assign((size_t(n_) + 7) / 8, 0);
    size_t position = 0;
    // At the end of the subject the character reads as 0. States that accept it are queued but
    // dropped, because the loop returns once position reaches m_.
    uint8_t c = m_ > 0 ? subject_[0] : 0;
    uint32_t state = Get16(p_ + 1);
    running_.clear();
    for (;;) {
      while (state != kScanMarker) {
        // A thread holds at most one counter per counted loop of the pattern; more means a
        // damaged pattern that loops without consuming.
        if (overflow_ || running_.size() > n_) return -1;
        // Drops work already done for this character. It also ends loops that consume nothing: in
        // "(a*)*" the inner star leads to the outer one and back at the same position.
        if (Seen(state)) {
          if (!Next(&state)) return -1;
          continue;
        }
        // An offset outside the pattern or an unknown code ends this thread alone; the others go
        // on.
        const size_t size = NodeSize(p_, n_, state);
        if (size == 0) {
          if (!Next(&state)) return -1;
          continue;
        }
        const uint8_t* node = p_ + state;
        switch (node[0]) {
          case kPatChar:
          case kPatAny:
          case kPatSet:
          case kPatNotSet: {
            if (Test(node, c)) {
              // Queued behind the marker, so it waits for the next character. The state goes first
              // and its counters follow, innermost first, the order in which Next reads them back.
              if (!q_.PushBack(Get16(node + 1))) return -1;
              for (uint32_t counter : running_)
                if (!q_.PushBack(counter)) return -1;
            }
            if (!Next(&state)) return -1;
            break;
          }
          case kPatAlternate:
          case kPatStar:
          case kPatPlus:
          case kPatOptional:
            // One way is queued at the head, in front of the marker, so it is still tried on the
            // current character; the other is followed at once with the same counters.
            if (!PushHead(Get16(node + 1), running_)) return -1;
            state = Get16(node + 3);
            break;
          case kPatCounter:
            // The innermost loop is at the front. The loop node follows the one-byte counter node
            // directly, hence the step by one.
            running_.insert(running_.begin(), kCountFlag);
            state += 1;
            break;
          case kPatCount:
          case kPatRange:
          case kPatAtLeast: {
            if (running_.empty()) {  // a loop without its counter: a damaged pattern
              if (!Next(&state)) return -1;
              break;
            }
            const uint32_t counter = running_.front() & ~kCountFlag;
            const uint32_t minimum = Get16(node + 5);
            const uint32_t maximum = node[0] == kPatRange ? Get16(node + 7) : 0;
            if (node[0] == kPatCount) {
              // The count is of passes begun. For "a{2}" it goes 0 to 1 and 1 to 2, entering the
              // body both times; at 2 the loop is left.
              if (counter < minimum) {
                running_.front() = (counter + 1) | kCountFlag;
                state = Get16(node + 3);
              } else {
                running_.erase(running_.begin());
                state = Get16(node + 1);
              }
            } else if (counter < minimum) {
              running_.front() = (counter + 1) | kCountFlag;
              state = Get16(node + 3);
            } else if (node[0] == kPatAtLeast || counter < maximum) {
              // For "a{2,3}" a count of 2 may leave or go on: the exit is queued and the body runs
              // with 3. The counter is removed first so that the exit carries the outer loops'
              // counters alone, then put back for the further pass.
              running_.erase(running_.begin());
              if (!PushHead(Get16(node + 1), running_)) return -1;
              // Past the minimum an open-ended loop keeps its count, as the exact number no longer
              // matters. Repeated states then look equal and Seen can drop them.
              const uint32_t again = node[0] == kPatAtLeast ? counter : counter + 1;
              running_.insert(running_.begin(), again | kCountFlag);
              state = Get16(node + 3);
            } else {
              running_.erase(running_.begin());
              state = Get16(node + 1);
            }
            break;
          }
          case kPatNothing:
          case kPatStart:
            state = Get16(node + 1);
            break;
          case kPatEnd:
            // The whole subject must be used up. Reaching the end node earlier ends just this
            // thread.
            if (position == m_) return 1;
            if (!Next(&state)) return -1;
            break;
          default:
            if (!Next(&state)) return -1;
            break;
        }
      }
      // No thread accepted the last character, or the subject is used up without a match.
      if (q_.Empty() || position >= m_) return 0;
      ++position;
      // Closes the group of states gathered for the character that now becomes current.
      if (!q_.PushBack(kScanMarker)) return -1;
      c = position < m_ ? subject_[position] : 0;
      // What was seen holds for one position only; kept longer, it would drop states that are due
      // again at the next character.
      std::fill(seenPlain_.begin(), seenPlain_.end(), 0);
      seenCounted_.clear();
      seenWords_ = 0;
      running_.clear();
      if (!Next(&state)) return -1;
    }
  }

 private:
  bool Test(const uint8_t* node, uint8_t c) const {
    switch (node[0]) {
      case kPatChar:
        return node[3] == c || (caseless_ && PatternLowerCase(node[3]) == PatternLowerCase(c));
      case kPatAny:
        return c != 10 && c != 13;
      default: {
        const size_t n = node[3];
        // Bitmap bytes past the stored count were zero when the set was trimmed, so codes that
        // fall there are not in the set.
        auto in = [&](uint8_t x) { return x / 8u < n && (node[4 + x / 8] & (0x80u >> (x % 8))) != 0; };
        bool found = in(c);
        // The other case is tried before negation is applied, so a caseless negated set with "a"
        // refuses both "a" and "A".
        if (!found && caseless_) {
          if (Has(UpperLetters(), c))
            found = in(PatternLowerCase(c));
          else if (Has(LowerLetters(), c))
            found = in(PatternUpperCase(c));
        }
        return node[0] == kPatNotSet ? !found : found;
      }
    }
  }

  // True when this state with the running counters was already acted on for this character.
  bool Seen(uint32_t state) {
    // Such a state has no bit in the map; NodeSize rejects it right after.
    if (state >= n_) return false;
    if (running_.empty()) {
      uint8_t& byte = seenPlain_[state / 8];
      const uint8_t bit = uint8_t(0x80u >> (state % 8));
      if (byte & bit) return true;
      byte |= bit;
      return false;
    }
    // With loops active, the same node under different counts is different work, so the counts are
    // part of the key. The key buffer is a member so that its storage is reused.
    key_.assign(1, state);
    key_.insert(key_.end(), running_.begin(), running_.end());
    if (seenCounted_.count(key_)) return true;
    seenWords_ += key_.size();
    // Nested counted loops can produce very many combinations. The flag stays set, and the run
    // then ends as a memory failure, not as a plain mismatch.
    if (seenWords_ > State().stateLimit) {
      overflow_ = true;
      return false;
    }
    seenCounted_.insert(key_);
    return false;
  }

  // Pushes a state with copies of counters at the head.
  bool PushHead(uint32_t state, const std::vector<uint32_t>& counters) {
    if (overflow_) return false;
    // Goes in backwards, counters from the outermost inward and then the state, so reading from
    // the front gives the same order as states queued at the back.
    for (size_t i = counters.size(); i-- > 0;)
      if (!q_.PushFront(counters[i])) return false;
    return q_.PushFront(state);
  }

  // The running state's counters are dropped and the next state taken from the head.
  bool Next(uint32_t* state) {
    // An empty deque here means that the marker is missing, which Run reports as a failure and not
    // as a mismatch.
    if (overflow_ || q_.Empty()) return false;
    *state = q_.PopFront();
    running_.clear();
    if (*state == kScanMarker) return true;
    while (!q_.Empty() && (q_.Front() & kCountFlag) && q_.Front() != kScanMarker) running_.push_back(q_.PopFront());
    return true;
  }

  const uint8_t* p_;
  uint32_t n_;
  const uint8_t* subject_;
  uint32_t m_;
  bool caseless_;
  Deque q_;
  std::vector<uint32_t> running_;
  std::vector<uint8_t> seenPlain_;
  std::unordered_set<std::vector<uint32_t>, StateKeyHash> seenCounted_;
  std::vector<uint32_t> key_;
  size_t seenWords_ = 0;
  bool overflow_ = false;
};

// ---- Key-pattern rewrite ----

struct KeyNode {
  uint8_t code = 0;
  int links[2] = {-1, -1};  // node indices
  uint8_t character = 0;
  Bitmap bits{};
  bool setNegated = false;
  uint16_t minimum = 0, maximum = 0;
  // Holds the repeat limits of counted loops, which pass through the rewrite unchanged.
  std::vector<uint8_t> raw;  // the other nodes' bytes after the links
};

}  // namespace

// ---- Interfaces ----

uint8_t PatternLowerCase(uint8_t c) {
  // Latin-1 case pairs lie 0x20 apart. 0xD7 is left out because it and 0xF7 are the multiplication
  // and division signs, and 0xDF has no partner in this range.
  if ((c >= 0x41 && c <= 0x5A) || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xDE)) return uint8_t(c + 0x20);
  return c;
}
uint8_t PatternUpperCase(uint8_t c) {
  if ((c >= 0x61 && c <= 0x7A) || (c >= 0xE0 && c <= 0xF6) || (c >= 0xF8 && c <= 0xFE)) return uint8_t(c - 0x20);
  return c;
}

int CompilePattern(const char* text, size_t length) {
  PatternState& s = State();
  s.errorPosition = s.startPosition = 0;
  // A null text compiles like an empty one, to a start and an end node, 4 bytes that match only an
  // empty subject.
  if (text == nullptr) length = 0;
  static const uint8_t kEmpty = 0;
  Compiler compiler(text != nullptr ? reinterpret_cast<const uint8_t*>(text) : &kEmpty, length, s.compiled);
  const int error = compiler.Run();
  if (error != 0) {
    s.errorPosition = compiler.errorPosition;
    s.startPosition = compiler.startPosition;
  }
  return error;
}

// Points into the shared buffer. The next compile or key rewrite may overwrite or move it, so a
// pattern to be kept must be copied.
const uint8_t* CompiledPattern() { return State().compiled.data(); }
uint32_t CompiledPatternLength() { return uint32_t(State().compiled.size()); }

void PatternErrorPositions(uint32_t* errorPosition, uint32_t* startPosition) {
  if (errorPosition != nullptr) *errorPosition = State().errorPosition;
  if (startPosition != nullptr) *startPosition = State().startPosition;
}

bool MatchPattern(const uint8_t* pattern, uint32_t patternLength, const uint8_t* subject, uint32_t subjectLength,
                  bool caseless) {
  PatternState& s = State();
  s.matchStatus = 0;
  // Four bytes are the smallest pattern, a start node and an end node. A shorter one is a mismatch
  // with status 0.
  if (pattern == nullptr || patternLength < 4) return false;
  static const uint8_t kNone = 0;
  Matcher matcher(pattern, patternLength, subject != nullptr ? subject : &kNone, subject != nullptr ? subjectLength : 0,
                  caseless);
  const int result = matcher.Run();
  if (result < 0) {
    // The return value alone looks like a mismatch, so callers that care must read
    // PatternMatchStatus before the next match resets it.
    s.matchStatus = kMemoryFailure;
    return false;
  }
  return result == 1;
}

uint32_t PatternMatchStatus() { return State().matchStatus; }

void SetPatternStateLimit(uint32_t limit) {
  PatternState& s = State();
  // Zero restores the default. Smaller limits are raised to 400, the size Reset allocates before a
  // limit is looked at.
  s.stateLimit = limit == 0 ? kDefaultStateLimit : (limit < kInitialDeque ? uint32_t(kInitialDeque) : limit);
  // A deque grown under a higher limit would go on offering its full size, so it is dropped and
  // allocated again by the next match.
  s.deque.clear();
  s.deque.shrink_to_fit();
}

// Checks the frame and the entry node without walking the rest, so passing does not vouch for the
// other nodes. The matcher tests each node again as it reaches it.
int ValidatePattern(const uint8_t* pattern, size_t length) {
  if (pattern == nullptr || length < 4) return kPatternInvalid;
  if (pattern[length - 1] != kPatEnd || pattern[0] != kPatStart) return kPatternInvalid;
  size_t entry = Get16(pattern + 1);
  // Offsets 0 to 2 are the start node itself.
  if (entry <= 2 || entry >= length) return kPatternInvalid;
  if (pattern[entry] > kPatCounter) return kPatternInvalid;
  if (pattern[entry] == kPatEnd) return 0;
  if (pattern[entry] == kPatCounter) {
    // A counter node has no link, so the loop node right behind it is examined instead.
    ++entry;
    if (entry >= length || pattern[entry] > kPatCounter) return kPatternInvalid;
    if (pattern[entry] == kPatEnd || pattern[entry] == kPatCounter) return 0;
  }
  if (entry + 3 > length) return kPatternInvalid;
  if (Get16(pattern + entry + 1) > length) return kPatternInvalid;
  return 0;
}

int CompileKeyPattern(const uint8_t* pattern, size_t length, const uint8_t* first, const uint8_t* second,
                      uint8_t options, uint8_t* resultOptions, bool* inexact) {
  PatternState& s = State();
  if (length >= 65535) return kPatternTooLong;
  if (pattern == nullptr) return kPatternInvalid;
  // The source may be the compile buffer itself: work on a copy in the spare buffer.
  try {
    s.spare.assign(pattern, pattern + length);
  } catch (const std::bad_alloc&) {
    return kPatternNoMemory;
  }
  const uint8_t* src = s.spare.data();

  uint8_t t[256];
  // Counts how many source characters end up as each translated value. Where several share one, a
  // key can no longer tell them apart, and the rewritten pattern may accept more than the
  // original.
  unsigned preimages[256] = {};
  for (unsigned c = 0; c < 256; ++c) {
    uint8_t v = first != nullptr ? first[c] : uint8_t(c);
    // The tables are chained: the second one is applied to the output of the first. A missing
    // table leaves the value as it is.
    if (second != nullptr) v = second[v];
    t[c] = v;
    ++preimages[v];
  }
  const bool caseless = options & kKeyPatternCaseless;
  auto exact = [&](uint8_t v) { return preimages[v] == 1; };
  // True when exactly the case forms of c map to v.
  auto exactCaseless = [&](uint8_t c, uint8_t v) {
    const uint8_t l = PatternLowerCase(c), u = PatternUpperCase(c);
    for (unsigned x = 0; x < 256; ++x) {
      const bool form = x == l || x == u || x == c;
      if ((t[x] == v) != form) return false;
    }
    return true;
  };
  // Case is folded into the pattern itself, so that option is dropped from the result. The skip
  // options are cleared further down only when the pattern takes over their work.
  uint8_t result = uint8_t(options & ~kKeyPatternCaseless);
  bool loose = false;

  // Decode the nodes.
  std::vector<KeyNode> nodes;
  // Maps a byte offset to a node index; -1 marks offsets where no node starts, which exposes links
  // into the middle of a node.
  std::vector<int> indexAt(length + 1, -1);
  for (size_t at = 0; at < length;) {
    const size_t size = NodeSize(src, length, at);
    if (size == 0) return kPatternUnknownNode;
    indexAt[at] = int(nodes.size());
    KeyNode node;
    node.code = src[at];
    switch (node.code) {
      case kPatChar:
        node.character = src[at + 3];
        break;
      case kPatSet:
      case kPatNotSet:
        std::memcpy(node.bits.data(), src + at + 4, src[at + 3]);
        break;
      default:
        if (size > 1 + 2u * LinkCount(node.code))
          node.raw.assign(src + at + 1 + 2 * LinkCount(node.code), src + at + size);
        break;
    }
    nodes.push_back(node);
    at += size;
  }
  // Links as node indices (a link to the end of the pattern or between nodes is damage).
  {
    // Needs a second walk, since links may point forward to nodes that the first one had not
    // numbered yet.
    size_t at = 0;
    for (KeyNode& node : nodes) {
      for (int l = 0; l < LinkCount(node.code); ++l) {
        const uint16_t target = Get16(src + at + 1 + 2 * l);
        if (target >= length || indexAt[target] < 0) return kPatternUnknownNode;
        node.links[l] = indexAt[target];
      }
      at += NodeSize(src, length, at);
    }
  }
  if (nodes.empty() || nodes[0].code != kPatStart) return kPatternInvalid;

  // Rewrite, node by node; new nodes go into `extra` and are placed in `order`.
  std::vector<int> order;
  std::vector<KeyNode> all = nodes;
  const uint8_t space = t[0x20];
  for (size_t i = 0; i < nodes.size(); ++i) {
    // Appending to `all` can move its elements, so this reference is dead after a push_back; the
    // cases that append go through all[i] from then on.
    KeyNode& node = all[i];
    order.push_back(int(i));
    switch (node.code) {
      case kPatStart:
        // When other characters share the translated value of the space, a loop over that value is
        // put in front: the start leads to the star, and the star to the old entry or through one
        // more space. If the value is unique, the option stays set in the result.
        if ((options & kKeyPatternSkipLeading) && !exact(space)) {
          KeyNode one;
          one.code = kPatChar;
          one.character = space;
          KeyNode loop;
          loop.code = kPatStar;
          const int oneIndex = int(all.size());
          const int loopIndex = oneIndex + 1;
          one.links[0] = loopIndex;
          loop.links[0] = all[i].links[0];
          loop.links[1] = oneIndex;
          all.push_back(one);
          all.push_back(loop);
          all[i].links[0] = loopIndex;
          order.push_back(oneIndex);
          order.push_back(loopIndex);
          result &= uint8_t(~kKeyPatternSkipLeading);
          loose = true;
        }
        break;
      case kPatChar: {
        const uint8_t c = node.character;
        if (!caseless) {
          node.character = t[c];
          // If "a" and "b" both translate to 0x10, the pattern "a" becomes 0x10 and keys made from
          // "b" match as well.
          if (!exact(t[c])) loose = true;
          break;
        }
        const uint8_t l = t[PatternLowerCase(c)], u = t[PatternUpperCase(c)];
        // The two cases may have different weights in the table, and one character node cannot
        // hold both, so it becomes a set of two.
        if (l != u) {
          node.code = kPatSet;
          node.bits = Bitmap{};
          Add(node.bits, l);
          Add(node.bits, u);
          if (!exact(l) || !exact(u)) loose = true;
        } else {
          node.character = l;
          if (!exactCaseless(c, l)) loose = true;
        }
        break;
      }
      case kPatAny:
        // The matcher's test for this node compares with 10 and 13 themselves, so it can stay only
        // if both translate to themselves. Otherwise it becomes a negated set of their
        // translations.
        if (t[10] == 10 && t[13] == 13) {
          if (!exact(10) || !exact(13)) loose = true;
        } else {
          node.code = kPatNotSet;
          node.bits = Bitmap{};
          Add(node.bits, t[10]);
          Add(node.bits, t[13]);
        }
        break;
      case kPatSet:
      case kPatNotSet: {
        // Negation is resolved before translating: with several characters on one value, the
        // complement of the translated set is not the translation of the complement.
        Bitmap members{};
        for (unsigned c = 0; c < 256; ++c)
          if (Has(node.bits, c) != (node.code == kPatNotSet)) Add(members, c);
        Bitmap translated{};
        for (unsigned c = 0; c < 256; ++c) {
          if (!Has(members, c)) continue;
          Add(translated, t[c]);
          if (caseless && (Has(UpperLetters(), c) || Has(LowerLetters(), c))) {
            Add(translated, t[PatternLowerCase(uint8_t(c))]);
            Add(translated, t[PatternUpperCase(uint8_t(c))]);
          }
        }
        for (unsigned c = 0; c < 256; ++c) {
          bool member = Has(members, c);
          if (caseless)
            member = member || Has(members, PatternLowerCase(uint8_t(c))) || Has(members, PatternUpperCase(uint8_t(c)));
          // A character outside the set whose translation falls inside it will be accepted, so the
          // result is marked as inexact.
          if (!member && Has(translated, t[c])) loose = true;
        }
        // Stored as a plain member list; whether the complement is shorter is decided when the
        // node is written.
        node.code = kPatSet;
        node.bits = translated;
        break;
      }
      case kPatEnd:
        if ((options & kKeyPatternSkipTrailing) && !exact(space)) {
          // The end node becomes a loop over spaces before a new end node.
          KeyNode one;
          one.code = kPatChar;
          one.character = space;
          KeyNode end;
          end.code = kPatEnd;
          const int oneIndex = int(all.size());
          const int endIndex = oneIndex + 1;
          // The node keeps its index, so links that led to the end now lead into the loop without
          // being changed.
          all[i].code = kPatStar;
          all[i].links[0] = endIndex;
          all[i].links[1] = oneIndex;
          one.links[0] = int(i);
          all.push_back(one);
          all.push_back(end);
          order.push_back(oneIndex);
          order.push_back(endIndex);
          result &= uint8_t(~kKeyPatternSkipTrailing);
          loose = true;
        }
        break;
      case kPatAlternate:
      case kPatStar:
      case kPatPlus:
      case kPatOptional:
      case kPatCount:
      case kPatRange:
      case kPatAtLeast:
      case kPatNothing:
      case kPatCounter:
        break;
      default:
        return kPatternUnknownNode;
    }
  }

  // Emit in order: sizes first, then the bytes with links resolved.
  auto setSize = [](const KeyNode& node, size_t* setBytes, bool* swapped) {
    Bitmap b = node.bits;
    size_t n = 32;
    while (n > 0 && b[n - 1] == 0) --n;
    *swapped = false;
    if (n == 32 && b[31] == 0xFF) {
      for (uint8_t& byte : b) byte = uint8_t(~byte);
      *swapped = true;
      while (n > 0 && b[n - 1] == 0) --n;
    }
    *setBytes = n;
  };
  std::vector<size_t> offset(all.size(), 0);
  size_t total = 0;
  for (int index : order) {
    const KeyNode& node = all[size_t(index)];
    offset[size_t(index)] = total;
    size_t size = 0;
    if (node.code == kPatSet || node.code == kPatNotSet) {
      size_t n = 0;
      bool swapped = false;
      setSize(node, &n, &swapped);
      size = 4 + n;
    } else if (node.code == kPatChar) {
      size = 4;
    } else {
      size = 1 + 2 * size_t(LinkCount(node.code)) + node.raw.size();
    }
    total += size;
    // Tested while adding up, before the shared compile buffer is touched, so a pattern that is
    // too long leaves the earlier result in place.
    if (total > kMaxCompiledPattern) return kPatternTooLong;
  }
  try {
    s.compiled.assign(total, 0);
  } catch (const std::bad_alloc&) {
    return kPatternNoMemory;
  }
  uint8_t* out = s.compiled.data();
  for (int index : order) {
    const KeyNode& node = all[size_t(index)];
    uint8_t* at = out + offset[size_t(index)];
    at[0] = node.code;
    // Sizes and insertions are final by now, so an index turns directly into its byte offset, for
    // forward links too.
    for (int l = 0; l < LinkCount(node.code); ++l) Put16(at + 1 + 2 * l, uint32_t(offset[size_t(node.links[l])]));
    if (node.code == kPatChar) {
      at[3] = node.character;
    } else if (node.code == kPatSet || node.code == kPatNotSet) {
      size_t n = 0;
      bool swapped = false;
      setSize(node, &n, &swapped);
      Bitmap b = node.bits;
      if (swapped)
        for (uint8_t& byte : b) byte = uint8_t(~byte);
      at[0] = swapped ? uint8_t(node.code == kPatSet ? kPatNotSet : kPatSet) : node.code;
      at[3] = uint8_t(n);
      std::memcpy(at + 4, b.data(), n);
    } else if (!node.raw.empty()) {
      std::memcpy(at + 1 + 2 * LinkCount(node.code), node.raw.data(), node.raw.size());
    }
  }
  // Written on success only; on an error return the caller's variables are unchanged.
  if (resultOptions != nullptr) *resultOptions = result;
  if (inexact != nullptr) *inexact = loose;
  return 0;
}

void FreePatternBuffers() {
  PatternState& s = State();
  // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
  // Pointers from CompiledPattern are invalid afterwards; the next compile or match allocates
  // anew.
  std::vector<uint8_t>().swap(s.compiled);
  std::vector<uint8_t>().swap(s.spare);
  std::vector<uint32_t>().swap(s.deque);
  s.head = s.count = 0;
}

}  // namespace zep::engine
