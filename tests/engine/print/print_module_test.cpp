// The print stack is a module of its own: loading the engine maps none of its libraries, and an
// engine installed without the module still runs, prints raw to files, and fails the OPEN of a
// printer that would draw pages, as any printer that cannot be opened fails it.
#include <dlfcn.h>
#include <link.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;
using zep::test::BinDir;

// Collects bare file names, so the directory a library came from does not matter. The callback is
// a plain C function pointer and cannot capture, hence the set travels through the data pointer.
std::set<std::string> LoadedObjects() {
  std::set<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        // The main program is listed with an empty name and is skipped.
        std::string name = info->dlpi_name ? info->dlpi_name : "";
        if (!name.empty()) static_cast<std::set<std::string>*>(data)->insert(fs::path(name).filename().string());
        return 0;
      },
      &names);
  return names;
}

TEST(PrintModule, LoadingTheEngineMapsOnlyTheLibrariesEveryRunNeeds) {
  // Taken before the load, so that libraries the test program itself brought in are not charged to
  // the engine.
  const std::set<std::string> before = LoadedObjects();
  // RTLD_NOW resolves the functions at once, so an unresolved symbol fails here and not at a later
  // call.
  void* engine = dlopen((BinDir() + "/libzepengine.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(engine, nullptr) << dlerror();
  const std::vector<std::string> allowed = {"libzepengine.so", "libzep_platform.so", "libstdc++.so", "libm.so",
                                            "libgcc_s.so",     "libc.so",            "ld-linux"};
  for (const std::string& name : LoadedObjects()) {
    if (before.count(name)) continue;
    bool known = false;
    // Matches the start of the name only, so "libstdc++.so.6" passes as "libstdc++.so".
    for (const std::string& prefix : allowed) known = known || name.rfind(prefix, 0) == 0;
    EXPECT_TRUE(known) << name << " is loaded with the engine";
  }
}

TEST(PrintModule, AnEngineWithoutItsPrintModuleStillRunsAndPrintsRawToFiles) {
  zep::test::ScratchDirectory scratch("print-module");
  const fs::path dir = scratch.path();
  // Copying just these three files makes an installation that has no print module beside it.
  for (const char* file : {"zeprun", "libzepengine.so", "libzep_platform.so"})
    fs::copy_file(fs::path(BinDir()) / file, dir / file);
  auto run = [&](const std::string& program, const std::string& config) {
    // The temporary stream closes at the end of this statement, so the configuration is complete
    // on disk before the program starts.
    std::ofstream(dir / "print.cfg") << config;
    return zep::test::RunProgram({(dir / "zeprun").string(), program, "C=" + (dir / "print.cfg").string()},
                                 {std::string("RUNPATH=") + ZEP_PRINT_PROGRAMS});
  };
  zep::test::ProgramResult raw = run("RAWPRINT", "DEFINE-DEVICE DEVICE=RAWP PATH=\"" + (dir / "raw.prn").string() +
                                                     ",\" RAW=YES\n");
  EXPECT_EQ(raw.exit_status, 0) << raw.out << raw.err;
  std::ifstream in(dir / "raw.prn", std::ios::binary);
  // The bytes must arrive unchanged, control characters included. The literal is split after \x1b
  // because the E that follows is a hex digit and would be read as part of the escape.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "\x1b" "ELINE ONE\r\n\fLINE TWO\r");
  zep::test::ProgramResult pages =
      run("REPORT", "DEFINE-DEVICE DEVICE=REPORT PATH=\"" + (dir / "report.pdf").string() + ",\"\n");
  // Without RAW=YES this device needs drawn pages, so the program must end with status 255 and
  // name the I/O error.
  EXPECT_EQ(pages.exit_status, 255);
  EXPECT_NE(pages.err.find("I/O error 30"), std::string::npos) << pages.err;
}

}  // namespace
