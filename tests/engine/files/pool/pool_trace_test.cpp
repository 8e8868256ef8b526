// The block pool's IODISK trace bits and its error-98 log entries.
#include <stdlib.h>

#include <cstring>
#include <regex>

#include "engine/base/diagnostic_log.h"
#include "engine/base/memory_cells.h"
#include "engine/files/pool/block_pool.h"
#include "engine/files/trace/io_trace.h"
#include "tests/support/file_test_support.h"

namespace zep::engine {
namespace {

using testing::ReadFileBytes;
using testing::ScratchDirectory;
using testing::WriteFileBytes;

// Expected trace lines depend on this size: block 1 starts at position 512, and the last 32-byte
// row of its hex dump starts at 480, or 1e0.
constexpr uint32_t kBlock = 512;

// Members are public because the lambdas in PoolStatusesOf98ReachTheErrorLog call OpenIndexed
// through a PoolTraceTest pointer, which protected access would refuse.
class PoolTraceTest : public ::testing::Test {
 public:
  void SetUp() override {
    setenv("ZEP_REGISTRY_DIR", dir_.path().c_str(), 1);
    unsetenv("KV_IO_TRACE_OUTPUT");
    InitMemoryCells();
  }
  // Cleans up what a test left behind, also after a failed ASSERT. The file's buffers go first,
  // then its descriptor, then the pool and the memory cells. The trace options are unset so that a
  // later test in this process does not inherit them.
  void TearDown() override {
    if (pfdt_) {
      SetCurrentPfdt(pfdt_);
      DiscardPfdtBuffers();
      if (!closed_) OsClose(&pfdt_->os);
      IoPfdtFree();
    }
    FreeBufferPool();
    TermMemoryCells();
    SetDiagnosticLogSettings("", 0);
    unsetenv("KV_IO_TRACE_OPTIONS");
  }

  // Starts the pool with the IODISK trace `mask` written to trace.log.
  void StartPool(uint32_t mask) {
    // Append=N matters because each pass of a loop reuses trace.log: lines such as ">FetchBlock"
    // left by mask 0x001 would break the absent patterns of mask 0x002.
    std::string options = "IODISK=" + std::to_string(mask) + ";Append=N;Output=\"" + dir_.File("trace.log") + "\"";
    // Set before the pool starts, since mask 0x001 expects the entry line of InitBufferPool
    // itself.
    setenv("KV_IO_TRACE_OPTIONS", options.c_str(), 1);
    ASSERT_EQ(InitBufferPool(0), 0u);
  }

  // An indexed file with underfoots in 512-byte blocks, used by this process alone; `contents`
  // is what the file holds before it is opened.
  void OpenIndexed(const std::string& contents = "") {
    std::string path = dir_.File("T.DAT");
    WriteFileBytes(path, contents);
    OsFileParms file;
    file.name = path;
    file.access = kOsAccessReadWrite;
    ASSERT_EQ(OsOpenFile(&file), 0u);
    SetCurrentPfdt(nullptr);
    ASSERT_EQ(IoPfdtCreate(file, 0, kBlock, kOrganisationIndexed), 0u);
    // IoPfdtCreate leaves the new entry as the current one; keeping it here lets TearDown find it
    // if a later step fails.
    pfdt_ = CurrentPfdt();
    pfdt_->flags |= kPfFileAssignedExclusive | kPfBlockAddressed;
    pfdt_->buffers.blockSize = kBlock;
    pfdt_->buffers.positioningSize = kBlock;
    // With this flag the last 10 bytes of a block are its underfoot: a four-byte home block
    // number, high byte first, then six bytes ending in the checksum.
    pfdt_->buffers.inxFlags = kPfiHasUnderfoot;
    ASSERT_EQ(SetFileBufferLimits(1), 0u);
  }

  // Writes block 1 at once and forgets it, reads it back (a read), then fetches it again (a
  // hit), flushes with a commit and closes the file: every kind of event the pool traces.
  void Exercise() {
    OpenIndexed();
    uint8_t* block = nullptr;
    ASSERT_EQ(InitializeBuffer(1, &block), 0u);
    // The underfoot is left out of the fill. The traces expect block number 1 there, then two zero
    // words and a checksum.
    std::memset(block, 'A', kBlock - kUnderfootSize);
    block[0] = 0x01;
    // Byte 1 is the block's type, which the trace shows as InxType=05.
    block[1] = 0x05;
    // The two options together appear as Option=03. Forgetting the block forces the next fetch to
    // go to the disk; otherwise no read would be traced.
    ASSERT_EQ(WriteBuffer(block, kWriteNow | kWriteForget), 0u);
    ASSERT_EQ(FetchBlock(1, &block), 0u);
    ReleaseBuffer(block);
    // Served from the pool, because the release above kept the block: the statistics line still
    // expects one disk read.
    ASSERT_EQ(FetchBlock(1, &block), 0u);
    ReleaseBufferAndDiscard(block);
    // No modified block is left to write, so this call is here for the commit that masks 0x010 and
    // 0x100 expect.
    ASSERT_EQ(FlushPfdtBuffers(kFlushWriteBlocks | kFlushCommitNow), 0u);
    ASSERT_EQ(OsCloseTraced(pfdt_), 0u);
    closed_ = true;
    SetCurrentPfdt(pfdt_);
    IoPfdtFree();
    pfdt_ = nullptr;
    // Freed here, not in TearDown, so that the FreeBufferPool lines are in the file before the
    // test reads it.
    FreeBufferPool();
  }

  std::string Trace() { return ReadFileBytes(dir_.File("trace.log")); }
  std::string Errors98() { return ReadFileBytes(dir_.File("KV98ERR.LOG")); }

  ScratchDirectory dir_;
  IoPfdt* pfdt_ = nullptr;
  // Tells TearDown that the descriptor is already closed while the entry still has to be freed.
  bool closed_ = false;
};

struct TraceBitCase {
  uint32_t mask;
  std::vector<std::string> lines;   // each must match a whole line of the trace
  std::vector<std::string> absent;  // none may match any line
};

TEST_F(PoolTraceTest, EachTraceBitWritesItsLines) {
  // Buffer addresses change from run to run, so only their form is checked.
  const std::string hex = "0x[0-9a-f]{8,}";
  // Each mask sets a single bit, and its absent patterns name lines that belong to other bits.
  // With mask 0x100 one 512-byte block read and one written both count as 0 KB.
  const std::vector<TraceBitCase> cases = {
      {0x001,
       {">InitBufferPool\\(Size=0\\)", "<InitBufferPool -> 0\\.", ">InitializeBuffer\\(Block#=1\\)",
        "<InitializeBuffer -> 0\\.", ">WriteBuffer\\(Buffer=" + hex + ", Option=03\\)", "<WriteBuffer -> 0\\.",
        ">FetchBlock\\(Block#=1\\)", "<FetchBlock -> 0\\.", ">ReleaseBuffer\\(Buffer=" + hex + "\\)",
        "<ReleaseBuffer -> 0\\.", ">ReleaseBufferAndDiscard\\(Buffer=" + hex + "\\)", ">FreeBufferPool\\(\\)",
        "<FreeBufferPool -> 0\\."},
       {".*ChooseBuffer.*", ".*OsDskWrite.*", "Indexed.*"}},
      {0x002,
       {" WriteBuffer: Writing Block#= 1, InxType=05, Option=03",
        " Indexed write: Status=0; Block#= 1; Block=01 05 41414141 \\.\\.\\. 00000001 0000 0000 [0-9a-f]{4}",
        " Indexed read:  Status=0; Block#= 1; Block=01 05 41414141 \\.\\.\\. 00000001 0000 0000 [0-9a-f]{4}",
        " FetchBlock: Req Block#= 1;  Read Block#= 1, InxType=05",
        " FetchBlock: Req Block#= 1; Found Block#= 1, InxType=05"},
       {">.*", "<.*", " UpdateUnderfoot.*"}},
      {0x004, {">ChooseBuffer\\(Block#=1\\)", "<ChooseBuffer -> 0; \\*Buffer=" + hex + "\\."}, {">FetchBlock.*"}},
      {0x008,
       {">WriteData\\(Block#=1\\)", "<WriteData -> 0\\.", ">ReadData\\(Block#=1, Length=512\\)", "<ReadData -> 0\\.",
        ">ReadWriteInitialization\\(Block#=1\\)", "<ReadWriteInitialization -> 0; Position=512\\."},
       {">OsDskRead.*"}},
      {0x010,
       {">OsDskWrite\\(Position=512, Length=512\\)", "<OsDskWrite -> 0; Length=512\\.",
        ">OsDskRead\\(Position=512, Length=512\\)", "<OsDskRead -> 0; Length=512\\.", ">OsCommitFile\\(\\)",
        "<OsCommitFile -> 0\\.", ">OsClose\\(OsFileParms\\)", "<OsClose -> 0\\."},
       {">WriteData.*"}},
      {0x020,
       {" UpdateUnderfoot: Buffer=[0-9a-f]{8,} InxType=05 This Block#=1 Orig Block#=1 Oper#=0 Seq#=0 "
        "Chk=[0-9a-f]{4}"},
       {" WriteBuffer.*"}},
      {0x100, {" Disk reads = 1   KB read = 0   Disk writes = 1   KB written = 0   Flushes to disk = 1"}, {">.*"}},
      {0x400,
       {" Block write: Status=0; Block#= 1:", " Block read:  Status=0; Block#= 1:",
        "    0: 0105 4141 4141 4141 4141 4141 4141 4141  4141 4141 4141 4141 4141 4141 4141 4141",
        "  1e0: 4141 4141 4141 4141 4141 4141 4141 4141  4141 4141 4141 0000 0001 0000 0000 [0-9a-f]{4}"},
       {" Indexed.*"}},
  };
  for (const TraceBitCase& c : cases) {
    SCOPED_TRACE("mask " + std::to_string(c.mask));
    StartPool(c.mask);
    Exercise();
    std::string trace = Trace();
    std::vector<std::string> lines;
    // Splits the trace into lines without their newlines. For "a\nb" it takes "a", moves to 2,
    // finds no newline, takes "b" up to the end at 3 and stops at 4. A final newline adds no empty
    // line.
    for (size_t at = 0; at < trace.size();) {
      size_t end = trace.find('\n', at);
      if (end == std::string::npos) end = trace.size();
      lines.push_back(trace.substr(at, end - at));
      at = end + 1;
    }
    for (const std::string& expected : c.lines) {
      bool found = false;
      // regex_match must cover the whole line, so leading spaces and closing full stops count.
      for (const std::string& line : lines) found = found || std::regex_match(line, std::regex(expected));
      EXPECT_TRUE(found) << "no line matches " << expected << " in\n" << trace;
    }
    for (const std::string& unwanted : c.absent) {
      for (const std::string& line : lines)
        EXPECT_FALSE(std::regex_match(line, std::regex(unwanted))) << line << " matches " << unwanted;
    }
    // Exercise left this true; the next pass opens a new file, which TearDown must close if that
    // pass stops early.
    closed_ = false;
  }
}

TEST_F(PoolTraceTest, TimeStampsPrefixEntryAndExitLines) {
  std::string options = "IODISK=1;Time=1;Append=N;Output=\"" + dir_.File("trace.log") + "\"";
  setenv("KV_IO_TRACE_OPTIONS", options.c_str(), 1);
  ASSERT_EQ(InitBufferPool(0), 0u);
  FreeBufferPool();
  // A stamp has the form 12:34:56.7 followed by a colon. A search is used, not a full match,
  // because the lines of FreeBufferPool follow these two.
  EXPECT_TRUE(std::regex_search(Trace(), std::regex("^..:..:..\\...: >InitBufferPool\\(Size=0\\)\n"
                                                    "..:..:..\\...: <InitBufferPool -> 0\\.\n")))
      << Trace();
}

// The hex dump leaves out the blocks of the log map (type 10) unless bit 0x002 asks for all.
TEST_F(PoolTraceTest, TheDumpSkipsLogMapBlocksUnlessEveryBlockIsAsked) {
  for (uint32_t mask : {0x400u, 0x402u}) {
    SCOPED_TRACE(mask);
    StartPool(mask);
    OpenIndexed();
    uint8_t* block = nullptr;
    ASSERT_EQ(InitializeBuffer(2, &block), 0u);
    std::memset(block, 0, kBlock - kUnderfootSize);
    block[1] = 10;
    ASSERT_EQ(WriteBuffer(block, kWriteNow | kWriteForget), 0u);
    SetCurrentPfdt(pfdt_);
    DiscardPfdtBuffers();
    FreeBufferPool();
    // The two sides must agree: the write is expected in the dump with 0x402 and must be missing
    // with 0x400.
    EXPECT_EQ(Trace().find("Block write: Status=0; Block#= 2:") != std::string::npos, mask == 0x402u) << Trace();
    SetCurrentPfdt(pfdt_);
    OsClose(&pfdt_->os);
    IoPfdtFree();
    // Cleared so that TearDown does not close and free the same entry again.
    pfdt_ = nullptr;
  }
}

// Each 98,n status the pool raises reaches the error-98 log under the module name.
TEST_F(PoolTraceTest, PoolStatusesOf98ReachTheErrorLog) {
  struct Case {
    const char* name;
    const char* entry;
    // A plain function pointer takes only lambdas without captures, so the fixture is passed as an
    // argument.
    void (*make)(PoolTraceTest* test);
  };
  const Case cases[] = {
      {"a block fetched twice without release", "error 98,52 in file \"iodisk\"",
       [](PoolTraceTest* t) {
         // The blocks are all zeros, yet this short fetch is expected to succeed, while the last
         // case expects FetchBlock to refuse a zero block with 98,64.
         t->OpenIndexed(std::string(2 * kBlock, '\0'));
         uint8_t* block = nullptr;
         uint8_t* again = nullptr;
         EXPECT_EQ(FetchShortBlock(0, kBlock, &block), 0u);
         // The first fetch still holds the block, so only that one is released.
         EXPECT_EQ(FetchShortBlock(0, kBlock, &again), FapStatusOf(98, 52));
         ReleaseBuffer(block);
       }},
      {"a block of an indexed file read short", "error 98,04 in file \"iodisk\"",
       [](PoolTraceTest* t) {
         // The file has 612 bytes, so block 1, which starts at 512, has only 100 of its 512 bytes.
         t->OpenIndexed(std::string(kBlock + 100, 'x'));
         uint8_t* block = nullptr;
         EXPECT_EQ(FetchBlock(1, &block), FapStatusOf(98, 4));
       }},
      {"a block whose underfoot names another block", "error 98,61 in file \"iodisk\"",
       [](PoolTraceTest* t) {
         std::string contents(2 * kBlock, 'x');
         // Block 1's underfoot starts at 1024 - 10 = 1014, and its home number becomes 7. The
         // explicit length 4 is needed because the literal begins with a zero byte and would
         // otherwise give an empty string.
         contents.replace(2 * kBlock - kUnderfootSize, 4, std::string("\0\0\0\7", 4));
         t->OpenIndexed(contents);
         uint8_t* block = nullptr;
         EXPECT_EQ(FetchBlock(1, &block), FapStatusOf(98, 61));
       }},
      {"a block never written", "error 98,64 in file \"iodisk\"",
       [](PoolTraceTest* t) {
         std::string contents(kBlock, 'x');
         contents += std::string(kBlock, '\0');
         t->OpenIndexed(contents);
         uint8_t* block = nullptr;
         EXPECT_EQ(FetchBlock(1, &block), FapStatusOf(98, 64));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so an entry logged by an earlier case cannot satisfy this
    // one.
    ScratchDirectory logs;
    SetDiagnosticLogSettings(logs.path(), kLog98Errors);
    StartPool(0);
    c.make(this);
    std::string log = ReadFileBytes(logs.File("KV98ERR.LOG"));
    EXPECT_NE(log.find(c.entry), std::string::npos) << log;
    // Logging is turned off while the directory it writes to still exists.
    SetDiagnosticLogSettings("", 0);
    SetCurrentPfdt(pfdt_);
    DiscardPfdtBuffers();
    OsClose(&pfdt_->os);
    IoPfdtFree();
    pfdt_ = nullptr;
    FreeBufferPool();
  }
}

}  // namespace
}  // namespace zep::engine
