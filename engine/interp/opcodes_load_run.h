#pragma once
// The handlers of opcode 91 (load, short table-0 reference) and opcode 5 (add-immediate, short
// table-0 reference): the instruction and, where it starts a loop, the run of loads, in-place
// ADDs, add-immediates, comparisons and one-byte branches back to it, done in one dispatch.

namespace zep::engine {

void LoadRun();
void AddImmediateRun();

}  // namespace zep::engine
