// C$FILE over descriptors built in-process: line files written by printf read with their
// terminators and tabs, fixed blocks written and read back, rewrite and seek, every refused
// argument shape, handles the routine did not open, damaged buffer counters, and byte-range
// locks that conflict with locks another process (Python's fcntl) takes.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/builtins/c_file.h"
#include "engine/files/os/file_settings.h"
#include "tests/engine/builtins/bridge_fixture.h"
#include "tests/support/file_test_support.h"

namespace zep::test {
namespace {

using engine::CobolDescriptor;

std::string Be(uint64_t v, size_t n) {
  std::string s(n, '\0');
  for (size_t i = n; i-- > 0;) {
    s[i] = char(v & 0xFF);
    v >>= 8;
  }
  return s;
}
uint64_t FromBe(const std::string& s) {
  uint64_t v = 0;
  for (unsigned char c : s) v = v << 8 | c;
  return v;
}

// One C$FILE call: the control area, the operation, the status, then the optional arguments.
class CFileTest : public ::testing::Test {
 protected:
  void TearDown() override { engine::CloseCFiles(); }

  struct Result {
    std::string status;
    std::vector<std::string> args;  // arguments 4 to 7 after the call
  };
  Result Call(const std::string& op, const std::vector<std::string>& rest = {}, const char* name = "C$FILE",
              int32_t* result = nullptr) {
    ArgBlock b;
    const int a = b.Add(16, uint32_t(area_.size()), 0, 0, area_);
    b.Add(16, uint32_t(op.size()), 0, 0, op);
    const int s = b.Add(16, 2, 0, 0, "xx");
    std::vector<int> indices;
    for (const std::string& r : rest)
      indices.push_back(r == kOmit ? b.AddOmitted() : b.Add(16, uint32_t(r.size()), 0, 0, r));
    const int32_t r = engine::CFileRoutine(name, uint16_t(b.Count()), reinterpret_cast<CobolDescriptor*>(b.Args()), 0);
    if (result != nullptr) *result = r;
    area_ = b.Bytes(a);
    Result out{b.Bytes(s), {}};
    for (int i : indices) out.args.push_back(b.At(i).address != nullptr ? b.Bytes(i) : std::string());
    return out;
  }
  std::string Open(char op, const std::string& name, char type, uint32_t areaLength = 200) {
    area_.assign(areaLength, '\0');
    return Call(std::string(1, op), {name + " ", std::string(1, type)}).status;
  }
  // A line read into a record area of `length` bytes: status, record, terminators before/after.
  struct Line {
    std::string status, text;
    uint32_t before = 0, after = 0;
  };
  Line ReadLine(uint32_t length = 40) {
    Result r = Call("R", {std::string(length, '.'), Be(length, 2), Be(99, 2), Be(99, 2)});
    Line line{r.status, r.args[0].substr(0, FromBe(r.args[1])), uint32_t(FromBe(r.args[2])),
              uint32_t(FromBe(r.args[3]))};
    return line;
  }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  static constexpr const char* kOmit = "\x01omitted";
  std::string area_;
  engine::testing::ScratchDirectory dir_;
};

TEST_F(CFileTest, ReadsTheLinesOfAFileMadeByPrintf) {
  const std::string path = dir_.File("lines.txt");
  ASSERT_EQ(std::system(("printf 'AB\\tC\\r\\nxyz\\r\\n\\f\\n\\nthird\\n' > " + path).c_str()), 0);
  ASSERT_EQ(Open('I', path, 'L'), "00");
  EXPECT_EQ(area_[6], 'I');
  EXPECT_EQ(area_[7], 'L');
  struct Expected {
    const char* status;
    const char* text;
    uint32_t before, after;
  };
  const Expected lines[] = {
      {"00", "AB      C", 0, 1},   // the tab up to column 8; CR consumed, LF after
      {"00", "xyz", 0, 1},         //
      {"00", "third", 0x8002, 1},  // a form feed and two line feeds before
  };
  for (const Expected& e : lines) {
    Line l = ReadLine();
    EXPECT_EQ(l.status, e.status);
    EXPECT_EQ(l.text, e.text);
    EXPECT_EQ(l.before, e.before) << e.text;
    EXPECT_EQ(l.after, e.after) << e.text;
  }
  EXPECT_EQ(ReadLine().status, "10");
  EXPECT_EQ(Call("C").status, "00");
  EXPECT_EQ(area_[6], '\0');
  EXPECT_EQ(engine::CFileOpenCount(), 0u);
}

TEST_F(CFileTest, ALineLongerThanTheRecordAreaIs97) {
  const std::string path = dir_.File("long.txt");
  ASSERT_EQ(std::system(("printf '01234567890123456789\\nab\\n' > " + path).c_str()), 0);
  ASSERT_EQ(Open('I', path, 'L'), "00");
  EXPECT_EQ(ReadLine(10).status, "97");
  // Exactly filled by a line whose terminator follows: no error.
  ASSERT_EQ(Call("S", {Be(21, 8), "B"}).status, "00");
  Line l = ReadLine(2);
  EXPECT_EQ(l.status, "00");
  EXPECT_EQ(l.text, "ab");
  EXPECT_EQ(l.after, 1u);
}

TEST_F(CFileTest, LinesWrittenWithTheirTerminators) {
  const std::string path = dir_.File("out.txt");
  ASSERT_EQ(Open('O', path, 'L', 15), "00");
  EXPECT_EQ(area_[6], 'C');
  EXPECT_EQ(Call("W", {"one", Be(3, 2)}).status, "00");                           // a line feed after
  EXPECT_EQ(Call("W", {"two", Be(3, 2), Be(0x8001, 2), Be(0, 2)}).status, "00");  // FF LF before, CR alone after
  EXPECT_EQ(Call("W", {"three", Be(5, 2), Be(0, 2), Be(2, 2)}).status, "00");     // two line feeds after
  EXPECT_EQ(Call("R", {"xxxx", Be(4, 2)}).status, "90");                          // no reading of an output file
  EXPECT_EQ(Call("C").status, "00");
  EXPECT_EQ(Slurp(path), "one\n\f\ntwo\rthree\n\n");
}

TEST_F(CFileTest, FixedBlocksWrittenReadRewrittenAndSought) {
  const std::string path = dir_.File("blocks.dat");
  ASSERT_EQ(Open('O', path, 'F'), "00");
  EXPECT_EQ(Call("W", {"AAAABBBBCCCC", Be(12, 2)}).status, "00");
  EXPECT_EQ(Call("C").status, "00");
  ASSERT_EQ(Open('M', path, 'F'), "00");
  Result r = Call("R", {"....", Be(4, 2), Be(7, 2), Be(7, 2)});
  EXPECT_EQ(r.status, "00");
  EXPECT_EQ(r.args[0], "AAAA");
  EXPECT_EQ(FromBe(r.args[2]), 0u);
  EXPECT_EQ(FromBe(r.args[3]), 1u);
  EXPECT_EQ(Call("R", {"....", Be(4, 2)}).args[0], "BBBB");
  EXPECT_EQ(Call("U", {"bbbb", Be(4, 2)}).status, "00");  // back over the block just read
  EXPECT_EQ(Call("S", {Be(uint64_t(-4), 8), "E"}).status, "00");
  EXPECT_EQ(Call("R", {"....", Be(4, 2)}).args[0], "CCCC");
  // A short last read: the bytes read, and end of file.
  EXPECT_EQ(Call("S", {Be(10, 8)}).status, "00");
  r = Call("R", {"....", Be(4, 2)});
  EXPECT_EQ(r.status, "10");
  EXPECT_EQ(FromBe(r.args[1]), 2u);
  EXPECT_EQ(r.args[0].substr(0, 2), "CC");
  EXPECT_EQ(Call("S", {Be(0, 8), "X"}).status, "90");
  EXPECT_EQ(Call("C").status, "00");
  EXPECT_EQ(Slurp(path), "AAAAbbbbCCCC");
  // Input mode refuses the rewrite.
  ASSERT_EQ(Open('I', path, 'F'), "00");
  EXPECT_EQ(Call("U", {"zzzz", Be(4, 2)}).status, "90");
}

TEST_F(CFileTest, RefusedShapesAndClosedAreas) {
  const std::string path = dir_.File("shape.dat");
  ASSERT_EQ(std::system(("printf 'data' > " + path).c_str()), 0);
  int32_t result = 0;
  area_.assign(200, '\0');
  EXPECT_EQ(Call("R", {"....", Be(4, 2)}, "C$FILE", &result).status, "91");  // not open
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Call("S", {Be(0, 8)}).status, "91");
  EXPECT_EQ(Call("C").status, "91");
  EXPECT_EQ(Call("IO", {path, "F"}).status, "00");  // an operation of two characters: nothing done
  EXPECT_EQ(engine::CFileOpenCount(), 0u);
  EXPECT_EQ(Call("Q").status, "90");
  Call("C", {}, "C$FILEX", &result);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(Open('I', path, 'L', 100), "90");  // a line file needs a read buffer of 128 bytes
  EXPECT_EQ(Open('I', path, 'X'), "90");
  EXPECT_EQ(Open('M', path, 'L'), "90");
  EXPECT_EQ(Open('I', path, 'F', 15), "90");
  EXPECT_EQ(Open('I', dir_.File("missing.dat"), 'F'), "35");
  EXPECT_EQ(area_.substr(0, 4), "\xFF\xFF\xFF\xFF");
  area_.assign(40, '\0');
  EXPECT_EQ(Call("I", {" name", "F"}).status, "94");
  EXPECT_EQ(Call("I", {"fullname", "F"}).status, "94");  // neither NUL nor space
  // A name ended by a NUL, then spaces: opened, and the argument is left as it was.
  area_.assign(40, '\0');
  Result r = Call("I", {path + std::string(1, '\0') + "  ", "F"});
  EXPECT_EQ(r.status, "00");
  EXPECT_EQ(r.args[0], path + std::string(1, '\0') + "  ");
  EXPECT_EQ(Call("R", {"....", Be(5, 2)}).status, "90");       // more than the record area
  EXPECT_EQ(Call("R", {"....", Be(4, 2), "x"}).status, "90");  // a terminator count of one byte
  EXPECT_EQ(Call("W", {"....", Be(4, 2)}).status, "90");       // no writing of an input file
  EXPECT_EQ(Call("C", {"extra"}).status, "90");
  EXPECT_EQ(Call("L", {Be(0, 8)}).status, "90");
  // The status argument must be 2 bytes: otherwise nothing is touched.
  ArgBlock b;
  b.Add(16, 40, 0, 0, area_);
  b.Add(16, 1, 0, 0, "C");
  const int s = b.Add(16, 3, 0, 0, "abc");
  EXPECT_EQ(engine::CFileRoutine("C$FILE", 3, reinterpret_cast<CobolDescriptor*>(b.Args()), 0), 0);
  EXPECT_EQ(b.Bytes(s), "abc");
  EXPECT_EQ(engine::CFileOpenCount(), 1u);
  // The engine flag.
  area_.assign(20, '\0');
  EXPECT_EQ(Call("z", {Be(1, 4)}).status, "00");
  EXPECT_TRUE(engine::TheFileSettings().skipSequentialFileSize);
  EXPECT_EQ(Call("z", {Be(3, 4)}).status, "00");
  EXPECT_FALSE(engine::TheFileSettings().skipSequentialFileSize);
}

TEST_F(CFileTest, OnlyDescriptorsItOpenedAreUsed) {
  const std::string path = dir_.File("other.dat");
  ASSERT_EQ(std::system(("printf 'secret' > " + path).c_str()), 0);
  const int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  // An area that claims to hold the test's own descriptor, open for modify.
  area_.assign(40, '\0');
  area_.replace(0, 4, Be(uint32_t(other), 4));
  area_[6] = 'M';
  area_[7] = 'F';
  EXPECT_EQ(Call("R", {"......", Be(6, 2)}).status, "91");
  EXPECT_EQ(Call("W", {"XXXXXX", Be(6, 2)}).status, "91");
  EXPECT_EQ(Call("C").status, "91");
  char check[6] = {};
  EXPECT_EQ(::pread(other, check, 6, 0), 6);
  EXPECT_EQ(std::string(check, 6), "secret");
  EXPECT_EQ(::close(other), 0);  // still open: the routine did not close it
}

// A copy of a control area kept past its CLOSE names a file no longer open, even when the next
// open takes the same descriptor number and the same slot: "91", and the other file is kept.
TEST_F(CFileTest, ACopyOfAClosedAreaIsNotOpenWhateverOpensLater) {
  const std::string first = dir_.File("first.dat"), second = dir_.File("second.dat");
  ASSERT_EQ(std::system(("printf 'aaaaaa' > " + first + "; printf 'bbbbbb' > " + second).c_str()), 0);
  ASSERT_EQ(Open('M', first, 'F', 40), "00");
  const std::string copy = area_;
  EXPECT_EQ(Call("C").status, "00");
  ASSERT_EQ(Open('M', second, 'F', 40), "00");
  const std::string live = area_;
  area_ = copy;
  for (const char* op : {"W", "R"}) EXPECT_EQ(Call(op, {"XXXXXX", Be(6, 2)}).status, "91") << op;
  EXPECT_EQ(Call("C").status, "91");
  area_ = live;
  EXPECT_EQ(Call("R", {"......", Be(6, 2)}).args[0], "bbbbbb");
  EXPECT_EQ(Call("C").status, "00");
  EXPECT_EQ(engine::CFileOpenCount(), 0u);
}

TEST_F(CFileTest, BufferCountersBeyondTheAreaAreRecomputed) {
  const std::string path = dir_.File("counters.txt");
  ASSERT_EQ(std::system(("printf 'first\\nsecond\\n' > " + path).c_str()), 0);
  ASSERT_EQ(Open('I', path, 'L', 150), "00");
  EXPECT_EQ(ReadLine().text, "first");
  // The program damages the counters: held 60000, next 50000, buffer size 65000.
  const uint16_t held = 60000, next = 50000, size = 65000;
  std::memcpy(&area_[8], &held, 2);
  std::memcpy(&area_[10], &next, 2);
  std::memcpy(&area_[12], &size, 2);
  const Line l = ReadLine();
  EXPECT_TRUE(l.status == "00" || l.status == "10");
  uint16_t recomputed = 0;
  std::memcpy(&recomputed, &area_[12], 2);
  EXPECT_EQ(recomputed, 150 - 15);
}

// A Python process takes a POSIX record lock on bytes 10-19 of the file, writes `ready`, and
// keeps it until `release` appears.
pid_t HoldLockInPython(const std::string& file, const std::string& ready, const std::string& release) {
  const std::string script =
      "import fcntl,os,sys,time\n"
      "f=open(sys.argv[1],'r+b')\n"
      "fcntl.lockf(f,fcntl.LOCK_EX,10,10,0)\n"
      "open(sys.argv[2],'w').close()\n"
      "while not os.path.exists(sys.argv[3]): time.sleep(0.02)\n";
  const pid_t pid = fork();
  if (pid == 0) {
    execlp("python3", "python3", "-S", "-c", script.c_str(), file.c_str(), ready.c_str(), release.c_str(), nullptr);
    _exit(127);
  }
  return pid;
}

// 0 when Python could take the lock on bytes `start` to `start + 9` without waiting, 1 when
// it was refused.
int PythonTryLock(const std::string& file, int start) {
  const std::string command = "python3 -S -c \"import fcntl,sys\nf=open('" + file +
                              "','r+b')\ntry:\n fcntl.lockf(f,fcntl.LOCK_EX|fcntl.LOCK_NB,10," + std::to_string(start) +
                              ",0)\nexcept OSError:\n sys.exit(1)\"";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(CFileTest, LocksConflictWithLocksOfAnotherProcess) {
  const std::string path = dir_.File("locked.dat");
  ASSERT_EQ(std::system(("printf '0123456789abcdefghijklmnopqrstuvwxyz' > " + path).c_str()), 0);
  const std::string ready = dir_.File("ready"), release = dir_.File("release");
  const pid_t holder = HoldLockInPython(path, ready, release);
  ASSERT_GT(holder, 0);
  for (int i = 0; i < 3000 && ::access(ready.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(::access(ready.c_str(), F_OK), 0) << "python3 did not take its lock";

  ASSERT_EQ(Open('M', path, 'F'), "00");
  EXPECT_EQ(Call("S", {Be(3, 8)}).status, "00");
  EXPECT_EQ(Call("L", {Be(15, 8), Be(4, 4)}).status, "93");  // inside Python's region
  EXPECT_EQ(Call("L", {Be(20, 8), Be(5, 4)}).status, "00");  // beside it
  // The position was kept through the locks.
  EXPECT_EQ(Call("R", {"..", Be(2, 2)}).args[0], "34");
  std::ofstream(release).close();
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_EQ(Call("L", {Be(10, 8), Be(10, 4)}).status, "00");
  // Now the routine holds bytes 10-24: Python is refused there, not elsewhere.
  EXPECT_EQ(PythonTryLock(path, 12), 1);
  EXPECT_EQ(PythonTryLock(path, 26), 0);
  // A second descriptor of the same file opened and closed in this process keeps the lock.
  const int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ::close(other);
  EXPECT_EQ(PythonTryLock(path, 12), 1);
  EXPECT_EQ(Call("F", {Be(10, 8), Be(15, 4)}).status, "00");
  EXPECT_EQ(PythonTryLock(path, 12), 0);
  // A region is as long as argument 5 says: one of 0 bytes neither locks the rest of the file
  // nor unlocks it.
  EXPECT_EQ(Call("L", {Be(10, 8), Be(0, 4)}).status, "00");
  EXPECT_EQ(PythonTryLock(path, 12), 0);
  EXPECT_EQ(Call("L", {Be(10, 8), Be(10, 4)}).status, "00");
  EXPECT_EQ(Call("F", {Be(0, 8), Be(0, 4)}).status, "00");
  EXPECT_EQ(PythonTryLock(path, 12), 1);
}

}  // namespace
}  // namespace zep::test
