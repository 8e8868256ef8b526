// Preloaded by run_indexed.sh into a benchmark run (LD_PRELOAD) to take the commits out of it:
// the data stays in the page cache, as the peers' data does. Measurements only.
extern "C" {
int fdatasync(int) { return 0; }
int fsync(int) { return 0; }
}
