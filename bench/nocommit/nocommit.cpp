// Preloaded by run_indexed.sh into a benchmark run (LD_PRELOAD) to take the commits out of it:
// the data stays in the page cache, as the peers' data does. Measurements only. The project
// builds with hidden visibility: these two must be exported to stand in for the C library's.
extern "C" {
__attribute__((visibility("default"))) int fdatasync(int) { return 0; }
__attribute__((visibility("default"))) int fsync(int) { return 0; }
}
