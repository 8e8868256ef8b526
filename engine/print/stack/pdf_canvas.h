#pragma once
// The module's PDF canvas over cairo and Pango.
#include <memory>

#include "engine/print/stack/print_stack.h"

namespace zep::engine {

std::unique_ptr<PageCanvas> NewPdfCanvas(PageCanvas::Sink sink, int dpi, int widthPixels, int heightPixels);
FaceMetrics MeasurePdfFace(const FaceSpec& face);

}  // namespace zep::engine
