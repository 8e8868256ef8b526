// The monitor as an IDE meets it: zephttpd on loopback with the extension, the monitor library
// in the web root and a web session's page, and the python3 IDE client of monitor_ide.py that
// zeep builds from the monitor's own WSDL. The logon goes through PAM with a service file of
// the test's own (pam_exec checks the password "secret"), so no real account is used.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/web/zephttpd_fixture.h"

namespace zep::web {
namespace {

// The script's output and exit status.
struct ScriptResult {
  // Stays -1 when no pipe could be opened, and is set to -1 when the command did not exit
  // normally, so a check for 0 covers both.
  int status = -1;
  std::string output;
};

// An IDE client, the program and its arguments.
ScriptResult RunClient(const std::string& program, const std::vector<std::string>& args) {
  std::string command = program;
  // The shell gets each argument in single quotes, so the ? of a URL stays literal; an argument
  // must not hold a single quote itself. The program goes in bare, which lets Expect pass the
  // interpreter and its script as one string that the shell splits.
  for (const std::string& a : args) command += " '" + a + "'";
  command += " 2>&1";
  ScriptResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  // pclose waits for the child and returns a wait status, not an exit code: an exit with 3 comes
  // back as 0x300, from which WEXITSTATUS takes 3.
  int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

class MonitorOverHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string bin = testing::Built("");
    // The monitor library as the IDE names it, beside the name the loader maps it to.
    testing::CopyLibrary("libZepMonitor.so", dir_.File("www"), "ZepMonitor.dll");
    testing::CopyLibrary("libZepMonitor.so", dir_.File("www"), "libZepMonitor.so");
    dir_.Write("www/dbg.srf", "{{handler *\\ZepHandler.dll/Default}}{{Debug(ON)}}{{RunPath(" +
                                  std::string(ZEP_HOSTING_PROGRAMS) + ")}}{{StartService(SVCMEM)}}[{{XMLExchange}}]");
    dir_.Write("www/svcdbg.srf", "{{handler *\\ZepHandler.dll/Default}}{{Debug(ON)}}{{RunPath(" +
                                     std::string(ZEP_MONITOR_PROGRAMS) +
                                     ")}}{{StartService(SVCDBG)}}[{{XMLExchange}}]");
    dir_.Write("www/svcbrk.srf", "{{handler *\\ZepHandler.dll/Default}}{{Debug(ON)}}{{RunPath(" +
                                     std::string(ZEP_MONITOR_PROGRAMS) +
                                     ")}}{{StartService(SVCBRK)}}[{{XMLExchange}}]");
    dir_.Write("files/.keep", "");
    dir_.Write("outside/secret.txt", "not for the IDE");
    // read takes standard input up to a NUL or its end; the empty IFS and -r keep blanks and
    // backslashes of the password as they are. The script's exit status is that of the final
    // comparison, so only the right password gives 0.
    dir_.Write("pam/check.sh", "#!/bin/bash\nIFS= read -r -d '' p\n[ \"$p\" = secret ]\n");
    ::chmod(dir_.File("pam/check.sh").c_str(), 0755);
    // The file's name has to match the PamService value below, and its directory the
    // PamConfigDirectory value. Only the auth step runs the script; the account step permits
    // everybody.
    dir_.Write("pam/zep-monitor-test", "auth required pam_exec.so expose_authtok quiet " + dir_.File("pam/check.sh") +
                                           "\naccount required pam_permit.so\n");
    std::string reg = "Windows Registry Editor Version 5.00\n\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvel Software Corporation\\ZEP\\Monitor]\n"
                      "\"Enabled\"=dword:00000001\n"
                      "\"PamService\"=\"zep-monitor-test\"\n"
                      "\"PamConfigDirectory\"=\"" + dir_.File("pam") + "\"\n"
                      "\"LogonGroup\"=\"root\"\n"
                      "\"FileRoots\"=\"" + dir_.File("files") + "\"\n";
    dir_.Write("reg/machine.reg", reg);
    ::setenv("ZEP_REGISTRY_DIR", dir_.File("reg").c_str(), 1);
    std::string said;
    // The server inherits this process's environment, so ZEP_REGISTRY_DIR has to be set before
    // this. A failed ASSERT keeps the test body from running, but TearDown still runs and then
    // also reports the -1 that Stop gives.
    ASSERT_TRUE(server_.Start({"--web-root", dir_.File("www"), "--map", ".dll", "--trusted-proxy", "127.0.0.1",
                               "--extension", testing::Built("libZepIsapi.so")},
                              &said))
        << said;
    (void)bin;
  }
  // Stop gives 0 only for a process that exited with 0, so a server that crashed during the test
  // fails here even if the client was content.
  void TearDown() override { EXPECT_EQ(server_.Stop(), 0); }

  void Expect(const std::vector<std::string>& args) {
    std::vector<std::string> all = {server_.Url("/ZepMonitor.dll")};
    all.insert(all.end(), args.begin(), args.end());
    ScriptResult result = RunClient("/usr/bin/python3 " + std::string(ZEP_MONITOR_TESTS) + "/monitor_ide.py", all);
    EXPECT_EQ(result.status, 0) << result.output;
    // The exit status alone is not enough, the tally has to be printed too. A line such as "5
    // passed, 10 failed" does not match, because the 0 must follow the comma and blank directly.
    EXPECT_NE(result.output.find(" passed, 0 failed"), std::string::npos) << result.output;
  }

  // Declared ahead of server_ and so destroyed after it: the process has been stopped before this
  // object's destructor runs.
  testing::ScratchDirectory dir_{"monitor"};
  testing::Zephttpd server_;
};

TEST_F(MonitorOverHttp, Connections) { Expect({"connections"}); }

TEST_F(MonitorOverHttp, FaultsAndHostileRequestsOnTheWire) { Expect({"wire"}); }

TEST_F(MonitorOverHttp, PlainHttpOnlyFromThisMachine) { Expect({"plain_http"}); }

TEST_F(MonitorOverHttp, Launcher) { Expect({"launcher", testing::ProgramPath("curl")}); }

TEST_F(MonitorOverHttp, FileMethodsInsideTheRootsOnly) { Expect({"files", dir_.File("files"), dir_.File("outside")}); }

TEST_F(MonitorOverHttp, ShareModesAndFlagsOfAnOpen) { Expect({"shares", dir_.File("files")}); }

TEST_F(MonitorOverHttp, AServiceProgramConnectsItsDebugger) {
  Expect({"debug", server_.Url("/dbg.srf"), testing::ProgramPath("curl")});
}

TEST_F(MonitorOverHttp, TheIdeDebugsAServiceProgramToItsEnd) {
  Expect({"dialogue", server_.Url("/svcdbg.srf"), testing::ProgramPath("curl")});
}

TEST_F(MonitorOverHttp, TheIdeBreaksIntoAWaitingServiceProgram) {
  Expect({"break", server_.Url("/svcbrk.srf"), testing::ProgramPath("curl")});
}

TEST_F(MonitorOverHttp, AnEngineTheIdeRefusesMakesNoLink) {
  Expect({"refused", server_.Url("/svcdbg.srf"), testing::ProgramPath("curl")});
}

TEST_F(MonitorOverHttp, AClientGsoapGeneratedFromTheWsdl) {
  for (int i = 0; i < 250; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d", i);
    dir_.Write("files/many/" + std::string(name), "");
  }
  ScriptResult result = RunClient(
      testing::Built("monitor_gsoap_client"),
      {server_.Url("/ZepMonitor.dll?Handler=VRLRemoteHostService"), dir_.File("files"), dir_.File("outside")});
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find(" passed, 0 failed"), std::string::npos) << result.output;
}

TEST_F(MonitorOverHttp, OffUnlessSwitchedOn) {
  // SetUp started the server with Enabled at 1 on disk, and the file is replaced only now, so the
  // 404 depends on the setting being read after the start.
  dir_.Write("reg/machine.reg", "Windows Registry Editor Version 5.00\n\n"
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvel Software Corporation\\ZEP\\Monitor]\n"
                                "\"Enabled\"=dword:00000000\n");
  testing::HttpAnswer answer = testing::Curl({server_.Url("/ZepMonitor.dll?Handler=GenVRLRemoteHostServiceWSDL")});
  EXPECT_EQ(answer.status, 404);
}

}  // namespace
}  // namespace zep::web
