/*
 * Runs the web tests' server and helper programs as child processes and asks the server over HTTP.
 * Start spawns zephttpd with a pipe on its output and reads until the listening line gives the
 * port; Url builds on that port, so it needs a successful Start first. Curl runs the curl program
 * and splits its output into status, headers and body, and HeaderValue searches those headers.
 * Both process classes mark a child that is gone with a pid of -1, so none is waited for twice.
 */
#include "tests/web/zephttpd_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "tests/support/run_program.h"

extern char** environ;

namespace zep::web::testing {
namespace {

// The pointers borrow the strings of args, so args has to outlive the spawn call. The spawn
// functions find the end of the list by the null pointer.
std::vector<char*> Argv(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

std::string ProgramPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest(path ? path : "/usr/bin:/bin");
  while (!rest.empty()) {
    // With PATH as /a:/b and the name curl, this tries /a/curl, then /b/curl; when no colon is
    // left, rest becomes empty and the loop ends.
    size_t colon = rest.find(':');
    std::string candidate = std::string(rest.substr(0, colon)) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return "";
}

std::string Built(const std::string& name) { return zep::test::BinDir() + "/" + name; }

void CopyLibrary(const std::string& builtName, const std::string& directory, const std::string& name) {
  std::filesystem::create_directories(directory);
  std::filesystem::copy_file(Built(builtName), directory + "/" + name,
                             std::filesystem::copy_options::overwrite_existing);
}

bool Zephttpd::Start(const std::vector<std::string>& options, std::string* said) {
  std::vector<std::string> args = {Built("zephttpd")};
  bool listen = false;
  for (const std::string& option : options) listen = listen || option == "--listen";
  if (!listen) args.insert(args.end(), {"--listen", "127.0.0.1:0"});
  args.insert(args.end(), options.begin(), options.end());
  int pipeEnds[2];
  // Close-on-exec keeps both original ends out of the new program; the copies that dup2 makes on 1
  // and 2 do not carry the flag and stay open.
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
  std::vector<char*> argv = Argv(args);
  int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  // The parent has to close its write end next, or the read loop below would never see the end of
  // the output when the server dies at startup.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  output_ = pipeEnds[0];
  if (spawned != 0) {
    pid_ = -1;
    *said = std::string("cannot start zephttpd: ") + std::strerror(spawned);
    return false;
  }
  // The first line says where it listens; a failure to start ends the output instead.
  std::string line;
  char c;
  while (::read(output_, &c, 1) == 1) {
    if (c == '\n') {
      size_t at = line.find("listening on http");
      if (at != std::string::npos) {
        // Searching from past the // skips the colon of the scheme, so the next colon is the one
        // ahead of the port; atoi stops at the first character after the digits.
        size_t colon = line.find(':', line.find("//", at) + 2);
        port_ = std::atoi(line.c_str() + colon + 1);
        *said = line;
        return port_ > 0;
      }
      *said += line + "\n";
      line.clear();
    } else {
      line += c;
    }
  }
  *said += line;
  Stop();
  return false;
}

int Zephttpd::Stop() {
  int status = -1;
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int raw = 0;
    if (::waitpid(pid_, &raw, 0) == pid_ && WIFEXITED(raw)) status = WEXITSTATUS(raw);
    pid_ = -1;
  }
  if (output_ >= 0) ::close(output_);
  output_ = -1;
  return status;
}

std::string Zephttpd::Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

HttpAnswer Curl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {ProgramPath("curl"), "-s", "-i", "--max-time", "60"};
  argv.insert(argv.end(), args.begin(), args.end());
  zep::test::ProgramResult run = zep::test::RunProgram(argv);
  HttpAnswer answer;
  answer.curlExit = run.exit_status;
  std::string_view rest(run.out);
  // Interim answers (100 Continue) and, with -L, redirects come first; the last header block
  // is the answer's.
  while (rest.rfind("HTTP/", 0) == 0) {
    size_t end = rest.find("\r\n\r\n");
    // The + 2 keeps the line end of the last header in the block, and the + 4 drops the blank line
    // from rest. In HTTP/1.1 200 OK the three characters after the first space give 200.
    std::string_view block = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 2);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 4);
    answer.status = std::atoi(std::string(block.substr(block.find(' ') + 1, 3)).c_str());
    answer.headers = std::string(block);
  }
  answer.body = std::string(rest);
  return answer;
}

std::string HeaderValue(const HttpAnswer& answer, const std::string& name) {
  size_t at = 0;
  while (at < answer.headers.size()) {
    size_t end = answer.headers.find("\r\n", at);
    if (end == std::string::npos) end = answer.headers.size();
    std::string line = answer.headers.substr(at, end - at);
    // The colon has to follow the name at once, so Content does not match Content-Type; case is
    // ignored and the first match wins.
    if (line.size() > name.size() && line[name.size()] == ':' &&
        ::strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
      size_t value = line.find_first_not_of(' ', name.size() + 1);
      return value == std::string::npos ? "" : line.substr(value);
    }
    at = end + 2;
  }
  return "";
}

BackgroundProgram::~BackgroundProgram() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    Wait();
  }
}

bool BackgroundProgram::Start(const std::vector<std::string>& args, const std::string& outputFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv = Argv(args);
  int spawned = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) pid_ = -1;
  return spawned == 0;
}

bool BackgroundProgram::Running() {
  if (pid_ <= 0) return false;
  int raw = 0;
  pid_t ended = ::waitpid(pid_, &raw, WNOHANG);
  if (ended == 0) return true;
  // waitpid has reaped the child by now, so its status cannot be fetched again; it is kept for a
  // later Wait, which just returns it once pid_ is -1.
  status_ = ended == pid_ && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  pid_ = -1;
  return false;
}

int BackgroundProgram::Wait() {
  if (pid_ > 0) {
    int raw = 0;
    if (::waitpid(pid_, &raw, 0) == pid_) status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    pid_ = -1;
  }
  return status_;
}

}  // namespace zep::web::testing
