/*
 * Keeps a log of block writes in shared memory that several processes fill together and one of
 * them prints. BlockTraceAttach creates or joins the area and counts this process in,
 * BlockTraceRecord claims a place by raising the shared used count and fills it, and
 * BlockTraceLeave prints when it finds itself the last one attached, counts itself out and unmaps.
 * The process's own view lives in the single state object, whose area pointer tells whether it is
 * attached; recording, counting and leaving do nothing without it.
 */
#include "engine/files/pool/block_trace.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "engine/base/byte_order.h"
#include "engine/files/trace/io_trace.h"

namespace zep::engine {

namespace {

constexpr uint32_t kEntrySize = 16;
constexpr char kMagic[4] = {'K', 'V', 'B', 'W'};

// Takes 16 bytes, as much as one entry, so the entry with index i (from 0) starts at (i + 1) * 16.
// Several processes change the attached and used counts, which is why they are accessed
// atomically.
struct AreaHeader {
  char magic[4];
  uint32_t attached;
  uint32_t capacity;
  uint32_t used;
};

struct BlockTrace {
  IoTraceSet* trace = nullptr;
  uint8_t* area = nullptr;
  size_t size = 0;
  uint32_t capacity = 0;
} state;

AreaHeader* Header() { return reinterpret_cast<AreaHeader*>(state.area); }

// The boot-time clock is common to the processes of the machine, so their entries can be compared.
// 5 s and 250000000 ns give 5250; the 32-bit result wraps after about 49.7 days.
uint32_t MillisecondsSinceStart() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000);
}

}  // namespace

bool BlockTraceAttach(uint32_t capacity) {
  // An attached process gets true whatever capacity it asks for. The upper bound keeps (capacity +
  // 2) * 16 within 32 bits.
  if (state.area || capacity == 0 || capacity > (UINT32_MAX / kEntrySize) - 2) return state.area != nullptr;
  size_t size = (size_t{capacity} + 2) * kEntrySize;
  bool created = true;
  // O_EXCL lets one process be the creator, which sizes and initialises the object; the others
  // join what is there.
  int fd = shm_open(kBlockTraceName, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    created = false;
    fd = shm_open(kBlockTraceName, O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return false;
  } else if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    close(fd);
    shm_unlink(kBlockTraceName);
    return false;
  }
  if (!created) {
    // The size is the one the area itself gives, bounded by the object's size.
    struct stat info {};
    AreaHeader header{};
    if (fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(sizeof header) ||
        pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        std::memcmp(header.magic, kMagic, 4) != 0) {
      close(fd);
      return false;
    }
    uint32_t stored = LoadLe32(reinterpret_cast<const uint8_t*>(&header.capacity));
    // Touching mapped pages past the object's end would raise SIGBUS, so the stored capacity must
    // fit the object: 100 entries need 1632 bytes.
    if (stored == 0 || stored > (UINT32_MAX / kEntrySize) - 2 ||
        static_cast<uint64_t>(info.st_size) < (uint64_t{stored} + 2) * kEntrySize) {
      close(fd);
      return false;
    }
    capacity = stored;
    size = (size_t{capacity} + 2) * kEntrySize;
  }
  void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (view == MAP_FAILED) {
    if (created) shm_unlink(kBlockTraceName);
    return false;
  }
  state.area = static_cast<uint8_t*>(view);
  state.size = size;
  state.capacity = capacity;
  if (created) {
    std::memset(state.area, 0, size);
    StoreLe32(state.area + 8, capacity);
    __atomic_store_n(&Header()->used, 0u, __ATOMIC_RELEASE);
    // The magic goes in after the capacity and the counts, because a joining process refuses an
    // area without it.
    std::memcpy(state.area, kMagic, 4);
  }
  __atomic_add_fetch(&Header()->attached, 1u, __ATOMIC_ACQ_REL);
  return true;
}

void BlockTraceSetUp() {
  if (state.area) return;
  uint32_t count = 0;
  state.trace = IoTraceOpen("BlockWrite", &count);
  if (!state.trace) return;
  // Without an area there is nothing to print, so the trace is closed again.
  if (count == 0 || !BlockTraceAttach(count)) {
    IoTraceClose(state.trace);
    state.trace = nullptr;
  }
}

bool BlockTraceActive() { return state.area != nullptr; }

void BlockTraceRecord(const uint8_t* block, uint32_t blockNumber, uint32_t usableSize, FapStatus status) {
  if (!state.area) return;
  AreaHeader* header = Header();
  // Testing before the add keeps the count from climbing with each write to a full area. Racing
  // processes can still push it past the capacity, which BlockTraceLeave cuts back.
  if (__atomic_load_n(&header->used, __ATOMIC_ACQUIRE) >= state.capacity) return;
  uint32_t index = __atomic_fetch_add(&header->used, 1u, __ATOMIC_ACQ_REL);
  if (index >= state.capacity) return;  // another process took the last place
  uint8_t* entry = state.area + (size_t{index} + 1) * kEntrySize;
  const uint8_t* underfoot = block + usableSize;
  StoreLe32(entry, MillisecondsSinceStart());
  // An entry has 16 bits each for the process id and the block number: block 70000 is kept as
  // 4464.
  StoreLe16(entry + 4, static_cast<uint32_t>(getpid()));
  entry[6] = static_cast<uint8_t>(status);
  entry[7] = block[1];
  StoreLe16(entry + 8, blockNumber);
  StoreLe16(entry + 10, LoadBe16(underfoot + 2));
  StoreLe16(entry + 12, LoadBe16(underfoot + 4));
  StoreLe16(entry + 14, LoadBe16(underfoot + 6));
}

bool BlockTraceCounts(uint32_t* attached, uint32_t* capacity, uint32_t* used) {
  if (!state.area) return false;
  *attached = __atomic_load_n(&Header()->attached, __ATOMIC_ACQUIRE);
  *capacity = state.capacity;
  *used = __atomic_load_n(&Header()->used, __ATOMIC_ACQUIRE);
  return true;
}

void BlockTraceLeave() {
  if (!state.area) return;
  AreaHeader* header = Header();
  // Printing comes before this process is counted out, while the area still has its name.
  if (state.trace && __atomic_load_n(&header->attached, __ATOMIC_ACQUIRE) == 1) {
    uint32_t used = __atomic_load_n(&header->used, __ATOMIC_ACQUIRE);
    if (used > state.capacity) used = state.capacity;
    if (used)
      IoTraceText(state.trace, "%s", "Time (ms) Process  Status BlkType Block Num  Orig Block#  Oper#   Seq#\n");
    for (uint32_t i = 1; i <= used; ++i) {
      const uint8_t* e = state.area + size_t{i} * kEntrySize;
      uint32_t number = LoadLe16(e + 8), home = LoadLe16(e + 10), oper = LoadLe16(e + 12), seq = LoadLe16(e + 14);
      // The long form appears when the underfoot names another home block or carries an operation
      // or sequence number.
      if (number != home || oper || seq)
        IoTraceText(state.trace, "%07u: PID=%04x Err=%02x Type=%02x Blk#=%5d Orig#=%5d Op=%05d Seq=%-d\n", LoadLe32(e),
                    LoadLe16(e + 4), e[6], e[7], static_cast<int>(number), static_cast<int>(home),
                    static_cast<int>(oper), static_cast<int>(seq));
      else
        IoTraceText(state.trace, "%07u: PID=%04x Err=%02x Type=%02x Blk#=%5d\n", LoadLe32(e), LoadLe16(e + 4), e[6],
                    e[7], static_cast<int>(number));
    }
  }
  if (__atomic_sub_fetch(&header->attached, 1u, __ATOMIC_ACQ_REL) == 0) shm_unlink(kBlockTraceName);
  munmap(state.area, state.size);
  state.area = nullptr;
  if (state.trace) IoTraceClose(state.trace);
  state = BlockTrace{};
}

}  // namespace zep::engine
