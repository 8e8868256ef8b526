/*
 * Holds one plain pointer, null until set; replacing it releases nothing of the old sink.
 */
#include "engine/core/console_sink.h"

namespace zep::engine {

namespace {
IConsoleLvioSink* consoleSink = nullptr;
}  // namespace

IConsoleLvioSink* ConsoleSink() { return consoleSink; }
void SetConsoleSink(IConsoleLvioSink* sink) { consoleSink = sink; }

}  // namespace zep::engine
