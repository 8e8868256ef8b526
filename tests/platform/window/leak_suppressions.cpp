// Fontconfig keeps its configuration and font caches for the life of the process (allocated
// inside the library, partly on Pango's thread that loads them). The leak checker reads this
// hook from the executable: it must be visible.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libpangoft2-1.0.so\n";
}
