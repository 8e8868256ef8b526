#pragma once
// The composition of the engine: the host installs the services and hooks through which a
// lower layer reaches an upper one (the console, the loader's program name, the local file
// organisations). Idempotent; called before anything of a run can show a line or open a file.
namespace zep::engine {

void WireEngine();

}  // namespace zep::engine
