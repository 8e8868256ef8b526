#pragma once
// The console sink in use (include/zep/console_sink.h is what the host implements): a
// process-wide record that the host's embedding sets on the runtime thread and the terminal
// dispatcher reads.
#include "include/zep/console_sink.h"

namespace zep::engine {

// The console sink on the runtime thread, or null when the host gave none. The slot does not
// hold a reference: whoever sets it keeps the sink alive until it sets null.
IConsoleLvioSink* ConsoleSink();
void SetConsoleSink(IConsoleLvioSink* sink);

}  // namespace zep::engine
