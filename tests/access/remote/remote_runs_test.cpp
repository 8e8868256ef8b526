// COBOL programs run by zeprun with their files on the test file server: the engine loads the
// remote file client through EXTERNAL-ACCESS-METHOD, and the file names reach it as //ADDRESS/...
// through environment variables named after the programs' ASSIGN names. The relative and
// indexed file programs must show what they show with local files; the server's faults must
// end in the statuses the client names or in a resync the program does not notice.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/access/remote/key_material.h"
#include "tests/support/run_program.h"
#include "tests/web/scratch_directory.h"

namespace {

namespace fs = std::filesystem;
using zep::test::ProgramResult;
using zep::web::testing::ReadFile;
using zep::web::testing::ScratchDirectory;
using namespace zep::access::remote::testing;

// The test file server on an address of the loopback range of its own.
class FileServer {
 public:
  // Tries up to eight addresses until a server reports that it listens. If none does, the address
  // stays empty, so a test must check Address() before it uses the server.
  explicit FileServer(const std::vector<std::string>& options) {
    static int counter = 0;
    for (int attempt = 0; attempt < 8 && address_.empty(); ++attempt) {
      const std::string address = "127.0." + std::to_string(getpid() % 200 + 20) + "." +
                                  std::to_string(counter++ % 250 + 2);
      Start(address, options);
    }
  }
  ~FileServer() { Stop(); }
  // A copy would signal and wait for the same process a second time.
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  const std::string& Address() const { return address_; }
  // Ends the server now (as a machine that goes away would).
  void Kill() {
    if (pid_ > 0) kill(pid_, SIGKILL);
    Reap();
  }

 private:
  void Start(const std::string& address, const std::vector<std::string>& options) {
    int out[2];
    // Close-on-exec keeps both pipe ends out of the server and out of programs started later. The
    // copy that dup2 makes on descriptor 1 does not inherit the flag, so the server's output stays
    // connected.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = {"/usr/bin/env", "python3", ZEP_FILE_SERVER, "--address", address};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, which must not change from here until the
    // exec. Building the list before the fork leaves the child nothing to allocate.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      execv(argv[0], argv.data());
      // Reached only when the exec fails. _exit leaves out the exit handlers and the stream
      // buffers copied from the test process.
      _exit(127);
    }
    // The parent's write end must go before the read: while it is open, a server that dies early
    // would never give end of file and the loop would hang.
    close(out[1]);
    // The server says when it listens; a failed bind ends it before.
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    // Set before the line is judged, because Reap needs it. After a failed fork it is -1, the line
    // is empty and Reap does nothing.
    pid_ = pid;
    if (line.rfind("listening", 0) == 0) {
      // The one place that sets the address, so a non-empty address means that the server has
      // reported itself.
      address_ = address;
    } else {
      Reap();
    }
  }
  void Stop() {
    // The check matters: kill with -1 would signal every process the user may signal.
    if (pid_ > 0) kill(pid_, SIGTERM);
    Reap();
  }
  void Reap() {
    // Collects the ended child so that it does not stay as a zombie. The -1 set afterwards makes a
    // second call harmless.
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid_ = -1;
  std::string address_;
};

// A run's working directory with the configuration that loads the client.
class RemoteRun {
 public:
  // `options`: lines of the Options section; `sections`: further sections.
  explicit RemoteRun(const std::string& options = "", const std::string& sections = "") {
    // NAME gives the library that the engine loads as the access method. The file takes effect
    // only when Run passes C=run.cfg.
    dir_.Write("run.cfg", "EXTERNAL-ACCESS-METHOD NAME=KVTCP32 CREATE-FILES=YES\n");
    // `options` lands between the Options heading and the Debug heading, so each of its lines must
    // end with a newline. `sections` comes last and brings its own headings.
    dir_.Write("kvpxclnt.ini", "[Options]\nStartupLogPath=" + dir_.path() + "/logs\n" + options +
                                   "[Debug]\nPraxDebug=" + dir_.path() + "/trace.bin\n" + sections);
    fs::create_directories(dir_.File("logs"));
  }
  const ScratchDirectory& Dir() const { return dir_; }

  // Runs one program in the scratch directory and waits for its end. With `remote` false neither
  // the configuration nor the file names are passed, so the same program works on local files and
  // gives the output to compare with.
  ProgramResult Run(const std::string& program, const std::vector<std::string>& names, const std::string& server,
                    bool remote = true, std::vector<std::string> env = {}) const {
    env.push_back(std::string("RUNPATH=") + ZEP_REMOTE_PROGRAMS + ":" + ZEP_FILE_PROGRAMS);
    env.push_back("PXCONFIG=" + dir_.File("kvpxclnt.ini"));
    std::vector<std::string> argv = {zep::test::BinDir() + "/zeprun", program};
    if (remote) {
      argv.push_back("C=run.cfg");
      for (const std::string& name : names) env.push_back(name + "=//" + server + "/DATA/" + name);
    }
    // The working directory belongs to the whole test process. It is changed because run.cfg and
    // the local files are named without a path, and put back for the code that follows.
    const fs::path previous = fs::current_path();
    fs::current_path(dir_.path());
    ProgramResult result = zep::test::RunProgram(argv, env);
    fs::current_path(previous);
    return result;
  }
  std::string StartupLog() const { return ReadFile(dir_.File("logs/KVCLIENT.LOG")); }
  std::string Trace() const { return ReadFile(dir_.File("trace.bin")); }

 private:
  ScratchDirectory dir_;
};

// A program with the names its files have in the environment, which become the last part of the
// remote names too.
struct Program {
  const char* name;
  std::vector<std::string> files;
};
const Program kIndexed{"INDEXED", {"ITEMS.IDX"}};
const Program kRelative{"RELATIVE", {"KEYED.REL", "SEQ.REL"}};

// What the program shows with local files (its own tests check these lines).
std::string LocalOutput(const Program& p) {
  // A directory of its own keeps the local files apart from the remote runs.
  RemoteRun local;
  const ProgramResult r = local.Run(p.name, p.files, "", false);
  // ASSERT cannot be used here, as it returns without a value; a failed run is noted and its
  // output still returned.
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return r.out;
}

TEST(RemoteFilesTest, RelativeAndIndexedProgramsShowWhatTheyShowLocally) {
  ScratchDirectory keys;
  const std::vector<uint8_t> material = TestKeyMaterial();
  const std::string keyFile = keys.Write("keys", std::string(material.begin(), material.end()));
  // The key file must be closed to others, or it is refused.
  chmod(keyFile.c_str(), 0600);
  // `server` holds the server's command line, while `options` and `sections` go to the client's
  // configuration. Compression is on by default, so only the plain row turns it off. The
  // MaxSendSize of 100 takes effect as 512, the smallest size allowed.
  struct Case {
    const char* what;
    std::vector<std::string> server;
    std::string options;
    std::string sections;
  } cases[] = {
      {"plain frames", {}, "PxCompress=N\n", ""},
      {"compressed", {"--fault", "convert"}, "", ""},
      {"compressed and scrambled", {"--fault", "convert", "--key-material", keyFile}, "",
       "[Security]\nPxEncrypt=Y\nKeyMaterial=" + keyFile + "\n"},
      {"a server of protocol version 6", {"--version", "6"}, "", ""},
      {"answers with the one-byte length", {"--prefix-width", "1"}, "", ""},
      {"answers with the seven-byte length", {"--prefix-width", "7"}, "", ""},
      {"sends of at most 512 bytes", {}, "", "[TCP]\nMaxSendSize=100\n"},
      {"an answer in one-byte segments", {"--fault", "split-answer"}, "", ""},
  };
  for (const Program& p : {kIndexed, kRelative}) {
    const std::string expected = LocalOutput(p);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(p.name) + ": " + c.what);
      // Each case has its own server process and its own client directory, so the options of one
      // row do not reach the next.
      FileServer server(c.server);
      ASSERT_FALSE(server.Address().empty());
      RemoteRun run(c.options, c.sections);
      const ProgramResult r = run.Run(p.name, p.files, server.Address());
      EXPECT_EQ(r.exit_status, 0) << r.err;
      EXPECT_EQ(r.out, expected) << r.err;
      // The output is meant to equal that of a local run, so it cannot show that the server was
      // used at all; the trace does.
      EXPECT_NE(run.Trace().find("--- server session established"), std::string::npos);
    }
  }
}

TEST(RemoteFilesTest, FaultsOfTheServerGiveTheClientsStatusOrAResync) {
  const std::string expected = LocalOutput(kIndexed);
  // Each row pairs a server fault with one of two ends. Either the client recovers and the output
  // equals the local one, or the program stops with status 30 and the client's own code in the
  // message. 10054 is the Winsock number for a connection reset by the other side.
  struct Case {
    const char* what;
    std::vector<std::string> server;
    std::string options;
    bool resyncs;            // the program sees nothing
    const char* errorText;   // else what the engine reports
  } cases[] = {
      {"reset after the server did the request", {"--fault", "reset-after=5"}, "", true, ""},
      {"reset before the server read the request", {"--fault", "reset-before=6"}, "", true, ""},
      {"reset with reconnection off", {"--fault", "reset-after=5"}, "ReconnectEnable=N\n", false,
       "WinSock error 10054"},
      {"a resync answer whose count is off", {"--fault", "reset-after=5", "--fault", "resync-off-by=1"}, "", false,
       "WinSock error 10054"},
      {"two frames in one segment", {"--fault", "two-frames"}, "", false, "Client error 12009"},
      {"a prefix longer than the buffer", {"--fault", "long-prefix=4"}, "", false, "Client error 12009"},
      {"a close in mid-frame", {"--fault", "close-mid-frame"}, "", false, "WinSock error 12016"},
      {"a server handle of 11 bytes", {"--fault", "long-handle"}, "", false, "Client error 21"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileServer server(c.server);
    ASSERT_FALSE(server.Address().empty());
    // The delay joins the same Options section, so a row's own option must end with a newline.
    RemoteRun run(c.options + "ReconnectDelay=10\n");
    const ProgramResult r = run.Run(kIndexed.name, kIndexed.files, server.Address());
    const std::string trace = run.Trace();
    if (c.resyncs) {
      EXPECT_EQ(r.exit_status, 0) << r.err;
      EXPECT_EQ(r.out, expected) << r.err;
      // Equal output alone would also come from a fault that never struck; this text shows that a
      // resync took place.
      EXPECT_NE(trace.find("ReCallAndReSync succeeded"), std::string::npos);
    } else {
      EXPECT_NE(r.exit_status, 0);
      EXPECT_NE(r.err.find("I/O error 30"), std::string::npos) << r.err;
      // Status 30 is common to all these failures, so the text is what tells one fault from
      // another.
      EXPECT_NE(r.err.find(c.errorText), std::string::npos) << r.err;
    }
  }
}

TEST(RemoteFilesTest, ALoginWithAPasswordFileEntryAnswersTheServersChallenge) {
  const std::string expected = LocalOutput(kRelative);
  ScratchDirectory keys;
  const std::vector<uint8_t> material = TestKeyMaterial();
  // The parsed form is needed here only to write password records. The server and the client both
  // read the key file itself, so they agree on the material.
  const zep::access::remote::KeyMaterial parsed =
      zep::access::remote::KeyMaterialFrom(material.data(), material.size());
  const std::string keyFile = keys.Write("keys", std::string(material.begin(), material.end()));
  chmod(keyFile.c_str(), 0600);
  // The outcome depends on both sides. A wrong password fails only where the server has one for
  // the user: "guess" is refused when ANNA has the password "secret" and passes when the server
  // was given none.
  struct Case {
    const char* what;
    const char* filePassword;  // null: no entry for this server
    std::vector<std::string> server;
    bool loggedIn;
  } cases[] = {
      {"the entry's password", "secret", {"--password", "ANNA=secret"}, true},
      {"a wrong password", "guess", {"--password", "ANNA=secret"}, false},
      {"no challenge for the user", "guess", {}, true},
      {"no entry where the server wants one", nullptr, {"--require-password"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> options = c.server;
    options.insert(options.end(), {"--key-material", keyFile});
    FileServer server(options);
    ASSERT_FALSE(server.Address().empty());
    // The record is keyed by the server's address, which is known only once the server listens.
    // The row without a password still writes a well-formed file, but its record is for another
    // server.
    const std::string entry = c.filePassword != nullptr
                                  ? PasswordRecord(parsed, server.Address(), "PC1", "ANNA", c.filePassword, '3')
                                  : PasswordRecord(parsed, "OTHER", "PC1", "ANNA", "x", '3');
    const std::string pwFile = keys.Write("pxpwfile", entry);
    chmod(pwFile.c_str(), 0600);
    // ClientName must be the PC1 of the record, since an entry is looked up by server and client.
    RemoteRun run("", "[Security]\nClientName=PC1\nPxPwFile=" + pwFile + "\nKeyMaterial=" + keyFile + "\n");
    const ProgramResult r = run.Run(kRelative.name, kRelative.files, server.Address());
    if (c.loggedIn) {
      EXPECT_EQ(r.exit_status, 0) << r.err;
      EXPECT_EQ(r.out, expected) << r.err;
    } else {
      EXPECT_NE(r.exit_status, 0);
      EXPECT_NE(r.err.find("I/O error 30"), std::string::npos) << r.err;
    }
    // Neither the password nor the answer reaches the trace.
    EXPECT_EQ(run.Trace().find(c.filePassword != nullptr ? c.filePassword : "x\0"), std::string::npos);
  }
}

TEST(RemoteFilesTest, KeepSessionOffLogsInAgainAfterTheLastClose) {
  // RELATIVE opens its two files five times, one at a time.
  for (const auto& [options, logins] : {std::pair<std::string, size_t>{"", 1}, {"KeepSession=no\n", 5}}) {
    SCOPED_TRACE(options);
    ScratchDirectory logs;
    // `logs` is declared before the server, so it is destroyed after it and the directory object
    // outlives the process that writes there.
    FileServer server({"--log", logs.File("frames")});
    ASSERT_FALSE(server.Address().empty());
    RemoteRun run(options);
    const ProgramResult r = run.Run(kRelative.name, kRelative.files, server.Address());
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // Each logged frame is a request in hex: a login is request 16 (tag 0, length 1, 0x10).
    const std::string frames = ReadFile(logs.File("frames"));
    size_t count = 0;
    // The first frame has no newline before it and the later ones do. Searching for the newline as
    // well keeps 01ff inside a frame from counting as a new one.
    for (size_t at = frames.find("01ff"); at != std::string::npos; at = frames.find("\n01ff", at + 1)) {
      const size_t start = frames[at] == '\n' ? at + 1 : at;
      // Eight hex digits are the four bytes of the head, so the first field begins there: in
      // 01ff2300000110 the digits from position 8 are 000110.
      if (frames.compare(start + 8, 6, "000110") == 0) ++count;
    }
    // By default one session serves all five opens. With KeepSession off each close leaves no file
    // open and ends the session, so every open logs in again.
    EXPECT_EQ(count, logins);
  }
}

TEST(RemoteFilesTest, AServerThatDiesMidRunEndsTheProgramWithTheNetworkStatus) {
  // Unlike the reset faults, this one ends the server itself, so there is nothing to connect to
  // again.
  FileServer server({"--fault", "die-after=6"});
  ASSERT_FALSE(server.Address().empty());
  RemoteRun run("ReconnectDelay=10\n");
  const ProgramResult r = run.Run(kIndexed.name, kIndexed.files, server.Address());
  EXPECT_NE(r.exit_status, 0);
  EXPECT_NE(r.err.find("I/O error 30"), std::string::npos) << r.err;
  // The first lines were done before the server went.
  EXPECT_EQ(r.out.find("OPEN    00"), r.out.find("OPEN"));
  // The reconnection was tried once and failed: the server is gone.
  EXPECT_NE(run.Trace().find("ReCallAndReSync failed"), std::string::npos);
}

TEST(RemoteFilesTest, NoServerAtTheAddressGivesConnectionRefused) {
  RemoteRun run;
  // FileServer takes third numbers from 20 to 219, so its servers never have this address.
  const ProgramResult r = run.Run(kIndexed.name, kIndexed.files, "127.0.0.254");
  EXPECT_NE(r.exit_status, 0);
  // 10061 is the Winsock number for a refused connection.
  EXPECT_NE(r.err.find("WinSock error 10061"), std::string::npos) << r.err;
  // The startup log tells how the connection came about and ends with the failing step.
  const std::string log = run.StartupLog();
  // rfind with position 0 looks only at the start of the text, so this checks how the log begins.
  EXPECT_EQ(log.rfind("Time=0 ", 0), 0u) << log;
  EXPECT_NE(log.find("Remote machine name and IP, 127.0.0.254, 127.0.0.254"), std::string::npos) << log;
  EXPECT_NE(log.find("Service port, 21069"), std::string::npos) << log;
  EXPECT_NE(log.find("connect failed, 10061\n"), std::string::npos) << log;
  // The place of the message plus its length must be the length of the log, so nothing may follow
  // it.
  EXPECT_EQ(log.find("connect failed, 10061\n") + std::string("connect failed, 10061\n").size(), log.size());
}

TEST(RemoteFilesTest, TheDiagnosticsTellTheConnectionAndTheSessions) {
  FileServer server({});
  ASSERT_FALSE(server.Address().empty());
  RemoteRun run;
  ScratchDirectory logs;
  // The path is handed over with backslashes to show that the client turns them back; otherwise
  // the log would not be found in this directory.
  std::string windowsForm = logs.path();
  for (char& c : windowsForm) {
    if (c == '/') c = '\\';
  }
  const ProgramResult r =
      run.Run(kRelative.name, kRelative.files, server.Address(), true, {"KV_CLIENT_LOG_PATH=" + windowsForm});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // KV_CLIENT_LOG_PATH wins over StartupLogPath, its backslashes made slashes.
  EXPECT_EQ(run.StartupLog(), "");
  const std::string log = ReadFile(logs.File("KVCLIENT.LOG"));
  for (const char* line : {"Connection established", "First send succeeded", "First receive succeeded"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  // The trace: the version record first, then the texts of the session steps.
  const std::string trace = run.Trace();
  // The first record has 19 bytes: a length of 4, then 6 and 5 bytes of content, and the length
  // again. This must be an ASSERT, because substr throws when it starts beyond the end.
  ASSERT_GE(trace.size(), 19u);
  // 0x0B is 11, the 6 bytes and the 5 characters between the two lengths. The count given to
  // std::string is needed, as the text would otherwise end at the first zero byte.
  EXPECT_EQ(trace.substr(0, 4), std::string("\x0B\0\0\0", 4));
  EXPECT_EQ(trace.substr(4, 6), std::string("\x08\x01\0\0\x05\0", 6));
  EXPECT_EQ(trace.substr(10, 5), "12.08");
  EXPECT_EQ(trace.substr(15, 4), std::string("\x0B\0\0\0", 4));
  for (const char* text : {"--- file manager session established", "--- server session established",
                           "--- server session released", "--- file manager session released"}) {
    EXPECT_NE(trace.find(text), std::string::npos) << text;
  }
}

// Four programs must run in a fixed order around one that stays alive: LOCKA takes the lock, LOCKB
// fails on it, LKSIGNAL lets LOCKA go on, and LKCHECK looks at what LOCKA wrote. All of them use
// one server, which is where the lock is seen by both sides.
TEST(RemoteFilesTest, TwoProgramsShareAFileAndItsRecordLocks) {
  FileServer server({});
  ASSERT_FALSE(server.Address().empty());
  RemoteRun run;
  const std::vector<std::string> files = {"SHARED.REL", "SIGNAL.REL"};
  // The files must be set up before the others start, so a failure here ends the test.
  ASSERT_EQ(run.Run("LKSETUP", files, server.Address()).out, "00\n");
  // LOCKA holds record 1 until LKSIGNAL has written the signal record, after LOCKB tried it.
  std::vector<std::string> env = {std::string("RUNPATH=") + ZEP_REMOTE_PROGRAMS,
                                  "PXCONFIG=" + run.Dir().File("kvpxclnt.ini")};
  // LOCKA is not started through Run, so the names that Run would pass are put together here in
  // the same form.
  for (const std::string& name : files) env.push_back(name + "=//" + server.Address() + "/DATA/" + name);
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  // Run returns only when its program has ended, but LOCKA must still be running while the others
  // work, so it is started by hand with its output on a pipe.
  const pid_t a = fork();
  if (a == 0) {
    // putenv keeps the pointer and does not copy; the strings live on in the child until the exec.
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    dup2(out[1], 1);
    // Only the child changes its directory, so the test process stays where it is. 126 tells this
    // failure from the 127 of a failed exec.
    if (chdir(run.Dir().path().c_str()) != 0) _exit(126);
    const std::string zeprun = zep::test::BinDir() + "/zeprun";
    execl(zeprun.c_str(), zeprun.c_str(), "LOCKA", "C=run.cfg", static_cast<char*>(nullptr));
    _exit(127);
  }
  // With this end closed, the reads below meet end of file once LOCKA has ended.
  close(out[1]);
  FILE* fromA = fdopen(out[0], "r");
  char line[128] = {};
  // The engine's banner and blank line come first.
  std::string held;
  while (held.find("HELD") == std::string::npos && std::fgets(line, sizeof line, fromA) != nullptr) held = line;
  // The loop leaves the last line it read, so if LOCKA stops early its last message shows up here.
  // Waiting for this line also makes sure that the lock is held before LOCKB starts.
  EXPECT_EQ(held, "HELD    00 FIRST   \n");
  // The second program finds the record locked: status 99, which ends it as with local files.
  const ProgramResult b = run.Run("LOCKB", files, server.Address());
  EXPECT_NE(b.exit_status, 0);
  EXPECT_NE(b.err.find("I/O error 99 on SHARED file //" + server.Address() + "/DATA/SHARED.REL"),
            std::string::npos)
      << b.out << b.err;
  // Must come after LOCKB has ended: the signal lets LOCKA finish, and the record would no longer
  // be locked.
  EXPECT_EQ(run.Run("LKSIGNAL", files, server.Address()).out.find("00\n") != std::string::npos, true);
  std::string rest;
  while (std::fgets(line, sizeof line, fromA) != nullptr) rest += line;
  // Also closes the pipe's descriptor, which fdopen took over. The output is read to its end
  // before the wait, so LOCKA cannot hang on a full pipe.
  std::fclose(fromA);
  int status = 0;
  waitpid(a, &status, 0);
  // The exit status has a meaning only when the process ended by itself, hence the order of the
  // two checks.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(rest.find("REWRITE 00 HOLDER"), std::string::npos) << rest;
  // A fresh program reads the record again, which shows that the rewrite reached the server and
  // not only LOCKA's own output.
  const ProgramResult check = run.Run("LKCHECK", files, server.Address());
  EXPECT_NE(check.out.find("CHECK   00 HOLDER"), std::string::npos) << check.out << check.err;
}

}  // namespace
