#pragma once
// The front end's file search for its toolbar picture archive and logo bitmap: a name that
// exists as given is taken; a name with a directory part is not searched for; a bare name is
// looked for in the front end's own directory, then in each directory of the search list
// (PATH).
#include <string>
#include <vector>

namespace zep::guife {

// True with name replaced by the path found; false with name unchanged.
bool FindFileIn(std::string& name, const std::vector<std::string>& directories);
// The directories of the search: this library's own, then those of PATH.
std::vector<std::string> FileSearchDirectories();
bool FindFile(std::string& name);

// Splits a command line into its words at blanks; double quotes keep blanks inside a word.
std::vector<std::string> SplitCommandLine(const std::string& line);
// Starts the program of the command line (no shell), without waiting; false when it cannot.
bool StartCommandLine(const std::string& line);

}  // namespace zep::guife
