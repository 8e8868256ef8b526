#pragma once
// The curses screen of zeprun's terminal front end. One thread owns curses; the calls below
// hand their request to it and wait for its answer.
#include <cstdint>
#include <vector>

#include "hosting/zeprun/terminal_frontend.h"

namespace zep::zeprun {

// Starts curses on the terminal; false when it cannot (then line mode serves).
bool ScreenStart();
void ScreenEnd();
void ScreenSetGeometry(uint16_t rows, uint16_t columns);
// The converted key table (18-byte records: modifier, virtual key, ..., code word at 10-13).
void ScreenSetKeyTable(const std::vector<uint8_t>& table);
uint16_t ScreenPerform(const FrontEndRequest& request, FrontEndReply& reply);

// A key as the converted key table names it: a modifier byte and a virtual-key code.
struct KeyName {
  uint8_t modifier = 0;
  uint8_t key = 0;
};
// The key-table entry's code word for a key, 0 when the table has none.
uint32_t LookUpKey(const std::vector<uint8_t>& table, KeyName name);

}  // namespace zep::zeprun
