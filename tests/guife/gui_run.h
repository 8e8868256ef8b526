#pragma once
// A whole run in the GUI front end's window: an assembled program run by zeprun with the front
// end on the window layer, without a display, typed into by the layer's input script. The
// registry of the run makes the window persistent, so that the script can wait for the run's
// end ("(Inactive)" in the title), take the window's picture and close it.
#include <string>
#include <vector>

namespace zep::guife::testing {

struct RunResult {
  int status = -1;
  std::string picture;  // the window at the end of the run
  std::string err;
};

// Runs the program with the script's input steps and the keys of the example configuration
// (Enter and Tab end a field, Backspace deletes, F10 raises exception 10), then waits for the end, keeps the picture
// (also among the test artifacts, under the name given) and closes the window. moreSettings
// are registry lines added to the run's user registry, environment more variables of the run.
RunResult RunInWindow(const std::string& program, const std::string& input, const std::string& name,
                      const std::string& moreSettings = "", const std::vector<std::string>& environment = {});

// An assembled program of this folder's programs/.
std::string Program(const std::string& name);

}  // namespace zep::guife::testing
