// The SYSTEM table's routines and the child-process runner. Commands run through
// posix_spawn of /bin/sh -c with the engine's environment (its overlay applied), in a process
// group of their own; the wait keeps the runtime thread's messages flowing and a user break
// ends the child.
#include "engine/builtins/system_routines.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/os_services.h"
#include "engine/builtins/routine_library.h"
#include "engine/files/os/os_file.h"

namespace zep::engine {

namespace {

using Args = CobolDescriptor*;

constexpr uint16_t kOmitted = 32;
constexpr uint16_t kNbs = 11;
constexpr size_t kMaxFileName = 1024;
constexpr size_t kMaxMoveArguments = 2045;
constexpr uint32_t kWaitSliceMs = 250;
constexpr int kEndGraceSlices = 8;

uint32_t randomState = 1;

bool Present(uint16_t count, Args args, unsigned i) { return i < count && args[i].type != kOmitted; }

bool IsStatusReceiver(const CobolDescriptor& d) { return IsNumericArgument(d) && !IsPointerArgument(d); }

// The giving item: absent, omitted, or a status receiver.
bool GivingAllowed(Args args) {
  const CobolDescriptor& giving = args[-1];
  return giving.type == kOmitted || giving.address == nullptr || IsStatusReceiver(giving);
}
void StoreGiving(Args args, int32_t value) {
  const CobolDescriptor& giving = args[-1];
  if (giving.type != kOmitted && giving.address != nullptr) IntegerToArgument(giving, value);
}

std::string Bytes(const CobolDescriptor& d) {
  return d.address != nullptr ? std::string(static_cast<const char*>(d.address), d.length) : std::string();
}

// RENAME and DELETE names: the text between matching quotes, else up to the first control
// character without trailing white space.
std::string TrimFileArgument(const CobolDescriptor& d) {
  const std::string text = Bytes(d);
  if (text.size() > 2 && (text[0] == '"' || text[0] == '\'') && text.back() == text[0])
    return text.substr(1, text.size() - 2);
  size_t end = 0;
  while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x20) ++end;
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return text.substr(0, end);
}

int32_t ErrnoStatus() { return errno != 0 ? errno : -1; }

// The words of a command line: separated by blanks, a quoted word taken without its quotes.
std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size()) break;
    std::string word;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') {
      if (text[i] == '"' || text[i] == '\'') {
        const char quote = text[i++];
        while (i < text.size() && text[i] != quote) word.push_back(text[i++]);
        if (i < text.size()) ++i;
      } else {
        word.push_back(text[i++]);
      }
    }
    words.push_back(word);
  }
  return words;
}

// The one-argument RENAME's move, done here rather than by a program, so that no word is ever
// taken as an option: the last word names the target; a single source takes the target's name
// unless the target is a directory, and several sources move into the target directory under
// their own names. What cannot be moved is left where it is (no status is kept).
void MoveFiles(const std::vector<std::string>& words) {
  if (words.size() < 2) return;
  const std::string target = OsLocalName(words.back());
  struct stat st;
  const bool intoDirectory = ::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (words.size() > 2 && !intoDirectory) return;
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    std::string from = OsLocalName(words[i]);
    while (from.size() > 1 && from.back() == '/') from.pop_back();
    std::string to = target;
    if (intoDirectory) {
      const size_t slash = from.rfind('/');
      to += "/" + (slash == std::string::npos ? from : from.substr(slash + 1));
    }
    (void)std::rename(from.c_str(), to.c_str());
  }
}

// Waits for the child, keeping messages flowing; a user break ends the child's group.
int WaitForChild(pid_t pid) {
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return -1;
    if (OsDelay(kWaitSliceMs) != 0) {
      ::kill(-pid, SIGTERM);
      for (int i = 0; i < kEndGraceSlices && ::waitpid(pid, &status, WNOHANG) == 0; ++i) ::usleep(kWaitSliceMs * 1000);
      if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
      }
      return -1;
    }
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Starts argv[0] (a path) in a process group of its own with the engine's environment, handing
// it the terminal when the engine holds the terminal's foreground.
int Spawn(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> environment = OsChildEnvironment();
  std::vector<char*> env;
  for (std::string& e : environment) env.push_back(e.data());
  env.push_back(nullptr);

  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return -1;
  sigset_t defaults, empty;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &empty);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, args[0], nullptr, &attributes, args.data(), env.data());
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return -1;

  const bool foreground = ::isatty(STDIN_FILENO) && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
  // Taking the terminal back from a background group raises SIGTTOU: it is held meanwhile.
  sigset_t ttou, saved;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  if (foreground) {
    ::setpgid(pid, pid);
    pthread_sigmask(SIG_BLOCK, &ttou, &saved);
    ::tcsetpgrp(STDIN_FILENO, pid);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  }
  const int result = WaitForChild(pid);
  if (foreground) {
    pthread_sigmask(SIG_BLOCK, &ttou, &saved);
    ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  }
  return result;
}

// ---- The routines ----

int32_t System(const char*, uint16_t count, Args args, int32_t) {
  if (count < 1 || count > 3 || !GivingAllowed(args)) return 1;
  for (unsigned i = 0; i < count; ++i)
    if (IsPointerArgument(args[i])) return 1;
  int receiver = -1;
  if (Present(count, args, 1)) {
    if (IsNonnumericArgument(args[1])) {
      const char choice = args[1].length > 0 ? *static_cast<const char*>(args[1].address) : ' ';
      if (choice == 'Y' || choice == 'y') RepaintAfterSystem() = true;
      if (choice == 'N' || choice == 'n') RepaintAfterSystem() = false;
    } else if (IsStatusReceiver(args[1])) {
      receiver = 1;
    } else {
      return 1;
    }
  }
  if (Present(count, args, 2)) {
    if (!IsStatusReceiver(args[2])) return 1;
    receiver = 2;
  }
  std::string command;
  if (Present(count, args, 0)) command = Bytes(args[0]);
  const int32_t code = RunShellCommand(command.c_str());
  if (receiver >= 0) IntegerToArgument(args[receiver], code);
  StoreGiving(args, code);
  // No thin client is active in this build, so the repaint choice asks for nothing.
  return 0;
}

int32_t Rename(const char*, uint16_t count, Args args, int32_t) {
  if (count < 1 || count > 3 || !GivingAllowed(args)) return 1;
  if (!Present(count, args, 0) || !IsNonnumericArgument(args[0])) return 1;
  if (count == 1) {
    const std::string text = Bytes(args[0]);
    if (text.size() >= kMaxMoveArguments) return 1;
    MoveFiles(SplitWords(text));
    return 0;
  }
  if (!Present(count, args, 1) || !IsNonnumericArgument(args[1])) return 1;
  if (count == 3 && Present(count, args, 2) && !IsStatusReceiver(args[2])) return 1;
  if (args[0].length >= kMaxFileName || args[1].length >= kMaxFileName) return 1;
  const std::string from = OsLocalName(TrimFileArgument(args[0]));
  const std::string to = OsLocalName(TrimFileArgument(args[1]));
  errno = 0;
  const int32_t status = std::rename(from.c_str(), to.c_str()) == 0 ? 0 : ErrnoStatus();
  if (Present(count, args, 2)) IntegerToArgument(args[2], status);
  StoreGiving(args, status);
  return 0;
}

int32_t Delete(const char*, uint16_t count, Args args, int32_t) {
  if (count < 1 || count > 2 || !GivingAllowed(args)) return 1;
  if (!Present(count, args, 0) || !IsNonnumericArgument(args[0]) || args[0].length >= kMaxFileName) return 1;
  if (Present(count, args, 1) && !IsStatusReceiver(args[1])) return 1;
  const std::string name = OsLocalName(TrimFileArgument(args[0]));
  errno = 0;
  const int32_t status = ::unlink(name.c_str()) == 0 ? 0 : ErrnoStatus();
  if (Present(count, args, 1)) IntegerToArgument(args[1], status);
  StoreGiving(args, status);
  return 0;
}

// The runtime library's generator: 0 to 32,767.
int32_t NextRandom() {
  randomState = randomState * 214013u + 2531011u;
  return int32_t((randomState >> 16) & 0x7FFF);
}

int32_t Rand(const char*, uint16_t count, Args args, int32_t) {
  if (count != 1 || args[0].type != kNbs || args[0].length != 4 || args[0].address == nullptr || !GivingAllowed(args))
    return 1;
  const uint32_t value = uint32_t(NextRandom());
  auto* p = static_cast<uint8_t*>(args[0].address);
  p[0] = uint8_t(value >> 24);
  p[1] = uint8_t(value >> 16);
  p[2] = uint8_t(value >> 8);
  p[3] = uint8_t(value);
  return 0;
}

int32_t Srand(const char*, uint16_t count, Args args, int32_t) {
  if (count != 1 || !Present(count, args, 0) || IsNonnumericArgument(args[0]) || IsPointerArgument(args[0]) ||
      !GivingAllowed(args))
    return 1;
  const int32_t value = ArgumentToInteger(args[0]);
  randomState = value >= 0 && value <= 32768 ? uint32_t(value) : 1u;
  return 0;
}

const char* TypeMnemonic(uint16_t type) {
  static const char* const kMnemonics[32] = {
      "NSE ", "NSU ", "NTS ", "NTC ", "NLS ", "NLC ", "NCS ", "NCU ", "NPP ", "NPS ", "NPU ",
      "NBS ", "NBU ", "bad ", "bad ", "bad ", "ANS ", "ANS ", "ABS ", "ABS ", "ANSE", "ABSE",
      "GRP ", "GRPV", "bad ", "PTR ", "NBSN", "NBUN", "bad ", "bad ", "bad ", "bad ",
  };
  return type < 32 ? kMnemonics[type] : "??? ";
}

int32_t ShowArgs(const char* name, uint16_t count, Args args, int32_t initial) {
  FILE* log = std::fopen("showargs.log", "ae");
  if (log == nullptr) return 0;
  std::fprintf(log, "Name=\"%s\", Args=%2d, Initial=%1d\n", name != nullptr ? name : "", int(count), int(initial));
  std::fflush(log);
  for (int i = -1; i < int(count); ++i) {
    const CobolDescriptor& d = args[i];
    if (i < 0)
      std::fprintf(log, "  Giving ");
    else
      std::fprintf(log, "  Arg #%2d", i + 1);
    if (d.type == kOmitted)
      std::fprintf(log, " OMITTED\n");
    else
      std::fprintf(log, " Ptr=%08lX Size=%5lu Type=%2d %s Digits=%3d Scale=%3d\n",
                   static_cast<unsigned long>(reinterpret_cast<uintptr_t>(d.address)),
                   static_cast<unsigned long>(d.length), int(d.type), TypeMnemonic(d.type), int(d.digits),
                   int(d.scale));
    std::fflush(log);
  }
  std::fclose(log);
  return 0;
}

}  // namespace

const EntryTableRow* SystemRoutineTable() {
  static const EntryTableRow rows[] = {
      {"SYSTEM", System}, {"RENAME", Rename},       {"DELETE", Delete}, {"RAND", Rand},
      {"SRAND", Srand},   {"C$SHOWARGS", ShowArgs}, {nullptr, nullptr},
  };
  return rows;
}

bool& RepaintAfterSystem() {
  static bool repaint = true;
  return repaint;
}

int RunShellCommand(const char* command) {
  std::string text = command != nullptr ? command : "";
  size_t used = text.size();
  while (used > 0 && (text[used - 1] == ' ' || text[used - 1] == '\t')) --used;
  if (used == 0) {
    // The command interpreter, for a person at a terminal only.
    if (!::isatty(STDIN_FILENO)) return -1;
    const char* shell = nullptr;
    std::string interpreter = OsGetEnv("COMSPEC", &shell) == 0 ? shell : "/bin/sh";
    return Spawn({interpreter});
  }
  if (used > kMaxCommandLine) return -1;
  return Spawn({"/bin/sh", "-c", text});
}

}  // namespace zep::engine
