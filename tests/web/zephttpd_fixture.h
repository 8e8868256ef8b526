#pragma once
// zephttpd as a user runs it: started as a process on a free loopback port, asked with curl,
// stopped with SIGTERM.
#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/web/scratch_directory.h"

namespace zep::web::testing {

// The file of a program found along PATH ("" when there is none).
std::string ProgramPath(const std::string& name);

// A built program or library (ZEP_BIN_DIR).
std::string Built(const std::string& name);

// A copy of a built library under another name in directory (each copy is a library of its
// own for the loader).
void CopyLibrary(const std::string& builtName, const std::string& directory, const std::string& name);

class Zephttpd {
 public:
  Zephttpd() = default;
  ~Zephttpd() { Stop(); }
  Zephttpd(const Zephttpd&) = delete;
  Zephttpd& operator=(const Zephttpd&) = delete;

  // Starts zephttpd with the options given (and --listen 127.0.0.1:0 unless they name one);
  // returns once it listens. False with what it said when it did not start.
  bool Start(const std::vector<std::string>& options, std::string* said);
  // SIGTERM, then waits for its end; its exit status (-1 when it was not running).
  int Stop();
  int Port() const { return port_; }
  std::string Url(const std::string& path) const;

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  int port_ = 0;
};

struct HttpAnswer {
  int status = 0;
  std::string headers;  // the header block of the last answer
  std::string body;
  int curlExit = -1;
};
// curl with the arguments given (and -s -i); the answer of the last response.
HttpAnswer Curl(const std::vector<std::string>& args);
// The value of a header line of the answer ("" when there is none).
std::string HeaderValue(const HttpAnswer& answer, const std::string& name);

// A program left running while the test goes on; its standard output goes to a file.
class BackgroundProgram {
 public:
  ~BackgroundProgram();
  bool Start(const std::vector<std::string>& argv, const std::string& outputFile);
  bool Running();
  int Wait();

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace zep::web::testing
