#pragma once
// Guarded memory cells, circular lists with a marked head, and the small character scanner.
//
// Every dynamic block of the engine is a memory cell: a header, the caller's data and a rear
// guard in one heap block. Each cell hangs on one process-wide list, so that a damaged cell is
// found when it is released and every cell still held at the end of the run is reported and
// released. Runtime thread only; no lock.
#include <cstddef>
#include <cstdint>

namespace zep::engine {

// Status of every cell operation that fails: file status 30, system-error class 1, code 1.
inline constexpr uint32_t kMemoryFailure = 65840;

// The cell header, directly in front of the data. The owner tag is pointer-sized and kept in
// two 32-bit halves so that the header is 32 bytes and the data stays 16-byte aligned.
struct MemoryCell {
  MemoryCell* next;
  MemoryCell* prev;
  uint32_t size;  // data size: the requested size rounded up to even
  uint32_t ownerLow;
  uint32_t ownerHigh;
  char frontGuard[4];  // "ALLC"

  unsigned char* Data() { return reinterpret_cast<unsigned char*>(this + 1); }
  uintptr_t Owner() const;
};
static_assert(sizeof(MemoryCell) == 32, "cell header must keep the data 16-byte aligned");

inline constexpr char kCellGuard[4] = {'A', 'L', 'L', 'C'};

// Counts one use of the cell service; the first use sets up the empty list. Returns 0.
uint32_t InitMemoryCells();
// Drops one use; at the last one reports, dumps and releases every cell still held.
uint32_t TermMemoryCells();

// Takes a cell of `size` bytes (rounded up to even); the data is not cleared. Size 0, a size
// whose cell would not fit in memory and heap exhaustion give kMemoryFailure and *data = null.
uint32_t ALLOCATE_MEMORY(void** data, uint32_t size, uintptr_t owner = 0);
// Grows the cell by `additional` bytes (rounded up to even), which are zero; the data may move
// and *data is updated. On failure the cell stays as it was.
uint32_t REALLOCATE_MEMORY(void** data, uint32_t additional);
// Fills the whole data with the 16-bit pattern, word by word in little-endian order.
uint32_t PRESET_MEMORY(void* data, uint16_t pattern);
// Checks, unlinks and releases the cell; its front guard is cleared so that a second release
// is caught as a damaged cell.
uint32_t DEALLOCATE_MEMORY(void* data);

// Typed forms of the above for callers that hold a T*.
template <class T>
uint32_t ALLOCATE_MEMORY(T** data, uint32_t size, uintptr_t owner = 0) {
  void* raw = nullptr;
  uint32_t status = ALLOCATE_MEMORY(&raw, size, owner);
  *data = static_cast<T*>(raw);
  return status;
}
template <class T>
uint32_t REALLOCATE_MEMORY(T** data, uint32_t additional) {
  void* raw = *data;
  uint32_t status = REALLOCATE_MEMORY(&raw, additional);
  *data = static_cast<T*>(raw);
  return status;
}

// The cell whose data is `data`, or null (with the damage shown) when its guards are broken.
MemoryCell* CheckMemoryCell(void* data);
// Shows the first 48 bytes of a cell as three message lines of 16 bytes.
void DumpMemoryCell(const MemoryCell* cell);
// Caps the heap bytes all live cells may hold together (header and guards included); an
// allocation or growth past it fails as heap exhaustion does. 0, the default, is no cap. For
// harnesses that must keep a run's memory bounded.
void SetMemoryCellBudget(uint64_t bytes);
// Number of cells on the list (for diagnostics and tests).
size_t CountMemoryCells();

// ---- Circular doubly-linked lists with a marked head ----

inline constexpr uint16_t kListHeadFlag = 0x0001;

struct ListItem {
  ListItem* next;
  ListItem* prev;
  uint16_t flags;  // bit 0 marks the head; the other bits belong to the list's owner
};

void ListInitHead(ListItem* head);
void ListInsertBefore(ListItem* position, ListItem* item);
void ListInsertAfter(ListItem* position, ListItem* item);
// False for the head (nothing done); else unlinks the item, leaving its own links as they were.
bool ListRemove(ListItem* item);
// Moves the cursor; false when the new position is the head.
bool ListNext(ListItem** cursor);
bool ListPrev(ListItem** cursor);
// Unlinks the item and releases it (every list item is the data of a memory cell).
void ListFreeElement(ListItem* item);
// Releases every item whose flags share a bit with the mask.
void ListFreeMatching(uint16_t mask, ListItem* head);

// ---- Character scanner over command texts ----

struct Scanner {
  const char* text;
  uint32_t length;
  uint32_t position;  // characters already read
};

// False at the end of the text (character 0).
bool ScanNextChar(Scanner* scanner, char* character);
// Upper-cases an ASCII lower-case letter; characters of 128 and above stay.
void UpcaseChar(char* character);
// Reads a decimal number up to a delimiter (one of the first `delimiterCount` characters of
// `delimiters`); blanks that are not delimiters are skipped. True when the number ended at a
// delimiter; with a delimiter count of 0 every end counts as one.
bool ScanNumber(int delimiterCount, const char* delimiters, Scanner* scanner, uint32_t* value, char* delimiter);

}  // namespace zep::engine
