#pragma once
// Which writes of a mapped file are copied into its writable mapping instead of being written.
// A copy into a page whose mapping is already writable costs a memory copy; the first copy into
// a page after the file's last durability barrier costs a page fault, and the next barrier must
// write-protect the page again: together some four writes' cost on a virtual machine, where
// faults are dear. So a page's writes are written until it has been written kWritesBeforeCopy
// times since the last barrier, and copied from then on: the pages written many times between
// barriers (random updates and deletions in a file larger than the block pool) stop costing a
// system call each, and files committed often (each growth of an indexed file commits it) are
// written as before. The count is twice the four: with four, the random REWRITEs of a file
// that grows (and commits) every few thousand writes copied into pages written only a few
// times more before the next barrier, and ran a fifth slower.
#include <cstdint>
#include <memory>

namespace zep::engine {

class HotPages {
 public:
  // A page's writes since the last barrier before the next one is copied.
  static constexpr uint32_t kWritesBeforeCopy = 8;

  // Whether the write that starts in `page` is copied; counts it. False when the page cannot be
  // followed (the table is full around it, or it cannot be allocated).
  bool CopyInto(uint64_t page);
  // A durability barrier wrote the file: every page counts from 0 again.
  void StartInterval();
  // Forgets every page and the table.
  void Reset();

 private:
  struct Slot {
    uint64_t page = 0;
    uint32_t interval = 0;  // the interval the slot was taken in; an earlier one is free
    uint32_t writes = 0;
  };
  static constexpr uint32_t kSlots = 4096;  // a power of two
  static constexpr uint32_t kProbes = 16;
  std::unique_ptr<Slot[]> slots_;
  uint32_t interval_ = 1;
};

}  // namespace zep::engine
