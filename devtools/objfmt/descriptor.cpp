/*
 * Turns item descriptions and picture strings into the byte codes of an object file, and
 * descriptor bytes back into one line of text. A descriptor is a chain: optional prefix elements
 * for the base, a long offset, an offset limit or the high part of a length, then normally one
 * type element that closes it. Encoder and describer share this layout, so a change to an
 * element's size or order has to be made in both. The picture compilers expect uppercase text with
 * its repeat counts already expanded. No state is kept between calls.
 */
#include "devtools/objfmt/descriptor.h"

#include <cctype>
#include <sstream>

namespace kvasm {

namespace {

// The top five bits hold the element code and the low three its mode, so wc::ESCAPE (31) with mode
// 6 gives 0xFE.
uint8_t Code(unsigned work_code, unsigned mode) { return static_cast<uint8_t>(work_code << 3 | mode); }

bool IsNumericType(unsigned w) { return (w >= 1 && w <= 12) || w == wc::NBSN || w == wc::NBUN; }

}  // namespace

// The code itself is the index, so the order must follow the wc constants.
const char* WorkCodeName(unsigned w) {
  static const char* names[] = {"NSE",    "NSU",  "NTS",  "NTC",  "NLS",  "NLC",   "NCS",   "NCU",
                                "NPP",    "NPS",  "NPU",  "NBS",  "NBU",  "IMGB",  "IMGP",  "IMGD",
                                "ANS",    "ANSJ", "ABS",  "ABSJ", "ANSE", "ABSE",  "GRP",   "GRPV",
                                "GRPV32", "PTR",  "NBSN", "NBUN", "EXT",  "OFF24", "OFF32", "ESC"};
  return w < 32 ? names[w] : "?";
}

// Builds the chain in reading order: base prefix, offset limit, high part of the length, type
// element, 16-bit offset. The base chooses the mode kept in the type element: 0 for the data area,
// 1 for an address taken from a prefix, 4 and 5 for the two literal areas. Subscripting turns 0
// into 2 and 1 into 3.
Bytes EncodeDescriptor(const DescriptorSpec& s) {
  Bytes b;
  unsigned mode = 0;
  bool long_offset = false;
  switch (s.base) {
    case ItemBase::StatusRegister:
      b = {Code(wc::ESCAPE, 6), 0};
      return b;
    case ItemBase::Parameter:
      if (s.number > 255) throw FormatError("USING parameter number above 255");
      b.push_back(Code(wc::ESCAPE, 0));
      b.push_back(static_cast<uint8_t>(s.number));
      mode = s.subscripted ? 3 : 1;
      break;
    case ItemBase::Based: {
      // Only bits 0 and 3 come from the caller. 0x02 follows from the number (0x12345 needs four
      // bytes, 0xFFFF fits in two), and 0x04 tells the reader that more elements follow, so it
      // stays clear when the chain ends here.
      uint8_t flags = s.based_flags & 0x09;
      bool wide = s.number > 0xFFFF;
      if (wide) flags |= 0x02;
      if (!s.based_root) flags |= 0x04;
      b.push_back(Code(wc::ESCAPE, 7));
      b.push_back(flags);
      AppendBE(b, wide ? 4 : 2, s.number);
      if (s.based_root) {
        if (b.size() % 2) b.push_back(0);
        return b;
      }
      mode = s.subscripted ? 3 : 1;
      break;
    }
    case ItemBase::External:
      // The number has 11 bits: the top three ride in the mode field of the prefix and the rest in
      // the next byte, so 0x123 becomes E1 23.
      if (s.number == 0 || s.number > 0x7FF) throw FormatError("EXTERNAL item number out of range");
      b.push_back(static_cast<uint8_t>(Code(wc::PFX_EXTERNAL, 0) | (s.number >> 8)));
      b.push_back(static_cast<uint8_t>(s.number & 0xFF));
      mode = s.subscripted ? 3 : 1;
      break;
    case ItemBase::ResidentLiteral:
      mode = 4;
      break;
    case ItemBase::SegmentLiteral:
      mode = 5;
      break;
    case ItemBase::Data:
      // The type element has 16 bits for an offset, so a larger one moves into a prefix: 0x12345
      // becomes E8 01 23 45, and the mode turns to 1.
      if (s.offset > 0xFFFF) {
        if (s.subscripted) throw FormatError("subscripted item beyond 64 KiB of the data area");
        long_offset = true;
        if (s.offset <= 0xFFFFFF) {
          b.push_back(Code(wc::PFX_OFF24, 0));
          AppendBE(b, 3, s.offset);
        } else {
          b.push_back(Code(wc::PFX_OFF32, 0));
          b.push_back(0);
          AppendBE(b, 4, s.offset);
        }
        mode = 1;
      } else {
        mode = s.subscripted ? 2 : 0;
      }
      break;
  }
  // The smallest form that fits is used: a limit of 200 gives FB C8, while 300 gives FC 00 01 2C.
  if (s.subscripted && s.max_offset > 0) {
    if (s.max_offset <= 0xFF) {
      b.push_back(Code(wc::ESCAPE, 3));
      b.push_back(static_cast<uint8_t>(s.max_offset));
    } else if (s.max_offset <= 0xFFFFFF) {
      b.push_back(Code(wc::ESCAPE, 4));
      AppendBE(b, 3, s.max_offset);
    } else {
      b.push_back(Code(wc::ESCAPE, 5));
      b.push_back(0);
      AppendBE(b, 4, s.max_offset);
    }
  }
  unsigned w = s.work_code;
  bool alnum_length = w == wc::ANS || w == wc::ANSJ || w == wc::ABS || w == wc::ABSJ || w == wc::GRP;
  bool image = w == wc::IMGB || w == wc::IMGP || w == wc::IMGD;
  bool variable = w == wc::GRPV || w == wc::GRPV32;
  // The type element has one byte for the length, so the part above 255 goes into a prefix in
  // units of 256. An ANS item of 1000 bytes gets the prefix F9 03 and keeps E8 in its type
  // element: 3 * 256 + 232 = 1000. For GRPV and GRPV32 it is fixed_length that is split.
  uint32_t low_length = variable ? s.fixed_length : s.length;
  if ((alnum_length || image || variable) && low_length > 0xFF) {
    uint32_t high = low_length >> 8;
    if (high <= 0xFF) {
      b.push_back(Code(wc::ESCAPE, 1));
      b.push_back(static_cast<uint8_t>(high));
    } else if (high <= 0xFFFFFF) {
      b.push_back(Code(wc::ESCAPE, 2));
      AppendBE(b, 3, high);
    } else {
      throw FormatError("item too long");
    }
  }
  b.push_back(Code(w, mode));
  auto picture_location = [&](bool wide) {
    return static_cast<uint8_t>((s.picture_in_segment ? 0x80 : 0) | (wide ? 0x40 : 0));
  };
  if (w == wc::NSE) {
    bool wide = s.picture_offset > 0xFFFF;
    b.push_back(picture_location(wide));
    b.push_back(s.digits);
    b.push_back(static_cast<uint8_t>(s.scale));
    AppendBE(b, wide ? 4 : 2, s.picture_offset);
  } else if (IsNumericType(w)) {
    // No length prefix is written for numeric codes, so a longer item has nowhere to put the rest.
    if (s.length > 0xFF) throw FormatError("numeric item longer than 255 bytes");
    b.push_back(static_cast<uint8_t>(s.length));
    b.push_back(s.digits);
    b.push_back(static_cast<uint8_t>(s.scale));
  } else if (image) {
    b.push_back(0);
  } else if (alnum_length) {
    b.push_back(static_cast<uint8_t>(s.length & 0xFF));
  } else if (w == wc::ANSE || w == wc::ABSE) {
    bool wide = s.picture_offset > 0xFFFF;
    b.push_back(picture_location(wide));
    AppendBE(b, wide ? 4 : 2, s.picture_offset);
  } else if (w == wc::GRPV) {
    b.push_back(static_cast<uint8_t>(s.fixed_length & 0xFF));
    AppendBE(b, 2, s.min_count);
    AppendBE(b, 2, s.max_count);
    AppendBE(b, 2, s.entry_size);
  } else if (w == wc::GRPV32) {
    b.push_back(static_cast<uint8_t>(s.fixed_length & 0xFF));
    AppendBE(b, 4, s.min_count);
    AppendBE(b, 4, s.max_count);
    AppendBE(b, 4, s.entry_size);
  } else if (w == wc::PTR) {
    b.push_back(24);
  } else {
    throw FormatError("work code " + std::to_string(w) + " is not a type element");
  }
  // A long offset already sits in its prefix, but the field is still written, as zero, because the
  // reader expects it after the type element.
  AppendBE(b, 2, long_offset ? 0 : s.offset & 0xFFFF);
  if (b.size() % 2) b.push_back(0);
  return b;
}

// Walks the chain with p, one prefix per pass, and returns at the element that ends it. *length is
// set only on return, not on a throw, and is rounded up to even to cover the pad byte: 7 bytes
// report as 8.
std::string DescribeDescriptor(const Bytes& a, size_t at, size_t* length) {
  std::ostringstream os;
  size_t p = at;
  // Checks from the current p, so it must run before the bytes are read. Elements whose size
  // depends on a flag call it twice, first to reach the flag and then for the full size.
  auto need = [&](size_t n) {
    if (!HasRange(a, p, n)) throw FormatError("item descriptor runs past its area");
  };
  for (int guard = 0; guard < 16; ++guard) {
    need(1);
    uint8_t code = a[p];
    unsigned w = code >> 3, mode = code & 7;
    if (w == wc::PFX_EXTERNAL) {
      need(2);
      os << "external#" << ((mode << 8) | a[p + 1]) << " ";
      p += 2;
      continue;
    }
    if (w == wc::PFX_OFF24) {
      need(4);
      os << "off24=" << GetBE(a, p + 1, 3) << "/m" << mode << " ";
      p += 4;
      continue;
    }
    if (w == wc::PFX_OFF32) {
      need(6);
      os << "off32=" << GetBE(a, p + 2, 4) << "/m" << mode << " ";
      p += 6;
      continue;
    }
    if (w == wc::ESCAPE) {
      switch (mode) {
        case 0:
          need(2);
          os << "param#" << unsigned(a[p + 1]) << " ";
          p += 2;
          continue;
        case 1:
          need(2);
          // Printed as a separate addend: 1000 bytes show as len+=768 here and len=232 at the type
          // element.
          os << "len+=" << unsigned(a[p + 1]) * 256 << " ";
          p += 2;
          continue;
        case 2:
          need(4);
          os << "len+=" << GetBE(a, p + 1, 3) * 256 << " ";
          p += 4;
          continue;
        case 3:
          need(2);
          os << "maxoff=" << unsigned(a[p + 1]) << " ";
          p += 2;
          continue;
        case 4:
          need(4);
          os << "maxoff=" << GetBE(a, p + 1, 3) << " ";
          p += 4;
          continue;
        case 5:
          need(6);
          os << "maxoff=" << GetBE(a, p + 2, 4) << " ";
          p += 6;
          continue;
        case 6:
          need(2);
          os << "status-register";
          p += 2;
          *length = (p - at + 1) & ~size_t{1};
          return os.str();
        case 7: {
          need(2);
          // Flag 2 widens the number to four bytes; without flag 4 the chain ends at this element.
          uint8_t f = a[p + 1];
          unsigned n = (f & 2) ? 4 : 2;
          need(2 + n);
          os << "based#" << GetBE(a, p + 2, n) << " flags=" << unsigned(f);
          p += 2 + n;
          if (!(f & 4)) {
            *length = (p - at + 1) & ~size_t{1};
            return os.str();
          }
          os << " ";
          continue;
        }
      }
    }
    if (w > 27) throw FormatError("unknown descriptor element");
    os << WorkCodeName(w);
    p += 1;
    if (w == wc::NSE) {
      need(3);
      uint8_t loc = a[p];
      os << " digits=" << unsigned(a[p + 1]) << " scale=" << int(int8_t(a[p + 2]));
      unsigned n = (loc & 0x40) ? 4 : 2;
      need(3 + n);
      os << " pic=" << ((loc & 0x80) ? "seg+" : "lit+") << GetBE(a, p + 3, n);
      p += 3 + n;
    } else if (IsNumericType(w)) {
      need(3);
      os << " len=" << unsigned(a[p]) << " digits=" << unsigned(a[p + 1]) << " scale=" << int(int8_t(a[p + 2]));
      p += 3;
    } else if (w >= 13 && w <= 15) {
      p += 1;
    } else if (w == 16 || w == 17 || w == 18 || w == 19 || w == 22) {
      need(1);
      os << " len=" << unsigned(a[p]);
      p += 1;
    } else if (w == 20 || w == 21) {
      need(1);
      uint8_t loc = a[p];
      unsigned n = (loc & 0x40) ? 4 : 2;
      need(1 + n);
      os << " pic=" << ((loc & 0x80) ? "seg+" : "lit+") << GetBE(a, p + 1, n);
      p += 1 + n;
    } else if (w == 23) {
      need(7);
      os << " fixed=" << unsigned(a[p]) << " min=" << GetBE(a, p + 1, 2) << " max=" << GetBE(a, p + 3, 2)
         << " entry=" << GetBE(a, p + 5, 2);
      p += 7;
    } else if (w == 24) {
      need(13);
      os << " fixed=" << unsigned(a[p]) << " min=" << GetBE(a, p + 1, 4) << " max=" << GetBE(a, p + 5, 4)
         << " entry=" << GetBE(a, p + 9, 4);
      p += 13;
    } else if (w == 25) {
      need(1);
      os << " len=" << unsigned(a[p]);
      p += 1;
    }
    static const char* modes[] = {"data", "prefix", "data+offreg", "prefix+offreg", "lit", "seglit", "none", "bad"};
    os << " " << modes[mode];
    if (mode != 6) {
      need(2);
      os << "+" << GetBE(a, p, 2);
      p += 2;
    }
    *length = (p - at + 1) & ~size_t{1};
    return os.str();
  }
  throw FormatError("descriptor chain too long");
}

// A count repeats the character already copied: for z(4)9 the Z is in the output when the
// parenthesis is met, so three more are added, giving ZZZZ9. The picture compilers compare with
// capitals only and depend on the uppercasing done here.
std::string ExpandPicture(const std::string& pic) {
  std::string out;
  for (size_t i = 0; i < pic.size(); ++i) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(pic[i])));
    if (c == '(') {
      size_t close = pic.find(')', i);
      if (close == std::string::npos || out.empty()) throw FormatError("bad picture repeat in " + pic);
      std::string digits = pic.substr(i + 1, close - i - 1);
      unsigned long n = 0;
      for (char d : digits) {
        // Testing n before the multiplication keeps it below 655360, so a long row of digits
        // cannot overflow it.
        if (!std::isdigit(static_cast<unsigned char>(d)) || n > 65535)
          throw FormatError("bad picture repeat in " + pic);
        n = n * 10 + static_cast<unsigned long>(d - '0');
      }
      if (n == 0 || n > 65535) throw FormatError("bad picture repeat in " + pic);
      out.append(n - 1, out.back());
      i = close;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Splits the picture into runs of equal characters, collects them as kinds with counts, then packs
// these into bytes. ZZ,ZZ9.99 has 9 characters, 7 digit positions and 2 of them after the point,
// so *digits becomes 7 and *scale -2.
Bytes CompileNumericPicture(const std::string& e, unsigned* digits, int* scale) {
  struct Run {
    unsigned kind;
    unsigned count;
  };
  std::vector<Run> runs;
  unsigned nd = 0, after_point = 0;
  bool point = false;
  auto add = [&](unsigned kind, unsigned count, unsigned digit_positions) {
    if (!runs.empty() && runs.back().kind == kind && kind != 19 && kind != 15 && kind != 16)
      runs.back().count += count;
    else
      runs.push_back({kind, count});
    nd += digit_positions;
    if (point) after_point += digit_positions;
  };
  unsigned length = 0;
  // The symbol of a floating or suppression string once it has begun: its later runs, after
  // insertion characters, continue it instead of beginning a new string.
  char string_symbol = 0;
  // Characters that rule a property out clear it: 9 and floating strings clear both, Z clears
  // protection and * clears suppression. ZZ.ZZ stays pure suppression, ZZ9 does not.
  bool only_suppression = true, only_protection = true;
  for (size_t i = 0; i < e.size();) {
    char c = e[i];
    size_t j = i;
    while (j < e.size() && e[j] == c) ++j;
    unsigned n = static_cast<unsigned>(j - i);
    if (c == '9') only_suppression = only_protection = false;
    if (c == 'Z' || ((c == '+' || c == '-' || c == '$') && n > 1)) only_protection = false;
    if (c == '*' || ((c == '+' || c == '-' || c == '$') && n > 1)) only_suppression = false;
    // In a continued string every character is a digit position, unlike at its start: in $$,$$9
    // the first $$ gives one position and the second gives two.
    if (c == string_symbol) {
      length += n;
      add(4, n, n);
      i = j;
      continue;
    }
    // A single +, - or $ followed (after insertion characters only) by the same symbol begins a
    // floating string too: +,+++,++9.
    if ((c == '+' || c == '-' || c == '$') && n == 1 && string_symbol == 0) {
      // Looks ahead without consuming anything. In +,++9 the sign turns up again, so the first +
      // opens a floating string; in +ZZ9 it does not, and the + gets the fixed kind 5 below.
      size_t k = j;
      while (k < e.size() && (e[k] == ',' || e[k] == 'B' || e[k] == '0' || e[k] == '/')) ++k;
      if (k < e.size() && e[k] == c) {
        only_suppression = only_protection = false;
        string_symbol = c;
        length += 1;
        add(c == '+' ? 8 : c == '-' ? 9 : 10, 1, 0);
        i = j;
        continue;
      }
    }
    if (c == 'Z' || c == '*' || ((c == '+' || c == '-' || c == '$') && n > 1)) string_symbol = c;
    if (c == 'C' || c == 'D') {
      if (e.compare(i, 2, c == 'C' ? "CR" : "DB") != 0) throw FormatError("bad numeric picture " + e);
      add(c == 'C' ? 15 : 16, 1, 0);
      length += 2;
      i += 2;
      continue;
    }
    length += n;
    switch (c) {
      case '9':
        add(0, n, n);
        break;
      case 'B':
        add(1, n, 0);
        break;
      case '/':
        add(2, n, 0);
        break;
      case '0':
        add(3, n, 0);
        break;
      case ',':
        add(20, n, 0);
        break;
      case '.':
        point = true;
        add(19, 1, 0);
        if (n > 1) throw FormatError("two decimal points in " + e);
        break;
      case 'Z':
        add(12, n, n);
        break;
      case '*':
        add(11, n, n);
        break;
      case '+':
      case '-':
      case '$':
        if (n == 1)
          add(c == '+' ? 5 : c == '-' ? 6 : 7, 1, 0);
        else
          add(c == '+' ? 8 : c == '-' ? 9 : 10, n, n - 1);
        break;
      default:
        throw FormatError("unsupported character in numeric picture " + e);
    }
    i = j;
  }
  Bytes b;
  AppendBE(b, 2, length);
  // Every digit position suppressed: a zero value leaves the item blank; every one protected:
  // all asterisks but the decimal point.
  if (nd > 0 && only_suppression && string_symbol == 'Z') b.push_back(static_cast<uint8_t>(14 << 3));
  if (nd > 0 && only_protection && string_symbol == '*') b.push_back(static_cast<uint8_t>(13 << 3));
  for (const auto& r : runs) {
    unsigned left = r.count;
    unsigned kind = r.kind;
    while (left > 0) {
      // Three bits hold the count minus one, so a run longer than 8 is cut up. Ten Z become 67 21:
      // eight under kind 12, then two under kind 4, which continues the string.
      unsigned n = left > 8 ? 8 : left;
      b.push_back(static_cast<uint8_t>(kind << 3 | (n - 1)));
      left -= n;
      if (kind >= 8 && kind <= 12) kind = 4;  // the rest of a floating or suppression string
    }
  }
  b.push_back(static_cast<uint8_t>(31 << 3));
  *digits = nd;
  *scale = -static_cast<int>(after_point);
  return b;
}

// X, A and 9 share kind 0 and can join in one run. XXBX gives the length 4, then 10 09 08 and the
// end code 0F, whose kind 7 no run uses.
Bytes CompileAlnumPicture(const std::string& e) {
  Bytes b;
  AppendBE(b, 2, e.size());
  for (size_t i = 0; i < e.size();) {
    char c = e[i];
    unsigned kind;
    switch (c) {
      case 'X':
      case 'A':
      case '9':
        kind = 0;
        break;
      case 'B':
        kind = 1;
        break;
      case '/':
        kind = 2;
        break;
      case '0':
        kind = 3;
        break;
      default:
        throw FormatError("unsupported character in alphanumeric edited picture " + e);
    }
    size_t j = i;
    auto same = [&](char d) {
      unsigned k = (d == 'X' || d == 'A' || d == '9') ? 0 : d == 'B' ? 1 : d == '/' ? 2 : d == '0' ? 3 : 9;
      return k == kind;
    };
    while (j < e.size() && same(e[j]) && j - i < 255) ++j;
    unsigned n = static_cast<unsigned>(j - i);
    // Five bits hold a count up to 31. A longer run leaves them at 0 and puts the count in a
    // second byte: 40 X become 00 28, and 300 are split into 255 and 45 by the scan above.
    if (n <= 31) {
      b.push_back(static_cast<uint8_t>(n << 3 | kind));
    } else {
      b.push_back(static_cast<uint8_t>(kind));
      b.push_back(static_cast<uint8_t>(n));
    }
    i = j;
  }
  b.push_back(static_cast<uint8_t>(1 << 3 | 7));
  return b;
}

// The top bit marks the four-byte form. Item 5 of table 1 is 40 05; item 0x4000 would run into the
// table bit, so it becomes 90 00 40 00.
Bytes EncodeItemReference(unsigned table, uint32_t number) {
  if (table > 1) throw FormatError("item table must be 0 or 1");
  Bytes b;
  if (number < 0x4000) {
    AppendBE(b, 2, (table << 14) | number);
  } else {
    if (number > 0xFFFFFF) throw FormatError("item number too large");
    AppendBE(b, 4, 0x80000000u | (table << 28) | number);
  }
  return b;
}

// At least one byte is written, so 0 gives 00. 0x80400000 gives 80 40, the second byte ending the
// word. 0x00400000 is refused, since its first byte, 00, would end the word before the set bit.
Bytes EncodeFlagWord(uint32_t v) {
  Bytes b;
  for (int i = 0; i < 4; ++i) {
    uint8_t byte = static_cast<uint8_t>(v >> (24 - 8 * i));
    b.push_back(byte);
    if (!(byte & 0x80)) {
      uint32_t rest = i == 3 ? 0 : (v & ((1u << (24 - 8 * i)) - 1));
      if (rest) throw FormatError("flag word bits would be lost: the byte before them needs its top bit");
      break;
    }
  }
  return b;
}

}  // namespace kvasm
