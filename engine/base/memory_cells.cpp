/*
 * Hands out heap blocks as guarded cells and keeps each live one on a circular list, so that
 * release, growth and fill can first check the guards around the data. Callers hold only the data
 * pointer; the header is found by stepping back from it. A use count decides when the final sweep
 * reports and frees what is left, and a byte total is held against an optional budget. The list
 * routines further down link items that are themselves cell data; the scanner is independent of
 * both.
 */
#include "engine/base/memory_cells.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/base/messages.h"

namespace zep::engine {

namespace {

// Head of the allocated-cell list; only next and prev are used.
MemoryCell cellListHead;
int cellUseCount = 0;
// Heap bytes held by live cells, and the most they may hold (0: no limit).
uint64_t cellBytesHeld = 0;
uint64_t cellByteBudget = 0;

bool CellListReady() { return cellListHead.next != nullptr; }

void SetUpCellList() {
  cellListHead.next = &cellListHead;
  cellListHead.prev = &cellListHead;
}

// Heap bytes of a cell with `size` data bytes: header, data and rear guard.
size_t CellBytes(uint32_t size) { return sizeof(MemoryCell) + size_t{size} + sizeof(kCellGuard); }

// The held bytes are clamped to the budget, so a budget lowered below what is already held leaves
// no room instead of wrapping. With a budget of 100 and 42 held, 58 more bytes fit and 59 do not.
bool WithinBudget(uint64_t more) { return cellByteBudget == 0 || more <= cellByteBudget - std::min(cellBytesHeld, cellByteBudget); }

// Rounds up to even; false when the result no longer fits in 32 bits.
bool RoundUpToEven(uint32_t size, uint32_t* rounded) {
  // UINT32_MAX is odd, so adding 1 would wrap to 0. Every other size fits: 5 becomes 6 and 6 stays
  // 6.
  if (size == UINT32_MAX) return false;
  *rounded = size + (size & 1u);
  return true;
}

void WriteRearGuard(MemoryCell* cell) { std::memcpy(cell->Data() + cell->size, kCellGuard, sizeof(kCellGuard)); }

void LinkAtFront(MemoryCell* cell) {
  cell->prev = &cellListHead;
  cell->next = cellListHead.next;
  cellListHead.next->prev = cell;
  cellListHead.next = cell;
}

void Unlink(MemoryCell* cell) {
  cell->prev->next = cell->next;
  cell->next->prev = cell->prev;
}

}  // namespace

uintptr_t MemoryCell::Owner() const { return static_cast<uintptr_t>((uint64_t{ownerHigh} << 32) | ownerLow); }

uint32_t InitMemoryCells() {
  if (++cellUseCount == 1 && !CellListReady()) SetUpCellList();
  return 0;
}

uint32_t ALLOCATE_MEMORY(void** data, uint32_t size, uintptr_t owner) {
  *data = nullptr;
  if (!CellListReady()) InitMemoryCells();
  if (size == 0) {
    DisplayMessageText("ALLOCATE_MEMORY called with zero size");
    return kMemoryFailure;
  }
  uint32_t rounded = 0;
  // A request for 5 bytes becomes 6 data bytes and a heap block of 32 + 6 + 4 = 42, and the budget
  // is charged the 42.
  if (!RoundUpToEven(size, &rounded) || !WithinBudget(CellBytes(rounded))) return kMemoryFailure;
  auto* cell = static_cast<MemoryCell*>(std::malloc(CellBytes(rounded)));
  if (cell == nullptr) return kMemoryFailure;
  cellBytesHeld += CellBytes(rounded);
  cell->size = rounded;
  cell->ownerLow = static_cast<uint32_t>(uint64_t{owner} & 0xFFFFFFFFu);
  cell->ownerHigh = static_cast<uint32_t>(uint64_t{owner} >> 32);
  std::memcpy(cell->frontGuard, kCellGuard, sizeof(kCellGuard));
  WriteRearGuard(cell);
  LinkAtFront(cell);
  *data = cell->Data();
  return 0;
}

MemoryCell* CheckMemoryCell(void* data) {
  if (data == nullptr) return nullptr;
  // The header lies directly in front of the data, so data must be the exact pointer an allocation
  // gave, not one inside the block.
  MemoryCell* cell = static_cast<MemoryCell*>(data) - 1;
  // The size is tested before it is used to find the rear guard. Allocation stores only even sizes
  // above 0, so another value means the header was overwritten.
  if (std::memcmp(cell->frontGuard, kCellGuard, sizeof(kCellGuard)) != 0 || cell->size == 0 || (cell->size & 1u) != 0) {
    DisplayMessageText("DEALLOCATE/PRESET_MEMORY called with bashed cell overhead.");
    return nullptr;
  }
  if (std::memcmp(cell->Data() + cell->size, kCellGuard, sizeof(kCellGuard)) != 0) {
    DisplayMessageText("DEALLOCATE/PRESET_MEMORY called with bashed cell trailer.");
    return nullptr;
  }
  return cell;
}

uint32_t REALLOCATE_MEMORY(void** data, uint32_t additional) {
  MemoryCell* cell = CheckMemoryCell(*data);
  if (cell == nullptr) return kMemoryFailure;
  uint32_t grow = 0;
  if (!RoundUpToEven(additional, &grow) || grow > UINT32_MAX - cell->size || !WithinBudget(grow)) return kMemoryFailure;
  const uint32_t oldSize = cell->size;
  const uint32_t newSize = oldSize + grow;
  // The neighbours are read before realloc, because the old header may not be read after a move.
  // They hold the old address until they are relinked below.
  MemoryCell* oldNext = cell->next;
  MemoryCell* oldPrev = cell->prev;
  auto* moved = static_cast<MemoryCell*>(std::realloc(cell, CellBytes(newSize)));
  if (moved == nullptr) return kMemoryFailure;
  cellBytesHeld += grow;
  // The old rear guard and the new bytes become zero; the guard moves to the new end.
  std::memset(moved->Data() + oldSize, 0, size_t{grow} + sizeof(kCellGuard));
  moved->size = newSize;
  WriteRearGuard(moved);
  oldPrev->next = moved;
  oldNext->prev = moved;
  *data = moved->Data();
  return 0;
}

uint32_t PRESET_MEMORY(void* data, uint16_t pattern) {
  MemoryCell* cell = CheckMemoryCell(data);
  if (cell == nullptr) return kMemoryFailure;
  unsigned char* out = cell->Data();
  // Cell sizes are even, so the pairs cover the data exactly: pattern 0x4142 over 4 bytes gives 42
  // 41 42 41.
  for (uint32_t i = 0; i + 1 < cell->size; i += 2) {
    out[i] = static_cast<unsigned char>(pattern & 0xFF);
    out[i + 1] = static_cast<unsigned char>(pattern >> 8);
  }
  return 0;
}

uint32_t DEALLOCATE_MEMORY(void* data) {
  MemoryCell* cell = CheckMemoryCell(data);
  if (cell == nullptr) return kMemoryFailure;
  Unlink(cell);
  cellBytesHeld -= CellBytes(cell->size);
  std::memset(cell->frontGuard, 0, sizeof(cell->frontGuard));
  std::free(cell);
  return 0;
}

void SetMemoryCellBudget(uint64_t bytes) { cellByteBudget = bytes; }

size_t CountMemoryCells() {
  if (!CellListReady()) return 0;
  size_t count = 0;
  for (MemoryCell* c = cellListHead.next; c != &cellListHead; c = c->next) ++count;
  return count;
}

void DumpMemoryCell(const MemoryCell* cell) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(cell);
  // The dump covers the header and the start of the data, never past the rear guard.
  const size_t available = CellBytes(cell->size);
  for (size_t line = 0; line < 3; ++line) {
    char text[64];
    size_t used = 0;
    for (size_t group = 0; group < 8; ++group) {
      const size_t at = line * 16 + group * 2;
      // The smallest cell has 32 + 2 + 4 = 38 bytes, so bytes 38 to 47 of its dump are shown as 00
      // instead of being read.
      unsigned first = at < available ? bytes[at] : 0;
      unsigned second = at + 1 < available ? bytes[at + 1] : 0;
      used += static_cast<size_t>(std::snprintf(text + used, sizeof text - used, "%02X%02X", first, second));
      if (group < 7) text[used++] = group == 3 ? '-' : ' ';
    }
    text[used] = '\0';
    DisplayMessageText(text);
  }
}

uint32_t TermMemoryCells() {
  // Ends early while other uses remain. A count already at 0 is not lowered but still goes on to
  // the sweep.
  if (cellUseCount > 0 && --cellUseCount > 0) return 0;
  if (!CellListReady()) return 0;
  while (cellListHead.next != &cellListHead) {
    MemoryCell* first = cellListHead.next;
    DisplayMessageText("Allocated cell list not empty upon termination.");
    DumpMemoryCell(first);
    // Releasing unlinks the first cell, which is how the loop moves on. A damaged cell stays
    // linked, so the sweep must stop there or it would meet the same cell forever.
    if (DEALLOCATE_MEMORY(first->Data()) != 0) {
      DisplayMessageText("Allocated cell list bashed.");
      return kMemoryFailure;
    }
  }
  return 0;
}

// ---- Lists ----

void ListInitHead(ListItem* head) {
  head->next = head;
  head->prev = head;
  head->flags = kListHeadFlag;
}

void ListInsertBefore(ListItem* position, ListItem* item) {
  item->next = position;
  item->prev = position->prev;
  position->prev->next = item;
  position->prev = item;
}

void ListInsertAfter(ListItem* position, ListItem* item) {
  item->prev = position;
  item->next = position->next;
  position->next->prev = item;
  position->next = item;
}

bool ListRemove(ListItem* item) {
  if (item->flags & kListHeadFlag) return false;
  item->prev->next = item->next;
  item->next->prev = item->prev;
  return true;
}

bool ListNext(ListItem** cursor) {
  *cursor = (*cursor)->next;
  return ((*cursor)->flags & kListHeadFlag) == 0;
}

bool ListPrev(ListItem** cursor) {
  *cursor = (*cursor)->prev;
  return ((*cursor)->flags & kListHeadFlag) == 0;
}

void ListFreeElement(ListItem* item) {
  if (ListRemove(item)) DEALLOCATE_MEMORY(item);
}

void ListFreeMatching(uint16_t mask, ListItem* head) {
  // Bit 0 is taken out, so a mask of 0x0003 matches on 0x0002 only and a mask of 0x0001 releases
  // nothing.
  const uint16_t ownerMask = static_cast<uint16_t>(mask & ~kListHeadFlag);
  ListItem* item = head->next;
  while (item != head) {
    ListItem* following = item->next;
    if (item->flags & ownerMask) ListFreeElement(item);
    item = following;
  }
}

// ---- Scanner ----

bool ScanNextChar(Scanner* scanner, char* character) {
  if (scanner->position >= scanner->length) {
    *character = 0;
    return false;
  }
  *character = scanner->text[scanner->position++];
  return true;
}

void UpcaseChar(char* character) {
  if (*character >= 'a' && *character <= 'z') *character = static_cast<char>(*character - 32);
}

// Digits are tested first, then delimiters, then blanks, so a blank in the set ends the number
// while one outside it is passed over: "1 2," with a comma as the delimiter gives 12. No digits at
// all gives 0. On false, value keeps the digits read so far.
bool ScanNumber(int delimiterCount, const char* delimiters, Scanner* scanner, uint32_t* value, char* delimiter) {
  *value = 0;
  *delimiter = 0;
  const size_t setSize = delimiterCount > 0 ? static_cast<size_t>(delimiterCount) : 0;
  char c = 0;
  while (ScanNextChar(scanner, &c)) {
    if (c >= '0' && c <= '9') {
      const uint32_t digit = static_cast<uint32_t>(c - '0');
      // Tested before multiplying: after 429496729 a digit 5 still gives 4294967295, while a 6
      // lowers the bound to 429496728 and is refused.
      if (*value > (UINT32_MAX - digit) / 10) return false;  // too large for the value
      *value = *value * 10 + digit;
      continue;
    }
    if (setSize > 0 && std::memchr(delimiters, c, setSize) != nullptr) {
      *delimiter = c;
      return true;
    }
    if (c == ' ') continue;
    if (setSize == 0) *delimiter = c;
    return setSize == 0;
  }
  return setSize == 0;
}

}  // namespace zep::engine
