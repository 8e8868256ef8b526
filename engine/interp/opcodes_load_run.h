#pragma once
// The handler of opcode 91 (load, short table-0 reference): the load and the run of loads,
// in-place ADDs, comparisons and one-byte branches that follows it, done in one dispatch.

namespace zep::engine {

void LoadRun();

}  // namespace zep::engine
