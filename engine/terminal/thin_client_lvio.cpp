/*
 * Carries a terminal request to the thin client and brings its answer back. TcLvio encodes the
 * caller's block and data into one big-endian record, the client program answers in that same
 * record, and the decoded block replaces the caller's, with its lengths held to what was sent. The
 * quick-check table goes out ahead of a run's first field or message line, which quickCheckSent
 * remembers until ResetThinClientTerminal.
 */
#include "engine/terminal/thin_client_lvio.h"

#include <algorithm>
#include <cstring>

#include "engine/base/os_services.h"
#include "engine/base/thin_client.h"
#include "engine/terminal/term_config.h"

namespace zep::engine {

namespace {

bool quickCheckSent = false;

void PutBE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void PutBE32(uint8_t* p, uint32_t v) {
  PutBE16(p, static_cast<uint16_t>(v >> 16));
  PutBE16(p + 2, static_cast<uint16_t>(v));
}
uint16_t BE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t BE32(const uint8_t* p) { return uint32_t{BE16(p)} << 16 | BE16(p + 2); }

// An unbound client reads as -1, so the version comparisons below fail for it.
int32_t InterfaceVersion() {
  int32_t version = -1;
  if (!BindThinClient(&version)) return -1;
  return version;
}

// "KVG$PassQuickCheckTable": the length 256, then the table.
void PassQuickCheckTable() {
  uint8_t record[260];
  PutBE32(record, 256);
  std::memcpy(record + 4, TheTerminalConfiguration().quickCheck, 256);
  CallThinClientProgram("KVG$PassQuickCheckTable", record, sizeof record);
}

}  // namespace

bool ThinClientActive() { return InterfaceVersion() >= 2; }

void ResetThinClientTerminal() { quickCheckSent = false; }

// The fields are written one by one because swapping the block as a whole would also turn its
// single-byte fields around. The first 24 bytes of LvioReg must remain twelve 16-bit words. Bytes
// 8 to 15 stay zero here; the answer brings the status at 8 and the break flag at 12. data may be
// null only with a zero length.
std::vector<uint8_t> EncodeWindowManager(uint32_t code, uint32_t result, const LvioReg& reg, const void* data,
                                         uint32_t dataLength) {
  std::vector<uint8_t> r(kWindowManagerHeader + dataLength, 0);
  PutBE32(r.data(), code);
  PutBE32(r.data() + 4, result);
  r[16] = sizeof(LvioReg);
  const auto* block = reinterpret_cast<const uint8_t*>(&reg);
  for (int i = 0; i < 12; ++i) {
    uint16_t word = 0;
    std::memcpy(&word, block + 2 * i, 2);
    PutBE16(r.data() + 17 + 2 * i, word);
  }
  r[41] = reg.PromptChar;
  r[42] = reg.ExceptionCode;
  PutBE16(r.data() + 43, reg.AuxCount);
  PutBE16(r.data() + 45, reg.ReturnColumn);
  r[47] = reg.ScreenAction;
  r[48] = reg.SecureChar;
  PutBE32(r.data() + 49, reg.Value32);
  std::memcpy(r.data() + 53, reg.Mask, sizeof reg.Mask);
  PutBE16(r.data() + 133, reg.Reserved116);
  r[135] = reg.Reserved118;
  r[136] = reg.Reserved119;
  std::memcpy(r.data() + 137, reg.Reserved120, sizeof reg.Reserved120);
  PutBE32(r.data() + 149, dataLength);
  if (dataLength != 0) std::memcpy(r.data() + kWindowManagerHeader, data, dataLength);
  return r;
}

// Mirrors the offsets of EncodeWindowManager, so the two have to change together; r must hold at
// least 149 bytes.
void DecodeWindowManagerBlock(const uint8_t* r, LvioReg& reg) {
  auto* block = reinterpret_cast<uint8_t*>(&reg);
  for (int i = 0; i < 12; ++i) {
    const uint16_t word = BE16(r + 17 + 2 * i);
    std::memcpy(block + 2 * i, &word, 2);
  }
  reg.PromptChar = r[41];
  reg.ExceptionCode = r[42];
  reg.AuxCount = BE16(r + 43);
  reg.ReturnColumn = BE16(r + 45);
  reg.ScreenAction = r[47];
  reg.SecureChar = r[48];
  reg.Value32 = BE32(r + 49);
  std::memcpy(reg.Mask, r + 53, sizeof reg.Mask);
  reg.Reserved116 = BE16(r + 133);
  reg.Reserved118 = r[135];
  reg.Reserved119 = r[136];
  std::memcpy(reg.Reserved120, r + 137, sizeof reg.Reserved120);
}

uint32_t TcLvio(uint32_t code, void* data, LvioReg* reg, uint32_t* result) {
  if ((code == kLvioField || code == kLvioMessageLine) && !quickCheckSent) {
    if (InterfaceVersion() >= 4) PassQuickCheckTable();
    // Set even when the client's version is below 4, so the question is settled once per run.
    quickCheckSent = true;
  }
  const uint32_t dataLength = data != nullptr ? reg->Length : 0;
  std::vector<uint8_t> record = EncodeWindowManager(code, result != nullptr ? *result : 0, *reg, data, dataLength);
  const int called = CallThinClientProgram("KVG$WindowManager", record.data(), static_cast<uint32_t>(record.size()));
  // A failed call leaves the caller's block, data and result as they were.
  if (called != 0) {
    OsRaiseBreak();
    return kThinClientCallFailed;
  }
  if (result != nullptr) *result = BE32(record.data() + 4);
  const uint32_t status = BE32(record.data() + 8);
  const bool brk = record[12] != 0;
  // The answer is bounded by the request: the field's length, what was typed and the cursor
  // stay within what was sent, and no more data comes back than went out.
  const LvioReg sent = *reg;
  DecodeWindowManagerBlock(record.data(), *reg);
  reg->Length = std::min(reg->Length, sent.Length);
  reg->InputLength = std::min(reg->InputLength, sent.Length);
  // The limit is the sent length plus one: a field of 10 allows an offset up to 11.
  reg->CursorOffset = std::min<uint16_t>(reg->CursorOffset, static_cast<uint16_t>(sent.Length + 1));
  const uint32_t back = std::min<uint32_t>(BE32(record.data() + 149) & 0xFFFF, dataLength);
  if (back != 0) std::memcpy(data, record.data() + kWindowManagerHeader, back);
  // Raised only after the block and data have been stored, so the caller has the answer as well as
  // the break.
  if (brk) OsRaiseBreak();
  return status;
}

}  // namespace zep::engine
