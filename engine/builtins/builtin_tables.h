#pragma once
// The built-in routine tables as start-up registers them, and the per-run state of the
// built-in routines and the argument bridge.
namespace zep::engine {

// Hands the tables (SYSTEM, C$, P$, Z$; those not built yet are empty) to the loader, which
// registers them at PreloadLibraries; clears the routines' state of an earlier run.
void InstallBuiltInRoutines();
// The end of a run: frees the user memory blocks still held.
void EndBuiltInRoutines();

}  // namespace zep::engine
