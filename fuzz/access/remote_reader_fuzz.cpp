// The remote file client's reader of server answers: the bytes of the input arrive in pieces,
// are assembled into one frame against the buffer's capacity, converted back (expanded,
// unscrambled) as the login switched on, and taken as a READ's answer whose record goes into a
// record area of the length asked for. Input: byte 0 the conversion flags (low two bits),
// byte 1 the size of each received piece, byte 2 the record length asked; the rest arrives.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "access/remote/client.h"
#include "access/remote/wire.h"

using namespace zep::access::remote;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t flags = static_cast<uint8_t>(kConvertActive | (data[0] & 3));
  const size_t piece = data[1] == 0 ? 1 : data[1];
  const uint32_t asked = data[2];
  data += 3;
  size -= 3;
  constexpr size_t kCapacity = 2048;
  FrameAssembler assembler(kCapacity);
  for (size_t at = 0; at < size && !assembler.Complete(); at += piece) {
    const size_t n = size - at < piece ? size - at : piece;
    if (assembler.Add(data + at, n > assembler.Room() ? assembler.Room() + 1 : n) != 0) return 0;
  }
  if (!assembler.Complete()) {
    (void)assembler.ClosedNow();
    return 0;
  }
  ScrambleTable table{};
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i * 31 + 7);
  std::vector<uint8_t> answer;
  if (ConvertIncoming(flags, table, assembler.Data(), kCapacity, &answer) != 0) return 0;
  // The record area holds exactly what was asked for, so that a longer record shows as an overrun.
  std::vector<uint8_t> record(asked);
  uint16_t reason = 0;
  (void)TakeReadAnswer(&answer, asked, asked == 0 ? nullptr : record.data(), &reason);
  return 0;
}
