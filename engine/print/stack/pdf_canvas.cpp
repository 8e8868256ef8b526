// The PDF canvas over cairo and Pango. The document is written through a stream callback so
// that its bytes go to a file or a print job alike; a failing write latches the failure.
#include "engine/print/stack/pdf_canvas.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace zep::engine {

namespace {

// One canvas's state, kept on the heap because cairo holds its address as the closure of
// WriteToSink. It must neither move nor be freed before the surface is gone.
struct CanvasState {
  PageCanvas::Sink sink;
  // Set by WriteToSink at the first refused write and never cleared.
  bool sinkFailed = false;
  bool finished = false;
  int dpi = 300;
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  PangoLayout* layout = nullptr;
};

// Cairo hands over the document's bytes in pieces and in order. Once the sink has refused one
// piece, later ones get an error without reaching it, so no bytes are stored after a gap.
cairo_status_t WriteToSink(void* closure, const unsigned char* data, unsigned int length) {
  auto* state = static_cast<CanvasState*>(closure);
  if (state->sinkFailed) return CAIRO_STATUS_WRITE_ERROR;
  if (!state->sink(data, length)) {
    state->sinkFailed = true;
    return CAIRO_STATUS_WRITE_ERROR;
  }
  return CAIRO_STATUS_SUCCESS;
}

// PDF page sizes are in points of 1/72 inch: 2550 pixels at 300 dpi are 2550 * 72 / 300 = 612
// points.
double Points(int pixels, int dpi) { return pixels * 72.0 / dpi; }

// Red is in the low byte and blue in the third, the reverse of RgbImage's pixels: 0x00FF8000 gives
// red 0, green 128/255 and blue 1.
void SetColor(cairo_t* cr, uint32_t colorRef) {
  cairo_set_source_rgb(cr, (colorRef & 0xFF) / 255.0, ((colorRef >> 8) & 0xFF) / 255.0,
                       ((colorRef >> 16) & 0xFF) / 255.0);
}

// The caller frees the result. The size is absolute, in Pango units, so no font resolution enters
// into it: 50 pixels become 50 * 1024. The floor of 0.1 keeps a zero or negative size from
// reaching Pango, and the weight is held within 100 to 1000.
PangoFontDescription* Describe(const FaceSpec& face) {
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, face.family.empty() ? "Liberation Mono" : face.family.c_str());
  pango_font_description_set_absolute_size(d, std::max(face.emPixels, 0.1) * PANGO_SCALE);
  pango_font_description_set_weight(d, static_cast<PangoWeight>(std::clamp(face.weight, 100, 1000)));
  pango_font_description_set_style(d, face.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return d;
}

// Metrics are taken without hinting, and glyphs are placed at their exact advances, not at
// whole pixels, so that widths scale linearly with the size and a run is as wide as its
// characters' cells.
void Unhinted(PangoContext* context) {
  pango_context_set_round_glyph_positions(context, FALSE);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  // The context keeps its own copy of the options, so they can be destroyed right after.
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
}

// The same layout serves every run of a canvas, so font, attributes and text are all replaced on
// each call; an empty attribute list is set too, or the underline of the previous run would stay.
// New attributes span the whole text.
void SetLayout(PangoLayout* layout, const FaceSpec& face, const std::string& utf8) {
  PangoFontDescription* d = Describe(face);
  pango_layout_set_font_description(layout, d);
  pango_font_description_free(d);
  PangoAttrList* attributes = pango_attr_list_new();
  if (face.underline) pango_attr_list_insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
  if (face.strikeOut) pango_attr_list_insert(attributes, pango_attr_strikethrough_new(TRUE));
  pango_layout_set_attributes(layout, attributes);
  pango_attr_list_unref(attributes);
  pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
}

class PdfCanvas final : public PageCanvas {
 public:
  PdfCanvas(Sink sink, int dpi, int widthPixels, int heightPixels);
  ~PdfCanvas() override;
  bool NextPage(int widthPixels, int heightPixels) override;
  bool Finish() override;
  std::string ErrorText() const override;
  bool Failed() const override;
  double TextWidth(const FaceSpec& face, const std::string& utf8) override;
  void Text(const FaceSpec& face, double x, double baseline, const std::string& utf8, uint32_t colorRef) override;
  void Line(double x1, double y1, double x2, double y2, int penStyle, double penWidth, uint32_t colorRef) override;
  void FillRectangle(double x, double y, double width, double height, uint32_t colorRef) override;
  void Image(const RgbImage& image, double x, double y, double width, double height) override;

 private:
  // Owned; deleted last in the destructor.
  CanvasState* state_;
};

PdfCanvas::PdfCanvas(Sink sink, int dpi, int widthPixels, int heightPixels) : state_(new CanvasState) {
  state_->sink = std::move(sink);
  // The resolution is a divisor here and in Points, so zero or less falls back to 300.
  state_->dpi = dpi > 0 ? dpi : 300;
  state_->surface = cairo_pdf_surface_create_for_stream(WriteToSink, state_, Points(widthPixels, state_->dpi),
                                                        Points(heightPixels, state_->dpi));
  cairo_pdf_surface_set_metadata(state_->surface, CAIRO_PDF_METADATA_CREATOR, "ZEP");
  state_->cr = cairo_create(state_->surface);
  // User space becomes device pixels: at 300 dpi one unit is 0.24 points. The scale outlasts page
  // changes, so coordinates, pen widths and Pango sizes are all given in pixels.
  cairo_scale(state_->cr, 72.0 / state_->dpi, 72.0 / state_->dpi);
  state_->layout = pango_cairo_create_layout(state_->cr);
  Unhinted(pango_layout_get_context(state_->layout));
  // The font options changed after the layout was made; without this call it could go on using
  // what it computed with the old ones.
  pango_layout_context_changed(state_->layout);
}

PdfCanvas::~PdfCanvas() {
  // Finishing can still write to the sink, so whatever the sink refers to must live until the
  // canvas is destroyed.
  if (!state_->finished) Finish();
  g_object_unref(state_->layout);
  cairo_destroy(state_->cr);
  cairo_surface_destroy(state_->surface);
  delete state_;
}

bool PdfCanvas::NextPage(int widthPixels, int heightPixels) {
  cairo_show_page(state_->cr);
  // Cairo applies the size to the current page, so it has to be set after the old page is shown
  // and before anything is drawn on the new one.
  cairo_pdf_surface_set_size(state_->surface, Points(widthPixels, state_->dpi), Points(heightPixels, state_->dpi));
  return !Failed();
}

// Ends the document once; later calls, the destructor's included, only repeat the result.
// Finishing the surface writes out the rest of the PDF, so success is known only after it.
bool PdfCanvas::Finish() {
  if (state_->finished) return !Failed();
  state_->finished = true;
  cairo_show_page(state_->cr);
  cairo_surface_finish(state_->surface);
  return !Failed();
}

// Errors stick to a cairo context or surface, so one check after many drawing calls still finds a
// failure in the midst of them.
bool PdfCanvas::Failed() const {
  return state_->sinkFailed || cairo_status(state_->cr) != CAIRO_STATUS_SUCCESS ||
         cairo_surface_status(state_->surface) != CAIRO_STATUS_SUCCESS;
}

std::string PdfCanvas::ErrorText() const {
  // The sink's failure comes first, since cairo would describe it only as a general write error.
  if (state_->sinkFailed) return "The print job could not be written";
  cairo_status_t status = cairo_surface_status(state_->surface);
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_status(state_->cr);
  if (status == CAIRO_STATUS_SUCCESS) return "";
  return std::string("Drawing the page failed: ") + cairo_status_to_string(status);
}


// The layout is measured unstretched and then multiplied by xScale, the factor Text stretches by,
// so both agree: 61440 Pango units are 60 pixels, or 75 at an xScale of 1.25.
double PdfCanvas::TextWidth(const FaceSpec& face, const std::string& utf8) {
  SetLayout(state_->layout, face, utf8);
  int width = 0, height = 0;
  pango_layout_get_size(state_->layout, &width, &height);
  return width / double(PANGO_SCALE) * face.xScale;
}

void PdfCanvas::Text(const FaceSpec& face, double x, double baseline, const std::string& utf8, uint32_t colorRef) {
  SetLayout(state_->layout, face, utf8);
  cairo_t* cr = state_->cr;
  cairo_save(cr);
  SetColor(cr, colorRef);
  // The origin moves to the start of the baseline before the scaling, so that the glyphs are
  // stretched but x is not.
  cairo_translate(cr, x, baseline);
  cairo_scale(cr, face.xScale, 1.0);
  // Pango draws from the layout's top edge, so drawing starts its baseline distance higher, which
  // puts the text's baseline at y.
  cairo_move_to(cr, 0, -pango_layout_get_baseline(state_->layout) / double(PANGO_SCALE));
  pango_cairo_show_layout(cr, state_->layout);
  cairo_restore(cr);
}

void PdfCanvas::Line(double x1, double y1, double x2, double y2, int penStyle, double penWidth, uint32_t colorRef) {
  if (penStyle == 5) return;
  cairo_t* cr = state_->cr;
  cairo_save(cr);
  SetColor(cr, colorRef);
  double width = std::max(penWidth, 1.0);
  cairo_set_line_width(cr, width);
  // Square caps lengthen each dash by half the pen width at both ends: with a width of 2, a dot of
  // 4 shows as 6 and the gap of 4 after it as 2.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
  const double dash = 6 * width, dot = 2 * width;
  switch (penStyle) {
    case 1: {
      double d[] = {dash, dot};
      cairo_set_dash(cr, d, 2, 0);
      break;
    }
    case 2: {
      double d[] = {dot, dot};
      cairo_set_dash(cr, d, 2, 0);
      break;
    }
    case 3: {
      double d[] = {dash, dot, dot, dot};
      cairo_set_dash(cr, d, 4, 0);
      break;
    }
    case 4: {
      double d[] = {dash, dot, dot, dot, dot, dot};
      cairo_set_dash(cr, d, 6, 0);
      break;
    }
    default:
      break;
  }
  cairo_move_to(cr, x1, y1);
  cairo_line_to(cr, x2, y2);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void PdfCanvas::FillRectangle(double x, double y, double width, double height, uint32_t colorRef) {
  cairo_t* cr = state_->cr;
  cairo_save(cr);
  SetColor(cr, colorRef);
  cairo_rectangle(cr, x, y, width, height);
  cairo_fill(cr);
  cairo_restore(cr);
}

void PdfCanvas::Image(const RgbImage& image, double x, double y, double width, double height) {
  // A zero scale would make the matrix singular and leave the context in a lasting error state,
  // failing the rest of the document.
  if (image.width <= 0 || image.height <= 0 || width == 0 || height == 0) return;
  cairo_surface_t* source = cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width, image.height);
  if (cairo_surface_status(source) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(source);
    return;
  }
  cairo_surface_flush(source);
  unsigned char* data = cairo_image_surface_get_data(source);
  const int stride = cairo_image_surface_get_stride(source);
  for (int row = 0; row < image.height; ++row) {
    // Rows lie stride bytes apart, which may exceed four bytes per pixel. The pixels must number
    // width * height; RGB24 ignores the top byte, so 0x00RRGGBB is stored unchanged.
    auto* out = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(row) * stride);
    for (int column = 0; column < image.width; ++column)
      out[column] = image.pixels[static_cast<size_t>(row) * image.width + column];
  }
  cairo_surface_mark_dirty(source);
  cairo_t* cr = state_->cr;
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, width / image.width, height / image.height);
  cairo_set_source_surface(cr, source, 0, 0);
  // Enlarged pixels keep hard edges instead of being blended with their neighbours.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(source);
}

}  // namespace

FaceMetrics MeasurePdfFace(const FaceSpec& face) {
  FaceMetrics m;
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoContext* context = pango_font_map_create_context(map);
  Unhinted(context);
  PangoFontDescription* d = Describe(face);
  PangoFontMetrics* metrics = pango_context_get_metrics(context, d, nullptr);
  m.ascent = pango_font_metrics_get_ascent(metrics) / double(PANGO_SCALE);
  m.descent = pango_font_metrics_get_descent(metrics) / double(PANGO_SCALE);
  m.averageWidth = pango_font_metrics_get_approximate_char_width(metrics) / double(PANGO_SCALE);
  pango_font_metrics_unref(metrics);
  PangoFontFamily* family = nullptr;
  // The requested family may have been substituted, so the family of the font really loaded is the
  // one asked about its pitch. The map owns the family objects; only the array is freed.
  if (PangoFont* font = pango_font_map_load_font(map, context, d)) {
    PangoFontDescription* actual = pango_font_describe(font);
    const char* name = pango_font_description_get_family(actual);
    PangoFontFamily** families = nullptr;
    int count = 0;
    pango_font_map_list_families(map, &families, &count);
    for (int i = 0; i < count && name; ++i)
      if (g_ascii_strcasecmp(pango_font_family_get_name(families[i]), name) == 0) family = families[i];
    if (family) m.monospace = pango_font_family_is_monospace(family);
    g_free(families);
    pango_font_description_free(actual);
    g_object_unref(font);
  }
  // The widest of the common capitals stands for the maximum width.
  PangoLayout* layout = pango_layout_new(context);
  pango_layout_set_font_description(layout, d);
  for (const char* probe : {"W", "M", "@"}) {
    pango_layout_set_text(layout, probe, -1);
    int width = 0, height = 0;
    pango_layout_get_size(layout, &width, &height);
    m.maximumWidth = std::max(m.maximumWidth, width / double(PANGO_SCALE));
  }
  g_object_unref(layout);
  pango_font_description_free(d);
  g_object_unref(context);
  m.ascent *= 1.0;
  // Callers divide by widths derived from this, so a font without a usable average gets half the
  // em size, at least 1: an em of 1000 gives 500.
  if (m.averageWidth <= 0) m.averageWidth = std::max(face.emPixels / 2, 1.0);
  return m;
}

// A surface that cairo could not set up is not reported here; it shows through Failed().
std::unique_ptr<PageCanvas> NewPdfCanvas(PageCanvas::Sink sink, int dpi, int widthPixels, int heightPixels) {
  return std::make_unique<PdfCanvas>(std::move(sink), dpi, widthPixels, heightPixels);
}

}  // namespace zep::engine
