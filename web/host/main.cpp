// zephttpd: the web server host. Serves the web root until SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <cstdio>

#include "web/host/http_server.h"

int main(int argc, char** argv) {
  using namespace zep::web::host;
  HostSettings settings;
  std::string error;
  switch (ParseCommandLine(argc, argv, &settings, &error)) {
    case ParseResult::kHelp:
      std::fputs(HelpText().c_str(), stdout);
      return 0;
    case ParseResult::kError:
      std::fprintf(stderr, "zephttpd: %s\n%s", error.c_str(), "Try zephttpd --help.\n");
      return 2;
    case ParseResult::kRun:
      break;
  }
  // The extension reads ZEP_LOG when it starts; the environment is set before any thread runs.
  if (!settings.zepLog.empty()) ::setenv("ZEP_LOG", settings.zepLog.c_str(), 1);
  if (!settings.logDirectory.empty()) ::setenv("ZEP_LOG", settings.logDirectory.c_str(), 1);

  // Every thread leaves SIGINT and SIGTERM to the main thread, which waits for them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  HttpServer server(settings);
  if (!server.Start(&error)) {
    std::fprintf(stderr, "zephttpd: %s\n", error.c_str());
    return 1;
  }
  std::string host =
      settings.listenHost.find(':') != std::string::npos ? "[" + settings.listenHost + "]" : settings.listenHost;
  std::printf("zephttpd: listening on %s://%s:%d/ (web root %s)\n", settings.tlsCert.empty() ? "http" : "https",
              host.c_str(), server.Port(), settings.webRoot.c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&stopSignals, &received);
  server.Stop();
  std::printf("zephttpd: stopped\n");
  return 0;
}
