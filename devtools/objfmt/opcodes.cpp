/*
 * Holds the instruction list that FindOpcode, FindFamily and FindMnemonic search, by code bytes or
 * by mnemonic. BuildTable fills the rows once, on the first use of OpcodeTable, and the lookups
 * hand out pointers into that constant vector. A row is identified by its code and a second byte,
 * which is -1 when the code alone decides. FindOpcode goes through a map built over those pairs,
 * while the two mnemonic searches scan the rows in table order. The opcode numbers come from the
 * engine's own header, so a row here adds only the spelling, the operand schema and a summary.
 */
#include "devtools/objfmt/opcodes.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "engine/interp/opcode_numbers.h"

namespace kvasm {

namespace {

using O = Opd;
namespace Op = zep::engine::Opcode;
namespace XOp = zep::engine::ExtendedOpcode;

// Rows are appended through four helpers, one for each way an instruction is coded, and a few are
// pushed directly where no helper fits. Operand lists are in the order the operands follow the
// code. Mnemonics must be written in upper case, because the lookups fold only the text they
// search for, and row order decides the order of FindFamily's results.
std::vector<OpcodeInfo> BuildTable() {
  std::vector<OpcodeInfo> t;
  // The -1 marks a row that the code alone identifies, which is the key FindOpcode uses for
  // ordinary opcodes.
  auto op = [&](uint8_t code, const char* m, std::vector<Opd> ops, const char* s) {
    t.push_back({code, -1, m, std::move(ops), s});
  };
  // Families of three item reference forms.
  auto fam = [&](uint8_t first, const char* base, std::vector<Opd> before, const char* s) {
    // The three forms must have consecutive numbers in the order .0, .1, .R, since only the first
    // number is passed in. ADD.1, for example, gets Op::kAdd0 + 1.
    const Opd refs[3] = {O::Ref0, O::Ref1, O::Ref};
    const char* sfx[3] = {".0", ".1", ".R"};
    for (int i = 0; i < 3; ++i) {
      // A fresh copy for each form keeps the leading operands the same in all three. The item
      // reference goes last, so ADDI is an immediate byte followed by the item.
      std::vector<Opd> ops = before;
      ops.push_back(refs[i]);
      t.push_back({static_cast<uint8_t>(first + i), -1, std::string(base) + sfx[i], ops, s});
    }
  };
  // Extended operations are numbered by slot but coded as twice the slot: slot 3 is the prefix
  // followed by the byte 6. The row stores the doubled value, so it compares directly with the
  // byte in the code.
  auto ext = [&](unsigned slot, const char* m, std::vector<Opd> ops, const char* s) {
    t.push_back({kExtendedPrefix, static_cast<int>(slot * 2), m, std::move(ops), s});
  };
  // Here the sub-code is stored undoubled, unlike the slot of an extended operation.
  auto wide = [&](unsigned sub, const char* m, std::vector<Opd> ops, const char* s) {
    t.push_back({kWidePrefix, static_cast<int>(sub), m, std::move(ops), s});
  };

  op(Op::kAccExec, "ACCEXEC", {}, "perform the ACCEPT of the current operand");
  fam(Op::kAdd0, "ADD", {}, "first accumulator += item (fused in-place ADD when a STORE follows)");
  fam(Op::kAddI0, "ADDI", {O::I8}, "item += immediate, in place");
  op(Op::kOffAdd16, "OFFADD.16", {O::U16}, "OffsetRegister += immediate");
  op(Op::kOffAdd32, "OFFADD.32", {O::U32}, "OffsetRegister += immediate");
  op(Op::kOffIdx, "OFFIDX", {O::IndexOff}, "OffsetRegister += index value");
  // The .8 and .16 forms of a procedure operand have their own Opd values instead of plain U8 and
  // U16, so that a reader of the schema knows the number names a procedure entry and which sort of
  // entry it is.
  op(Op::kAlter8, "ALTER.8", {O::Alter8}, "ALTER");
  op(Op::kAlter16, "ALTER.16", {O::Alter16}, "ALTER");
  fam(Op::kSubscr0, "SUBSCR", {}, "OffsetRegister += value of item - 1");
  // Occurrence numbers start at 1, hence the subtraction: with a size of 10, an item value of 3
  // adds 20 and a value of 1 adds nothing. The size operand stands before the item reference.
  fam(Op::kSubscrS0, "SUBSCRS", {O::U16}, "OffsetRegister += (value of item - 1) * size");
  op(Op::kInsRegion8, "INSREGION.8", {O::U8, O::U8}, "define INSPECT region entry (entry, flags)");
  op(Op::kInsRegion16, "INSREGION.16", {O::U16, O::U8}, "define INSPECT region entry (entry, flags)");
  op(Op::kLineP16, "LINEP.16", {O::U16}, "statement line (paragraph)");
  op(Op::kNextStmt, "NEXTSTMT", {}, "next statement of the line");
  op(Op::kLineInc, "LINEINC", {}, "statement line + 1");
  op(Op::kLineInc2, "LINEINC2", {}, "statement line + 2");
  op(Op::kLineX16, "LINEX.16", {O::U16}, "statement line (kind X)");
  op(Op::kLine8, "LINE.8", {O::U8}, "statement line");
  op(Op::kLine16, "LINE.16", {O::U16}, "statement line");
  op(Op::kLineIdx16, "LINEIDX.16", {O::U8, O::U16}, "statement index and line");
  // The length of this instruction is not fixed: a 16-bit count comes first and that many item
  // references follow. A count of 65535 is a marker for the arguments built so far and must not be
  // used as a number of references.
  op(Op::kCall, "CALL", {O::CallList}, "CALL the program named by the sending operand");
  op(Op::kCancel, "CANCEL", {}, "CANCEL the program named by the sending operand");
  op(Op::kSignA0, "SIGNA0", {}, "CompareResult = sign of A0");
  op(Op::kXCmpI16, "XCMPI.16", {O::IndexOff, O::U16}, "compare index value with immediate");
  op(Op::kXCmpI32, "XCMPI.32", {O::IndexOff, O::U32}, "compare index value with immediate");
  op(Op::kXCmpX, "XCMPX", {O::IndexOff, O::IndexOff}, "compare two index values");
  // Len8 is a single byte, so the direct data forms reach at most 255 characters.
  op(Op::kCmpDC, "CMPDC", {O::DataOff, O::Len8, O::Char}, "compare data with repeated character");
  op(Op::kCmpDD, "CMPDD", {O::DataOff, O::DataOff, O::Len8}, "compare data with data");
  op(Op::kInsMatch, "INSMATCH", {}, "INSPECT: match the compare string at the position");
  fam(Op::kACmp0, "ACMP", {}, "compare first accumulator with item");
  op(Op::kXOccCmp, "XOCCCMP", {O::IndexOff, O::U16}, "A3 = occurrence of index; compare A0 with A3");
  op(Op::kSignA1, "SIGNA1", {}, "CompareResult = sign of A1");
  op(Op::kCmpSC, "CMPSC", {O::Char}, "compare SendingOperand with repeated character");
  op(Op::kCmpSAll, "CMPSALL", {}, "compare SendingOperand with repeated ReceivingOperand");
  // Resident and segment literals are both 16-bit offsets, but counted from different places. They
  // need separate opcodes, as nothing in the operand itself tells them apart.
  op(Op::kCmpDL, "CMPDL", {O::DataOff, O::ResLit, O::Len8}, "compare data with resident literal");
  op(Op::kCmpDSL, "CMPDSL", {O::DataOff, O::SegLit, O::Len8}, "compare data with segment literal");
  op(Op::kCmpSR, "CMPSR", {}, "compare SendingOperand with ReceivingOperand, space padded");
  op(Op::kCallChk, "CALLCHK", {}, "check of a CALL without ON EXCEPTION");
  op(Op::kSignA2, "SIGNA2", {}, "CompareResult = sign of A2");
  op(Op::kDspExec, "DSPEXEC", {}, "perform the DISPLAY of the current operand");
  fam(Op::kDiv0, "DIV", {O::I8}, "first accumulator /= item");
  op(Op::kEdFill, "EDFILL", {O::Char}, "edited move of a character");
  op(Op::kEdAll, "EDALL", {}, "edited move of a repeated SendingOperand");
  op(Op::kEdMove, "EDMOVE", {}, "alphanumeric edited move");
  fam(Op::kPow0, "POW", {}, "first accumulator **= item");
  op(Op::kInsChar, "INSCHAR", {O::U8}, "single-character INSPECT or translation");
  // Displacements are signed and count from the end of the operand. With the opcode at 100, LOOP.8
  // ends at 102 and a displacement of -10 leads to 92; LOOP.16 ends at 103, so the same -10 leads
  // to 93.
  op(Op::kLoop8, "LOOP.8", {O::Disp8}, "counted loop over the sending operand");
  op(Op::kLoop16, "LOOP.16", {O::Disp16}, "counted loop over the sending operand");
  op(Op::kGoAlt8, "GOALT.8", {O::GoAlt8}, "GO TO an alterable paragraph");
  op(Op::kGoAlt16, "GOALT.16", {O::GoAlt16}, "GO TO an alterable paragraph");
  op(Op::kPerform8, "PERFORM.8", {O::Perform8}, "PERFORM");
  op(Op::kPerform16, "PERFORM.16", {O::Perform16}, "PERFORM");
  // These two arrays run in parallel and follow the numeric order of the branch opcodes. An entry
  // inserted or moved in one of them alone would give a branch the wrong summary.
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
  // The short and long forms alternate in the numbering, so each condition is two codes after the
  // one before. For i = 3 the rows are BR.8 at Op::kBeq8 + 6 and BR.16 at Op::kBeq16 + 6.
  for (int i = 0; i < 9; ++i) {
    t.push_back({static_cast<uint8_t>(Op::kBeq8 + 2 * i), -1, std::string(br[i]) + ".8", {O::Disp8}, brs[i]});
    t.push_back({static_cast<uint8_t>(Op::kBeq16 + 2 * i), -1, std::string(br[i]) + ".16", {O::Disp16}, brs[i]});
  }
  // Unlike the branches above, GO TO carries a procedure number and no displacement, so its
  // operand does not depend on where the instruction stands.
  op(Op::kGoTo8, "GOTO.8", {O::Goto8}, "GO TO");
  op(Op::kGoTo16, "GOTO.16", {O::Goto16}, "GO TO");
  op(Op::kVerb, "VERB", {O::U8}, "run a verb on the current file");
  op(Op::kInsTest8, "INSTEST.8", {O::U8}, "select and test INSPECT region entry");
  op(Op::kInsTest16, "INSTEST.16", {O::U16}, "select and test INSPECT region entry");
  op(Op::kOffRest, "OFFREST", {}, "OffsetRegister = SavedOffset");
  fam(Op::kLoadA0, "LOADA", {}, "load item into its first accumulator");
  fam(Op::kSetVal0, "SETVAL", {O::SetValSub}, "apply the item's value to a runtime target");
  // The table of target procedures follows the item reference, and the family helper can add
  // operands only before it. These lines therefore patch the last three rows and must stay
  // directly after the SETVAL family. The table is present only after sub-code 0, so the schema
  // alone does not give the length.
  t[t.size() - 3].operands.push_back(O::DependTable);
  t[t.size() - 2].operands.push_back(O::DependTable);
  t[t.size() - 1].operands.push_back(O::DependTable);
  op(Op::kXOcc, "XOCC", {O::IndexOff, O::U16}, "A0 = occurrence number of index");
  // A flag word takes one to four bytes, and the top bit of a byte announces another. The bytes
  // 0x85 0x03 form one word of two bytes, while 0x05 is complete by itself.
  op(Op::kAccBegin, "ACCBEGIN", {O::FlagWord}, "begin ACCEPT");
  op(Op::kDspBegin, "DSPBEGIN", {O::FlagWord}, "begin DISPLAY");
  op(Op::kFillR, "FILLR", {O::Char}, "fill ReceivingOperand with character");
  op(Op::kFillRS, "FILLRS", {}, "fill ReceivingOperand with copies of SendingOperand");
  op(Op::kMovLP, "MOVLP", {O::ResLit, O::DataOff, O::Len8, O::U8}, "copy resident literal, then spaces");
  op(Op::kMovSLP, "MOVSLP", {O::SegLit, O::DataOff, O::Len8, O::U8}, "copy segment literal, then spaces");
  op(Op::kMovL, "MOVL", {O::ResLit, O::DataOff, O::Len8}, "copy resident literal");
  op(Op::kMovSL, "MOVSL", {O::SegLit, O::DataOff, O::Len8}, "copy segment literal");
  op(Op::kMovV, "MOVV", {}, "ValueOperand to ReceivingOperand");
  op(Op::kMovD, "MOVD", {O::DataOff, O::DataOff, O::Len8}, "copy data");
  fam(Op::kMul0, "MUL", {}, "first accumulator *= item");
  op(Op::kMovRJ, "MOVRJ", {}, "SendingOperand to ReceivingOperand, right-justified");
  op(Op::kMovRS, "MOVRS", {}, "SendingOperand to ReceivingOperand, left-justified");
  op(Op::kFillD, "FILLD", {O::Char, O::DataOff, O::Len8}, "fill data with character");
  op(Op::kMovDP, "MOVDP", {O::DataOff, O::DataOff, O::Len8, O::U8}, "copy data, then spaces");
  op(Op::kNegA0, "NEGA0", {}, "negate A0");
  op(Op::kNegA1, "NEGA1", {}, "negate A1");
  op(Op::kNegA2, "NEGA2", {}, "negate A2");
  op(Op::kGetVal, "GETVAL", {O::U8}, "load a runtime value into A0");
  op(Op::kOpen8, "OPEN.8", {O::File8}, "OPEN");
  op(Op::kOpen16, "OPEN.16", {O::File16}, "OPEN");
  // Row for the bare prefix, with -1 as its second byte. FindOpcode falls back to it when the byte
  // after the prefix has no wide row of its own.
  op(kWidePrefix, "WIDE", {}, "wide-form prefix followed by an ordinary opcode");
  op(Op::kEndRange8, "ENDRANGE.8", {O::Slot8}, "end of a PERFORM range");
  op(Op::kEndRange16, "ENDRANGE.16", {O::Slot16}, "end of a PERFORM range");
  fam(Op::kIPow0, "IPOW", {}, "A2 **= integer item");
  // The operand packs the exponent above a two-bit register number in a signed byte. Exponent -2
  // with register 1 is -8 + 1 = -7, stored as 0xF9, and the exponent must lie between -32 and 31.
  op(Op::kRound, "ROUND", {O::RoundSel}, "round a register");
  op(Op::kMod8, "MOD.8", {O::U8}, "ModifierRegister = operand");
  op(Op::kExitPt8, "EXITPT.8", {O::Disp8}, "StatementExitPoint");
  op(Op::kExitPt16, "EXITPT.16", {O::Disp16}, "StatementExitPoint");
  op(Op::kSelCd8, "SELCD.8", {O::U8}, "select communication description");
  op(Op::kSelCd16, "SELCD.16", {O::U16}, "select communication description");
  op(Op::kFile8, "FILE.8", {O::File8}, "begin a file statement");
  op(Op::kFile16, "FILE.16", {O::File16}, "begin a file statement");
  op(Op::kXDown, "XDOWN", {O::IndexOff}, "SET index DOWN BY OffsetRegister");
  op(Op::kXSet, "XSET", {O::IndexOff}, "SET index TO OffsetRegister");
  op(Op::kXUp, "XUP", {O::IndexOff}, "SET index UP BY OffsetRegister");
  op(Op::kKeyLen8, "KEYLEN.8", {O::U8}, "key length");
  op(Op::kKeyLen16, "KEYLEN.16", {O::U16}, "key length");
  op(Op::kKeyRef, "KEYREF", {O::U8}, "key of reference");
  op(Op::kAdvance, "ADVANCE", {O::U8}, "WRITE ADVANCING flags");
  fam(Op::kStoreA0, "STOREA", {}, "store first accumulator into item");
  op(Op::kSrchAll, "SRCHALL", {O::IndexOff, O::U16}, "one SEARCH ALL step");
  op(Op::kDigits, "DIGITS", {}, "A2 as a digit string");
  op(Op::kPrompt, "PROMPT", {}, "prompt character from SendingOperand");
  op(Op::kRecLen, "RECLEN", {}, "record length = ReceivingOperand length");
  fam(Op::kLoadR0, "LOADR", {}, "ReceivingOperand = item");
  op(Op::kSort8, "SORT.8", {O::U8}, "SORT or MERGE statement of a row");
  op(Op::kSort16, "SORT.16", {O::U16}, "SORT or MERGE statement of a row");
  op(Op::kStore, "STORE", {}, "store CurrentDope's first accumulator");
  fam(Op::kLoadS0, "LOADS", {}, "SendingOperand = item");
  fam(Op::kStoreZ0, "STOREZ", {}, "store with size test");
  fam(Op::kSub0, "SUB", {}, "first accumulator -= item");
  // This form replaces OffsetRegister where SUBSCRS adds to it. With A0 = 3 and a size of 10 the
  // register becomes 20, whatever it held before.
  op(Op::kSubscrA, "SUBSCRA", {O::U16}, "OffsetRegister = (A0 - 1) * size");
  op(Op::kCpA1A0, "CPA1A0", {}, "A1 = A0");
  op(Op::kCpA4A0, "CPA4A0", {}, "A4 = A0");
  op(Op::kSetExp, "SETEXP", {O::I8}, "set A0's exponent");
  op(Op::kCpA2A0, "CPA2A0", {}, "A2 = A0");
  op(Op::kCpA5A0, "CPA5A0", {}, "A5 = A0");
  op(Op::kTruncA1, "TRUNCA1", {O::I8, O::U8}, "A1 = A0; truncate A0 to digits at exponent");
  op(Op::kCpA2A1, "CPA2A1", {}, "A2 = A1");
  op(Op::kCpA5A1, "CPA5A1", {}, "A5 = A1");
  op(Op::kTruncA2, "TRUNCA2", {O::I8, O::U8}, "A2 = A0; truncate A0 to digits at exponent");
  op(Op::kCpA1A2, "CPA1A2", {}, "A1 = A2");
  op(Op::kArg, "ARG", {}, "next CALL argument = SendingOperand");
  // The sub-code comes first but decides the size of the last operand, so it must be kept while
  // the entry number is read. XEXT.8 with sub-code 2 has 1 + 1 + 4 = 6 operand bytes; XEXT.16 with
  // sub-code 1 has 1 + 2 + 2 = 5.
  op(Op::kXExt8, "XEXT.8", {O::XSub, O::U8, O::XSubOpd}, "operation on an EXTERNAL index name");
  op(Op::kXExt16, "XEXT.16", {O::XSub, O::U16, O::XSubOpd}, "operation on an EXTERNAL index name");
  op(Op::kScreen8, "SCREEN.8", {O::U8}, "current screen");
  op(Op::kScreen16, "SCREEN.16", {O::U16}, "current screen");
  op(Op::kDelFile8, "DELFILE.8", {O::File8}, "DELETE FILE");
  op(Op::kDelFile16, "DELFILE.16", {O::File16}, "DELETE FILE");
  // The width is part of the base name here, not a variant after a dot. FindFamily therefore
  // treats CTR2, CTR4 and CTR8 as separate instructions and finds nothing for CTR.
  op(Op::kCtr2, "CTR2", {O::I8, O::DataOff}, "2-byte counter += delta");
  op(Op::kCtr4, "CTR4", {O::I8, O::DataOff}, "4-byte counter += delta");
  op(Op::kCtr8, "CTR8", {O::I8, O::DataOff}, "8-byte counter += delta");
  op(Op::kUCtr2, "UCTR2", {O::I8, O::DataOff}, "unsigned 2-byte counter += delta");
  op(Op::kUCtr4, "UCTR4", {O::I8, O::DataOff}, "unsigned 4-byte counter += delta");
  op(Op::kUCtr8, "UCTR8", {O::I8, O::DataOff}, "unsigned 8-byte counter += delta");
  op(Op::kCmpDDP, "CMPDDP", {O::DataOff, O::DataOff, O::Len8, O::U8}, "compare data padded with spaces");
  op(Op::kDecImg, "DECIMG", {O::DataOff}, "decrement stored accumulator image");
  op(Op::kFillDO, "FILLDO", {O::Char, O::DataOff, O::Len8}, "fill data + OffsetRegister");
  op(Op::kMovDDO, "MOVDDO", {O::DataOff, O::DataOff, O::Len8}, "copy data to data + OffsetRegister");
  op(Op::kMovDOD, "MOVDOD", {O::DataOff, O::DataOff, O::Len8}, "copy data + OffsetRegister to data");
  op(Op::kLoadRD, "LOADRD", {O::DataOff, O::Len8}, "ReceivingOperand = data + OffsetRegister");
  op(Op::kLoadSD, "LOADSD", {O::DataOff, O::Len8}, "SendingOperand = data + OffsetRegister");
  op(Op::kMovLDO, "MOVLDO", {O::ResLit, O::DataOff, O::Len8}, "copy resident literal to data + OffsetRegister");
  op(Op::kMovSLDO, "MOVSLDO", {O::SegLit, O::DataOff, O::Len8}, "copy segment literal to data + OffsetRegister");
  op(Op::kLoadRL, "LOADRL", {O::ResLit, O::Len8}, "ReceivingOperand = resident literal");
  op(Op::kLoadRSL, "LOADRSL", {O::SegLit, O::Len8}, "ReceivingOperand = segment literal");
  op(Op::kLoadSL, "LOADSL", {O::ResLit, O::Len8}, "SendingOperand = resident literal");
  op(Op::kLoadSSL, "LOADSSL", {O::SegLit, O::Len8}, "SendingOperand = segment literal");
  fam(Op::kPCmp0, "PCMP", {}, "compare PointerRegister with pointer item");
  fam(Op::kPNull0, "PNULL", {}, "test pointer item for null");
  fam(Op::kAddrOf0, "ADDROF", {}, "PointerRegister = ADDRESS OF item");
  fam(Op::kSetAddr0, "SETADDR", {}, "SET ADDRESS OF item TO PointerRegister");
  // Pushed one by one because the family helper appends references that are always present. These
  // are absent when ModifierRegister has bit 0x08, so the length depends on an earlier MOD
  // instruction and not on the bytes of this one.
  t.push_back({Op::kPMatch0, -1, "PMATCH.0", {O::OptRef0}, "pattern match"});
  t.push_back({Op::kPMatch1, -1, "PMATCH.1", {O::OptRef1}, "pattern match"});
  t.push_back({Op::kPMatchR, -1, "PMATCH.R", {O::OptRef}, "pattern match"});
  // An operand of 2 gives a prefix of 0x20000.
  op(Op::kHighW, "HIGHW", {O::U16}, "HighWordPrefix = operand << 16");
  op(Op::kNop, "NOP", {}, "no operation");

  // The second byte of a wide form is the number of the ordinary opcode it widens, and its operand
  // doubles in size. These rows come after the ordinary ones, so FindFamily lists LINE.8, LINE.16
  // and then LINE.32.
  wide(Op::kLineP16, "LINEP.32", {O::U32}, "statement line (paragraph), wide");
  wide(Op::kLineX16, "LINEX.32", {O::U32}, "statement line (kind X), wide");
  wide(Op::kLine16, "LINE.32", {O::U32}, "statement line, wide");
  // Only the line number grows to 32 bits; the statement index stays one byte.
  wide(Op::kLineIdx16, "LINEIDX.32", {O::U8, O::U32}, "statement index and line, wide");
  // The sub-code is that of the 8-bit form, as MOD has no ordinary 16-bit opcode.
  wide(Op::kMod8, "MOD.16", {O::U16}, "ModifierRegister = operand, wide");

  // The XOp constants are slots, which the helper doubles. FindOpcode expects the byte as it
  // stands in the code, so a slot must not be passed to it directly.
  ext(XOp::kDate, "DATE", {}, "DATE");
  ext(XOp::kDay, "DAY", {}, "DAY");
  ext(XOp::kMcs1, "MCS1", {}, "message control function 1");
  ext(XOp::kTime, "TIME", {}, "TIME");
  ext(XOp::kAddA1A4, "ADDA1A4", {}, "A1 += A4");
  ext(XOp::kAddA2A5, "ADDA2A5", {}, "A2 += A5");
  ext(XOp::kXErr6, "XERR6", {}, "procedure error 211");
  ext(XOp::kMcs2, "MCS2", {}, "message control function 2");
  // An operand of an extended operation follows the second byte, which makes this instruction
  // three bytes long.
  ext(XOp::kDivA2A5, "DIVA2A5", {O::I8}, "A2 /= A5");
  ext(XOp::kMcs3, "MCS3", {}, "message control function 3");
  ext(XOp::kXErr10, "XERR10", {}, "procedure error 211");
  ext(XOp::kExitPgm, "EXITPGM", {}, "EXIT PROGRAM");
  ext(XOp::kPowA2A5, "POWA2A5", {}, "A2 **= A5");
  ext(XOp::kInsAfter, "INSAFTER", {}, "INSPECT AFTER INITIAL");
  ext(XOp::kInsBefore, "INSBEFORE", {}, "INSPECT BEFORE INITIAL");
  ext(XOp::kInsRepl, "INSREPL", {}, "INSPECT REPLACING");
  ext(XOp::kSignRest, "SIGNREST", {}, "restore the stripped sign");
  ext(XOp::kInsAdv, "INSADV", {}, "INSPECT advance");
  ext(XOp::kSignStrip, "SIGNSTRIP", {}, "strip the sign of SendingOperand");
  ext(XOp::kFileFail, "FILEFAIL", {}, "handle a failed file statement");
  ext(XOp::kA2Digits, "A2DIGITS", {}, "A2 = digits of SendingOperand");
  ext(XOp::kControl, "CONTROL", {}, "apply a CONTROL phrase");
  ext(XOp::kMcs6, "MCS6", {}, "message control function 6");
  ext(XOp::kMulA1A4, "MULA1A4", {}, "A1 *= A4");
  ext(XOp::kMulA2A5, "MULA2A5", {}, "A2 *= A5");
  ext(XOp::kMcs4, "MCS4", {}, "message control function 4");
  ext(XOp::kRelease, "RELEASE", {}, "RELEASE");
  ext(XOp::kReturn, "RETURN", {}, "RETURN");
  ext(XOp::kSetSource, "SETSOURCE", {}, "SourceOperand = SendingOperand");
  ext(XOp::kCmpInv, "CMPINV", {}, "CompareResult ^= 3");
  ext(XOp::kMcs5, "MCS5", {}, "message control function 5");
  ext(XOp::kSwOff, "SWOFF", {}, "SET switches OFF");
  ext(XOp::kSwOn, "SWON", {}, "SET switches ON");
  ext(XOp::kEndInput, "ENDINPUT", {}, "end of the INPUT PROCEDURE");
  ext(XOp::kEndOutput, "ENDOUTPUT", {}, "end of the OUTPUT PROCEDURE");
  ext(XOp::kStopLit, "STOPLIT", {}, "STOP literal");
  ext(XOp::kStopRun, "STOPRUN", {}, "STOP RUN");
  ext(XOp::kStrSize, "STRSIZE", {}, "STRING DELIMITED BY SIZE");
  ext(XOp::kStrDelim, "STRDELIM", {}, "STRING DELIMITED BY SendingOperand");
  ext(XOp::kSubA1A4, "SUBA1A4", {}, "A1 -= A4");
  ext(XOp::kSubA2A5, "SUBA2A5", {}, "A2 -= A5");
  ext(XOp::kAlphaUpper, "ALPHAUPPER", {}, "ALPHABETIC-UPPER class test");
  ext(XOp::kNumeric, "NUMERIC", {}, "NUMERIC class test");
  ext(XOp::kSwTest, "SWTEST", {}, "test switches off");
  ext(XOp::kSetExpA2, "SETEXPA2", {O::I8}, "set A2's exponent");
  ext(XOp::kUnsAll, "UNSALL", {}, "UNSTRING DELIMITED BY ALL");
  ext(XOp::kUnsEnd, "UNSEND", {}, "UNSTRING end of source");
  ext(XOp::kUnsField, "UNSFIELD", {}, "UNSTRING field before a delimiter");
  ext(XOp::kUnsDelimIn, "UNSDELIMIN", {}, "UNSTRING DELIMITER IN");
  ext(XOp::kUnsNext, "UNSNEXT", {}, "UNSTRING next field");
  ext(XOp::kEop, "EOP", {}, "END-OF-PAGE condition");
  ext(XOp::kClass, "CLASS", {O::U8}, "class test by selector");
  ext(XOp::kClassTbl, "CLASSTBL", {O::U8}, "class test against the program's class table");
  ext(XOp::kDayOfWeek, "DAYOFWEEK", {}, "DAY-OF-WEEK");
  ext(XOp::kConvert, "CONVERT", {}, "INSPECT CONVERTING");
  ext(XOp::kConvFig, "CONVFIG", {}, "INSPECT CONVERTING to a figurative character");
  ext(XOp::kSaveRcv, "SAVERCV", {}, "SavedReceivingOperand = ReceivingOperand");
  // The summary is the same as that of EXITPGM, so the mnemonic has to differ: FindMnemonic
  // returns the first match and could not reach a second row of the same name.
  ext(XOp::kExitPgm2, "EXITPGM2", {}, "EXIT PROGRAM");
  ext(XOp::kScrAccept, "SCRACCEPT", {}, "screen ACCEPT");
  ext(XOp::kScrDisplay, "SCRDISPLAY", {}, "screen DISPLAY");
  ext(XOp::kTestExc, "TESTEXC", {}, "test the ACCEPT exception");
  ext(XOp::kChain, "CHAIN", {}, "replace the main program");
  ext(XOp::kExcKey, "EXCKEY", {}, "exception key");
  ext(XOp::kExcStatus, "EXCSTATUS", {}, "exception status");
  ext(XOp::kDate8, "DATE8", {}, "date with century");
  ext(XOp::kDay7, "DAY7", {}, "day with century");
  ext(XOp::kDateTime, "DATETIME", {}, "date and time");
  ext(XOp::kDayTime, "DAYTIME", {}, "day and time");
  ext(XOp::kPSetNull, "PSETNULL", {}, "PointerRegister = null");
  ext(XOp::kPDown, "PDOWN", {}, "SET pointer DOWN BY A0");
  ext(XOp::kPUp, "PUP", {}, "SET pointer UP BY A0");
  ext(XOp::kReturning, "RETURNING", {}, "RETURNING entry = SendingOperand");
  ext(XOp::kOmit, "OMIT", {}, "next CALL argument omitted");
  ext(XOp::kPRefMod, "PREFMOD", {}, "reference modification of the pointer");
  ext(XOp::kTrimS, "TRIMS", {}, "drop trailing spaces of SendingOperand");
  ext(XOp::kTrimR, "TRIMR", {}, "drop trailing spaces of ReceivingOperand");
  return t;
}

// The cast to unsigned char is needed because toupper is undefined for negative values other than
// EOF, which a plain char above 127 may become.
std::string Upper(const std::string& s) {
  std::string r = s;
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

}  // namespace

// Initialization of a local static happens once even with several threads. The vector is constant
// afterwards, so row pointers stay valid until the program ends; adding rows later could move them
// all.
const std::vector<OpcodeInfo>& OpcodeTable() {
  static const std::vector<OpcodeInfo> table = BuildTable();
  return table;
}

// For an ordinary opcode the second argument is ignored, so a caller may pass whatever byte
// follows. The result is null when no row fits.
const OpcodeInfo* FindOpcode(uint8_t code, int second) {
  // The map points into the static table and is built on the first call. If two rows had the same
  // pair, the later one would win here, while FindMnemonic prefers the earlier.
  static const auto index = [] {
    std::map<std::pair<int, int>, const OpcodeInfo*> m;
    for (const auto& row : OpcodeTable()) m[{row.code, row.second}] = &row;
    return m;
  }();
  if (code == kExtendedPrefix || code == kWidePrefix) {
    auto it = index.find({code, second});
    if (it != index.end()) return it->second;
    // An unknown byte after the wide prefix still yields the WIDE row, which has no operands and
    // so does not account for that byte. The extended prefix has no such row, and an unknown
    // second byte gives null.
    if (code == kWidePrefix) {
      auto w = index.find({code, -1});
      return w == index.end() ? nullptr : w->second;
    }
    return nullptr;
  }
  auto it = index.find({code, -1});
  return it == index.end() ? nullptr : it->second;
}

// Cuts at the first dot: LINE.16 gives LINE, and NOP is returned whole. Case is left as it is, so
// the caller must fold it before comparing.
std::string MnemonicBase(const std::string& s) {
  auto dot = s.find('.');
  return dot == std::string::npos ? s : s.substr(0, dot);
}

// LINE.16 gives 16. The result is empty both for a name without a dot and for one that ends in its
// dot.
std::string MnemonicVariant(const std::string& s) {
  auto dot = s.find('.');
  return dot == std::string::npos ? "" : s.substr(dot + 1);
}

// The argument must be a bare base. With a variant attached, as in LINE.8, the result is empty,
// because a row's base has no dot in it.
std::vector<const OpcodeInfo*> FindFamily(const std::string& base) {
  std::string b = Upper(base);
  std::vector<const OpcodeInfo*> r;
  for (const auto& row : OpcodeTable())
    if (MnemonicBase(row.mnemonic) == b) r.push_back(&row);
  return r;
}

// The variant is required where the table has one: line.8 is found, but LINE alone gives null.
const OpcodeInfo* FindMnemonic(const std::string& mnemonic) {
  std::string m = Upper(mnemonic);
  for (const auto& row : OpcodeTable())
    if (m == row.mnemonic) return &row;
  return nullptr;
}

// The size is in bytes and covers only the final operand, not the sub-code or the entry number.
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
    // Zero means that no operand follows. Sub-codes without a case get the same answer, so a
    // caller cannot tell an unknown one by the size.
    default:
      return 0;
  }
}

}  // namespace kvasm
