// The SYSTEM table in-process: shell commands with their exit codes and the engine's
// environment, the refused commands (too long, blank without a terminal), the child's own
// process group, a user break that ends the child, RENAME and DELETE with their statuses, the
// one-argument RENAME's move without a program, RAND and SRAND, and the C$SHOWARGS lines.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "engine/base/os_services.h"
#include "engine/builtins/system_routines.h"
#include "tests/engine/builtins/bridge_fixture.h"
#include "tests/support/file_test_support.h"

namespace zep::test {
namespace {

using engine::CobolDescriptor;

constexpr uint16_t kAns = 16, kNbs = 11, kPtr = 25;

engine::EntryFunction Routine(const char* name) {
  for (const engine::EntryTableRow* row = engine::SystemRoutineTable(); row->name != nullptr; ++row)
    if (std::strcmp(row->name, name) == 0) return row->function;
  return nullptr;
}

int32_t Call(const char* name, ArgBlock& b) {
  engine::EntryFunction f = Routine(name);
  EXPECT_NE(f, nullptr) << name;
  return f(name, uint16_t(b.Count()), reinterpret_cast<CobolDescriptor*>(b.Args()), 0);
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

class SystemRoutinesTest : public ::testing::Test {
 protected:
  // SYSTEM command GIVING a 4-byte binary item: the routine's result and the exit code.
  int32_t System(const std::string& command, int32_t* code) {
    ArgBlock b;
    b.SetGiving(kNbs, 4);
    b.At(-1).digits = 9;
    b.Add(kAns, uint32_t(command.size()), 0, 0, command);
    b.SetValue(-1, -99, 0);
    const int32_t result = Call("SYSTEM", b);
    *code = int32_t(b.Value(-1, 0));
    return result;
  }
  engine::testing::ScratchDirectory dir_;
};

TEST_F(SystemRoutinesTest, ShellCommandsGiveTheirExitCodes) {
  struct Case {
    std::string command;
    int32_t code;
  };
  const Case cases[] = {
      {"exit 3", 3},
      {"true   ", 0},  // trailing spaces of the item
      {"false", 1},
      {"no-such-program-here 2>/dev/null", 127},  // the shell's code for a missing program
      {"kill -TERM $$", 128 + 15},
      {"echo made > '" + dir_.File("made") + "'", 0},
  };
  for (const Case& c : cases) {
    int32_t code = 0;
    EXPECT_EQ(System(c.command, &code), 0) << c.command;
    EXPECT_EQ(code, c.code) << c.command;
  }
  EXPECT_EQ(Slurp(dir_.File("made")), "made\n");
  // The engine's environment overlay reaches the child; the process environment is unchanged.
  ASSERT_EQ(engine::OsSetEnv("ZEP_SYSTEM_TEST", "overlay value"), 0);
  int32_t code = 0;
  EXPECT_EQ(System("test \"$ZEP_SYSTEM_TEST\" = 'overlay value'", &code), 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(std::getenv("ZEP_SYSTEM_TEST"), nullptr);
  engine::OsClearEnvOverlay();
  // The child runs in a process group of its own.
  EXPECT_EQ(System("test \"$(cut -d' ' -f5 /proc/$$/stat)\" = \"$$\"", &code), 0);
  EXPECT_EQ(code, 0);
}

TEST_F(SystemRoutinesTest, StatusReceiversAndTheRepaintChoice) {
  ArgBlock b;
  b.Add(kAns, 6, 0, 0, "exit 7");
  const int status = b.Add(kNbs, 4, 9, 0);
  b.SetValue(status, 0, 0);
  EXPECT_EQ(Call("SYSTEM", b), 0);
  EXPECT_EQ(b.Value(status, 0), 7);
  // "N" clears the repaint choice and receives nothing; argument 3 receives the code.
  engine::RepaintAfterSystem() = true;
  ArgBlock c;
  c.Add(kAns, 6, 0, 0, "exit 5");
  const int choice = c.Add(kAns, 1, 0, 0, "N");
  const int third = c.Add(kNbs, 4, 9, 0);
  c.SetValue(third, 0, 0);
  EXPECT_EQ(Call("SYSTEM", c), 0);
  EXPECT_EQ(c.Bytes(choice), "N");
  EXPECT_EQ(c.Value(third, 0), 5);
  EXPECT_FALSE(engine::RepaintAfterSystem());
  engine::RepaintAfterSystem() = true;
  // Refused shapes: no arguments, four, a pointer, a nonnumeric third argument, a nonnumeric
  // giving item.
  ArgBlock none;
  EXPECT_EQ(Call("SYSTEM", none), 1);
  ArgBlock pointer;
  pointer.Add(kPtr, 24, 0, 0, std::string(24, '\0'));
  EXPECT_EQ(Call("SYSTEM", pointer), 1);
  ArgBlock text3;
  text3.Add(kAns, 4, 0, 0, "true");
  text3.Add(kAns, 1, 0, 0, "Y");
  text3.Add(kAns, 1, 0, 0, "Y");
  EXPECT_EQ(Call("SYSTEM", text3), 1);
  ArgBlock giving;
  giving.SetGiving(kAns, 4);
  giving.Add(kAns, 4, 0, 0, "true");
  EXPECT_EQ(Call("SYSTEM", giving), 1);
}

TEST_F(SystemRoutinesTest, RefusedCommandsAreNotRun) {
  // Longer than the limit: refused whole, never cut and run.
  const std::string marker = dir_.File("ran");
  std::string command = "touch '" + marker + "'; : ";
  command.append(5000 - command.size(), 'x');
  int32_t code = 0;
  EXPECT_EQ(System(command, &code), 0);
  EXPECT_EQ(code, -1);
  EXPECT_FALSE(Exists(marker));
  // The limit itself is allowed; trailing spaces do not count.
  command.resize(engine::kMaxCommandLine);
  EXPECT_EQ(System(command + std::string(100, ' '), &code), 0);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(Exists(marker));
  // A blank command without a terminal on standard input.
  const int saved = ::dup(STDIN_FILENO);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  ::dup2(null, STDIN_FILENO);
  EXPECT_EQ(System("     ", &code), 0);
  EXPECT_EQ(code, -1);
  EXPECT_EQ(engine::RunShellCommand(nullptr), -1);
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  ::close(null);
}

TEST_F(SystemRoutinesTest, AUserBreakEndsTheWaitAndTheChild) {
  const std::string pidFile = dir_.File("pid");
  std::thread breaker([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    engine::OsRaiseBreak();
  });
  const auto start = std::chrono::steady_clock::now();
  int32_t code = 0;
  EXPECT_EQ(System("echo $$ > '" + pidFile + "'; sleep 30; sleep 30", &code), 0);
  breaker.join();
  engine::OsClearBreak();
  EXPECT_EQ(code, -1);  // not success
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  const pid_t child = pid_t(std::stol(Slurp(pidFile)));
  EXPECT_NE(::kill(child, 0), 0);  // ended and reaped
}

TEST_F(SystemRoutinesTest, RenameAndDeleteWithTheirStatuses) {
  const std::string spaced = dir_.File("a b.txt"), plain = dir_.File("plain.txt");
  std::ofstream(spaced) << "x";
  auto rename = [&](const std::string& from, const std::string& to, int64_t* status) {
    ArgBlock b;
    b.SetGiving(kNbs, 4);
    b.At(-1).digits = 9;
    b.Add(kAns, uint32_t(from.size()), 0, 0, from);
    b.Add(kAns, uint32_t(to.size()), 0, 0, to);
    const int s = b.Add(kNbs, 4, 9, 0);
    b.SetValue(s, 99, 0);
    const int32_t result = Call("RENAME", b);
    *status = b.Value(s, 0);
    EXPECT_EQ(b.Value(-1, 0), *status);
    return result;
  };
  int64_t status = 0;
  EXPECT_EQ(rename("'" + spaced + "'", plain + "    ", &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(Exists(plain));
  EXPECT_FALSE(Exists(spaced));
  EXPECT_EQ(rename(dir_.File("missing"), dir_.File("other"), &status), 0);
  EXPECT_EQ(status, ENOENT);
  // DELETE.
  auto remove = [&](const std::string& name, int64_t* status) {
    ArgBlock b;
    b.Add(kAns, uint32_t(name.size()), 0, 0, name);
    const int s = b.Add(kNbs, 4, 9, 0);
    const int32_t result = Call("DELETE", b);
    *status = b.Value(s, 0);
    return result;
  };
  EXPECT_EQ(remove(plain + "  ", &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(Exists(plain));
  EXPECT_EQ(remove(plain, &status), 0);
  EXPECT_EQ(status, ENOENT);
  // Names of 1,024 characters or more are refused.
  EXPECT_EQ(remove(std::string(1024, 'n'), &status), 1);
}

// The one-argument RENAME moves files itself: its words are names, never shell syntax or
// options, the last one the target (a directory takes the files under their own names).
TEST_F(SystemRoutinesTest, OneArgumentRenameMovesFilesWithoutAProgram) {
  const std::string spaced = dir_.File("one two"), plain = dir_.File("three"), folder = dir_.File("folder");
  const std::string marker = dir_.File("marker");
  std::ofstream(spaced) << "x";
  std::filesystem::create_directory(folder);
  struct Case {
    std::string text;
    std::vector<std::string> present, absent;
  };
  const Case cases[] = {
      {"'" + spaced + "' " + plain + "   ", {plain}, {spaced}},
      // Shell syntax is no syntax here: three names, the last no directory, move nothing.
      {plain + " " + dir_.File("four") + ";touch " + marker, {plain}, {marker, dir_.File("four;touch")}},
      // A word starting with '-' is a name too: "-t" does not make the folder the target.
      {"-t " + folder + " " + plain, {plain}, {folder + "/three"}},
      {plain + " " + folder, {folder + "/three"}, {plain}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ArgBlock b;
    b.Add(kAns, uint32_t(c.text.size()), 0, 0, c.text);
    EXPECT_EQ(Call("RENAME", b), 0);
    for (const std::string& name : c.present) EXPECT_TRUE(Exists(name)) << name;
    for (const std::string& name : c.absent) EXPECT_FALSE(Exists(name)) << name;
  }
  ArgBlock tooLong;
  const std::string longText(2045, 'a');
  tooLong.Add(kAns, uint32_t(longText.size()), 0, 0, longText);
  EXPECT_EQ(Call("RENAME", tooLong), 1);
}

TEST_F(SystemRoutinesTest, RandAndSrand) {
  auto seed = [](int64_t value) {
    ArgBlock b;
    const int s = b.Add(kNbs, 4, 9, 0);
    b.SetValue(s, value, 0);
    return Call("SRAND", b);
  };
  auto draw = [](int32_t* value) {
    ArgBlock b;
    const int r = b.Add(kNbs, 4, 9, 0);
    const int32_t result = Call("RAND", b);
    *value = int32_t(b.Value(r, 0));
    return result;
  };
  EXPECT_EQ(seed(1), 0);
  int32_t first = 0, second = 0, value = 0;
  EXPECT_EQ(draw(&first), 0);
  EXPECT_EQ(draw(&second), 0);
  // The generator of the C runtime: seed 1 gives 41, then 18467.
  EXPECT_EQ(first, 41);
  EXPECT_EQ(second, 18467);
  EXPECT_EQ(seed(-5), 0);  // out of range: seeded with 1
  EXPECT_EQ(draw(&value), 0);
  EXPECT_EQ(value, first);
  for (int i = 0; i < 100; ++i) {
    draw(&value);
    EXPECT_GE(value, 0);
    EXPECT_LE(value, 32767);
  }
  ArgBlock small;
  small.Add(kNbs, 2, 4, 0);
  EXPECT_EQ(Call("RAND", small), 1);
  ArgBlock text;
  text.Add(kAns, 2, 0, 0, "12");
  EXPECT_EQ(Call("SRAND", text), 1);
}

TEST_F(SystemRoutinesTest, ShowArgsDescribesTheCall) {
  char saved[4096];
  ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  ArgBlock b;
  const int first = b.Add(kNbs, 4, 9, -2);
  b.AddOmitted();
  engine::EntryFunction f = Routine("C$SHOWARGS");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f("C$SHOWARGS", 2, reinterpret_cast<CobolDescriptor*>(b.Args()), 1), 0);
  char pointer[32];
  std::snprintf(pointer, sizeof pointer, "%08lX",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(b.At(first).address)));
  EXPECT_EQ(Slurp("showargs.log"), std::string("Name=\"C$SHOWARGS\", Args= 2, Initial=1\n") + "  Giving  OMITTED\n" +
                                       "  Arg # 1 Ptr=" + pointer + " Size=    4 Type=11 NBS  Digits=  9 Scale= -2\n" +
                                       "  Arg # 2 OMITTED\n");
  ASSERT_EQ(::chdir(saved), 0);
}

}  // namespace
}  // namespace zep::test
