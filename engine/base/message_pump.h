#pragma once

namespace zep::engine {

// Removes and dispatches at most one waiting message of the runtime thread; a quit message
// is the user break and marks the run's file sessions interrupted.
void OsPumpOneMessage();

}  // namespace zep::engine
