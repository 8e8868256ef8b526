// The module's one export: what it offers the engine.
#include "engine/print/stack/cups_queue.h"
#include "engine/print/stack/pdf_canvas.h"
#include "engine/print/stack/print_stack.h"
#include "platform/visibility.h"

namespace zep::engine {
namespace {

const PrintStack kStack = {
    kPrintStackVersion, &NewPdfCanvas, &MeasurePdfFace, &OpenCupsQueue, &CupsDefaultPrinterName, &CupsPrinterInfo,
    &CupsPrinters,
};

}  // namespace
}  // namespace zep::engine

ZEP_EXPORT_C const zep::engine::PrintStack* ZepPrintStack() { return &zep::engine::kStack; }
