#include "devtools/objfmt/opcodes.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace kvasm {

namespace {

using O = Opd;

std::vector<OpcodeInfo> BuildTable() {
  std::vector<OpcodeInfo> t;
  auto op = [&](uint8_t code, const char* m, std::vector<Opd> ops, const char* s) {
    t.push_back({code, -1, m, std::move(ops), s});
  };
  // Families of three item reference forms.
  auto fam = [&](uint8_t first, const char* base, std::vector<Opd> before, const char* s) {
    const Opd refs[3] = {O::Ref0, O::Ref1, O::Ref};
    const char* sfx[3] = {".0", ".1", ".R"};
    for (int i = 0; i < 3; ++i) {
      std::vector<Opd> ops = before;
      ops.push_back(refs[i]);
      t.push_back({static_cast<uint8_t>(first + i), -1, std::string(base) + sfx[i], ops, s});
    }
  };
  auto ext = [&](unsigned slot, const char* m, std::vector<Opd> ops, const char* s) {
    t.push_back({kExtendedPrefix, static_cast<int>(slot * 2), m, std::move(ops), s});
  };
  auto wide = [&](unsigned sub, const char* m, std::vector<Opd> ops, const char* s) {
    t.push_back({kWidePrefix, static_cast<int>(sub), m, std::move(ops), s});
  };

  op(1, "ACCEXEC", {}, "perform the ACCEPT of the current operand");
  fam(2, "ADD", {}, "first accumulator += item (fused in-place ADD when a STORE follows)");
  fam(5, "ADDI", {O::I8}, "item += immediate, in place");
  op(8, "OFFADD.16", {O::U16}, "OffsetRegister += immediate");
  op(9, "OFFADD.32", {O::U32}, "OffsetRegister += immediate");
  op(10, "OFFIDX", {O::IndexOff}, "OffsetRegister += index value");
  op(11, "ALTER.8", {O::Alter8}, "ALTER");
  op(12, "ALTER.16", {O::Alter16}, "ALTER");
  fam(13, "SUBSCR", {}, "OffsetRegister += value of item - 1");
  fam(16, "SUBSCRS", {O::U16}, "OffsetRegister += (value of item - 1) * size");
  op(19, "INSREGION.8", {O::U8, O::U8}, "define INSPECT region entry (entry, flags)");
  op(20, "INSREGION.16", {O::U16, O::U8}, "define INSPECT region entry (entry, flags)");
  op(21, "LINEP.16", {O::U16}, "statement line (paragraph)");
  op(22, "NEXTSTMT", {}, "next statement of the line");
  op(23, "LINEINC", {}, "statement line + 1");
  op(24, "LINEINC2", {}, "statement line + 2");
  op(25, "LINEX.16", {O::U16}, "statement line (kind X)");
  op(26, "LINE.8", {O::U8}, "statement line");
  op(27, "LINE.16", {O::U16}, "statement line");
  op(28, "LINEIDX.16", {O::U8, O::U16}, "statement index and line");
  op(29, "CALL", {O::CallList}, "CALL the program named by the sending operand");
  op(30, "CANCEL", {}, "CANCEL the program named by the sending operand");
  op(31, "SIGNA0", {}, "CompareResult = sign of A0");
  op(32, "XCMPI.16", {O::IndexOff, O::U16}, "compare index value with immediate");
  op(33, "XCMPI.32", {O::IndexOff, O::U32}, "compare index value with immediate");
  op(34, "XCMPX", {O::IndexOff, O::IndexOff}, "compare two index values");
  op(35, "CMPDC", {O::DataOff, O::Len8, O::Char}, "compare data with repeated character");
  op(36, "CMPDD", {O::DataOff, O::DataOff, O::Len8}, "compare data with data");
  op(37, "INSMATCH", {}, "INSPECT: match the compare string at the position");
  fam(38, "ACMP", {}, "compare first accumulator with item");
  op(41, "XOCCCMP", {O::IndexOff, O::U16}, "A3 = occurrence of index; compare A0 with A3");
  op(42, "SIGNA1", {}, "CompareResult = sign of A1");
  op(43, "CMPSC", {O::Char}, "compare SendingOperand with repeated character");
  op(44, "CMPSALL", {}, "compare SendingOperand with repeated ReceivingOperand");
  op(45, "CMPDL", {O::DataOff, O::ResLit, O::Len8}, "compare data with resident literal");
  op(46, "CMPDSL", {O::DataOff, O::SegLit, O::Len8}, "compare data with segment literal");
  op(47, "CMPSR", {}, "compare SendingOperand with ReceivingOperand, space padded");
  op(48, "CALLCHK", {}, "check of a CALL without ON EXCEPTION");
  op(49, "SIGNA2", {}, "CompareResult = sign of A2");
  op(50, "DSPEXEC", {}, "perform the DISPLAY of the current operand");
  fam(51, "DIV", {O::I8}, "first accumulator /= item");
  op(54, "EDFILL", {O::Char}, "edited move of a character");
  op(55, "EDALL", {}, "edited move of a repeated SendingOperand");
  op(56, "EDMOVE", {}, "alphanumeric edited move");
  fam(57, "POW", {}, "first accumulator **= item");
  op(60, "INSCHAR", {O::U8}, "single-character INSPECT or translation");
  op(61, "LOOP.8", {O::Disp8}, "counted loop over the sending operand");
  op(62, "LOOP.16", {O::Disp16}, "counted loop over the sending operand");
  op(63, "GOALT.8", {O::GoAlt8}, "GO TO an alterable paragraph");
  op(64, "GOALT.16", {O::GoAlt16}, "GO TO an alterable paragraph");
  op(65, "PERFORM.8", {O::Perform8}, "PERFORM");
  op(66, "PERFORM.16", {O::Perform16}, "PERFORM");
  const char* br[] = {"BEQ", "BGT", "BLT", "BR", "BNE", "BNGT", "BNLT", "BNSIZE", "BSIZE"};
  const char* brs[] = {"branch when equal",
                       "branch when greater",
                       "branch when less",
                       "branch always",
                       "branch when not equal",
                       "branch when not greater",
                       "branch when not less",
                       "size error: clear and continue, else branch",
                       "size error: clear and branch"};
  for (int i = 0; i < 9; ++i) {
    t.push_back({static_cast<uint8_t>(67 + 2 * i), -1, std::string(br[i]) + ".8", {O::Disp8}, brs[i]});
    t.push_back({static_cast<uint8_t>(68 + 2 * i), -1, std::string(br[i]) + ".16", {O::Disp16}, brs[i]});
  }
  op(85, "GOTO.8", {O::Goto8}, "GO TO");
  op(86, "GOTO.16", {O::Goto16}, "GO TO");
  op(87, "VERB", {O::U8}, "run a verb on the current file");
  op(88, "INSTEST.8", {O::U8}, "select and test INSPECT region entry");
  op(89, "INSTEST.16", {O::U16}, "select and test INSPECT region entry");
  op(90, "OFFREST", {}, "OffsetRegister = SavedOffset");
  fam(91, "LOADA", {}, "load item into its first accumulator");
  fam(94, "SETVAL", {O::SetValSub}, "apply the item's value to a runtime target");
  t[t.size() - 3].operands.push_back(O::DependTable);
  t[t.size() - 2].operands.push_back(O::DependTable);
  t[t.size() - 1].operands.push_back(O::DependTable);
  op(97, "XOCC", {O::IndexOff, O::U16}, "A0 = occurrence number of index");
  op(98, "ACCBEGIN", {O::FlagWord}, "begin ACCEPT");
  op(99, "DSPBEGIN", {O::FlagWord}, "begin DISPLAY");
  op(100, "FILLR", {O::Char}, "fill ReceivingOperand with character");
  op(101, "FILLRS", {}, "fill ReceivingOperand with copies of SendingOperand");
  op(102, "MOVLP", {O::ResLit, O::DataOff, O::Len8, O::U8}, "copy resident literal, then spaces");
  op(103, "MOVSLP", {O::SegLit, O::DataOff, O::Len8, O::U8}, "copy segment literal, then spaces");
  op(104, "MOVL", {O::ResLit, O::DataOff, O::Len8}, "copy resident literal");
  op(105, "MOVSL", {O::SegLit, O::DataOff, O::Len8}, "copy segment literal");
  op(106, "MOVV", {}, "ValueOperand to ReceivingOperand");
  op(107, "MOVD", {O::DataOff, O::DataOff, O::Len8}, "copy data");
  fam(108, "MUL", {}, "first accumulator *= item");
  op(111, "MOVRJ", {}, "SendingOperand to ReceivingOperand, right-justified");
  op(112, "MOVRS", {}, "SendingOperand to ReceivingOperand, left-justified");
  op(113, "FILLD", {O::Char, O::DataOff, O::Len8}, "fill data with character");
  op(114, "MOVDP", {O::DataOff, O::DataOff, O::Len8, O::U8}, "copy data, then spaces");
  op(115, "NEGA0", {}, "negate A0");
  op(116, "NEGA1", {}, "negate A1");
  op(117, "NEGA2", {}, "negate A2");
  op(118, "GETVAL", {O::U8}, "load a runtime value into A0");
  op(119, "OPEN.8", {O::File8}, "OPEN");
  op(120, "OPEN.16", {O::File16}, "OPEN");
  op(kWidePrefix, "WIDE", {}, "wide-form prefix followed by an ordinary opcode");
  op(122, "ENDRANGE.8", {O::Slot8}, "end of a PERFORM range");
  op(123, "ENDRANGE.16", {O::Slot16}, "end of a PERFORM range");
  fam(124, "IPOW", {}, "A2 **= integer item");
  op(127, "ROUND", {O::RoundSel}, "round a register");
  op(128, "MOD.8", {O::U8}, "ModifierRegister = operand");
  op(129, "EXITPT.8", {O::Disp8}, "StatementExitPoint");
  op(130, "EXITPT.16", {O::Disp16}, "StatementExitPoint");
  op(131, "SELCD.8", {O::U8}, "select communication description");
  op(132, "SELCD.16", {O::U16}, "select communication description");
  op(133, "FILE.8", {O::File8}, "begin a file statement");
  op(134, "FILE.16", {O::File16}, "begin a file statement");
  op(135, "XDOWN", {O::IndexOff}, "SET index DOWN BY OffsetRegister");
  op(136, "XSET", {O::IndexOff}, "SET index TO OffsetRegister");
  op(137, "XUP", {O::IndexOff}, "SET index UP BY OffsetRegister");
  op(138, "KEYLEN.8", {O::U8}, "key length");
  op(139, "KEYLEN.16", {O::U16}, "key length");
  op(140, "KEYREF", {O::U8}, "key of reference");
  op(141, "ADVANCE", {O::U8}, "WRITE ADVANCING flags");
  fam(142, "STOREA", {}, "store first accumulator into item");
  op(145, "SRCHALL", {O::IndexOff, O::U16}, "one SEARCH ALL step");
  op(146, "DIGITS", {}, "A2 as a digit string");
  op(147, "PROMPT", {}, "prompt character from SendingOperand");
  op(148, "RECLEN", {}, "record length = ReceivingOperand length");
  fam(149, "LOADR", {}, "ReceivingOperand = item");
  op(152, "SORT.8", {O::U8}, "SORT or MERGE statement of a row");
  op(153, "SORT.16", {O::U16}, "SORT or MERGE statement of a row");
  op(154, "STORE", {}, "store CurrentDope's first accumulator");
  fam(155, "LOADS", {}, "SendingOperand = item");
  fam(158, "STOREZ", {}, "store with size test");
  fam(161, "SUB", {}, "first accumulator -= item");
  op(165, "SUBSCRA", {O::U16}, "OffsetRegister = (A0 - 1) * size");
  op(166, "CPA1A0", {}, "A1 = A0");
  op(167, "CPA4A0", {}, "A4 = A0");
  op(168, "SETEXP", {O::I8}, "set A0's exponent");
  op(169, "CPA2A0", {}, "A2 = A0");
  op(170, "CPA5A0", {}, "A5 = A0");
  op(171, "TRUNCA1", {O::I8, O::U8}, "A1 = A0; truncate A0 to digits at exponent");
  op(172, "CPA2A1", {}, "A2 = A1");
  op(173, "CPA5A1", {}, "A5 = A1");
  op(174, "TRUNCA2", {O::I8, O::U8}, "A2 = A0; truncate A0 to digits at exponent");
  op(175, "CPA1A2", {}, "A1 = A2");
  op(176, "ARG", {}, "next CALL argument = SendingOperand");
  op(177, "XEXT.8", {O::XSub, O::U8, O::XSubOpd}, "operation on an EXTERNAL index name");
  op(178, "XEXT.16", {O::XSub, O::U16, O::XSubOpd}, "operation on an EXTERNAL index name");
  op(179, "SCREEN.8", {O::U8}, "current screen");
  op(180, "SCREEN.16", {O::U16}, "current screen");
  op(181, "DELFILE.8", {O::File8}, "DELETE FILE");
  op(182, "DELFILE.16", {O::File16}, "DELETE FILE");
  op(183, "CTR2", {O::I8, O::DataOff}, "2-byte counter += delta");
  op(184, "CTR4", {O::I8, O::DataOff}, "4-byte counter += delta");
  op(185, "CTR8", {O::I8, O::DataOff}, "8-byte counter += delta");
  op(186, "UCTR2", {O::I8, O::DataOff}, "unsigned 2-byte counter += delta");
  op(187, "UCTR4", {O::I8, O::DataOff}, "unsigned 4-byte counter += delta");
  op(188, "UCTR8", {O::I8, O::DataOff}, "unsigned 8-byte counter += delta");
  op(189, "CMPDDP", {O::DataOff, O::DataOff, O::Len8, O::U8}, "compare data padded with spaces");
  op(190, "DECIMG", {O::DataOff}, "decrement stored accumulator image");
  op(191, "FILLDO", {O::Char, O::DataOff, O::Len8}, "fill data + OffsetRegister");
  op(192, "MOVDDO", {O::DataOff, O::DataOff, O::Len8}, "copy data to data + OffsetRegister");
  op(193, "MOVDOD", {O::DataOff, O::DataOff, O::Len8}, "copy data + OffsetRegister to data");
  op(194, "LOADRD", {O::DataOff, O::Len8}, "ReceivingOperand = data + OffsetRegister");
  op(195, "LOADSD", {O::DataOff, O::Len8}, "SendingOperand = data + OffsetRegister");
  op(196, "MOVLDO", {O::ResLit, O::DataOff, O::Len8}, "copy resident literal to data + OffsetRegister");
  op(197, "MOVSLDO", {O::SegLit, O::DataOff, O::Len8}, "copy segment literal to data + OffsetRegister");
  op(198, "LOADRL", {O::ResLit, O::Len8}, "ReceivingOperand = resident literal");
  op(199, "LOADRSL", {O::SegLit, O::Len8}, "ReceivingOperand = segment literal");
  op(200, "LOADSL", {O::ResLit, O::Len8}, "SendingOperand = resident literal");
  op(201, "LOADSSL", {O::SegLit, O::Len8}, "SendingOperand = segment literal");
  fam(202, "PCMP", {}, "compare PointerRegister with pointer item");
  fam(205, "PNULL", {}, "test pointer item for null");
  fam(208, "ADDROF", {}, "PointerRegister = ADDRESS OF item");
  fam(211, "SETADDR", {}, "SET ADDRESS OF item TO PointerRegister");
  t.push_back({214, -1, "PMATCH.0", {O::OptRef0}, "pattern match"});
  t.push_back({215, -1, "PMATCH.1", {O::OptRef1}, "pattern match"});
  t.push_back({216, -1, "PMATCH.R", {O::OptRef}, "pattern match"});
  op(217, "HIGHW", {O::U16}, "HighWordPrefix = operand << 16");
  op(255, "NOP", {}, "no operation");

  wide(21, "LINEP.32", {O::U32}, "statement line (paragraph), wide");
  wide(25, "LINEX.32", {O::U32}, "statement line (kind X), wide");
  wide(27, "LINE.32", {O::U32}, "statement line, wide");
  wide(28, "LINEIDX.32", {O::U8, O::U32}, "statement index and line, wide");
  wide(128, "MOD.16", {O::U16}, "ModifierRegister = operand, wide");

  ext(0, "DATE", {}, "DATE");
  ext(1, "DAY", {}, "DAY");
  ext(2, "MCS1", {}, "message control function 1");
  ext(3, "TIME", {}, "TIME");
  ext(4, "ADDA1A4", {}, "A1 += A4");
  ext(5, "ADDA2A5", {}, "A2 += A5");
  ext(6, "XERR6", {}, "procedure error 211");
  ext(7, "MCS2", {}, "message control function 2");
  ext(8, "DIVA2A5", {O::I8}, "A2 /= A5");
  ext(9, "MCS3", {}, "message control function 3");
  ext(10, "XERR10", {}, "procedure error 211");
  ext(11, "EXITPGM", {}, "EXIT PROGRAM");
  ext(12, "POWA2A5", {}, "A2 **= A5");
  ext(13, "INSAFTER", {}, "INSPECT AFTER INITIAL");
  ext(14, "INSBEFORE", {}, "INSPECT BEFORE INITIAL");
  ext(15, "INSREPL", {}, "INSPECT REPLACING");
  ext(16, "SIGNREST", {}, "restore the stripped sign");
  ext(17, "INSADV", {}, "INSPECT advance");
  ext(18, "SIGNSTRIP", {}, "strip the sign of SendingOperand");
  ext(19, "FILEFAIL", {}, "handle a failed file statement");
  ext(20, "A2DIGITS", {}, "A2 = digits of SendingOperand");
  ext(21, "CONTROL", {}, "apply a CONTROL phrase");
  ext(22, "MCS6", {}, "message control function 6");
  ext(23, "MULA1A4", {}, "A1 *= A4");
  ext(24, "MULA2A5", {}, "A2 *= A5");
  ext(25, "MCS4", {}, "message control function 4");
  ext(26, "RELEASE", {}, "RELEASE");
  ext(27, "RETURN", {}, "RETURN");
  ext(28, "SETSOURCE", {}, "SourceOperand = SendingOperand");
  ext(29, "CMPINV", {}, "CompareResult ^= 3");
  ext(30, "MCS5", {}, "message control function 5");
  ext(31, "SWOFF", {}, "SET switches OFF");
  ext(32, "SWON", {}, "SET switches ON");
  ext(33, "ENDINPUT", {}, "end of the INPUT PROCEDURE");
  ext(34, "ENDOUTPUT", {}, "end of the OUTPUT PROCEDURE");
  ext(35, "STOPLIT", {}, "STOP literal");
  ext(36, "STOPRUN", {}, "STOP RUN");
  ext(37, "STRSIZE", {}, "STRING DELIMITED BY SIZE");
  ext(38, "STRDELIM", {}, "STRING DELIMITED BY SendingOperand");
  ext(39, "SUBA1A4", {}, "A1 -= A4");
  ext(40, "SUBA2A5", {}, "A2 -= A5");
  ext(41, "ALPHAUPPER", {}, "ALPHABETIC-UPPER class test");
  ext(42, "NUMERIC", {}, "NUMERIC class test");
  ext(43, "SWTEST", {}, "test switches off");
  ext(44, "SETEXPA2", {O::I8}, "set A2's exponent");
  ext(45, "UNSALL", {}, "UNSTRING DELIMITED BY ALL");
  ext(46, "UNSEND", {}, "UNSTRING end of source");
  ext(47, "UNSFIELD", {}, "UNSTRING field before a delimiter");
  ext(48, "UNSDELIMIN", {}, "UNSTRING DELIMITER IN");
  ext(49, "UNSNEXT", {}, "UNSTRING next field");
  ext(50, "EOP", {}, "END-OF-PAGE condition");
  ext(51, "CLASS", {O::U8}, "class test by selector");
  ext(52, "CLASSTBL", {O::U8}, "class test against the program's class table");
  ext(53, "DAYOFWEEK", {}, "DAY-OF-WEEK");
  ext(54, "CONVERT", {}, "INSPECT CONVERTING");
  ext(55, "CONVFIG", {}, "INSPECT CONVERTING to a figurative character");
  ext(56, "SAVERCV", {}, "SavedReceivingOperand = ReceivingOperand");
  ext(57, "EXITPGM2", {}, "EXIT PROGRAM");
  ext(58, "SCRACCEPT", {}, "screen ACCEPT");
  ext(59, "SCRDISPLAY", {}, "screen DISPLAY");
  ext(60, "TESTEXC", {}, "test the ACCEPT exception");
  ext(61, "CHAIN", {}, "replace the main program");
  ext(62, "EXCKEY", {}, "exception key");
  ext(63, "EXCSTATUS", {}, "exception status");
  ext(65, "DATE8", {}, "date with century");
  ext(66, "DAY7", {}, "day with century");
  ext(67, "DATETIME", {}, "date and time");
  ext(68, "DAYTIME", {}, "day and time");
  ext(69, "PSETNULL", {}, "PointerRegister = null");
  ext(70, "PDOWN", {}, "SET pointer DOWN BY A0");
  ext(71, "PUP", {}, "SET pointer UP BY A0");
  ext(72, "RETURNING", {}, "RETURNING entry = SendingOperand");
  ext(73, "OMIT", {}, "next CALL argument omitted");
  ext(74, "PREFMOD", {}, "reference modification of the pointer");
  ext(75, "TRIMS", {}, "drop trailing spaces of SendingOperand");
  ext(76, "TRIMR", {}, "drop trailing spaces of ReceivingOperand");
  return t;
}

std::string Upper(const std::string& s) {
  std::string r = s;
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

}  // namespace

const std::vector<OpcodeInfo>& OpcodeTable() {
  static const std::vector<OpcodeInfo> table = BuildTable();
  return table;
}

const OpcodeInfo* FindOpcode(uint8_t code, int second) {
  static const auto index = [] {
    std::map<std::pair<int, int>, const OpcodeInfo*> m;
    for (const auto& row : OpcodeTable()) m[{row.code, row.second}] = &row;
    return m;
  }();
  if (code == kExtendedPrefix || code == kWidePrefix) {
    auto it = index.find({code, second});
    if (it != index.end()) return it->second;
    if (code == kWidePrefix) {
      auto w = index.find({code, -1});
      return w == index.end() ? nullptr : w->second;
    }
    return nullptr;
  }
  auto it = index.find({code, -1});
  return it == index.end() ? nullptr : it->second;
}

std::string MnemonicBase(const std::string& s) {
  auto dot = s.find('.');
  return dot == std::string::npos ? s : s.substr(0, dot);
}

std::string MnemonicVariant(const std::string& s) {
  auto dot = s.find('.');
  return dot == std::string::npos ? "" : s.substr(dot + 1);
}

std::vector<const OpcodeInfo*> FindFamily(const std::string& base) {
  std::string b = Upper(base);
  std::vector<const OpcodeInfo*> r;
  for (const auto& row : OpcodeTable())
    if (MnemonicBase(row.mnemonic) == b) r.push_back(&row);
  return r;
}

const OpcodeInfo* FindMnemonic(const std::string& mnemonic) {
  std::string m = Upper(mnemonic);
  for (const auto& row : OpcodeTable())
    if (m == row.mnemonic) return &row;
  return nullptr;
}

unsigned XSubOperandSize(unsigned sub) {
  switch (sub) {
    case 1:
    case 4:
    case 6:
    case 7:
    case 8:
    case 12:
      return 2;
    case 2:
      return 4;
    case 3:
    case 5:
      return 1;
    default:
      return 0;
  }
}

}  // namespace kvasm
