#include "tests/guife/gui_run.h"

#include <filesystem>

#include "tests/support/run_program.h"
#include "tests/web/scratch_directory.h"

namespace zep::guife::testing {

namespace {

using zep::web::testing::ScratchDirectory;

const std::string kPersistent =
    "Windows Registry Editor Version 5.00\n\n"
    "[HKEY_CURRENT_USER\\Software\\Tarvel Software Corporation\\KV/COBOL\\CurrentVersion\\kvexec\\Defaults\\"
    "Persistent]\n@=\"TRUE\"\n";

// The keys of the runs are the example configuration's: Enter and Tab end a field, Backspace
// deletes, F10 raises exception 10.
constexpr const char* kKeys = ZEP_GUI_KEYS;

}  // namespace

RunResult RunInWindow(const std::string& program, const std::string& input, const std::string& name,
                      const std::string& moreSettings, const std::vector<std::string>& environment) {
  ScratchDirectory dir;
  dir.Write("user.reg", kPersistent + moreSettings);
  const std::string keys = kKeys;
  const std::string picture = dir.File(name + ".png");
  dir.Write("run.script", input + "waitwindow \"KV/COBOL (Inactive)\"\nsnapshot \"KV/COBOL (Inactive)\" " + name +
                              ".png\nclose \"KV/COBOL (Inactive)\"\n");
  // Fontconfig and Pango keep their caches for the life of the process: under the leak
  // checker those are no leaks of the run.
  const std::string suppressions = dir.Write("leaks.supp", "leak:libfontconfig.so\nleak:libpangoft2-1.0.so\n");
  std::vector<std::string> variables = {"ZEP_FRONT_END=gui", "ZEP_REGISTRY_DIR=" + dir.path(),
                                        "ZEP_WINDOW_SCRIPT=" + dir.File("run.script"), "ZEP_WINDOW_PRESENTER=none",
                                        "LSAN_OPTIONS=suppressions=" + suppressions};
  variables.insert(variables.end(), environment.begin(), environment.end());
  zep::test::ProgramResult r =
      zep::test::RunProgram({zep::test::BinDir() + "/zeprun", program, "C=" + keys}, variables);
  RunResult run;
  run.status = r.exit_status;
  run.err = r.err;
  // Every picture of the run is kept; pictures the script took on the way keep their names.
  std::filesystem::create_directories(ZEP_GUIFE_ARTIFACTS);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().extension() != ".png") continue;
    const std::string kept = std::string(ZEP_GUIFE_ARTIFACTS) + "/" + entry.path().filename().string();
    std::filesystem::copy_file(entry.path(), kept, std::filesystem::copy_options::overwrite_existing);
    if (entry.path() == picture) run.picture = kept;
  }
  return run;
}

std::string Program(const std::string& name) { return std::string(ZEP_GUIFE_PROGRAMS) + "/" + name + ".cob"; }

}  // namespace zep::guife::testing
